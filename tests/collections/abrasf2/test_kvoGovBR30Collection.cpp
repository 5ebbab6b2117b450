// GovBR30 against a fake national-style service: the national requests kept (the packed DPS
// checked by the service double), the answer post-processor (the packed invoice with the
// cancellation and authenticity blocks of the templates, errors, anything else as P9999) and
// the unified synchronous send's error list.
#include <gtest/gtest.h>

#include "collections/abrasf2/kvoGovBR30Collection.h"
#include "collections/abrasf2/nacional_colecao_fixture.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtilsFiles.h"

namespace kvo::testing {
namespace {

// Runs the GovBR30 collection through the engine and judges what the caller gets back from a
// national-style JSON answer. SetUp selects the collection once the base fixture is ready, and
// Consultar registers an answer for the test key before running the query, so one test can try
// several answers in turn. The query tests compare the rewritten XML or error text. The send test
// also opens the posted body, to verify the signature inside the packed DPS.
class GovBR30Test : public NacionalColecaoTest {
protected:
    void SetUp() override {
        NacionalColecaoTest::SetUp();
        UsarColecao("GovBR30");
    }
    std::string Consultar(const std::string& aJson) {
        server_.Route("GET", "/nfse/" + kChaveTeste, "", CannedAnswer::Json(aJson));
        return Run("ConsultarNFSe", {{"NumeroNFSe", kChaveTeste}});
    }
};

// Each alias is resolved in the engine and compared by class name, so an alias still bound to the
// national command fails here even though it exists.
TEST_F(GovBR30Test, TableReplacesTheNationalCommands) {
    const std::pair<const char*, const char*> linhas[] = {
        {"EnviarLoteRPS", "TkvoEnviarLoteRPSGovBR30"},
        {"CancelarNFSe", "TkvoCancelarNFSeGovBR30"},
        {"ConsultarNFSe", "TkvoConsultarNFSeGovBR30"},
        {"ConsultarNFSePorRPS", "TkvoConsultarNFSePorRpsGovBR30"},
        {"EnviarSincrono_ViaProxy", "TkvoEnviarSincrono_ProxyNFSeGovBR30"},
    };
    for (const auto& [alias, classe] : linhas) EXPECT_STREQ(engine_->Comando(alias).ClassName(), classe) << alias;
}

TEST_F(GovBR30Test, APackedInvoiceGetsItsBlocksBeforeTheFirstClosingTag) {
    // The added text gives the document a second closing tag, so blocks placed at the last one, or
    // at both, fail the position and count checks below.
    const std::string pacote = GzipBase64(NfseTeste() + "<NFSe/></NFSe>");

    // Cancelled (any case): the cancellation block, then the authenticity block.
    const std::string cancelada = Consultar("{\"situacao\":\"Cancelada\",\"codAutenticidade\":\"A&B\",\"xmlGZipB64\":\"" +
                                            pacote + "\"}");
    const size_t cancelamento = cancelada.find("<CancelamentoNfse><DataHora>");
    const size_t autenticidade = cancelada.find("<CodAutenticidade><Codigo>A&amp;B</Codigo><Situacao>Cancelada</Situacao>");
    ASSERT_NE(cancelamento, std::string::npos) << cancelada;
    ASSERT_NE(autenticidade, std::string::npos) << cancelada;
    EXPECT_LT(cancelamento, autenticidade);
    // 19 is the length of "</CodAutenticidade>", so the equality means the first closing tag
    // follows that block with nothing in between.
    EXPECT_EQ(cancelada.find("</NFSe>"), cancelada.find("</CodAutenticidade>") + 19) << cancelada;
    EXPECT_EQ(CountOccurrences("<CodAutenticidade>", cancelada), 1);

    // Not cancelled and without a code: the authenticity block alone, with an empty code.
    const std::string normal = Consultar("{\"situacao\":\"NORMAL\",\"xmlGZipB64\":\"" + GzipBase64(NfseTeste()) + "\"}");
    EXPECT_EQ(normal, TkvoCustomNFSe::CompressXML(rtl::StringReplace(
                          NfseTeste(), "</NFSe>",
                          "<CodAutenticidade><Codigo></Codigo><Situacao>NORMAL</Situacao></CodAutenticidade></NFSe>",
                          rtl::rfNone)));
}

TEST_F(GovBR30Test, AnswersWithoutAnInvoice) {
    // An xmlGZipB64 of two blanks counts as no invoice, which lets the error list be read.
    EXPECT_EQ(Consultar(R"({"xmlGZipB64":"  ","erros":[{"codigo":"E1","descricao":"a"}]})"),
              "<XmlRetorno><erros><codigo>E1</codigo><descricao>a</descricao></erros>\r\n</XmlRetorno>");
    EXPECT_EQ(Consultar(R"({"mensagem":"falhou"})"),
              "<XmlRetorno><erros><codigo>P9999</codigo><descricao>falhou</descricao></erros></XmlRetorno>");
}

TEST_F(GovBR30Test, SendPostsThePackedDpsAndTheSynchronousSendReadsTheProvidersErrors) {
    const std::string dps = DpsAssinada();
    server_.Route("POST", "/dps", "", CannedAnswer::Json("{\"xmlGZipB64\":\"" + GzipBase64(NfseTeste()) + "\"}"));
    EXPECT_NE(Run("EnviarLoteRPS", {{"XML", dps}}).find("<CodAutenticidade>"), std::string::npos);
    // The DPS is unpacked from the posted JSON before verifying, which shows that packing left the
    // signed content intact.
    EXPECT_TRUE(VerificarAssinatura(UnpackJsonMember(UnicoPedido().body, kMembroDpsNacional), "infDPS").ok);

    // The refusal arrives with status 400, yet its body must still be read for the result to be a
    // failed send.
    server_.Route("POST", "/dps", "", CannedAnswer::Json(R"({"erros":[{"codigo":"E1","descricao":"a"}]})", 400));
    const std::string resposta = Run("EnviarSincrono_ViaProxy", {{"XML", dps}});
    EXPECT_TRUE(rtl::StartsStr("-1;", resposta)) << resposta;
}

}  // namespace
}  // namespace kvo::testing
