// An in-process fake municipal web service on 127.0.0.1 (HTTP or HTTPS with the test PKI):
// routes requests by method, path and SOAP action to canned answers and records each request.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvo::testing {

class TestPki;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One ABRASF-style message of an error list answer.
struct ErrorMessage {
    std::string codigo;
    std::string mensagem;
    std::string correcao;
};

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // raw text after '?', empty when there is none
    HeaderList headers;  // as sent, in order
    std::string body;
    bool tls = false;
    std::string clientCertSubject;  // RFC 2253 form; empty when no client certificate was sent
    size_t clientChainCertificates = 0;  // the certificates the client sent after its own
    // What the service checks refused the request for (see CheckAbrasfRequests and
    // CheckNacionalRequests); empty when they accepted it or did not run.
    std::vector<ErrorMessage> refusal;

    // First value of a header (name compared case-insensitively), "" when absent.
    std::string Header(std::string_view name) const;
    // The SOAPAction header, or the action parameter of a SOAP 1.2 Content-Type, unquoted.
    std::string SoapAction() const;
};

// Where CData and Escaped answers put the inner XML inside a SOAP 1.1 body:
// <response xmlns="ns"><result>…</result></response>.
struct SoapWrapping {
    std::string response = "RespostaResponse";
    std::string result = "return";
    std::string ns{};  // empty: no namespace declaration
};

inline constexpr const char* kXmlContentType = "text/xml; charset=utf-8";

struct CannedAnswer {
    enum class Kind {
        Content,    // status, headers and body as given
        Reset,      // the connection is reset without an answer
        Truncated,  // Content-Length of the whole body, only bytesSent bytes, then close
        Handler,    // the handler decides, returning any other kind
    };
    using HandlerFn = std::function<CannedAnswer(const RecordedRequest&)>;

    Kind kind = Kind::Content;
    int status = 200;
    std::string contentType = kXmlContentType;
    std::string body;
    HeaderList headers;
    std::chrono::milliseconds delay{0};  // before answering; capped at kMaxDelay, cut by Stop()
    std::size_t bytesSent = 0;
    HandlerFn handler;

    static constexpr std::chrono::milliseconds kMaxDelay{60'000};

    static CannedAnswer Success(std::string body, std::string contentType = kXmlContentType,
                                int status = 200);
    // HTTP 500 with a SOAP 1.1 Fault envelope.
    static CannedAnswer SoapFault(std::string_view faultString,
                                  std::string_view faultCode = "soap:Server");
    // HTTP 200 with ErrorListXml(messages, root, ns).
    static CannedAnswer ErrorList(const std::vector<ErrorMessage>& messages,
                                  std::string_view root = "EnviarLoteRpsResposta",
                                  std::string_view ns = "http://www.abrasf.org.br/nfse.xsd");
    // A SOAP 1.1 answer whose result element holds innerXml in a CDATA section.
    static CannedAnswer CData(std::string_view innerXml, const SoapWrapping& wrapping = {});
    // The same with innerXml entity-escaped as text.
    static CannedAnswer Escaped(std::string_view innerXml, const SoapWrapping& wrapping = {});
    static CannedAnswer Json(std::string body, int status = 200);
    // {"member": GzipBase64(text)}
    static CannedAnswer GzipBase64Json(std::string_view member, std::string_view text);
    static CannedAnswer Html(std::string body, int status = 200);
    static CannedAnswer Empty(int status = 200);
    static CannedAnswer Slow(std::chrono::milliseconds delay, CannedAnswer then = Success(""));
    static CannedAnswer ConnectionReset();
    static CannedAnswer Truncated(std::string body, std::size_t bytesSent);
    static CannedAnswer Handler(HandlerFn handler);

    CannedAnswer WithHeader(std::string name, std::string value) &&;
};

// Text helpers for building answers.
std::string XmlEscape(std::string_view text);
std::string SoapEnvelope(std::string_view bodyContent);  // SOAP 1.1, prefix "soap"
std::string ErrorListXml(const std::vector<ErrorMessage>& messages, std::string_view root,
                         std::string_view ns);
std::string Gzip(std::string_view text);        // gzip (zlib), as a Content-Encoding body
std::string GzipBase64(std::string_view text);  // gzip (zlib), then Base64 on one line
// The text packed (gzip + Base64) in member `member` of the JSON object `jsonBody`, as a national
// request carries its document; throws std::runtime_error when it is not there or not packed.
std::string UnpackJsonMember(std::string_view jsonBody, std::string_view member);

class FakeMunicipality {
public:
    enum class Transport { Http, Https };
    enum class ClientCert { None, Optional, Required };  // Required: handshake fails without one
    enum class ServerCert { Trusted, WrongHost, Untrusted };  // see TestPki
    struct Options {
        Transport transport = Transport::Https;
        ClientCert clientCert = ClientCert::None;
        ServerCert serverCert = ServerCert::Trusted;
        const TestPki* pki = nullptr;  // nullptr: TestPki::Shared()
    };

    // Starts listening on an ephemeral port at once; the destructor stops and joins.
    FakeMunicipality();
    explicit FakeMunicipality(Options options);
    ~FakeMunicipality();
    FakeMunicipality(const FakeMunicipality&) = delete;
    FakeMunicipality& operator=(const FakeMunicipality&) = delete;

    // method "" or "*" matches any method; path is matched exactly (without the query); an
    // empty soapAction matches any. A route with a SOAP action wins over one without; among
    // equals the one added last wins. Unrouted requests get 404 (and are recorded).
    void Route(std::string method, std::string path, std::string soapAction,
               CannedAnswer answer);
    void ClearRoutes();

    // A check run on each request before routing, as a real service checks what it gets: it
    // fills the request's refusal and returns the answer that replaces the route's, or
    // nothing when it accepts. Checks are kept by name; an empty function removes one.
    using RequestCheck = std::function<std::optional<CannedAnswer>(RecordedRequest&)>;
    void SetRequestCheck(const std::string& name, RequestCheck check);

    // On: every request whose SOAP action names an ABRASF operation is checked as a real
    // service checks it (CheckAbrasfRequest) before routing; a refused request is recorded
    // with its refusal and answered with AbrasfRefusal, never with its route's answer. Off by
    // default. Defined with the checks, in support/abrasf_service_check.cpp.
    void CheckAbrasfRequests(bool on = true);
    // The same for the national layout: every request whose JSON body carries a packed DPS or
    // event request (CheckNacionalRequest, NacionalRefusal); in
    // support/nacional_service_check.cpp.
    void CheckNacionalRequests(bool on = true);

    int Port() const;
    std::string BaseUrl() const;  // "https://127.0.0.1:PORT" or "http://127.0.0.1:PORT"
    std::string Url(std::string_view path) const { return BaseUrl() + std::string(path); }

    std::vector<RecordedRequest> Requests() const;
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    void ClearRequests();

    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::testing
