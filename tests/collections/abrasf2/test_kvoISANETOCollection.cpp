// The ISANETO collection: its table and refusals, the batch and cancellation sent without their
// outer element (signatures still verifying), the year in front of the RPS number and the
// accents kept by its signing, as case tables against the fake municipality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoISANETOCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"
#include "platform/rtl/datetime.h"

namespace kvo::testing {
namespace {

const std::string kRaizIsaneto = R"(<EnviarLoteRpsEnvio xmlns="http://www.abrasf.org.br/nfse.xsd" )"
                                 R"(xmlns:ns2="http://www.w3.org/2000/09/xmldsig#">)";

class ISANETOTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("ISANETO");
    }

    // The fixture batch with its root written as the provider's tooling writes it.
    static std::string LoteIsaneto() {
        return rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"),
                                  R"(<EnviarLoteRpsEnvio xmlns="http://www.abrasf.org.br/nfse.xsd">)", kRaizIsaneto,
                                  rtl::rfNone);
    }

    // The data part of the one request posted.
    std::string DadosDoPedido() {
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        if (pedidos.size() != 1u) {
            ADD_FAILURE() << pedidos.size() << " requests";
            return {};
        }
        return DataPart(pedidos[0].body);
    }
};

TEST_F(ISANETOTest, TheTableIsTheAbrasf22OneWithItsElevenRowsInOrder) {
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "CancelarNFSe", "ConsultarNFSePorRPS", "ConsultarNFSe",
                                   "ConsultarNFSeServicoPrestado", "ConsultarNotasTomadas", "ConsultarSituacaoLoteRPS",
                                   "RetornaStringQuebraDeLinha", "AssinarXML_ViaProxy", "EnviarSincrono_ViaProxy",
                                   "ConsultarNFSePorRPS_ViaProxy"}));
}

TEST_F(ISANETOTest, TheCaseTable) {
    const std::string numero = "//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']";
    const std::string serie = "//*[local-name()='IdentificacaoRps']/*[local-name()='Serie']";
    const std::string ano = rtl::FormatDateTime("yyyy", rtl::Now());
    const char* indisponivel = "Essa operação não é suportada para esta cidade.";
    const auto recusa = &Eh<EkvoNFSeOperacaoIndisponivelException>;
    const std::vector<CasoColecao> casos{
        {"NFS-e query refused", "ConsultarNFSe", {{"NumeroNFSe", "1"}}, "", "", {}, nullptr, recusa, indisponivel},
        {"services-provided query refused", "ConsultarNFSeServicoPrestado", {{"NumeroNFSe", "1"}}, "", "", {},
         nullptr, recusa, indisponivel},
        {"taken-invoice query refused", "ConsultarNotasTomadas", {}, "", "", {}, nullptr, recusa, indisponivel},
        {"batch-status query refused", "ConsultarSituacaoLoteRPS", {{"Protocolo", "P"}}, "", "", {}, nullptr, recusa,
         indisponivel},
        {"synchronous send refused", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, "Envio Síncrono de NFS-e não disponível para este padrão."},
        {"query by RPS: the year of the Extras in front", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "123"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", "AnoRPS=2024"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps", {{numero, "202400000000123"}, {serie, "A"}}},
        {"query by RPS: the current year", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "123"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", ""}}, "<ConsultarNfseRpsResposta/>",
         "ConsultarNfsePorRps", {{numero, ano + "00000000123"}}},
        {"query by RPS: a number of 15 characters stays", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "202300000000009"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", "AnoRPS=2024"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps", {{numero, "202300000000009"}}},
    };
    RodarTodos(casos);
}

TEST_F(ISANETOTest, TheCitySeriesWinsAndTheSeriesIsOtherwiseRequired) {
    EXPECT_FALSE(MessageOf<EkvoNFSeCheckParams>([&] {
                     Run("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", ""}, {"TipoRPS", "1"}});
                 }).empty());
    EXPECT_TRUE(server_.Requests().empty());
    UsarColecao("ISANETO", "SerieRps=E\n");
    Rodar({"city series", "ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
           "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
           {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Serie']", "E"}}});
}

// The provider reads the LoteRps (and the cancellation's Pedido) as the message itself, which
// the ABRASF 2.x service description does not publish: the double's shape check is off and the
// data part is checked here, its signatures by xmlsec1 where they stand.
TEST_F(ISANETOTest, BatchAndCancellationGoOutWithoutTheirOuterElementAndStillVerify) {
    server_.CheckAbrasfRequests(false);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteIsaneto()}});
    EXPECT_NE(assinado.find("Manutenção"), std::string::npos);
    EXPECT_FALSE(engine_->RemoverAcentos());

    Responder("<EnviarLoteRpsResposta><Protocolo>P5</Protocolo></EnviarLoteRpsResposta>");
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", assinado}, {"Extras", ""}}), "P5");
    // The LoteRps and its signature side by side, read here inside a neutral element.
    const std::string lote = "<w>" + DadosDoPedido() + "</w>";
    EXPECT_EQ(lote.find("EnviarLoteRpsEnvio"), std::string::npos) << lote;
    EXPECT_EQ(NodeText(lote, "/w/*[1]/*[local-name()='NumeroLote']"), "7");
    EXPECT_EQ(CountNodes(lote, "/w/*[2][local-name()='Signature']"), 1);
    EXPECT_TRUE(AssinaturasValidas(lote, 3));

    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "1"}});
    const std::string pedido = DadosDoPedido();
    EXPECT_EQ(xml::Document(pedido).DocumentElement().LocalName(), "Pedido") << pedido;
    EXPECT_TRUE(AssinaturasValidas(pedido, 1));
}

TEST_F(ISANETOTest, AnOuterElementWrittenAnotherWayStays) {
    const std::string outro = R"(<EnviarLoteRpsEnvio xmlns:ns2="http://www.w3.org/2000/09/xmldsig#" )"
                              R"(xmlns="http://www.abrasf.org.br/nfse.xsd"><LoteRps/></EnviarLoteRpsEnvio>)";
    EXPECT_EQ(kvoISANETOCollection::RemoverElementoExterno(outro, "EnviarLoteRpsEnvio"), outro);
}

}  // namespace
}  // namespace kvo::testing
