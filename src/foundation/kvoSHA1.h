// SHA-1 digest of a text in the Base64 form that request authentication headers carry.
#pragma once

#include <string>
#include <string_view>

namespace kvo {

// SHA-1 of the UTF-8 bytes of aText, Base64 with "=" padding: always 28 characters.
std::string Sha1Base64(std::string_view aText);

}  // namespace kvo
