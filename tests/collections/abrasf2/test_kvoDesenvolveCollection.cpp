// The Desenvolve collection: its table over the ABRASF 2.x one, its refusals and the city's
// batch action, as case tables against the fake municipality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoDesenvolveCollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// SetUp lets the base prepare first and then selects Desenvolve, so the tests go straight to Run,
// Rodar or RodarTodos. Rodar takes one case and RodarTodos a list, both in the CasoColecao layout:
// name, alias, parameters, canned answer, expected action, expected nodes, result check, exception
// check and message.
class DesenvolveTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Desenvolve");
    }
};

TEST_F(DesenvolveTest, TheTableIsTheAbrasf22OneWithItsThirteenRowsInOrder) {
    // Comparing whole vectors makes position count: a missing, extra or moved alias fails the
    // test. A new command must therefore be entered here at the place where the engine lists it.
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarNFSeServicoPrestado", "ConsultarNFSePorRPS",
        "ConsultarNfseServicoTomado", "RetornaChave", "RetornaCampoComum", "RetornaStringQuebraDeLinha",
        "ExtractEscapedContent", "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "ConsultarLote_ViaProxy",
        "ConsultarNFSePorRPS_ViaProxy", "ConsultarNotasTomadas_ViaProxy",
        "EnviarLoteRPS", "CancelarNFSe", "AssinarXML", "GerarRegisterXml", "CorrigirCaracteresXml",
        "ConsultarLoteRPS", "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy",
        "EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNota_ViaProxy"};
    // ListarComandos returns one comma-separated text, which is split so that a failure shows the
    // single names.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
}

TEST_F(DesenvolveTest, TheCaseTable) {
    // These rows expect an exception, so the answer and action are empty and the result check is
    // null. For the duplicate row, the RPS number 2 in the batch is rewritten to 1, which leaves
    // two RPS numbered 1.
    const std::vector<CasoColecao> casos{
        {"asynchronous generation refused", "GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", "x.rq4"}, {"Extras", ""}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Geração de Xml Assíncrono não suportado para Desenvolve, utilize o modo Síncrono."},
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"unified batch query runs the unavailable batch query", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Essa operação não é suportada para esta cidade."},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"duplicate RPS number refused", "EnviarSincrono_ViaProxy",
         {{"XML", rtl::StringReplace(LoteSincrono(), "<Numero>2</Numero>", "<Numero>1</Numero>", rtl::rfNone)}},
         "", "", {}, nullptr, &Eh<EkvoNFSeException>,
         "O XML de Envio possui mais de um RPS com o mesmo número informado."},
    };
    RodarTodos(casos);
}

TEST_F(DesenvolveTest, TheSignedBatchKeepsItsAccentsAndGoesOutUnderTheSynchronousAction) {
    // Signing and sending are separate commands: the output of this one is the XML given to the
    // send below.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    // ASSERT stops the test here, because sending a batch whose signatures do not verify would
    // tell nothing about the send.
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    // The accented word must survive signing; changing characters after that point would
    // invalidate the signature over them.
    EXPECT_NE(assinado.find("Manutenção"), std::string::npos);
    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
        "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse>"
        "</EnviarLoteRpsSincronoResposta>";
    // The lambda captures resposta by reference and demands the city's answer back unchanged,
    // while the action name proves that the synchronous operation was called.
    Rodar({"synchronous send", "EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}}, resposta,
           "RecepcionarLoteRpsSincrono", {}, [&](const std::string& r) { EXPECT_EQ(r, resposta); }});
}

}  // namespace
}  // namespace kvo::testing
