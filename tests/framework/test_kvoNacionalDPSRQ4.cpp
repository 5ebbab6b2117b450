// "GerarXMLPorRQ4" of the national collection: the sample RQ4 DPS through the shipped national
// mapping, checked with xmllint against the national DPS schema.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/framework_fixture.h"

namespace kvo::testing {
namespace {

class NacionalDPSRQ4 : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        const auto recursive = std::filesystem::copy_options::recursive;
        // copy creates only the last folder of its target, so dir_ must already hold Esquemas when
        // this runs. The two names differ only in case and both are needed, each with its own
        // content.
        std::filesystem::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/Nacional", dir_ + "Esquemas/Nacional", recursive);
        std::filesystem::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/NACIONAL", dir_ + "Esquemas/NACIONAL", recursive);
        Write("nfseLocais.ini", "[LOCAIS]\nNACIONALTESTE=4202404\n\n[NACIONALTESTE]\nCollectionName=Nacional\n");
        engine_->SetCNPJ("11222333000181");
        engine_->SetCidade("NACIONALTESTE");
        engine_->LoadLocaisConfig();
    }
    CommandResult EsquemaDPS(const std::string& aXml) {
        const std::string arquivo = dir_ + "dps.xml";
        rtl::WriteFileBytes(arquivo, aXml);
        return RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR
                          "/data/Esquemas/NACIONAL/libxml2/DPS_v1.01.xsd' '" + arquivo + "'");
    }
    static std::string Sample() { return rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/dps-nacional.rq4"); }
};

TEST_F(NacionalDPSRQ4, SampleBecomesADpsTheSchemaAccepts) {
    // Pins the mapping to the folder Nacional, not to its upper-case neighbour.
    EXPECT_EQ(engine_->MappingFullFileName(), dir_ + "Esquemas/Nacional/Mapping.txt");
    const std::string xml = Run("GerarXMLPorRQ4", {{"ArquivoRQ4", Sample()}});
    const CommandResult valido = EsquemaDPS(xml);
    EXPECT_TRUE(valido.ok) << valido.output << xml;
    EXPECT_NE(xml.find("<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<dhEmi>2024-05-10T09:30:00-03:00</dhEmi>"), std::string::npos) << xml;
    // The ampersand must leave as an entity, since a raw one would make the document ill-formed.
    EXPECT_NE(xml.find("<xNome>Maria da Silva &amp; Filhos</xNome>"), std::string::npos) << xml;
    // The command returns the DPS unsigned, so the schema check above has passed without a
    // signature.
    EXPECT_EQ(xml.find("Signature"), std::string::npos) << xml;
}

TEST_F(NacionalDPSRQ4, AMissingRequiredFieldIsRefusedBySchema) {
    // rfNone removes the first match only. The text has to match the sample exactly, line feed
    // included, otherwise nothing is removed and the DPS stays valid. The command itself still
    // returns an XML; the refusal comes from xmllint.
    const std::string xml =
        Run("GerarXMLPorRQ4", {{"ArquivoRQ4", rtl::StringReplace(Sample(), "CodigoNBS=115013000\n", "", rtl::rfNone)}});
    EXPECT_FALSE(EsquemaDPS(xml).ok) << xml;
}

}  // namespace
}  // namespace kvo::testing
