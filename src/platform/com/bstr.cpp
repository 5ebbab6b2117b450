// BSTR: one block holding the 4-byte byte length, the UTF-16 text and a NUL character; the
// BSTR points at the text. UTF-8 conversions for the C++ side.
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>

#include "platform/rtl/strings.h"
#include "trivela/com.h"

namespace {

constexpr size_t kPrefix = sizeof(std::uint32_t);
constexpr size_t kTerminator = sizeof(OLECHAR);

// A block for bytes bytes of text: prefix set, text copied from data (or zeroed), terminated.
BSTR Allocate(const void* data, size_t bytes) {
    if (bytes > std::numeric_limits<std::uint32_t>::max() - kPrefix - kTerminator) return nullptr;
    // Rounded to whole characters so that the terminator is always a full OLECHAR.
    const size_t size = kPrefix + bytes + kTerminator + (bytes & 1);
    auto* block = static_cast<char*>(std::malloc(size));
    if (!block) return nullptr;
    const auto length = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &length, kPrefix);
    if (data)
        std::memcpy(block + kPrefix, data, bytes);
    else
        std::memset(block + kPrefix, 0, bytes);
    std::memset(block + kPrefix + bytes, 0, size - kPrefix - bytes);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

char* BlockOf(BSTR bstr) { return reinterpret_cast<char*>(bstr) - kPrefix; }

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
    return text ? Allocate(text, std::char_traits<OLECHAR>::length(text) * sizeof(OLECHAR)) : nullptr;
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    return Allocate(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* data, UINT bytes) { return Allocate(data, bytes); }

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
    if (!bstr) return 0;
    // Copy before freeing: text may point into the old string.
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh) return 0;
    SysFreeString(*bstr);
    *bstr = fresh;
    return 1;
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
    return SysReAllocStringLen(bstr, text, text ? static_cast<UINT>(std::char_traits<OLECHAR>::length(text)) : 0);
}

void SysFreeString(BSTR bstr) {
    if (bstr) std::free(BlockOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    std::uint32_t length;
    std::memcpy(&length, BlockOf(bstr), kPrefix);
    return length;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

}  // extern "C"

namespace kvo::com {

std::string BstrToUtf8(BSTR bstr) {
    if (!bstr) return {};
    return rtl::Utf16ToUtf8(std::u16string_view(bstr, SysStringLen(bstr)));
}

BSTR Utf8ToBstr(std::string_view text) {
    const std::u16string wide = rtl::Utf8ToUtf16(text);
    if (wide.size() > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) return nullptr;
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace kvo::com
