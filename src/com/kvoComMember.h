// What every member of our automation classes shares: the safecall rule (an exception becomes
// a failing HRESULT with error information), text and Boolean conversions at the boundary, the
// object and lock count of the server library, and dispatch-table entries built from a
// member function's own signature.
#pragma once

#include <array>
#include <atomic>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "platform/rtl/errors.h"
#include "trivela/com_server.h"

namespace kvo::com {

// Objects and server locks of libtrivela.
ModuleCount& ServerModule();

// A failing call of another COM object carried as an exception: its code is returned as is.
class EOleSysError : public rtl::Exception {
public:
    EOleSysError(std::string message, HRESULT code) : Exception(std::move(message)), FCode(code) {}
    const char* ClassName() const noexcept override { return "EOleSysError"; }
    HRESULT ErrorCode() const noexcept { return FCode; }

private:
    HRESULT FCode;
};

// Runs f; an exception becomes E_UNEXPECTED (or an OLE error's own failing code) with the
// thread's error information: the message, the class's ProgID, the interface.
template <class F>
HRESULT Safecall(const IID& iid, std::string_view progId, F&& f) noexcept {
    try {
        f();
        return S_OK;
    } catch (const EOleSysError& e) {
        return ReportError(FAILED(e.ErrorCode()) ? e.ErrorCode() : E_UNEXPECTED, progId, e.what(),
                           iid);
    } catch (const std::bad_alloc&) {
        return ReportError(E_OUTOFMEMORY, progId, "Sem memória", iid);
    } catch (const std::exception& e) {
        return ReportError(E_UNEXPECTED, progId, e.what(), iid);
    } catch (...) {
        return ReportError(E_UNEXPECTED, progId, "Ocorreu um erro inesperado", iid);
    }
}

inline VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// A new BSTR of text; E_OUTOFMEMORY when none can be made.
inline HRESULT PutText(const std::string& text, BSTR* out) {
    *out = Utf8ToBstr(text);
    return *out || text.empty() ? S_OK : E_OUTOFMEMORY;
}

// ---- dispatch entries from member signatures ------------------------------------------------

template <class T>
struct VariantSlot;
template <>
struct VariantSlot<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static BSTR Get(const VARIANT& v) { return v.bstrVal; }
    static void Set(VARIANT& v, BSTR x) { v.vt = VT_BSTR, v.bstrVal = x; }
};
template <>
struct VariantSlot<LONG> {
    static constexpr VARTYPE vt = VT_I4;
    static LONG Get(const VARIANT& v) { return v.lVal; }
    static void Set(VARIANT& v, LONG x) { v.vt = VT_I4, v.lVal = x; }
};
// VARIANT_BOOL and SHORT are one C++ type: 16-bit arguments travel as Booleans; a member with
// a true 16-bit integer argument writes its own entry.
template <>
struct VariantSlot<VARIANT_BOOL> {
    static constexpr VARTYPE vt = VT_BOOL;
    static VARIANT_BOOL Get(const VARIANT& v) { return v.boolVal; }
    static void Set(VARIANT& v, VARIANT_BOOL x) { v.vt = VT_BOOL, v.boolVal = x; }
};
template <>
struct VariantSlot<DATE> {
    static constexpr VARTYPE vt = VT_DATE;
    static DATE Get(const VARIANT& v) { return v.date; }
    static void Set(VARIANT& v, DATE x) { v.vt = VT_DATE, v.date = x; }
};
// The type library's enumerations travel as 32-bit integers.
template <class E>
    requires std::is_enum_v<E>
struct VariantSlot<E> {
    static constexpr VARTYPE vt = VT_I4;
    static E Get(const VARIANT& v) { return static_cast<E>(v.lVal); }
    static void Set(VARIANT& v, E x) { v.vt = VT_I4, v.lVal = static_cast<LONG>(x); }
};
// Interfaces that derive from IDispatch come back as VT_DISPATCH (null allowed).
template <class I>
    requires std::is_base_of_v<IDispatch, I>
struct VariantSlot<I*> {
    static constexpr VARTYPE vt = VT_DISPATCH;
    static void Set(VARIANT& v, I* x) { v.vt = VT_DISPATCH, v.pdispVal = x; }
};

template <class... A>
constexpr bool LastIsPointer() {
    if constexpr (sizeof...(A) == 0)
        return false;
    else
        return std::is_pointer_v<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>> &&
               !std::is_same_v<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>, BSTR>;
}

template <auto Member>
struct DispatchCall;

// HRESULT (C::*)(In..., Out*) or HRESULT (C::*)(In...): a trailing pointer argument (other
// than a BSTR) is the result that goes into the VARIANT.
template <class C, class... A, HRESULT (C::*Member)(A...)>
struct DispatchCall<Member> {
    using Args = std::tuple<A...>;
    static constexpr size_t N = sizeof...(A);
    static constexpr bool HasOut = LastIsPointer<A...>();
    static constexpr unsigned InCount = HasOut ? N - 1 : N;

    static constexpr std::array<VARTYPE, kMaxDispatchArgs> Types() {
        std::array<VARTYPE, kMaxDispatchArgs> types{};
        Fill(types, std::make_index_sequence<InCount>{});
        return types;
    }

    static HRESULT Call(C& self, VARIANT* args, VARIANT* result) {
        return Invoke(self, args, result, std::make_index_sequence<InCount>{});
    }

private:
    template <size_t... I>
    static constexpr void Fill(std::array<VARTYPE, kMaxDispatchArgs>& types, std::index_sequence<I...>) {
        ((types[I] = VariantSlot<std::tuple_element_t<I, Args>>::vt), ...);
    }
    template <size_t... I>
    static HRESULT Invoke(C& self, VARIANT* args, VARIANT* result, std::index_sequence<I...>) {
        if constexpr (HasOut) {
            using Out = std::remove_pointer_t<std::tuple_element_t<N - 1, Args>>;
            Out out{};
            const HRESULT hr = (self.*Member)(
                VariantSlot<std::tuple_element_t<I, Args>>::Get(args[I])..., &out);
            if (SUCCEEDED(hr)) VariantSlot<Out>::Set(*result, out);
            return hr;
        } else {
            return (self.*Member)(VariantSlot<std::tuple_element_t<I, Args>>::Get(args[I])...);
        }
    }
};

template <auto Member, class C>
constexpr DispatchMember<C> Entry(std::string_view name, DISPID dispid, DispatchKind kind) {
    using D = DispatchCall<Member>;
    return {name, dispid, kind, D::InCount, D::Types(), &D::Call};
}

}  // namespace kvo::com

// A read/write property (two entries), a read-only property, and a method of class C.
#define KVO_DISP_RW(C, Ns, Name)                                                             \
    ::kvo::com::Entry<&C::get_##Name, C>(#Name, Ns::Name, ::kvo::com::DispatchKind::PropertyGet), \
        ::kvo::com::Entry<&C::put_##Name, C>(#Name, Ns::Name,                                 \
                                             ::kvo::com::DispatchKind::PropertyPut)
#define KVO_DISP_GET(C, Ns, Name) \
    ::kvo::com::Entry<&C::get_##Name, C>(#Name, Ns::Name, ::kvo::com::DispatchKind::PropertyGet)
#define KVO_DISP_METHOD(C, Ns, Name) \
    ::kvo::com::Entry<&C::Name, C>(#Name, Ns::Name, ::kvo::com::DispatchKind::Method)
