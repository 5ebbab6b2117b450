/*
 * Hashes the Windows-1252 form of a UTF-8 text with OpenSSL's one-shot digest call, and spells a
 * digest out as hexadecimal text.
 */
#include "foundation/kvoMD5.h"

#include <openssl/evp.h>

#include "foundation/kvoNFSeException.h"
#include "platform/rtl/strings.h"

namespace kvo {

TMd5Digest Md5Digest(std::string_view aText) {
    const std::string bytes = rtl::Utf8ToCp1252(aText);
    TMd5Digest digest{};
    unsigned int length = 0;
    // EVP_Digest returns 1 on success; a failure raises rather than returning the zero-filled
    // digest.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != digest.size())
        throw EkvoNFSeException("Não foi possível calcular o resumo MD5.");
    return digest;
}

std::string Md5Hex(const TMd5Digest& aDigest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(aDigest.size() * 2);
    for (const std::uint8_t byte : aDigest) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0F]);
    }
    return hex;
}

}  // namespace kvo
