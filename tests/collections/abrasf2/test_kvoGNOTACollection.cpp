// The GNOTA collection: its table, the refusals, the identifiers its requests give their logs,
// the signed asynchronous batch, the E92 rule of the unified batch query and the print link
// from InfNfse's Id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoGNOTACollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// Fixture that selects the GNOTA collection together with the base address of its print link. The
// link case expects that address followed by the encoded Id.
class GNOTATest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("GNOTA", "LinkImpressao=https://nota.teste.invalid/ver?id=\n");
    }
};

TEST_F(GNOTATest, TheTableIsTheAbrasf22OneWithItsFourteenRowsInOrder) {
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarNfseServicoTomado", "RetornaChave", "RetornaCampoComum",
        "ExtractEscapedContent", "CorrigirCaracteresXml", "ConsultarNotasTomadas", "AtualizarArquivosNFSe",
        "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy",
        "ConsultarNotasTomadas_ViaProxy",
        "EnviarLoteRPS", "ConsultarLoteRPS", "GerarRegisterXml", "ConsultarNFSePorRPS", "ConsultarNFSeServicoPrestado",
        "CancelarNFSe", "ConsultarSituacaoLoteRPS", "ObterLinkImpressaoNfse", "ObterPdfExporta",
        "RetornaStringQuebraDeLinha", "AssinarXML_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy",
        "ConsultarLote_ViaProxy"};
    // The first fourteen names are the inherited rows and the last fourteen, from EnviarLoteRPS
    // on, are the collection's own. Order counts in the comparison.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
}

TEST_F(GNOTATest, TheCaseTable) {
    // Builds a check for the two header fields of a batch query. The inner lambda captures by copy
    // because it is run after this call has returned, when references to the parameters would be
    // dangling.
    const auto cabecalho = [](const char* tipo, const char* situacao) {
        return [=](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), tipo) << r;
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), situacao) << r;
        };
    };
    const auto erro = [](const char* codigo) {
        return std::string("<ConsultarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>") + codigo +
               "</Codigo><Mensagem>m</Mensagem></MensagemRetorno></ListaMensagemRetorno></ConsultarLoteRpsResposta>";
    };
    // Shared by the three batch queries. Without Cabecalho=true there would be no Header for their
    // checks to read.
    const std::vector<std::pair<std::string, std::string>> lote{{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}};
    // E92 gives situation 2 and E920 gives 3, though both are reported as ListaErros: the code
    // must match as a whole, since a prefix test would take E920 for a batch in progress. An
    // answer with an invoice gives 4. In the print link the Id "N 1" is percent-encoded to N%201,
    // and the XML is accepted inside a CDATA section.
    const std::vector<CasoColecao> casos{
        {"NFS-e query refused", "ConsultarNFSeServicoPrestado", {{"NumeroNFSe", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Consulta de NFS-e não disponível para este padrão"},
        {"unified NFS-e query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Consulta de NFS-e não disponível para este padrão"},
        {"synchronous send refused", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, "Envio Síncrono de NFS-e não disponível para este padrão"},
        {"batch query: E92 is a batch in progress", "ConsultarLote_ViaProxy", lote, erro("E92"), "ConsultarLoteRps",
         {{"//*[local-name()='Protocolo']", "P1"}}, cabecalho("ListaErros", "2")},
        {"batch query: another code is an error", "ConsultarLote_ViaProxy", lote, erro("E920"), "ConsultarLoteRps",
         {}, cabecalho("ListaErros", "3")},
        {"batch query: an invoice", "ConsultarLote_ViaProxy", lote,
         "<ConsultarLoteRpsResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>9</Numero></InfNfse></Nfse>"
         "</CompNfse></ListaNfse></ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", {}, cabecalho("LoteNotas", "4")},
        {"print link from InfNfse's Id", "ObterLinkImpressaoNfse",
         {{"XML", "<![CDATA[<CompNfse><Nfse><InfNfse Id=\"N 1\"><Numero>1</Numero></InfNfse></Nfse></CompNfse>]]>"}},
         "", "", {}, [](const std::string& r) { EXPECT_EQ(r, "https://nota.teste.invalid/ver?id=N%201"); }},
        {"print link without an Id", "ObterLinkImpressaoNfse", {{"XML", "<InfNfse><Numero>1</Numero></InfNfse>"}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, "Erro ao obter o link da nfse. Verifique o parâmetro Xml."},
    };
    RodarTodos(casos);
}

// Each request names its logs: batch number, NFS-e number, RPS key; a key without a number none.
TEST_F(GNOTATest, EachRequestNamesItsLogsByItsOwnIdentifier) {
    // The batch must verify with three signatures before it is posted. The same document leaves
    // two pointer files further down.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml")}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    // Extras is not passed here, so the result is the bare protocol PR-3 without a header around
    // it.
    const CasoColecao envio{"asynchronous send", "Enviar_ViaProxy", {{"XML", assinado}},
                            "<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7"
                            "</NumeroLote><Protocolo>PR-3</Protocolo></EnviarLoteRpsResposta>",
                            "RecepcionarLoteRps", {}, [](const std::string& r) { EXPECT_EQ(r, "PR-3"); }};
    Rodar(envio);
    // The underscores on both sides are part of the check: a name with 17 or 70 in that place
    // would not match batch number 7.
    EXPECT_NE(engine_->UltimoLogEnvio().find("_7_"), std::string::npos) << engine_->UltimoLogEnvio();
    // The pointer files are already written when the protocol arrives, although this answer
    // contains no invoice yet.
    EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").size(), 2u);

    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe", {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "1"}});
    EXPECT_NE(engine_->UltimoLogEnvio().find("_55_"), std::string::npos) << engine_->UltimoLogEnvio();

    Responder("<ConsultarNfseRpsResposta/>");
    Run("ConsultarNFSePorRPS", {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}});
    // The RPS key is joined as number, series and type, so 9, A and 1 become 9-A-1.
    EXPECT_NE(engine_->UltimoLogEnvio().find("_9-A-1_"), std::string::npos) << engine_->UltimoLogEnvio();

    // The identifier function is called directly on the SOAP item, as the command's parameters
    // would always supply a number.
    auto& consulta = dynamic_cast<TkvoSOAPItem&>(engine_->Comando("ConsultarNFSePorRPS"));
    // Series and type alone give an empty identifier, not a half key such as -A-1, which could not
    // tell one RPS from another.
    EXPECT_EQ(consulta.ObterIdentificadorEnvio(
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><![CDATA[<Serie>A</Serie><Tipo>1</Tipo>]]></a>"),
              "");
}

}  // namespace
}  // namespace kvo::testing
