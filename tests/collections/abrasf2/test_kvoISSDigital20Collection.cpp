// The ISSDIGITAL20 collection against the fake municipality: the table and its refusals, the
// answer decoding, the DPS signed one by one (xmlsec1), the asynchronous send in its own
// operation and the batch query signed whatever the city's switches say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoISSDigital20Collection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

using kvoISSDigital20Collection::DecodificarRespostaISSDIGITAL20;

// Follows a batch of DPS in the national namespace from signing to the posted message and back to
// the decoded answer. LoteDps builds the unsigned input, the engine signs it, and Verificam hands
// the outcome to xmlsec1, taken either straight from the signing or out of the request body. Tests
// that depend on the city's switches change them through MudarChave before running the command,
// since signing and validation read them during the run. The answer decoder is tested apart, with
// no engine or server.
constexpr const char* kNacionalNs = "http://www.sped.fazenda.gov.br/nfse";

// Builds a batch with the DPS numbers 11 and 12 under the Ids "x11" and "x12". The "x" makes the
// given Ids differ from those the signing writes, so a test can tell whether an Id was replaced.
std::string LoteDps() {
    const auto dps = [](const char* numero) {
        return std::string("<Dps><infDPS Id=\"x") + numero + "\"><IdentificacaoDps><Numero>" + numero +
               "</Numero></IdentificacaoDps><xDesc>Servico</xDesc></infDPS></Dps>";
    };
    return std::string("<RecepcionarLoteDpsEnvio xmlns=\"") + kNacionalNs + "\"><LoteDps><ListaDps>" + dps("11") +
           dps("12") + "</ListaDps></LoteDps></RecepcionarLoteDpsEnvio>";
}

class ISSDigital20Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("ISSDIGITAL20");
        // The batch query sends this registration in its IM element.
        engine_->SetInscricaoMunicipal("12345");
    }

    // xmlsec1 on every signature, the Id attributes of infDPS and infConsulta registered.
    ::testing::AssertionResult Verificam(const std::string& aXml, int aQuantas) {
        // Without a DTD xmlsec1 cannot know which attribute is an Id, so a reference such as
        // "#RPS_12" resolves only for the elements named here with their namespace.
        return AssinaturasVerificam(dir_ + "dps.xml", aXml, aQuantas,
                                    {std::string(kNacionalNs) + ":infDPS", std::string(kNacionalNs) + ":infConsulta"});
    }
};

TEST_F(ISSDigital20Test, TheTableAndItsRefusals) {
    std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    const std::vector<std::string> esperado{
        "EnviarLoteRPS", "AssinarXML", "ConsultarLoteRPS", "ExtractEscapedContent", "GerarRegisterXml",
        "ConsultarNFSe", "ConsultarSituacaoLoteRPS", "ConsultarNotasTomadas", "CancelarNFSe", "ConsultarNFSePorRPS",
        "AssinarXML_ViaProxy", "ConsultarNota_ViaProxy", "Enviar_ViaProxy", "ObterLinkImpressaoNfse",
        "ObterPdfExporta"};
    // This has to stop the test, because with a shorter list the subtraction below would point
    // before the start of the vector.
    ASSERT_GE(comandos.size(), esperado.size());
    // Just the tail is compared, in order; the rows that stand before the collection's own are
    // left out.
    EXPECT_EQ(std::vector<std::string>(comandos.end() - static_cast<long>(esperado.size()), comandos.end()), esperado);

    const std::string mensagem = "Essa operação não é suportada para esta cidade.";
    std::vector<CasoColecao> casos;
    // The rows pass no parameters, so the refusal has to come before any complaint about a missing
    // one.
    for (const char* alias : {"ConsultarNFSe", "ConsultarSituacaoLoteRPS", "ConsultarNotasTomadas", "CancelarNFSe",
                              "ConsultarNFSePorRPS"})
        casos.push_back({alias, alias, {}, "", "", {}, nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>, mensagem});
    casos.push_back({"unified note query runs the refused query", "ConsultarNota_ViaProxy", {{"NumeroNota", "3"}}, "",
                     "", {}, nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>, mensagem});
    RodarTodos(casos);
}

// Entities must be decoded before the declarations are cut: in the first case the inner
// declaration is still "&lt;?xml" at the start and can be recognised only once decoded.
TEST(ISSDigital20Decoding, EntitiesCDataAndEveryDeclarationGo) {
    struct Caso {
        const char* nome;
        std::string resposta;
        std::string esperada;
    } casos[] = {
        {"outer and escaped inner declarations",
         "<?xml version=\"1.0\"?><r>&lt;?xml version=\"1.0\" encoding=\"UTF-8\"?&gt;&lt;a&gt;1&lt;/a&gt;</r>",
         "<r><a>1</a></r>"},
        {"CDATA markers", "<r><![CDATA[<?xml version='1.0'?><a/>]]></r>", "<r><a/></r>"},
        {"a declaration without its end stays from there on", "<r/><?xml version=\"1.0\"", "<r/><?xml version=\"1.0\""},
    };
    for (const Caso& c : casos) EXPECT_EQ(DecodificarRespostaISSDIGITAL20(c.resposta), c.esperada) << c.nome;
}

TEST_F(ISSDigital20Test, EachDpsIsSignedUnderItsNewIdAndThereIsNoBatchSignature) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteDps()}});
    // Two signatures for two DPS; a signature over the batch would make three.
    ASSERT_TRUE(Verificam(assinado, 2));
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='infDPS'])[2]/@Id"), "RPS_12");

    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    const std::string semAssinatura = Run("AssinarXML", {{"XML", LoteDps()}});
    EXPECT_EQ(CountSignatures(semAssinatura), 0) << semAssinatura;
    // With signing switched off the Id keeps its given value, so the renaming belongs to the
    // signing step.
    EXPECT_EQ(NodeText(semAssinatura, "(//*[local-name()='infDPS'])[1]/@Id"), "x11");
}

TEST_F(ISSDigital20Test, TheBatchGoesOutInItsOwnOperationAndAnswersTheProtocol) {
    // The small batch of LoteDps holds just what signing needs, so schema validation is switched
    // off before the send.
    MudarChave("ValidarEsquemaXmlEnvio=1", "ValidarEsquemaXmlEnvio=0");
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteDps()}});
    // The result is escaped XML with a declaration of its own, so the protocol can be found only
    // after the answer is decoded.
    Responder("<RecepcionarDpsResponse><RecepcionarDpsResult>&lt;?xml version=\"1.0\" encoding=\"UTF-8\"?&gt;"
              "&lt;RecepcionarLoteDpsResposta&gt;&lt;Protocolo&gt;PR-5&lt;/Protocolo&gt;&lt;/RecepcionarLoteDpsResposta&gt;"
              "</RecepcionarDpsResult></RecepcionarDpsResponse>");
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", assinado}}), "PR-5");
    ASSERT_EQ(server_.Requests().size(), 1u);
    const RecordedRequest pedido = server_.Requests()[0];
    // The SOAP action ends in a slash with no operation name after it, so the operation is
    // recognised by the element in the body.
    EXPECT_TRUE(rtl::EndsText("/", pedido.SoapAction())) << pedido.SoapAction();
    EXPECT_NE(pedido.body.find("RecepcionarDpsRequest"), std::string::npos) << pedido.body;
    // The signatures are verified again on the posted data, since a change made while wrapping it
    // in the envelope would break them.
    EXPECT_TRUE(Verificam(DataPart(pedido.body), 2));
}

TEST_F(ISSDigital20Test, TheBatchQueryIsSignedEvenWhenTheCitySignsNothing) {
    // Both switches are turned off, so the one signature found below can come only from the query
    // itself.
    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    MudarChave("GerarAssinaturaXml=1", "GerarAssinaturaXml=0");
    // The inner document comes as CDATA; if the markers stayed, Situacao would be plain text and
    // the XPath below would find no element.
    Responder("<ConsultarLoteDpsResponse><ConsultarLoteDpsResult><![CDATA[<?xml version=\"1.0\"?><Resposta>"
              "<Situacao>4</Situacao></Resposta>]]></ConsultarLoteDpsResult></ConsultarLoteDpsResponse>");
    const std::string resposta = Run("ConsultarLoteRPS", {{"Protocolo", "PR-5"}});
    EXPECT_EQ(resposta.find("<?xml"), std::string::npos) << resposta;
    EXPECT_EQ(NodeText(resposta, "//*[local-name()='Situacao']"), "4") << resposta;
    ASSERT_EQ(server_.Requests().size(), 1u);
    const std::string dados = DataPart(server_.Requests()[0].body);
    ASSERT_TRUE(Verificam(dados, 1));
    EXPECT_EQ(NodeText(dados, "//*[local-name()='infConsulta']/@Id"), "1");
    EXPECT_EQ(NodeText(dados, "//*[local-name()='Protocolo']"), "PR-5");
    EXPECT_EQ(NodeText(dados, "//*[local-name()='IM']"), "12345");
}

}  // namespace
}  // namespace kvo::testing
