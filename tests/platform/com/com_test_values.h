// VARIANT values for the COM runtime's tests: an owning VARIANT, builders and a printable form
// that names the type and the value.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "trivela/com.h"

namespace kvo::com::testing {

struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// The setters free what v held.
inline void SetI4(VARIANT& v, LONG i) {
    VariantClear(&v);
    v.vt = VT_I4;
    v.lVal = i;
}
inline void SetR8(VARIANT& v, double d) {
    VariantClear(&v);
    v.vt = VT_R8;
    v.dblVal = d;
}
inline void SetText(VARIANT& v, std::string_view utf8) {
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = Utf8ToBstr(utf8);
}

// An object that only counts its references.
struct Counted final : IUnknown {
    ULONG refs = 1;  // the test's own
    HRESULT QueryInterface(REFIID iid, void** object) override {
        *object = iid == IID_IUnknown ? this : nullptr;
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

// "I4:42", "BSTR:abc", "BOOL:-1", "R8:2.5", "EMPTY" …
inline std::string Describe(const VARIANT& v) {
    char number[64];
    auto integer = [&](const char* name, long long i) {
        std::snprintf(number, sizeof number, "%s:%lld", name, i);
        return std::string(number);
    };
    auto real = [&](const char* name, double d) {
        std::snprintf(number, sizeof number, "%s:%.17g", name, d);
        return std::string(number);
    };
    switch (v.vt) {
        case VT_EMPTY: return "EMPTY";
        case VT_NULL: return "NULL";
        case VT_I2: return integer("I2", v.iVal);
        case VT_I4: return integer("I4", v.lVal);
        case VT_I8: return integer("I8", v.llVal);
        case VT_UI1: return integer("UI1", v.bVal);
        case VT_UI4: return integer("UI4", v.ulVal);
        case VT_INT: return integer("INT", v.intVal);
        case VT_UINT: return integer("UINT", v.uintVal);
        case VT_BOOL: return integer("BOOL", v.boolVal);
        case VT_ERROR: return integer("ERROR", v.scode);
        case VT_R8: return real("R8", v.dblVal);
        case VT_DATE: return real("DATE", v.date);
        case VT_BSTR: return "BSTR:" + BstrToUtf8(v.bstrVal);
        default: return integer("VT", v.vt);
    }
}

}  // namespace kvo::com::testing
