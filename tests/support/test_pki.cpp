/*
 * Builds RSA keys, certificates and PFX files with OpenSSL and writes them to a temporary folder,
 * keeping the paths and some contents in TestPki's fields. The constructor does the work in one
 * pass: the keys first, then the trusted CA, whose certificate and key MakeCert needs to sign the
 * client and server leaves, then a second CA with a leaf of its own. MakeCert turns a CertSpec
 * into a signed certificate; MakePfx, CertPem and KeyPem turn the results into bytes for
 * WriteFile. Check turns a failed OpenSSL call into an exception, and the smart pointers release
 * the OpenSSL objects as it passes.
 */
#include "support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kvo::testing {
namespace {

// The free function is a template argument, so the deleter holds no state and a unique_ptr using
// it stays the size of a plain pointer. unique_ptr does not call it for null.
template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using Pkcs12 = std::unique_ptr<PKCS12, Freer<PKCS12_free>>;
using LibCtx = std::unique_ptr<OSSL_LIB_CTX, Freer<OSSL_LIB_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Freer<BN_free>>;
// sk_X509_free and OPENSSL_free below are macros in OpenSSL's headers, so they need real functions
// around them to serve as template arguments.
void FreeCertStack(STACK_OF(X509) * s) { sk_X509_free(s); }  // the stack does not own its items
using CertStack = std::unique_ptr<STACK_OF(X509), Freer<FreeCertStack>>;
void FreeOpenSslString(char* s) { OPENSSL_free(s); }
using OpenSslString = std::unique_ptr<char, Freer<FreeOpenSslString>>;

// Reports the oldest queued OpenSSL error, which is usually nearest the cause, then empties this
// thread's queue so that a later failure does not show a stale reason. With nothing queued the
// preset text stands.
[[noreturn]] void Fail(const std::string& what) {
    char reason[256] = "no OpenSSL error queued";
    if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error("test PKI: " + what + ": " + reason);
}

// Call it straight after the OpenSSL call it judges, since Fail reads the reason from the error
// queue.
void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// Runs on several threads at once from the constructor. OpenSSL's error queue is per thread, so a
// failure has to be turned into an exception here, before the future carries it to the caller.
PKey NewRsaKey() {
    PKey key(EVP_RSA_gen(2048));
    Check(key != nullptr, "RSA key generation");
    return key;
}

// The day counts are offsets from the `now` given to MakeCert: -400 and -30 describe a certificate
// that ran out thirty days ago.
struct CertSpec {
    std::vector<std::pair<const char*, std::string>> subject;  // field, UTF-8 value
    std::uint64_t serial = 1;
    long notBeforeDays = -1;  // relative to the PKI's creation time
    long notAfterDays = 365;
    std::vector<std::pair<int, std::string>> extensions;  // NID, configuration text
};

// Signs with `issuerKey`; a null `issuer` makes the certificate self-signed.
Cert MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
              std::time_t now) {
    // The steps below fill the certificate in dependency order: the subject before the issuer
    // name, which a self-signed certificate copies from it; the public key before the extensions,
    // because a "hash" key identifier is computed from it; the signature last, because it covers
    // everything else.
    Cert cert(X509_new());
    Check(cert != nullptr, "X509_new");
    X509* x = cert.get();
    Check(X509_set_version(x, X509_VERSION_3) == 1, "certificate version");
    Check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), spec.serial) == 1, "serial");

    X509_NAME* name = X509_get_subject_name(x);
    // Entries are appended in the order given, and that order is part of the encoded name. Tools
    // that print RFC 2253 style show it reversed, so a CN added last is read first.
    for (const auto& [field, value] : spec.subject) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(value.c_str());
        Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, bytes, -1, -1, 0) == 1,
              std::string("subject field ") + field);
    }
    Check(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name) == 1,
          "issuer name");
    Check(X509_time_adj_ex(X509_getm_notBefore(x), static_cast<int>(spec.notBeforeDays), 0,
                           &now) != nullptr,
          "notBefore");
    Check(X509_time_adj_ex(X509_getm_notAfter(x), static_cast<int>(spec.notAfterDays), 0,
                           &now) != nullptr,
          "notAfter");
    Check(X509_set_pubkey(x, key) == 1, "public key");

    X509V3_CTX ctx;
    // The context tells the extension code whose keys to read: the subject's for
    // subjectKeyIdentifier, the issuer's for authorityKeyIdentifier. A self-signed certificate is
    // its own issuer here.
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    for (const auto& [nid, value] : spec.extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        Check(ext != nullptr, "extension " + value);
        // X509_add_ext stores a copy, so `ext` is freed whether or not it succeeded, and the
        // result is checked only afterwards to avoid leaking it on failure.
        const bool added = X509_add_ext(x, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        Check(added, "adding extension " + value);
    }
    // X509_sign returns the signature's length, not 1, on success, hence the comparison with zero.
    Check(X509_sign(x, issuerKey, EVP_sha256()) > 0, "signing certificate");
    return cert;
}

// Certificate times are UTC, so the broken-down time goes through timegm; mktime would shift it by
// the machine's time zone.
std::chrono::sys_seconds ToSysSeconds(const ASN1_TIME* t) {
    std::tm tm{};
    Check(ASN1_TIME_to_tm(t, &tm) == 1, "reading certificate time");
    return std::chrono::sys_seconds(std::chrono::seconds(timegm(&tm)));
}

// BN_bn2hex writes whole bytes, so serial 0x01 comes out as "01" and is trimmed to "1", while
// 0x5C3F1A2B7D9E4061 has nothing to trim. A serial of zero would leave no digit after trimming and
// is returned as "0".
std::string SerialHex(X509* cert) {
    Bignum bn(ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr));
    Check(bn != nullptr, "reading serial");
    OpenSslString hex(BN_bn2hex(bn.get()));
    Check(hex != nullptr, "serial to hex");
    std::string s = hex.get();
    const auto first = s.find_first_not_of('0');
    return first == std::string::npos ? "0" : s.substr(first);
}

// A failed open or write leaves the stream in a failed state, which the check after flush picks
// up; without the flush a full disk could go unnoticed until the destructor, which reports
// nothing.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("test PKI: cannot write " + path);
}

// `write` gets a memory BIO and returns 1 on success, as the PEM_write_bio functions do. The data
// pointer belongs to the BIO, so the bytes are copied into the string before the BIO is freed.
template <class Writer>
std::string Pem(Writer write) {
    Bio bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string CertPem(X509* cert) {
    return Pem([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
}

// With no cipher and no passphrase the key is written as unencrypted PKCS#8, so tools can load it
// without prompting.
std::string KeyPem(EVP_PKEY* key) {
    return Pem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

// The algorithms one PFX file uses: one for the key, one for the certificates and a digest for the
// MAC.
struct PfxCiphers {
    int keyNid;
    int certNid;
    const char* macDigest;
};
constexpr PfxCiphers kModernPfx{NID_aes_256_cbc, NID_aes_256_cbc, "SHA256"};
constexpr PfxCiphers kLegacyPfx{NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                NID_pbe_WithSHA1And40BitRC2_CBC, "SHA1"};

// A null `libctx` means the process's default context; legacy ciphers need one where the legacy
// provider is loaded. The caller keeps ownership of the key and both certificates, which are
// encoded into the result.
std::string MakePfx(const char* password, EVP_PKEY* key, X509* cert, X509* ca,
                    const PfxCiphers& ciphers, OSSL_LIB_CTX* libctx) {
    CertStack chain(sk_X509_new_null());
    Check(chain != nullptr && sk_X509_push(chain.get(), ca) > 0, "PFX chain");
    // Passed both to the key derivation of the encryption and to that of the MAC.
    constexpr int kIterations = 2048;
    // The MAC is left out here and added below, so that its digest is the one asked for.
    Pkcs12 p12(PKCS12_create_ex(password, "EMPRESA TESTE LTDA", key, cert, chain.get(),
                                ciphers.keyNid, ciphers.certNid, kIterations, -1, 0, libctx,
                                nullptr));
    Check(p12 != nullptr, "PKCS12_create_ex");
    std::unique_ptr<EVP_MD, Freer<EVP_MD_free>> md(
        EVP_MD_fetch(libctx, ciphers.macDigest, nullptr));
    Check(md != nullptr, std::string("digest ") + ciphers.macDigest);
    // A null salt of length 0 makes OpenSSL generate a random one, so two runs give different
    // bytes for the same input.
    Check(PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, kIterations, md.get()) == 1,
          "PKCS12_set_mac");
    unsigned char* der = nullptr;
    // Given a null output pointer, i2d_PKCS12 allocates the buffer itself, and the caller must
    // release it with OPENSSL_free.
    const int n = i2d_PKCS12(p12.get(), &der);
    Check(n > 0, "PKCS#12 encoding");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return bytes;
}

// A library context of its own with the legacy ciphers, so that the process's default context
// stays as the code under test finds it.
class LegacyContext {
public:
    LegacyContext() : ctx_(OSSL_LIB_CTX_new()) {
        Check(ctx_ != nullptr, "OSSL_LIB_CTX_new");
        legacy_ = OSSL_PROVIDER_load(ctx_.get(), "legacy");
        Check(legacy_ != nullptr, "loading the legacy provider");
        // Loading a provider explicitly stops OpenSSL from falling back to the default one by
        // itself, so both must be named; the ordinary digests and ciphers live in the default
        // provider.
        default_ = OSSL_PROVIDER_load(ctx_.get(), "default");
        Check(default_ != nullptr, "loading the default provider");
    }
    // Runs before ctx_ is destroyed, as the providers have to be unloaded while their context
    // still exists.
    ~LegacyContext() {
        OSSL_PROVIDER_unload(default_);
        OSSL_PROVIDER_unload(legacy_);
    }
    LegacyContext(const LegacyContext&) = delete;
    LegacyContext& operator=(const LegacyContext&) = delete;
    OSSL_LIB_CTX* get() const { return ctx_.get(); }

private:
    LibCtx ctx_;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
};

// The key identifier is needed here because the leaves ask for "keyid:always", which is copied
// from the CA and fails if the CA has none.
const std::vector<std::pair<int, std::string>> kCaExtensions = {
    {NID_basic_constraints, "critical,CA:TRUE"},
    {NID_key_usage, "critical,keyCertSign,cRLSign"},
    {NID_subject_key_identifier, "hash"},
};

// `usage` separates client from server certificates, and `altName` carries what identifies the
// holder: the CNPJ for a client, an IP address or DNS name for a server.
std::vector<std::pair<int, std::string>> LeafExtensions(const std::string& usage,
                                                        const std::string& altName) {
    return {{NID_basic_constraints, "critical,CA:FALSE"},
            {NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment"},
            {NID_ext_key_usage, usage},
            {NID_subject_key_identifier, "hash"},
            {NID_authority_key_identifier, "keyid:always"},
            {NID_subject_alt_name, altName}};
}

}  // namespace

const TestPki& TestPki::Shared() {
    // A function-local static is built once even when threads race to it; if the constructor
    // throws, the next call tries again.
    static const TestPki pki;
    return pki;
}

TestPki::TestPki() {
    std::string tmpl = "/tmp/trivela-pki-XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder for the current user only, which
    // matters because unencrypted keys go into it.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("test PKI: mkdtemp failed");
    folder_ = tmpl;
    try {
        // One instant for every certificate, so their validity periods are offsets from the same
        // moment.
        const std::time_t now = std::time(nullptr);
        const auto path = [&](const char* name) { return folder_ + "/" + name; };
        const auto save = [&](const char* name, const std::string& bytes) {
            WriteFile(path(name), bytes);
            return path(name);
        };

        // Key generation is most of the cost: the four keys are made side by side.
        auto caKeyJob = std::async(std::launch::async, NewRsaKey);
        // If anything throws before the get() calls, the futures' destructors wait for their
        // threads, so none outlives the constructor.
        auto clientKeyJob = std::async(std::launch::async, NewRsaKey);
        auto serverKeyJob = std::async(std::launch::async, NewRsaKey);
        PKey otherCaKey = NewRsaKey();
        PKey caKey = caKeyJob.get();
        PKey clientKey = clientKeyJob.get();
        PKey serverKey = serverKeyJob.get();

        Cert ca = MakeCert({.subject = {{"C", "BR"}, {"O", "ICP-Brasil"},
                                        {"OU", "Autoridade Certificadora de Teste"},
                                        {"CN", "AC TESTE TRIVELA"}},
                            .serial = 0x01,
                            .notBeforeDays = -2,
                            .notAfterDays = 3650,
                            .extensions = kCaExtensions},
                           caKey.get(), nullptr, caKey.get(), now);
        caPem_ = save("ca.pem", CertPem(ca.get()));

        const CertSpec clientSpec{
            .subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"ST", "SP"}, {"L", "SAO PAULO"},
                        {"OU", "Certificado PJ A1"}, {"CN", kClientCommonName}},
            .serial = 0x5C3F1A2B7D9E4061,
            .notBeforeDays = -1,
            .notAfterDays = 730,
            .extensions = LeafExtensions(
                "clientAuth,emailProtection",
                std::string("otherName:2.16.76.1.3.3;PRINTABLESTRING:") + kClientCnpj)};
        Cert client = MakeCert(clientSpec, clientKey.get(), ca.get(), caKey.get(), now);
        clientCertPem_ = save("client-cert.pem", CertPem(client.get()));
        clientKeyPem_ = save("client-key.pem", KeyPem(clientKey.get()));
        // The bytes are kept as well as written, because tests hand them to clients in memory.
        clientPfxBytes_ = MakePfx(kPfxPassword, clientKey.get(), client.get(), ca.get(),
                                  kModernPfx, nullptr);
        clientPfx_ = save("client.pfx", clientPfxBytes_);
        clientSerialHex_ = SerialHex(client.get());
        clientNotBefore_ = ToSysSeconds(X509_get0_notBefore(client.get()));
        clientNotAfter_ = ToSysSeconds(X509_get0_notAfter(client.get()));

        {
            // The inner scope unloads the legacy provider and frees its context as soon as the
            // bytes exist; nothing MakePfx returns refers to it.
            LegacyContext legacy;
            legacyPfxBytes_ = MakePfx(kPfxPassword, clientKey.get(), client.get(), ca.get(),
                                      kLegacyPfx, legacy.get());
        }
        legacyPfx_ = save("client-legacy.pfx", legacyPfxBytes_);

        // Same subject, key and extensions as the valid client, with only the serial and the dates
        // changed, so a refusal points to expiry.
        CertSpec expiredSpec = clientSpec;
        expiredSpec.serial = 0x5C3F1A2B7D9E4062;
        expiredSpec.notBeforeDays = -400;
        expiredSpec.notAfterDays = -30;
        Cert expired = MakeCert(expiredSpec, clientKey.get(), ca.get(), caKey.get(), now);
        expiredPfxBytes_ = MakePfx(kPfxPassword, clientKey.get(), expired.get(), ca.get(),
                                   kModernPfx, nullptr);
        expiredPfx_ = save("client-expired.pfx", expiredPfxBytes_);
        expiredNotAfter_ = ToSysSeconds(X509_get0_notAfter(expired.get()));

        // One key serves every server certificate: tests tell them apart by certificate.
        serverKeyPem_ = save("server-key.pem", KeyPem(serverKey.get()));
        const auto serverSpec = [](std::uint64_t serial, const char* altName) {
            return CertSpec{.subject = {{"C", "BR"}, {"O", "Trivela Teste"}, {"CN", "127.0.0.1"}},
                            .serial = serial,
                            .notBeforeDays = -1,
                            .notAfterDays = 365,
                            .extensions = LeafExtensions("serverAuth", altName)};
        };
        Cert server = MakeCert(serverSpec(0x1001, "IP:127.0.0.1"), serverKey.get(), ca.get(),
                               caKey.get(), now);
        serverCertPem_ = save("server-cert.pem", CertPem(server.get()));
        Cert wrongHost = MakeCert(serverSpec(0x1002, "DNS:wrong.example"), serverKey.get(),
                                  ca.get(), caKey.get(), now);
        wrongHostCertPem_ = save("wrong-host-cert.pem", CertPem(wrongHost.get()));

        Cert otherCa = MakeCert({.subject = {{"C", "BR"}, {"O", "Outra AC"},
                                             {"CN", "AC NAO CONFIAVEL"}},
                                 .serial = 0x02,
                                 .notBeforeDays = -2,
                                 .notAfterDays = 3650,
                                 .extensions = kCaExtensions},
                                otherCaKey.get(), nullptr, otherCaKey.get(), now);
        untrustedCaPem_ = save("untrusted-ca.pem", CertPem(otherCa.get()));
        Cert untrusted = MakeCert(serverSpec(0x2001, "IP:127.0.0.1"), serverKey.get(),
                                  otherCa.get(), otherCaKey.get(), now);
        untrustedServerCertPem_ = save("untrusted-server-cert.pem", CertPem(untrusted.get()));
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the folder is
        // removed here. The error_code overload keeps a removal failure from replacing the
        // original exception.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

TestPki::~TestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace kvo::testing
