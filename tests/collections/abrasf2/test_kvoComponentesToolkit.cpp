// The signer and REST client as provider commands drive them: signatures checked by xmlsec1
// in place, refusals that never hand back the document unsigned, and the REST requests as
// the fake municipality receives them (verb, body, content type, client certificate).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/collection_cases.h"
#include "collections/toolkit/kvoComponentesToolkit.h"

namespace kvo::testing {
namespace {

// An unsigned cancellation request whose signable element has the Id C1. The signing cases refer
// to it by that Id or by the element's name, and two of the refusals reuse it.
const std::string kCancelamento =
    std::string("<CancelarNfseEnvio xmlns=\"") + kAbrasf204Ns +
    "\"><Pedido><InfPedidoCancelamento Id=\"C1\"><IdentificacaoNfse><Numero>5</Numero></IdentificacaoNfse>"
    "<CodigoCancelamento>1</CodigoCancelamento></InfPedidoCancelamento></Pedido></CancelarNfseEnvio>";

// Matching on local-name() makes the path independent of namespaces. It requires an Rps below
// GerarNfseEnvio, so a batch document has no match, which one of the refusals relies on.
constexpr const char* kRpsDoGerarNfse = R"(//*[local-name()="GerarNfseEnvio"]//*[local-name()="Rps"])";

// The tests reach the signer and the REST client through helpers that take engine_, so a
// collection has to be selected first. None of them runs a command of SH3 by name.
class ComponentesTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("SH3");
    }
};

// One signing request and what its result must show. A filled referencia is the Id the signature
// points to; an empty one leaves the choice to config.Elemento and gives a reference to the whole
// document, URI="".
struct CasoAssinatura {
    const char* nome;
    TkvoConfigSelvano config;
    std::string xml;
    const char* referencia;
    // Texts the signed document holds.
    std::vector<std::string> contem;
};

TEST_F(ComponentesTest, TheSignerSignsWhatTheCommandAsksAndTheSignatureVerifiesInPlace) {
    // The designated initialisers set only what a case is about, and the remaining options keep
    // the defaults of TkvoConfigSelvano. A changed default therefore changes what these cases
    // exercise.
    const std::vector<CasoAssinatura> casos{
        {"by Id, both transforms", {.Elemento = "InfPedidoCancelamento", .Transformacoes = tpAmbas}, kCancelamento,
         "C1", {"URI=\"#C1\"", "xmldsig#enveloped-signature", "REC-xml-c14n-20010315"}},
        {"by element name, the whole document, key data", 
         {.ComPin = false, .Elemento = "InfPedidoCancelamento", .Transformacoes = tpAmbas, .DadosAdicionais = daAmbos},
         kCancelamento, "", {"URI=\"\"", "<KeyValue>", "<X509SubjectName>"}},
        {"an RPS inside the RPS path", {.Elemento = "InfDeclaracaoPrestacaoServico", .CaminhoNoRps = kRpsDoGerarNfse},
         Fixture("Abrasf22/GerarNfseEnvio.xml"), "R1", {"URI=\"#R1\""}},
    };
    for (const CasoAssinatura& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string assinado = AssinarComSelvano(*engine_, c.config, c.xml, c.referencia);
        // The second argument is the number of signatures the document must hold.
        EXPECT_TRUE(AssinaturasValidas(assinado, 1));
        // A valid signature alone does not tell which reference, transforms or key data were used,
        // so the expected fragments are looked up in the text.
        for (const std::string& texto : c.contem) EXPECT_NE(assinado.find(texto), std::string::npos) << texto;
    }
}

TEST_F(ComponentesTest, TheSignerRaisesTheSignatureErrorInsteadOfReturningTheDocument) {
    // A null senha leaves the certificate password set by the fixture in place.
    struct Recusa {
        const char* nome;
        TkvoConfigSelvano config;
        std::string xml;
        const char* referencia;
        const char* senha;
        const char* mensagem;
    };
    // Each case fails at a different point: finding the element, locating it under the RPS path,
    // parsing the XML, and opening the certificate. The wrong password has to stay last, because
    // it is set on the shared engine and not put back, so a case after it would fail for that
    // reason instead of its own.
    const std::vector<Recusa> casos{
        {"element missing", {.Elemento = "InfDeclaracaoPrestacaoServico"}, kCancelamento, "", nullptr,
         "Elemento a assinar não encontrado: InfDeclaracaoPrestacaoServico"},
        {"a batch where one RPS is expected", {.CaminhoNoRps = kRpsDoGerarNfse}, LoteSincrono(), "R1", nullptr,
         "O elemento a assinar não está no nó do RPS"},
        {"not XML", {}, "<CancelarNfseEnvio>", "C1", nullptr, "XML inválido para assinatura"},
        {"wrong certificate password", {}, kCancelamento, "C1", "errada", "Senha do certificado inválida"},
    };
    for (const Recusa& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.senha != nullptr) engine_->SetSenhaCertificado(c.senha);
        // A try block is used instead of a throw assertion so that a document returned by mistake
        // is printed and the message can be examined. An exception of another type is not caught
        // here and fails the test.
        try {
            const std::string assinado = AssinarComSelvano(*engine_, c.config, c.xml, c.referencia);
            ADD_FAILURE() << "signed:\n" << assinado;
        } catch (const EkvoNFSeSignatureException& e) {
            // The expected text may stand anywhere in the message, so words around it do not
            // matter.
            EXPECT_NE(std::string(e.what()).find(c.mensagem), std::string::npos) << e.what();
        }
    }
}

// Adds two servers to the fixture: servico_ is registered as the city's service through UseServer,
// while outro_ stays unknown to the engine. The contrast between them shows where the client
// certificate goes.
class ComponentesRestTest : public ComponentesTest {
protected:
    void SetUp() override {
        ComponentesTest::SetUp();
        UseServer(servico_);
        arquivo_ = dir_ + "saida/nota.pdf";
        // The folder is created beforehand, so the tests do not depend on the client creating it.
        rtl::ForceDirectories(dir_ + "saida");
    }

    // With the certificate optional, a connection without one is still accepted and recorded with
    // an empty subject. If it were required, the tests could not tell "not sent" from a failed
    // connection.
    FakeMunicipality servico_{{.clientCert = FakeMunicipality::ClientCert::Optional}};
    FakeMunicipality outro_{{.clientCert = FakeMunicipality::ClientCert::Optional}};
    std::string arquivo_;
};

TEST_F(ComponentesRestTest, TheRequestGoesAsGivenAndTheCertificateOnlyToTheCitysService) {
    servico_.Route("POST", "/api", "", CannedAnswer::Json("{\"ok\":\"sim\"}"));
    outro_.Route("GET", "/nota", "", CannedAnswer::Html("<html>Nota nº 5</html>"));

    // The body contains a non-ASCII letter, so the comparison below also shows that the text
    // arrives without a change of encoding.
    EXPECT_EQ(RequisicaoRest(*engine_, "POST", servico_.Url("/api"), 6000, "application/json", "{\"a\":\"ç\"}"),
              "{\"ok\":\"sim\"}");
    EXPECT_EQ(ObterPaginaRest(*engine_, outro_.Url("/nota")), "<html>Nota nº 5</html>");

    // The sizes are asserted before indexing, and they also show that neither call was sent twice.
    ASSERT_EQ(servico_.Requests().size(), 1u);
    const RecordedRequest post = servico_.Requests()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.Header("Content-Type"), "application/json");
    EXPECT_EQ(post.body, "{\"a\":\"ç\"}");
    EXPECT_NE(post.clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);
    ASSERT_EQ(outro_.Requests().size(), 1u);
    EXPECT_EQ(outro_.Requests()[0].method, "GET");
    // The empty subject means that no certificate was presented to the host outside the city's
    // service.
    EXPECT_EQ(outro_.Requests()[0].clientCertSubject, "");
}

TEST_F(ComponentesRestTest, PostAndSaveWritesTheAnswerAndAFailureLeavesTheFileAlone) {
    // The size and the line break make a truncated or altered file show up in the byte comparison.
    const std::string pdf = "%PDF-1.4\n" + std::string(4096, 'x');
    // Even the city's own host gets no certificate from the print post.
    servico_.Route("POST", "/pdf", "", CannedAnswer::Success(pdf, "application/pdf"));
    PostarESalvarRest(*engine_, servico_.Url("/pdf"), "html=%3Cb%3E&zoom=1.10", arquivo_);
    EXPECT_EQ(rtl::ReadFileBytes(arquivo_), pdf);
    ASSERT_EQ(servico_.Requests().size(), 1u);
    EXPECT_EQ(servico_.Requests()[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // The form text is already percent-encoded and must arrive as given. Encoding it again would
    // turn %3C into %253C.
    EXPECT_EQ(servico_.Requests()[0].body, "html=%3Cb%3E&zoom=1.10");
    EXPECT_EQ(servico_.Requests()[0].clientCertSubject, "");

    // The same path now answers 500 with an HTML page, while the file from the first call is still
    // on disk.
    servico_.Route("POST", "/pdf", "", CannedAnswer::Html("<html>erro</html>", 500));
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // message begins with this prefix. The detail after it is left open.
    EXPECT_EQ(MessageOf<EkvoNFSeComunicationServerErrorException>(
                  [&] { PostarESalvarRest(*engine_, servico_.Url("/pdf"), "html=x", arquivo_); })
                  .rfind("Ocorreu um erro durante a comunicação com o servidor: ", 0),
              0u);
    // The file still holds the first PDF, so the error page was not written over it and the file
    // was not emptied.
    EXPECT_EQ(rtl::ReadFileBytes(arquivo_), pdf);
    // The page request reports a failed answer with the same exception type, here for a path that
    // has no route.
    EXPECT_THROW(ObterPaginaRest(*engine_, outro_.Url("/sem-rota")), EkvoNFSeComunicationServerErrorException);
}

}  // namespace
}  // namespace kvo::testing
