// The print datasets: sections of a mapping file (redirected with FILE, children read where
// their parent was found), the register XML and the print XML read into them, the print XML
// written from them, and the names the report sees them by.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/kvoMappingDataset.h"
#include "engine/kvoPrintRB.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

// Gives each test a private folder with two mapping files and a dataset object pointed at the main
// one. Mapping.txt redirects only the DadosNFSe section; the Itens section exists just in
// sub/Nota.ini, so a child looked up in the main file instead of its parent's file would not be
// found.
class MappingDatasetTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("mapping"));
        rtl::ForceDirectories(dir_ + "sub");
        Escrever("Mapping.txt", "[PrintXml_DadosNFSe]\nFILE=sub/Nota.ini\n[PrintXml_Config]\nAmbiente=[2]\n");
        Escrever("sub/Nota.ini",
                 "[PrintXml_DadosNFSe]\nNumero=/Nfse/Numero\nObs=[60]\nItens=/Nfse/Item[]\n"
                 "[PrintXml_Itens]\nDescricao=/Nfse/Item[]/Descricao\n");
        datasets_.SetMappingFileName(dir_ + "Mapping.txt");
    }
    void TearDown() override { rtl::RemoveTree(dir_); }
    void Escrever(const std::string& aNome, const std::string& aTexto) { std::ofstream(dir_ + aNome) << aTexto; }

    std::string dir_;
    TkvoPrintNfseDatasets datasets_;
};

// Two records with different numbers of items, two for note 10 and one for note 11, so a detail
// dataset that ignored the current parent record would show a wrong count. The escaped ampersand
// in the first description checks that entities are decoded on reading.
const char* const kRegistro =
    "<Impressao>"
    "<Registro><Nfse><Numero>10</Numero><Item><Descricao>a &amp; b</Descricao></Item>"
    "<Item><Descricao>c</Descricao></Item></Nfse></Registro>"
    "<Registro><Nfse><Numero>11</Numero><Item><Descricao>d</Descricao></Item></Nfse></Registro>"
    "</Impressao>";

TEST_F(MappingDatasetTest, TheRegisterFillsEachRecordWithItsOwnChildrenAndThePrintXmlReadsBackTheSame) {
    datasets_.CriarMappingDatasets("DadosNFSe");
    datasets_.CriarMappingDatasets("Config");
    ASSERT_EQ(datasets_.DataSetList().size(), 3u);  // a parent before its children, then Config
    EXPECT_EQ(datasets_.DataSetList()[1]->Nome(), "Itens");
    EXPECT_EQ(datasets_.DataSetList()[1]->XPath(), "/DadosNFSe/Registro[]/Itens/Registro[]");
    datasets_.CarregarRegisterXml(kRegistro);

    TkvoMappingDataset& nota = datasets_.DatasetByName("DadosNFSe");
    TkvoMappingDataset& itens = datasets_.DatasetByName("Itens");
    // Moving the parent changes what the child shows: after First the item count is 2, after Next
    // it is 1. The child needs no call for that count, but it gets its own First before a field is
    // read.
    nota.First();
    EXPECT_EQ(nota.Campo("Numero"), "10");
    EXPECT_EQ(itens.RecordCount(), 2);
    itens.First();
    EXPECT_EQ(itens.Campo("Descricao"), "a & b");
    nota.Next();
    EXPECT_EQ(nota.Campo("Numero"), "11");
    EXPECT_EQ(itens.RecordCount(), 1);
    // The register has no element for Config, so its value is set by hand; it must then survive
    // the trip through GerarXml and the second object.
    datasets_.DatasetByName("Config").SetCampo("Ambiente", "2");

    const std::string xml = datasets_.GerarXml();
    TkvoPrintNfseDatasets lidos;
    lidos.SetMappingFileName(dir_ + "Mapping.txt");
    lidos.CriarMappingDatasets("DadosNFSe");
    lidos.CriarMappingDatasets("Config");
    // The print side escapes what the writer left for it, as the print object does.
    const std::string escapado = rtl::StringReplace(xml, "&", "&amp;", rtl::rfReplaceAll);
    lidos.CarregarXml(escapado, "");
    lidos.CarregarXml(escapado, "Config");
    TkvoMappingDataset& nota2 = lidos.DatasetByName("DadosNFSe");
    nota2.First();
    nota2.Next();
    EXPECT_EQ(nota2.Campo("Numero"), "11");
    EXPECT_EQ(lidos.DatasetByName("Itens").RecordCount(), 1);
    nota2.First();
    lidos.DatasetByName("Itens").First();
    EXPECT_EQ(lidos.DatasetByName("Itens").Campo("Descricao"), "a & b");
    EXPECT_EQ(lidos.DatasetByName("Config").Campo("Ambiente"), "2");
}

TEST_F(MappingDatasetTest, MissingSectionsAndDataAreReportedWithTheirMessages) {
    // No dataset has been created yet, and loading a register then raises instead of doing
    // nothing.
    EXPECT_THROW(datasets_.CarregarRegisterXml(kRegistro), EkvoNFSeMappingDatasetsException);
    try {
        datasets_.CriarMappingDatasets("DadosRPS");
        FAIL();
    } catch (const EkvoNFSeMappingDatasetsException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Dataset de Impressão \"DadosRPS\" não configurado no Mapping:\r" + dir_ + "Mapping.txt");
    }
    datasets_.CriarMappingDatasets("DadosNFSe");
    // The first text is not well formed; the second is, but holds none of the expected content.
    // Both end in the mapping exception, while an unknown dataset name raises a different class,
    // EkvoNFSeImpressaoException.
    EXPECT_THROW(datasets_.CarregarXml("<Impressao>", ""), EkvoNFSeMappingDatasetsException);
    EXPECT_THROW(datasets_.CarregarXml("<Impressao><Outro/></Impressao>", ""), EkvoNFSeMappingDatasetsException);
    EXPECT_THROW(datasets_.DatasetByName("Nada"), EkvoNFSeImpressaoException);
    // A redirection that loops is refused instead of followed forever.
    Escrever("Laco.txt", "[PrintXml_X]\nFILE=Laco.txt\n");
    datasets_.SetMappingFileName(dir_ + "Laco.txt");
    EXPECT_THROW(datasets_.CriarMappingDatasets("X"), EkvoNFSeMappingDatasetsException);
}

TEST_F(MappingDatasetTest, TheReportSeesTakenNamesMadeUnique) {
    Escrever("Nomes.txt",
             "[PrintXml_Itens]\nA=[1]\n[PrintXml_Item1]\nB=[1]\n[PrintXml_Outro]\nC=[1]\n");
    struct Caso {
        std::vector<std::string> nomes, vistos;
    };
    // A repeated name takes the next free number. Itens has none, so 1 is appended; Item1 already
    // ends in a digit, so that digit is counted up to Item2 and Item3 instead of growing to
    // Item11.
    const std::vector<Caso> casos = {
        {{"Itens", "Itens"}, {"Itens", "Itens1"}},
        {{"Item1", "Item1", "Item1"}, {"Item1", "Item2", "Item3"}},
    };
    for (const Caso& caso : casos) {
        TkvoMappingDatasets ds;
        ds.SetMappingFileName(dir_ + "Nomes.txt");
        std::vector<TkvoMappingDataset*> fontes;
        for (const std::string& nome : caso.nomes) {
            ds.CriarMappingDatasets(nome);
            // The sections used here have no child datasets, so the last list entry is the one
            // just created. The list owns it; ds is declared before relatorio and so outlives the
            // report that is given these raw pointers.
            fontes.push_back(ds.DataSetList().back().get());
        }
        TkvoPrintRB relatorio;
        relatorio.SetArquivoRtm(dir_ + "Nomes.txt");
        relatorio.SetDataSources(fontes);
        std::vector<std::string> vistos;
        for (const report::TTabela& t : relatorio.CriarPipelines()) vistos.push_back(t.nome);
        EXPECT_EQ(vistos, caso.vistos);
    }
}

}  // namespace
}  // namespace kvo
