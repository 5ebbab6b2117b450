// PKCS#12 loading and certificate look-up over OpenSSL 3, and the certificate operations of
// the main object.
#include "platform/baltrix/certificates.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/smartcard.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::baltrix {
namespace {

constexpr const char* kWrongPassword = "Senha do certificado inválida";
constexpr const char* kInvalidFile = "Arquivo de certificado inválido";

// OpenSSL keeps its errors in a queue per thread; it is emptied before raising so that a later
// OpenSSL call on this thread does not report an old failure. As this never returns, functions may
// end with a call to it instead of a return.
[[noreturn]] void Fail(const std::string& message) {
    ERR_clear_error();
    throw EBaltrixCertificateError(message);
}

[[noreturn]] void FailUnreadable(const std::string& path) {
    Fail("Não foi possível ler o arquivo de certificado " + path);
}

// The result is the 32 raw bytes, not hex text. It goes into cache keys, which may therefore hold
// any byte, zero included.
std::string Sha256(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), md, &size, EVP_sha256(), nullptr) != 1) {
        Fail("Falha ao calcular o resumo SHA-256");
    }
    return std::string(reinterpret_cast<const char*>(md), size);
}

// ---- facts of a certificate -------------------------------------------------------------

std::string Utf8Of(const ASN1_STRING* text) {
    unsigned char* out = nullptr;
    int size = ASN1_STRING_to_UTF8(&out, text);
    // A negative size means the text could not be converted and nothing was allocated; the name is
    // then empty.
    if (size < 0) return {};
    std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
    OPENSSL_free(out);
    return result;
}

std::string CommonNameOf(const X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    // The search starts before the first entry (-1), so a subject with several common names gives
    // the first one. A subject without any gives an empty name.
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return {};
    return Utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
}

std::string SubjectOf(const X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio) return {};
    // RFC 2253 order and escaping, but UTF-8 kept as it is rather than escaped byte by byte.
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The pointer goes into the BIO's own memory, so the text is copied before the BIO is freed on
    // return.
    long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string SerialHexOf(const X509* cert) {
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr), &BN_free);
    if (!bn) return {};
    char* hex = BN_bn2hex(bn.get());
    if (hex == nullptr) return {};
    std::string text(hex);
    OPENSSL_free(hex);
    // BN_bn2hex writes whole bytes, so a serial may start with a padding zero. Leading zeros are
    // dropped behind any sign: "0A1B" becomes "A1B", "-0F" becomes "-F", and a serial of zeros
    // alone stays "0".
    bool negative = !text.empty() && text[0] == '-';
    size_t digits = negative ? 1 : 0;
    size_t first = text.find_first_not_of('0', digits);
    text = (negative ? "-" : "") +
           (first == std::string::npos ? std::string("0") : text.substr(first));
    return text;
}

long long UnixTimeOf(const ASN1_TIME* time) {
    std::tm tm{};
    // A null time is caught first because ASN1_TIME_to_tm would take it as the current time. Zero
    // stands for an unreadable date, which CheckCertificate then sees as long expired.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return 0;
    // The fields are in UTC, so timegm is used: mktime would shift them by the host's time zone.
    return static_cast<long long>(timegm(&tm));
}

// ---- parsing ----------------------------------------------------------------------------

std::shared_ptr<X509> OwnX509(X509* cert) {
    return std::shared_ptr<X509>(cert, &X509_free);
}

// The PEM forms of a parsed PFX for TLS; left empty when OpenSSL cannot write them (the
// transport then hands over the PKCS#12 bytes).
void FillTlsPem(LoadedCertificate& aLoaded) {
    // Secure memory BIOs wipe what they held when freed.
    std::unique_ptr<BIO, decltype(&BIO_free)> certs(BIO_new(BIO_s_secmem()), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new(BIO_s_secmem()), &BIO_free);
    if (!certs || !key) return;
    bool ok = PEM_write_bio_X509(certs.get(), aLoaded.certificate.get()) == 1;
    // The key is written with no cipher and no password, so whoever takes the PEM needs neither;
    // this is why the BIO is in secure memory and the copy below is wiped.
    ok = ok && PEM_write_bio_PrivateKey(key.get(), aLoaded.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    char* data = nullptr;
    const long keySize = ok ? BIO_get_mem_data(key.get(), &data) : 0;
    if (!ok || keySize <= 0) {
        ERR_clear_error();
        return;
    }
    // The copy is in ordinary memory, so its deleter overwrites the bytes when the last holder
    // lets go. The text is const to its holders, as they all share this one string.
    aLoaded.tlsKeyPem = std::shared_ptr<const std::string>(
        new std::string(data, static_cast<size_t>(keySize)), [](const std::string* aTexto) {
            OPENSSL_cleanse(const_cast<char*>(aTexto->data()), aTexto->size());
            delete aTexto;
        });
    const long certsSize = BIO_get_mem_data(certs.get(), &data);
    aLoaded.tlsCertificatePem.assign(data, static_cast<size_t>(certsSize));
}

CertificatePtr ParsePfx(std::string_view bytes, const std::string& password, std::string path) {
    // Must come before the parsing: older PFX files use ciphers that OpenSSL 3 keeps in its legacy
    // provider.
    LoadOpenSslProviders();
    // d2i_PKCS12 moves the pointer it is given, so it gets a local one.
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())), &PKCS12_free);
    if (!p12) Fail(kInvalidFile);

    // An empty password may have been encoded as no password at all: try both.
    const char* pass = password.c_str();
    // The MAC is checked ahead of the parsing to tell a wrong password from a damaged file. A file
    // without a MAC skips this, and a password that does not open it is then reported as an
    // invalid file.
    if (PKCS12_mac_present(p12.get())) {
        bool verified = PKCS12_verify_mac(p12.get(), pass, static_cast<int>(password.size())) == 1;
        if (!verified && password.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
            // PKCS12_parse below must get the form of the empty password that matched here, so
            // pass changes with it.
            pass = nullptr;
            verified = true;
        }
        if (!verified) Fail(kWrongPassword);
    }

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    if (PKCS12_parse(p12.get(), pass, &key, &cert, &others) != 1) Fail(kInvalidFile);

    auto loaded = std::make_shared<LoadedCertificate>();
    // Ownership is taken before the check for a missing key or certificate: PKCS12_parse can
    // succeed with only one of them, and that one is then freed when Fail raises.
    loaded->key = std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
    loaded->certificate = std::shared_ptr<X509>(cert, &X509_free);
    if (others != nullptr) {
        while (sk_X509_num(others) > 0) loaded->chain.push_back(OwnX509(sk_X509_shift(others)));
        // Each certificate was shifted out and now belongs to the chain, so only the empty stack
        // is left to free.
        sk_X509_free(others);
    }
    if (!key || !cert) Fail(kInvalidFile);

    loaded->pfxBytes.assign(bytes);
    loaded->path = std::move(path);
    FillCertificateFacts(*loaded);
    FillTlsPem(*loaded);
    // A first MAC attempt that failed leaves its error queued even though the load succeeded.
    ERR_clear_error();
    return loaded;
}

// ---- cache ------------------------------------------------------------------------------

// Parsing a PFX runs its key derivation (thousands of hash rounds); the signer and the
// transport ask for the same certificate at every operation.
class CertificateCache {
public:
    static CertificateCache& Instance() {
        static CertificateCache cache;
        return cache;
    }

    template <typename Load>
    CertificatePtr Get(const std::string& key, Load load) {
        {
            // The lock covers only the look-up, not the load, so a slow parse does not hold up
            // callers who want other certificates.
            std::lock_guard lock(mutex_);
            auto found = entries_.find(key);
            if (found != entries_.end()) return found->second;
        }
        // Two threads may load the same key at once; the second finds the entry taken and keeps
        // its own copy. A load that raises stores nothing, so the next call tries again.
        CertificatePtr loaded = load();
        std::lock_guard lock(mutex_);
        if (entries_.emplace(key, loaded).second) {
            order_.push_back(key);
            // The oldest insertion goes first, however recently it was used: the 65th key drops
            // the 1st. Callers that hold the dropped certificate keep it, as it is shared.
            if (order_.size() > kCapacity) {
                entries_.erase(order_.front());
                order_.pop_front();
            }
        }
        return loaded;
    }

private:
    static constexpr size_t kCapacity = 64;
    std::mutex mutex_;
    std::map<std::string, CertificatePtr> entries_;
    // Keys in order of insertion, the same set as in entries_: a key is added here only when
    // emplace inserted it.
    std::deque<std::string> order_;
};

std::string FullPath(const std::string& path) {
    return rtl::ExpandFileName(rtl::FixSlash(path));
}

// Comparable form of a subject: "CN=a, O=b" and "CN=a,O=b" are the same name.
std::string NormalisedSubject(std::string_view subject) {
    // CertificateHasName applies this to both names. Only the spacing after commas is levelled,
    // not the order of the parts: "O=b,CN=a" does not match "CN=a,O=b".
    return rtl::StringReplace(rtl::Trim(subject), ", ", ",", rtl::rfReplaceAll);
}

CertificatePtr FindInStore(const CertificateSelection& selection) {
    if (rtl::Trim(selection.storeFolder).empty()) {
        Fail("Pasta de certificados não configurada para procurar o certificado " + selection.name);
    }
    // The files come in name order, so when several certificates carry the name, the first file
    // wins, whatever their dates.
    for (const CertificatePtr& cert : LoadStoreFolder(selection.storeFolder, selection.password)) {
        if (CertificateHasName(*cert, selection.name)) return cert;
    }
    Fail("Certificado não encontrado: " + selection.name);
}

}  // namespace

void LoadOpenSslProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading any provider explicitly stops the implicit "default" one: load it too.
        OSSL_PROVIDER_load(nullptr, "default");
        // The result is not checked: without this provider, files with current ciphers still load,
        // and the error it queued is cleared below.
        OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
    });
}

// loaded.certificate must be set beforehand; the other facts are all derived from it.
void FillCertificateFacts(LoadedCertificate& loaded) {
    const X509* cert = loaded.certificate.get();
    loaded.commonName = CommonNameOf(cert);
    loaded.subject = SubjectOf(cert);
    loaded.serialHex = SerialHexOf(cert);
    loaded.notBefore = UnixTimeOf(X509_get0_notBefore(cert));
    loaded.notAfter = UnixTimeOf(X509_get0_notAfter(cert));
}

CertificatePtr LoadPfxFile(const std::string& path, const std::string& password) {
    std::string full = FullPath(path);
    struct stat info {};
    // Only a regular file is accepted; stat follows links, so a link to one is accepted too.
    if (full.empty() || stat(full.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        FailUnreadable(path);
    }
    // The key changes with the file's time, size or inode, so a replaced certificate is read again
    // without a restart. The password is part of it, so that a wrong one cannot hit an entry
    // loaded with the right one, and only as a hash, so that its text is not kept in the cache.
    std::string key = "file\n" + full + "\n" + std::to_string(info.st_mtim.tv_sec) + "." +
                      std::to_string(info.st_mtim.tv_nsec) + "\n" + std::to_string(info.st_size) +
                      "\n" + std::to_string(info.st_ino) + "\n" + Sha256(password);
    return CertificateCache::Instance().Get(key, [&] {
        std::string bytes;
        try {
            bytes = rtl::ReadFileBytes(full);
        } catch (const rtl::EInOutError&) {
            FailUnreadable(path);
        }
        return ParsePfx(bytes, password, full);
    });
}

CertificatePtr LoadPfxBytes(std::string_view bytes, const std::string& password) {
    // The "bytes" prefix keeps these keys apart from those of files. The certificate gets an empty
    // path.
    std::string key = "bytes\n" + Sha256(bytes) + "\n" + Sha256(password);
    return CertificateCache::Instance().Get(key, [&] { return ParsePfx(bytes, password, {}); });
}

CertificateSelection CertificateSelection::FromHttp(const HttpSettings& http) {
    // The order must be the one CertificateSelection takes: several of the values are strings, and
    // two that changed places would still compile.
    return {http.CertificateKind,     http.CertificateName,  http.CertificatePath,
            http.CertificatePassword, http.CertificateBytes, http.CertificateStoreFolder,
            http.SmartCardModule,     http.PinCode};
}

CertificateSelection CertificateSelection::FromSigner(const SignerSettings& signer,
                                                      const HttpSettings& host) {
    return {signer.CertificateKind,     signer.CertificateName,     signer.CertificatePath,
            signer.CertificatePassword, signer.CertificateBytes,    host.CertificateStoreFolder,
            host.SmartCardModule,       signer.PinCode};
}

// Decides which setting wins when several are filled. With both a path and a name, the file kind
// takes the path, while another kind takes the name and looks in the store. A smart card is chosen
// by kind alone, even with everything else empty, and a path or name of blanks counts as absent.
CertificateSource SourceOf(const CertificateSelection& selection) {
    if (selection.kind == kCertificateKindSmartCard) return CertificateSource::SmartCard;
    bool hasPath = !rtl::Trim(selection.path).empty();
    bool hasBytes = !selection.bytes.empty();
    bool hasName = !rtl::Trim(selection.name).empty();
    if (selection.kind == kCertificateKindFile) {
        if (hasPath) return CertificateSource::File;
        if (hasBytes) return CertificateSource::Bytes;
        if (hasName) return CertificateSource::Store;
    } else {
        if (hasBytes) return CertificateSource::Bytes;
        if (hasName) return CertificateSource::Store;
        if (hasPath) return CertificateSource::File;
    }
    return CertificateSource::None;
}

CertificatePtr LoadSelectedCertificate(const CertificateSelection& selection) {
    switch (SourceOf(selection)) {
        case CertificateSource::File:
            return LoadPfxFile(selection.path, selection.password);
        case CertificateSource::Bytes:
            return LoadPfxBytes(selection.bytes, selection.password);
        case CertificateSource::Store:
            return FindInStore(selection);
        case CertificateSource::SmartCard:
            return LoadTokenCertificate(selection.smartCardModule, selection.name, selection.pin);
        case CertificateSource::None:
            break;
    }
    Fail("Nenhum certificado configurado");
}

std::vector<CertificatePtr> LoadStoreFolder(const std::string& folder,
                                            const std::string& password) {
    std::string full = FullPath(folder);
    std::vector<std::string> names = rtl::ListFiles(full, "*.pfx");
    for (std::string& name : rtl::ListFiles(full, "*.p12")) names.push_back(std::move(name));
    // Sorted after both extensions are merged, so the order follows the names and not the
    // directory: "b.p12" comes after "a.pfx". FindInStore relies on it for a stable choice.
    std::sort(names.begin(), names.end());
    std::vector<CertificatePtr> found;
    for (const std::string& name : names) {
        // One password is tried on every file, and a file that fails is passed over so that it
        // does not hide the rest. Only certificate errors are swallowed; others reach the caller.
        try {
            found.push_back(LoadPfxFile(rtl::JoinPath(full, name), password));
        } catch (const EBaltrixCertificateError&) {
            // Another password, or not a certificate: not one of ours.
        }
    }
    return found;
}

bool CertificateHasName(const LoadedCertificate& certificate, std::string_view name) {
    std::string wanted = rtl::Trim(name);
    // Without this, an empty name would match any certificate that has no common name.
    if (wanted.empty()) return false;
    return rtl::SameText(wanted, certificate.commonName) ||
           rtl::SameText(NormalisedSubject(wanted), NormalisedSubject(certificate.subject));
}

rtl::TDateTime UnixToLocalDateTime(long long unixTime) {
    std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. A leap second
    // (60) is cut to 59, to stay within an ordinary minute.
    return rtl::EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, std::min(local.tm_sec, 59), 0);
}

}  // namespace kvo::baltrix

namespace kvo {
namespace {

baltrix::CertificatePtr ConfiguredCertificate(const HttpSettings& http) {
    return baltrix::LoadSelectedCertificate(baltrix::CertificateSelection::FromHttp(http));
}

// The store folder's certificates, then the configured file or bytes when they are not
// among them.
std::vector<baltrix::CertificatePtr> ListedCertificates(const HttpSettings& http) {
    std::vector<baltrix::CertificatePtr> listed;
    if (!rtl::Trim(http.CertificateStoreFolder).empty()) {
        listed = baltrix::LoadStoreFolder(http.CertificateStoreFolder, http.CertificatePassword);
    }
    auto selection = baltrix::CertificateSelection::FromHttp(http);
    // With a smart card, the token's certificates follow those of the folder, and no file or bytes
    // are looked at.
    if (selection.kind == kCertificateKindSmartCard) {
        for (auto& cert : baltrix::ListTokenCertificates(http.SmartCardModule)) {
            listed.push_back(std::move(cert));
        }
        return listed;
    }
    auto source = baltrix::SourceOf(selection);
    // A certificate chosen by name is looked up in the store folder, already listed above, and
    // with no source at all loading would raise, so only these two are loaded. If that load fails,
    // the whole listing raises.
    if (source == baltrix::CertificateSource::File || source == baltrix::CertificateSource::Bytes) {
        baltrix::CertificatePtr configured = baltrix::LoadSelectedCertificate(selection);
        bool known = std::any_of(listed.begin(), listed.end(), [&](const auto& cert) {
            // The certificates themselves are compared, not their paths, so one configured as
            // bytes and also present in the folder is listed once.
            return X509_cmp(cert->certificate.get(), configured->certificate.get()) == 0;
        });
        if (!known) listed.push_back(configured);
    }
    return listed;
}

}  // namespace

void TkvoBaltrix::CheckCertificate() {
    baltrix::CertificatePtr cert = ConfiguredCertificate(http_);
    // Now and the expiry are both local times, so they can be compared directly.
    rtl::TDateTime expiry = baltrix::UnixToLocalDateTime(cert->notAfter);
    if (rtl::Now() > expiry) {
        throw EBaltrixCertificateError("Certificado vencido em " +
                                       rtl::FormatDateTime("dd/mm/yyyy", expiry));
    }
    // Reached only by a certificate that has not expired. The test is needed because calling an
    // empty std::function raises.
    if (OnCheckCertificate) OnCheckCertificate(cert->commonName);
}

std::string TkvoBaltrix::ListCertificates() {
    std::vector<std::string> names;
    for (const auto& cert : ListedCertificates(http_)) names.push_back(cert->commonName);
    return rtl::JoinStrings(names, "\r\n");
}

std::string TkvoBaltrix::ListCertificatesWithSerial(const std::string& delimiter) {
    std::vector<std::string> lines;
    for (const auto& cert : ListedCertificates(http_)) {
        // With ";" as delimiter, a certificate named "Loja" with serial A1B gives "Loja;A1B". One
        // without a common name starts with the delimiter.
        lines.push_back(cert->commonName + delimiter + cert->serialHex);
    }
    return rtl::JoinStrings(lines, "\r\n");
}

bool TkvoBaltrix::RemoveCertificate(const std::string& name) {
    // Certificates are read from the host's files and never imported anywhere, so there is
    // nothing of ours to remove, and the host's own files are not ours to delete.
    return false;
}

rtl::TDateTime TkvoBaltrix::CertificateExpiration() {
    // The expiry is not checked here, so the date of an expired certificate can still be read;
    // with no certificate configured this raises.
    return baltrix::UnixToLocalDateTime(ConfiguredCertificate(http_)->notAfter);
}

rtl::TDateTime TkvoBaltrix::CertificateValidFrom() {
    return baltrix::UnixToLocalDateTime(ConfiguredCertificate(http_)->notBefore);
}

}  // namespace kvo
