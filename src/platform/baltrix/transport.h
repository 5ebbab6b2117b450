// SOAP over HTTP(S) with libcurl: one reusable handle per main object, verified TLS with
// optional extra authorities and a client certificate (a PKCS#12 file or a token's key), and
// the reading of the answer (status, SOAP fault, HTML, charset). The TLS trust helpers serve the
// e-mail layer too.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/baltrix/certificates.h"
#include "platform/baltrix/settings.h"

namespace kvo::baltrix {

// curl_global_init, once per process.
void InitCurl();

// The certificates of a PEM file of extra trusted authorities; raises EBaltrixError
// "Não foi possível ler o arquivo de autoridades certificadoras %s" when it holds none.
using CertificateList = std::vector<std::shared_ptr<X509>>;
CertificateList LoadCaFile(const std::string& path);

// Peer and host-name verification on (off only with ignoreInvalid), and extraCas added to the
// system's trusted authorities of each new connection. extraCas must outlive the transfer.
void ApplyTlsTrust(CURL* curl, bool ignoreInvalid, const CertificateList* extraCas);

// The client certificate of a transfer, after ApplyTlsTrust. A PFX goes to libcurl as its
// certificate and key, its chain set on each new connection's OpenSSL context (or, where those
// could not be written out, as the PKCS#12 bytes). A token's key never leaves the token: it is
// set with its certificate and chain on each new connection's OpenSSL context, next to the extra
// authorities, and such a connection is not kept for reuse. tls holds what the connection set-up
// reads and must outlive the transfer.
struct ClientTls {
    const CertificateList* extraCas = nullptr;
    CertificatePtr client;
};
void ApplyClientCertificate(CURL* curl, const CertificatePtr& client, const std::string& password,
                            ClientTls& tls);

// A URL fit for messages: without user information, query and fragment, which may hold
// credentials or tokens.
std::string UrlForMessages(std::string_view url);

// The answer body as UTF-8: charset from the Content-Type header, else from the XML
// declaration, else fallbackCharset; Latin-1 and Windows-1252 are converted (and the XML
// declaration then says UTF-8), UTF-16 with a byte-order mark too; a UTF-8 BOM is dropped.
// Without any charset, text that is not valid UTF-8 is read as Windows-1252.
std::string DecodeAnswer(std::string_view body, std::string_view contentType,
                         std::string_view fallbackCharset);

// A SOAP 1.1 or 1.2 Fault element in the body (any prefix).
bool IsSoapFault(std::string_view body);
// An HTML page: a text/html or application/xhtml+xml content type, or a body that opens with
// a doctype or an html element.
bool IsHtml(std::string_view body, std::string_view contentType);

class SoapTransport {
public:
    SoapTransport();
    ~SoapTransport();
    SoapTransport(const SoapTransport&) = delete;
    SoapTransport& operator=(const SoapTransport&) = delete;

    // Posts envelope to url; returns the decoded answer or raises EBaltrixTransportError.
    // Only a repeatable post (a query) goes over a kept connection: libcurl sends a request
    // again when a kept connection turns out closed, and the server may have read it before
    // closing. Any other post (a batch, a cancellation) opens a fresh connection, over which
    // nothing is ever sent twice.
    std::string Post(const HttpSettings& http, const std::string& url, const std::string& envelope,
                     const std::string& soapAction, bool repeatable = false);

private:
    // Kept between posts (reset each time) so its connection cache keeps connections open.
    CURL* curl_;
};

}  // namespace kvo::baltrix
