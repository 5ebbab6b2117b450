// The REST/HTTP client: one request per call with the verb, address, body and time-out the
// caller gives, over libcurl with always-verified TLS, optional Basic authentication, an
// Authorization header, custom headers and a PKCS#12 client certificate. Answers come back as
// UTF-8 text or are written to a file; every failure raises ECorradoError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/baltrix/settings.h"
#include "platform/rtl/errors.h"

namespace kvo {

// A failed request. The message never holds a password, a token, user information or the
// query of an address.
class ECorradoError : public rtl::ERtlError {
public:
    explicit ECorradoError(std::string message, int httpStatus = 0, std::string body = {})
        : ERtlError(std::move(message)), FHttpStatus(httpStatus), FBody(std::move(body)) {}
    const char* ClassName() const noexcept override { return "ECorradoError"; }
    // The status of an answer that was refused (400 and above), 0 when none arrived.
    int HttpStatus() const noexcept { return FHttpStatus; }
    // The body of that answer, decoded, for callers that read the provider's error list.
    const std::string& Body() const noexcept { return FBody; }

private:
    int FHttpStatus;
    std::string FBody;
};

class TkvoCorrado {
public:
    static constexpr long kDefaultTimeoutMs = 60'000;
    static constexpr int kMaxRedirects = 5;
    static constexpr std::int64_t kDefaultMaxDownloadBytes = 100 * 1024 * 1024;

    TkvoCorrado();
    ~TkvoCorrado();
    TkvoCorrado(const TkvoCorrado&) = delete;
    TkvoCorrado& operator=(const TkvoCorrado&) = delete;

    // ---- settings, written before a request ----------------------------------------------
    // Content-Type of requests with a body; empty: none is sent.
    void SetContentType(std::string aValue) { FContentType = std::move(aValue); }
    const std::string& ContentType() const { return FContentType; }
    // Character set of the request body and of answers that name none: "iso-8859-1" or
    // "windows-1252" send the body in Windows-1252; anything else sends UTF-8.
    void SetEncoding(std::string aValue) { FEncoding = std::move(aValue); }
    const std::string& Encoding() const { return FEncoding; }
    // HTTP Basic authentication; an empty user sends none.
    void SetBasicAuth(std::string aUser, std::string aPassword);
    // The whole value of the Authorization header ("Bearer …"); empty sends none.
    void SetAuthorization(std::string aValue) { FAuthorization = std::move(aValue); }
    // Extra request headers, sent in the order added; line breaks are removed.
    void AddHeader(std::string aName, std::string aValue);
    void ClearHeaders() { FHeaders.clear(); }
    // The client certificate (kind, name, file, password, bytes, store folder), the extra
    // trusted authorities, IgnoreInvalidCertificates and the proxy, as the SOAP transport
    // reads them. The other fields are not used here.
    HttpSettings& Connection() { return FConnection; }
    const HttpSettings& Connection() const { return FConnection; }
    // 0: the library's choice over HTTP/1.1; 10: HTTP/1.0; 11: HTTP/1.1; 20: HTTP/2 over TLS
    // (1.1 otherwise). Other values raise when a request is made.
    void SetHttpVersion(int aValue) { FHttpVersion = aValue; }
    int HttpVersion() const { return FHttpVersion; }
    // Redirects are followed only from https to https, at most kMaxRedirects times.
    void SetFollowRedirects(bool aValue) { FFollowRedirects = aValue; }
    bool FollowRedirects() const { return FFollowRedirects; }
    // Credentials (Basic, Authorization, token) go only over https unless the caller states
    // that the address is meant to be plain http.
    void SetAllowCredentialsOverHttp(bool aValue) { FAllowCredentialsOverHttp = aValue; }
    // Largest answer written by Download and the file requests; larger answers fail.
    void SetMaxDownloadBytes(std::int64_t aValue) { FMaxDownloadBytes = aValue; }

    // ---- requests --------------------------------------------------------------------------
    // aVerb (GET, POST, PUT, DELETE, PATCH, HEAD) to aUrl with aBody; the answer as UTF-8.
    // aTimeoutMs 0 means kDefaultTimeoutMs. The body goes in the configured encoding.
    std::string Request(std::string_view aVerb, const std::string& aUrl, long aTimeoutMs,
                        const std::string& aBody);
    // The same with the body always sent as UTF-8.
    std::string RequestUtf8(std::string_view aVerb, const std::string& aUrl, long aTimeoutMs,
                            const std::string& aBody);
    // A request with an action (sent as SOAPAction when not empty), its own content type and
    // a token (the Authorization header: "Bearer " + token, or the token as given when it
    // already names a scheme).
    std::string RequestWithAction(std::string_view aVerb, const std::string& aUrl,
                                  const std::string& aAction, const std::string& aContentType,
                                  long aTimeoutMs, const std::string& aToken,
                                  const std::string& aBody);
    // The answer body written to aTargetFile, which is replaced only when the whole answer
    // arrived.
    void RequestToFile(std::string_view aVerb, const std::string& aUrl,
                       const std::string& aTargetFile, long aTimeoutMs);
    // aBody sent with aVerb, the answer written to aTargetFile as RequestToFile does.
    void PostToFile(std::string_view aVerb, const std::string& aUrl, const std::string& aBody,
                    const std::string& aTargetFile);
    // A GET of aUrl into aTargetFile, following redirects (https only) when aFollowRedirects.
    void Download(const std::string& aUrl, const std::string& aTargetFile, bool aFollowRedirects);

private:
    struct Call;
    std::string Perform(Call& aCall);
    void PerformToFile(Call& aCall, const std::string& aTargetFile);

    std::string FContentType;
    std::string FEncoding;
    std::string FUser;
    std::string FPassword;
    std::string FAuthorization;
    std::vector<std::pair<std::string, std::string>> FHeaders;
    HttpSettings FConnection;
    int FHttpVersion = 0;
    bool FFollowRedirects = false;
    bool FAllowCredentialsOverHttp = false;
    std::int64_t FMaxDownloadBytes = kDefaultMaxDownloadBytes;
};

}  // namespace kvo
