// A throw-away PKI for tests: two CAs, client certificates shaped like an A1 e-CNPJ (modern,
// expired and legacy-encrypted PFX files) and loopback server certificates, made with OpenSSL
// when first needed and written into a private temporary folder.
#pragma once

#include <chrono>
#include <string>

namespace kvo::testing {

class TestPki {
public:
    // The process-wide instance, built on first use (thread-safe) and removed at exit.
    static const TestPki& Shared();

    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // Accessors named ...Pem and ...Pfx give file paths inside Folder(); ...Bytes give the
    // contents of a PFX file.
    const std::string& Folder() const { return folder_; }

    // The trusted test CA (RSA-2048, self-signed, CA:TRUE).
    const std::string& CaPem() const { return caPem_; }

    // Client certificate signed by the CA, subject CN "EMPRESA TESTE LTDA:11222333000181",
    // O "ICP-Brasil", the CNPJ also in subjectAltName (otherName 2.16.76.1.3.3).
    static constexpr const char* kClientCommonName = "EMPRESA TESTE LTDA:11222333000181";
    static constexpr const char* kClientCnpj = "11222333000181";
    static constexpr const char* kPfxPassword = "1234";
    const std::string& ClientCertPem() const { return clientCertPem_; }
    const std::string& ClientKeyPem() const { return clientKeyPem_; }  // unencrypted PKCS#8
    // PKCS#12 with the CA in the chain: AES-256-CBC (PBKDF2) for key and certificates,
    // SHA-256 MAC.
    const std::string& ClientPfx() const { return clientPfx_; }
    const std::string& ClientPfxBytes() const { return clientPfxBytes_; }
    // The same certificate and key, encrypted PBE-SHA1-RC2-40 (certificates) and
    // PBE-SHA1-3DES (key) with a SHA-1 MAC, as old Windows exports are. Reading it needs
    // OpenSSL's "legacy" provider; building it did not load that provider into the default
    // library context, so code under test still has to load it itself.
    const std::string& LegacyPfx() const { return legacyPfx_; }
    const std::string& LegacyPfxBytes() const { return legacyPfxBytes_; }
    const std::string& PfxPassword() const { return password_; }
    // Upper-case hexadecimal, no leading zeros, as certificate viewers show it.
    const std::string& ClientSerialHex() const { return clientSerialHex_; }
    std::chrono::sys_seconds ClientNotBefore() const { return clientNotBefore_; }
    std::chrono::sys_seconds ClientNotAfter() const { return clientNotAfter_; }

    // Same subject, signed by the CA, notAfter 30 days in the past (modern encryption).
    const std::string& ExpiredPfx() const { return expiredPfx_; }
    const std::string& ExpiredPfxBytes() const { return expiredPfxBytes_; }
    std::chrono::sys_seconds ExpiredNotAfter() const { return expiredNotAfter_; }

    // Server certificate for "127.0.0.1" (CN and subjectAltName IP), signed by the CA.
    const std::string& ServerCertPem() const { return serverCertPem_; }
    const std::string& ServerKeyPem() const { return serverKeyPem_; }
    // Signed by the CA but named only DNS:wrong.example: fails the host-name check.
    const std::string& WrongHostCertPem() const { return wrongHostCertPem_; }
    const std::string& WrongHostKeyPem() const { return serverKeyPem_; }

    // A second CA nobody trusts, and a 127.0.0.1 server certificate signed by it.
    const std::string& UntrustedCaPem() const { return untrustedCaPem_; }
    const std::string& UntrustedServerCertPem() const { return untrustedServerCertPem_; }
    const std::string& UntrustedServerKeyPem() const { return serverKeyPem_; }

private:
    std::string folder_;
    std::string password_ = kPfxPassword;
    std::string caPem_, untrustedCaPem_;
    std::string clientCertPem_, clientKeyPem_;
    std::string clientPfx_, clientPfxBytes_, legacyPfx_, legacyPfxBytes_;
    std::string expiredPfx_, expiredPfxBytes_;
    std::string clientSerialHex_;
    std::chrono::sys_seconds clientNotBefore_{}, clientNotAfter_{}, expiredNotAfter_{};
    std::string serverCertPem_, serverKeyPem_, wrongHostCertPem_, untrustedServerCertPem_;
};

}  // namespace kvo::testing
