/*
 * Tests how XSD files are loaded, compiled and applied: a SchemaSet is filled with Add, then
 * handed with a parsed Document to ValidateDocument, which returns the error texts, an empty list
 * meaning valid. Tests that need schemas of their own use a fixture that writes small XSD files to
 * a temporary folder, while the others read the ABRASF schema directly. A schema that can't be
 * loaded or compiled is expected to raise ESchemaError, whereas an invalid document only adds
 * entries to the list. Three tests also compare the current directory before and after the work.
 */
#include "platform/xml/xml_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/xml/abrasf_samples.h"

namespace kvo::xml {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace kvo::testing_samples;
namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class SchemaFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string that ends with them.
        std::string pattern = (fs::temp_directory_path() / "xml-schema-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Set only once the folder exists. If the assertion above fails, the test body is skipped,
        // and TearDown still runs but with an empty path.
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The name may contain subfolders, which are created first. The stream is a temporary that
    // closes at the end of its statement, so the text is on disk before the path is returned.
    std::string Put(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path.string();
    }
    static std::string Schema(const std::string& body, const std::string& ns = "urn:t") {
        return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"" +
               (ns.empty() ? std::string() : " targetNamespace=\"" + ns + "\" xmlns=\"" + ns + "\"") +
               " elementFormDefault=\"qualified\">\n" + body + "\n</xs:schema>";
    }
    fs::path dir_;
};

TEST(XmlSchema, ValidatesAgainstTheAbrasfSchemaWithoutTouchingTheCurrentDirectory) {
    const std::string before = CurrentDir();
    SchemaSet schemas;
    // With one argument, Add takes the namespace from the file and returns it.
    EXPECT_EQ(schemas.Add(kAbrasfSchema), kAbrasfNamespace);
    EXPECT_TRUE(ValidateDocument(Document(kValidConsulta), schemas).empty());
    EXPECT_EQ(CurrentDir(), before);
}

TEST(XmlSchema, ReportsEveryErrorInOrderWithItsLine) {
    const std::string before = CurrentDir();
    SchemaSet schemas;
    schemas.Add(kAbrasfNamespace, kAbrasfSchema);
    const std::vector<std::string> errors =
        ValidateDocument(Document(kConsultaWithThreeErrors), schemas);
    // An assertion rather than an expectation, because the lines below index the list.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_THAT(errors[0], StartsWith("line 3: Element '{http://www.abrasf.org.br/nfse.xsd}Cnpj'"));
    // The name is left open at its end, so any element name that starts with Inscricao matches.
    EXPECT_THAT(errors[1], StartsWith("line 4: Element '{http://www.abrasf.org.br/nfse.xsd}Inscricao"));
    EXPECT_THAT(errors[2], StartsWith("line 6: Element '{http://www.abrasf.org.br/nfse.xsd}Sobra'"));
    EXPECT_EQ(CurrentDir(), before);
}

// The import of the XML-DSig schema is found beside the schema file, in a folder whose name
// needs escaping in a URL, under a name that differs in letter case.
TEST_F(SchemaFiles, ResolvesImportsRelativeToTheSchemaFile) {
    const fs::path folder = dir_ / "Pasta com espaço" / "São Paulo";
    fs::create_directories(folder);
    fs::copy_file(kAbrasfSchema, folder / "nfse_v2-04.xsd");
    fs::copy_file(kAbrasfFolder + "/xmldsig-core-schema20020212.xsd",
                  folder / "XmlDsig-Core-Schema20020212.XSD");
    const std::string before = CurrentDir();

    SchemaSet schemas;
    schemas.Add((folder / "nfse_v2-04.xsd").string());
    const std::vector<std::string> errors = ValidateDocument(Document(kCancelWithBadSignature), schemas);
    // Both names in this single error belong to XML-DSig, so it can only be reported if the
    // imported schema was found and loaded.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("{http://www.w3.org/2000/09/xmldsig#}Bogus"));
    EXPECT_THAT(errors[0], HasSubstr("SignedInfo"));
    EXPECT_EQ(CurrentDir(), before);
}

// Add stands outside the try block, so in these cases it has to succeed. References to types and
// other files are judged only by Compile.
TEST_F(SchemaFiles, RefusesSchemasThatDoNotCompile) {
    const struct {
        const char* name;
        std::string text;
        const char* fragment;
    } cases[] = {
        {"unknown-type.xsd", Schema("<xs:element name=\"a\" type=\"Nope\"/>"), "unknown-type.xsd:2:"},
        {"network.xsd",
         Schema("<xs:import namespace=\"urn:x\" schemaLocation=\"http://127.0.0.1:9/x.xsd\"/>\n"
                "<xs:element name=\"a\" xmlns:x=\"urn:x\" type=\"x:T\"/>"),
         "refused: http://127.0.0.1:9/x.xsd"},
        {"passwd.xsd", Schema("<xs:include schemaLocation=\"/etc/passwd\"/>"), "refused: /etc/passwd"},
        {"missing-include.xsd", Schema("<xs:include schemaLocation=\"nothing-here.xsd\"/>"),
         "nothing-here.xsd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchemaSet schemas;
        schemas.Add(Put(c.name, c.text));
        try {
            schemas.Compile();
            ADD_FAILURE() << "compiled";
        } catch (const ESchemaError& e) {
            EXPECT_THAT(e.what(), HasSubstr("does not compile"));
            EXPECT_THAT(e.what(), HasSubstr(c.fragment));
            // Lines of /etc/passwd commonly begin with "root:", so its absence shows that the
            // message doesn't quote the refused file.
            EXPECT_THAT(e.what(), Not(HasSubstr("root:")));
        }
        // Validating with the set that failed to compile raises the same exception instead of
        // returning a list.
        EXPECT_THROW(ValidateDocument(Document("<a xmlns=\"urn:t\"/>"), schemas), ESchemaError);
    }
}

// Unlike compile errors, these failures come from Add itself, before anything is compiled.
TEST_F(SchemaFiles, RefusesFilesThatAreNoSchema) {
    const struct {
        std::string path;
        const char* fragment;
    } cases[] = {
        {Put("broken.xsd", "<xs:schema"), "not well formed"},
        {Put("plain.xsd", "<a/>"), "is not an XML schema"},
        {(dir_ / "absent.xsd").string(), "Schema file not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SchemaSet schemas;
        try {
            schemas.Add(c.path);
            ADD_FAILURE() << "added";
        } catch (const ESchemaError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.fragment));
        }
    }
    SchemaSet schemas;
    // The file declares kAbrasfNamespace, so naming another namespace for it is an error. The
    // refused file doesn't enter the set, which is why the next line finds it empty.
    EXPECT_THROW(schemas.Add("urn:other", kAbrasfSchema), ESchemaError);
    EXPECT_THROW(schemas.Compile(), ESchemaError);  // nothing added
}

TEST_F(SchemaFiles, ValidatesDocumentsOfSeveralNamespaces) {
    SchemaSet schemas;
    schemas.Add(Put("a.xsd", Schema("<xs:element name=\"A\" type=\"xs:int\"/>", "urn:a")));
    schemas.Add(Put("b.xsd", Schema("<xs:element name=\"B\" type=\"xs:date\"/>", "urn:b")));
    // A schema without a target namespace takes a place of its own in the count and serves
    // documents whose root has no namespace.
    schemas.Add(Put("none.xsd", Schema("<xs:element name=\"N\" type=\"xs:boolean\"/>", "")));
    EXPECT_EQ(schemas.Count(), 3);
    EXPECT_TRUE(ValidateDocument(Document("<A xmlns=\"urn:a\">7</A>"), schemas).empty());
    EXPECT_TRUE(ValidateDocument(Document("<B xmlns=\"urn:b\">2024-03-05</B>"), schemas).empty());
    EXPECT_TRUE(ValidateDocument(Document("<N>true</N>"), schemas).empty());
    EXPECT_EQ(ValidateDocument(Document("<B xmlns=\"urn:b\">ontem</B>"), schemas).size(), 1u);

    // A file for a namespace already present replaces the earlier one.
    schemas.Add(Put("a2.xsd", Schema("<xs:element name=\"A2\" type=\"xs:int\"/>", "urn:a")));
    // Four files were added, but urn:a counts once, so the total stays 3. The set had already
    // validated documents, so this also shows that a later Add still takes effect.
    EXPECT_EQ(schemas.Count(), 3);
    EXPECT_EQ(ValidateDocument(Document("<A xmlns=\"urn:a\">7</A>"), schemas).size(), 1u);
    EXPECT_TRUE(ValidateDocument(Document("<A2 xmlns=\"urn:a\">7</A2>"), schemas).empty());
}

// Only top-level elements are listed, in file order: the complex type T between One and Two is
// left out.
TEST_F(SchemaFiles, ReadsWhatASchemaDeclares) {
    const SchemaInfo info = ReadSchemaInfo(Put(
        "info.xsd", Schema("<xs:element name=\"One\"/><xs:complexType name=\"T\"/>"
                           "<xs:element name=\"Two\"/>")));
    EXPECT_EQ(info.targetNamespace, "urn:t");
    EXPECT_EQ(info.elements, (std::vector<std::string>{"One", "Two"}));
}

}  // namespace
}  // namespace kvo::xml
