/*
 * Runs an in-process HTTP or HTTPS server on the loopback interface that records requests and
 * replies with answers prepared by the test. Handle drives an exchange: it turns the library's
 * request into a RecordedRequest, lets the checks refuse it, otherwise looks up a route, stores
 * the request, waits the delay and then writes, cuts or resets the answer. The CannedAnswer
 * builders only describe answers; nothing touches the network until Handle acts on the kind. Test
 * threads and server threads share the routes, checks, requests and stop flag under one mutex,
 * with one condition variable for both delays and waiting tests. Stop must raise the flag before
 * it joins, so that delayed answers end early.
 */
#include "support/fake_municipality.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/test_pki.h"

namespace kvo::testing {
namespace {

// The size test comes first because std::equal reads as many characters of b as a has. The cast to
// unsigned char is needed since tolower is undefined for negative values, which bytes above 127
// can be.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips any mix of spaces and double quotes from both ends and leaves inner ones alone. Find
// applies it to the route's action as well, so a route matches whether either side was written
// with quotes or not.
std::string Unquote(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '"')) s.remove_suffix(1);
    return std::string(s);
}

// The content goes in verbatim, so the caller must pass it as CDATA or already escaped. The
// namespace is declared as the default one on the response element, so the result element inside
// inherits it.
std::string WrapInSoap(std::string_view resultContent, const SoapWrapping& w) {
    std::string open = "<" + w.response;
    if (!w.ns.empty()) open += " xmlns=\"" + XmlEscape(w.ns) + "\"";
    return SoapEnvelope(open + "><" + w.result + ">" + std::string(resultContent) + "</" +
                        w.result + "></" + w.response + ">");
}

// Signals for a write on a socket the peer closed go to the writing thread: the server's
// threads block SIGPIPE and see EPIPE instead (threads inherit the mask of their creator).
void BlockSigpipe() {
    // The mask applies to the calling thread and to threads it creates later, so this has to run
    // before the server starts its workers.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A real port lies between 0 and 65535, so -1 for any other address family never equals one.
int PortOf(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// The server library does not hand handlers their socket; find it by its two ports.
int FindConnectionSocket(const httplib::Request& req) {
    if (req.ssl) return SSL_get_fd(req.ssl);
    std::error_code ec;
    // With an error_code, a folder that cannot be opened gives an empty loop and the result is -1
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        // A descriptor may be closed by another thread during the scan; fstat then fails and the
        // entry is skipped.
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        // getpeername fails on a socket that is not connected, which also rules out the listening
        // socket.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            continue;
        // The order of the two ports matters when the client lives in the same process. With the
        // server on 40000 and the client on 51000, the server's end has local 40000 and peer
        // 51000, while the client's end has them swapped and must not be chosen.
        if (PortOf(local) == req.local_port && PortOf(peer) == req.remote_port) return fd;
    }
    return -1;
}

// Drops the connection with a TCP reset. The descriptor stays open, because the server library
// closes it later: it now names a local socket whose peer is gone, so the library's next read
// sees the end of the stream at once.
void ResetConnection(const httplib::Request& req) {
    const int fd = FindConnectionSocket(req);
    if (fd < 0) throw std::runtime_error("fake municipality: connection socket not found");
    // Linger switched on with a time of zero makes the close of a TCP socket send a reset instead
    // of the normal end of stream.
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    int pair[2];
    // The replacement is a connected pair, not just any descriptor, so that reads and writes on it
    // still behave like socket calls.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("fake municipality: socketpair failed");
    // Closing this end first means the descriptor the library keeps has no peer from the moment it
    // is swapped in: a read returns the end of the stream and a write fails with EPIPE.
    close(pair[1]);
    // dup2 closes the TCP socket and puts the local one under the same number in one step, so no
    // other thread can be given that number in between.
    const bool replaced = dup2(pair[0], fd) >= 0;  // closing the last reference sends the reset
    close(pair[0]);
    if (!replaced) throw std::runtime_error("fake municipality: cannot reset the connection");
}

// Subject of the client's certificate in RFC 2253 form, or an empty string for plain HTTP and for
// a client that sent none. The get1 call takes a reference, which X509_free gives back.
std::string PeerSubject(const SSL* ssl) {
    if (!ssl) return {};
    X509* peer = SSL_get1_peer_certificate(ssl);
    if (!peer) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    // Without the ESC_MSB flag, bytes above 127 stay as UTF-8; with it, an accented letter such as
    // one encoded C3 89 would be printed as backslash escapes.
    X509_NAME_print_ex(bio, X509_get_subject_name(peer), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data pointer belongs to the BIO, so the text is copied before BIO_free.
    std::string subject(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    X509_free(peer);
    return subject;
}

// Headers the server library adds to each request for its own handlers.
bool IsLibraryHeader(const std::string& name) {
    for (const char* own : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
        if (name == own) return true;
    return false;
}

// Copies what a test may want to inspect, because the library's request and its TLS session do not
// outlive the exchange. For a target of /a?x=1 the query is x=1, without the question mark.
RecordedRequest Record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    if (const auto q = req.target.find('?'); q != std::string::npos)
        r.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers)
        if (!IsLibraryHeader(name)) r.headers.emplace_back(name, value);
    r.body = req.body;
    r.tls = req.ssl != nullptr;
    r.clientCertSubject = PeerSubject(req.ssl);
    // On the server's side the peer's chain holds only what came after its certificate.
    if (const STACK_OF(X509)* chain = req.ssl ? SSL_get_peer_cert_chain(req.ssl) : nullptr)
        r.clientChainCertificates = static_cast<size_t>(sk_X509_num(chain));
    return r;
}

// One configured answer. An empty method or "*" accepts any method and an empty soapAction accepts
// any action, but the path has to be equal to the request's.
struct RouteEntry {
    std::string method;
    std::string path;
    std::string soapAction;
    CannedAnswer answer;
};

}  // namespace

// The first header with that name wins, compared without regard to case. An absent header and an
// empty one both give an empty string.
std::string RecordedRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (EqualsNoCase(n, name)) return v;
    return {};
}

// SOAP 1.1 sends the action in its own header and SOAP 1.2 as a parameter of Content-Type, so both
// are tried in that order. A header holding just two quotes is not empty, so it yields an empty
// action and Content-Type is not consulted.
std::string RecordedRequest::SoapAction() const {
    if (const std::string action = Header("SOAPAction"); !action.empty()) return Unquote(action);
    const std::string type = Header("Content-Type");
    for (std::size_t start = type.find(';'); start != std::string::npos;) {
        const std::size_t end = type.find(';', start + 1);
        // For the last parameter end is npos; the length is then far too large and substr cuts it
        // at the end of the text, after which start becomes npos and the loop stops.
        std::string_view param = std::string_view(type).substr(start + 1, end - start - 1);
        while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
        // "action=" has 7 characters, so a parameter must be longer than that to carry a value.
        if (param.size() > 7 && EqualsNoCase(param.substr(0, 7), "action="))
            return Unquote(param.substr(7));
        start = end;
    }
    return {};
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Text that
// is already escaped gains a second level, which the reader has to undo as well.
std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// The body content is inserted as it is; callers escape any plain text beforehand.
std::string SoapEnvelope(std::string_view bodyContent) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body>" +
           std::string(bodyContent) + "</soap:Body></soap:Envelope>";
}

// Message texts and the namespace are escaped, but root is written verbatim and must be a valid
// element name. An empty vector still produces the list element, with nothing in it.
std::string ErrorListXml(const std::vector<ErrorMessage>& messages, std::string_view root,
                         std::string_view ns) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + std::string(root);
    if (!ns.empty()) xml += " xmlns=\"" + XmlEscape(ns) + "\"";
    xml += "><ListaMensagemRetorno>";
    for (const auto& m : messages) {
        xml += "<MensagemRetorno><Codigo>" + XmlEscape(m.codigo) + "</Codigo><Mensagem>" +
               XmlEscape(m.mensagem) + "</Mensagem>";
        // The correction is optional: an empty one leaves the element out instead of writing an
        // empty element.
        if (!m.correcao.empty()) xml += "<Correcao>" + XmlEscape(m.correcao) + "</Correcao>";
        xml += "</MensagemRetorno>";
    }
    return xml + "</ListaMensagemRetorno></" + std::string(root) + ">";
}

std::string Gzip(std::string_view text) {
    z_stream z{};
    // 15 is zlib's largest window, and adding 16 asks for a gzip header and trailer instead of the
    // zlib ones.
    constexpr int kGzipWindow = 15 + 16;
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("GzipBase64: deflateInit2 failed");
    // deflateBound is asked after deflateInit2 because its result depends on those settings. A
    // buffer of that size lets one deflate call with Z_FINISH complete, so no loop is needed.
    std::string gz(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(gz.data());
    z.avail_out = static_cast<uInt>(gz.size());
    const int rc = deflate(&z, Z_FINISH);
    // Cuts the buffer from the upper bound down to the bytes really written.
    gz.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("GzipBase64: deflate failed");
    return gz;
}

std::string GzipBase64(std::string_view text) {
    const std::string gz = Gzip(text);
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminating NUL that needs the extra byte. For 20 bytes this reserves 4 * 7 + 1 = 29; the
    // call returns 28, which the resize keeps.
    std::string b64(4 * ((gz.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(gz.data()),
                                  static_cast<int>(gz.size()));
    b64.resize(static_cast<std::size_t>(n));
    return b64;
}

// Reverses GzipBase64Json for a JSON body: parse, take the member, decode, inflate. A body that is
// not JSON, or a member that is missing or not a string, raises the JSON library's exception;
// later steps raise std::runtime_error.
std::string UnpackJsonMember(std::string_view jsonBody, std::string_view member) {
    const auto json = nlohmann::json::parse(jsonBody);
    const std::string b64 = json.at(std::string(member)).get<std::string>();
    std::string gz(3 * (b64.size() / 4) + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(gz.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()),
                                  static_cast<int>(b64.size()));
    if (n < 0) throw std::runtime_error("UnpackJsonMember: not Base64");
    // EVP_DecodeBlock counts the padding as data: drop one byte per "=".
    std::size_t size = static_cast<std::size_t>(n);
    // With 28 characters ending in one "=", the decoder reports 21 bytes and the real data is 20.
    for (auto it = b64.rbegin(); it != b64.rend() && *it == '='; ++it) --size;
    gz.resize(size);

    z_stream z{};
    constexpr int kGzipWindow = 15 + 16;
    if (inflateInit2(&z, kGzipWindow) != Z_OK) throw std::runtime_error("UnpackJsonMember: inflateInit2 failed");
    z.next_in = reinterpret_cast<Bytef*>(gz.data());
    z.avail_in = static_cast<uInt>(gz.size());
    std::string text;
    char chunk[16384];
    int rc = Z_OK;
    // Inflates chunk by chunk because the unpacked size is not known. Input that ends too soon
    // makes inflate return an error code once it cannot progress, so the loop ends and the check
    // below throws.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        text.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("UnpackJsonMember: not gzip");
    return text;
}

// The base for the other builders that carry a body; despite the name, it takes any status.
CannedAnswer CannedAnswer::Success(std::string body, std::string contentType, int status) {
    CannedAnswer a;
    a.status = status;
    a.contentType = std::move(contentType);
    a.body = std::move(body);
    return a;
}

// Uses status 500, which SOAP 1.1 over HTTP prescribes for faults. Both texts are escaped here.
CannedAnswer CannedAnswer::SoapFault(std::string_view faultString, std::string_view faultCode) {
    return Success(SoapEnvelope("<soap:Fault><faultcode>" + XmlEscape(faultCode) +
                                "</faultcode><faultstring>" + XmlEscape(faultString) +
                                "</faultstring></soap:Fault>"),
                   kXmlContentType, 500);
}

CannedAnswer CannedAnswer::ErrorList(const std::vector<ErrorMessage>& messages,
                                     std::string_view root, std::string_view ns) {
    return Success(ErrorListXml(messages, root, ns));
}

CannedAnswer CannedAnswer::CData(std::string_view innerXml, const SoapWrapping& wrapping) {
    // A "]]>" inside the content is split across two sections.
    std::string content = "<![CDATA[";
    // For a]]>b the first section holds a]] and the second holds >b, so a parser that joins the
    // sections gets the original text back.
    for (std::size_t pos = 0;;) {
        const std::size_t end = innerXml.find("]]>", pos);
        if (end == std::string_view::npos) {
            content.append(innerXml.substr(pos));
            break;
        }
        content.append(innerXml.substr(pos, end - pos)).append("]]]]><![CDATA[>");
        pos = end + 3;
    }
    return Success(WrapInSoap(content + "]]>", wrapping));
}

// The counterpart of CData: the inner document travels as escaped text, and a parser reading the
// result element gets the same string.
CannedAnswer CannedAnswer::Escaped(std::string_view innerXml, const SoapWrapping& wrapping) {
    return Success(WrapInSoap(XmlEscape(innerXml), wrapping));
}

CannedAnswer CannedAnswer::Json(std::string body, int status) {
    return Success(std::move(body), "application/json; charset=utf-8", status);
}

// The client can read this body back with the steps of UnpackJsonMember.
CannedAnswer CannedAnswer::GzipBase64Json(std::string_view member, std::string_view text) {
    nlohmann::ordered_json j;
    j[std::string(member)] = GzipBase64(text);
    return Json(j.dump());
}

CannedAnswer CannedAnswer::Html(std::string body, int status) {
    return Success(std::move(body), "text/html; charset=utf-8", status);
}

CannedAnswer CannedAnswer::Empty(int status) { return Success("", kXmlContentType, status); }

// Replaces any delay the answer already had. Handle waits before it looks at the kind, so a reset
// or a truncated answer can be slow too.
CannedAnswer CannedAnswer::Slow(std::chrono::milliseconds delay, CannedAnswer then) {
    then.delay = delay;
    return then;
}

CannedAnswer CannedAnswer::ConnectionReset() {
    CannedAnswer a;
    a.kind = Kind::Reset;
    return a;
}

// The count is limited to the body's size, so the provider in Handle never writes past the end of
// the string.
CannedAnswer CannedAnswer::Truncated(std::string body, std::size_t bytesSent) {
    CannedAnswer a = Success(std::move(body));
    a.kind = Kind::Truncated;
    a.bytesSent = std::min(bytesSent, a.body.size());
    return a;
}

// The function runs for each request that gets this answer, on a server thread, and its result is
// what is sent.
CannedAnswer CannedAnswer::Handler(HandlerFn handler) {
    CannedAnswer a;
    a.kind = Kind::Handler;
    a.handler = std::move(handler);
    return a;
}

// Callable only on a temporary or a moved answer, so it chains after a builder without copying the
// body.
CannedAnswer CannedAnswer::WithHeader(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

// State behind the public class. The mutex guards routes, requests, stopping and checks; options,
// pki, server and port are set before the server thread starts and are only read afterwards.
struct FakeMunicipality::Impl {
    Options options;
    const TestPki& pki;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // a request was recorded, or stopping
    std::vector<RouteEntry> routes;
    std::vector<RecordedRequest> requests;
    bool stopping = false;
    std::map<std::string, RequestCheck> checks;

    // The PKI is held by reference, so one supplied in the options has to outlive the server.
    explicit Impl(Options o) : options(o), pki(o.pki ? *o.pki : TestPki::Shared()) {}

    std::unique_ptr<httplib::Server> MakeServer() const {
        if (options.transport == Transport::Http) return std::make_unique<httplib::Server>();
        const auto& [cert, key] = [&]() -> std::pair<const std::string&, const std::string&> {
            switch (options.serverCert) {
                case ServerCert::WrongHost: return {pki.WrongHostCertPem(), pki.WrongHostKeyPem()};
                case ServerCert::Untrusted:
                    return {pki.UntrustedServerCertPem(), pki.UntrustedServerKeyPem()};
                case ServerCert::Trusted: break;
            }
            return {pki.ServerCertPem(), pki.ServerKeyPem()};
        }();
        // Returning false from this set-up function leaves the server invalid, which the is_valid
        // test below turns into an exception.
        auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
            if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_check_private_key(&ctx) != 1)
                return false;
            if (options.clientCert == ClientCert::None) return true;
            // The client's certificate is verified against the test CA. The list of CA names set
            // next is sent to the client with the certificate request, so that it can choose a
            // matching one.
            if (SSL_CTX_load_verify_locations(&ctx, pki.CaPem().c_str(), nullptr) != 1)
                return false;
            SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(pki.CaPem().c_str()));
            // With VERIFY_PEER alone a client may connect without a certificate, but one it does
            // send must verify. The extra flag also ends the handshake when none is sent.
            int mode = SSL_VERIFY_PEER;
            if (options.clientCert == ClientCert::Required)
                mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
            SSL_CTX_set_verify(&ctx, mode, nullptr);
            return true;
        });
        if (!server->is_valid())
            throw std::runtime_error("fake municipality: TLS set-up failed");
        return server;
    }

    // Returns a copy, so the answer stays valid if the routes are cleared while it is being sent.
    CannedAnswer Find(const RecordedRequest& r) const {
        const std::string action = r.SoapAction();
        std::lock_guard lock(mutex);
        const RouteEntry* best = nullptr;
        for (const auto& route : routes) {
            const bool methodOk =
                route.method.empty() || route.method == "*" || route.method == r.method;
            const bool actionOk = route.soapAction.empty() || Unquote(route.soapAction) == action;
            if (!methodOk || route.path != r.path || !actionOk) continue;
            // A later match replaces an earlier one, except that a route without an action never
            // displaces one with an action. With routes A (action x), B (no action) and C (action
            // x), in that order, a request for x gets C; without C it gets A.
            if (!best || !route.soapAction.empty() || best->soapAction.empty()) best = &route;
        }
        if (best) return best->answer;
        return CannedAnswer::Success("no route for " + r.method + " " + r.path, "text/plain",
                                     404);
    }

    // Waits the delay, or less when the server is stopping.
    void Delay(std::chrono::milliseconds delay) const {
        // wait_for releases the mutex while it sleeps, so other requests go on. The flag is tested
        // first, so a delay that begins after Stop has set it ends at once.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::min(delay, CannedAnswer::kMaxDelay),
                         [&] { return stopping; });
    }

    // The answer of the first check that refuses the request, or nothing.
    std::optional<CannedAnswer> Check(RecordedRequest& r) const {
        // The checks are copied and run without the mutex, which is not recursive, so a check may
        // itself call methods that lock it. They run in the order of their names, as the map keeps
        // them sorted.
        std::vector<RequestCheck> active;
        {
            std::lock_guard lock(mutex);
            for (const auto& [_, check] : checks) active.push_back(check);
        }
        for (const auto& check : active)
            if (auto refusal = check(r)) return refusal;
        return std::nullopt;
    }

    // Runs on a server thread for each request. What it throws goes to the exception handler set
    // in the constructor and becomes a 500 answer.
    void Handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r = Record(req);
        const std::optional<CannedAnswer> refusal = Check(r);
        CannedAnswer answer = refusal ? *refusal : Find(r);
        {
            std::lock_guard lock(mutex);
            // Refused requests and requests without a route are recorded too. This happens before
            // the delay and the reply, so a test can see a request whose answer is still on its
            // way.
            requests.push_back(r);
        }
        changed.notify_all();
        if (answer.kind == CannedAnswer::Kind::Handler) {
            // The returned answer replaces the whole outer one, so status, headers and delay have
            // to be set on what the function returns. It runs without the mutex.
            answer = answer.handler(r);
            if (answer.kind == CannedAnswer::Kind::Handler)
                throw std::logic_error("a handler answer returned another handler");
        }
        Delay(answer.delay);

        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        switch (answer.kind) {
            case CannedAnswer::Kind::Reset:
                ResetConnection(req);
                break;
            case CannedAnswer::Kind::Truncated: {
                // Returning false from the provider makes the library drop the connection.
                auto body = std::make_shared<std::string>(std::move(answer.body));
                const std::size_t sent = answer.bytesSent;
                // Announces the full body size, so the client can tell that the body is
                // incomplete. The provider runs after Handle has returned, which is why the body
                // is held by a shared pointer.
                res.set_content_provider(
                    body->size(), answer.contentType,
                    [body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0 && sent > 0) sink.write(body->data(), sent);
                        return false;
                    });
                break;
            }
            case CannedAnswer::Kind::Content:
            case CannedAnswer::Kind::Handler:
                res.set_content(answer.body, answer.contentType);
                break;
        }
    }
};

FakeMunicipality::FakeMunicipality() : FakeMunicipality(Options{}) {}

// When it returns, the port is known and routes can be added. The handlers refer to the Impl on
// the heap, whose address stays the same for the life of the object.
FakeMunicipality::FakeMunicipality(Options options) : impl_(std::make_unique<Impl>(options)) {
    Impl& m = *impl_;
    m.server = m.MakeServer();
    httplib::Server& s = *m.server;
    const auto handler = [&m](const httplib::Request& req, httplib::Response& res) {
        m.Handle(req, res);
    };
    // One handler takes every path, so that unmatched requests also reach Handle, are recorded and
    // get the 404 from Find.
    constexpr const char* kAnyPath = ".*";
    s.Get(kAnyPath, handler);
    s.Post(kAnyPath, handler);
    s.Put(kAnyPath, handler);
    s.Patch(kAnyPath, handler);
    s.Delete(kAnyPath, handler);
    s.Options(kAnyPath, handler);
    // Puts the exception's text into the reply, so that a failing check or handler shows its
    // reason in the client's answer.
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                               std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content("fake municipality: " + what, "text/plain");
    });
    // An idle kept-alive connection holds its worker until this expires, and Stop() waits.
    s.set_keep_alive_timeout(1);
    s.set_read_timeout(10);
    s.set_write_timeout(10);
    // 64 shifted left by 20 bits is 67108864 bytes, or 64 MiB.
    s.set_payload_max_length(64u << 20);
    // Each answer goes out as its headers and then its body: with Nagle's rule the body would
    // wait for the client's delayed acknowledgement of the headers (about 40 ms per exchange).
    s.set_tcp_nodelay(true);

    // Binding happens here and not in the thread, so a failure reaches the caller as an exception
    // and the port is set before anyone can ask for it.
    m.port = s.bind_to_any_port("127.0.0.1");
    if (m.port <= 0) throw std::runtime_error("fake municipality: cannot bind to 127.0.0.1");
    m.thread = std::thread([&s] {
        BlockSigpipe();
        s.listen_after_bind();
    });
    // Bounded wait for the accept loop, so that Stop() right away cannot race its start.
    for (int i = 0; i < 500 && !s.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

FakeMunicipality::~FakeMunicipality() { Stop(); }

// A second call returns at once because the thread is no longer joinable, so the destructor may
// follow an explicit Stop. Recorded requests remain readable afterwards.
void FakeMunicipality::Stop() {
    if (!impl_->thread.joinable()) return;
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex so that a thread about to wait in Delay cannot miss the
        // notification; otherwise the join could last as long as the delay.
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server->stop();
    impl_->thread.join();
}

// Adding a route with the same method, path and action overrides the earlier one, since Find
// prefers the later match. It may be called while the server is running.
void FakeMunicipality::Route(std::string method, std::string path, std::string soapAction,
                             CannedAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back(
        {std::move(method), std::move(path), std::move(soapAction), std::move(answer)});
}

void FakeMunicipality::ClearRoutes() {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.clear();
}

// A check set under an existing name replaces the old one, and an empty function removes it. A
// request that has already copied the checks still uses the old set.
void FakeMunicipality::SetRequestCheck(const std::string& name, RequestCheck check) {
    std::lock_guard lock(impl_->mutex);
    if (check)
        impl_->checks[name] = std::move(check);
    else
        impl_->checks.erase(name);
}

int FakeMunicipality::Port() const { return impl_->port; }

std::string FakeMunicipality::BaseUrl() const {
    const char* scheme = impl_->options.transport == Transport::Https ? "https" : "http";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Returns a copy taken under the mutex, so the caller can walk through it while new requests
// arrive.
std::vector<RecordedRequest> FakeMunicipality::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// The count is the total held since the last ClearRequests, not the number of new arrivals: with 2
// recorded, waiting for 2 returns true at once. False means the time ran out first.
bool FakeMunicipality::WaitForRequests(std::size_t count,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout,
                                   [&] { return impl_->requests.size() >= count; });
}

void FakeMunicipality::ClearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

}  // namespace kvo::testing
