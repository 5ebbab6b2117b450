/*
 * Pins down the XML text that the converter writes from a model generated out of an XSD schema. A
 * test generates the model, usually picks which fields are to be written, adds records, then
 * compares the whole string that Write() returns, so order, escaping and namespace declarations
 * are all fixed by it. Schema, model, records and Write() come from the shared fixture, and model_
 * carries every setting between those steps. The selection runs as a callback while records are
 * being walked, which is why some tests edit data or choose XPaths from inside it. Further tests
 * cover the checks made before writing, the choice of converter by source kind and the loading of
 * the mapping tables.
 */
#include "foundation/kvoConvertFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/kvoRq4Loader.h"
#include "foundation/kvoXmlReader.h"
#include "foundation/kvoXsdSql.h"
#include "foundation/xsd_model_fixture.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

using testing::FieldValues;
using testing::kModelBody;
using testing::MessageOf;
using testing::XsdModelTest;

// Starts a test from the model of kModelBody: root E with Cnpj, Inscricao and Id under Cab, then
// Obs, the repeating Item and Fim. A test that needs another schema generates again or uses the
// base fixture directly.
class XmlWriter : public XsdModelTest {
protected:
    void SetUp() override {
        XsdModelTest::SetUp();
        Generate(kModelBody);
    }
    // Fills one E with three Items, the second with no Desc.
    void FillThreeItems() {
        Add("E", {{"Cnpj", "111"}, {"Inscricao", "222"}, {"Id", "C1"}, {"Obs", "a<b & \"c\""}, {"Fim", "z"}});
        // An Item belongs to the E that is current when it is added, so E has to come first;
        // otherwise these three would end up under a different master record.
        Add("Item", {{"Valor", "v1"}, {"Desc", "d1"}});
        Add("Item", {{"Valor", "v2"}});
        Add("Item", {{"Valor", "v3"}, {"Desc", "d3"}});
    }
    // The cast is to a reference, so a field that lacks the interface throws std::bad_cast here
    // instead of handing a null pointer to the test.
    IkvoXSDField& Xsd(const std::string& aDataSet, const std::string& aField) {
        return dynamic_cast<IkvoXSDField&>(DataSet(aDataSet).FieldByName(aField));
    }
};

// ---- structure ------------------------------------------------------------------------------

TEST_F(XmlWriter, WritesFieldsInOrderSharingPathElementsWithChildRecordsAtTheLink) {
    // Selects the fields that hold a value. Without this call the second Item would show an empty
    // Desc element, as the next test demonstrates for fields of E.
    testing::WriteFieldsWithValue(model_);
    FillThreeItems();
    // Cab is opened once for three fields, and Id becomes its attribute although it was added
    // after Cnpj. The Items stand between Obs and Fim because that is where E's link field sits.
    // In element text the quotes stay as they are, while "<" and "&" are escaped.
    EXPECT_EQ(Write(),
              "<E xmlns=\"urn:e\"><Cab Id=\"C1\"><Cnpj>111</Cnpj><Inscricao>222</Inscricao></Cab>"
              "<Obs>a&lt;b &amp; \"c\"</Obs>"
              "<Item><Valor>v1</Valor><Desc>d1</Desc></Item><Item><Valor>v2</Valor></Item>"
              "<Item><Valor>v3</Valor><Desc>d3</Desc></Item><Fim>z</Fim></E>");
}

// With no selection, the empty Id gives Id="" and the empty Inscricao gives a self-closed element.
// Item is absent all the same: a link has nothing to write when there are no child records.
TEST_F(XmlWriter, WithoutSelectionEveryDataFieldIsWrittenAndEmptyOnesAsEmptyElements) {
    Add("E", {{"Cnpj", "1"}});
    EXPECT_EQ(Write(), "<E xmlns=\"urn:e\"><Cab Id=\"\"><Cnpj>1</Cnpj><Inscricao/></Cab><Obs/><Fim/></E>");
}

TEST_F(XmlWriter, ChildRecordsGoUnderTheirOwnMasterRecordAndARecordWithNothingWrittenLeavesNoElement) {
    testing::WriteFieldsWithValue(model_);
    Add("Item", {{"Valor", "a1"}});  // creates its E on demand
    // This record exists but holds no value, so no empty Item may appear between a1 and a3.
    Add("Item", {});
    Add("Item", {{"Valor", "a3"}});
    // Makes a second E current, so b1 is linked to it and must come after its Cnpj, not next to a1
    // and a3.
    Add("E", {{"Cnpj", "2"}});
    Add("Item", {{"Valor", "b1"}});
    // Two roots' worth of records share the one root; each E's items stay with its own fields.
    EXPECT_EQ(Write(),
              "<E xmlns=\"urn:e\"><Item><Valor>a1</Valor></Item><Item><Valor>a3</Valor></Item>"
              "<Cab><Cnpj>2</Cnpj></Cab><Item><Valor>b1</Valor></Item></E>");
}

TEST_F(XmlWriter, WritesRootAttributesHeaderAndADeclarationForAnUndeclaredXsiPrefix) {
    rtl::TStringList attributes;
    attributes.Add("versao=\"2.04\"");
    // The xsi prefix is used here but none of the attribute lines declares it. The writer has to
    // add the declaration itself, ahead of these attributes, or the result would not be
    // namespace-well-formed.
    attributes.Add("xsi:schemaLocation=\"a b\"");
    model_.SetRootAttributes(attributes);
    model_.SetXMLHeader("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    testing::WriteFieldsWithValue(model_);
    Add("E", {{"Cnpj", "1"}});
    // The header is put directly before the root, with no line break between them, and the root
    // attributes keep the order in which they were added.
    EXPECT_EQ(Write(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><E xmlns=\"urn:e\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" versao=\"2.04\" xsi:schemaLocation=\"a b\">"
              "<Cab><Cnpj>1</Cnpj></Cab></E>");
}

// No record at all differs from one record with empty fields: here not even empty elements are
// written, although no selection is set.
TEST_F(XmlWriter, AnEmptyModelWritesTheRootOnly) { EXPECT_EQ(Write(), "<E xmlns=\"urn:e\"/>"); }

// ---- values ---------------------------------------------------------------------------------

TEST_F(XmlWriter, CDataMarkersMakeACDataSection) {
    struct Case {
        std::string value, obs;
    };
    // Only a value that both starts with the opening marker and ends with the closing one becomes
    // a section. "a]]>b" is cut after "]]", giving sections "a]]" and ">b" that join to the same
    // text when read. An unclosed marker is plain text, so its "<" is escaped; in "x]]>" the ">"
    // is escaped because "]]>" may not stand in character data.
    const std::vector<Case> cases = {
        {"<![CDATA[x & y]]>", "<Obs><![CDATA[x & y]]></Obs>"},
        {"<![CDATA[<a/>]]>", "<Obs><![CDATA[<a/>]]></Obs>"},
        // A section cannot hold its own end: the text is split over two sections.
        {"<![CDATA[a]]>b]]>", "<Obs><![CDATA[a]]]]><![CDATA[>b]]></Obs>"},
        {"<![CDATA[open", "<Obs>&lt;![CDATA[open</Obs>"},
        {"x]]>", "<Obs>x]]&gt;</Obs>"},
    };
    testing::WriteFieldsWithValue(model_);
    for (const Case& c : cases) {
        // Removes the previous case's record. All E records share one root, so its Obs would
        // otherwise be written in front of the new one.
        DataSet("E").EmptyDataSet();
        Add("E", {{"Obs", c.value}});
        EXPECT_EQ(Write(), "<E xmlns=\"urn:e\">" + c.obs + "</E>") << c.value;
    }
}

TEST_F(XmlWriter, AMandatoryEmptyTagIsWrittenEmpty) {
    // The model from SetUp was generated without a mapping, so the file is set first and the
    // datasets are generated again by the next call.
    model_.SetMappingFileName(Put("Mapping.txt", "[OBRIGATORIEDADE]\nE/Obs=true\n"));
    model_.CreateXsdDataSet("E");
    // As the configured dataset selects: values, and mandatory tags even when empty.
    model_.SetOnBeforeReadRecord([this](TKvoXSDClientDataSet& aDataSet) {
        for (int i = 0; i < aDataSet.FieldCount(); ++i) {
            auto* xsd = dynamic_cast<IkvoXSDField*>(&aDataSet.Fields(i));
            // The first XPath line is what the mapping is asked about. Obs is empty but "E/Obs" is
            // listed, so it is written as an empty element; Inscricao is empty and not listed, so
            // it is left out.
            xsd->SetGenerateFieldInXML(!aDataSet.Fields(i).AsString().empty() ||
                                       model_.Mapping().IsMandatoryTag(xsd->GetXPath()[0]));
        }
    });
    Add("E", {{"Cnpj", "1"}, {"Obs1", "ignored"}, {"Fim", "z"}});
    EXPECT_EQ(Write(), "<E xmlns=\"urn:e\"><Cab><Cnpj>1</Cnpj></Cab><Obs/><Fim>z</Fim></E>");
}

TEST_F(XmlWriter, AFieldTheSelectionEmptiesAndDropsWhileTheWalkRunsIsNotWritten) {
    // The invoice facade removes " null " fields this way: the record is edited, the field
    // emptied, the record posted and the field left out, from inside the walk.
    model_.SetOnBeforeReadRecord([](TKvoXSDClientDataSet& aDataSet) {
        for (int i = 0; i < aDataSet.FieldCount(); ++i) {
            dataset::TField& field = aDataSet.Fields(i);
            auto* xsd = dynamic_cast<IkvoXSDField*>(&field);
            // Keys and links are not data. They keep the setting they already have, so the Items
            // still come out at the link.
            if (xsd == nullptr || dynamic_cast<TKvoHandleField*>(&field) || dynamic_cast<TKvoFieldLink*>(&field)) continue;
            // Trimming and ignoring case let both " null " and " NULL " count as the marker.
            if (rtl::SameText(rtl::Trim(field.AsString()), "NULL")) {
                // The value is changed in the stored record, so Edit comes before Clear and Post
                // after it. Posting in the middle of the walk must not lose the writer's place
                // among the Items: the third one, v3, is still expected.
                aDataSet.Edit();
                field.Clear();
                aDataSet.Post();
                xsd->SetGenerateFieldInXML(false);
            } else {
                // Sets the flag in both directions, because it stays on the field from one record
                // to the next. Valor is switched off at the second Item and must be switched on
                // again for v3.
                xsd->SetGenerateFieldInXML(!field.AsString().empty());
            }
        }
    });
    Add("E", {{"Cnpj", "1"}, {"Obs", " null "}});
    Add("Item", {{"Valor", "v1"}});
    Add("Item", {{"Valor", " NULL "}, {"Desc", "d2"}});
    Add("Item", {{"Valor", "v3"}});
    EXPECT_EQ(Write(),
              "<E xmlns=\"urn:e\"><Cab><Cnpj>1</Cnpj></Cab><Item><Valor>v1</Valor></Item>"
              "<Item><Desc>d2</Desc></Item><Item><Valor>v3</Valor></Item></E>");
    // The field is also null in the dataset after writing, so the callback's edit was really
    // posted and not just hidden from the output.
    EXPECT_TRUE(DataSet("E").FieldByName("Obs").IsNull());
}

TEST_F(XmlWriter, ATextXmlCannotHoldFailsTheWholeWriting) {
    testing::WriteFieldsWithValue(model_);
    // A control character, U+FFFF and a UTF-8 lead byte with nothing after it: none can stand in
    // an XML 1.0 document. The first literal is split so that "b" is not read as another hex digit
    // of the escape.
    for (const std::string& bad : {std::string("a\x01" "b"), std::string("\xEF\xBF\xBF"), std::string("\xC3")}) {
        DataSet("E").EmptyDataSet();
        Add("E", {{"Cnpj", "1"}, {"Obs", bad}});
        // The good Cnpj does not rescue the document. Writing throws instead of dropping or
        // replacing the bad character.
        EXPECT_THROW(Write(), xml::EXmlError);
    }
}

// ---- several XPaths -------------------------------------------------------------------------

TEST_F(XmlWriter, AFieldWithSeveralXPathsNeedsAChooserThatPicksAnExistingOne) {
    testing::WriteFieldsWithValue(model_);
    rtl::TStringList lines;
    for (const char* line : {"E/Obs", "E/A", "E/B"}) lines.Add(line);
    // Gives Obs three XPaths, with index 0 for E/Obs, 1 for E/A and 2 for E/B.
    Xsd("E", "Obs").SetXPath(lines);
    Add("E", {{"Obs", "o"}});
    // No chooser is set yet, so several XPaths are an error by themselves; the writer does not
    // fall back to the first.
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { Write(); }), "Campo \"Obs\" possui mais de um XPath.");

    struct Case {
        int chosen;
        std::string outcome;
    };
    // Valid choices run from 0 to 2. Index 2 writes B, which carries xmlns="" because it is in no
    // namespace while its parent is in urn:e. The value -1 means that nothing was chosen, and both
    // 3 and -2 are reported as a choice that does not exist.
    for (const Case& c : std::vector<Case>{{2, "<E xmlns=\"urn:e\"><B xmlns=\"\">o</B></E>"},
                                           {-1, "XPath não escolhido para o campo \"Obs\"."},
                                           {3, "XPath escolhido para o campo \"Obs\" inexistente."},
                                           {-2, "XPath escolhido para o campo \"Obs\" inexistente."}}) {
        // The lambda refers to this pass's c, so it has to be set again for each case. It answers
        // for Obs only and leaves aChosen untouched otherwise.
        model_.SetOnBeforeGenerateNode([&](dataset::TField& aField, int& aChosen) {
            if (aField.FieldName() == "Obs") aChosen = c.chosen;
        });
        std::string outcome;
        // Puts either the XML or the error message into one string, so a single table column can
        // hold both kinds of result.
        try {
            outcome = Write();
        } catch (const EkvoXSDException& e) {
            outcome = e.Message();
        }
        EXPECT_EQ(outcome, c.outcome) << c.chosen;
    }
}

// ---- failures -------------------------------------------------------------------------------

TEST_F(XmlWriter, ValidatesTheModelBeforeWriting) {
    // Never generated, which is a different failure from having been generated with an empty list,
    // as the next model is.
    TkvoCustomXsdDataset notGenerated;
    TkvoCustomXsdDataset noDataSets;
    noDataSets.SetXsdFile(Put("other.xsd", testing::kSchemaOpen + kModelBody +
                                               "<xsd:element name=\"Outro\" type=\"xsd:string\"/></xsd:schema>"));
    // Outro is declared in the schema but cannot be reached from E. Generation therefore succeeds
    // and leaves no dataset, which is the state the third case needs.
    noDataSets.SetStartNode("Outro");
    noDataSets.CreateXsdDataSet("E");
    struct Case {
        TkvoCustomXsdDataset* model;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{nullptr, "Lista de datasets não está criada ou atribuída."},
                                           {&notGenerated, "Datasets não foram gerados."},
                                           {&noDataSets, "Não há datasets na lista."}}) {
        TKvoConvertXMLToDataSet converter(c.model);
        EXPECT_EQ(MessageOf<EkvoXSDException>([&] { converter.GeraXMLEnvio(); }), c.message);
    }

    TKvoConvertXMLToDataSet converter(&model_);
    // A dataset is found by its name or by its XPath, in both cases without regard to letter case:
    // "item" and "e/item" name the same one.
    EXPECT_NO_THROW(converter.ValidateDataSets(&model_, "item"));
    EXPECT_NO_THROW(converter.ValidateDataSets(&model_, "e/item"));
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { converter.ValidateDataSets(&model_, "Nada"); }),
              "DataSet \"Nada\" não encontrado na lista.");
    // With this setting the same unknown name that raised just above is accepted.
    model_.SetIgnoreUnknownElements(true);
    EXPECT_NO_THROW(converter.ValidateDataSets(&model_, "Nada"));
}

TEST_F(XmlWriter, AFieldWithoutXPathOrOutsideTheRootRaises) {
    testing::WriteFieldsWithValue(model_);
    Add("E", {{"Cnpj", "1"}, {"Obs", "o"}});
    struct Case {
        std::vector<std::string> lines;
        std::string message;
    };
    // A list without lines and a list with one blank line both count as empty. The other three
    // hold a path that cannot be built below root E: one begins at X, one has an empty step, and
    // one continues beneath an attribute.
    for (const Case& c : std::vector<Case>{{{}, "XPath para o campo \"Obs\" está vazio."},
                                           {{""}, "XPath para o campo \"Obs\" está vazio."},
                                           {{"X/Obs"}, "Erro desconhecido na geração do XML"},
                                           {{"E//Obs"}, "Erro desconhecido na geração do XML"},
                                           {{"E/@a/b"}, "Erro desconhecido na geração do XML"}}) {
        rtl::TStringList lines;
        for (const std::string& line : c.lines) lines.Add(line);
        Xsd("E", "Obs").SetXPath(lines);
        EXPECT_EQ(MessageOf<EkvoXSDException>([&] { Write(); }), c.message) << c.lines.size();
    }
}

// The result is owned by a temporary that ends with the statement, so the tests only compare it
// with null. ftRec has no converter and gives null, which a caller must expect.
TEST_F(XmlWriter, TheFactoryHandsOutTheConverterOfEachSourceKind) {
    EXPECT_NE(dynamic_cast<TKvoConvertXMLToDataSet*>(TkvoConvertFactory::GetActionFactory(ftXml, &model_).get()), nullptr);
    EXPECT_NE(dynamic_cast<TKvoConvertRq4ToDataSet*>(TkvoConvertFactory::GetActionFactory(ftRq4, &model_).get()), nullptr);
    EXPECT_EQ(TkvoConvertFactory::GetActionFactory(ftRec, &model_), nullptr);
    EXPECT_NE(dynamic_cast<TkvoConvertDatasetToXSDDataSet*>(TkvoConvertFactory::GetActionFactory(ftDatabase, &model_).get()), nullptr);
}

TEST_F(XmlWriter, LoadsTheMappingTablesLowerCased) {
    model_.SetMappingFileName(Put("Mapping.txt", "[comandos]\nE.Insert=INCLUIR\nItem.Insert=INCLUIRITEM\n"
                                                 "[E]\nNumeroCnpj=E/Cab/Cnpj\n"));
    model_.CreateXsdDataSet("E");
    TKvoConvertXMLToDataSet converter(&model_);
    // The section [comandos] fills one list and the field lines of [E] the other. Names and values
    // are both lower-cased, so later lookups have to use lower case too.
    converter.LoadMappingLists();
    EXPECT_EQ(converter.ComandsList().Text(), "e.insert=incluir\r\nitem.insert=incluiritem\r\n");
    EXPECT_EQ(converter.FieldsList().Text(), "numerocnpj=e/cab/cnpj\r\n");
}

// ---- namespaces -----------------------------------------------------------------------------

// E in urn:e with an element Sig taken by reference from urn:t (prefix t in the main schema).
class XmlWriterNamespaces : public XsdModelTest {
protected:
    void GenerateTwoNamespaces(const std::string& aFormDefault) {
        // Written before the main schema is generated, because that schema imports this file by
        // its relative name.
        Put("t.xsd", "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\" "
                     "xmlns=\"urn:t\" elementFormDefault=\"qualified\">"
                     "<xsd:element name=\"Sig\"><xsd:complexType><xsd:sequence>"
                     "<xsd:element name=\"Valor\" type=\"xsd:string\"/>"
                     "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>");
        // The body argument stays empty since the third argument is a complete schema.
        // aFormDefault is pasted right after an attribute, so it has to begin with a space.
        Generate("", "E",
                 "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:e\" "
                 "xmlns=\"urn:e\" xmlns:t=\"urn:t\"" + aFormDefault + ">"
                 "<xsd:import namespace=\"urn:t\" schemaLocation=\"t.xsd\"/>"
                 "<xsd:element name=\"E\"><xsd:complexType><xsd:sequence>"
                 "<xsd:element name=\"Obs\" type=\"xsd:string\"/><xsd:element ref=\"t:Sig\"/>"
                 "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>");
        testing::WriteFieldsWithValue(model_);
        Add("E", {{"Obs", "o"}, {"Valor", "v"}});
    }
};

TEST_F(XmlWriterNamespaces, TheDefaultNamespaceIsWrittenUnprefixedInBothModes) {
    struct Case {
        std::string formDefault;
        bool prefixes;
        std::string xml;
    };
    // Without prefixes, Sig redeclares the default namespace and Valor inherits it. With prefixes,
    // urn:t is declared once at the root and only the elements from it carry "t:", while E and Obs
    // stay unprefixed.
    const std::vector<Case> cases = {
        {" elementFormDefault=\"qualified\"", false,
         "<E xmlns=\"urn:e\"><Obs>o</Obs><Sig xmlns=\"urn:t\"><Valor>v</Valor></Sig></E>"},
        {" elementFormDefault=\"qualified\"", true,
         "<E xmlns=\"urn:e\" xmlns:t=\"urn:t\"><Obs>o</Obs><t:Sig><t:Valor>v</t:Valor></t:Sig></E>"},
    };
    for (const Case& c : cases) {
        // Set before the model is generated again, so generation and writing both run under the
        // same mode.
        model_.SetUseNamespacePrefixes(c.prefixes);
        GenerateTwoNamespaces(c.formDefault);
        const std::string xml = Write();
        EXPECT_EQ(xml, c.xml);
        // The text comparison fixes the form; validating with the schema shows that both forms
        // name the same elements.
        EXPECT_EQ(SchemaErrors(xml, schema_), "") << xml;
    }
}

// A schema without elementFormDefault is unqualified, so the local element Obs is in no namespace.
// Without xmlns="" it would inherit urn:e from E and fail validation.
TEST_F(XmlWriterNamespaces, LocalElementsOfAnUnqualifiedSchemaUndoTheDefaultNamespace) {
    Generate("", "E",
             "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:e\" xmlns=\"urn:e\">"
             "<xsd:element name=\"E\"><xsd:complexType><xsd:sequence>"
             "<xsd:element name=\"Obs\" type=\"xsd:string\"/></xsd:sequence></xsd:complexType></xsd:element>"
             "</xsd:schema>");
    Add("E", {{"Obs", "o"}});
    const std::string xml = Write();
    EXPECT_EQ(xml, "<E xmlns=\"urn:e\"><Obs xmlns=\"\">o</Obs></E>");
    EXPECT_EQ(SchemaErrors(xml, schema_), "") << xml;
}

// Neither the root nor its child may carry an xmlns here, as the schema has no target namespace.
TEST_F(XmlWriterNamespaces, AModelWithoutNamespaceWritesNoDeclaration) {
    Generate("", "E",
             "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
             "<xsd:element name=\"E\"><xsd:complexType><xsd:sequence>"
             "<xsd:element name=\"Obs\" type=\"xsd:string\"/></xsd:sequence></xsd:complexType></xsd:element>"
             "</xsd:schema>");
    model_.SetXMLHeader("<?xml version=\"1.0\"?>");
    Add("E", {{"Obs", "o"}});
    EXPECT_EQ(Write(), "<?xml version=\"1.0\"?><E><Obs>o</Obs></E>");
}

// ---- two-way associations -------------------------------------------------------------------

TEST_F(XsdModelTest, AnAssociationWritesUnderEachRecordOnlyTheRecordsLinkedToIt) {
    // Uses the base fixture, since XmlWriter would first generate a model that this test does not
    // want.
    Generate(testing::kAssociationBody, "R");
    testing::WriteFieldsWithValue(model_);
    Add("B", {{"y", "b1"}});
    Add("B", {{"y", "b2"}});
    Add("B", {{"y", "b3"}});
    Add("A", {{"x", "a1"}});
    // The association's keys are not master-detail links: they are set by hand.
    for (int b : {1, 3}) Add("A_B", {{"Handle_A", "1"}, {"Handle_B", std::to_string(b)}});
    Add("A", {{"x", "a2"}});
    // b2 has no association row and is written nowhere, and a2 comes without any B. The B elements
    // precede x because the link field comes before x in A.
    EXPECT_EQ(Write(),
              "<R xmlns=\"urn:e\"><A><B><y>b1</y></B><B><y>b3</y></B><x>a1</x></A><A><x>a2</x></A></R>");
}

// ---- the official ABRASF 2.04 layout --------------------------------------------------------

TEST_F(XsdModelTest, AFilledAbrasf204LotValidatesWithTheOfficialSchema) {
    testing::GenerateAbrasf204(model_);
    testing::FillAbrasf204Lot(model_, 3);
    const std::string xml = Write();
    EXPECT_EQ(SchemaErrors(xml, testing::kAbrasf204Schema), "") << xml;
    // Only the start is compared as text; the schema check above covers the rest of the lot.
    EXPECT_TRUE(rtl::StartsStr("<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps "
                               "Id=\"lote1\" versao=\"2.04\"><NumeroLote>1</NumeroLote>",
                               xml))
        << xml;
    // Looks at the second of the three records, to show that markup characters are escaped while
    // accented letters stay as UTF-8.
    EXPECT_NE(xml.find("<Discriminacao>Consultoria &amp; suporte &lt;técnico&gt; nº 2</Discriminacao>"),
              std::string::npos);
}

}  // namespace
}  // namespace kvo
