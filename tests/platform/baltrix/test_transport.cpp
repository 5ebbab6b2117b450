// SOAP posting against the in-process fake municipality: what goes on the wire, TLS trust and
// client certificates, and each kind of transport failure.
#include <gtest/gtest.h>

#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/transport.h"
#include "platform/rtl/paths.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"

namespace kvo {
namespace {

using testing::CannedAnswer;
using testing::FakeMunicipality;
using testing::TestPki;
using namespace std::chrono_literals;

const TestPki& Pki() {
    return TestPki::Shared();
}

constexpr const char* kContentType = "text/xml; charset=\"utf-8\"";
constexpr const char* kEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><Enviar>Conceição"
    "</Enviar></soap:Body></soap:Envelope>";

// A Baltrix object as the engine configures it: the test CA trusted, the client PFX set.
void Configure(TkvoBaltrix& baltrix) {
    baltrix.Http().ContentType = kContentType;
    baltrix.Http().ExtraCaFile = Pki().CaPem();
    baltrix.Http().CertificateKind = kCertificateKindFile;
    baltrix.Http().CertificatePath = Pki().ClientPfx();
    baltrix.Http().CertificatePassword = Pki().PfxPassword();
    baltrix.Http().TimeOutMs = 10'000;
}

FakeMunicipality::Options Https(
    FakeMunicipality::ClientCert client,
    FakeMunicipality::ServerCert server = FakeMunicipality::ServerCert::Trusted) {
    FakeMunicipality::Options options;
    options.clientCert = client;
    options.serverCert = server;
    return options;
}

TEST(BaltrixTransport, PostsTheEnvelopeOverHttpsWithTheClientCertificate) {
    struct Case {
        const char* name;
        int kind;
        std::string path;
        std::string bytes;
    };
    const Case cases[] = {
        {"pfx file", kCertificateKindFile, Pki().ClientPfx(), ""},
        {"legacy RC2-40 pfx file", kCertificateKindFile, Pki().LegacyPfx(), ""},
        {"pfx bytes in memory", kCertificateKindMemory, "", Pki().ClientPfxBytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMunicipality server(Https(FakeMunicipality::ClientCert::Required));
        std::string answer = testing::SoapEnvelope("<EnviarResponse>ok</EnviarResponse>");
        server.Route("POST", "/nfse/ws", "http://nfse.abrasf.org.br/Enviar",
                     CannedAnswer::Success(answer));
        TkvoBaltrix baltrix;
        Configure(baltrix);
        baltrix.Http().CertificateKind = c.kind;
        baltrix.Http().CertificatePath = c.path;
        baltrix.Http().CertificateBytes = c.bytes;

        EXPECT_EQ(
            baltrix.PostSOAP(server.Url("/nfse/ws"), kEnvelope, "http://nfse.abrasf.org.br/Enviar",
                             "EnviarResult", "http://nfse.abrasf.org.br"),
            answer);

        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& sent = requests[0];
        EXPECT_EQ(sent.method, "POST");
        EXPECT_TRUE(sent.tls);
        EXPECT_NE(sent.clientCertSubject.find(TestPki::kClientCommonName), std::string::npos)
            << sent.clientCertSubject;
        EXPECT_EQ(sent.clientChainCertificates, 1u) << "the PFX's chain goes with the certificate";
        EXPECT_EQ(sent.Header("Content-Type"), kContentType);
        EXPECT_EQ(sent.Header("SOAPAction"), "\"http://nfse.abrasf.org.br/Enviar\"");
        EXPECT_EQ(sent.Header("Expect"), "");
        EXPECT_EQ(sent.body, kEnvelope);
    }
}

// The handle is reused: nothing of one post may leak into the next.
TEST(BaltrixTransport, EachPostSendsOnlyItsOwnHeaders) {
    FakeMunicipality server(FakeMunicipality::Options{FakeMunicipality::Transport::Http});
    server.Route("POST", "/ws", "", CannedAnswer::Success(testing::SoapEnvelope("<r/>")));
    TkvoBaltrix baltrix;
    Configure(baltrix);
    baltrix.PostSOAP(server.Url("/ws"), kEnvelope, "urn:Primeira", "", "");
    baltrix.PostSOAP(server.Url("/ws"), kEnvelope, "", "", "");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"urn:Primeira\"");
    bool hasAction = false;
    for (const auto& [name, value] : requests[1].headers) {
        if (name == "SOAPAction") hasAction = true;
    }
    EXPECT_FALSE(hasAction);
}

// A proxy named by the environment must not capture the post when none is configured.
TEST(BaltrixTransport, EnvironmentProxyIsIgnoredWithoutAConfiguredProxy) {
    FakeMunicipality server(FakeMunicipality::Options{FakeMunicipality::Transport::Http});
    server.Route("POST", "/ws", "", CannedAnswer::Success(testing::SoapEnvelope("<r/>")));
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    TkvoBaltrix baltrix;
    Configure(baltrix);
    EXPECT_NO_THROW(baltrix.PostSOAP(server.Url("/ws"), kEnvelope, "", "", ""));
    ::unsetenv("http_proxy");
}

TEST(BaltrixTransport, SoapFaultWithHttp500IsTheAnswer) {
    FakeMunicipality server(Https(FakeMunicipality::ClientCert::None));
    server.Route("POST", "/ws", "", CannedAnswer::SoapFault("Lote inválido"));
    TkvoBaltrix baltrix;
    Configure(baltrix);
    std::string answer = baltrix.PostSOAP(server.Url("/ws"), kEnvelope, "urn:Enviar", "", "");
    EXPECT_NE(answer.find("Fault"), std::string::npos);
    EXPECT_NE(answer.find("Lote inválido"), std::string::npos);
}

TEST(BaltrixTransport, ServerTrustNeedsTheExtraCaOrTheHostsExplicitChoice) {
    using ServerCert = FakeMunicipality::ServerCert;
    struct Case {
        const char* name;
        ServerCert serverCert;
        bool extraCa;
        bool ignoreInvalid;
        bool accepted;
    };
    const Case cases[] = {
        {"trusted through the extra CA", ServerCert::Trusted, true, false, true},
        {"test CA unknown to the system", ServerCert::Trusted, false, false, false},
        {"untrusted issuer", ServerCert::Untrusted, true, false, false},
        {"wrong host name", ServerCert::WrongHost, true, false, false},
        {"untrusted, ignored by the host", ServerCert::Untrusted, false, true, true},
        {"wrong host, ignored by the host", ServerCert::WrongHost, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMunicipality server(Https(FakeMunicipality::ClientCert::None, c.serverCert));
        server.Route("POST", "/ws", "", CannedAnswer::Success(testing::SoapEnvelope("<r/>")));
        TkvoBaltrix baltrix;
        Configure(baltrix);
        if (!c.extraCa) baltrix.Http().ExtraCaFile.clear();
        baltrix.Http().IgnoreInvalidCertificates = c.ignoreInvalid;
        if (c.accepted) {
            EXPECT_NO_THROW(baltrix.PostSOAP(server.Url("/ws"), kEnvelope, "", "", ""));
        } else {
            try {
                baltrix.PostSOAP(server.Url("/ws"), kEnvelope, "", "", "");
                ADD_FAILURE() << "accepted";
            } catch (const EBaltrixTransportError& e) {
                EXPECT_EQ(e.Kind(), TransportErrorKind::Tls) << e.what();
            }
            EXPECT_TRUE(server.Requests().empty());
        }
    }
}

// A port bound but not listening: connecting to it is refused at once.
class ClosedPort {
public:
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(BaltrixTransport, EachFailureRaisesItsKindWithoutTheQueryOrPassword) {
    struct Case {
        const char* name;
        CannedAnswer answer;
        TransportErrorKind kind;
        const char* password = nullptr;  // the client PFX password to configure
        bool clientCertificate = true;
        // With TLS 1.3 the server's refusal of a missing client certificate may reach the client
        // as a reset before its alert is read, depending on timing.
        std::optional<TransportErrorKind> alsoAccepted = std::nullopt;
    };
    const std::string fault = testing::SoapEnvelope("<x/>");
    Case cases[] = {
        {"time-out", CannedAnswer::Slow(3s), TransportErrorKind::Timeout},
        {"empty body", CannedAnswer::Empty(), TransportErrorKind::Empty},
        {"html page", CannedAnswer::Html("<!DOCTYPE html><html><body>Manutenção</body></html>"),
         TransportErrorKind::Html},
        {"truncated body", CannedAnswer::Truncated(fault, 20), TransportErrorKind::Truncated},
        {"http error without fault",
         CannedAnswer::Success("Serviço indisponível", "text/plain", 503),
         TransportErrorKind::Http},
        {"redirect not followed",
         CannedAnswer::Success("", "text/plain", 302).WithHeader("Location", "/outro?t=SEGREDO"),
         TransportErrorKind::Http},
        {"wrong client certificate password", CannedAnswer::Success(fault), TransportErrorKind::Tls,
         "senha-errada"},
        {"no client certificate", CannedAnswer::Success(fault), TransportErrorKind::Tls, nullptr,
         false, TransportErrorKind::Network},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMunicipality server(Https(FakeMunicipality::ClientCert::Required));
        server.Route("POST", "/ws", "", c.answer);
        TkvoBaltrix baltrix;
        Configure(baltrix);
        // Only the time-out case waits for the time-out; the others must not hit it on a
        // loaded machine.
        baltrix.Http().TimeOutMs = c.kind == TransportErrorKind::Timeout ? 500 : 20000;
        if (c.password != nullptr) baltrix.Http().CertificatePassword = c.password;
        if (!c.clientCertificate) baltrix.Http().CertificatePath.clear();
        try {
            baltrix.PostSOAP(server.Url("/ws?tokenAuth=SEGREDO"), kEnvelope, "urn:a", "", "");
            ADD_FAILURE() << "no error";
        } catch (const EBaltrixTransportError& e) {
            std::string message = e.what();
            if (!(c.alsoAccepted && e.Kind() == *c.alsoAccepted)) {
                EXPECT_EQ(e.Kind(), c.kind) << message;
            }
            EXPECT_NE(message.find(server.Url("/ws")), std::string::npos) << message;
            EXPECT_EQ(message.find("SEGREDO"), std::string::npos) << message;
            if (c.password != nullptr) {
                EXPECT_EQ(message.find(c.password), std::string::npos);
            }
            // Only an answer that began to arrive says the request may have been acted on.
            EXPECT_EQ(message.find("pode tê-la processado") != std::string::npos,
                      c.kind == TransportErrorKind::Truncated)
                << message;
        }
    }
}

TEST(BaltrixTransport, RefusedConnectionRaisesRefused) {
    ClosedPort closed;
    TkvoBaltrix baltrix;
    Configure(baltrix);
    try {
        baltrix.PostSOAP("http://127.0.0.1:" + std::to_string(closed.Port()) + "/ws", kEnvelope, "",
                         "", "");
        ADD_FAILURE() << "no error";
    } catch (const EBaltrixTransportError& e) {
        EXPECT_EQ(e.Kind(), TransportErrorKind::Refused) << e.what();
    }
}

TEST(BaltrixTransport, AnswerIsDecodedToUtf8) {
    struct Case {
        const char* name;
        std::string body;
        const char* contentType;
        const char* fallback;
        std::string expected;
    };
    const std::string latin1Body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>S\xE3o</a>";
    const std::string utf8Declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>São</a>";
    const Case cases[] = {
        {"charset of the header", "<a>S\xE3o</a>", "text/xml; charset=ISO-8859-1", "",
         "<a>São</a>"},
        {"quoted charset", "<a>S\xE3o</a>", "text/xml; charset=\"windows-1252\"", "", "<a>São</a>"},
        {"charset of the declaration", latin1Body, "text/xml", "", utf8Declared},
        {"header wins over declaration",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>São</a>", "text/xml; charset=utf-8", "",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>São</a>"},
        {"fallback of the settings", "<a>S\xE3o</a>", "text/xml", "ISO-8859-1", "<a>São</a>"},
        {"UTF-8 byte-order mark dropped", "\xEF\xBB\xBF<a>São</a>", "text/xml", "", "<a>São</a>"},
        {"undeclared invalid UTF-8 read as Windows-1252", "<a>\x80</a>", "", "", "<a>€</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(baltrix::DecodeAnswer(c.body, c.contentType, c.fallback), c.expected);
    }
}

TEST(BaltrixTransport, AnswersOverTheCapFailAtOnceAlsoWhenTheyInflate) {
    constexpr long long kCap = 1 << 20;
    const std::string big = testing::SoapEnvelope(std::string(2 * kCap, 'x'));
    const std::string within = testing::SoapEnvelope(std::string(kCap / 2, 'x'));
    struct Case {
        const char* name;
        CannedAnswer answer;
        bool refused;
    };
    Case cases[] = {
        {"plain body over the cap", CannedAnswer::Success(big), true},
        {"small gzip body inflating over the cap",
         CannedAnswer::Success(testing::Gzip(big)).WithHeader("Content-Encoding", "gzip"), true},
        {"gzip body inflating within the cap",
         CannedAnswer::Success(testing::Gzip(within)).WithHeader("Content-Encoding", "gzip"),
         false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMunicipality server(Https(FakeMunicipality::ClientCert::None));
        server.Route("POST", "/ws", "", c.answer);
        TkvoBaltrix baltrix;
        Configure(baltrix);
        baltrix.Http().MaxAnswerBytes = kCap;
        try {
            const std::string answer = baltrix.PostSOAP(server.Url("/ws"), kEnvelope, "", "", "");
            EXPECT_FALSE(c.refused) << "accepted " << answer.size() << " bytes";
            EXPECT_EQ(answer, within);
        } catch (const EBaltrixTransportError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_EQ(e.Kind(), TransportErrorKind::TooLarge) << e.what();
            EXPECT_NE(std::string(e.what()).find("excede o limite de 1048576 bytes"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(BaltrixTransport, UrlsInMessagesLoseCredentialsQueryAndFragment) {
    EXPECT_EQ(baltrix::UrlForMessages("https://u:senha@h.gov.br:8443/ws/a.asmx?wsdl&t=1#x"),
              "https://h.gov.br:8443/ws/a.asmx");
    EXPECT_EQ(baltrix::UrlForMessages("http://h/p/?tokenAuth=abc"), "http://h/p/");
    EXPECT_EQ(baltrix::UrlForMessages("http://h/a@b"), "http://h/a@b");
}

TEST(BaltrixTransport, ConfigureAcceptsOnlyHttpLibs) {
    TkvoBaltrix baltrix;
    EXPECT_NO_THROW(baltrix.Configure("HttpLibs", "wininet,sbb"));
    try {
        baltrix.Configure("Proxy", "x");
        ADD_FAILURE() << "accepted";
    } catch (const EBaltrixError& e) {
        EXPECT_NE(std::string(e.what()).find("Proxy"), std::string::npos);
    }
}

// The extra authorities file is read once and again whenever it changes, never served stale.
TEST(BaltrixTransport, TheExtraAuthoritiesFileIsReadAgainWhenItChanges) {
    const std::string pasta = rtl::MakePrivateTempDir("ca-file");
    const std::string arquivo = pasta + "/cas.pem";
    const std::string uma = rtl::ReadFileBytes(Pki().CaPem());
    const std::string outra = rtl::ReadFileBytes(Pki().UntrustedCaPem());

    rtl::WriteFileBytes(arquivo, uma);
    EXPECT_EQ(baltrix::LoadCaFile(arquivo).size(), 1u);
    EXPECT_EQ(baltrix::LoadCaFile(arquivo).size(), 1u);
    rtl::WriteFileBytes(arquivo, uma + outra);
    EXPECT_EQ(baltrix::LoadCaFile(arquivo).size(), 2u);
    rtl::WriteFileBytes(arquivo, "not a certificate");
    EXPECT_THROW(baltrix::LoadCaFile(arquivo), EBaltrixError);
    rtl::RemoveTree(pasta);
    EXPECT_THROW(baltrix::LoadCaFile(arquivo), EBaltrixError);
}

}  // namespace
}  // namespace kvo
