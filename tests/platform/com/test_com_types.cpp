// The value types of the COM runtime: GUID text, BSTR layout and UTF-8 conversion, VARIANT
// copying and conversion, SAFEARRAY vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/com_test_values.h"
#include "trivela/com.h"

namespace kvo::com::testing {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// ---- GUID -------------------------------------------------------------------------------------

TEST(ComGuid, ParsesEitherCaseAndFormatsUpperCase) {
    GUID guid{};
    ASSERT_TRUE(TryStringToGuid("{1c1b9c2e-e6f7-4eca-ac16-3c925501d183}", guid));
    EXPECT_EQ(guid.Data1, 0x1C1B9C2Eu);
    EXPECT_EQ(guid.Data2, 0xE6F7);
    EXPECT_EQ(guid.Data3, 0x4ECA);
    const std::uint8_t data4[] = {0xAC, 0x16, 0x3C, 0x92, 0x55, 0x01, 0xD1, 0x83};
    EXPECT_EQ(std::memcmp(guid.Data4, data4, 8), 0);
    EXPECT_EQ(GuidToString(guid), "{1C1B9C2E-E6F7-4ECA-AC16-3C925501D183}");

    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);
    ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{1C1B9C2E-E6F7-4ECA-AC16-3C925501D183}");
    CLSID back{};
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, guid));

    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(guid, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), std::u16string(text));
    CoTaskMemFree(allocated);
}

TEST(ComGuid, RefusesMalformedText) {
    const char* const bad[] = {
        "",
        "1C1B9C2E-E6F7-4ECA-AC16-3C925501D183",     // no braces
        "{1C1B9C2E-E6F7-4ECA-AC16-3C925501D18}",    // one digit short
        "{1C1B9C2E-E6F7-4ECA-AC16-3C925501D1833}",  // one digit long
        "{1C1B9C2EE-6F7-4ECA-AC16-3C925501D183}",   // dash moved
        "{1C1B9C2E-E6F7-4ECA-AC163-C925501D183}",   // dash moved in the last groups
        "{1C1B9C2E-E6F7-4ECA-AC16-3C925501D18G}",   // not hex
        "{1C1B9C2E-E6F7-4ECA-AC16-3C925501D183)",
    };
    for (const char* text : bad) {
        GUID guid{};
        EXPECT_FALSE(TryStringToGuid(text, guid)) << text;
    }
    IID iid{};
    EXPECT_EQ(IIDFromString(u"{1C1B9C2E-E6F7-4ECA-AC16-3C925501D18G}", &iid), E_INVALIDARG);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromString(u"{1C1B9C2E-E6F7-4ECA-AC16-3C925501D18G}", &clsid), CO_E_CLASSSTRING);
}

TEST(ComGuid, StandardInterfaceIdentities) {
    const struct {
        const IID& iid;
        const char* text;
    } cases[] = {
        {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
        {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
        {IID_IErrorInfo, "{1CF2B120-547D-101B-8E65-08002B2BD119}"},
        {IID_ISupportErrorInfo, "{DF0B3D60-548F-101B-8E65-08002B2BD119}"},
        {IID_ICreateErrorInfo, "{22F03340-547D-101B-8E65-08002B2BD119}"},
        {IID_NULL, "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const auto& c : cases) EXPECT_EQ(GuidToString(c.iid), c.text);
}

// ---- BSTR -------------------------------------------------------------------------------------

std::uint32_t PrefixOf(BSTR b) {
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(b) - 4, 4);
    return bytes;
}

TEST(ComBstr, KeepsAccentsAndEmbeddedNul) {
    const std::string text = "ã\0ç"s;
    BSTR b = Utf8ToBstr(text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(PrefixOf(b), 6u);  // the byte length just before the text
    EXPECT_EQ(b[0], u'ã');
    EXPECT_EQ(b[1], u'\0');
    EXPECT_EQ(b[2], u'ç');
    EXPECT_EQ(b[3], u'\0');  // terminated
    EXPECT_EQ(BstrToUtf8(b), text);

    BSTR copy = SysAllocStringLen(b, SysStringLen(b));
    EXPECT_EQ(BstrToUtf8(copy), text);
    SysFreeString(copy);
    SysFreeString(b);
}

TEST(ComBstr, NullIsEmptyAndLengthsAreExplicit) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(BstrToUtf8(nullptr), "");
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);

    BSTR empty = Utf8ToBstr("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);

    BSTR zeroed = SysAllocStringLen(nullptr, 3);
    ASSERT_EQ(SysStringLen(zeroed), 3u);
    EXPECT_EQ(std::u16string_view(zeroed, 4), u"\0\0\0\0"sv);
    SysFreeString(zeroed);

    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(std::memcmp(odd, "abc\0\0", 5), 0);
    SysFreeString(odd);
}

TEST(ComBstr, ReallocatesFromItsOwnText) {
    BSTR b = SysAllocString(u"abcdef");
    ASSERT_EQ(SysReAllocStringLen(&b, b + 2, 3), 1);
    EXPECT_EQ(std::u16string(b), u"cde");
    ASSERT_EQ(SysReAllocString(&b, b + 1), 1);
    EXPECT_EQ(std::u16string(b), u"de");
    EXPECT_EQ(SysStringLen(b), 2u);
    SysFreeString(b);
}

// ---- VARIANT ----------------------------------------------------------------------------------

struct Value {
    VARTYPE vt;
    long long i = 0;
    double d = 0;
    const char* text = nullptr;
};
Value I2(long long i) { return {VT_I2, i}; }
Value I4(long long i) { return {VT_I4, i}; }
Value I8(long long i) { return {VT_I8, i}; }
Value R8(double d) { return {VT_R8, 0, d}; }
Value Date(double d) { return {VT_DATE, 0, d}; }
Value Bool(bool b) { return {VT_BOOL, b}; }
Value Text(const char* t) { return {VT_BSTR, 0, 0, t}; }
Value Error() { return {VT_ERROR, static_cast<long long>(DISP_E_PARAMNOTFOUND)}; }
const Value kEmpty{VT_EMPTY};
const Value kNull{VT_NULL};

void Fill(VARIANT& v, const Value& value) {
    v.vt = value.vt;
    switch (value.vt) {
        case VT_I2: v.iVal = static_cast<SHORT>(value.i); break;
        case VT_I4: v.lVal = static_cast<LONG>(value.i); break;
        case VT_I8: v.llVal = value.i; break;
        case VT_R8: v.dblVal = value.d; break;
        case VT_DATE: v.date = value.d; break;
        case VT_BOOL: v.boolVal = value.i ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_BSTR: v.bstrVal = Utf8ToBstr(value.text); break;
        case VT_ERROR: v.scode = static_cast<SCODE>(value.i); break;
        default: break;
    }
}

struct ConversionCase {
    Value from;
    VARTYPE to;
    HRESULT hr;
    const char* expected = "";  // Describe() of the result when hr is S_OK
    USHORT flags = 0;
};

const ConversionCase kConversions[] = {
    // integers among themselves, checked against the target's range
    {I4(42), VT_I2, S_OK, "I2:42"},
    {I4(40000), VT_I2, DISP_E_OVERFLOW},
    {I4(255), VT_UI1, S_OK, "UI1:255"},
    {I4(-1), VT_UI1, DISP_E_OVERFLOW},
    {I4(-1), VT_UI4, DISP_E_OVERFLOW},
    {I8(5000000000), VT_I4, DISP_E_OVERFLOW},
    {I8(5000000000), VT_R8, S_OK, "R8:5000000000"},
    {I2(-7), VT_I8, S_OK, "I8:-7"},
    // reals round half to even
    {R8(2.5), VT_I4, S_OK, "I4:2"},
    {R8(3.5), VT_I4, S_OK, "I4:4"},
    {R8(-2.5), VT_I4, S_OK, "I4:-2"},
    {R8(2147483647.4), VT_I4, S_OK, "I4:2147483647"},
    {R8(2147483647.5), VT_I4, DISP_E_OVERFLOW},
    {R8(1e300), VT_I8, DISP_E_OVERFLOW},
    {Date(45000.75), VT_I4, S_OK, "I4:45001"},
    // Booleans: true is all bits set
    {Bool(true), VT_I4, S_OK, "I4:-1"},
    {Bool(true), VT_UI1, S_OK, "UI1:255"},
    {Bool(true), VT_R8, S_OK, "R8:-1"},
    {Bool(false), VT_I2, S_OK, "I2:0"},
    {I4(7), VT_BOOL, S_OK, "BOOL:-1"},
    {I4(0), VT_BOOL, S_OK, "BOOL:0"},
    {R8(0.5), VT_BOOL, S_OK, "BOOL:-1"},
    {Bool(true), VT_BSTR, S_OK, "BSTR:-1"},
    {Bool(false), VT_BSTR, S_OK, "BSTR:0"},
    {Bool(true), VT_BSTR, S_OK, "BSTR:True", VARIANT_ALPHABOOL},
    // texts to numbers, locale-free
    {Text(" 42 "), VT_I4, S_OK, "I4:42"},
    {Text("+7"), VT_I4, S_OK, "I4:7"},
    {Text("-2.5"), VT_I4, S_OK, "I4:-2"},
    {Text("1e3"), VT_I2, S_OK, "I2:1000"},
    {Text("9223372036854775807"), VT_I8, S_OK, "I8:9223372036854775807"},
    {Text("9223372036854775808"), VT_I8, DISP_E_OVERFLOW},
    {Text("99999999999"), VT_I4, DISP_E_OVERFLOW},
    {Text("1.5"), VT_R8, S_OK, "R8:1.5"},
    {Text("1e400"), VT_R8, DISP_E_OVERFLOW},
    {Text("1,5"), VT_R8, DISP_E_TYPEMISMATCH},
    {Text("abc"), VT_I4, DISP_E_TYPEMISMATCH},
    {Text(""), VT_I4, DISP_E_TYPEMISMATCH},
    {Text("0x10"), VT_I4, DISP_E_TYPEMISMATCH},
    {Text("inf"), VT_R8, DISP_E_TYPEMISMATCH},
    {Text("++1"), VT_I4, DISP_E_TYPEMISMATCH},
    {Text("True"), VT_BOOL, S_OK, "BOOL:-1"},
    {Text("false"), VT_BOOL, S_OK, "BOOL:0"},
    {Text("2"), VT_BOOL, S_OK, "BOOL:-1"},
    {Text("sim"), VT_BOOL, DISP_E_TYPEMISMATCH},
    // numbers to texts
    {I4(-12), VT_BSTR, S_OK, "BSTR:-12"},
    {R8(0.1), VT_BSTR, S_OK, "BSTR:0.1"},
    {R8(2), VT_BSTR, S_OK, "BSTR:2"},
    // dates
    {Date(45000), VT_BSTR, S_OK, "BSTR:2023-03-15"},
    {Date(45000.5), VT_BSTR, S_OK, "BSTR:2023-03-15T12:00:00"},
    {Date(45000.5), VT_R8, S_OK, "R8:45000.5"},
    {Text("2023-03-15T12:00:00"), VT_DATE, S_OK, "DATE:45000.5"},
    {Text("2023-03-15 12:00"), VT_DATE, S_OK, "DATE:45000.5"},
    {Text("15/03/2023"), VT_DATE, S_OK, "DATE:45000"},
    {Text("2023-02-30"), VT_DATE, DISP_E_TYPEMISMATCH},
    {Text("2023-03-15T12:00:00Z"), VT_DATE, DISP_E_TYPEMISMATCH},
    {Text("45000"), VT_DATE, DISP_E_TYPEMISMATCH},
    {R8(1.5), VT_DATE, S_OK, "DATE:1.5"},
    {R8(3e6), VT_DATE, DISP_E_OVERFLOW},
    {Date(3e6), VT_BSTR, DISP_E_OVERFLOW},
    // empty, null, error and types the runtime does not convert to
    {kEmpty, VT_I4, S_OK, "I4:0"},
    {kEmpty, VT_BSTR, S_OK, "BSTR:"},
    {kEmpty, VT_NULL, S_OK, "NULL"},
    {kNull, VT_I4, DISP_E_TYPEMISMATCH},
    {kNull, VT_BSTR, DISP_E_TYPEMISMATCH},
    {Error(), VT_I4, DISP_E_TYPEMISMATCH},
    {I4(1), VT_ERROR, DISP_E_TYPEMISMATCH},
    {I4(1), VT_R4, DISP_E_BADVARTYPE},
    {I4(1), VT_VARIANT, DISP_E_BADVARTYPE},
    {I4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH},
};

TEST(ComVariant, ChangeTypeTable) {
    for (size_t i = 0; i < std::size(kConversions); ++i) {
        const ConversionCase& c = kConversions[i];
        Variant from, to;
        Fill(from, c.from);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + Describe(from) + " -> vt " +
                     std::to_string(c.to));
        EXPECT_EQ(VariantChangeType(&to, &from, c.flags, c.to), c.hr);
        // on failure the destination is left as it was
        EXPECT_EQ(Describe(to), c.hr == S_OK ? c.expected : "EMPTY");
    }
}

TEST(ComVariant, ChangeTypeInPlaceAndThroughReferences) {
    Variant v;
    SetText(v, "12");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(Describe(v), "I4:12");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(v), "BSTR:12");
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_NULL), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Describe(v), "BSTR:12");  // kept on failure

    LONG number = 5;
    Variant ref, out;
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &number;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(out), "BSTR:5");

    Variant inner;
    SetText(inner, "34");
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &inner;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
    EXPECT_EQ(Describe(out), "I4:34");
}

TEST(ComVariant, CopyIsDeepAndClearReleases) {
    Counted object;
    {
        Variant a, b, text;
        a.vt = VT_UNKNOWN;
        a.punkVal = &object;
        object.AddRef();
        ASSERT_EQ(VariantCopy(&b, &a), S_OK);
        EXPECT_EQ(object.refs, 3u);
        SetText(text, "texto");
        ASSERT_EQ(VariantCopy(&b, &text), S_OK);  // b's reference is released first
        EXPECT_EQ(object.refs, 2u);
        EXPECT_NE(b.bstrVal, text.bstrVal);
        EXPECT_EQ(Describe(b), "BSTR:texto");

        // by reference: VariantCopy copies the reference, VariantCopyInd the value
        Variant ref;
        ref.vt = VT_BYREF | VT_BSTR;
        ref.pbstrVal = &text.bstrVal;
        ASSERT_EQ(VariantCopy(&b, &ref), S_OK);
        EXPECT_EQ(b.pbstrVal, &text.bstrVal);
        ASSERT_EQ(VariantCopyInd(&b, &ref), S_OK);
        EXPECT_EQ(b.vt, VT_BSTR);
        EXPECT_NE(b.bstrVal, text.bstrVal);
        EXPECT_EQ(Describe(b), "BSTR:texto");
    }
    EXPECT_EQ(object.refs, 1u);

    Variant unsupported, out;
    unsupported.vt = VT_R4;
    EXPECT_EQ(VariantCopy(&out, &unsupported), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&unsupported), DISP_E_BADVARTYPE);
    unsupported.vt = VT_EMPTY;
}

// ---- SAFEARRAY --------------------------------------------------------------------------------

TEST(ComSafeArray, TextVectorWithBounds) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, 3);
    ASSERT_NE(array, nullptr);
    LONG low = 0, high = 0;
    ASSERT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 3);
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &low), DISP_E_BADINDEX);

    const char* const texts[] = {"um", "dois", "três"};
    for (LONG i = 1; i <= 3; ++i) {
        BSTR text = Utf8ToBstr(texts[i - 1]);
        ASSERT_EQ(SafeArrayPutElement(array, &i, text), S_OK);
        SysFreeString(text);  // the array keeps its own copy
    }
    for (LONG bad : {0, 4}) {
        BSTR out = nullptr;
        EXPECT_EQ(SafeArrayGetElement(array, &bad, &out), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(array, &bad, out), DISP_E_BADINDEX);
    }

    // a variant holding the array copies it deeply
    Variant v, copy;
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = array;
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    ASSERT_NE(copy.parray, array);
    for (LONG i = 1; i <= 3; ++i) {
        BSTR out = nullptr;
        ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &out), S_OK);
        EXPECT_EQ(BstrToUtf8(out), texts[i - 1]);
        SysFreeString(out);
    }

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(BstrToUtf8(static_cast<BSTR*>(data)[2]), "três");
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
}

TEST(ComSafeArray, VariantVectorHoldsCopies) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(array, nullptr);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);
    EXPECT_TRUE(array->fFeatures & FADF_VARIANT);

    Variant in, out;
    SetText(in, "ação");
    LONG index = 1;
    ASSERT_EQ(SafeArrayPutElement(array, &index, &in), S_OK);
    SetI4(in, 9);
    ASSERT_EQ(SafeArrayPutElement(array, &index, &in), S_OK);  // replaces (and frees) the text
    ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
    EXPECT_EQ(Describe(out), "I4:9");
    index = 0;
    ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
    EXPECT_EQ(Describe(out), "EMPTY");
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

}  // namespace
}  // namespace kvo::com::testing
