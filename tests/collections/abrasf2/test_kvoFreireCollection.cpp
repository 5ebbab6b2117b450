// The Freire collection: its table, the refusals, the answer layout rewritten into the ABRASF
// one (send and cancellation), the cancellation's reason and default code, and the query by
// RPS with the hyphenated registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoFreireCollection.h"
#include "collections/collection_cases.h"
#include "support/abrasf_provider_extensions.h"

namespace kvo::testing {
namespace {

// Fixture that runs each test against the Freire collection, with a registration and a request
// checker set up for it. Other settings come from CollectionCaseTest, whose SetUp has to run first
// because the later lines use engine_ and server_.
class FreireTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Freire");
        // Eight plain digits on purpose: the cancellation and the query by RPS expect 1234567-8 in
        // the posted document, so the hyphen before the last digit has to come from the
        // collection.
        engine_->SetInscricaoMunicipal("12345678");
        // The provider's schema takes the reason and the (empty) credential places.
        CheckAbrasfRequestsWithExtensions(server_, {"MotivoCancelamento", "Login", "Senha"});
    }
};

TEST_F(FreireTest, TheTableIsTheAbrasf22OneWithItsThirteenRowsInOrder) {
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarNFSeServicoPrestado", "ConsultarNfseServicoTomado", "RetornaChave",
        "RetornaCampoComum", "ExtractEscapedContent", "CorrigirCaracteresXml", "ConsultarNotasTomadas",
        "AtualizarArquivosNFSe", "AssinarXML_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNotasTomadas_ViaProxy",
        "EnviarLoteRPS", "CancelarNFSe", "ConsultarNFSePorRPS", "RetornaStringQuebraDeLinha", "GerarRegisterXml",
        "ConsultarSituacaoLoteRPS", "ConsultarLoteRPS", "GerarXMLPorRQ4_ViaProxy", "CancelarNota_ViaProxy",
        "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "ConsultarNota_ViaProxy"};
    // The whole lists are compared, so a row added, dropped or moved fails as well as a renamed
    // one. The last thirteen names, from EnviarLoteRPS on, are the rows of the title.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
}

TEST_F(FreireTest, TheCaseTable) {
    const std::string lote = Fixture("Abrasf22/EnviarLoteRpsEnvio.xml");
    // The errors stand inside ListaNfse, where an ABRASF answer carries invoices. The blank after
    // the closing ListaNfse matters: the rewriting depends on it, and without it both cases that
    // use this answer would find no message list.
    const std::string errosDoProvedor =
        "<EnviarLoteRpsResposta><ListaNfse><Erro><ErroID>E4</ErroID><ErroMensagem>RPS inválido</ErroMensagem>"
        "<ErroSolucao>Corrija o RPS</ErroSolucao></Erro></ListaNfse> </EnviarLoteRpsResposta>";
    const std::vector<CasoColecao> casos{
        {"batch query refused", "ConsultarLoteRPS", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"batch status refused", "ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"asynchronous unified send refused", "Enviar_ViaProxy", {{"XML", lote}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"send: the provider's error layout read as ABRASF messages", "EnviarLoteRPS",
         {{"XML", FillDocumentTemplate("RecepcionarLoteRps.xml", Read("Templates/ABRASF22/RecepcionarLoteRps.xml"),
                                       lote)}},
         errosDoProvedor, "RecepcionarLoteRps", {{"//*[local-name()='NumeroLote']", "7"}},
         [](const std::string& r) {
             // The rewriting turns ListaNfse/Erro into ListaMensagemRetorno/MensagemRetorno, and
             // ErroID, ErroMensagem and ErroSolucao into Codigo, Mensagem and Correcao. E4 must
             // therefore be found under the ABRASF path.
             EXPECT_EQ(NodeText(r, "//ListaMensagemRetorno/MensagemRetorno/Codigo"), "E4") << r;
             EXPECT_EQ(NodeText(r, "//MensagemRetorno/Mensagem"), "RPS inválido") << r;
             EXPECT_EQ(NodeText(r, "//MensagemRetorno/Correcao"), "Corrija o RPS") << r;
         }},
        {"synchronous unified send: an error answer is the failure form", "EnviarSincrono_ViaProxy",
         {{"XML", lote}}, errosDoProvedor, "RecepcionarLoteRps", {},
         [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; }},
        {"cancellation: default reason, code 0 becomes 2, unsigned", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}, {"MotivoCancelamento", " "}}, "<CancelarNfseResposta/>",
         "CancelarNfse",
         {{"//*[local-name()='MotivoCancelamento']", "Nota fiscal cancelada a pedido do prestador"},
          {"//*[local-name()='CodigoCancelamento']", "2"},
          {"//*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='InscricaoMunicipal']", "1234567-8"},
          {"//*[local-name()='Signature']", "<none>"}}},
        {"cancellation: the reason escaped as text; two messages in one MensagemRetorno", "CancelarNFSe",
         {{"NumeroNFSe", "56"}, {"CodigoCancelamento", "1"}, {"MotivoCancelamento", "Erro <valor> & outro"}},
         "<CancelarNfseResposta><ListaMensagemRetorno><Codigo>E1</Codigo><Mensagem>Um</Mensagem><Codigo>E2</Codigo>"
         "<Mensagem>Dois</Mensagem></ListaMensagemRetorno></CancelarNfseResposta>",
         "CancelarNfse", {{"//*[local-name()='MotivoCancelamento']", "Erro <valor> & outro"}},
         [](const std::string& r) {
             // The answer puts two Codigo and Mensagem pairs straight under the list. One
             // MensagemRetorno is wrapped around all of them rather than one per pair, hence one
             // wrapper and two codes.
             EXPECT_EQ(CountNodes(r, "//ListaMensagemRetorno/MensagemRetorno"), 1) << r;
             EXPECT_EQ(CountNodes(r, "//ListaMensagemRetorno/MensagemRetorno/Codigo"), 2) << r;
         }},
        {"query by RPS: hyphenated registration", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}, "<ConsultarNfseRpsResposta/>",
         "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "9"},
          {"//*[local-name()='Prestador']/*[local-name()='InscricaoMunicipal']", "1234567-8"}}},
    };
    RodarTodos(casos);
}

// Only a closing ListaNfse followed by a blank is the provider's list.
TEST_F(FreireTest, AClosingListaNfseWithoutTheBlankStaysAsItIs) {
    // The cast to a reference throws if the table builds another class for EnviarLoteRPS. The
    // decoder is then called directly, with no request posted.
    auto& envio = dynamic_cast<kvoFreireCollection::TkvoEnviarLoteRPSFreire&>(engine_->Comando("EnviarLoteRPS"));
    const std::string lido = envio.DecodificarResposta(*engine_, "<R><ListaNfse><CompNfse/></ListaNfse></R>");
    // Here the closing tag is followed at once by the end of R, so it is taken for a genuine
    // invoice list and must keep its name.
    EXPECT_NE(lido.find("</ListaNfse>"), std::string::npos) << lido;
}

}  // namespace
}  // namespace kvo::testing
