// The Siam collection as its case table against the fake municipality: the table order, the
// refusals, the batch send on the city's batch action, the unsigned signing command, the
// unsigned cancellation with its reason and the named roots of error answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSiamCollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

class SiamTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        // The city names the synchronous operation as its batch action, as Siam cities do.
        UsarColecao("Siam", "SoapActionRecepcionarLoteRps=RecepcionarLoteRpsSincrono\n");
    }
};

TEST_F(SiamTest, TheTableIsTheAbrasf22OneWithItsEightRowsInOrder) {
    std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    ASSERT_GE(comandos.size(), 8u);
    const std::vector<std::string> fim(comandos.end() - 8, comandos.end());
    EXPECT_EQ(fim, (std::vector<std::string>{"GerarXMLPorRQ4", "EnviarLoteRPS", "AssinarXML_ViaProxy", "CancelarNFSe",
                                             "ConsultarLoteRPS", "Enviar_ViaProxy", "ConsultarNota_ViaProxy",
                                             "ConsultarNFSePorRPS_ViaProxy"}));
}

TEST_F(SiamTest, TheCaseTable) {
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"query by RPS refused", "ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"batch query: an escaped Erro alone names the root", "ConsultarLoteRPS", {{"Protocolo", "20/24"}},
         "<ConsultarLoteRpsResponse xmlns:a=\"urn:a\"><a:xmlString>&lt;?xml version=\"1.0\" encoding=\"UTF-8\"?&gt;"
         "&lt;Erro&gt;x&lt;/Erro&gt;</a:xmlString></ConsultarLoteRpsResponse>",
         "ConsultarLoteRps", {{"//*[local-name()='Protocolo']", "20/24"}},
         [](const std::string& r) {
             EXPECT_NE(r.find("&lt;ConsultarLoteRpsResposta&gt;&lt;Erro&gt;x&lt;/Erro&gt;&lt;/ConsultarLoteRpsResposta&gt;"),
                       std::string::npos)
                 << r;
             EXPECT_EQ(r.find("?xml"), std::string::npos) << r;
         }},
    };
    RodarTodos(casos);
}

// The synchronous batch keeps the 2.x operation but goes out as the batch reception, whose
// action is the city's SoapActionRecepcionarLoteRps.
TEST_F(SiamTest, TheSynchronousBatchGoesOutOnTheCitysBatchAction) {
    const CasoColecao envio{"synchronous send", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}},
                            "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">"
                            "<NumeroLote>7</NumeroLote></EnviarLoteRpsSincronoResposta>",
                            "RecepcionarLoteRpsSincrono", {{"//*[local-name()='LoteRps']/*[local-name()='NumeroLote']", "7"}}};
    Rodar(envio);
    // The kind is what makes the engine read the city's action, not the item's.
    auto& enviar = dynamic_cast<TkvoSOAPItem&>(engine_->Comando("EnviarLoteRPS"));
    enviar.Parametros().SetParametroByName("EnvioSincrono", "TRUE");
    EXPECT_EQ(enviar.RetornaTipoServico(), ssnRecepcionarLoteRps);
    EXPECT_EQ(enviar.RetornaNomeServico(), "RecepcionarLoteRpsSincrono");
}

TEST_F(SiamTest, TheSigningCommandCorrectsAndCompactsWithoutSigning) {
    const std::string xml = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    EXPECT_EQ(CountSignatures(xml), 0) << xml;
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    EXPECT_EQ(NodeText(xml, "//*[local-name()='LoteRps']/*[local-name()='NumeroLote']"),
              NodeText(LoteSincrono(), "//*[local-name()='LoteRps']/*[local-name()='NumeroLote']"));
}

// No published schema of the provider: the reason element is outside the ABRASF 2.04 one, so
// the municipality's schema check is off for this request; its shape is asserted here.
TEST_F(SiamTest, TheCancellationIsOneUnsignedRequestWithItsReason) {
    server_.CheckAbrasfRequests(false);
    Responder("<CancelarNfseResponse xmlns:a=\"urn:a\"><a:xmlString>&lt;ListaMensagemRetorno&gt;&lt;MensagemRetorno&gt;"
              "&lt;Codigo&gt;E1&lt;/Codigo&gt;&lt;/MensagemRetorno&gt;&lt;/ListaMensagemRetorno&gt;</a:xmlString>"
              "</CancelarNfseResponse>");
    const std::string resposta = Run("CancelarNFSe", {{"NumeroNFSe", "31"},
                                                      {"CodigoCancelamento", " 0 "},
                                                      {"CodigoMunicipioIBGE", ""},
                                                      {"Extras", "Motivo= erro de digitacao ;CodigoMunicipio=3550308"}});
    ASSERT_EQ(server_.Requests().size(), 1u);
    const std::string dados = DataPart(server_.Requests()[0].body);
    EXPECT_EQ(CountSignatures(dados), 0) << dados;
    EXPECT_EQ(NodeText(dados, "//*[local-name()='CodigoCancelamento']"), "1");
    EXPECT_EQ(NodeText(dados, "//*[local-name()='MotivoCancelamento']"), "erro de digitacao");
    EXPECT_EQ(NodeText(dados, "//*[local-name()='CodigoMunicipio']"), "3550308");
    EXPECT_EQ(NodeText(dados, "//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']"), "31");
    EXPECT_NE(resposta.find("&lt;CancelarNfseResposta&gt;&lt;ListaMensagemRetorno&gt;"), std::string::npos) << resposta;

    // Without an escaped error list the tags stay; without "Motivo" the reason is empty.
    Responder("<CancelarNfseResponse xmlns:a=\"urn:a\"><a:xmlString>ok</a:xmlString></CancelarNfseResponse>");
    const std::string aceita = Run("CancelarNFSe", {{"NumeroNFSe", "32"}, {"CodigoCancelamento", "2"}, {"Extras", ""}});
    EXPECT_NE(aceita.find("a:xmlString"), std::string::npos) << aceita;
    EXPECT_EQ(NodeText(DataPart(server_.Requests()[0].body), "//*[local-name()='MotivoCancelamento']"), "");
}

}  // namespace
}  // namespace kvo::testing
