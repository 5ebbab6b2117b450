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
    // The base SetUp runs first because it provides dir_ and engine_. Without copy options
    // std::filesystem::copy takes the files directly in the folder but not its subfolders, and it
    // creates the last folder of the target path but not its parents.
    void SetUp() override {
        FrameworkTest::SetUp();
        std::filesystem::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF", dir_ + "Esquemas/ABRASF");
        comando_ = TkvoCollectionItem::Create<TkvoGerarXMLPorRQ4_Abrasf>();
    }
    // An exception from Execute leaves through here, so after a failed run a test has to read
    // Response from comando_ itself.
    std::string Gerar(const std::string& aRq4) {
        comando_->Parametros().SetParametroByName("ArquivoRQ4", aRq4);
        comando_->Execute(engine_.get());
        return comando_->Response();
    }
    // The sample batch, with the print line-break marker in the second RPS's description.
    static std::string Sample() {
        // Only the first occurrence is replaced. If the sample's wording changes, the marker is
        // silently not inserted and the line-break checks fail.
        return rtl::StringReplace(rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf100.rq4"),
                                  "instalação e configuração", "instalação|configuração", rtl::rfNone);
    }
    // One command serves all runs of a test, which is what lets a leftover result of an earlier
    // run show up.
    std::unique_ptr<TkvoGerarXMLPorRQ4_Abrasf> comando_;
};

TEST_F(GerarXMLPorRQ4, SampleBatchBecomesAValidBatchWithTheCitysLineBreaks) {
    const std::string xml = Gerar(Sample());
    const testing::CommandResult valid = ValidateSchema(xml);
    EXPECT_TRUE(valid.ok) << valid.output << xml;
    // The marker becomes a carriage return and line feed written as character references. Written
    // literally, an XML parser would normalise the pair to a single line feed.
    EXPECT_NE(xml.find("<Discriminacao>Consultoria técnica: instalação&#xD;&#xA;configuração da rede</Discriminacao>"),
              std::string::npos)
        << xml;

    // With this delimiter the marker is no longer converted and stays in the description as typed.
    engine_->ConfiguracoesImpressao().SetLineDelimiter("");
    EXPECT_NE(Gerar(Sample()).find("instalação|configuração"), std::string::npos);
}

TEST_F(GerarXMLPorRQ4, AFailedRunLeavesNoBatch) {
    // A successful run first, so that Response holds a batch; otherwise the checks for no leftover
    // batch would pass without proving anything.
    ASSERT_FALSE(Gerar(Sample()).empty());
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Gerar("INCLUIR\nNumeroLote=1\n"); }),
              "Conteúdo do Rq4 informado inválido.");
    EXPECT_EQ(comando_->Response(), "");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { Gerar("formato=rq4\nINCLUIR\nNumeroLot=1\n"); }),
              "Campo inválido: NumeroLot\rLinha 3");
    EXPECT_EQ(comando_->Response(), "");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Gerar(""); }), "Parâmetro \"ArquivoRQ4\" não possui valor");
}

TEST_F(GerarXMLPorRQ4, ProxyMarksEveryRpsAndTheEndOfTheList) {
    // The unified command reads the mapping section "ENVIAR"; the shipped mapping has it.
    auto proxy = TkvoCollectionItem::Create<TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf>();
    EXPECT_EQ(proxy->ListarParametros(), "ArquivoRQ4,Extras");
    proxy->Parametros().SetParametroByName("ArquivoRQ4", Sample());
    proxy->Execute(engine_.get());
    const std::string plain = proxy->Response();
    EXPECT_EQ(plain.find("####"), std::string::npos);

    proxy->Parametros().SetParametroByName("Extras", "Delimitador=####");
    proxy->Execute(engine_.get());
    const std::string marked = proxy->Response();
    // Taking the marks out gives the plain batch back, so marking inserts text and changes nothing
    // else.
    EXPECT_EQ(rtl::StringReplace(marked, "####", "", rtl::rfReplaceAll), plain);
    size_t marks = 0;
    // Stepping by one character counts overlapping matches: two marks in a row, eight characters,
    // would count as five. The total below therefore also rules out doubled marks.
    for (size_t at = marked.find("####"); at != std::string::npos; at = marked.find("####", at + 1)) ++marks;
    size_t rps = 0;
    for (size_t at = plain.find("<Rps>"); at != std::string::npos; at = plain.find("<Rps>", at + 1)) ++rps;
    EXPECT_EQ(marks, rps + 1);  // before every RPS and before the end of the list
    EXPECT_NE(marked.find("####</ListaRps>"), std::string::npos);
    // RpsSubstituido begins with the same letters as Rps, so marking by name prefix would put a
    // delimiter inside an RPS.
    EXPECT_EQ(marked.find("####<RpsSubstituido"), std::string::npos);
}

}  // namespace
}  // namespace kvo
