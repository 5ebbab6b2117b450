// The Blumenau collection: the national table with its own classes, and a unified asynchronous
// send whose XML reaches the national service as the host gave it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "collections/abrasf2/kvoBlumenauCollection.h"
#include "framework/framework_fixture.h"
#include "framework/golden.h"
#include "framework/kvoNacionalCollection.h"

namespace kvo::testing {
namespace {

class BlumenauTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        CopiarEsquemasNacionais();
        Write("Templates/Nacional/JsonEnvio.txt", "{\"%s\":\"%s\"}");
        engine_->SetCNPJ("11222333000181");
        Write("nfseLocais.ini",
              "[LOCAIS]\nBLUMENAUTESTE=4202404\n[BLUMENAUTESTE]\nCollectionName=Blumenau\nEscapeXml=1\n");
        engine_->SetCidade("BLUMENAUTESTE");
        engine_->LoadLocaisConfig();
        UseServer(server_, "/nfse");
    }

    FakeMunicipality server_{{.clientCert = FakeMunicipality::ClientCert::Required}};
};

// What is posted is the DPS the host gave, not the copy the inherited preparation makes (checked,
// escaped as this city asks, placed in the operation template).
TEST_F(BlumenauTest, TheUnifiedSendPassesTheXmlOnUnchanged) {
    const std::string amostra = rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/dps-nacional.rq4");
    const std::string dps = Run("AssinarXML", {{"XML", Run("GerarXMLPorRQ4", {{"ArquivoRQ4", amostra}})}});
    server_.Route("POST", "/nfse", "", CannedAnswer::Json("{\"erro\":\"x\"}", 400));
    try {
        Run("Enviar_ViaProxy", {{"XML", dps}, {"Extras", "Senha=token-1"}});
    } catch (const std::exception&) {
        // The answer is a refusal; only the request matters here.
    }
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].Header("Authorization"), "token-1");
    const std::string enviado = UnpackJsonMember(server_.Requests()[0].body, kMembroLotePadrao);
    EXPECT_EQ(CanonicalXml(enviado), CanonicalXml(dps)) << enviado;
}

}  // namespace
}  // namespace kvo::testing
