// Main object of the transport-and-signing component: signer, HTTP and e-mail settings,
// SOAP posting, XML signing, certificates, e-mail and resource downloads. Created by whoever
// uses it, owned by that object. The services are added with the layers that back them
// (libcurl, xmlsec1, OpenSSL). Its failures are the EBaltrix… errors below; the engine
// wraps them in the system's exceptions.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/baltrix/settings.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/errors.h"

namespace kvo {

// Root of this component's errors.
class EBaltrixError : public rtl::ERtlError {
public:
    using ERtlError::ERtlError;
    const char* ClassName() const noexcept override { return "EBaltrixError"; }
};

// What went wrong on the wire, for callers that react differently (retry on a time-out…).
enum class TransportErrorKind {
    Timeout,    // no complete answer within the time-out
    Refused,    // nobody listens at the address
    Tls,        // handshake: untrusted server, wrong host name, client certificate refused
    Http,       // HTTP error status (or a redirect, never followed) without a SOAP fault
    Empty,      // no body, or the server closed without answering
    Html,       // an HTML page where XML was expected
    Truncated,  // the body ended before its announced length
    Network,    // anything else: name resolution, connection reset, proxy
    TooLarge,   // the answer, inflated, is larger than the cap of the settings
};

class EBaltrixTransportError : public EBaltrixError {
public:
    EBaltrixTransportError(TransportErrorKind kind, std::string message)
        : EBaltrixError(std::move(message)), kind_(kind) {}
    const char* ClassName() const noexcept override { return "EBaltrixTransportError"; }
    TransportErrorKind Kind() const noexcept { return kind_; }

private:
    TransportErrorKind kind_;
};

class EBaltrixCertificateError : public EBaltrixError {
public:
    using EBaltrixError::EBaltrixError;
    const char* ClassName() const noexcept override { return "EBaltrixCertificateError"; }
};

namespace baltrix {
class SoapTransport;
class XmlSigner;
}

class TkvoBaltrix {
public:
    TkvoBaltrix();
    ~TkvoBaltrix();
    TkvoBaltrix(const TkvoBaltrix&) = delete;
    TkvoBaltrix& operator=(const TkvoBaltrix&) = delete;

    // The settings objects, written by role before each operation.
    HttpSettings& Http() { return http_; }
    const HttpSettings& Http() const { return http_; }
    SignerSettings& Signer() { return signer_; }
    const SignerSettings& Signer() const { return signer_; }
    EmailSettings& Email() { return email_; }
    const EmailSettings& Email() const { return email_; }

    // The caller's component name; the invoice engine sets "NFSE".
    const std::string& Componente() const { return componente_; }
    void SetComponente(const std::string& value) { componente_ = value; }
    // Extra tracing of the transport when set.
    bool DiagnosticMode() const { return diagnosticMode_; }
    void SetDiagnosticMode(bool value) { diagnosticMode_ = value; }
    // Called with the certificate name when a certificate is checked.
    std::function<void(const std::string&)> OnCheckCertificate;

    // The operations below are defined by the transport, signing, certificate and e-mail
    // layers of this folder as each is built; a declaration here fixes the contract callers
    // code against.

    // Only "HttpLibs" is accepted, with any value: one HTTP library (libcurl) serves every
    // value here. Other names raise EBaltrixError naming the setting.
    void Configure(const std::string& name, const std::string& value);
    // Posts a SOAP envelope with the HTTP settings and returns the whole answer body as
    // UTF-8 text; a SOAP Fault body is an answer whatever the HTTP status. resultTag and
    // targetNamespace are for the caller's reading of the answer. Raises
    // EBaltrixTransportError on transport failures. repeatable (a query) lets the post use
    // a kept connection; see SoapTransport::Post.
    std::string PostSOAP(const std::string& url, const std::string& envelope,
                         const std::string& soapAction, const std::string& resultTag,
                         const std::string& targetNamespace, bool repeatable = false);
    // The whole document with an enveloped signature of the element whose Id is idValue.
    std::string SignXmlNfse(const std::string& xml, const std::string& idValue);
    // A signer with the present signer settings and certificate, for many signatures in one
    // parsed document (XmlSigner::SignElement).
    std::unique_ptr<baltrix::XmlSigner> NfseSigner();
    // Certificates of the HTTP settings (see certificates.h for how a kind is resolved).
    // Loads the configured certificate and raises EBaltrixCertificateError when it is
    // missing, unreadable or expired; then calls OnCheckCertificate with its name.
    void CheckCertificate();
    // Subject CN of each certificate of the store folder and of the configured one, one
    // per line.
    std::string ListCertificates();
    // One line per certificate: its name and serial number (upper-case hex) joined by
    // delimiter.
    std::string ListCertificatesWithSerial(const std::string& delimiter);
    // Always false: the store is the host's folder of PFX files, which this component never
    // changes (nothing is imported into it, so nothing needs removing).
    bool RemoveCertificate(const std::string& name);
    // notAfter / notBefore of the configured certificate, local time.
    rtl::TDateTime CertificateExpiration();
    rtl::TDateTime CertificateValidFrom();
    // To recipient (";" or "," separated) with the e-mail settings; attachment file names
    // one per line. Raises EBaltrixError with the SMTP cause.
    void SendEmail(const std::string& recipient, const std::string& attachments);
    // Downloads address to the file targetPath; when the address names a ZIP archive, the
    // file is the archive's entry of the same name (letter case ignored) or its only file.
    // flags: the size cap in bytes of the download and of the file (0 or less: 64 MiB).
    void UpdateResource(const std::string& address, const std::string& targetPath, int flags);
    // Downloads the ZIP package at address and unpacks every entry below the folder
    // targetFolder, which it replaces in one rename (a failure leaves it as it was). An entry
    // with an absolute path, "..", a drive letter or a link refuses the whole package. flags
    // as UpdateResource; the inflated content may reach eight times the cap.
    void UpdateResourceFolder(const std::string& address, const std::string& targetFolder,
                              int flags);
    // What address answers, whatever its HTTP status (an error document too), up to the cap
    // of flags; only a transport failure raises (EBaltrixTransportError).
    std::string DownloadAnswer(const std::string& address, int flags);
    // Asks the local updater program for version `version` of `product`: an HTTP request
    // (`method`, "GET" or "POST") to `endpoint`, which must be an http:// address on the
    // loopback interface, carrying the version, the product, the request parameters (name=value
    // lines), `limit` and the caller's process id. The answer body is left in `answer`. No
    // updater listening, an HTTP error or a time-out raise EBaltrixTransportError; an endpoint
    // off the loopback interface raises EBaltrixError.
    void RequestAutoUpdaterLocal(const std::string& version, const std::string& product,
                                 const std::string& parameters, const std::string& method,
                                 const std::string& endpoint, long long limit, long processId,
                                 std::string& answer);

private:
    std::string componente_;
    bool diagnosticMode_ = false;
    HttpSettings http_;
    SignerSettings signer_;
    EmailSettings email_;
    std::string httpLibs_;
    // One connection cache per object, created at the first post.
    std::unique_ptr<baltrix::SoapTransport> transport_;
};

}  // namespace kvo
