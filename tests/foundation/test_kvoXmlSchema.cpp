/*
 * Checks how schema files are loaded, linked and searched, and how namespaces turn into the
 * prefixes of generated elements. The first tests load a single schema from text and inspect its
 * namespace table and top-level declarations. The later ones write several linked files to a
 * folder and run the generator, which loads the main file, follows its links and resolves type
 * references across them. The namespace table of the main schema decides the prefixes, so a
 * namespace known only to an included file can make generation fail.
 */
#include "foundation/kvoXmlSchema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/host_folder_fixture.h"
#include "foundation/kvoCustomXsdDataset.h"

namespace kvo {
namespace {

using testing::HostFolderTest;
using testing::MessageOf;

// Part of every schema text built here, so each namespace table holds an xmlns:xsd record besides
// those a test declares.
const std::string kXsd = "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

std::string SchemaText(const std::string& attributes, const std::string& body = "") {
    return "<xsd:schema " + kXsd + " " + attributes + ">" + body + "</xsd:schema>";
}

// Lists the table as "prefix=namespace" in record order, which the tests rely on because lookups
// return the first match. The walk moves the cursor of the schema's own table, even though the
// schema is passed as const.
std::vector<std::string> NamespaceRecords(const TkvoXmlSchema& schema) {
    std::vector<std::string> records;
    TkvoDataSet& table = schema.SchemaNamespaces();
    for (table.First(); !table.Eof(); table.Next())
        records.push_back(table.FieldByName("NsPrefix").AsString() + "=" +
                          table.FieldByName("Namespace").AsString());
    return records;
}

// ---- the namespace table of one schema ------------------------------------------------------

TEST(XmlSchema, NamespaceTableStartsWithTheTargetNamespaceWhenNoDefaultIsDeclared) {
    struct Case {
        std::string attributes;
        std::vector<std::string> records;
        std::string defaultNamespace;
    } cases[] = {
        // Declared default: taken as written, nothing added.
        {"targetNamespace=\"urn:x\" xmlns=\"urn:x\" xmlns:tc=\"urn:x\"",
         {"xmlns:xsd=http://www.w3.org/2001/XMLSchema", "xmlns=urn:x", "xmlns:tc=urn:x"}, "urn:x"},
        // Target namespace only under a prefix: "xmlns" = target namespace comes first.
        {"targetNamespace=\"urn:x\" xmlns:tc=\"urn:x\"",
         {"xmlns=urn:x", "xmlns:xsd=http://www.w3.org/2001/XMLSchema", "xmlns:tc=urn:x"}, "urn:x"},
        // Neither: the default namespace is empty.
        {"", {"xmlns=", "xmlns:xsd=http://www.w3.org/2001/XMLSchema"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        TkvoXmlSchema schema;
        schema.SetXml(SchemaText(c.attributes));
        EXPECT_EQ(NamespaceRecords(schema), c.records);
        // The empty prefix stands for the plain "xmlns" record, whether it was declared or added
        // during loading.
        EXPECT_EQ(schema.NamespaceByPrefix(""), c.defaultNamespace);
    }
}

TEST(XmlSchema, PrefixLookupsAnswerTheFirstRecordOrRaise) {
    TkvoXmlSchema schema;
    schema.SetXml(SchemaText("targetNamespace=\"urn:x\" xmlns:tc=\"urn:x\" xmlns:ds=\"urn:ds\""));
    // Two records hold urn:x: the added "xmlns" and the declared "xmlns:tc". The added one comes
    // first and therefore wins. The answer is the whole attribute name, while NamespaceByPrefix
    // below takes the bare prefix.
    EXPECT_EQ(schema.PrefixOfNamespace("urn:x"), "xmlns");
    EXPECT_EQ(schema.PrefixOfNamespace("urn:ds"), "xmlns:ds");
    EXPECT_EQ(schema.NamespaceByPrefix("tc"), "urn:x");
    // Prefixes are compared with case, so "TC" does not find the declared "tc", and a miss raises
    // instead of returning an empty string.
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { schema.NamespaceByPrefix("TC"); }),
              "Não foi encontrado namespace com o prefixo \"TC\"");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { schema.PrefixOfNamespace("urn:y"); }),
              "Não foi encontrado prefixo para o namespace \"urn:y\"");
}

TEST(XmlSchema, ElementFormDefaultIsQualifiedOnlyForTheExactValue) {
    // The second case differs from the first only in its capital letter and already counts as
    // unqualified, just like a missing attribute.
    const std::pair<std::string, TkvoXSDFormDefaultType> cases[] = {
        {"elementFormDefault=\"qualified\"", fdtQualified},
        {"elementFormDefault=\"Qualified\"", fdtUnqualified},
        {"elementFormDefault=\"unqualified\"", fdtUnqualified},
        {"", fdtUnqualified},
    };
    for (const auto& [attributes, expected] : cases) {
        SCOPED_TRACE(attributes);
        TkvoXmlSchema schema;
        schema.SetXml(SchemaText(attributes));
        EXPECT_EQ(schema.ElementFormDefault(), expected);
    }
}

TEST(XmlSchema, ReloadingReplacesTableTargetNamespaceAndDeclarations) {
    TkvoXmlSchema schema;
    // The name T is declared as a simple type, as a complex type and twice as an element, so a
    // lookup has to go by kind as well as name. The id on the second element tells the two
    // duplicates apart.
    schema.SetXml(SchemaText("targetNamespace=\"urn:a\" xmlns:a=\"urn:a\"",
                             "<xsd:simpleType name=\"T\"/>"
                             "<xsd:complexType name=\"T\"><xsd:sequence>"
                             "<xsd:element name=\"Inner\"/></xsd:sequence></xsd:complexType>"
                             "<xsd:element name=\"T\"/><xsd:element name=\"T\" id=\"second\"/>"));
    EXPECT_EQ(schema.TargetNamespace(), "urn:a");
    EXPECT_EQ(schema.TopLevelDeclaration("simpleType", "T").LocalName(), "simpleType");
    // The element without an id is the first of the two, so the earlier duplicate is the one kept.
    EXPECT_FALSE(schema.TopLevelDeclaration("element", "T").HasAttribute("id"));
    // Inner sits inside a complex type and is not a top-level declaration. A miss gives a null
    // node here, unlike the namespace lookups, which raise.
    EXPECT_TRUE(schema.TopLevelDeclaration("element", "Inner").IsNull());

    // Loading into the same object must leave nothing of the first schema behind. The two records
    // expected below are the added empty "xmlns" and xmlns:xsd; a leftover xmlns:a would make the
    // count larger.
    schema.SetXml(SchemaText(""));
    EXPECT_EQ(schema.TargetNamespace(), "");
    EXPECT_TRUE(schema.TopLevelDeclaration("simpleType", "T").IsNull());
    EXPECT_EQ(NamespaceRecords(schema).size(), 2u);
}

TEST(XmlSchemaList, KeepsLoadOrderAndFindsByExactFileName) {
    TkvoXmlSchemaList list;
    auto first = std::make_unique<TkvoXmlSchema>();
    first->SetXmlSchemaName("tipos.xsd");
    // Add takes over ownership and returns the position of the new schema, 0 for the first. The
    // raw pointer for the later comparison is therefore taken from the list.
    EXPECT_EQ(list.Add(std::move(first)), 0);
    list.Add(std::make_unique<TkvoXmlSchema>());
    EXPECT_EQ(list.FindByName("tipos.xsd"), &list.GetItems(0));
    EXPECT_EQ(list.FindByName("Tipos.xsd"), nullptr);
    // The list holds two schemas, at positions 0 and 1, so 2 is the first position out of range.
    EXPECT_THROW(list.GetItems(2), rtl::EArgumentError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// ---- loading, references and namespaces through the generator ------------------------------

class SchemaNamespaces : public HostFolderTest {
protected:
    // Generates aElement of the schema file at aRelative.
    void Generate(const std::string& aRelative, const std::string& aElement) {
        // The generator starts from this file, so it has to be set before CreateXsdDataSet.
        // Calling Generate again on the same model replaces the schema file and generates anew.
        model_.SetXsdFile(root_ + aRelative);
        model_.CreateXsdDataSet(aElement);
    }
    std::vector<std::string> SchemaNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < model_.XmlSchemas().Count(); ++i)
            names.push_back(model_.XmlSchemas().GetItems(i).XmlSchemaName());
        return names;
    }
    TkvoCustomXsdDataset model_;
};

TEST_F(SchemaNamespaces, LinkedFilesLoadOnceEachRelativeToTheLinkingFile) {
    // main imports a/common.xsd (which includes its sibling part.xsd) and b/common.xsd; the
    // second common.xsd has the same file name and is never read.
    Put("a/common.xsd", SchemaText("targetNamespace=\"urn:c\"",
                                   "<xsd:include schemaLocation=\"part.xsd\"/>"
                                   "<xsd:simpleType name=\"FromA\"><xsd:restriction base=\"xsd:int\"/></xsd:simpleType>"));
    // Only a/common.xsd links to this file, and by its bare name, so it is found only if the path
    // is resolved against folder a and not against the folder of main.xsd.
    Put("a/part.xsd", SchemaText("targetNamespace=\"urn:c\"",
                                 "<xsd:simpleType name=\"FromPart\"><xsd:restriction base=\"xsd:date\"/></xsd:simpleType>"));
    Put("b/common.xsd", SchemaText("targetNamespace=\"urn:c\"",
                                   "<xsd:simpleType name=\"FromB\"><xsd:restriction base=\"xsd:int\"/></xsd:simpleType>"));
    // The third import names a file that does not exist. Generation of R still succeeds, so a
    // missing import alone is no error.
    const std::string body =
        "<xsd:import namespace=\"urn:c\" schemaLocation=\"a/common.xsd\"/>"
        "<xsd:import namespace=\"urn:c\" schemaLocation=\"b/common.xsd\"/>"
        "<xsd:import namespace=\"urn:gone\" schemaLocation=\"missing.xsd\"/>"
        "<xsd:element name=\"R\"><xsd:complexType><xsd:sequence>"
        "<xsd:element name=\"A\" type=\"c:FromA\"/><xsd:element name=\"P\" type=\"c:FromPart\"/>"
        "</xsd:sequence></xsd:complexType></xsd:element>";
    Put("main.xsd", SchemaText("xmlns:c=\"urn:c\"", body));
    Put("main-b.xsd", SchemaText("xmlns:c=\"urn:c\"",
                                 body + "<xsd:element name=\"RB\" type=\"c:FromB\"/>"));

    Generate("main.xsd", "R");
    // Schemas are listed by file name without their folder, which is why b/common.xsd counts as
    // already loaded. The missing file gets no entry either.
    EXPECT_EQ(SchemaNames(), (std::vector<std::string>{"main.xsd", "common.xsd", "part.xsd"}));
    EXPECT_NE(model_.DsPrincipal()->FindField("A"), nullptr);
    EXPECT_NE(model_.DsPrincipal()->FindField("P"), nullptr);

    // A type that only the skipped file declares is not found.
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { Generate("main-b.xsd", "RB"); }),
              "Referência \"c:FromB\" não encontrada");
}

TEST_F(SchemaNamespaces, ASimpleTypeWinsOverAnElementOfTheSameName) {
    // The element T comes first in the file and has another base type than the simple type T, so
    // the type found for V shows which declaration was picked and that file order did not decide
    // it.
    Put("types.xsd", SchemaText("targetNamespace=\"urn:p\"",
                                "<xsd:element name=\"T\" type=\"xsd:string\"/>"
                                "<xsd:simpleType name=\"T\"><xsd:restriction base=\"xsd:decimal\"/></xsd:simpleType>"));
    Put("main.xsd", SchemaText("xmlns:p=\"urn:p\"",
                               "<xsd:import namespace=\"urn:p\" schemaLocation=\"types.xsd\"/>"
                               "<xsd:element name=\"R\"><xsd:complexType><xsd:sequence>"
                               "<xsd:element name=\"V\" type=\"p:T\"/>"
                               "<xsd:element name=\"W\" type=\"q:T\"/>"
                               "</xsd:sequence></xsd:complexType></xsd:element>"));
    // The prefix q is declared nowhere in main.xsd, so resolving the type of W raises. The file is
    // then rewritten without W, so that the second generation can reach its end.
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { Generate("main.xsd", "R"); }),
              "Não foi encontrado namespace com o prefixo \"q\"");

    Put("main.xsd", SchemaText("xmlns:p=\"urn:p\"",
                               "<xsd:import namespace=\"urn:p\" schemaLocation=\"types.xsd\"/>"
                               "<xsd:element name=\"R\"><xsd:complexType><xsd:sequence>"
                               "<xsd:element name=\"V\" type=\"p:T\"/>"
                               "</xsd:sequence></xsd:complexType></xsd:element>"));
    Generate("main.xsd", "R");
    auto* field = dynamic_cast<IkvoXSDField*>(model_.DsPrincipal()->FindField("V"));
    ASSERT_NE(field, nullptr);
    // xsd:decimal comes from the restriction of the simple type; the element of the same name
    // would have given xsd:string.
    EXPECT_EQ(field->GetXsdType(), "xsd:decimal");
}

// A main schema in namespace urn:m (declared only under the prefix m, no default declaration)
// whose elements take types of urn:t, declared under the prefix tc.
class RecordedNamespaces : public SchemaNamespaces {
protected:
    // The inherited SetUp runs before any file is written. Each test of this fixture then starts
    // with the Pedido model already generated.
    void SetUp() override {
        SchemaNamespaces::SetUp();
        Put("tipos.xsd", SchemaText("targetNamespace=\"urn:t\" xmlns=\"urn:t\" elementFormDefault=\"qualified\"",
                                    "<xsd:complexType name=\"TCab\"><xsd:sequence>"
                                    "<xsd:element name=\"Versao\" type=\"xsd:string\"/>"
                                    "</xsd:sequence></xsd:complexType>"));
        // No plain xmlns is declared here, so loading adds one for urn:m ahead of the declared
        // records. From then on urn:m has two prefixes, the empty one and m, and the order of the
        // records decides between them.
        Put("main.xsd", SchemaText("targetNamespace=\"urn:m\" xmlns:m=\"urn:m\" xmlns:tc=\"urn:t\" "
                                   "elementFormDefault=\"qualified\"",
                                   "<xsd:import namespace=\"urn:t\" schemaLocation=\"tipos.xsd\"/>"
                                   "<xsd:element name=\"Pedido\" type=\"m:TPedido\"/>"
                                   "<xsd:complexType name=\"TPedido\"><xsd:sequence>"
                                   "<xsd:element name=\"Cabecalho\" type=\"tc:TCab\"/>"
                                   "<xsd:element name=\"Obs\" type=\"xsd:string\"/>"
                                   "</xsd:sequence></xsd:complexType>"));
        Generate("main.xsd", "Pedido");
    }
};

TEST_F(RecordedNamespaces, PrefixOfAnElementFollowsTheMainSchemasDeclarations) {
    // keepEmpty matters only when the prefix found is the empty one: Obs gives ":" with it and
    // "default:" without it. Versao belongs to urn:t and gives "tc:" both ways, and a path that
    // was not generated gives an empty string.
    const struct {
        const char* xpath;
        bool keepEmpty;
        const char* prefix;
    } cases[] = {
        {"Pedido/Cabecalho/Versao", false, "tc:"},
        {"Pedido/Cabecalho/Versao", true, "tc:"},
        {"Pedido/Obs", false, "default:"},  // urn:m is the "xmlns" record added for it
        {"Pedido/Obs", true, ":"},
        {"Pedido", false, "default:"},
        {"Pedido/Nada", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xpath);
        EXPECT_EQ(model_.ObterPrefixoDoNode(c.xpath, c.keepEmpty), c.prefix);
    }
    // The path is given in capitals on purpose: the lookup by XPath ignores case, unlike the
    // lookup of a prefix.
    EXPECT_EQ(model_.ObterNamespaceDoXPath("PEDIDO/CABECALHO/VERSAO"), "urn:t");
    // urn:m is recorded as the default namespace, not under the prefix m, although m is the only
    // prefix the main file declares for it.
    EXPECT_EQ(model_.UsedNamespaces().Lines(),
              (std::vector<std::string>{"xmlns:tc=\"urn:t\"", "xmlns=\"urn:m\""}));
    // The prefix recorded per element name is the one of the outermost named type walked.
    EXPECT_EQ(model_.NsPrefixes().Values("Obs"), "m:");
}

TEST_F(SchemaNamespaces, ANamespaceTheMainSchemaDoesNotDeclareFailsUnlessItsElementsAreIgnored) {
    // As the national layout: the main file only includes the file that declares the prefix
    // of the imported namespace.
    Put("tipos.xsd", SchemaText("targetNamespace=\"urn:t\"",
                                "<xsd:complexType name=\"TCab\"><xsd:sequence>"
                                "<xsd:element name=\"Versao\" type=\"xsd:string\"/>"
                                "</xsd:sequence></xsd:complexType>"));
    // This file declares tc for urn:t, which is enough to resolve the type reference inside it.
    // The declaration does not carry over to the main schema that includes it.
    Put("inc.xsd", SchemaText("targetNamespace=\"urn:m\" xmlns=\"urn:m\" xmlns:tc=\"urn:t\"",
                              "<xsd:import namespace=\"urn:t\" schemaLocation=\"tipos.xsd\"/>"
                              "<xsd:complexType name=\"TPedido\"><xsd:sequence>"
                              "<xsd:element name=\"Cabecalho\" type=\"tc:TCab\"/>"
                              "<xsd:element name=\"Obs\" type=\"xsd:string\"/>"
                              "</xsd:sequence></xsd:complexType>"));
    Put("main.xsd", SchemaText("targetNamespace=\"urn:m\" elementFormDefault=\"qualified\"",
                               "<xsd:include schemaLocation=\"inc.xsd\"/>"
                               "<xsd:element name=\"Pedido\" type=\"TPedido\"/>"));
    // The type itself is found; what fails is the search for a prefix for urn:t in the main
    // schema's own table.
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { Generate("main.xsd", "Pedido"); }),
              "Não foi encontrado prefixo para o namespace \"urn:t\"");
    // A generation that raises leaves no half-built datasets in the model, so the same model can
    // be used again below.
    EXPECT_EQ(model_.DataSetList().Count(), 0);

    // With Cabecalho ignored, no element of urn:t is left that would need a prefix, and the same
    // files now generate. The paths have to be set before the walk to have this effect.
    model_.SetIgnoredXPaths(rtl::TStringList("Pedido/Cabecalho"));
    Generate("main.xsd", "Pedido");
    EXPECT_EQ(model_.ObterPrefixoDoNode("Pedido/Obs", false), "default:");
}

}  // namespace
}  // namespace kvo
