// Main object of the transport-and-signing component: signer, HTTP and e-mail settings,
// SOAP posting, XML signing, certificates, e-mail and resource downloads. Created by whoever
// uses it, owned by that object. The services are added with the layers that back them
// (libcurl, xmlsec1, OpenSSL).
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/datetime.h"

namespace kvo {

class TkvoBaltrix {
public:
    TkvoBaltrix() = default;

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

    // Only "HttpLibs" is accepted (one HTTP library serves every setting here).
    void Configure(const std::string& name, const std::string& value);
    // Posts a SOAP envelope and returns the answer text; raises on transport failures.
    std::string PostSOAP(const std::string& url, const std::string& envelope,
                         const std::string& soapAction, const std::string& resultTag,
                         const std::string& targetNamespace);
    // The whole document with an enveloped signature of the element whose Id is idValue.
    std::string SignXmlNfse(const std::string& xml, const std::string& idValue);
    void CheckCertificate();
    std::string ListCertificates();
    // One text per certificate: its name and serial number joined by delimiter.
    std::string ListCertificatesWithSerial(const std::string& delimiter);
    bool RemoveCertificate(const std::string& name);
    rtl::TDateTime CertificateExpiration();
    rtl::TDateTime CertificateValidFrom();
    // Attachment names one per line; raises on failure.
    void SendEmail(const std::string& recipient, const std::string& attachments);
    // Downloads address to targetPath.
    void UpdateResource(const std::string& address, const std::string& targetPath, int flags);

private:
    std::string componente_;
    bool diagnosticMode_ = false;
};

}  // namespace kvo
