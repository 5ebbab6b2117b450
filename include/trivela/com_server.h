// Building blocks of an in-process server library: the four entry points it exports, its
// object and lock count, static class factories, and a table-driven IDispatch.
// Header-only: each server library gets its own copy (hidden visibility), so servers never
// share state through these templates.
#pragma once

#include <array>
#include <atomic>
#include <exception>
#include <new>
#include <span>
#include <string_view>

#include "trivela/com.h"

// A server library defines the four entry points of com.h (the first two at least); their
// declarations there give them default visibility in a library built with hidden visibility.

namespace kvo::com {

// Live objects plus LockServer locks of one server library; DllCanUnloadNow answers S_OK when
// the count is 0. Each object adds one while it lives.
class ModuleCount {
public:
    void Add() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void Remove() noexcept { count_.fetch_sub(1, std::memory_order_acq_rel); }
    bool CanUnload() const noexcept { return count_.load(std::memory_order_acquire) == 0; }

private:
    std::atomic<long> count_{0};
};

// A factory living as long as its library (a static object): references do not own it.
// Aggregation is refused (CLASS_E_NOAGGREGATION): no class of ours can be an inner object.
class ClassFactory final : public IClassFactory {
public:
    // Creates an object and queries it for iid, handing the reference out in *object.
    using Creator = HRESULT (*)(REFIID iid, void** object);

    constexpr ClassFactory(ModuleCount& module, Creator create) : module_(module), create_(create) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        try {
            return create_(iid, object);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            module_.Add();
        else
            module_.Remove();
        return S_OK;
    }

private:
    ModuleCount& module_;
    Creator create_;
};

struct ClassEntry {
    const CLSID& clsid;
    ClassFactory& factory;
};

// The body of DllGetClassObject over a server's classes.
inline HRESULT GetClassObject(std::span<const ClassEntry> classes, REFCLSID clsid, REFIID iid,
                              void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    for (const ClassEntry& entry : classes)
        if (entry.clsid == clsid) return entry.factory.QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// ---- table-driven IDispatch -------------------------------------------------------------------

enum class DispatchKind { Method, PropertyGet, PropertyPut };

inline constexpr unsigned kMaxDispatchArgs = 8;

// One member of an interface as late binding sees it. A read/write property is two entries
// with the same name and DISPID. args holds the arguments in declaration order, each already
// converted to its argTypes entry (VT_VARIANT: passed as the caller gave it, dereferenced); a
// put's last argument is the value. result is VT_EMPTY on entry and belongs to the caller
// when call succeeds.
template <class T>
struct DispatchMember {
    std::string_view name;  // ASCII, matched case-insensitively
    DISPID dispid;
    DispatchKind kind;
    unsigned argCount;  // at most kMaxDispatchArgs
    std::array<VARTYPE, kMaxDispatchArgs> argTypes;
    HRESULT (*call)(T& self, VARIANT* args, VARIANT* result);
};

// GetIDsOfNames and Invoke over a member table; the object's IDispatch methods forward here.
// Invoke: DISP_E_MEMBERNOTFOUND for a DISPID without a member of the asked kind,
// DISP_E_BADPARAMCOUNT for another number of arguments, DISP_E_TYPEMISMATCH or
// DISP_E_OVERFLOW when an argument does not convert (*argError = its index in rgvarg), a put
// needs its value named DISPID_PROPERTYPUT (else DISP_E_PARAMNOTFOUND), other named arguments
// give DISP_E_NONAMEDARGS. A member that fails after setting error information (C++ exceptions
// become E_UNEXPECTED with their message) gives DISP_E_EXCEPTION with *exception filled from it
// and scode = the member's HRESULT; without an EXCEPINFO or error information the member's
// HRESULT is returned as it is.
template <class T>
class DispatchTable {
public:
    // source: the error source for exceptions (the class's ProgID).
    constexpr DispatchTable(std::span<const DispatchMember<T>> members, std::string_view source)
        : members_(members), source_(source) {}

    HRESULT GetTypeInfoCount(UINT* count) const {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) const {
        if (!info) return E_POINTER;
        *info = nullptr;
        return DISP_E_BADINDEX;
    }

    // Names after the first are parameter names, which are not served: DISPID_UNKNOWN.
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) const {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids || count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        for (const auto& m : members_) {
            if (SameName(m.name, names[0])) {
                ids[0] = m.dispid;
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT Invoke(T& self, DISPID dispid, REFIID iid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argError) const {
        if (result) VariantInit(result);
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        if (!params || params->cNamedArgs > params->cArgs ||
            (params->cArgs && !params->rgvarg) ||
            (params->cNamedArgs && !params->rgdispidNamedArgs))
            return E_INVALIDARG;
        const DispatchMember<T>* member = Find(dispid, flags);
        if (!member) return DISP_E_MEMBERNOTFOUND;
        if (member->kind == DispatchKind::PropertyPut) {
            if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTFOUND;
        } else if (params->cNamedArgs != 0) {
            return DISP_E_NONAMEDARGS;
        }
        const UINT n = params->cArgs;
        if (n != member->argCount || n > kMaxDispatchArgs) return DISP_E_BADPARAMCOUNT;

        Arguments args;
        // rgvarg holds the arguments last first; a put's named value sits at rgvarg[0] and is
        // the last argument, so one mapping serves both.
        for (UINT i = 0; i < n; ++i) {
            const UINT at = n - 1 - i;
            HRESULT hr = VariantCopyInd(&args.v[i], &params->rgvarg[at]);
            const VARTYPE want = member->argTypes[i];
            if (SUCCEEDED(hr) && want != VT_VARIANT && args.v[i].vt != want)
                hr = VariantChangeType(&args.v[i], &args.v[i], 0, want);
            if (FAILED(hr)) {
                if (argError) *argError = at;
                return hr;
            }
        }

        VARIANT out;
        VariantInit(&out);
        // Stale information from an earlier call must not be taken for this member's.
        SetErrorInfo(0, nullptr);
        HRESULT hr = Call(*member, self, args.v, &out);
        if (FAILED(hr)) {
            VariantClear(&out);
            return exception ? Exception(hr, *exception) : hr;
        }
        if (result)
            *result = out;
        else
            VariantClear(&out);
        return hr;
    }

private:
    struct Arguments {
        VARIANT v[kMaxDispatchArgs];
        Arguments() {
            for (VARIANT& a : v) VariantInit(&a);
        }
        ~Arguments() {
            for (VARIANT& a : v) VariantClear(&a);
        }
        Arguments(const Arguments&) = delete;
        Arguments& operator=(const Arguments&) = delete;
    };

    static bool SameName(std::string_view name, const OLECHAR* text) {
        if (!text) return false;
        size_t i = 0;
        for (; i < name.size(); ++i) {
            if (text[i] == 0 || Fold(text[i]) != Fold(static_cast<unsigned char>(name[i])))
                return false;
        }
        return text[i] == 0;
    }
    static char32_t Fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

    // A put flag asks for the put; otherwise a method, then a get, as the flags allow (late
    // binders often send METHOD | PROPERTYGET for either).
    const DispatchMember<T>* Find(DISPID dispid, WORD flags) const {
        const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
        const DispatchMember<T>* method = nullptr;
        const DispatchMember<T>* get = nullptr;
        for (const auto& m : members_) {
            if (m.dispid != dispid) continue;
            if (put && m.kind == DispatchKind::PropertyPut) return &m;
            if (m.kind == DispatchKind::Method) method = &m;
            if (m.kind == DispatchKind::PropertyGet) get = &m;
        }
        if (put) return nullptr;
        if ((flags & DISPATCH_METHOD) && method) return method;
        if (flags & DISPATCH_PROPERTYGET) return get;
        return nullptr;
    }

    HRESULT Call(const DispatchMember<T>& member, T& self, VARIANT* args, VARIANT* out) const {
        try {
            return member.call(self, args, out);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception& e) {
            return ReportError(E_UNEXPECTED, source_, e.what());
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT Exception(HRESULT hr, EXCEPINFO& exception) const {
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) != S_OK || !info) return hr;
        exception = EXCEPINFO{};
        info->GetSource(&exception.bstrSource);
        if (SysStringLen(exception.bstrSource) == 0) {
            SysFreeString(exception.bstrSource);
            exception.bstrSource = Utf8ToBstr(source_);
        }
        info->GetDescription(&exception.bstrDescription);
        info->GetHelpFile(&exception.bstrHelpFile);
        info->GetHelpContext(&exception.dwHelpContext);
        exception.scode = hr;
        info->Release();
        return DISP_E_EXCEPTION;
    }

    std::span<const DispatchMember<T>> members_;
    std::string_view source_;
};

}  // namespace kvo::com
