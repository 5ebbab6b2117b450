// The Saturno20 collection: its table, the refused queries, the batch signed by the family
// with the accents kept, and the synchronous answer with its bare ampersands escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSaturno20Collection.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::testing {
namespace {

class Saturno20Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Saturno20");
    }
};

TEST_F(Saturno20Test, TheTableIsTheAbrasf22OneWithItsTwelveRowsInOrder) {
    std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarNFSeServicoPrestado", "ConsultarNfseServicoTomado",
        "GerarRegisterXml", "RetornaChave", "RetornaCampoComum", "ExtractEscapedContent", "CorrigirCaracteresXml",
        "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "ConsultarNFSePorRPS_ViaProxy",
        "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy"};
    for (const char* a : {"EnviarLoteRPS", "ConsultarNFSe", "ConsultarNFSePorRPS", "CancelarNFSe",
                          "RetornaStringQuebraDeLinha", "ConsultarLoteRPS", "AssinarXML_ViaProxy",
                          "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy",
                          "ConsultarNota_ViaProxy", "ConsultarLote_ViaProxy"})
        esperado.push_back(a);
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
}

TEST_F(Saturno20Test, TheCaseTable) {
    const char* indisponivel = "Essa operação não é suportada para esta cidade.";
    const auto recusa = &Eh<EkvoNFSeOperacaoIndisponivelException>;
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"NFS-e query refused", "ConsultarNFSe", {{"NumeroNFSe", "1"}}, "", "", {}, nullptr, recusa, indisponivel},
        {"batch query refused", "ConsultarLoteRPS", {{"Protocolo", "P1"}}, "", "", {}, nullptr, recusa, indisponivel},
        {"unified note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr, recusa,
         indisponivel},
        {"unified batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr, recusa,
         indisponivel},
        {"query by RPS", "ConsultarNFSePorRPS", {{"NumeroRPS", "4"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "4"}}},
    };
    RodarTodos(casos);
}

// Ids rewritten as RPS_<number>, the batch given "L1", the accents of the data kept; every
// signature verified by xmlsec1 and in place by the test municipality.
TEST_F(Saturno20Test, TheSignedBatchKeepsItsAccentsAndIsSentSynchronously) {
    std::string lote = rtl::StringReplace(LoteSincrono(), " Id=\"L1\"", "", rtl::rfNone);
    const std::size_t discriminacao = lote.find("</Discriminacao>");
    ASSERT_NE(discriminacao, std::string::npos);
    lote.insert(discriminacao, " manutenção");
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", lote}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_NE(assinado.find("manutenção"), std::string::npos);
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[2]/@Id"), "RPS_2");
    EXPECT_EQ(NodeText(assinado, "//*[local-name()='LoteRps']/@Id"), "L1");

    // The provider's answer may hold a bare "&" next to an escaped one: only the bare one is
    // escaped, so the text reads back as sent.
    const std::string resposta =
        "<RecepcionarLoteRpsSincronoResponse><outputXML>" +
        XmlEscape("<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse><CompNfse>"
                  "<Nfse><InfNfse><Numero>101</Numero><Discriminacao>A &amp; B & C</Discriminacao></InfNfse></Nfse>"
                  "</CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>") +
        "</outputXML></RecepcionarLoteRpsSincronoResponse>";
    const CasoColecao envio{"synchronous send", "EnviarSincrono_ViaProxy",
                            {{"XML", assinado}, {"Extras", "Cabecalho=true"}},
                            resposta,
                            "RecepcionarLoteRpsSincrono",
                            {{"//*[local-name()='LoteRps']/@Id", "L1"}},
                            [](const std::string& r) {
                                EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
                                EXPECT_EQ(NodeText(r, "//*[local-name()='Discriminacao']"), "A & B & C") << r;
                            }};
    Rodar(envio);
}

TEST_F(Saturno20Test, ABatchWithoutLoteRpsIsRefused) {
    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] {
                  Run("AssinarXML_ViaProxy", {{"XML", "<EnviarLoteRpsSincronoEnvio xmlns=\"" +
                                                          std::string(kAbrasf204Ns) +
                                                          "\"><Outro/></EnviarLoteRpsSincronoEnvio>"}});
              }),
              "Não foi possível localizar a tag do lote (LoteRps) no XML");
}

}  // namespace
}  // namespace kvo::testing
