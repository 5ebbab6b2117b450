// Proves the test PKI and the fake servers work, through clients that share no code with them:
// libcurl, the openssl and gzip commands, libxml2.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <openssl/provider.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_municipality.h"
#include "support/fake_smtp.h"
#include "support/test_pki.h"

using namespace kvo::testing;
using namespace std::chrono_literals;

namespace {

const TestPki& Pki() { return TestPki::Shared(); }

std::string Shell(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
    return out;
}

std::string IsoUtc(std::chrono::sys_seconds t) {
    const std::time_t tt = t.time_since_epoch().count();
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
    return buf;
}

struct CurlResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string contentType;
};

struct PostOptions {
    std::vector<std::string> headers{};  // Content-Type text/xml unless one is given
    const std::string* pfx = nullptr;  // PKCS#12 bytes
    long timeoutMs = 10'000;
};

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

using Curl = std::unique_ptr<CURL, void (*)(CURL*)>;
using CurlList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

CurlResult Post(const std::string& url, const std::string& body, const PostOptions& o = {}) {
    Curl c(curl_easy_init(), curl_easy_cleanup);
    CurlList headers(curl_slist_append(nullptr, "Expect:"), curl_slist_free_all);
    bool typeGiven = false;
    for (const auto& h : o.headers) {
        curl_slist_append(headers.get(), h.c_str());
        typeGiven = typeGiven || h.rfind("Content-Type:", 0) == 0;
    }
    if (!typeGiven) curl_slist_append(headers.get(), "Content-Type: text/xml; charset=utf-8");
    CurlResult r;
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c.get(), CURLOPT_CAINFO, Pki().CaPem().c_str());
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, o.timeoutMs);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &r.body);
    if (o.pfx) {
        curl_blob blob{const_cast<char*>(o.pfx->data()), o.pfx->size(), CURL_BLOB_COPY};
        curl_easy_setopt(c.get(), CURLOPT_SSLCERT_BLOB, &blob);
        curl_easy_setopt(c.get(), CURLOPT_SSLCERTTYPE, "P12");
        curl_easy_setopt(c.get(), CURLOPT_KEYPASSWD, Pki().PfxPassword().c_str());
    }
    r.code = curl_easy_perform(c.get());
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
    char* type = nullptr;
    if (curl_easy_getinfo(c.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        r.contentType = type;
    return r;
}

// The string value of an XPath expression over a document, or "<not XML>".
std::string XPathString(const std::string& xml, const char* expr) {
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET),
        xmlFreeDoc);
    if (!doc) return "<not XML>";
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(
        xmlXPathNewContext(doc.get()), xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> value(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr), ctx.get()),
        xmlXPathFreeObject);
    if (!value || value->type != XPATH_STRING) return "<no string>";
    return reinterpret_cast<const char*>(value->stringval);
}

// --- Test PKI ------------------------------------------------------------------------------

struct PfxCase {
    const char* name;
    const std::string& (TestPki::*file)() const;
    const char* extraFlags;
    std::vector<const char*> algorithms;  // as `openssl pkcs12 -info` names them
    bool current;                         // within its validity period
};

void PrintTo(const PfxCase& c, std::ostream* os) { *os << c.name; }
class PkiPfx : public ::testing::TestWithParam<PfxCase> {};

TEST_P(PkiPfx, HoldsTheClientCertificateWithTheStatedEncryption) {
    const PfxCase& c = GetParam();
    const std::string pfx = (Pki().*c.file)();
    const std::string read = "openssl pkcs12 -in '" + pfx + "' -passin pass:" +
                             Pki().PfxPassword() + " -nokeys -clcerts " + c.extraFlags;

    const std::string info = Shell(read + " -info -noout");
    for (const char* algorithm : c.algorithms) EXPECT_NE(info.find(algorithm), std::string::npos)
        << algorithm << " not in:\n" << info;

    const std::string cert = Shell(read + " | openssl x509 -noout -subject -serial -enddate "
                                          "-nameopt RFC2253,-esc_msb -dateopt iso_8601");
    EXPECT_NE(cert.find("CN=EMPRESA TESTE LTDA:11222333000181,OU=Certificado PJ A1"),
              std::string::npos) << cert;
    EXPECT_NE(cert.find("O=ICP-Brasil"), std::string::npos) << cert;
    const auto now = std::chrono::system_clock::now();
    if (c.current) {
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

TEST(Pki, PfxBytesAreTheFileContents) {
    EXPECT_EQ(Shell("cat '" + Pki().ClientPfx() + "'"), Pki().ClientPfxBytes());
    EXPECT_EQ(Shell("cat '" + Pki().LegacyPfx() + "'"), Pki().LegacyPfxBytes());
}

// --- Fake municipality ---------------------------------------------------------------------

TEST(FakeMunicipality, RoutesBySoapActionAndRecordsEachRequest) {
    FakeMunicipality ws({.clientCert = FakeMunicipality::ClientCert::Required});
    ws.Route("POST", "/ws", "urn:Enviar", CannedAnswer::Success("<enviar/>"));
    ws.Route("POST", "/ws", "", CannedAnswer::Success("<qualquer/>"));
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
        SCOPED_TRACE(c.path + (c.headers.empty() ? "" : " " + c.headers[0]));
        const CurlResult r = Post(ws.Url(c.path), "<pedido/>",
                                  {.headers = c.headers, .pfx = &Pki().ClientPfxBytes()});
        ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.body);
        }
    }

    const auto requests = ws.Requests();
    ASSERT_EQ(requests.size(), cases.size());
    const RecordedRequest& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/ws");
    EXPECT_EQ(first.body, "<pedido/>");
    EXPECT_EQ(first.Header("soapaction"), "\"urn:Enviar\"");
    EXPECT_EQ(first.Header("REMOTE_ADDR"), "");
    EXPECT_TRUE(first.tls);
    EXPECT_NE(first.clientCertSubject.find("CN=EMPRESA TESTE LTDA:11222333000181"),
              std::string::npos) << first.clientCertSubject;
    EXPECT_EQ(requests[3].path, "/ws");
    EXPECT_EQ(requests[3].query, "op=1");
}

struct ClientCertCase {
    const char* name;
    const std::string& (TestPki::*pfx)() const;  // nullptr: no client certificate
    bool accepted;
};

void PrintTo(const ClientCertCase& c, std::ostream* os) { *os << c.name; }
class MunicipalityClientCert : public ::testing::TestWithParam<ClientCertCase> {};

TEST_P(MunicipalityClientCert, RequiredCertificateMustBeValid) {
    FakeMunicipality ws({.clientCert = FakeMunicipality::ClientCert::Required});
    ws.Route("POST", "/ws", "", CannedAnswer::Success("<ok/>"));
    const auto pfx = GetParam().pfx;
    const CurlResult r = Post(ws.Url("/ws"), "<pedido/>", {.pfx = pfx ? &(Pki().*pfx)() : nullptr});
    if (GetParam().accepted) {
        EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
        EXPECT_EQ(ws.Requests().size(), 1u);
    } else {
        EXPECT_NE(r.code, CURLE_OK);
        EXPECT_TRUE(ws.Requests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, MunicipalityClientCert,
    ::testing::Values(ClientCertCase{"valid", &TestPki::ClientPfxBytes, true},
                      ClientCertCase{"none", nullptr, false},
                      ClientCertCase{"expired", &TestPki::ExpiredPfxBytes, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ServerCertCase {
    const char* name;
    FakeMunicipality::ServerCert cert;
    CURLcode expected;
};

void PrintTo(const ServerCertCase& c, std::ostream* os) { *os << c.name; }
class MunicipalityServerCert : public ::testing::TestWithParam<ServerCertCase> {};

TEST_P(MunicipalityServerCert, ClientVerifiesTheServer) {
    FakeMunicipality ws({.serverCert = GetParam().cert});
    ws.Route("POST", "/ws", "", CannedAnswer::Success("<ok/>"));
    EXPECT_EQ(Post(ws.Url("/ws"), "<pedido/>").code, GetParam().expected);
}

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

    EXPECT_EQ(Post(ws.Url("/ws"), "<pedido/>", legacyCert).code, CURLE_SSL_CERTPROBLEM);

    ASSERT_NE(OSSL_PROVIDER_load(nullptr, "legacy"), nullptr);
    ASSERT_NE(OSSL_PROVIDER_load(nullptr, "default"), nullptr);
    const CurlResult r = Post(ws.Url("/ws"), "<pedido/>", legacyCert);
    EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    ASSERT_EQ(ws.Requests().size(), 1u);
    EXPECT_NE(ws.Requests()[0].clientCertSubject.find(TestPki::kClientCommonName),
              std::string::npos);
}

struct FailureCase {
    const char* name;
    FakeMunicipality::Transport transport;
    CannedAnswer answer;
    CURLcode expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
class MunicipalityFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MunicipalityFailure, ClientSeesTheFault) {
    FakeMunicipality ws({.transport = GetParam().transport});
    ws.Route("POST", "/ws", "", GetParam().answer);
    const CurlResult r = Post(ws.Url("/ws"), "<pedido/>", {.timeoutMs = 500});
    EXPECT_EQ(r.code, GetParam().expected) << curl_easy_strerror(r.code);
    EXPECT_EQ(ws.Requests().size(), 1u);
}

const std::string kLongBody(5000, 'x');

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
    FakeMunicipality ws({.transport = FakeMunicipality::Transport::Http});
    ws.Route("POST", "/ws", "", GetParam().answer);
    const CurlResult r = Post(ws.Url("/ws"), "<pedido/>");
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.contentType, "text/xml; charset=utf-8");
    EXPECT_EQ(XPathString(r.body, GetParam().xpath), GetParam().expected) << r.body;
}

const std::string kInner = "<Resposta a=\"1\">S&amp;A <![CDATA[x]]> ção</Resposta>";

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

TEST(FakeMunicipality, GzipBase64JsonDecodesWithStandardTools) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "<Nfse numero=\"" + std::to_string(i) + "\">ção</Nfse>";
    const CannedAnswer answer = CannedAnswer::GzipBase64Json("xml", text);
    EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
    const std::string prefix = "{\"xml\":\"";
    ASSERT_EQ(answer.body.rfind(prefix, 0), 0u) << answer.body.substr(0, 40);
    const std::string b64 =
        answer.body.substr(prefix.size(), answer.body.size() - prefix.size() - 2);
    EXPECT_EQ(Shell("printf %s '" + b64 + "' | base64 -d | gzip -dc"), text);
}

// --- Fake SMTP -----------------------------------------------------------------------------

struct MailCase {
    const char* name;
    FakeSmtp::Tls serverTls;
    curl_usessl clientTls;
    const char* password;
    CURLcode expected;
};

void PrintTo(const MailCase& c, std::ostream* os) { *os << c.name; }
class SmtpSend : public ::testing::TestWithParam<MailCase> {};

struct Upload {
    std::string data;
    std::size_t offset = 0;
};

std::size_t ReadUpload(char* buf, std::size_t size, std::size_t n, void* p) {
    auto* u = static_cast<Upload*>(p);
    const std::size_t count = std::min(size * n, u->data.size() - u->offset);
    std::copy_n(u->data.data() + u->offset, count, buf);
    u->offset += count;
    return count;
}

TEST_P(SmtpSend, CurlDeliversOrIsRefused) {
    const MailCase& c = GetParam();
    FakeSmtp smtp({.tls = c.serverTls, .user = "nfse@empresa.test", .password = "segredo"});
    Upload upload{"Subject: NFS-e 123\r\n\r\nLinha 1\r\n.linha com ponto\r\n"};

    Curl curl(curl_easy_init(), curl_easy_cleanup);
    CurlList rcpt(curl_slist_append(nullptr, "<a@cliente.test>"), curl_slist_free_all);
    curl_slist_append(rcpt.get(), "<b@cliente.test>");
    curl_easy_setopt(curl.get(), CURLOPT_URL, smtp.Url().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10'000L);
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
    if (c.expected != CURLE_OK) {
        EXPECT_TRUE(smtp.Messages().empty());
        return;
    }

    ASSERT_TRUE(smtp.WaitForMessages(1, 5s));
    const SmtpMessage m = smtp.Messages().at(0);
    EXPECT_EQ(m.from, "nfse@empresa.test");
    EXPECT_EQ(m.recipients, (std::vector<std::string>{"a@cliente.test", "b@cliente.test"}));
    EXPECT_EQ(m.data, upload.data);
    EXPECT_EQ(m.tls, c.serverTls != FakeSmtp::Tls::Off);
    EXPECT_EQ(m.authUser, "nfse@empresa.test");
}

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

}  // namespace
