// The REST client against the fake municipality: what reaches the wire (verb, headers, body,
// credentials, client certificate), TLS verification, redirects, the refusal to send
// credentials without TLS, messages without secrets, and answers written to files.
#include "platform/corrado/corrado.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/rtl/paths.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"

namespace kvo::testing {
namespace {

using namespace std::chrono_literals;

class CorradoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("corrado-test"));
        client_.Connection().ExtraCaFile = TestPki::Shared().CaPem();
    }
    void TearDown() override { rtl::RemoveTree(dir_); }

    template <class F>
    static std::string FailureOf(F&& f) {
        try {
            f();
        } catch (const ECorradoError& e) {
            return e.what();
        }
        return "<no exception>";
    }

    std::string dir_;
    TkvoCorrado client_;
};

TEST_F(CorradoTest, PostsOverHttpsWithClientCertificateBasicAuthAndHeaders) {
    FakeMunicipality server({.clientCert = FakeMunicipality::ClientCert::Required});
    server.Route("POST", "/api/nfse", "", CannedAnswer::Success("<ok>ação</ok>"));
    client_.Connection().CertificatePath = TestPki::Shared().ClientPfx();
    client_.Connection().CertificatePassword = TestPki::Shared().PfxPassword();
    client_.SetBasicAuth("usuario", "s3nha");
    client_.SetContentType("application/xml");
    client_.AddHeader("X-Municipio", "3550308\r\nX-Injetado: 1");

    EXPECT_EQ(client_.Request("post", server.Url("/api/nfse"), 5000, "<pedido>ç</pedido>"),
              "<ok>ação</ok>");

    ASSERT_EQ(server.Requests().size(), 1u);
    const RecordedRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.tls);
    EXPECT_NE(request.clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);
    EXPECT_EQ(request.Header("Authorization"), "Basic dXN1YXJpbzpzM25oYQ==");
    EXPECT_EQ(request.Header("Content-Type"), "application/xml");
    EXPECT_EQ(request.Header("X-Municipio"), "3550308X-Injetado: 1");
    EXPECT_EQ(request.Header("X-Injetado"), "");
    EXPECT_EQ(request.body, "<pedido>ç</pedido>");
}

TEST_F(CorradoTest, EachVariantSendsItsVerbBodyAndAuthorization) {
    FakeMunicipality server;
    server.Route("*", "/r", "", CannedAnswer::Success("{}", "application/json"));
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* method;
        const char* body;
        const char* authorization;
        const char* soapAction;
    };
    const std::string url = server.Url("/r");
    const Case cases[] = {
        {"GET", [&] { client_.Request("GET", url, 0, ""); }, "GET", "", "", ""},
        {"PUT", [&] { client_.Request("PUT", url, 0, "{\"a\":1}"); }, "PUT", "{\"a\":1}", "", ""},
        {"DELETE", [&] { client_.Request("DELETE", url, 0, ""); }, "DELETE", "", "", ""},
        {"token", [&] { client_.RequestWithAction("POST", url, "urn:Acao", "text/xml", 0, "abc", "<x/>"); },
         "POST", "<x/>", "Bearer abc", "urn:Acao"},
        {"scheme given",
         [&] { client_.RequestWithAction("POST", url, "", "text/xml", 0, "Token abc", "<x/>"); },
         "POST", "<x/>", "Token abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        c.call();
        ASSERT_EQ(server.Requests().size(), 1u);
        const RecordedRequest request = server.Requests()[0];
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.Header("Authorization"), c.authorization);
        EXPECT_EQ(request.SoapAction(), c.soapAction);
    }
    EXPECT_NE(FailureOf([&] { client_.Request("GE T", url, 0, ""); }).find("Método HTTP inválido"),
              std::string::npos);
}

TEST_F(CorradoTest, TheBodyGoesInTheConfiguredEncodingUnlessUtf8IsAsked) {
    FakeMunicipality server;
    server.Route("POST", "/r", "", CannedAnswer::Success("ok"));
    client_.SetEncoding("ISO-8859-1");
    client_.Request("POST", server.Url("/r"), 0, "ç");
    client_.RequestUtf8("POST", server.Url("/r"), 0, "ç");
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[0].body, "\xE7");
    EXPECT_EQ(server.Requests()[1].body, "ç");
}

TEST_F(CorradoTest, ServersThatFailVerificationAreRefusedUnlessTheHostIgnoresThem) {
    for (auto kind : {FakeMunicipality::ServerCert::Untrusted, FakeMunicipality::ServerCert::WrongHost}) {
        FakeMunicipality server({.serverCert = kind});
        server.Route("GET", "/r", "", CannedAnswer::Success("ok"));
        EXPECT_NE(FailureOf([&] { client_.Request("GET", server.Url("/r"), 5000, ""); })
                      .find("Falha na comunicação com " + server.Url("/r")),
                  std::string::npos);
        client_.Connection().IgnoreInvalidCertificates = true;
        EXPECT_EQ(client_.Request("GET", server.Url("/r"), 5000, ""), "ok");
        client_.Connection().IgnoreInvalidCertificates = false;
    }
}

TEST_F(CorradoTest, CredentialsNeverGoOverPlainHttpUnlessTheCallerSaysSo) {
    FakeMunicipality server({.transport = FakeMunicipality::Transport::Http});
    server.Route("POST", "/r", "", CannedAnswer::Success("ok"));
    const std::string url = server.Url("/r");
    const std::function<void()> withCredentials[] = {
        [&] { client_.SetBasicAuth("u", "segredo"); },
        [&] { client_.SetAuthorization("Bearer segredo"); },
        [&] { client_.AddHeader("authorization", "segredo"); },
    };
    for (const auto& set : withCredentials) {
        client_.SetBasicAuth("", "");
        client_.SetAuthorization("");
        client_.ClearHeaders();
        set();
        const std::string failure = FailureOf([&] { client_.Request("POST", url, 0, "x"); });
        EXPECT_NE(failure.find("Credenciais não são enviadas sem conexão segura"), std::string::npos);
        EXPECT_EQ(failure.find("segredo"), std::string::npos);
    }
    EXPECT_TRUE(server.Requests().empty());

    client_.SetAllowCredentialsOverHttp(true);
    EXPECT_EQ(client_.Request("POST", url, 0, "x"), "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "segredo");
}

TEST_F(CorradoTest, RefusedAnswersKeepStatusAndBodyAndMessagesHideQueryAndUserInfo) {
    FakeMunicipality server;
    server.Route("GET", "/r", "", CannedAnswer::Json("{\"erro\":\"E160\"}", 400));
    const std::string url = "https://user:pw@127.0.0.1:" + std::to_string(server.Port()) +
                            "/r?token=SEGREDO";
    try {
        client_.Request("GET", url, 0, "");
        FAIL() << "no exception";
    } catch (const ECorradoError& e) {
        EXPECT_EQ(e.HttpStatus(), 400);
        EXPECT_EQ(e.Body(), "{\"erro\":\"E160\"}");
        const std::string message = e.what();
        EXPECT_NE(message.find("respondeu HTTP 400"), std::string::npos) << message;
        EXPECT_EQ(message.find("SEGREDO"), std::string::npos) << message;
        EXPECT_EQ(message.find("pw@"), std::string::npos) << message;
    }
    server.Stop();
    const std::string refused = FailureOf([&] { client_.Request("GET", url, 2000, ""); });
    EXPECT_EQ(refused.find("SEGREDO"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("pw@"), std::string::npos) << refused;
}

TEST_F(CorradoTest, RedirectsAreFollowedOnlyWhenAskedFromHttpsToHttpsAndBounded) {
    FakeMunicipality server;
    FakeMunicipality other;
    FakeMunicipality plain({.transport = FakeMunicipality::Transport::Http});
    auto redirect = [](const std::string& to) {
        return CannedAnswer::Success("", "text/plain", 302).WithHeader("Location", to);
    };
    server.Route("GET", "/final", "", CannedAnswer::Success("fim"));
    server.Route("GET", "/vai", "", redirect(server.Url("/final")));
    server.Route("GET", "/outro", "", redirect(other.Url("/final")));
    server.Route("GET", "/http", "", redirect(plain.Url("/final")));
    server.Route("GET", "/laco", "", redirect(server.Url("/laco")));
    other.Route("GET", "/final", "", CannedAnswer::Success("outro"));
    plain.Route("GET", "/final", "", CannedAnswer::Success("inseguro"));

    EXPECT_NE(FailureOf([&] { client_.Request("GET", server.Url("/vai"), 0, ""); })
                  .find("HTTP 302 (redirecionamento não seguido)"),
              std::string::npos);
    client_.SetFollowRedirects(true);
    EXPECT_EQ(client_.Request("GET", server.Url("/vai"), 0, ""), "fim");
    EXPECT_NE(FailureOf([&] { client_.Request("GET", server.Url("/http"), 0, ""); })
                  .find("sem conexão segura recusado"),
              std::string::npos);
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_NE(FailureOf([&] { client_.Request("GET", server.Url("/laco"), 0, ""); })
                  .find("redirecionamentos demais"),
              std::string::npos);

    // Credentials stay with the origin they were given for.
    client_.SetBasicAuth("usuario", "senha");
    client_.SetAuthorization("Bearer segredo");
    EXPECT_EQ(client_.Request("GET", server.Url("/outro"), 0, ""), "outro");
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].Header("Authorization"), "");
}

TEST_F(CorradoTest, ASlowServerFailsWithTheTimeOut) {
    FakeMunicipality server;
    server.Route("GET", "/lento", "", CannedAnswer::Slow(3000ms, CannedAnswer::Success("tarde")));
    EXPECT_NE(FailureOf([&] { client_.Request("GET", server.Url("/lento"), 300, ""); })
                  .find("tempo limite esgotado (300 ms)"),
              std::string::npos);
}

TEST_F(CorradoTest, FileRequestsReplaceTheTargetOnlyWithACompleteAnswerWithinTheCap) {
    FakeMunicipality server;
    server.Route("GET", "/pdf", "", CannedAnswer::Success(std::string(5000, 'P'), "application/pdf"));
    server.Route("POST", "/imprimir", "", CannedAnswer::Success("%PDF-1.4", "application/pdf"));
    server.Route("GET", "/cortado", "", CannedAnswer::Truncated(std::string(4000, 'T'), 100));
    const std::string target = dir_ + "sub/nota.pdf";

    client_.Download(server.Url("/pdf"), target, false);
    EXPECT_EQ(rtl::ReadFileBytes(target), std::string(5000, 'P'));

    client_.PostToFile("POST", server.Url("/imprimir"), "<nota/>", dir_ + "sub\\impresso.pdf");
    EXPECT_EQ(rtl::ReadFileBytes(dir_ + "sub/impresso.pdf"), "%PDF-1.4");
    EXPECT_EQ(server.Requests().back().body, "<nota/>");

    client_.SetMaxDownloadBytes(1000);
    EXPECT_NE(FailureOf([&] { client_.RequestToFile("GET", server.Url("/pdf"), target, 0); })
                  .find("excede o limite de 1000 bytes"),
              std::string::npos);
    client_.SetMaxDownloadBytes(TkvoCorrado::kDefaultMaxDownloadBytes);
    EXPECT_NE(FailureOf([&] { client_.Download(server.Url("/cortado"), target, false); }), "<no exception>");
    EXPECT_EQ(rtl::ReadFileBytes(target), std::string(5000, 'P'));
    // No temporary file is left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ + "sub")) ++files;
    EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace kvo::testing
