/*
 * Checks that XML documents are read into the records of a schema-generated model, mostly by
 * writing a filled model and reading the text into a second one. The reader is bound to a model
 * whose datasets already exist, is given a file or a text, and then fills the records in a
 * separate step. Because of that split, some bad input is refused when it is handed over and some
 * only when the records are filled.
 */
#include "foundation/kvoXmlReader.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/xsd_model_fixture.h"

namespace kvo {
namespace {

using testing::DumpRecords;
using testing::kModelBody;
using testing::MessageOf;
using testing::XsdModelTest;

class XmlReader : public XsdModelTest {
protected:
    // Reads aXml into a new model of the same schema and returns that model's records.
    std::string ReadBack(const std::string& aXml, const std::string& aElement = "E") {
        copy_.SetXsdFile(model_.XsdFile());
        // The schema file has to be set before this call, and the datasets have to exist before
        // the reader fills them.
        copy_.CreateXsdDataSet(aElement);
        TKvoConvertXMLToDataSet reader(&copy_);
        reader.SetFileContent(aXml);
        reader.PopulaDataSet();
        return DumpRecords(copy_);
    }
    // A model separate from model_, so equal dumps can come only from the XML and not from shared
    // records.
    TkvoCustomXsdDataset copy_;
};

TEST_F(XmlReader, WhatTheWriterWroteReadsBackToTheSameRecords) {
    Generate(kModelBody);
    testing::WriteFieldsWithValue(model_);
    Add("E", {{"Cnpj", "111"}, {"Id", "C1"}, {"Obs", "<![CDATA[x & <y>]]>"}, {"Fim", "a<b & \"c\""}});
    Add("Item", {{"Valor", "v1"}, {"Desc", "d1"}});
    // The second item lacks Valor and the third lacks Desc, so a value that slipped into a
    // neighbouring record would show up in the dump.
    Add("Item", {{"Desc", "d2"}});
    Add("Item", {{"Valor", "v3"}});
    const std::string xml = Write();
    EXPECT_EQ(ReadBack(xml), DumpRecords(model_));
    EXPECT_EQ(copy_.GetDataSetByName("E")->FieldByName("Obs").AsString(), "<![CDATA[x & <y>]]>");
}

TEST_F(XmlReader, AnAbrasf204LotReadsBackToTheSameRecordsAndWritesTheSameXml) {
    testing::GenerateAbrasf204(model_);
    testing::FillAbrasf204Lot(model_, 3);
    const std::string xml = Write();
    EXPECT_EQ(ReadBack(xml, "EnviarLoteRpsEnvio"), DumpRecords(model_));
    testing::WriteFieldsWithValue(copy_);
    // Equal dumps are not the only proof: the copy must also generate the original text, character
    // for character.
    EXPECT_EQ(TkvoConvertFactory::GetActionFactory(ftXml, &copy_)->GeraXMLEnvio(), xml);
}

TEST_F(XmlReader, MatchesLocalNamesAndPassesOverWhatNoFieldMaps) {
    Generate(kModelBody);
    copy_.SetXsdFile(model_.XsdFile());
    copy_.CreateXsdDataSet("E");
    TKvoConvertXMLToDataSet reader(&copy_);
    reader.SetFileName(Put("doc.xml", "<p:E xmlns:p=\"urn:e\"><p:Cab Id=\"C1\"><p:Cnpj>1</p:Cnpj><Extra>x</Extra></p:Cab>"
                                      "<p:Obs/><p:Item><p:Valor>v</p:Valor><Outro a=\"1\"/></p:Item>"
                                      "<p:Item><p:Desc>d</p:Desc></p:Item></p:E>"));
    reader.PopulaDataSet();
    EXPECT_EQ(DumpRecords(copy_), "E: Cnpj=1 Id=C1\n  Item: Valor=v\n  Item: Desc=d\n\n");
    // An empty element leaves its field null rather than setting it to an empty string.
    EXPECT_TRUE(copy_.GetDataSetByName("E")->FieldByName("Obs").IsNull());

    // A leaf element's attributes are read as well; a second document appends its records.
    reader.SetFileContent("<E xmlns=\"urn:e\"><Cab Id=\"C2\"/></E>");
    reader.PopulaDataSet();
    EXPECT_EQ(DumpRecords(copy_), "E: Cnpj=1 Id=C1\n  Item: Valor=v\n  Item: Desc=d\n\nE: Id=C2\n\n");
}

TEST_F(XmlReader, RefusesWhatItCannotRead) {
    Generate(kModelBody);
    TkvoCustomXsdDataset empty;
    TKvoConvertXMLToDataSet noDataSets(&empty);
    noDataSets.SetFileContent("<E/>");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { noDataSets.PopulaDataSet(); }), "Dataset ainda não foi criado");

    TKvoConvertXMLToDataSet reader(&model_);
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { reader.PopulaDataSet(); }), "XML está vazio.");
    // Empty text is accepted here and reported only by PopulaDataSet, with the same message as
    // when no content was given.
    reader.SetFileContent("");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { reader.PopulaDataSet(); }), "XML está vazio.");
    // The root differs from the element E in case alone, and names are matched exactly, so Obs has
    // no parent record to go into.
    reader.SetFileContent("<e xmlns=\"urn:e\"><Obs>o</Obs></e>");
    EXPECT_EQ(MessageOf<EkvoXSDEmptyParent>([&] { reader.PopulaDataSet(); }),
              "Estrutura do XML não corresponde à estrutura da lista de datasets gerada");
    EXPECT_EQ(DataSet("E").RecordCount(), 0);
    // Malformed XML is refused as soon as it is handed over, before PopulaDataSet is called.
    EXPECT_ANY_THROW(reader.SetFileContent("<E>"));
}

}  // namespace
}  // namespace kvo
