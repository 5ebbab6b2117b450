// Abase20 against a fake national-style service: its own commands under the national aliases,
// the unified batch query read directly by REST, and the unified send that hands the signed
// DPS on as it is and reads the protocol from either spelling of its element.
#include <gtest/gtest.h>

#include "collections/abrasf2/kvoAbase20Collection.h"
#include "collections/abrasf2/nacional_colecao_fixture.h"

namespace kvo::testing {
namespace {

using kvoNFSeException::EkvoNFSeException;

// Runs the Abase20 commands against a fake REST server and checks the classes bound to the
// aliases, the requests sent and the text returned. SetUp prepares the national base first;
// UsarColecao then writes the city and server address files and points the engine at them. Each
// test that calls the service adds its own routes before running a command.
class Abase20Test : public NacionalColecaoTest {
protected:
    void SetUp() override {
        NacionalColecaoTest::SetUp();
        UsarColecao("Abase20");
    }
};

TEST_F(Abase20Test, TableReplacesTheNationalCommands) {
    const std::pair<const char*, const char*> linhas[] = {
        {"EnviarLoteRPS", "TkvoEnviarDpsAbase20"},
        {"CancelarNFSe", "TkvoCancelarNFSeAbase20"},
        {"ConsultarNFSe", "TkvoConsultarNFSeAbase20"},
        {"ConsultarLoteRPS", "TkvoConsultarLoteRpsAbase20"},
        {"ConsultarLote_ViaProxy", "TkvoConsultarLote_ProxyNFSeAbase20"},
        {"Enviar_ViaProxy", "TkvoEnviar_ProxyNFSeAbase20"},
    };
    for (const auto& [alias, classe] : linhas) EXPECT_STREQ(engine_->Comando(alias).ClassName(), classe) << alias;
}

TEST_F(Abase20Test, UnifiedBatchQueryReadsTheBatchByRestAndWrapsItsFailures) {
    server_.Route("GET", "/lote/123", "", CannedAnswer::Json(R"({"protocolo":"123","situacao":"processado"})"));
    // Each JSON member becomes a child element of XmlRetorno, in the same order.
    EXPECT_EQ(Run("ConsultarLote_ViaProxy", {{"Protocolo", "123"}, {"Extras", "Senha=s"}}),
              "<XmlRetorno><protocolo>123</protocolo><situacao>processado</situacao></XmlRetorno>");
    // The Senha from Extras travels as the Authorization header. UnicoPedido expects a single
    // request, so it must come before the failing queries below.
    EXPECT_EQ(UnicoPedido().Header("Authorization"), "s");

    struct Caso {
        const char* protocolo;
        const char* causa;
    };
    server_.Route("GET", "/lote/124", "", CannedAnswer::ConnectionReset());
    // Protocol 124 fails on the connection and the empty one on the parameter check, yet both get
    // the same prefix. Only the start is compared, leaving the rest of the message free.
    for (const Caso& c : {Caso{"124", "Ocorreu um erro durante a comunicação com o servidor: "},
                          Caso{"", "Parâmetro \"Protocolo\" não possui valor"}}) {
        const std::string erro =
            MessageOf<EkvoNFSeException>([&] { Run("ConsultarLote_ViaProxy", {{"Protocolo", c.protocolo}}); });
        EXPECT_TRUE(rtl::StartsStr(std::string("Ocorreu um erro ao consultar lote: ") + c.causa, erro)) << erro;
    }
}

TEST_F(Abase20Test, UnifiedSendHandsTheDpsOnAndPrefersTheCapitalisedProtocol) {
    const std::string dps = DpsAssinada();
    server_.Route("POST", "/dps", "", CannedAnswer::Json(R"({"protocolo":"1","lote":{"Protocolo":"2"}})"));
    // The nested "Protocolo" wins over the outer "protocolo", so the result is 2 and not 1.
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", dps}}), "2");
    EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("XML"), dps);

    // With only the lower case spelling present, that value is used.
    server_.Route("POST", "/dps", "", CannedAnswer::Json(R"({"protocolo":"7"})"));
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", dps}}), "7");
}

}  // namespace
}  // namespace kvo::testing
