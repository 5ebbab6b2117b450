// Detached CMS signatures and the integrity digest over OpenSSL, and the encodings the signer's
// units share.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/selvano/selvano_internal.h"

namespace kvo {
namespace selvano {
namespace {

// The reason OpenSSL recorded on this thread, after what.
[[noreturn]] void FailOpenSsl(const std::string& what) {
    // Throws what alone when the OpenSSL error queue is empty, otherwise what, a colon and the
    // newest queued reason.
    std::string text = what;
    if (const unsigned long code = ERR_peek_last_error(); code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": " + std::string(reason);
    }
    // Older entries would otherwise stay queued on this thread and could be reported as the reason
    // for a later failure.
    ERR_clear_error();
    throw ESelvanoError(text);
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

}  // namespace

std::string Base64(std::string_view bytes) {
    // Four characters for each started group of three bytes: 1 byte gives 4, 4 bytes give 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
    out.resize(size < 0 ? 0 : static_cast<size_t>(size));
    return out;
}

std::string CertificateDer(const baltrix::LoadedCertificate& certificate) {
    // A null pointer makes i2d_X509 allocate the buffer, so it has to be copied and then released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate.certificate.get(), &der);
    if (size <= 0) FailOpenSsl("Não foi possível codificar o certificado");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    return bytes;
}

}  // namespace selvano

std::string TkvoSelvano::SignCmsDetached(const std::string& content) const {
    const baltrix::CertificatePtr certificate = selvano::SelectedCertificate(*this);
    if (!certificate->key || !certificate->certificate) {
        throw ESelvanoError("Certificado sem chave privada para assinatura");
    }
    // Drops errors left by earlier calls on this thread, so that a failure below reports its own
    // reason.
    ERR_clear_error();
    // CMS_DETACHED keeps the content out of the result, and CMS_BINARY stops OpenSSL from
    // converting line endings before the digest.
    constexpr unsigned kFlags = CMS_DETACHED | CMS_BINARY;
    // Partial first, so that the signer's digest is chosen here rather than by the library.
    selvano::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags | CMS_PARTIAL),
                        &CMS_ContentInfo_free);
    if (!cms) selvano::FailOpenSsl("Falha ao criar a assinatura CMS");
    if (CMS_add1_signer(cms.get(), certificate->certificate.get(), certificate->key.get(),
                        EVP_sha256(), kFlags) == nullptr) {
        selvano::FailOpenSsl("Falha ao preparar o signatário da assinatura CMS");
    }
    // The BIO reads content in place without copying it, so content must outlive it.
    selvano::BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                         &BIO_free);
    // The structure is only partial until here: CMS_final digests the data and makes the
    // signature, so the signer has to be added before it.
    if (!data || CMS_final(cms.get(), data.get(), nullptr, kFlags) != 1) {
        selvano::FailOpenSsl("Falha na assinatura CMS");
    }
    unsigned char* der = nullptr;
    const int size = i2d_CMS_ContentInfo(cms.get(), &der);
    if (size <= 0) selvano::FailOpenSsl("Falha ao codificar a assinatura CMS");
    const std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    return selvano::Base64(bytes);
}

std::string TkvoSelvano::Integrity(const std::string& text) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // SHA-512 fills 64 bytes of the buffer and sets size to 64, which gives 128 hexadecimal
    // characters.
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha512(), nullptr) != 1) {
        selvano::FailOpenSsl("Falha no cálculo da integridade");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace kvo
