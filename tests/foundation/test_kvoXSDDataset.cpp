/*
 * Checks a data model that is built from a schema and a mapping file, from reading its
 * configuration to writing XML and a new mapping. A test names the configuration section and the
 * mapping file, loads RQ4 or XML documents into the generated records, and compares the records as
 * dumped text. The section name has to be set before the mapping file, and a mapping can be
 * generated only once datasets exist. Failures are matched by exception type and exact message.
 */
#include "foundation/kvoXSDDataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/rq4_fixture.h"

namespace kvo {
namespace {

using testing::DumpRecords;
using testing::LoteMapping;
using testing::LoteTest;
using testing::MessageOf;

class XSDDataset : public LoteTest {};

TEST_F(XSDDataset, ConfigurationIsReadFromTheSectionOnceItsNameIsSet) {
    // Semicolons separate list entries here: the trailing one after Lote/Rps/Obs must not produce
    // an empty second entry, and the one in RootAttributes splits it into two lines.
    const std::string mapping = PutLote(LoteMapping(
        "IgnoredXPaths=Lote/Rps/Obs;\nRootAttributes=versao=\"1.00\";xmlns:x=\"urn:x\"\nXMLHeader=<?xml version=\"1.0\"?>\n"
        "UseNamespacePrefixes=sim\n"));

    TkvoXSDDataset model;
    model.SetConfigSection("ENVIAR");  // no mapping file yet: nothing to read
    EXPECT_EQ(model.XSDElementName(), "");
    // With the section already named, this call reads the configuration at once, so no separate
    // load step comes before the checks below.
    model.SetMappingFileName(mapping);
    EXPECT_EQ(model.XSDElementName(), "Lote");
    EXPECT_EQ(model.XsdFile(), root_ + "lote.xsd");
    EXPECT_EQ(model.FieldNamesSection(), "Lote");
    EXPECT_EQ(model.IgnoredXPaths().Text(), "Lote/Rps/Obs\r\n");
    EXPECT_EQ(model.RootAttributes().Text(), "versao=\"1.00\"\r\nxmlns:x=\"urn:x\"\r\n");
    EXPECT_EQ(model.XMLHeader(), "<?xml version=\"1.0\"?>");
    EXPECT_FALSE(model.UseNamespacePrefixes());  // not a number: the default

    TkvoXSDDataset unnamed;
    // The reverse order fails: a mapping file given while the section is still unnamed raises
    // instead of waiting for the name.
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { unnamed.SetMappingFileName(mapping); }),
              "Propriedade ConfigSection não configurada.");
    EXPECT_EQ(MessageOf<EkvoXSDFileNotFound>([&] { TkvoXSDDataset(root_ + "nada.txt", "ENVIAR", true); }),
              "Arquivo não encontrado: \"" + root_ + "nada.txt\"");
}

TEST_F(XSDDataset, TheLastSourceGivenIsTheOneLoaded) {
    TkvoXSDDataset model(PutLote(), "ENVIAR", true);
    // LoadFromRq4 takes either a path, as here, or the text itself, as in the next call. Each load
    // appends, so the record from the file stays ahead of the one from the text.
    model.LoadFromRq4(Put("lote.rq4", "formato=rq4\nINCLUIR\nNumeroLote=arquivo\nSALVAR\n"));
    model.LoadFromRq4("formato=rq4\nINCLUIR\nNumeroLote=texto\nSALVAR\n");
    EXPECT_EQ(DumpRecords(model), "Lote: NumeroLote=arquivo\n\nLote: NumeroLote=texto\n\n");

    // XML documents are appended the same way.
    const std::string xml = "<Lote><Numero>x</Numero><Rps><NumeroRps>1</NumeroRps></Rps></Lote>";
    model.LoadFromXMLContent(xml);
    model.LoadFromXMLContent(xml);
    EXPECT_EQ(DumpRecords(model),
              "Lote: NumeroLote=arquivo\n\nLote: NumeroLote=texto\n\n"
              "Lote: NumeroLote=x\n  Rps: NumeroRps=1\n  \n\n"
              "Lote: NumeroLote=x\n  Rps: NumeroRps=1\n  \n\n");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { model.LoadFromXMLContent(""); }), "XML não informado.");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { model.LoadFromXMLFile(root_ + "x.xml"); }),
              "O arquivo XML \"" + root_ + "x.xml\" não foi encontrado.");
}

TEST_F(XSDDataset, AsXmlGeneratesTheDatasetsAndLeavesEmptyFieldsOut) {
    TkvoXSDDataset model;
    model.SetConfigSection("ENVIAR");
    // A mandatory empty tag has a field of its own, which must not be given the mapped name.
    std::string mapping = LoteMapping("", "[OBRIGATORIEDADE]\nLote/Rps/Obs=true\n");
    // The 17 characters are the whole line: 4 for "Obs=", 12 for the path and 1 for the line
    // break. If the fixture's mapping no longer held this line, find would return npos and erase
    // would throw.
    mapping.erase(mapping.find("Obs=Lote/Rps/Obs\n"), 17);
    model.SetMappingFileName(PutLote(mapping));
    EXPECT_EQ(model.AsXML(), "<Lote/>");

    model.LoadFromRq4("formato=rq4\nINCLUIR\nNumeroLote=1\nSALVAR\nINCLUIRRPS\nNumeroRps=2\nSALVARRPS\n");
    // Obs is a mandatory empty tag: written empty; the empty Discriminacao is left out.
    EXPECT_EQ(model.AsXML(), "<Lote><Numero>1</Numero><Rps><NumeroRps>2</NumeroRps><Obs/></Rps></Lote>");
}

TEST_F(XSDDataset, HandlersFollowTheDatasetsOfTheLatestGeneration) {
    TkvoXSDDataset model(PutLote(), "ENVIAR", true);
    TkvoXsdClientDatasetHandler& first = model.DataSetByName("rps");
    // Name lookup ignores case and returns the same handler object, hence the comparison of
    // addresses.
    EXPECT_EQ(&model.DataSetByName("Rps"), &first);
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { model.DataSetByName("Nada"); }), "DataSet Nada não foi encontrado");

    // Generating again replaces the datasets, so the handler is requested anew and must wrap the
    // dataset the model holds now.
    model.CreateXSDDataset();
    TkvoXsdClientDatasetHandler& again = model.DataSetByName("Rps");
    EXPECT_EQ(&again.XSDClientDataset(), model.GetDataSetByName("Rps"));
}

TEST_F(XSDDataset, GeneratedMappingNamesCommandsAndFields) {
    TkvoXSDDataset model(PutLote(), "ENVIAR", true);
    rtl::TStringList lines;
    model.GenerateMapping(lines);
    const std::string text = lines.Text();
    // The schema is written by its bare file name, although XsdFile() returns it with the folder
    // in front. Lines end in CRLF.
    EXPECT_NE(text.find("[XML]\r\nXSDElementName=Lote\r\nXSDFile=lote.xsd\r\n"), std::string::npos);
    EXPECT_NE(text.find("[comandos]\r\nLote.Insert=INCLUIR\r\nLote.Post=SALVAR\r\nRps.Insert=INCLUIRRPS\r\n"
                        "Rps.Post=SALVARRPS\r\nServico.Insert=INCLUIRSERVICO\r\nServico.Post=SALVARSERVICO\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("[Lote]\r\nNumeroLote=Lote/Numero\r\nNumeroRps=Lote/Rps/NumeroRps\r\nObs=Lote/Rps/Obs\r\n"
                        "Discriminacao=Lote/Rps/Discriminacao\r\nDescricao=Lote/Rps/Servico/Descricao\r\n"),
              std::string::npos);

    TkvoXSDDataset empty;
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { empty.GenerateMapping(lines); }), "Datasets não foram gerados");
}

}  // namespace
}  // namespace kvo
