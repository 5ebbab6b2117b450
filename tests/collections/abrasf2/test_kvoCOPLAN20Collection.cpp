// The COPLAN20 collection: its table, the signed DPS batch (each infDPS as RPS_<number>, then the
// LoteDps; xmlsec1 on every signature), the synchronous DPS reception and the query by the
// 45-character DPS identifier, plus COPLAN's queries and cancellation against the fake
// municipality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoCOPLAN20Collection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// A synchronous DPS batch of two Dps numbered 10 and 11, without Ids of its own on the batch.
std::string LoteDps() {
    return std::string("<RecepcionarLoteDpsSincronoEnvio xmlns=\"") + kNacionalNs +
           "\"><LoteDps versao=\"1.01\"><NumeroLote>3</NumeroLote><ListaDps>"
           "<Dps><infDPS Id=\"a\"><IdentificacaoDps><Numero>10</Numero></IdentificacaoDps><xDesc>Serviço</xDesc>"
           "</infDPS></Dps><Dps><infDPS Id=\"b\"><IdentificacaoDps><Numero>11</Numero></IdentificacaoDps>"
           "</infDPS></Dps></ListaDps></LoteDps></RecepcionarLoteDpsSincronoEnvio>";
}

class COPLAN20Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("COPLAN20");
    }
};

TEST_F(COPLAN20Test, TheTableIsTheAbrasf22OneWithItsFifteenRowsInOrder) {
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "AssinarXML", "ConsultarLoteRPS", "ConsultarNFSePorRPS",
                                   "ConsultarNFSe", "CancelarNFSe", "ExtractEscapedContent", "GerarRegisterXml",
                                   "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy",
                                   "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
                                   "EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy"}));
}

TEST_F(COPLAN20Test, CoplansQueriesAndCancellation) {
    const std::vector<CasoColecao> casos{
        {"unified note query: the one-number range", "ConsultarNota_ViaProxy", {{"NumeroNota", "8"}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa",
         {{"//*[local-name()='NumeroNfseInicial']", "8"}, {"//*[local-name()='NumeroNfseFinal']", "8"}}},
        {"cancellation: code 0 becomes 2", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "0"}},
         "<CancelarNfseResposta/>", "CancelarNfse", {{"//*[local-name()='CodigoCancelamento']", "2"}}},
    };
    RodarTodos(casos);
}

// The DPS messages are the provider's own (its DPS schema, operations the ABRASF 2.x service
// description does not publish): the double's ABRASF checks are off and the data part is
// checked here.
TEST_F(COPLAN20Test, TheSignedDpsBatchGoesToTheSynchronousDpsReception) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteDps()}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='infDPS'])[1]/@Id"), "RPS_10");
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='infDPS'])[2]/@Id"), "RPS_11");
    EXPECT_EQ(NodeText(assinado, "//*[local-name()='LoteDps']/@Id"), "L1");
    EXPECT_EQ(Run("AssinarXML", {{"XML", LoteDps()}}), assinado);

    // No schema of this layout ships, so the city does not validate its batches.
    MudarChave("ValidarEsquemaXmlEnvio=1", "ValidarEsquemaXmlEnvio=0");
    server_.CheckAbrasfRequests(false);
    Responder("<EnviarLoteDpsSincronoResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse>"
              "</Nfse></CompNfse></ListaNfse></EnviarLoteDpsSincronoResposta>");
    const std::string resposta = Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", "Cabecalho=true"}});
    EXPECT_EQ(NodeText(resposta, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << resposta;
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    const RecordedRequest& pedido = pedidos[0];
    EXPECT_TRUE(rtl::EndsText("/RecepcionarLoteDpsSincrono", pedido.SoapAction())) << pedido.SoapAction();
    EXPECT_NE(pedido.body.find("RecepcionarLoteDpsSincronoRequest"), std::string::npos);
    EXPECT_TRUE(AssinaturasValidas(DataPart(pedido.body), 3));
}

TEST_F(COPLAN20Test, ABatchWithoutLoteDpsIsRefused) {
    const std::string semLote = rtl::StringReplace(
        rtl::StringReplace(LoteDps(), "<LoteDps versao=\"1.01\">", "<Outro>", rtl::rfNone), "</LoteDps>", "</Outro>",
        rtl::rfNone);
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] { Run("AssinarXML", {{"XML", semLote}}); }),
              "Não foi possível localizar a tag do lote (LoteDps) no XML");
}

TEST_F(COPLAN20Test, TheQueryByRpsSendsTheDpsIdentifier) {
    server_.CheckAbrasfRequests(false);
    const std::string dps45 = "DPS420240421122233300018100001000000000000123";
    struct Caso {
        std::string numero, serie, identificador;
    };
    for (const Caso& c : std::vector<Caso>{{"123", "1", dps45},
                                           {dps45, "9", dps45},
                                           {dps45.substr(1), "1", "DPS4202404211222333000181" "00001" + dps45.substr(1)}}) {
        Responder("<ConsultarNfseDpsResposta><![CDATA[<x/>]]></ConsultarNfseDpsResposta>");
        Run("ConsultarNFSePorRPS", {{"NumeroRPS", c.numero}, {"SerieRPS", c.serie}, {"TipoRPS", ""}});
        ASSERT_EQ(server_.Requests().size(), 1u) << c.numero;
        const std::string dados = DataPart(server_.Requests()[0].body);
        EXPECT_EQ(NodeText(dados, "//*[local-name()='IdentificacaoDPS']"), c.identificador) << c.numero;
        EXPECT_EQ(NodeText(dados, "//*[local-name()='Prestador']//*[local-name()='Cnpj']"), "11222333000181");
    }
    EXPECT_EQ(dps45.size(), 45u);
}

}  // namespace
}  // namespace kvo::testing
