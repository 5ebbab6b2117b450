// Rlz: its own commands under the national aliases, and the unified send that hands the signed
// DPS on as it is.
#include <gtest/gtest.h>

#include "collections/abrasf2/kvoRlzCollection.h"
#include "collections/abrasf2/nacional_colecao_fixture.h"

namespace kvo::testing {
namespace {

// Runs the Rlz collection on the national fixture, checking which class answers for five aliases
// and that a signed DPS sent through Enviar_ViaProxy is still validly signed in the posted body.
class RlzTest : public NacionalColecaoTest {
protected:
    void SetUp() override {
        NacionalColecaoTest::SetUp();
        UsarColecao("Rlz");
    }
};

TEST_F(RlzTest, TableReplacesTheNationalCommands) {
    const std::pair<const char*, const char*> linhas[] = {
        {"EnviarLoteRPS", "TkvoEnviarDpsRlz"},
        {"CancelarNFSe", "TkvoCancelarNFSeRlz"},
        {"ConsultarNFSe", "TkvoConsultarNFSeRlz"},
        {"ConsultarLoteRPS", "TkvoConsultarLoteRpsRlz"},
        {"Enviar_ViaProxy", "TkvoEnviar_ProxyNFSeRlz"},
    };
    for (const auto& [alias, classe] : linhas) EXPECT_STREQ(engine_->Comando(alias).ClassName(), classe) << alias;
}

TEST_F(RlzTest, UnifiedSendHandsTheSignedDpsOnUnchanged) {
    const std::string dps = DpsAssinada();
    server_.Route("POST", "/dps", "", CannedAnswer::Json(R"({"protocolo":"9"})"));
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", dps}}), "9");
    // The stored parameter is compared with the whole input string, because a change inside infDPS
    // would break the signature that is checked next on the DPS unpacked from the posted JSON.
    EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("XML"), dps);
    EXPECT_TRUE(VerificarAssinatura(UnpackJsonMember(UnicoPedido().body, kMembroDpsNacional), "infDPS").ok);
}

}  // namespace
}  // namespace kvo::testing
