// GUIDs: the standard interface identities, text form both ways, and task memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trivela/com.h"

extern "C" {

// Defines the interface identities and converts GUIDs to and from the 38-character braced form.
// ParseGuid serves both UTF-8 and UTF-16 input, while FormatGuid is the one place that writes the
// text, which StringFromGUID2 then widens. Strings handed to C callers come from CoTaskMemAlloc
// and go back through CoTaskMemFree. The registry names its files with GuidToString, so a change
// to the format would leave existing registrations unfound.
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_NULL = GUID_NULL;
const CLSID CLSID_NULL = GUID_NULL;
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B,
                            {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B,
                                   {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B,
                                  {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

}  // extern "C"

namespace kvo::com {

namespace {

constexpr size_t kGuidTextLength = 38;  // without the NUL

// "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}" hex digits: 32 nibbles, Data4 taking the last 16.
template <class Char>
bool ParseGuid(const Char* text, size_t length, GUID& guid) {
    // The exact length makes the fixed positions below valid and bounds the nibbles: positions 1
    // to 36 less four dashes give 32. guid is written only after the whole text has passed.
    if (length != kGuidTextLength || text[0] != '{' || text[37] != '}') return false;
    std::uint8_t nibbles[32];
    size_t n = 0;
    for (size_t at = 1; at < 37; ++at) {
        // Widened to unsigned so that a negative char becomes a huge value and falls outside every
        // digit range.
        const char32_t c = static_cast<char32_t>(text[at]);
        if (at == 9 || at == 14 || at == 19 || at == 24) {
            if (c != '-') return false;
            continue;
        }
        if (c >= '0' && c <= '9')
            nibbles[n++] = static_cast<std::uint8_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            nibbles[n++] = static_cast<std::uint8_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            nibbles[n++] = static_cast<std::uint8_t>(c - 'A' + 10);
        else
            return false;
    }
    // Joins count nibbles, the highest first: C then 0 gives 0xC0. For
    // {00020400-0000-0000-C000-000000000046}, value(0, 8) is 0x00020400, and value(16, 2), the
    // first byte of Data4, is 0xC0.
    auto value = [&](size_t from, size_t count) {
        std::uint32_t v = 0;
        for (size_t i = from; i < from + count; ++i) v = v << 4 | nibbles[i];
        return v;
    };
    guid.Data1 = value(0, 8);
    guid.Data2 = static_cast<std::uint16_t>(value(8, 4));
    guid.Data3 = static_cast<std::uint16_t>(value(12, 4));
    for (size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(value(16 + 2 * i, 2));
    return true;
}

// Writes upper-case hex with leading zeros, so equal GUIDs give equal text; out needs room for the
// NUL as well.
void FormatGuid(const GUID& g, char out[kGuidTextLength + 1]) {
    std::snprintf(out, kGuidTextLength + 1,
                  "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
}

bool TryStringToGuid16(const OLECHAR* text, GUID& guid) {
    return text && ParseGuid(text, std::char_traits<OLECHAR>::length(text), guid);
}

// The caller owns the result. StringFromGUID2 cannot refuse here, as the block has exactly the 39
// characters it asks for.
HRESULT TaskText(const GUID& guid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidTextLength + 1) * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    StringFromGUID2(guid, *text, kGuidTextLength + 1);
    return S_OK;
}

}  // namespace

std::string GuidToString(const GUID& guid) {
    char text[kGuidTextLength + 1];
    FormatGuid(guid, text);
    return text;
}

bool TryStringToGuid(std::string_view text, GUID& guid) {
    return ParseGuid(text.data(), text.size(), guid);
}

}  // namespace kvo::com

extern "C" {

BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? 1 : 0; }

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!clsid) return E_INVALIDARG;
    // A braced text is only ever a GUID, so a malformed one fails at once; other text is looked up
    // as a ProgID. Null reaches the final return, and clsid is written only on success.
    if (kvo::com::TryStringToGuid16(text, *clsid)) return S_OK;
    if (text && text[0] != '{') return CLSIDFromProgID(text, clsid);
    return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (!iid) return E_INVALIDARG;
    return kvo::com::TryStringToGuid16(text, *iid) ? S_OK : E_INVALIDARG;
}

// max counts characters, not bytes, and must be at least 39; below that nothing is written and 0
// is returned. The result includes the NUL.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int max) {
    if (!buffer || max < static_cast<int>(kvo::com::kGuidTextLength + 1)) return 0;
    char text[kvo::com::kGuidTextLength + 1];
    kvo::com::FormatGuid(guid, text);
    for (size_t i = 0; i <= kvo::com::kGuidTextLength; ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
    return static_cast<int>(kvo::com::kGuidTextLength + 1);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return kvo::com::TaskText(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return kvo::com::TaskText(iid, text); }

// Size 0 still asks for one byte, so null always means out of memory.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
// Size 0 shrinks the block to one byte, since realloc with 0 could free it while the caller still
// holds it.
void* CoTaskMemRealloc(void* block, std::size_t size) { return std::realloc(block, size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

}  // extern "C"
