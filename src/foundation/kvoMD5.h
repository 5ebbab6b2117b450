// MD5 digest of a text as the providers that authenticate with it expect: taken over the
// Windows-1252 bytes of the text, shown as lower-case hexadecimal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvo {

using TMd5Digest = std::array<std::uint8_t, 16>;

// MD5 of aText (UTF-8) converted to Windows-1252; a character without a byte there becomes "?".
TMd5Digest Md5Digest(std::string_view aText);
// The digest as 32 lower-case hexadecimal characters, high nibble first.
std::string Md5Hex(const TMd5Digest& aDigest);

}  // namespace kvo
