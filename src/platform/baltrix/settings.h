// The three settings objects of the main component object, by role: HTTP (transport and
// its client certificate), signer (signing certificate) and e-mail. Plain values owned by
// TkvoBaltrix; callers write them field by field before each operation.
#pragma once

#include <string>

namespace kvo {

// Certificate store kinds, with the engine's ordinals. A store kind (memory, local machine,
// active directory) stands for the folder of PFX files HttpSettings::CertificateStoreFolder.
inline constexpr int kCertificateKindMemory = 0;
inline constexpr int kCertificateKindLocalMachine = 1;
inline constexpr int kCertificateKindFile = 2;
inline constexpr int kCertificateKindActiveDirectory = 3;
inline constexpr int kCertificateKindSmartCard = 4;

struct HttpSettings {
    // PIN of the smart card or token (the smart-card kind).
    std::string PinCode;
    // "host:port" or a URL; empty: no proxy (the *_proxy environment variables are ignored).
    std::string Proxy;
    std::string ProxyUser;
    std::string ProxyPassword;
    int CertificateKind = kCertificateKindFile;
    // Subject CN, or the whole subject, of a certificate of the store folder.
    std::string CertificateName;
    // PKCS#12 file ("\" accepted; relative to the host program's folder).
    std::string CertificatePath;
    std::string CertificatePassword;
    // PKCS#12 contents for the memory kind; when set it wins over the store folder.
    std::string CertificateBytes;
    // The only switch that turns off peer and host-name verification; a host decision.
    bool IgnoreInvalidCertificates = false;
    // Accepted for the callers: the URL scheme decides whether TLS is used, and TLS is
    // always verified.
    bool SecureConnection = true;
    // Whole request; 0 means 60 seconds.
    int TimeOutMs = 0;
    // Content-Type of the request; empty means text/xml; charset="utf-8".
    std::string ContentType;
    // Character set the service expects the request in, and the answer's when it names
    // none ("", "utf-8", "iso-8859-1", "windows-1252").
    std::string Encoding;

    // Host-only additions.
    // PEM file of extra trusted authorities (ICP-Brasil chains), added to the system's.
    std::string ExtraCaFile;
    // For old municipal servers: OpenSSL security level 0 and TLS 1.0 as the minimum
    // version (OpenSSL 3 refuses TLS 1.0 and 1.1 at any higher level). Verification stays on.
    bool RelaxedTlsSecurityLevel = false;
    // Folder of PFX files standing for the certificate store kinds.
    std::string CertificateStoreFolder;
    // PKCS#11 module of the smart card or token for the smart-card kind (the signer's too).
    std::string SmartCardModule;
    // Largest answer kept, counted after the body is inflated; 0 means 64 MiB.
    long long MaxAnswerBytes = 0;
};

struct SignerSettings {
    std::string PinCode;
    int CertificateKind = kCertificateKindFile;
    std::string AllowedElementsFile;
    std::string CertificateName;
    std::string CertificatePath;
    std::string CertificatePassword;
    std::string CertificateBytes;
    // Bit set of signature transforms: 1 enveloped signature, 2 canonical XML 1.0.
    int TransformSelection = 3;
    // The attribute that carries the Id of the signed element; empty means "Id".
    std::string IdAttribute;
    // The element signed as the whole document when no Id value is given.
    std::string ElementName;
    // XPath of the element the signature goes into (last child); empty: the signed
    // element's parent.
    std::string SignaturePlacement;
    int SignaturePlacementOption = 0;
    int SignatureAlgorithm = 0;  // 0 RSA-SHA1, 1 RSA-SHA256
    int DigestAlgorithm = 0;     // 0 SHA-1, 1 SHA-256
    bool ExclusiveC14N = false;
    int KeyInfoContent = 0;      // 0 certificate, 1 key value, 2 both
};

// UseTLS values (the type library's enumeration).
inline constexpr int utNoTLSSupport = 0;
inline constexpr int utUseImplicitTLS = 1;
inline constexpr int utUseRequireTLS = 2;
inline constexpr int utUseExplicitTLS = 3;

struct EmailSettings {
    std::string ServidorSmtp;
    std::string Usuario;
    std::string Senha;
    std::string Assunto;
    std::string Mensagem;
    // Blind copies: envelope recipients only. Lists are separated by ";" or ",".
    std::string CCo;
    std::string CC;
    std::string EmailRemetente;
    bool Autenticacao = false;
    // 0: the scheme's default (25, or 465 with implicit TLS).
    int Porta = 0;
    // Milliseconds to connect and to wait for each server reply; 0 means 60 seconds.
    int TimeOut = 0;
    bool IsContentHTML = false;
    // A switch of another mail transport; accepted, no effect here.
    bool UseSecureBlackBox = false;
    int UseTLS = utNoTLSSupport;
    // Attempts; values below 1 mean 1.
    int QtdeTentativasEmail = 1;
};

}  // namespace kvo
