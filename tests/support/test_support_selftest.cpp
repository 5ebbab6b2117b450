// Proves the test PKI and the fake servers work, through clients that share no code with them:
// libcurl, the openssl and gzip commands, libxml2.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <openssl/provider.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/abrasf_service_check.h"
#include "support/fake_municipality.h"
#include "support/fake_smtp.h"
#include "support/nacional_service_check.h"
#include "support/test_pki.h"

using namespace kvo::testing;
using namespace std::chrono_literals;

namespace {

// The first call generates the keys and files, so whichever test comes first pays for them; later
// calls return the same instance.
const TestPki& Pki() { return TestPki::Shared(); }

// Runs a command through the shell and returns its output, errors included, so a failure shows up
// in the assertion's text. The exit status is dropped, and in a pipeline the redirection covers
// only the last command. Paths put into `command` must be quoted by the caller.
std::string Shell(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return out;
    char buf[4096];
    // Appending by count keeps NUL bytes, which the PFX comparison below relies on.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
    return out;
}

// Formats a time as openssl's "-dateopt iso_8601" prints it, for example "2026-01-15 09:30:00Z",
// with a space rather than a T, so that it can be searched for in that output.
std::string IsoUtc(std::chrono::sys_seconds t) {
    const std::time_t tt = t.time_since_epoch().count();
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
    return buf;
}

// When no response arrives, status stays 0 and the strings stay empty; look at `code` first.
struct CurlResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string contentType;
};

// The PFX is only pointed to, so the string must live until Post returns.
struct PostOptions {
    std::vector<std::string> headers{};  // Content-Type text/xml unless one is given
    const std::string* pfx = nullptr;  // PKCS#12 bytes
    long timeoutMs = 10'000;
};

// curl may call this many times for one body. Returning anything other than size * n would make it
// abort the transfer with a write error.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

using Curl = std::unique_ptr<CURL, void (*)(CURL*)>;
using CurlList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// Sends one POST on a handle of its own, so no connection or TLS session is carried over from an
// earlier call and each request over HTTPS does a full handshake. Transport failures are returned
// in `code`, not asserted, because many tests expect one.
CurlResult Post(const std::string& url, const std::string& body, const PostOptions& o = {}) {
    Curl c(curl_easy_init(), curl_easy_cleanup);
    // "Expect:" with no value stops curl from asking for a 100-continue on larger bodies. It also
    // gives the list a first node, so the appends below can ignore their result: the head no
    // longer changes.
    CurlList headers(curl_slist_append(nullptr, "Expect:"), curl_slist_free_all);
    bool typeGiven = false;
    for (const auto& h : o.headers) {
        curl_slist_append(headers.get(), h.c_str());
        // The match is case-sensitive and anchored at the start: "Content-Type: application/json"
        // suppresses the default, "content-type: ..." does not.
        typeGiven = typeGiven || h.rfind("Content-Type:", 0) == 0;
    }
    if (!typeGiven) curl_slist_append(headers.get(), "Content-Type: text/xml; charset=utf-8");
    CurlResult r;
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_PROXY, "");
    // Makes curl handle timeouts without signals, which matters in a process where server threads
    // may be running.
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
    // curl does not copy POSTFIELDS, so `body` must outlive the transfer. The explicit size keeps
    // curl from measuring it with strlen.
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // The server's certificate is checked against the test CA, which the "trusted" and "untrusted"
    // cases further down depend on.
    curl_easy_setopt(c.get(), CURLOPT_CAINFO, Pki().CaPem().c_str());
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, o.timeoutMs);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &r.body);
    if (o.pfx) {
        // curl_blob wants a non-const pointer, though curl only reads from it. With CURL_BLOB_COPY
        // curl keeps its own copy, so `blob` may go out of scope before the transfer.
        curl_blob blob{const_cast<char*>(o.pfx->data()), o.pfx->size(), CURL_BLOB_COPY};
        curl_easy_setopt(c.get(), CURLOPT_SSLCERT_BLOB, &blob);
        // A PKCS#12 file holds the private key too, so no separate key option is set.
        curl_easy_setopt(c.get(), CURLOPT_SSLCERTTYPE, "P12");
        curl_easy_setopt(c.get(), CURLOPT_KEYPASSWD, Pki().PfxPassword().c_str());
    }
    r.code = curl_easy_perform(c.get());
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
    // The string belongs to the curl handle and is copied into the result before the handle is
    // cleaned up on return.
    char* type = nullptr;
    if (curl_easy_getinfo(c.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        r.contentType = type;
    return r;
}

// The string value of an XPath expression over a document, or "<not XML>".
std::string XPathString(const std::string& xml, const char* expr) {
    // Document, context and result are released in reverse order of declaration, which the context
    // needs because it refers to the document.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET),
        xmlFreeDoc);
    if (!doc) return "<not XML>";
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(
        xmlXPathNewContext(doc.get()), xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> value(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr), ctx.get()),
        xmlXPathFreeObject);
    // The expression has to yield a string, so callers wrap theirs in string(...). A path that
    // matches nothing then gives an empty string, while a bare node-set gives "<no string>".
    if (!value || value->type != XPATH_STRING) return "<no string>";
    return reinterpret_cast<const char*>(value->stringval);
}

// --- Test PKI ------------------------------------------------------------------------------

struct PfxCase {
    // Becomes the last part of the test's name, so it must be unique in its list and made of
    // letters, digits or underscores.
    const char* name;
    // A pointer to the accessor instead of a path, so that registering or listing the tests does
    // not build the PKI.
    const std::string& (TestPki::*file)() const;
    const char* extraFlags;
    std::vector<const char*> algorithms;  // as `openssl pkcs12 -info` names them
    bool current;                         // within its validity period
};

// Google Test finds this by argument lookup and prints the short name on failure, not a dump of
// the struct's bytes.
void PrintTo(const PfxCase& c, std::ostream* os) { *os << c.name; }
class PkiPfx : public ::testing::TestWithParam<PfxCase> {};

// Reads the PFX with the openssl command twice: once for the algorithms it reports, once to pipe
// the certificate into `openssl x509` and compare subject, serial and dates with what TestPki
// says.
TEST_P(PkiPfx, HoldsTheClientCertificateWithTheStatedEncryption) {
    const PfxCase& c = GetParam();
    const std::string pfx = (Pki().*c.file)();
    // The PFX also contains the CA. "-clcerts" leaves only the certificate that belongs to the
    // key; without it `openssl x509`, which reads just the first certificate, might describe the
    // CA.
    const std::string read = "openssl pkcs12 -in '" + pfx + "' -passin pass:" +
                             Pki().PfxPassword() + " -nokeys -clcerts " + c.extraFlags;

    // openssl writes the "-info" lines to standard error, which Shell merges into its result.
    const std::string info = Shell(read + " -info -noout");
    for (const char* algorithm : c.algorithms) EXPECT_NE(info.find(algorithm), std::string::npos)
        << algorithm << " not in:\n" << info;

    // The RFC2253 option fixes the layout of the subject that the checks search for, and the date
    // option gives the layout IsoUtc produces.
    const std::string cert = Shell(read + " | openssl x509 -noout -subject -serial -enddate "
                                          "-nameopt RFC2253,-esc_msb -dateopt iso_8601");
    // TestPki adds OU and then CN as the last two subject fields; RFC 2253 order is reversed, so
    // they appear first and side by side.
    EXPECT_NE(cert.find("CN=EMPRESA TESTE LTDA:11222333000181,OU=Certificado PJ A1"),
              std::string::npos) << cert;
    EXPECT_NE(cert.find("O=ICP-Brasil"), std::string::npos) << cert;
    const auto now = std::chrono::system_clock::now();
    if (c.current) {
        // The line break at the end makes the serial match in full and not just as a prefix. The
        // serial check applies only to the current certificate, because the expired one has a
        // serial of its own.
        EXPECT_NE(cert.find("serial=" + Pki().ClientSerialHex() + "\n"), std::string::npos) << cert;
        EXPECT_NE(cert.find("notAfter=" + IsoUtc(Pki().ClientNotAfter())), std::string::npos)
            << cert;
        EXPECT_LT(Pki().ClientNotBefore(), now);
        EXPECT_GT(Pki().ClientNotAfter(), now);
    } else {
        EXPECT_NE(cert.find("notAfter=" + IsoUtc(Pki().ExpiredNotAfter())), std::string::npos)
            << cert;
        EXPECT_LT(Pki().ExpiredNotAfter(), now);
    }
}

// The algorithm texts are the openssl command's own wording, so a change in its output would fail
// here with the PFX unchanged. Only the legacy file needs "-legacy", which lets the command read
// the old ciphers.
INSTANTIATE_TEST_SUITE_P(
    All, PkiPfx,
    ::testing::Values(
        PfxCase{"modern", &TestPki::ClientPfx, "",
                {"MAC: sha256", "PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC",
                 "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC"},
                true},
        PfxCase{"legacy", &TestPki::LegacyPfx, "-legacy",
                {"MAC: sha1", "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC",
                 "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC"},
                true},
        PfxCase{"expired", &TestPki::ExpiredPfx, "", {"AES-256-CBC"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Binary data passes through Shell unchanged, and an error from cat would land in the result and
// break the equality.
TEST(Pki, PfxBytesAreTheFileContents) {
    EXPECT_EQ(Shell("cat '" + Pki().ClientPfx() + "'"), Pki().ClientPfxBytes());
    EXPECT_EQ(Shell("cat '" + Pki().LegacyPfx() + "'"), Pki().LegacyPfxBytes());
}

// --- Fake municipality ---------------------------------------------------------------------

TEST(FakeMunicipality, RoutesBySoapActionAndRecordsEachRequest) {
    // With a client certificate required, the PFX has to accompany every request below, and its
    // subject can be checked in the record.
    FakeMunicipality ws({.clientCert = FakeMunicipality::ClientCert::Required});
    // Three routes share one path and differ in SOAP action. The cases expect an exact action to
    // win and the route with the empty action to take the rest, including requests without an
    // action.
    ws.Route("POST", "/ws", "urn:Enviar", CannedAnswer::Success("<enviar/>"));
    ws.Route("POST", "/ws", "", CannedAnswer::Success("<qualquer/>"));
    // Echoes query and body, so the answer proves what reached the handler: "/ws?op=1" with
    // "<pedido/>" must give "eco:op=1:<pedido/>".
    ws.Route("POST", "/ws", "urn:Consultar",
             CannedAnswer::Handler([](const RecordedRequest& r) {
                 return CannedAnswer::Success("eco:" + r.query + ":" + r.body, "text/plain");
             }));

    struct Case {
        std::string path;
        std::vector<std::string> headers;
        long status;
        std::string body;
    };
    // The first three rows send the same action in the forms clients use: quoted, unquoted, and as
    // the action parameter of a SOAP 1.2 Content-Type. The last row shows that a known action on
    // an unknown path does not match.
    const std::vector<Case> cases = {
        {"/ws", {"SOAPAction: \"urn:Enviar\""}, 200, "<enviar/>"},
        {"/ws", {"SOAPAction: urn:Enviar"}, 200, "<enviar/>"},
        {"/ws", {"Content-Type: application/soap+xml; charset=utf-8; action=\"urn:Enviar\""},
         200, "<enviar/>"},
        {"/ws?op=1", {"SOAPAction: \"urn:Consultar\""}, 200, "eco:op=1:<pedido/>"},
        {"/ws", {"SOAPAction: \"urn:Outra\""}, 200, "<qualquer/>"},
        {"/ws", {}, 200, "<qualquer/>"},
        {"/outro", {"SOAPAction: \"urn:Enviar\""}, 404, ""},
    };
    for (const auto& c : cases) {
        // Names the row by path and first header when an assertion inside the loop fails.
        SCOPED_TRACE(c.path + (c.headers.empty() ? "" : " " + c.headers[0]));
        const CurlResult r = Post(ws.Url(c.path), "<pedido/>",
                                  {.headers = c.headers, .pfx = &Pki().ClientPfxBytes()});
        ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
        EXPECT_EQ(r.status, c.status);
        // The body is compared only for answered routes; what the 404 carries is left open.
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.body);
        }
    }

    const auto requests = ws.Requests();
    // The unmatched request counts as well: seven cases sent, seven records expected, in sending
    // order, so indexes into `cases` and `requests` agree.
    ASSERT_EQ(requests.size(), cases.size());
    const RecordedRequest& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/ws");
    EXPECT_EQ(first.body, "<pedido/>");
    // Sent as "SOAPAction" and looked up in lower case, so the lookup has to ignore case; the
    // quotes are part of the value and are kept.
    EXPECT_EQ(first.Header("soapaction"), "\"urn:Enviar\"");
    // A name the client never sent as a header reads as empty.
    EXPECT_EQ(first.Header("REMOTE_ADDR"), "");
    EXPECT_TRUE(first.tls);
    EXPECT_NE(first.clientCertSubject.find("CN=EMPRESA TESTE LTDA:11222333000181"),
              std::string::npos) << first.clientCertSubject;
    // Row 3 was sent to "/ws?op=1"; path and query are recorded separately, without the question
    // mark.
    EXPECT_EQ(requests[3].path, "/ws");
    EXPECT_EQ(requests[3].query, "op=1");
}

// `accepted` says whether the TLS handshake, and so the request, should go through.
struct ClientCertCase {
    const char* name;
    const std::string& (TestPki::*pfx)() const;  // nullptr: no client certificate
    bool accepted;
};

void PrintTo(const ClientCertCase& c, std::ostream* os) { *os << c.name; }
class MunicipalityClientCert : public ::testing::TestWithParam<ClientCertCase> {};

// A refused certificate ends the exchange before any HTTP request is handled, so the record must
// stay empty.
TEST_P(MunicipalityClientCert, RequiredCertificateMustBeValid) {
    FakeMunicipality ws({.clientCert = FakeMunicipality::ClientCert::Required});
    ws.Route("POST", "/ws", "", CannedAnswer::Success("<ok/>"));
    const auto pfx = GetParam().pfx;
    // The accessor returns a reference into the shared PKI, so its address stays valid for the
    // whole call.
    const CurlResult r = Post(ws.Url("/ws"), "<pedido/>", {.pfx = pfx ? &(Pki().*pfx)() : nullptr});
    if (GetParam().accepted) {
        EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
        EXPECT_EQ(ws.Requests().size(), 1u);
    } else {
        // Any curl error will do: under TLS 1.3 a client may learn of the refusal only after its
        // own side of the handshake is done, so the exact code can vary.
        EXPECT_NE(r.code, CURLE_OK);
        EXPECT_TRUE(ws.Requests().empty());
    }
}

// Covers a valid certificate, none at all, and one that differs from the valid one in serial and
// dates.
INSTANTIATE_TEST_SUITE_P(
    All, MunicipalityClientCert,
    ::testing::Values(ClientCertCase{"valid", &TestPki::ClientPfxBytes, true},
                      ClientCertCase{"none", nullptr, false},
                      ClientCertCase{"expired", &TestPki::ExpiredPfxBytes, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Pairs the certificate the server presents with the code curl must return for it.
struct ServerCertCase {
    const char* name;
    FakeMunicipality::ServerCert cert;
    CURLcode expected;
};

void PrintTo(const ServerCertCase& c, std::ostream* os) { *os << c.name; }
class MunicipalityServerCert : public ::testing::TestWithParam<ServerCertCase> {};

// Here the client does the refusing: no client certificate is involved, and the outcome depends on
// the CA file and the host name in the URL.
TEST_P(MunicipalityServerCert, ClientVerifiesTheServer) {
    FakeMunicipality ws({.serverCert = GetParam().cert});
    ws.Route("POST", "/ws", "", CannedAnswer::Success("<ok/>"));
    EXPECT_EQ(Post(ws.Url("/ws"), "<pedido/>").code, GetParam().expected);
}

// curl uses the same code for a name that does not match and for an unknown issuer, so the two
// failing cases are told apart only by the certificate chosen.
INSTANTIATE_TEST_SUITE_P(
    All, MunicipalityServerCert,
    ::testing::Values(
        ServerCertCase{"trusted", FakeMunicipality::ServerCert::Trusted, CURLE_OK},
        ServerCertCase{"wrongHost", FakeMunicipality::ServerCert::WrongHost,
                       CURLE_PEER_FAILED_VERIFICATION},
        ServerCertCase{"untrusted", FakeMunicipality::ServerCert::Untrusted,
                       CURLE_PEER_FAILED_VERIFICATION}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs last in its process on purpose: the providers it loads stay loaded.
TEST(FakeMunicipality, LegacyPfxNeedsTheLegacyProvider) {
    FakeMunicipality ws({.clientCert = FakeMunicipality::ClientCert::Required});
    ws.Route("POST", "/ws", "", CannedAnswer::Success("<ok/>"));
    const PostOptions legacyCert{.pfx = &Pki().LegacyPfxBytes()};

    // Must come before the providers are loaded: curl uses the default library context, which
    // cannot yet decrypt the old ciphers, so it fails on the certificate before sending anything.
    EXPECT_EQ(Post(ws.Url("/ws"), "<pedido/>", legacyCert).code, CURLE_SSL_CERTPROBLEM);

    // A null context means the process-wide default, the one curl uses. Loading "legacy"
    // explicitly turns off the automatic loading of the default provider, so the next line has to
    // load that as well.
    ASSERT_NE(OSSL_PROVIDER_load(nullptr, "legacy"), nullptr);
    ASSERT_NE(OSSL_PROVIDER_load(nullptr, "default"), nullptr);
    const CurlResult r = Post(ws.Url("/ws"), "<pedido/>", legacyCert);
    EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    // One record and not two, which confirms that the first attempt never reached the server as a
    // request.
    ASSERT_EQ(ws.Requests().size(), 1u);
    EXPECT_NE(ws.Requests()[0].clientCertSubject.find(TestPki::kClientCommonName),
              std::string::npos);
}

// A way for the server to misbehave and the curl error the client must see.
struct FailureCase {
    const char* name;
    FakeMunicipality::Transport transport;
    CannedAnswer answer;
    CURLcode expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
class MunicipalityFailure : public ::testing::TestWithParam<FailureCase> {};

// The request itself arrives intact in these cases and must be recorded; only the answer goes
// wrong.
TEST_P(MunicipalityFailure, ClientSeesTheFault) {
    FakeMunicipality ws({.transport = GetParam().transport});
    ws.Route("POST", "/ws", "", GetParam().answer);
    // The short timeout matters for "slowHttps", where 500 ms runs out long before the 5-second
    // delay. The other cases should fail on their own before it.
    const CurlResult r = Post(ws.Url("/ws"), "<pedido/>", {.timeoutMs = 500});
    EXPECT_EQ(r.code, GetParam().expected) << curl_easy_strerror(r.code);
    EXPECT_EQ(ws.Requests().size(), 1u);
}

// Far longer than the 100 given as the cut in the truncated cases, so the answer is clearly
// incomplete.
const std::string kLongBody(5000, 'x');

// curl returns CURLE_PARTIAL_FILE when fewer body bytes arrive than the response announced, and
// CURLE_RECV_ERROR when the connection breaks while it is reading. Resets and truncation are tried
// with and without TLS, because the connection ends differently in the two.
INSTANTIATE_TEST_SUITE_P(
    All, MunicipalityFailure,
    ::testing::Values(
        FailureCase{"slowHttps", FakeMunicipality::Transport::Https,
                    CannedAnswer::Slow(5s, CannedAnswer::Success("<tarde/>")),
                    CURLE_OPERATION_TIMEDOUT},
        FailureCase{"resetHttps", FakeMunicipality::Transport::Https,
                    CannedAnswer::ConnectionReset(), CURLE_RECV_ERROR},
        FailureCase{"resetHttp", FakeMunicipality::Transport::Http,
                    CannedAnswer::ConnectionReset(), CURLE_RECV_ERROR},
        FailureCase{"truncatedHttps", FakeMunicipality::Transport::Https,
                    CannedAnswer::Truncated(kLongBody, 100), CURLE_PARTIAL_FILE},
        FailureCase{"truncatedHttp", FakeMunicipality::Transport::Http,
                    CannedAnswer::Truncated(kLongBody, 100), CURLE_PARTIAL_FILE}),
    [](const auto& info) { return std::string(info.param.name); });

// `xpath` picks one text out of the answer and `expected` is that text after a single round of XML
// decoding.
struct XmlAnswerCase {
    const char* name;
    CannedAnswer answer;
    long status;
    const char* xpath;
    std::string expected;
};

void PrintTo(const XmlAnswerCase& c, std::ostream* os) { *os << c.name; }
class MunicipalityXmlAnswer : public ::testing::TestWithParam<XmlAnswerCase> {};

// The inner texts carry markup characters, so any escaping slip shows up to the XML parser.
TEST_P(MunicipalityXmlAnswer, IsWellFormedAndCarriesTheText) {
    // Plain HTTP is enough, since the subject here is the body's encoding.
    FakeMunicipality ws({.transport = FakeMunicipality::Transport::Http});
    ws.Route("POST", "/ws", "", GetParam().answer);
    const CurlResult r = Post(ws.Url("/ws"), "<pedido/>");
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.contentType, "text/xml; charset=utf-8");
    // Comparing the decoded value catches both errors: too little escaping breaks the parse or
    // loses text, too much leaves entities visible in the result.
    EXPECT_EQ(XPathString(r.body, GetParam().xpath), GetParam().expected) << r.body;
}

// Besides an entity and non-ASCII letters it contains a CDATA section, whose "]]>" would close an
// enclosing CDATA section early if it were copied in unchanged.
const std::string kInner = "<Resposta a=\"1\">S&amp;A <![CDATA[x]]> ção</Resposta>";

// local-name() spares registering namespace prefixes, while a bare step such as /faultstring or
// /return matches only an element in no namespace. In the error list the parentheses matter:
// (//x)[2] is the second match in the document, whereas //x[2] would be the second under each
// parent. Asking for the second message also checks that both entries were written in order.
INSTANTIATE_TEST_SUITE_P(
    All, MunicipalityXmlAnswer,
    ::testing::Values(
        XmlAnswerCase{"soapFault", CannedAnswer::SoapFault("Falha <grave> & \"total\""), 500,
                      "string(//*[local-name()='Fault']/faultstring)",
                      "Falha <grave> & \"total\""},
        XmlAnswerCase{"cdata",
                      CannedAnswer::CData(kInner, {.response = "EnviarResponse",
                                                   .result = "outputXML",
                                                   .ns = "http://ws.exemplo/"}),
                      200,
                      "string(//*[local-name()='EnviarResponse']/*[local-name()='outputXML'])",
                      kInner},
        XmlAnswerCase{"escaped", CannedAnswer::Escaped(kInner), 200,
                      "string(//*[local-name()='RespostaResponse']/return)", kInner},
        XmlAnswerCase{"errorList",
                      CannedAnswer::ErrorList(
                          {{"E1", "Um", ""}, {"E160", "Campo <x> & y", "Corrija"}}),
                      200,
                      "string((//*[local-name()='MensagemRetorno'])[2]"
                      "/*[local-name()='Mensagem'])",
                      "Campo <x> & y"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unpacks the answer with the base64 and gzip commands, so an encoding error cannot be hidden by a
// matching decoder of our own.
TEST(FakeMunicipality, GzipBase64JsonDecodesWithStandardTools) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "<Nfse numero=\"" + std::to_string(i) + "\">ção</Nfse>";
    const CannedAnswer answer = CannedAnswer::GzipBase64Json("xml", text);
    EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
    const std::string prefix = "{\"xml\":\"";
    ASSERT_EQ(answer.body.rfind(prefix, 0), 0u) << answer.body.substr(0, 40);
    // Cuts the 8-character prefix and the closing quote and brace. For {"xml":"AAAA"}, 14
    // characters long, that leaves 14 - 8 - 2 = 4.
    const std::string b64 =
        answer.body.substr(prefix.size(), answer.body.size() - prefix.size() - 2);
    // The base64 alphabet has no single quote, so the text can stand inside the shell's quotes;
    // printf adds no line break as echo would.
    EXPECT_EQ(Shell("printf %s '" + b64 + "' | base64 -d | gzip -dc"), text);
}

// --- Fake SMTP -----------------------------------------------------------------------------

struct MailCase {
    // Combines what the server demands with what the client offers; `expected` is the client's
    // result.
    const char* name;
    FakeSmtp::Tls serverTls;
    curl_usessl clientTls;
    const char* password;
    CURLcode expected;
};

void PrintTo(const MailCase& c, std::ostream* os) { *os << c.name; }
class SmtpSend : public ::testing::TestWithParam<MailCase> {};

// The message being sent and how much of it curl has already taken.
struct Upload {
    std::string data;
    std::size_t offset = 0;
};

// Hands curl the next piece, at most as much as its buffer holds. Once the offset reaches the end
// the count is 0, which tells curl that the message is complete.
std::size_t ReadUpload(char* buf, std::size_t size, std::size_t n, void* p) {
    auto* u = static_cast<Upload*>(p);
    const std::size_t count = std::min(size * n, u->data.size() - u->offset);
    std::copy_n(u->data.data() + u->offset, count, buf);
    u->offset += count;
    return count;
}

// Sends one message with curl and, if it is accepted, compares the envelope, content, TLS state
// and login the server recorded with what was sent.
TEST_P(SmtpSend, CurlDeliversOrIsRefused) {
    const MailCase& c = GetParam();
    FakeSmtp smtp({.tls = c.serverTls, .user = "nfse@empresa.test", .password = "segredo"});
    // The line that begins with a dot has to be doubled on the wire and undone by the receiver, so
    // comparing the data later checks both steps. The final CRLF lets the end-of-message mark
    // follow without an added line break.
    Upload upload{"Subject: NFS-e 123\r\n\r\nLinha 1\r\n.linha com ponto\r\n"};

    Curl curl(curl_easy_init(), curl_easy_cleanup);
    CurlList rcpt(curl_slist_append(nullptr, "<a@cliente.test>"), curl_slist_free_all);
    // Appending to a list that is not empty returns the same head, so the result can be ignored.
    curl_slist_append(rcpt.get(), "<b@cliente.test>");
    curl_easy_setopt(curl.get(), CURLOPT_URL, smtp.Url().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10'000L);
    // CURLUSESSL_ALL makes curl fail if it cannot get TLS; CURLUSESSL_NONE makes it stay in clear
    // text. The option takes a long, hence the cast.
    curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(c.clientTls));
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, Pki().CaPem().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, "nfse@empresa.test");
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, c.password);
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, "<nfse@empresa.test>");
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    const CURLcode code = curl_easy_perform(curl.get());
    ASSERT_EQ(code, c.expected) << curl_easy_strerror(code);
    // A refused delivery must leave no message behind, not even a partial one.
    if (c.expected != CURLE_OK) {
        EXPECT_TRUE(smtp.Messages().empty());
        return;
    }

    // curl can return before the server thread has stored the message, so wait for it, up to five
    // seconds, before reading the list.
    ASSERT_TRUE(smtp.WaitForMessages(1, 5s));
    const SmtpMessage m = smtp.Messages().at(0);
    // The addresses were given to curl in angle brackets and are recorded without them.
    EXPECT_EQ(m.from, "nfse@empresa.test");
    EXPECT_EQ(m.recipients, (std::vector<std::string>{"a@cliente.test", "b@cliente.test"}));
    EXPECT_EQ(m.data, upload.data);
    EXPECT_EQ(m.tls, c.serverTls != FakeSmtp::Tls::Off);
    EXPECT_EQ(m.authUser, "nfse@empresa.test");
}

// The two refusals come at different stages and give different codes: a wrong password fails at
// login even though TLS is in place, while a client that stays in clear text against a server
// demanding TLS fails when it tries to send.
INSTANTIATE_TEST_SUITE_P(
    All, SmtpSend,
    ::testing::Values(
        MailCase{"startTlsRequired", FakeSmtp::Tls::StartTlsRequired, CURLUSESSL_ALL, "segredo",
                 CURLE_OK},
        MailCase{"implicitTls", FakeSmtp::Tls::Implicit, CURLUSESSL_ALL, "segredo", CURLE_OK},
        MailCase{"plain", FakeSmtp::Tls::Off, CURLUSESSL_NONE, "segredo", CURLE_OK},
        MailCase{"wrongPassword", FakeSmtp::Tls::StartTls, CURLUSESSL_ALL, "errada",
                 CURLE_LOGIN_DENIED},
        MailCase{"tlsRequiredClientPlain", FakeSmtp::Tls::StartTlsRequired, CURLUSESSL_NONE,
                 "segredo", CURLE_SEND_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ABRASF service checks -----------------------------------------------------------------

constexpr const char* kNs204 = "http://www.abrasf.org.br/nfse.xsd";
// Repeated literally in kCabecalho100, because a constant cannot be spliced into a string literal;
// change both together.
constexpr const char* kNs100 = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";
// The version stands first in the attribute and again in versaoDados. Cases that alter it replace
// only the first occurrence, the attribute.
constexpr const char* kCabecalho204 =
    "<cabecalho versao=\"2.04\" xmlns=\"http://www.abrasf.org.br/nfse.xsd\">"
    "<versaoDados>2.04</versaoDados></cabecalho>";
constexpr const char* kCabecalho100 =
    "<cabecalho versao=\"1.00\" xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\">"
    "<versaoDados>1.00</versaoDados></cabecalho>";

// A small valid batch; `signature` goes after LoteRps, where the schema puts the batch's one.
std::string Lote(const std::string& quantidade, const std::string& signature) {
    // `quantidade` is text so that a case can pass "um" and break the schema's number type. The Id
    // "lote1" is what the signature template refers to.
    return std::string("<EnviarLoteRpsEnvio xmlns=\"") + kNs204 +
           "\"><LoteRps Id=\"lote1\" versao=\"2.04\"><NumeroLote>1</NumeroLote><Prestador>"
           "<CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj><InscricaoMunicipal>123456"
           "</InscricaoMunicipal></Prestador><QuantidadeRps>" + quantidade +
           "</QuantidadeRps><ListaRps><Rps><InfDeclaracaoPrestacaoServico Id=\"rps1\">"
           "<Competencia>2026-01-15</Competencia><Servico><Valores><ValorServicos>100.00"
           "</ValorServicos></Valores><IssRetido>2</IssRetido><ItemListaServico>01.01"
           "</ItemListaServico><Discriminacao>Consultoria</Discriminacao><CodigoMunicipio>"
           "4208203</CodigoMunicipio><ExigibilidadeISS>1</ExigibilidadeISS></Servico>"
           "<Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj><InscricaoMunicipal>"
           "123456</InscricaoMunicipal></Prestador><OptanteSimplesNacional>2"
           "</OptanteSimplesNacional><IncentivoFiscal>2</IncentivoFiscal>"
           "</InfDeclaracaoPrestacaoServico></Rps></ListaRps></LoteRps>" + signature +
           "</EnviarLoteRpsEnvio>";
}

// The empty DigestValue, SignatureValue and X509Certificate are filled in by xmlsec1. The
// reference "#lote1" limits the digest to the LoteRps element, so the signature covers the batch
// and not the root around it.
constexpr const char* kSignatureTemplate =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
    "<Reference URI=\"#lote1\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/>"
    "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/>"
    "</X509Data></KeyInfo></Signature>";

// The batch signed in its own document by the xmlsec1 command, without its XML declaration.
std::string SignLote(const std::string& keyPem, const std::string& certPem) {
    // The file names are fixed, so each call overwrites the files of the one before; the result is
    // returned as a string and does not depend on them afterwards.
    const std::string folder = Pki().Folder();
    const std::string in = folder + "/lote-template.xml", out = folder + "/lote-assinado.xml";
    // The temporary stream is closed at the end of this statement, so the template is completely
    // on disk before xmlsec1 reads it.
    std::ofstream(in) << Lote("1", kSignatureTemplate);
    // "--privkey-pem key,cert" signs with the key and supplies the certificate for KeyInfo.
    // Without a DTD nothing marks "Id" as an ID, so "--id-attr" has to say so or the reference
    // "#lote1" would not resolve.
    const std::string log = Shell("xmlsec1 --sign --privkey-pem '" + keyPem + "," + certPem +
                                  "' --id-attr:Id " + kNs204 + ":LoteRps --output '" + out +
                                  "' '" + in + "'");
    std::ifstream file(out);
    std::string signed_((std::istreambuf_iterator<char>(file)), {});
    // An XML declaration is allowed only at the very start of a document, so it must go before the
    // batch can be embedded as elements in an envelope. The line break that follows it is removed
    // next.
    if (signed_.rfind("<?xml", 0) == 0) signed_.erase(0, signed_.find("?>") + 2);
    while (!signed_.empty() && (signed_.front() == '\n')) signed_.erase(0, 1);
    // The template has the self-closing <SignatureValue/>, so an opening tag shows that a value
    // was written. On failure the test is marked failed with the tool's output, and the text is
    // still returned.
    if (signed_.find("<SignatureValue>") == std::string::npos) ADD_FAILURE() << log;
    return signed_;
}

// Signed once per process, so the cases share identical bytes and the external command is not run
// for each of them.
const std::string& SignedLote() {
    static const std::string lote = SignLote(Pki().ClientKeyPem(), Pki().ClientCertPem());
    return lote;
}

// `text` must not contain "]]>", which would end the section early.
std::string Cdata(const std::string& text) { return "<![CDATA[" + text + "]]>"; }

// An ABRASF request as the service description publishes it; parts given as written.
std::string AbrasfEnvelope(const std::string& element, const std::string& parts) {
    // The soapenv and nfse prefixes are declared on the root and so are in scope for anything
    // embedded as elements, which is what signatureBrokenByEmbedding uses.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope "
           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:nfse=\"http://nfse.abrasf.org.br\"><soapenv:Header/><soapenv:Body><nfse:" +
           element + ">" + parts + "</nfse:" + element + "></soapenv:Body></soapenv:Envelope>";
}

// Both part names are written without a prefix and so are in no namespace. The arguments are
// inserted as they are: the caller chooses between CDATA, escaping and raw elements.
std::string Parts(const std::string& cabecalho, const std::string& dados) {
    return "<nfseCabecMsg>" + cabecalho + "</nfseCabecMsg><nfseDadosMsg>" + dados +
           "</nfseDadosMsg>";
}

RecordedRequest AbrasfPost(const std::string& operation, const std::string& body,
                           std::string action = "") {
    RecordedRequest r;
    r.method = "POST";
    r.path = "/nfse";
    if (action.empty()) action = "\"http://nfse.abrasf.org.br/" + operation + "\"";
    r.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", action}};
    r.body = body;
    return r;
}

// The set sorts and removes duplicates, so problems coded E902, E900, E902 give "E900,E902" and
// the order of the checks does not matter. No problems give an empty string.
std::string Codes(const std::vector<ErrorMessage>& problems) {
    std::set<std::string> codes;
    for (const auto& p : problems) codes.insert(p.codigo);
    std::string out;
    for (const auto& c : codes) out += (out.empty() ? "" : ",") + c;
    return out;
}

// For failure messages: unlike Codes it keeps order, duplicates and texts.
std::string Describe(const std::vector<ErrorMessage>& problems) {
    std::string out;
    for (const auto& p : problems) out += p.codigo + " " + p.mensagem + "\n";
    return out;
}

// A request and the refusal codes a service check gives it.
struct ServiceCase {
    const char* name;
    // A function and not a finished request, so that the signing and the PKI behind it wait until
    // the test runs and do not happen at registration.
    std::function<RecordedRequest()> request;
    const char* codes;  // sorted, comma-separated; "" accepted
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }
class AbrasfCheck : public ::testing::TestWithParam<ServiceCase> {};

// The full set of codes must match, so an extra refusal fails the test just as a missing one does.
TEST_P(AbrasfCheck, AcceptsWhatTheServiceAcceptsAndRefusesTheRest) {
    const auto problems = CheckAbrasfRequest(GetParam().request());
    EXPECT_EQ(Codes(problems), GetParam().codes) << Describe(problems);
}

// Operation and SOAPAction are fixed here; cases vary only the parts and the name of the wrapper
// element, which normally ends in "Request".
RecordedRequest Lote204(const std::string& parts, const std::string& element = "RecepcionarLoteRpsRequest") {
    return AbrasfPost("RecepcionarLoteRps", AbrasfEnvelope(element, parts));
}

// The provider's identification is passed in because the layouts differ: 2.04 wraps Cnpj in
// CpfCnpj, 1.00 has Cnpj directly.
std::string ConsultarLote(const char* ns, const std::string& prestador) {
    return std::string("<ConsultarLoteRpsEnvio xmlns=\"") + ns + "\"><Prestador>" + prestador +
           "<InscricaoMunicipal>123456</InscricaoMunicipal></Prestador><Protocolo>ABC123"
           "</Protocolo></ConsultarLoteRpsEnvio>";
}

// Most cases change one thing in an otherwise acceptable request, so the code points to it. In
// this table E900 goes with a wrong envelope, header or kind of document, E901 with content the
// schema refuses and E902 with a signature that does not verify.
INSTANTIATE_TEST_SUITE_P(
    All, AbrasfCheck,
    ::testing::Values(
        ServiceCase{"signedBatchAsCdata",
                   [] { return Lote204(Parts(Cdata(kCabecalho204), Cdata(SignedLote()))); }, ""},
        ServiceCase{"signedBatchEscaped",
                   [] {
                       // The same two documents as in the CDATA case, escaped; both forms have the
                       // same text value, so both must be accepted.
                       return Lote204(Parts(XmlEscape(kCabecalho204), XmlEscape(SignedLote())));
                   },
                   ""},
        ServiceCase{"wrongOperationElement",
                   [] {
                       // Uses the bare operation name as the wrapper, without the "Request"
                       // ending.
                       return Lote204(Parts(Cdata(kCabecalho204), Cdata(SignedLote())),
                                      "RecepcionarLoteRps");
                   },
                   "E900"},
        ServiceCase{"qualifiedDataPart",
                   [] {
                       // The nfse prefix puts the data part into the service's namespace, while
                       // the part is expected in none.
                       return Lote204("<nfseCabecMsg>" + Cdata(kCabecalho204) +
                                      "</nfseCabecMsg><nfse:nfseDadosMsg>" + Cdata(SignedLote()) +
                                      "</nfse:nfseDadosMsg>");
                   },
                   "E900"},
        ServiceCase{"missingCabecalho",
                   [] { return Lote204("<nfseDadosMsg>" + Cdata(SignedLote()) + "</nfseDadosMsg>"); },
                   "E900"},
        ServiceCase{"wrongSoapAction",
                   [] {
                       // Body and operation are correct; only the namespace in the SOAPAction is
                       // another.
                       return AbrasfPost("RecepcionarLoteRps",
                                         AbrasfEnvelope("RecepcionarLoteRpsRequest",
                                                        Parts(Cdata(kCabecalho204),
                                                              Cdata(SignedLote()))),
                                         "http://tempuri.org/RecepcionarLoteRps");
                   },
                   "E900"},
        ServiceCase{"dataRootOfAnotherOperation",
                   [] {
                       // A valid query document, sent to the operation that receives batches.
                       return Lote204(Parts(Cdata(kCabecalho204),
                                            Cdata(ConsultarLote(kNs204, "<CpfCnpj><Cnpj>"
                                                                "11222333000181</Cnpj></CpfCnpj>"))));
                   },
                   "E900"},
        ServiceCase{"schemaError",
                   [] { return Lote204(Parts(Cdata(kCabecalho204), Cdata(Lote("um", "")))); },
                   "E901"},
        ServiceCase{"cabecalhoOfAnotherVersion",
                   [] {
                       std::string cabecalho = kCabecalho204;
                       // Only the attribute becomes 2.03; versaoDados still says 2.04. The batch
                       // is unsigned and yet only E900 is expected, so in this layout a missing
                       // signature is not an error in itself.
                       cabecalho.replace(cabecalho.find("2.04"), 4, "2.03");
                       return Lote204(Parts(Cdata(cabecalho), Cdata(Lote("1", ""))));
                   },
                   "E900"},
        // Signed on its own, then embedded as elements: the envelope's namespace declarations
        // enter the signed element's scope and change its canonical form.
        ServiceCase{"signatureBrokenByEmbedding",
                   [] { return Lote204(Parts(Cdata(kCabecalho204), SignedLote())); },
                   "E900,E902"},
        ServiceCase{"tamperedSignedValue",
                   [] {
                       std::string lote = SignedLote();
                       // Replaces 14 characters, 12 for the tag plus the digit and the next "<".
                       // The batch remains valid against the schema, so only the digest over
                       // LoteRps is wrong.
                       lote.replace(lote.find("<NumeroLote>1<"), 14, "<NumeroLote>2<");
                       return Lote204(Parts(Cdata(kCabecalho204), Cdata(lote)));
                   },
                   "E902"},
        ServiceCase{"signerNotFromTheTrustedCa",
                   [] {
                       // The signature is correct in itself, but its certificate was issued by the
                       // second CA, so the chain does not lead to the trusted one.
                       const std::string lote =
                           SignLote(Pki().UntrustedServerKeyPem(), Pki().UntrustedServerCertPem());
                       return Lote204(Parts(Cdata(kCabecalho204), Cdata(lote)));
                   },
                   "E902"},
        ServiceCase{"layout100Query",
                   [] {
                       // The same envelope and operation style with the older namespace: header
                       // and data are both 1.00 and must be accepted together.
                       return AbrasfPost("ConsultarLoteRps",
                                         AbrasfEnvelope("ConsultarLoteRpsRequest",
                                                        Parts(XmlEscape(kCabecalho100),
                                                              XmlEscape(ConsultarLote(
                                                                  kNs100, "<Cnpj>11222333000181"
                                                                          "</Cnpj>")))));
                   },
                   ""},
        ServiceCase{"layout100QueryWith204Cabecalho",
                   [] {
                       std::string cabecalho = kCabecalho100;
                       // The header attribute claims 2.04 while its namespace and the data part
                       // belong to layout 1.00.
                       cabecalho.replace(cabecalho.find("1.00"), 4, "2.04");
                       return AbrasfPost("ConsultarLoteRps",
                                         AbrasfEnvelope("ConsultarLoteRpsRequest",
                                                        Parts(Cdata(cabecalho),
                                                              Cdata(ConsultarLote(
                                                                  kNs100, "<Cnpj>11222333000181"
                                                                          "</Cnpj>")))));
                   },
                   "E900"}),
    [](const auto& info) { return std::string(info.param.name); });

// Under the switch a refused request is recorded with its refusal and answered in the WSDL's
// output shape; the route's answer goes only to accepted requests, and to every request
// without the switch.
TEST(FakeMunicipality, AbrasfChecksAnswerRefusalsBeforeRouting) {
    FakeMunicipality ws;
    ws.Route("POST", "/nfse", "", CannedAnswer::Success("<canned/>"));
    const std::string good = AbrasfEnvelope("RecepcionarLoteRpsRequest",
                                            Parts(Cdata(kCabecalho204), Cdata(SignedLote())));
    // The same signed batch as in `good`, but embedded as elements, which breaks the signature.
    const std::string bad = AbrasfEnvelope("RecepcionarLoteRpsRequest",
                                           Parts(Cdata(kCabecalho204), SignedLote()));
    const std::vector<std::string> action = {
        "SOAPAction: \"http://nfse.abrasf.org.br/RecepcionarLoteRps\""};

    // Sent before the switch is on: even the bad request gets the route's answer.
    EXPECT_EQ(Post(ws.Url("/nfse"), bad, {.headers = action}).body, "<canned/>");
    ws.CheckAbrasfRequests();
    EXPECT_EQ(Post(ws.Url("/nfse"), good, {.headers = action}).body, "<canned/>");
    // With the switch on, a body and action that are not ABRASF still go to the route and are not
    // refused.
    EXPECT_EQ(Post(ws.Url("/nfse"), "<pedido/>", {.headers = {"SOAPAction: urn:Outra"}}).body,
              "<canned/>");
    const CurlResult refused = Post(ws.Url("/nfse"), bad, {.headers = action});
    // The refusal comes as an ordinary SOAP answer with status 200; the error is in the content,
    // not in the HTTP status.
    EXPECT_EQ(refused.status, 200);
    // The text of outputXML is itself an XML document, so it is extracted here and parsed a second
    // time below. Fixing each level and the namespace checks the shape as well as the text.
    const std::string output = XPathString(
        refused.body,
        "string(/*[local-name()='Envelope']/*[local-name()='Body']"
        "/*[local-name()='RecepcionarLoteRpsResponse' and namespace-uri()='http://nfse.abrasf.org.br']"
        "/outputXML)");
    // The request has problems with two codes; last() reads the final message, which must be the
    // one about the signature.
    EXPECT_EQ(XPathString(output, "string(/*[local-name()='EnviarLoteRpsResposta' and "
                                  "namespace-uri()='http://www.abrasf.org.br/nfse.xsd']"
                                  "/*[local-name()='ListaMensagemRetorno']"
                                  "/*[local-name()='MensagemRetorno'][last()]/*[local-name()='Codigo'])"),
              "E902")
        << refused.body;

    const auto requests = ws.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // Sent before the switch was turned on, so it has no refusal although its body is the bad one.
    EXPECT_TRUE(requests[0].refusal.empty());
    EXPECT_TRUE(requests[1].refusal.empty()) << Describe(requests[1].refusal);
    EXPECT_TRUE(requests[2].refusal.empty());
    EXPECT_EQ(Codes(requests[3].refusal), "E900,E902");
    EXPECT_EQ(requests[3].body, bad);
}

TEST(AbrasfService, DataPartIsTheTextValueOfNfseDadosMsg) {
    // Both wrappings must decode to exactly the signed bytes; any other change to the text could
    // invalidate the signature.
    for (const std::string& dados : {Cdata(SignedLote()), XmlEscape(SignedLote())}) {
        EXPECT_EQ(AbrasfDataPart(Lote204(Parts(Cdata(kCabecalho204), dados))), SignedLote());
    }
}

// --- national service checks ---------------------------------------------------------------

constexpr const char* kDps =
    "<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\"><infDPS Id=\"DPS42024"
    "0421122233300018100001000000000000025\"><tpAmb>2</tpAmb><dhEmi>2024-05-10T09:30:00-03:00"
    "</dhEmi><verAplic>Trivela 1.0</verAplic><serie>1</serie><nDPS>25</nDPS><dCompet>2024-05-"
    "10</dCompet><tpEmit>1</tpEmit><cLocEmi>4202404</cLocEmi><prest><CNPJ>11222333000181</CNP"
    "J><IM>12345</IM><fone>4733221100</fone><email>fiscal@prestador.com.br</email><regTrib><o"
    "pSimpNac>1</opSimpNac><regEspTrib>0</regEspTrib></regTrib></prest><toma><CPF>12345678909"
    "</CPF><xNome>Maria da Silva &amp; Filhos</xNome><end><endNac><cMun>4202404</cMun><CEP>89"
    "010000</CEP></endNac><xLgr>Rua XV de Novembro</xLgr><nro>100</nro><xCpl>Sala 2</xCpl><xB"
    "airro>Centro</xBairro></end><email>maria@exemplo.com.br</email></toma><serv><locPrest><c"
    "LocPrestacao>4202404</cLocPrestacao></locPrest><cServ><cTribNac>010701</cTribNac><xDescS"
    "erv>Consultoria técnica: instalação e configuração da rede</xDescServ><cNBS>115013000</c"
    "NBS></cServ></serv><valores><vServPrest><vServ>1500.00</vServ></vServPrest><trib><tribMu"
    "n><tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN><pAliq>2.00</pAliq></tribMun><totTri"
    "b><indTotTrib>0</indTotTrib></totTrib></trib></valores></infDPS></DPS>";

// The reference must equal the Id of infDPS in kDps, where that Id is split over two literals and
// a text search will not find it whole. Unlike the batch template this one uses SHA-256.
constexpr const char* kDpsSignatureTemplate =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
    "<Reference URI=\"#DPS420240421122233300018100001000000000000025\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
    "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/>"
    "</X509Data></KeyInfo></Signature>";

// The DPS signed in its own document by the xmlsec1 command, without its XML declaration.
const std::string& SignedDps() {
    static const std::string dps = [] {
        std::string unsigned_ = kDps;
        // rfind locates the closing root tag, so the signature becomes the last child of DPS,
        // beside the infDPS element it refers to.
        unsigned_.insert(unsigned_.rfind("</DPS>"), kDpsSignatureTemplate);
        const std::string in = Pki().Folder() + "/dps-template.xml";
        const std::string out = Pki().Folder() + "/dps-assinada.xml";
        std::ofstream(in) << unsigned_;
        // Here "Id" has to be declared as an ID on infDPS, in the DPS namespace, for the reference
        // to resolve.
        const std::string log = Shell("xmlsec1 --sign --privkey-pem '" + Pki().ClientKeyPem() + "," +
                                      Pki().ClientCertPem() +
                                      "' --id-attr:Id http://www.sped.fazenda.gov.br/nfse:infDPS"
                                      " --output '" + out + "' '" + in + "'");
        std::ifstream file(out);
        std::string signed_((std::istreambuf_iterator<char>(file)), {});
        // Removes the declaration and the line break after it: 2 characters for "?>" and 1 for the
        // break.
        if (signed_.rfind("<?xml", 0) == 0) signed_.erase(0, signed_.find("?>") + 3);
        if (signed_.find("<SignatureValue>") == std::string::npos) ADD_FAILURE() << log;
        return signed_;
    }();
    return dps;
}

// The JSON is put together by hand, which works because base64 text needs no escaping. `member` is
// a parameter so that a case can put a document under the wrong name.
RecordedRequest NacionalPost(const std::string& member, const std::string& packed) {
    RecordedRequest r;
    r.method = "POST";
    r.path = "/nfse";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = "{\"" + member + "\":\"" + packed + "\"}";
    return r;
}

class NacionalCheck : public ::testing::TestWithParam<ServiceCase> {};

// Each case must also be recognised as carrying a national document, including the one that is not
// properly packed and the one under the event member; otherwise the server would have no reason to
// check it.
TEST_P(NacionalCheck, AcceptsWhatTheServiceAcceptsAndRefusesTheRest) {
    const RecordedRequest request = GetParam().request();
    EXPECT_TRUE(CarriesNacionalDocument(request));
    const auto problems = CheckNacionalRequest(request);
    EXPECT_EQ(Codes(problems), GetParam().codes) << Describe(problems);
}

// In contrast to the ABRASF batch, a missing signature is refused here: the unsigned document
// gives E902, and the case with a schema error, built from the unsigned text, gives both codes.
INSTANTIATE_TEST_SUITE_P(
    All, NacionalCheck,
    ::testing::Values(
        ServiceCase{"signedDps",
                     [] { return NacionalPost("dpsXmlGZipB64", GzipBase64(SignedDps())); }, ""},
        ServiceCase{"tamperedDps",
                     [] {
                         std::string dps = SignedDps();
                         // Replaces 9 characters, so the number changes from 25 to 26 while the
                         // document stays valid against the schema; only the signature fails.
                         dps.replace(dps.find("<nDPS>25<"), 9, "<nDPS>26<");
                         return NacionalPost("dpsXmlGZipB64", GzipBase64(dps));
                     },
                     "E902"},
        ServiceCase{"unsignedDps",
                     [] { return NacionalPost("dpsXmlGZipB64", GzipBase64(kDps)); }, "E902"},
        ServiceCase{"schemaError",
                     [] {
                         std::string dps = kDps;
                         // Removes the whole 16-character serie element, which the schema
                         // requires.
                         dps.erase(dps.find("<serie>1</serie>"), 16);
                         return NacionalPost("dpsXmlGZipB64", GzipBase64(dps));
                     },
                     "E901,E902"},
        ServiceCase{"notPacked", [] { return NacionalPost("dpsXmlGZipB64", "PERQUw=="); }, "E900"},
        ServiceCase{"dpsInTheEventMember",
                     [] {
                         // Properly packed and signed, but a DPS where an event request belongs:
                         // both the kind of document and the schema are wrong, while the signature
                         // still verifies.
                         return NacionalPost("pedidoRegistroEventoXmlGZipB64",
                                             GzipBase64(SignedDps()));
                     },
                     "E900,E901"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakeMunicipality, NacionalChecksAnswerRefusalsBeforeRouting) {
    FakeMunicipality ws;
    // Status 201 distinguishes the route's own answer from a refusal, which comes with 400.
    ws.Route("POST", "/nfse", "", CannedAnswer::Json("{\"ok\":true}", 201));
    ws.CheckNacionalRequests();
    const std::vector<std::string> json = {"Content-Type: application/json"};
    // The temporary request lives until the end of the full expression, so the body curl merely
    // points to is still there during the transfer.
    const CurlResult accepted =
        Post(ws.Url("/nfse"), NacionalPost("dpsXmlGZipB64", GzipBase64(SignedDps())).body,
             {.headers = json});
    EXPECT_EQ(accepted.status, 201);
    const CurlResult refused =
        Post(ws.Url("/nfse"), NacionalPost("dpsXmlGZipB64", GzipBase64(kDps)).body, {.headers = json});
    // Here a refusal is an HTTP error with a JSON body, unlike the ABRASF refusal, which has
    // status 200.
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("{\"erros\":[{\"Codigo\":\"E902\",\"Descricao\":"), std::string::npos)
        << refused.body;
    const auto requests = ws.Requests();
    // Accepted and refused requests are both recorded; only the second has a refusal attached.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].refusal.empty()) << Describe(requests[0].refusal);
    EXPECT_EQ(Codes(requests[1].refusal), "E902");
}

}  // namespace
