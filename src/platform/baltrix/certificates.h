// PKCS#12 certificates over OpenSSL 3: loading a PFX file or PFX bytes (key, leaf certificate
// and chain) through a process-wide cache, and finding the certificate a settings object
// names. The transport's client certificate and the signer both take theirs from here.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/baltrix/settings.h"
#include "platform/rtl/datetime.h"

namespace kvo::baltrix {

// Loads OpenSSL's "default" and "legacy" providers into the default library context once per
// process, so PFX files encrypted with RC2-40 or 3DES (old Windows exports) open, here and
// inside libcurl.
void LoadOpenSslProviders();

struct LoadedCertificate {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> certificate;
    // The other certificates of the PFX (usually the issuing chain), in file order.
    std::vector<std::shared_ptr<X509>> chain;
    // The PKCS#12 bytes as read, for TLS client authentication.
    std::string pfxBytes;
    // The certificate and the key without encryption, in PEM: what a TLS connection is given,
    // where the PKCS#12 bytes would derive the password's key again (some milliseconds) on
    // every connection. The chain goes to the connection as the parsed certificates above. The
    // key's text is wiped when it is freed.
    std::string tlsCertificatePem;
    std::shared_ptr<const std::string> tlsKeyPem;
    // The file it came from; empty for bytes given in memory.
    std::string path;

    // Facts of the leaf certificate.
    std::string commonName;   // subject CN, UTF-8
    std::string subject;      // RFC 2253 form, "CN=…,O=…,C=BR"
    std::string serialHex;    // upper-case hexadecimal without leading zeros
    long long notBefore = 0;  // Unix time
    long long notAfter = 0;
};
using CertificatePtr = std::shared_ptr<const LoadedCertificate>;

// Raise EBaltrixCertificateError: "Não foi possível ler o arquivo de certificado %s" (file
// missing or unreadable), "Arquivo de certificado inválido" (not PKCS#12, or no key and
// certificate inside), "Senha do certificado inválida" (the MAC does not verify). A file is
// loaded again only when its path, modification time, size or the password change.
CertificatePtr LoadPfxFile(const std::string& path, const std::string& password);
CertificatePtr LoadPfxBytes(std::string_view bytes, const std::string& password);

// Fills the facts (name, subject, serial, dates) of a loaded certificate from its leaf.
void FillCertificateFacts(LoadedCertificate& loaded);

// Which certificate a settings object names, and where to look for it.
struct CertificateSelection {
    int kind = kCertificateKindFile;
    std::string name;
    std::string path;
    std::string password;
    std::string bytes;
    std::string storeFolder;
    // The smart-card kind: the PKCS#11 module of the token and its PIN.
    std::string smartCardModule;
    std::string pin;

    static CertificateSelection FromHttp(const HttpSettings& http);
    // The signer has no store folder or PKCS#11 module of its own: it shares the host's.
    static CertificateSelection FromSigner(const SignerSettings& signer, const HttpSettings& host);
};

// Where a selection's certificate comes from. For the file kind: the path, else the bytes,
// else the name in the store folder; for the store kinds (memory, local machine, active
// directory): the bytes, else the name in the store folder, else the path; for the smart-card
// kind: the token, whatever else is configured.
enum class CertificateSource { None, File, Bytes, Store, SmartCard };
CertificateSource SourceOf(const CertificateSelection& selection);

// The selected certificate. A name is looked up among the PFX files of the store folder that
// open with the selection's password, against the subject CN or the whole subject, without
// regard to case. Raises EBaltrixCertificateError when nothing is configured, nothing is found
// or the certificate cannot be loaded; validity dates are not checked here.
CertificatePtr LoadSelectedCertificate(const CertificateSelection& selection);

// The certificates of the PFX files (*.pfx, *.p12) of folder that open with password, by file
// name; files that do not open with it belong to someone else and are left out.
std::vector<CertificatePtr> LoadStoreFolder(const std::string& folder, const std::string& password);

// True when name is the certificate's subject CN or its whole subject (case-insensitive).
bool CertificateHasName(const LoadedCertificate& certificate, std::string_view name);

// A Unix time as a local date-time.
rtl::TDateTime UnixToLocalDateTime(long long unixTime);

}  // namespace kvo::baltrix
