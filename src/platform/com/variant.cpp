// VARIANT: initialising, clearing, copying (deep and through references) and the type
// conversions a dispatch layer needs.
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

namespace kvo::com {

// Implements the VARIANT calls at the end, which validate the type tag, build a complete new value
// aside and then let Assign swap it into the destination. VariantChangeType first resolves
// references, then Convert either handles objects and special types itself or reduces the source
// to a Scalar that the To functions turn into the target type. ValueSize is the base of the type
// checks: a size of 0 means unsupported.
std::size_t ValueSize(VARTYPE t) {
    switch (t) {
        case VT_UI1: return 1;
        case VT_I2:
        case VT_BOOL: return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR: return 4;
        case VT_I8:
        case VT_R8:
        case VT_DATE: return 8;
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH: return sizeof(void*);
        case VT_VARIANT: return sizeof(VARIANT);
        default: return 0;
    }
}

bool IsElementType(VARTYPE t) { return ValueSize(t) != 0; }

namespace {

// Types a VARIANT may hold by value.
bool IsValueType(VARTYPE t) { return t == VT_EMPTY || t == VT_NULL || (IsElementType(t) && t != VT_VARIANT); }

// Checks a whole type tag, flags included. VT_ARRAY | VT_VARIANT passes, but VT_VARIANT alone does
// not, since a variant nests another just by reference or inside an array.
bool IsValid(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
    if (vt & VT_ARRAY) return IsElementType(base);
    // VT_EMPTY and VT_NULL have no data to point to, so references to them are refused.
    if (vt & VT_BYREF) return base == VT_VARIANT || (IsValueType(base) && base > VT_NULL);
    return IsValueType(base);
}

// A by-value copy of src (valid, not by reference) in out: texts and arrays duplicated,
// interfaces AddRef'd. out is untouched on failure.
HRESULT CopyValue(const VARIANT& src, VARIANT& out) {
    // Starts as a shallow copy, and the branches below replace the owned pointer. Plain scalars
    // need nothing more, and null arrays, texts and interfaces stay null.
    VARIANT copy = src;
    if (src.vt & VT_ARRAY) {
        if (src.parray) {
            if (const HRESULT hr = SafeArrayCopy(src.parray, &copy.parray); FAILED(hr)) return hr;
        }
    } else if (src.vt == VT_BSTR) {
        if (src.bstrVal) {
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src.bstrVal),
                                                 SysStringByteLen(src.bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        }
    } else if ((src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) && src.punkVal) {
        src.punkVal->AddRef();
    }
    out = copy;
    return S_OK;
}

// The value a by-reference src points to, copied by value into out.
HRESULT CopyReferenced(const VARIANT& src, VARIANT& out) {
    if (!src.byref) return E_INVALIDARG;
    const VARTYPE base = src.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        const VARIANT& inner = *src.pvarVal;
        // Just one level of reference is followed; a variant that points to a variant holding
        // another reference is refused.
        if ((inner.vt & VT_BYREF) || !IsValid(inner.vt)) return E_INVALIDARG;
        return CopyValue(inner, out);
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = base;
    // The union members share one address, so copying the raw bytes to it fills whichever member
    // base names. An array reference points to a SAFEARRAY pointer, hence the pointer size.
    std::memcpy(&value.llVal, src.byref, (base & VT_ARRAY) ? sizeof(SAFEARRAY*) : ValueSize(base));
    // value merely borrows the texts and interfaces of the referenced data. CopyValue makes the
    // owned copy, so value must not be cleared.
    return CopyValue(value, out);
}

// Replaces dest with value, which dest then owns.
HRESULT Assign(VARIANT* dest, VARIANT& value) {
    // Clearing fails when dest has an invalid type or holds a locked array. The new value is then
    // released here, because the caller has already given it up.
    if (const HRESULT hr = VariantClear(dest); FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    *dest = value;
    return S_OK;
}

// ---- conversions ------------------------------------------------------------------------------

// A scalar source seen as what conversions read: a number, a Boolean or a text.
struct Scalar {
    // A date is Real with isDate set, so it calculates as a number and differs just when written
    // as text.
    enum class Kind { Empty, Integer, Real, Boolean, Text } kind = Kind::Empty;
    long long integer = 0;
    double real = 0;
    bool isDate = false;
    bool boolean = false;
    std::u16string_view text;
};

// Gives nullopt for types without a scalar reading, which Convert turns into a type mismatch. A
// text is only viewed, so v must outlive the result.
std::optional<Scalar> ReadScalar(const VARIANT& v) {
    Scalar s;
    using K = Scalar::Kind;
    auto integer = [&](long long i) {
        s.kind = K::Integer;
        s.integer = i;
    };
    switch (v.vt) {
        case VT_EMPTY: break;
        case VT_I2: integer(v.iVal); break;
        case VT_I4: integer(v.lVal); break;
        case VT_I8: integer(v.llVal); break;
        case VT_UI1: integer(v.bVal); break;
        case VT_UI4: integer(v.ulVal); break;
        case VT_INT: integer(v.intVal); break;
        case VT_UINT: integer(v.uintVal); break;
        case VT_R8:
        case VT_DATE:
            s.kind = K::Real;
            s.real = v.vt == VT_R8 ? v.dblVal : v.date;
            s.isDate = v.vt == VT_DATE;
            break;
        case VT_BOOL:
            s.kind = K::Boolean;
            s.boolean = v.boolVal != 0;
            break;
        case VT_BSTR:
            s.kind = K::Text;
            s.text = std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
            break;
        default: return std::nullopt;  // VT_NULL, VT_ERROR, arrays
    }
    return s;
}

// The text without surrounding blanks, when it is ASCII.
std::optional<std::string> AsciiTrimmed(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        // A number or a Boolean word contains ASCII alone, so anything beyond it settles the
        // matter at once.
        if (c > 0x7F) return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return rtl::Trim(out);
}

// A number written locale-free: [+|-]digits[.digits][e[+|-]digits]. Integers are read exactly.
HRESULT ParseNumber(std::u16string_view text, Scalar& out) {
    const std::optional<std::string> ascii = AsciiTrimmed(text);
    if (!ascii || ascii->empty()) return DISP_E_TYPEMISMATCH;
    std::string_view s = *ascii;
    // Filters the characters first because from_chars would also accept words such as "inf" and
    // "nan".
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return DISP_E_TYPEMISMATCH;
    // from_chars reads no "+"; a second sign after it is refused by from_chars itself.
    if (s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return DISP_E_TYPEMISMATCH;
    const char* end = s.data() + s.size();
    long long i = 0;
    // The whole text must be consumed: "12" becomes an Integer, while "12.5" stops at the point
    // and goes on to the floating-point attempt. So does a whole number too large for 64 bits.
    if (auto r = std::from_chars(s.data(), end, i); r.ptr == end && r.ec == std::errc()) {
        out.kind = Scalar::Kind::Integer;
        out.integer = i;
        return S_OK;
    }
    double d = 0;
    const auto r = std::from_chars(s.data(), end, d);
    if (r.ptr != end) return DISP_E_TYPEMISMATCH;
    // Tested after the end check, so a well-formed number such as "1e999" reports overflow rather
    // than a type mismatch.
    if (r.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    if (r.ec != std::errc()) return DISP_E_TYPEMISMATCH;
    out.kind = Scalar::Kind::Real;
    out.real = d;
    return S_OK;
}

// Rounded half to even, as COM rounds into integers.
HRESULT RoundToInteger(double d, long long& out) {
    // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    const double r = std::nearbyint(d);
    // The upper limit is exclusive because 2^63 is exactly representable as a double but is one
    // more than the largest long long. Infinity and NaN are refused here too, before a cast that
    // would be undefined.
    if (!std::isfinite(r) || r < -0x1p63 || r >= 0x1p63) return DISP_E_OVERFLOW;
    out = static_cast<long long>(r);
    return S_OK;
}

HRESULT ToInteger(const Scalar& s, long long low, long long high, long long& out) {
    using K = Scalar::Kind;
    switch (s.kind) {
        case K::Empty: out = 0; break;
        case K::Integer: out = s.integer; break;
        // VARIANT_TRUE is all bits set, which an unsigned type reads as its maximum.
        case K::Boolean: out = !s.boolean ? 0 : low < 0 ? -1 : high; break;
        case K::Real:
            if (const HRESULT hr = RoundToInteger(s.real, out); FAILED(hr)) return hr;
            break;
        case K::Text: {
            Scalar number;
            if (const HRESULT hr = ParseNumber(s.text, number); FAILED(hr)) return hr;
            // ParseNumber yields just Integer or Real, so this recursion goes one level deep and
            // applies the same rounding and range check.
            return ToInteger(number, low, high, out);
        }
    }
    return out < low || out > high ? DISP_E_OVERFLOW : S_OK;
}

HRESULT ToReal(const Scalar& s, double& out) {
    using K = Scalar::Kind;
    switch (s.kind) {
        case K::Empty: out = 0; return S_OK;
        case K::Integer: out = static_cast<double>(s.integer); return S_OK;
        // True is -1 here as well, matching VARIANT_TRUE. In the branch above, integers beyond
        // 2^53 may lose their lowest digits.
        case K::Boolean: out = s.boolean ? -1.0 : 0.0; return S_OK;
        case K::Real: out = s.real; return S_OK;
        case K::Text: {
            Scalar number;
            if (const HRESULT hr = ParseNumber(s.text, number); FAILED(hr)) return hr;
            return ToReal(number, out);
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// 0100-01-01 .. 9999-12-31, the range of dates COM can write.
constexpr double kMinDate = -657434.0;
// Exclusive so that times during the last day still count: 2958465.75 is in range. NaN fails both
// comparisons and is refused.
constexpr double kMaxDateExclusive = 2958466.0;

bool DateInRange(double d) { return d >= kMinDate && d < kMaxDateExclusive; }

// "yyyy-mm-dd[Thh:nn:ss]" (also with a blank for the "T"), or the system's pt-BR
// "dd/mm/yyyy[ hh:nn[:ss]]".
HRESULT ParseDate(std::u16string_view text, double& out) {
    const std::string s = rtl::Trim(rtl::Utf16ToUtf8(text));
    std::string iso = s;
    // "2024-03-05 10:20:30" has its blank at position 10 turned into "T" for the ISO reader. The
    // size test comes first, since shorter texts have no such position.
    if (iso.size() > 10 && iso[4] == '-' && iso[10] == ' ') iso[10] = 'T';
    std::optional<int> offset;
    // A text that names a zone offset is refused, because a DATE has no place to keep it.
    if (rtl::TryISO8601ToDate(iso, out, &offset)) return offset ? DISP_E_TYPEMISMATCH : S_OK;
    return rtl::TryStrToDateTime(s, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

HRESULT ToDate(const Scalar& s, double& out) {
    // Texts go through ParseDate, whereas other sources are taken as a day number and checked:
    // 45356 is 2024-03-05, and 3000000 overflows.
    if (s.kind == Scalar::Kind::Text) return ParseDate(s.text, out);
    if (const HRESULT hr = ToReal(s, out); FAILED(hr)) return hr;
    return DateInRange(out) ? S_OK : DISP_E_OVERFLOW;
}

// Any nonzero number is true. A text may be the word true or false, or else a number, so "0.0"
// gives false and "abc" a type mismatch.
HRESULT ToBool(const Scalar& s, bool& out) {
    using K = Scalar::Kind;
    switch (s.kind) {
        case K::Empty: out = false; return S_OK;
        case K::Integer: out = s.integer != 0; return S_OK;
        case K::Boolean: out = s.boolean; return S_OK;
        case K::Real: out = s.real != 0; return S_OK;
        case K::Text: {
            const auto word = AsciiTrimmed(s.text);
            if (word && (rtl::SameText(*word, "true") || rtl::SameText(*word, "false"))) {
                out = rtl::SameText(*word, "true");
                return S_OK;
            }
            Scalar number;
            if (const HRESULT hr = ParseNumber(s.text, number); FAILED(hr)) return hr;
            return ToBool(number, out);
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// A time of exactly midnight is left out: 45356.0 gives "2024-03-05" and 45356.5 gives
// "2024-03-05T12:00:00".
std::string FormatDate(double d) {
    const rtl::DateParts p = rtl::DecodeDateTime(d);
    char text[32];
    if (p.hour == 0 && p.minute == 0 && p.second == 0)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day,
                      p.hour, p.minute, p.second);
    return text;
}

// Returns a new text that the caller owns. Booleans become "-1" and "0" unless VARIANT_ALPHABOOL
// asks for words, and a VT_EMPTY source gives an empty text.
HRESULT ToText(const Scalar& s, USHORT flags, BSTR& out) {
    using K = Scalar::Kind;
    std::string text;
    switch (s.kind) {
        case K::Empty: break;
        case K::Integer: text = std::to_string(s.integer); break;
        case K::Boolean:
            text = (flags & VARIANT_ALPHABOOL) ? (s.boolean ? "True" : "False")
                                               : (s.boolean ? "-1" : "0");
            break;
        case K::Real:
            if (s.isDate && !DateInRange(s.real)) return DISP_E_OVERFLOW;
            text = s.isDate ? FormatDate(s.real) : rtl::FloatToText(s.real, '.');
            break;
        case K::Text:
            // Copied by length straight from UTF-16, so embedded zeros are kept and no re-encoding
            // takes place.
            out = SysAllocStringLen(s.text.data(), static_cast<UINT>(s.text.size()));
            return out ? S_OK : E_OUTOFMEMORY;
    }
    out = Utf8ToBstr(text);
    return out ? S_OK : E_OUTOFMEMORY;
}

// Both ends are inclusive; long long also holds the largest 32-bit unsigned value.
struct IntegerRange {
    long long low, high;
};

// Doubles as the test for integer targets: nullopt means that vt is not one.
std::optional<IntegerRange> RangeOf(VARTYPE vt) {
    switch (vt) {
        case VT_I2: return IntegerRange{INT16_MIN, INT16_MAX};
        case VT_I4:
        case VT_INT: return IntegerRange{INT32_MIN, INT32_MAX};
        case VT_I8: return IntegerRange{INT64_MIN, INT64_MAX};
        case VT_UI1: return IntegerRange{0, UINT8_MAX};
        case VT_UI4:
        case VT_UINT: return IntegerRange{0, UINT32_MAX};
        default: return std::nullopt;
    }
}

// The value must already lie within RangeOf(vt), so the narrowing casts lose nothing.
void StoreInteger(VARIANT& out, VARTYPE vt, long long value) {
    out.vt = vt;
    switch (vt) {
        case VT_I2: out.iVal = static_cast<SHORT>(value); break;
        case VT_I4: out.lVal = static_cast<LONG>(value); break;
        case VT_INT: out.intVal = static_cast<INT>(value); break;
        case VT_I8: out.llVal = value; break;
        case VT_UI1: out.bVal = static_cast<BYTE>(value); break;
        case VT_UI4: out.ulVal = static_cast<ULONG>(value); break;
        case VT_UINT: out.uintVal = static_cast<UINT>(value); break;
        default: break;
    }
}

HRESULT ConvertScalar(const Scalar& s, USHORT flags, VARTYPE vt, VARIANT& out) {
    if (const auto range = RangeOf(vt)) {
        long long value = 0;
        if (const HRESULT hr = ToInteger(s, range->low, range->high, value); FAILED(hr)) return hr;
        StoreInteger(out, vt, value);
        return S_OK;
    }
    HRESULT hr = DISP_E_BADVARTYPE;
    switch (vt) {
        case VT_R8: hr = ToReal(s, out.dblVal); break;
        case VT_DATE: hr = ToDate(s, out.date); break;
        case VT_BSTR: hr = ToText(s, flags, out.bstrVal); break;
        case VT_BOOL: {
            bool b = false;
            hr = ToBool(s, b);
            out.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        default: break;
    }
    // The type is set just on success. A failed conversion leaves out as VT_EMPTY, so nobody tries
    // to free a half-written member.
    if (SUCCEEDED(hr)) out.vt = vt;
    return hr;
}

// Declared ahead because ConvertObject and Convert call each other.
HRESULT Convert(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT& out);

// An object converts to a scalar through its value property.
HRESULT ConvertObject(IUnknown* object, USHORT flags, VARTYPE vt, VARIANT& out) {
    if (!object || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
    ComPtr<IDispatch> dispatch;
    if (FAILED(object->QueryInterface(IID_IDispatch, dispatch.PutVoid())))
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    if (FAILED(dispatch->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value,
                                nullptr, nullptr))) {
        // The call may have filled in something before failing, so the value is cleared on this
        // path too.
        VariantClear(&value);
        return DISP_E_TYPEMISMATCH;
    }
    // The value property's own value is not followed again.
    const HRESULT hr = (value.vt & VT_BYREF) ? DISP_E_TYPEMISMATCH
                                             : Convert(value, flags | VARIANT_NOVALUEPROP, vt, out);
    VariantClear(&value);
    return hr;
}

// v is valid and by value; out is VT_EMPTY.
HRESULT Convert(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT& out) {
    // An equal type is a plain copy, which also covers VT_NULL, VT_ERROR and arrays to themselves.
    // The cases below can therefore assume that the types differ.
    if (v.vt == vt) return CopyValue(v, out);
    const bool sourceIsObject = v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH;
    switch (vt) {
        case VT_EMPTY: return S_OK;
        case VT_NULL:
            if (v.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
            out.vt = VT_NULL;
            return S_OK;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            // An empty source or a null object becomes a null interface of the wanted type; this
            // also keeps the QueryInterface call below from running on null.
            if (v.vt == VT_EMPTY || (sourceIsObject && !v.punkVal)) {
                out.vt = vt;
                out.punkVal = nullptr;
                return S_OK;
            }
            if (!sourceIsObject) return DISP_E_TYPEMISMATCH;
            // QueryInterface returns an added reference, which out then owns.
            if (FAILED(v.punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                                 reinterpret_cast<void**>(&out.punkVal))))
                return DISP_E_TYPEMISMATCH;
            out.vt = vt;
            return S_OK;
        case VT_ERROR: return DISP_E_TYPEMISMATCH;
        default: break;
    }
    // Unsupported targets are refused before the source is read, so no object is asked for its
    // value in vain.
    if (!RangeOf(vt) && vt != VT_R8 && vt != VT_DATE && vt != VT_BSTR && vt != VT_BOOL)
        return DISP_E_BADVARTYPE;
    if (sourceIsObject) return ConvertObject(v.punkVal, flags, vt, out);
    const std::optional<Scalar> s = ReadScalar(v);
    if (!s) return DISP_E_TYPEMISMATCH;
    return ConvertScalar(*s, flags, vt, out);
}

}  // namespace

}  // namespace kvo::com

using namespace kvo;

extern "C" {

void VariantInit(VARIANTARG* v) {
    if (v) std::memset(v, 0, sizeof *v);
}

// Releases what v owns and leaves it VT_EMPTY. It reads the type tag, so v must have been
// initialised.
HRESULT VariantClear(VARIANTARG* v) {
    if (!v) return E_INVALIDARG;
    if (!com::IsValid(v->vt)) return DISP_E_BADVARTYPE;
    // A by-reference variant does not own what it points to, so just the variant itself is reset.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            // A locked array stops the clearing with v unchanged, so the caller still holds it.
            if (const HRESULT hr = SafeArrayDestroy(v->parray); FAILED(hr)) return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
            v->punkVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    if (!com::IsValid(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy;
    // The copy is complete before dest is cleared, so running out of memory leaves dest as it was.
    if (const HRESULT hr = com::CopyValue(*src, copy); FAILED(hr)) return hr;
    return com::Assign(dest, copy);
}

// Like VariantCopy, but the result never keeps a reference: a VT_BYREF | VT_I4 source gives a
// plain VT_I4.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
    if (!com::IsValid(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy;
    if (const HRESULT hr = com::CopyReferenced(*src, copy); FAILED(hr)) return hr;
    return com::Assign(dest, copy);
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT value;
    // Needed because VariantCopyInd clears its destination, and an uninitialised one would have a
    // random pointer freed.
    VariantInit(&value);
    if (const HRESULT hr = VariantCopyInd(&value, src); FAILED(hr)) return hr;
    VARIANT out;
    VariantInit(&out);
    HRESULT hr;
    // Building strings may throw, and an exception must not leave a C interface.
    try {
        hr = com::Convert(value, flags, vt, out);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    VariantClear(&value);
    if (FAILED(hr)) return hr;
    // src was copied at the start, so dest and src may be the same variant. dest is replaced just
    // after the conversion has succeeded.
    return com::Assign(dest, out);
}

}  // extern "C"

