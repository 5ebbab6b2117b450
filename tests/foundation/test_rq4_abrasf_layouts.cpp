// The shipped ABRASF mapping files with the sample RQ4 batches of docs/exemplos: the batch XML
// they produce is valid for the official schemas, and read back gives the same values.
#include <gtest/gtest.h>

#include <string>

#include "foundation/kvoNFSeDataSet.h"
#include "foundation/kvoXSDDataset.h"
#include "foundation/xsd_model_fixture.h"
#include "platform/rtl/paths.h"

namespace kvo {
namespace {

using testing::DumpRecords;

// TRIVELA_SOURCE_DIR has to be defined as a string literal, since it is joined to the next literal
// at compile time.
const std::string kEsquemas = TRIVELA_SOURCE_DIR "/data/Esquemas/";
const std::string kExemplos = TRIVELA_SOURCE_DIR "/docs/exemplos/";

// The mapping and schema paths are relative to kEsquemas, the sample to kExemplos. The root is the
// element name the batch has to start with.
struct Layout {
    std::string mapping;
    std::string schema;
    std::string sample;
    std::string root;
};

class Rq4AbrasfLayouts : public testing::XsdModelTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(Rq4AbrasfLayouts, SampleBatchIsValidAndReadsBackTheSame) {
    const Layout& layout = GetParam();
    TkvoNFSeDataSet facade;
    // The order matters: the mapping describes the datasets, which must exist before the RQ4 text
    // can fill them.
    facade.SetMappingFileName(kEsquemas + layout.mapping);
    facade.CreateDataSets();
    facade.LoadFromRQ4(kExemplos + layout.sample);
    const std::string xml = facade.LoteXML();

    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: nothing, not even an XML declaration, may precede the root.
    EXPECT_EQ(xml.rfind("<" + layout.root + " xmlns=", 0), 0u) << xml.substr(0, 200);
    // Comparing with an empty text, rather than testing a flag, puts the xmllint report into the
    // failure message.
    EXPECT_EQ(SchemaErrors(xml, kEsquemas + layout.schema), "");
    // Text is escaped, not dropped: "&" and "<" of the description survive as entities.
    EXPECT_NE(xml.find("Manutenção &amp; suporte de sistemas; cláusula \"preço &lt; custo\" não se aplica"),
              std::string::npos);

    // A second model built from the same mapping shares no records with the facade, so its values
    // can only come from the XML.
    TkvoXSDDataset readBack(kEsquemas + layout.mapping, "ENVIAR", true);
    readBack.LoadFromXMLContent(xml);
    const std::string records = DumpRecords(facade.XSDDataSet());
    EXPECT_EQ(DumpRecords(readBack), records);
    // Two equal dumps do not prove that the sample was loaded in full, as a value dropped on
    // loading would be absent from both. These values are therefore looked for by name.
    for (const char* value : {"CpfTomador=12345678909", "CnpjTomador=44555666000199", "BairroTomador=Centro",
                              "RazaoSocialIntermediario=Agência Intermediária Ltda.", "ValorDeducoes=200.00"})
        EXPECT_NE(records.find(value), std::string::npos) << value;
}

// The ABRASF schemas allow 2000 characters of Discriminacao: a longer text is cut there, so
// the request stays valid.
TEST_P(Rq4AbrasfLayouts, ALongDiscriminacaoIsCutToTheSchemasSize) {
    const Layout& layout = GetParam();
    std::string rq4 = rtl::ReadTextFile(kExemplos + layout.sample);
    const size_t campo = rq4.find("Discriminacao=");
    // With npos as the start, replace would throw instead of giving a readable failure.
    ASSERT_NE(campo, std::string::npos);
    // Only the first Discriminacao of the sample is replaced, up to its line end. If no line end
    // follows, the replacement runs to the end of the text.
    const size_t fim = rq4.find_first_of("\r\n", campo);
    rq4.replace(campo, fim - campo, "Discriminacao=" + std::string(3000, 'd'));
    TkvoNFSeDataSet facade;
    facade.SetMappingFileName(kEsquemas + layout.mapping);
    facade.CreateDataSets();
    // Here LoadFromRQ4 gets the text itself, where the other tests pass a file path.
    facade.LoadFromRQ4(rq4);
    const std::string xml = facade.LoteXML();
    EXPECT_EQ(SchemaErrors(xml, kEsquemas + layout.schema), "");
    // The closing tag right after 2000 letters and the absence of 2001 in a row together fix the
    // cut at exactly 2000.
    EXPECT_NE(xml.find(std::string(2000, 'd') + "<"), std::string::npos);
    EXPECT_EQ(xml.find(std::string(2001, 'd')), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Rq4AbrasfLayouts,
    ::testing::Values(
        Layout{"ABRASF/Mapping.txt", "ABRASF100/nfse.xsd", "lote-abrasf100.rq4", "EnviarLoteRpsEnvio"},
        Layout{"ABRASF22/Mapping.txt", "ABRASF204/nfse_v2-04.xsd", "lote-abrasf204.rq4", "EnviarLoteRpsEnvio"},
        Layout{"ABRASF22/MappingEnvioSincrono.txt", "ABRASF204/nfse_v2-04.xsd", "lote-abrasf204.rq4",
               "EnviarLoteRpsSincronoEnvio"}),
    [](const ::testing::TestParamInfo<Layout>& info) {
        // Two layouts share a root, and test names have to be unique within a suite, so the index
        // comes first, as in 0_EnviarLoteRpsEnvio and 1_EnviarLoteRpsEnvio.
        return std::to_string(info.index) + "_" + info.param.root;
    });

// GerarNfse takes one RPS and no batch: its fields stand between INCLUIR and SALVAR.
using Rq4AbrasfGerarNfse = testing::XsdModelTest;

TEST_F(Rq4AbrasfGerarNfse, OneRpsTextGivesAValidGerarNfseEnvio) {
    TkvoNFSeDataSet facade;
    facade.SetMappingFileName(kEsquemas + "ABRASF22/MappingGerarNfse.txt");
    facade.CreateDataSets();
    facade.LoadFromRQ4(kExemplos + "rps-abrasf204-gerarnfse.rq4");
    const std::string xml = facade.LoteXML();

    EXPECT_EQ(xml.rfind("<GerarNfseEnvio xmlns=", 0), 0u) << xml.substr(0, 200);
    EXPECT_EQ(SchemaErrors(xml, kEsquemas + "ABRASF204/nfse_v2-04.xsd"), "");
    // The fragments hold adjacent tags, so they also require output without line breaks or
    // indentation between those elements.
    for (const char* fragment : {"<Rps><InfDeclaracaoPrestacaoServico Id=\"dps1\">", "<Numero>1</Numero>",
                                 "<DescricaoDeducao>Peças de reposição</DescricaoDeducao>", "preço &lt; custo"})
        EXPECT_NE(xml.find(fragment), std::string::npos) << fragment << "\n" << xml;
}

TEST(Rq4AbrasfDeductions, EachDeductionBelongsToItsRps) {
    TkvoNFSeDataSet facade;
    facade.SetMappingFileName(kEsquemas + "ABRASF22/Mapping.txt");
    facade.CreateDataSets();
    facade.LoadFromRQ4(kExemplos + "lote-abrasf204.rq4");
    // The dump writes children below their master's record, so the position of a deduction between
    // two RPS numbers tells which RPS owns it.
    const std::string records = DumpRecords(facade.XSDDataSet());
    const size_t rps1 = records.find("NumeroRps=1");
    const size_t rps2 = records.find("NumeroRps=2");
    const size_t rps3 = records.find("NumeroRps=3");
    const size_t pecas = records.find("DescricaoDeducao=Peças de reposição");
    const size_t materiais = records.find("DescricaoDeducao=Materiais de construção");
    // npos is the largest size_t, so a missing text would satisfy the last comparison below; it
    // has to be ruled out first.
    ASSERT_NE(materiais, std::string::npos);
    EXPECT_TRUE(rps1 < pecas && pecas < rps2);
    EXPECT_TRUE(rps3 < materiais);
}

}  // namespace
}  // namespace kvo
