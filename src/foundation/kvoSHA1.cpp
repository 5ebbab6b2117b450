/*
 * Hashes the text in a single OpenSSL call and encodes the digest, raising EkvoNFSeException if
 * hashing fails.
 */
#include "foundation/kvoSHA1.h"

#include <openssl/evp.h>

#include <array>

#include "foundation/kvoNFSeException.h"

namespace kvo {

std::string Sha1Base64(std::string_view aText) {
    std::array<unsigned char, 20> digest{};
    unsigned int length = 0;
    if (EVP_Digest(aText.data(), aText.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
        length != digest.size())
        throw EkvoNFSeException("Não foi possível calcular o resumo SHA-1.");
    // Base64 of 20 bytes is 28 characters; EVP_EncodeBlock adds the terminating NUL.
    std::array<unsigned char, 29> encoded{};
    // The count returned leaves out the NUL: 20 bytes make 7 groups of 4, so 28 characters are
    // copied.
    const int written = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(written));
}

}  // namespace kvo
