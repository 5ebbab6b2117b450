/*
 * Exercises the generation of linked datasets from an XSD schema. A test writes a small schema
 * into the fixture's folder, sets options such as start node, ignored XPaths or mapping file,
 * calls CreateXsdDataSet with a top-level element and inspects the datasets, fields, keys, log and
 * namespaces that result. Options have to be set before that call, because it reads them and
 * builds the model anew. Failures are checked for their message and for leaving no partial model
 * behind. The last tests run the same generation over the official schemas kept in the source
 * tree.
 */
#include "foundation/kvoCustomXsdDataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/host_folder_fixture.h"
#include "foundation/xsd_model_fixture.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

using testing::HostFolderTest;
using testing::MessageOf;
using Lines = std::vector<std::string>;

// Binds urn:e both as the default namespace and to the prefix e, so the bodies may refer to a type
// as "TItem" or as "e:TE". The closing tag is added by whoever uses this text.
const std::string kSchemaOpen =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:e\" "
    "xmlns=\"urn:e\" xmlns:e=\"urn:e\" elementFormDefault=\"qualified\">";

// Top-level element E of a named type: a simple Numero, then the repeating Item with a Valor.
std::string TwoDatasetBody(const std::string& itemOccurs = "unbounded", const std::string& tail = "") {
    // Only itemOccurs decides whether Item becomes its own dataset or is flattened into E. The
    // tail is placed after Item in the same sequence, so the walk reaches it last.
    return "<xsd:element name=\"E\" type=\"e:TE\"/>"
           "<xsd:complexType name=\"TE\"><xsd:sequence>"
           "<xsd:element name=\"Numero\" type=\"xsd:string\"/>"
           "<xsd:element name=\"Item\" type=\"TItem\" maxOccurs=\"" + itemOccurs + "\"/>" + tail +
           "</xsd:sequence></xsd:complexType>"
           "<xsd:complexType name=\"TItem\"><xsd:sequence>"
           "<xsd:element name=\"Valor\" type=\"xsd:string\"/>"
           "</xsd:sequence></xsd:complexType>";
}

// Top-level element E with an inline type holding the given particles.
std::string InlineBody(const std::string& particles, const std::string& types = "") {
    // The particles go inside E's sequence, whereas types follows E at the top level, where named
    // types must be declared.
    return "<xsd:element name=\"E\"><xsd:complexType><xsd:sequence>" + particles +
           "</xsd:sequence></xsd:complexType></xsd:element>" + types;
}

// "name|XSD type|XPath text" of every field, in field order.
Lines Fields(const TKvoXSDClientDataSet& dataSet) {
    Lines lines;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        // The cast is to a reference, so a field that does not implement the XSD interface throws
        // here instead of being left out of the comparison.
        const auto& field = dynamic_cast<const IkvoXSDField&>(dataSet.Fields(i));
        lines.push_back(dataSet.Fields(i).FieldName() + "|" + field.GetXsdType() + "|" + field.GetXPathText());
    }
    return lines;
}

// Holds one model for a test and collects its debug messages in debug_. The same model is
// generated repeatedly in several tests, which also shows that one generation leaves nothing of
// its predecessor.
class XsdDataset : public HostFolderTest {
protected:
    void SetUp() override {
        HostFolderTest::SetUp();
        model_.SetOnDebugOutput([this](const std::string& text) { debug_.push_back(text); });
    }
    // Writes e.xsd with the body and points the model at it.
    void Schema(const std::string& body) {
        // The file name is the same each time, so a later call replaces the schema. The file has
        // to exist before it is set, because setting a missing file raises.
        model_.SetXsdFile(Put("e.xsd", kSchemaOpen + body + "</xsd:schema>"));
    }
    Lines DataSetNames() const {
        Lines names;
        for (int i = 0; i < model_.DataSetList().Count(); ++i)
            names.push_back(model_.DataSetList().GetItems(i).Name());
        return names;
    }
    TKvoXSDClientDataSet& DataSet(const std::string& name) {
        TKvoXSDClientDataSet* dataSet = model_.GetDataSetByName(name);
        // An unknown name gives a null pointer; throwing here ends the test with the name in its
        // message.
        if (dataSet == nullptr) throw std::runtime_error("no dataset " + name);
        return *dataSet;
    }
    // The state expected after a failed generation. It must hold even when an earlier generation
    // had succeeded or when debug mode had already logged lines.
    void ExpectNoModel() const {
        EXPECT_EQ(model_.DataSetList().Count(), 0);
        EXPECT_EQ(model_.XmlSchemas().Count(), 0);
        EXPECT_EQ(model_.Log(), "");
        EXPECT_EQ(model_.DsPrincipal(), nullptr);
        EXPECT_FALSE(model_.DataSetsGerados());
    }

    TkvoCustomXsdDataset model_;
    Lines debug_;
};

// ---- the two-dataset example ----------------------------------------------------------------

TEST_F(XsdDataset, TopLevelElementAndRepeatingChildGiveTwoLinkedDatasets) {
    Schema(TwoDatasetBody());
    Lines finished;
    // Records the order in which datasets are completed. Item is finished while E is still being
    // walked, so it is reported first although it stands second in the list.
    model_.SetOnBeforeCreateNewDataSet([&](TKvoXSDClientDataSet& ds) { finished.push_back(ds.Name()); });
    model_.CreateXsdDataSet("E");

    EXPECT_EQ(DataSetNames(), (Lines{"E", "Item"}));
    TKvoXSDClientDataSet& e = DataSet("E");
    TKvoXSDClientDataSet& item = DataSet("Item");
    EXPECT_EQ(model_.DsPrincipal(), &e);
    // The link field Item takes the place the element has in the schema, which later decides where
    // child records go. Handle has no XPath because it comes from no element.
    EXPECT_EQ(Fields(e), (Lines{"Handle|HandleField|", "Numero|xsd:string|E/Numero", "Item|FieldLink|E/Item"}));
    EXPECT_EQ(Fields(item),
              (Lines{"Handle|HandleField|", "Handle_E|HandleField|E/Item", "Valor|xsd:string|E/Item/Valor"}));
    // The main dataset has an empty XPath although the paths of its fields begin with "E". A
    // lookup with an empty path therefore finds the main dataset.
    EXPECT_EQ(e.XPath(), "");
    EXPECT_EQ(item.XPath(), "E/Item");
    EXPECT_EQ(item.TypeName(), "TItem");
    EXPECT_EQ(model_.GetDataSetByXPath("e/item"), &item);
    EXPECT_EQ(model_.GetDataSetByXPath(""), &e);
    EXPECT_TRUE(model_.DataSetsGerados());
    // Children's tables are created before their masters'.
    EXPECT_EQ(finished, (Lines{"Item", "E"}));

    // The keys: each dataset's own Handle, and the child's key to its master.
    EXPECT_EQ(dynamic_cast<TKvoHandleField&>(item.FieldByName("Handle")).DataSetLink(), &item);
    EXPECT_EQ(dynamic_cast<TKvoHandleField&>(item.FieldByName("Handle_E")).DataSetLink(), &e);
    EXPECT_FALSE(dynamic_cast<TKvoFieldLink&>(e.FieldByName("Item")).Bidirecional());
    EXPECT_EQ(item.MasterName(), "E");
    EXPECT_EQ(item.MasterSource(), &e.DataSource());
    EXPECT_EQ(item.IndexFieldNames(), "Handle_E");
    // E has no record yet. Posting an Item creates the missing master, so E then counts one record
    // and both keys hold the same number.
    item.Append();
    item.Post();
    EXPECT_EQ(e.RecordCount(), 1);
    EXPECT_EQ(item.FieldByName("Handle_E").AsInteger(), e.FieldByName("Handle").AsInteger());
}

TEST_F(XsdDataset, HistoryRecordsTheWalkWithOneTabPerNestingLevel) {
    Schema(TwoDatasetBody());
    // The history is kept only in debug mode, which has to be on before the generation starts.
    model_.SetDebugMode(true);
    model_.CreateXsdDataSet("E");
    // A tab is added for Item's lines, including its closing line. In the list of nodes a parent
    // comes after its children: E/Item/Valor stands before E/Item, and E is last.
    EXPECT_EQ(model_.Log(),
              "HISTÓRICO DE GERAÇÃO DO DATASET:\r\r\n"
              "NOVO DATASET - nome: E, xpath: \r\n"
              "Create Field - nome: Handle, tipo: HandleField, xpath: , prefix: \r\n"
              "Create Field - nome: Numero, tipo: xsd:string, xpath: E/Numero, prefix: e\r\n"
              "Create Field - nome: Item, tipo: FieldLink, xpath: E/Item, prefix: e\r\n"
              "\tNOVO DATASET - nome: Item, xpath: E/Item\r\n"
              "\tCreate Field - nome: Handle, tipo: HandleField, xpath: , prefix: e\r\n"
              "\tCreate Field - nome: Handle_E, tipo: HandleField, xpath: E/Item, prefix: e\r\n"
              "\tCreate Field - nome: Valor, tipo: xsd:string, xpath: E/Item/Valor, prefix: e\r\n"
              "\tFIM DO DATASET Item\r\n"
              "FIM DO DATASET E\r\n"
              "\rNAMESPACES USADOS:\r\r\n"
              "xmlns=\"urn:e\"\r\n\r\n"
              "\rNAMESPACES DOS NODES:\r\r\n"
              "E/Numero=urn:e\r\nE/Item/Valor=urn:e\r\nE/Item=urn:e\r\nE=urn:e\r\n\r\n");
    // The walk's messages go to the debug output only.
    ASSERT_GE(debug_.size(), 5u);
    // Compares only the first five messages. The size check before it is an ASSERT, since forming
    // this range from a shorter list would be undefined.
    EXPECT_EQ(Lines(debug_.begin(), debug_.begin() + 5),
              (Lines{"ElementName: E", "TypeName: e:TE", "Bidirecional: False", "ElementName: Numero",
                     "TypeName: xsd:string"}));

    // Generating again with debug mode off empties the log, so the old history cannot be mistaken
    // for that of the new model.
    model_.SetDebugMode(false);
    model_.CreateXsdDataSet("E");
    EXPECT_EQ(model_.Log(), "");
}

TEST_F(XsdDataset, StartNodeMakesTheNamedElementTheOnlyDatasetAndEndsTheWalk) {
    // Depois repeats after Item: had the walk gone on, it would start a dataset with no master.
    Schema(TwoDatasetBody("unbounded", "<xsd:element name=\"Depois\" type=\"TItem\" maxOccurs=\"unbounded\"/>"));
    // The walk still begins at E and searches for Item. Datasets start there, so paths become
    // relative to it: "Item/Valor" and not "E/Item/Valor".
    model_.SetStartNode("Item");
    model_.CreateXsdDataSet("E");

    EXPECT_EQ(DataSetNames(), (Lines{"Item"}));
    EXPECT_EQ(Fields(DataSet("Item")), (Lines{"Handle|HandleField|", "Valor|xsd:string|Item/Valor"}));
    EXPECT_EQ(DataSet("Item").XPath(), "");
    // What was cut off in front of the start node is kept as "E". StartNode itself is used up by
    // the generation, so it has to be set again before each run that needs it.
    EXPECT_EQ(model_.XpathStartNode(), "E");
    EXPECT_EQ(model_.StartNode(), "");

    // With StartNode emptied, the next generation starts at the top-level element again.
    model_.CreateXsdDataSet("E");
    // Now all three datasets appear, which confirms that Depois was missing before only because
    // the walk had ended.
    EXPECT_EQ(DataSetNames(), (Lines{"E", "Item", "Depois"}));
}

TEST_F(XsdDataset, OnlyWholeNumbersAboveOneAndUnboundedStartADataset) {
    // The word "unbounded" counts only in lower case. Anything that is neither that word nor a
    // number above one is treated as not repeating, and "x" raises no error.
    const std::pair<std::string, bool> cases[] = {
        {"2", true}, {"unbounded", true}, {"1", false}, {"0", false}, {"x", false}, {"Unbounded", false},
    };
    for (const auto& [occurs, starts] : cases) {
        SCOPED_TRACE(occurs);
        Schema(TwoDatasetBody(occurs));
        model_.CreateXsdDataSet("E");
        EXPECT_EQ(DataSetNames(), starts ? (Lines{"E", "Item"}) : (Lines{"E"}));
        // A non-repeating Item is flattened into E.
        EXPECT_EQ(DataSet("E").FindField("Valor") == nullptr, starts);
    }
}

// ---- fields ---------------------------------------------------------------------------------

TEST_F(XsdDataset, RepeatedNamesAreNumberedWithoutRegardToCase) {
    Schema(InlineBody("<xsd:element name=\"A\"><xsd:complexType><xsd:sequence>"
                      "<xsd:element name=\"Valor\" type=\"xsd:string\"/></xsd:sequence></xsd:complexType></xsd:element>"
                      "<xsd:element name=\"B\"><xsd:complexType><xsd:sequence>"
                      "<xsd:element name=\"valor\" type=\"xsd:string\"/>"
                      "<xsd:element name=\"Valor\" type=\"xsd:string\"/></xsd:sequence></xsd:complexType></xsd:element>"));
    model_.CreateXsdDataSet("E");
    // The numbering counts names that differ only in case as the same: Valor, then valor1, then
    // Valor2. Each field keeps its own spelling before the number, and its XPath still shows the
    // unnumbered element.
    EXPECT_EQ(Fields(DataSet("E")),
              (Lines{"Handle|HandleField|", "Valor|xsd:string|E/A/Valor", "valor1|xsd:string|E/B/valor",
                     "Valor2|xsd:string|E/B/Valor"}));
    // The label keeps the element's name without the number, so the original name is not lost by
    // the renaming.
    EXPECT_EQ(DataSet("E").FieldByName("valor1").DisplayLabel(), "valor");
}

TEST_F(XsdDataset, IgnoredXPathsLeaveOutTheElementAndEverythingBelowIt) {
    Schema(TwoDatasetBody());
    rtl::TStringList ignored;
    // Paths match in any letter case. Ignoring E/Item removes both the link field in E and the
    // dataset below it, so no trace of Valor remains.
    ignored.Add("e/ITEM");
    ignored.Add("E/Numero");
    model_.SetIgnoredXPaths(ignored);
    model_.CreateXsdDataSet("E");
    EXPECT_EQ(DataSetNames(), (Lines{"E"}));
    EXPECT_EQ(Fields(DataSet("E")), (Lines{"Handle|HandleField|"}));
}

TEST_F(XsdDataset, TextSizesComeFromMaxLengthOnlyWhenAsked) {
    const std::string types =
        "<xsd:simpleType name=\"TLongo\"><xsd:restriction base=\"xsd:string\">"
        "<xsd:maxLength value=\"2000\"/></xsd:restriction></xsd:simpleType>"
        "<xsd:simpleType name=\"TCnpj\"><xsd:restriction base=\"xsd:string\">"
        "<xsd:maxLength value=\"14\"/></xsd:restriction></xsd:simpleType>";
    Schema(InlineBody("<xsd:element name=\"Longo\" type=\"TLongo\"/><xsd:element name=\"Cnpj\" type=\"TCnpj\"/>"
                      "<xsd:element name=\"Uniao\"><xsd:simpleType><xsd:union memberTypes=\"TCnpj TLongo\"/>"
                      "</xsd:simpleType></xsd:element>",
                      types));
    // Without field lengths the size is 255 for both types. With them, 14 stays an ordinary text
    // field while 2000 becomes a blob field. The union has no maxLength of its own and its members
    // disagree, so it keeps 255.
    const struct {
        bool useFieldLength;
        const char* field;
        bool blob;
        int size;
    } cases[] = {
        {false, "Longo", false, 255}, {false, "Cnpj", false, 255}, {true, "Longo", true, 2000},
        {true, "Cnpj", false, 14},    {true, "Uniao", false, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.useFieldLength ? " with lengths" : ""));
        model_.SetUseFieldLength(c.useFieldLength);
        // The length setting takes effect while fields are created, so the model is generated
        // again for each row.
        model_.CreateXsdDataSet("E");
        dataset::TField& field = DataSet("E").FieldByName(c.field);
        EXPECT_EQ(dynamic_cast<TkvoXSDBlobField*>(&field) != nullptr, c.blob);
        EXPECT_EQ(field.Size(), c.size);
    }
    EXPECT_EQ(dynamic_cast<IkvoXSDField&>(DataSet("E").FieldByName("Uniao")).GetXsdType(), "string");
}

TEST_F(XsdDataset, MappingFileNamesFieldsAndMarksMandatoryEmptyTags) {
    Schema(TwoDatasetBody("unbounded", "<xsd:element name=\"Vazio\"><xsd:complexType/></xsd:element>"));
    // A path that begins with "/" leaves out the top-level element, so "/Numero" stands for
    // "E/Numero". Both ValorCurto and ValorItem fit the same field; their order in the file
    // matters here because the shortened one is placed first on purpose.
    model_.SetMappingFileName(Put("Mapping.txt",
                                  "[E]\r\n"
                                  "ValorCurto=/Item/Valor\r\n"
                                  "ValorItem=E/Item/Valor\r\n"
                                  "NumeroRps=/Numero\r\n"
                                  "[OBRIGATORIEDADE]\r\n"
                                  "E/Vazio=true\r\n"));
    model_.CreateXsdDataSet("E");
    EXPECT_EQ(Fields(DataSet("E")), (Lines{"Handle|HandleField|", "NumeroRps|xsd:string|E/Numero",
                                           "Item|FieldLink|E/Item", "Vazio|xs:string|E/Vazio"}));
    // The name from the mapping replaces the field's name only; the label remains that of the
    // element.
    EXPECT_EQ(DataSet("E").FieldByName("NumeroRps").DisplayLabel(), "Numero");
    // The line with the whole XPath wins over the shortened one that comes first.
    EXPECT_NE(DataSet("Item").FindField("ValorItem"), nullptr);

    TKvoXSDClientDataSet& e = DataSet("E");
    dataset::TField& vazio = e.FieldByName("Vazio");
    // Being listed as mandatory makes the empty complex type a text field of size 1. It marks that
    // the tag is to be written and is not a place for data.
    EXPECT_EQ(vazio.Size(), 1);
    // Opens a record to set values in. An empty text is accepted by the field, and any content
    // raises.
    e.Append();
    vazio.SetAsString("");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { vazio.SetAsString("x"); }),
              "O campo \"Vazio\" é um campo de tag obrigatória e não deve conter valor");

    // Below a start node the mapping's XPaths still begin with the top-level element.
    model_.SetStartNode("Item");
    model_.CreateXsdDataSet("E");
    // The field's own path is "Item/Valor", yet the mapping line for "E/Item/Valor" is found. The
    // lookup has to put the part above the start node back in front.
    EXPECT_EQ(Fields(DataSet("Item")), (Lines{"Handle|HandleField|", "ValorItem|xsd:string|Item/Valor"}));
}

// ---- two-way associations and self-containing types ----------------------------------------

TEST_F(XsdDataset, TwoTypesThatListEachOtherMeetInAnAssociationDataset) {
    Schema(testing::kAssociationBody);
    model_.CreateXsdDataSet("R");

    // A and B are reached by nesting, R to A to B, and B's reference back to A does not start
    // another A. The association dataset comes last.
    EXPECT_EQ(DataSetNames(), (Lines{"R", "A", "B", "A_B"}));
    // Only A has a key to R. Its link B and B's link A describe the two directions of one
    // relation, each with the path by which it was reached.
    EXPECT_EQ(Fields(DataSet("A")), (Lines{"Handle|HandleField|", "Handle_R|HandleField|R/A",
                                           "B|FieldLink|R/A/B", "x|xsd:string|R/A/x"}));
    // The side reached second has no key to its master: the association dataset links them.
    EXPECT_EQ(Fields(DataSet("B")), (Lines{"Handle|HandleField|", "A|FieldLink|R/A/B/A", "y|xsd:string|R/A/B/y"}));
    EXPECT_TRUE(dynamic_cast<TKvoFieldLink&>(DataSet("B").FieldByName("A")).Bidirecional());
    TKvoXSDClientDataSet& association = DataSet("A_B");
    // One row stands for one pair: its own Handle plus a key to each side. No field has an XPath,
    // so nothing of this dataset can appear in XML by itself.
    EXPECT_EQ(Fields(association), (Lines{"Handle|HandleField|", "Handle_A|HandleField|", "Handle_B|HandleField|"}));
    EXPECT_TRUE(association.Associativo());
    // Both the dataset name and the type name join the two sides with an underscore, the side
    // reached first in front.
    EXPECT_EQ(association.TypeName(), "TA_TB");
    EXPECT_EQ(association.MasterName(), "A");
    EXPECT_EQ(association.MasterSource(), &DataSet("A").DataSource());
    // The two sides and the association carry the same association name, which is how one can be
    // found from another.
    for (const char* name : {"A", "B", "A_B"}) EXPECT_EQ(DataSet(name).AssociationName(), "A_B") << name;
}

TEST_F(XsdDataset, ATypeThatContainsItselfRaisesInsteadOfOverflowing) {
    // A Filho that occurs once would be flattened into its parent without end, and an unbounded
    // one would open dataset after dataset. Both ways have to meet the same depth limit.
    for (const char* occurs : {"1", "unbounded"}) {
        SCOPED_TRACE(occurs);
        Schema(std::string("<xsd:element name=\"No\" type=\"TNo\"/>"
                           "<xsd:complexType name=\"TNo\"><xsd:sequence>"
                           "<xsd:element name=\"Filho\" type=\"TNo\" minOccurs=\"0\" maxOccurs=\"") +
               occurs + "\"/><xsd:element name=\"Valor\" type=\"xsd:string\"/>"
                        "</xsd:sequence></xsd:complexType>");
        const std::string message = MessageOf<EkvoXSDException>([&] { model_.CreateXsdDataSet("No"); });
        // Only the beginning is compared, since the path in the message goes on through the nested
        // levels.
        EXPECT_TRUE(rtl::StartsStr("Nível máximo de aninhamento (256) excedido ao percorrer o Schema XML em "
                                   "\"No/Filho/Filho/",
                                   message))
            << message;
        // The error comes after many levels have already been built, and all of them have to be
        // discarded.
        ExpectNoModel();
    }
}

// ---- failures -------------------------------------------------------------------------------

TEST_F(XsdDataset, AFailureHalfWayLeavesNoModelBehind) {
    Schema(TwoDatasetBody());
    model_.SetDebugMode(true);
    // A complete model is generated first, so the failures below have an older model and a log
    // that must disappear as well.
    model_.CreateXsdDataSet("E");
    ASSERT_EQ(model_.DataSetList().Count(), 2);

    // In the first schema A is read before the unknown type of B is met, so part of the model
    // exists when it fails. In the second, maxOccurs="9" makes Item-X a dataset, and the hyphen is
    // not allowed in its name.
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {InlineBody("<xsd:element name=\"A\" type=\"xsd:string\"/><xsd:element name=\"B\" type=\"Nada\"/>"),
         "Referência \"Nada\" não encontrada"},
        // A dataset name must be an identifier.
        {InlineBody("<xsd:element name=\"Item-X\" type=\"xsd:string\" maxOccurs=\"9\"/>"),
         "'Item-X' is not a valid component name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Schema(c.body);
        // Asks for the common base exception, so the message is fixed here but not the exact
        // class.
        EXPECT_EQ(MessageOf<rtl::Exception>([&] { model_.CreateXsdDataSet("E"); }), c.message);
        ExpectNoModel();
    }
}

TEST_F(XsdDataset, BadSchemaInputRaisesTheSystemsErrors) {
    const std::string good = Put("good.xsd", kSchemaOpen + TwoDatasetBody() + "</xsd:schema>");
    // A missing file is reported by the setter already, with its full path, while a file deleted
    // afterwards is noticed only by the generation and has another message. "Item" exists in the
    // good schema but only as a local element, so it cannot be the element to start from.
    const struct {
        const char* what;
        std::function<void(TkvoCustomXsdDataset&)> run;
        const char* className;
        std::string message;
    } cases[] = {
        {"no schema file set", [](TkvoCustomXsdDataset& m) { m.CreateXsdDataSet("E"); }, "EkvoXSDException",
         "Arquivo XSD não configurado."},
        {"missing schema file", [](TkvoCustomXsdDataset& m) { m.SetXsdFile("nada.xsd"); }, "EkvoXSDFileNotFound",
         "Arquivo não encontrado: \"" + root_ + "nada.xsd\""},
        {"missing mapping file", [](TkvoCustomXsdDataset& m) { m.SetMappingFileName("sub/Mapping.txt"); },
         "EkvoXSDFileNotFound", "Arquivo não encontrado: \"" + root_ + "sub/Mapping.txt\""},
        {"schema removed after it was set",
         [&](TkvoCustomXsdDataset& m) {
             // The content does not matter, because the file is deleted before the generation
             // could read it.
             m.SetXsdFile(Put("gone.xsd", "<x/>"));
             rtl::DeleteFile(root_ + "gone.xsd");
             m.CreateXsdDataSet("E");
         },
         "EkvoXSDFileNotFound", "Arquivo de Schema XML não encontrado"},
        {"start node declared nowhere",
         [&](TkvoCustomXsdDataset& m) {
             m.SetXsdFile(good);
             m.SetStartNode("Fantasma");
             m.CreateXsdDataSet("E");
         },
         "EkvoXSDStartNodeNotFound", "Nó de início \"Fantasma\" não encontrado no Schema XML"},
        {"element not declared at top level",
         [&](TkvoCustomXsdDataset& m) {
             m.SetXsdFile(good);
             m.CreateXsdDataSet("Item");
         },
         "EkvoXSDException", "Nome do elemento \"Item\" não encontrado no Schema XML"},
        {"a document that is no schema",
         [&](TkvoCustomXsdDataset& m) {
             m.SetXsdFile(Put("other.xml", "<E><Numero/></E>"));
             m.CreateXsdDataSet("E");
         },
         "EkvoXSDException", "Nome do elemento \"E\" não encontrado no Schema XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each row, so no file or start node from the previous one is still set.
        TkvoCustomXsdDataset model;
        try {
            c.run(model);
            // Reports a run that did not raise and goes on, so the remaining rows are still tried.
            ADD_FAILURE() << "nothing raised";
        } catch (const rtl::Exception& e) {
            // The catch accepts any class derived from the base, so the exact class is compared by
            // name.
            EXPECT_STREQ(e.ClassName(), c.className);
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(model.DataSetList().Count(), 0);
    }
}

TEST_F(XsdDataset, AnUnparsableSchemaRaisesTheXmlWrappersErrorAndLeavesNoModel) {
    // Aberto is opened but not closed, so the text is not well-formed XML and fails while being
    // loaded, before any walk begins.
    Schema(TwoDatasetBody("unbounded", "<xsd:element name=\"Aberto\">"));
    const std::string message = MessageOf<rtl::Exception>([&] { model_.CreateXsdDataSet("E"); });
    EXPECT_TRUE(rtl::StartsStr("could not load xml ", message)) << message;
    ExpectNoModel();
}

TEST_F(XsdDataset, AStartElementNeverReachedGivesAnEmptyModel) {
    // Solto is a top-level element that E does not refer to, so Alvo is declared but lies off the
    // walk. A start node declared nowhere raises instead.
    Schema(TwoDatasetBody() + "<xsd:element name=\"Solto\"><xsd:complexType><xsd:sequence>"
                              "<xsd:element name=\"Alvo\" type=\"xsd:string\"/></xsd:sequence></xsd:complexType>"
                              "</xsd:element>");
    model_.SetStartNode("Alvo");
    model_.CreateXsdDataSet("E");
    EXPECT_EQ(model_.DataSetList().Count(), 0);
    EXPECT_EQ(model_.DsPrincipal(), nullptr);
    // The generation counts as done although the list is empty, so this flag does not prove that
    // there is a main dataset; the count or DsPrincipal has to be checked too.
    EXPECT_TRUE(model_.DataSetsGerados());
}

TEST_F(XsdDataset, SchemaFileNamesAreFoundInAnyLetterCase) {
    const std::string real = Put("Esquemas/Nfse.xsd", kSchemaOpen + TwoDatasetBody() + "</xsd:schema>");
    model_.SetXsdFile("esquemas/NFSE.XSD");
    // Both the folder and the file name differ in case from those on disk. The property returns
    // the real path, not the text that was set.
    EXPECT_EQ(model_.XsdFile(), real);
    model_.CreateXsdDataSet("E");
    EXPECT_EQ(model_.DataSetList().Count(), 2);
}

TEST_F(XsdDataset, RootAttributesTextJoinsTheLinesWithoutQuotes) {
    rtl::TStringList attributes;
    attributes.Add("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
    attributes.Add("xsi:schemaLocation=\"a b\"");
    model_.SetRootAttributes(attributes);
    // Lines are joined with ";" and their double quotes dropped. The value "a b" is therefore no
    // longer delimited, and the text cannot be used as XML attributes.
    EXPECT_EQ(model_.RootAttributesText(),
              "xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance;xsi:schemaLocation=a b");
}

// ---- the official send-request schemas ------------------------------------------------------

struct FieldSample {
    // One field to look up after generation: the dataset it is in, its name after numbering and
    // the XPath it must have.
    std::string dataSet;
    std::string field;
    std::string xpath;
};

// One official schema with the names and namespaces its model must have, in exactly this order. An
// empty ignored text means that no XPath is left out.
struct OfficialCase {
    std::string file;  // below data/Esquemas/
    std::string element;
    std::string ignored;
    Lines dataSets;
    Lines usedNamespaces;
    std::vector<FieldSample> samples;
};

TEST(XsdDatasetOfficial, SendRequestSchemasGiveTheirDatasetsFieldsAndNamespaces) {
    const std::string abrasf204 = "http://www.abrasf.org.br/nfse.xsd";
    const std::string dsig = "xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\"";
    // A signature contributes these four datasets, with Transform twice. Dataset names in one
    // model are thus not unique, and the samples below use only names that occur once.
    const Lines signature = {"Reference", "Transform", "Transform", "Object"};
    auto concat = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Shared beginning of the long paths in the first case. The trailing slash is part of it, so
    // the samples append their steps directly.
    const std::string rps204 = "EnviarLoteRpsEnvio/LoteRps/ListaRps/Rps/InfDeclaracaoPrestacaoServico/";
    // The samples favour names that need numbering. In ABRASF100 the attribute id comes first, so
    // the signature's Id becomes Id1. In the last case xItemPed is a repeating simple element, so
    // the dataset and its field have the same name.
    const OfficialCase cases[] = {
        {"ABRASF204/nfse_v2-04.xsd",
         "EnviarLoteRpsEnvio",
         "",
         concat(concat({"EnviarLoteRpsEnvio", "Rps", "Deducao"}, signature), signature),
         {"xmlns=\"" + abrasf204 + "\"", dsig},
         {{"EnviarLoteRpsEnvio", "NumeroLote", "EnviarLoteRpsEnvio/LoteRps/NumeroLote"},
          {"EnviarLoteRpsEnvio", "Id", "EnviarLoteRpsEnvio/LoteRps/@Id"},
          {"EnviarLoteRpsEnvio", "Rps", "EnviarLoteRpsEnvio/LoteRps/ListaRps/Rps"},
          {"Rps", "Handle_EnviarLoteRpsEnvio", "EnviarLoteRpsEnvio/LoteRps/ListaRps/Rps"},
          {"Rps", "Numero", rps204 + "Rps/IdentificacaoRps/Numero"},
          {"Rps", "Numero1", rps204 + "Rps/RpsSubstituido/Numero"},
          {"Rps", "ValorServicos", rps204 + "Servico/Valores/ValorServicos"},
          {"Rps", "RazaoSocial1", rps204 + "Intermediario/RazaoSocial"},
          {"Deducao", "Handle_Rps", rps204 + "Deducao"},
          {"Deducao", "TipoDeducao", rps204 + "Deducao/TipoDeducao"}}},
        {"ABRASF100/nfse.xsd",
         "EnviarLoteRpsEnvio",
         "",
         concat(concat({"EnviarLoteRpsEnvio", "Rps"}, signature), signature),
         {"xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\"", dsig},
         {{"EnviarLoteRpsEnvio", "Cnpj", "EnviarLoteRpsEnvio/LoteRps/Cnpj"},
          {"EnviarLoteRpsEnvio", "id", "EnviarLoteRpsEnvio/LoteRps/@id"},
          {"EnviarLoteRpsEnvio", "Id1", "EnviarLoteRpsEnvio/Signature/SignedInfo/@Id"},
          {"Rps", "Numero", "EnviarLoteRpsEnvio/LoteRps/ListaRps/Rps/InfRps/IdentificacaoRps/Numero"},
          {"Rps", "Cnpj1", "EnviarLoteRpsEnvio/LoteRps/ListaRps/Rps/InfRps/Tomador/IdentificacaoTomador/CpfCnpj/Cnpj"}}},
        {"GINFES/servico_enviar_lote_rps_envio_v03.xsd",
         "EnviarLoteRpsEnvio",
         "",
         concat(concat({"EnviarLoteRpsEnvio", "Rps"}, signature), signature),
         {"xmlns:tipos=\"http://www.ginfes.com.br/tipos_v03.xsd\"", dsig,
          "xmlns=\"http://www.ginfes.com.br/servico_enviar_lote_rps_envio_v03.xsd\""},
         {{"EnviarLoteRpsEnvio", "Cnpj", "EnviarLoteRpsEnvio/LoteRps/Cnpj"},
          {"Rps", "Discriminacao", "EnviarLoteRpsEnvio/LoteRps/ListaRps/Rps/InfRps/Servico/Discriminacao"},
          {"Rps", "Id", "EnviarLoteRpsEnvio/LoteRps/ListaRps/Rps/InfRps/@Id"}}},
        {"SAOPAULO/v01/PedidoEnvioLoteRPS_v01.xsd",
         "PedidoEnvioLoteRPS",
         "",
         {"PedidoEnvioLoteRPS", "RPS", "Reference", "Transform"},
         {"xmlns=\"http://www.prefeitura.sp.gov.br/nfe\""},
         {{"PedidoEnvioLoteRPS", "CNPJ", "PedidoEnvioLoteRPS/Cabecalho/CPFCNPJRemetente/CNPJ"},
          {"PedidoEnvioLoteRPS", "Versao", "PedidoEnvioLoteRPS/Cabecalho/@Versao"},
          {"RPS", "NumeroRPS", "PedidoEnvioLoteRPS/RPS/ChaveRPS/NumeroRPS"},
          {"RPS", "CNPJ", "PedidoEnvioLoteRPS/RPS/CPFCNPJTomador/CNPJ"}}},
        // The national entry file does not declare the signature's namespace: a mapping file
        // leaves the signature out.
        {"NACIONAL/DPS_v1.01.xsd",
         "DPS",
         "DPS/Signature",
         {"DPS", "xItemPed", "docDedRed", "refNFSe", "documentos"},
         {"xmlns=\"http://www.sped.fazenda.gov.br/nfse\""},
         {{"DPS", "versao", "DPS/@versao"},
          {"DPS", "Id", "DPS/infDPS/@Id"},
          {"DPS", "dhEmi", "DPS/infDPS/dhEmi"},
          {"DPS", "CNPJ1", "DPS/infDPS/toma/CNPJ"},
          {"DPS", "vServ", "DPS/infDPS/valores/vServPrest/vServ"},
          {"xItemPed", "xItemPed", "DPS/infDPS/serv/infoCompl/gItemPed/xItemPed"},
          {"docDedRed", "chNFSe", "DPS/infDPS/valores/vDedRed/documentos/docDedRed/chNFSe"}}},
    };
    for (const OfficialCase& c : cases) {
        SCOPED_TRACE(c.file);
        TkvoCustomXsdDataset model;
        model.SetXsdFile(TRIVELA_SOURCE_DIR "/data/Esquemas/" + c.file);
        // The list is set only when there is something to ignore, so the other schemas run with
        // the model's default.
        if (!c.ignored.empty()) model.SetIgnoredXPaths(rtl::TStringList(c.ignored));
        model.CreateXsdDataSet(c.element);

        Lines names;
        for (int i = 0; i < model.DataSetList().Count(); ++i) names.push_back(model.DataSetList().GetItems(i).Name());
        EXPECT_EQ(names, c.dataSets);
        EXPECT_EQ(model.UsedNamespaces().Lines(), c.usedNamespaces);
        for (const FieldSample& s : c.samples) {
            SCOPED_TRACE(s.dataSet + "." + s.field);
            TKvoXSDClientDataSet* dataSet = model.GetDataSetByName(s.dataSet);
            // A failed ASSERT leaves the whole test, so the remaining schemas are not run after
            // it. It is needed here because the pointer is used on the next line.
            ASSERT_NE(dataSet, nullptr);
            const auto* field = dynamic_cast<const IkvoXSDField*>(dataSet->FindField(s.field));
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->GetXPathText(), s.xpath);
        }
        // Starts at 1 because the main dataset has no master. For the others it checks only that a
        // dataset with the master's name exists, which also holds where names repeat.
        for (int i = 1; i < model.DataSetList().Count(); ++i) {
            const TKvoXSDClientDataSet& child = model.DataSetList().GetItems(i);
            EXPECT_NE(model.GetDataSetByName(child.MasterName()), nullptr) << child.Name();
        }
    }
}

// The counterpart to the NACIONAL case above: the same schema and element, but with DPS/Signature
// not ignored. The walk then reaches elements whose namespace has no prefix to look up, and
// generation raises instead of inventing one.
TEST(XsdDatasetOfficial, TheNationalSignatureNeedsANamespaceTheEntryFileDoesNotDeclare) {
    TkvoCustomXsdDataset model;
    model.SetXsdFile(TRIVELA_SOURCE_DIR "/data/Esquemas/NACIONAL/DPS_v1.01.xsd");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { model.CreateXsdDataSet("DPS"); }),
              "Não foi encontrado prefixo para o namespace \"http://www.w3.org/2000/09/xmldsig#\"");
}

}  // namespace
}  // namespace kvo
