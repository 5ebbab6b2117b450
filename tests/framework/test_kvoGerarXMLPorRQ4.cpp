// "GerarXMLPorRQ4" of the ABRASF 1.0 collection: the sample RQ4 batch through the shipped
// ABRASF mapping of the engine's schemas folder, checked with xmllint against the official
// schema.
#include "framework/kvoGerarXMLPorRQ4.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "framework/framework_fixture.h"

namespace kvo {
namespace {

using testing::MessageOf;

class GerarXMLPorRQ4 : public testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        std::filesystem::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF", dir_ + "Esquemas/ABRASF");
        comando_ = TkvoCollectionItem::Create<TkvoGerarXMLPorRQ4_Abrasf>();
    }
    std::string Gerar(const std::string& aRq4) {
        comando_->Parametros().SetParametroByName("ArquivoRQ4", aRq4);
        comando_->Execute(engine_.get());
        return comando_->Response();
    }
    // The sample batch, with the print line-break marker in the second RPS's description.
    static std::string Sample() {
        return rtl::StringReplace(rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf100.rq4"),
                                  "instalação e configuração", "instalação|configuração", rtl::rfNone);
    }
    std::unique_ptr<TkvoGerarXMLPorRQ4_Abrasf> comando_;
};

TEST_F(GerarXMLPorRQ4, SampleBatchBecomesAValidBatchWithTheCitysLineBreaks) {
    const std::string xml = Gerar(Sample());
    const testing::CommandResult valid = ValidateSchema(xml);
    EXPECT_TRUE(valid.ok) << valid.output << xml;
    EXPECT_NE(xml.find("<Discriminacao>Consultoria técnica: instalação&#xD;&#xA;configuração da rede</Discriminacao>"),
              std::string::npos)
        << xml;

    engine_->ConfiguracoesImpressao().SetLineDelimiter("");
    EXPECT_NE(Gerar(Sample()).find("instalação|configuração"), std::string::npos);
}

TEST_F(GerarXMLPorRQ4, AFailedRunLeavesNoBatch) {
    ASSERT_FALSE(Gerar(Sample()).empty());
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Gerar("INCLUIR\nNumeroLote=1\n"); }),
              "Conteúdo do Rq4 informado inválido.");
    EXPECT_EQ(comando_->Response(), "");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { Gerar("formato=rq4\nINCLUIR\nNumeroLot=1\n"); }),
              "Campo inválido: NumeroLot\rLinha 3");
    EXPECT_EQ(comando_->Response(), "");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Gerar(""); }), "Parâmetro \"ArquivoRQ4\" não possui valor");
}

}  // namespace
}  // namespace kvo
