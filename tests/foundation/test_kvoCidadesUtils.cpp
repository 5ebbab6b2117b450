/*
 * Checks the municipality table from three sides: single lookups that translate one code or name
 * into another, the raw XML packet that holds the table, and the dataset loaded from it. The
 * packet is parsed with libxml2 instead of the project's own dataset code, so a fault in the
 * loader cannot hide one in the data. That parse runs once for its suite and is kept in static
 * members that the packet tests share. The packet's rows are then compared with the source CSV
 * line by line, which also sends every IBGE code through the lookup.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kvoCidadesUtils.h"
#include "foundation/kvoNFSeException.h"
#include "platform/dataset/clientdataset.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/regex.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

// Failed lookups write exception log lines: keep them in a private host folder.
class CitiesTest : public ::testing::Test {
protected:
    // The empty error-log folder sends the log to the host folder, so the lines written by failing
    // lookups disappear with the temporary directory.
    void SetUp() override {
        dir_ = rtl::MakePrivateTempDir("cities");
        rtl::SetHostProgramDirForTesting(dir_);
        kvoNFSeException::SetErrorLogFolder("");
    }
    void TearDown() override {
        rtl::SetHostProgramDirForTesting("");
        rtl::RemoveTree(dir_);
    }
    std::string dir_;
};

TEST_F(CitiesTest, TranslatesBetweenSchemes) {
    struct Case {
        const char* field;
        const char* value;
        const char* result;
        const char* expected;
    };
    // IBGE values are reduced to their digits, so "5.200.050" and "5200050" find the same row.
    // SIAFI and TOM codes are text: "0950" must keep its zero. Names containing an apostrophe are
    // looked up like other names.
    const Case cases[] = {
        {"CodIBGE", "5.200.050", "NomeMunicIBGE", "Abadia de Goiás"},
        {"CodIBGE", "5200050", "NomeMunicSIAFI", "ABADIA DE GOIAS"},
        {"CodIBGE", "5200050", "CodSIAFI", "1050"},
        {"CodIBGE", "3550308", "UF", "SP"},
        {"CodIBGE", "5300108", "NomeUF", "Distrito Federal"},
        {"CodIBGE", "2405306", "NomeMunicSIAFI", "JANUARIO CICCO (BOA SAUDE)"},
        {"CodSIAFI", "7107", "NomeMunicIBGE", "São Paulo"},
        {"CodSIAFI", "0950", "NomeMunicIBGE", "Zortéa"},  // leading zero kept
        {"NomeMunicIBGE", "Aparecida d'Oeste", "CodIBGE", "3502606"},
        {"NomeMunicSIAFI", "ALTA FLORESTA D'OESTE", "NomeMunicIBGE", "Alta Floresta D'Oeste"},
        {"codibge", "5101837", "nomemunicibge", "Boa Esperança do Norte"},  // field names fold
        {"CodIBGE", "5200050", "CodTOM", "1050"},  // the TOM code is the SIAFI code
        {"CodTOM", "0950", "NomeMunicIBGE", "Zortéa"},
        {"CodIBGE", "5200050", "CodDMS", ""},  // codes without a public source are empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        EXPECT_EQ(LookupCity(c.field, c.value, c.result), c.expected);
    }
}

TEST_F(CitiesTest, FailuresCarryTheWrappedReason) {
    // Starts with the parenthesis that closes "(field=value" in the messages below. The value
    // shown there is the one after reduction to digits: "9.999.999" appears as 9999999, and "abc"
    // as nothing.
    const std::string outer = ") no arquivo Cidades.db: ";
    const std::string notFound = "Informação do município não encontrada: ";
    struct Case {
        const char* field;
        const char* value;
        const char* result;
        std::string message;
    };
    // Two kinds of failure share the outer text. A value that fits the column but matches no row
    // gives the not-found reason, while a 21-digit IBGE value is too large for the integer column
    // and is reported as invalid. An unknown column is reported by name, whether it is the one
    // searched or the one asked for.
    const Case cases[] = {
        {"CodIBGE", "", "NomeMunicIBGE",
         "Problema ao buscar informações da cidade (CodIBGE=" + outer + notFound +
             "CodIBGE; Valor buscado: "},
        // Only the digits of an IBGE value count: nothing is left to look up.
        {"CodIBGE", "abc", "UF",
         "Problema ao buscar informações da cidade (CodIBGE=" + outer + notFound +
             "CodIBGE; Valor buscado: "},
        {"CodIBGE", "9.999.999", "UF",
         "Problema ao buscar informações da cidade (CodIBGE=9999999" + outer + notFound +
             "CodIBGE; Valor buscado: 9999999"},
        {"CodIBGE", "123456789012345678901", "UF",
         "Problema ao buscar informações da cidade (CodIBGE=123456789012345678901" + outer +
             "Valor inválido para o campo CodIBGE, deve ser um numero."},
        // Exact comparison: letter case counts, no partial match.
        {"NomeMunicIBGE", "abadia de goiás", "UF",
         "Problema ao buscar informações da cidade (NomeMunicIBGE=abadia de goiás" + outer +
             notFound + "NomeMunicIBGE; Valor buscado: abadia de goiás"},
        {"NomeMunicIBGE", "Abadia", "UF",
         "Problema ao buscar informações da cidade (NomeMunicIBGE=Abadia" + outer + notFound +
             "NomeMunicIBGE; Valor buscado: Abadia"},
        {"Inexistente", "x", "UF",
         "Problema ao buscar informações da cidade (Inexistente=x" + outer +
             "Campo \"Inexistente\" não encontrado"},
        {"CodIBGE", "5200050", "Inexistente",
         "Problema ao buscar informações da cidade (CodIBGE=5200050" + outer +
             "Campo \"Inexistente\" não encontrado"},
        // The digits rule sees the trimmed name; the column lookup the name as given.
        {" CodIBGE", "5.200.050", "UF",
         "Problema ao buscar informações da cidade ( CodIBGE=5200050" + outer +
             "Campo \" CodIBGE\" não encontrado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        try {
            LookupCity(c.field, c.value, c.result);
            ADD_FAILURE() << "no exception";
        } catch (const EkvoNFSeException& e) {
            // The handler would also accept a derived class, so the exact class is checked by
            // name.
            EXPECT_STREQ(e.ClassName(), "EkvoNFSeException");
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// The packet as an independent reader sees it.
class CitiesPacket : public CitiesTest {
protected:
    using Row = std::map<std::string, std::string>;

    // Runs once before the suite's first test. A failed assertion here leaves this function early,
    // with the static members only partly filled.
    static void SetUpTestSuite() {
        const std::string_view packet = CitiesDataPacket();
        // The length is passed along because a string_view need not end in a zero byte. The smart
        // pointer frees the tree on every way out; the values kept are string copies, so they
        // outlive it.
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
            xmlReadMemory(packet.data(), static_cast<int>(packet.size()), nullptr, nullptr,
                          XML_PARSE_NONET),
            &xmlFreeDoc);
        ASSERT_TRUE(doc);
        const xmlNode* root = xmlDocGetRootElement(doc.get());
        ASSERT_EQ(Name(root), "DATAPACKET");
        version_ = Prop(root, "Version");
        // Whitespace between elements may appear as text nodes. Name gives those an empty string,
        // so they match neither branch.
        for (const xmlNode* part = root->children; part; part = part->next) {
            if (Name(part) == "METADATA") {
                for (const xmlNode* f = Element(part, "FIELDS")->children; f; f = f->next)
                    if (Name(f) == "FIELD") fields_.push_back(Props(f));
            } else if (Name(part) == "ROWDATA") {
                for (const xmlNode* r = part->children; r; r = r->next)
                    if (Name(r) == "ROW") rows_.push_back(Props(r));
            }
        }
    }
    // The rows are added with push_back, so without this clearing a repeated run in the same
    // process would hold them twice. The version needs none, as it is overwritten each time.
    static void TearDownTestSuite() {
        fields_.clear();
        rows_.clear();
    }

    // Empty for a null pointer and for anything but an element, so callers can compare names
    // without checking the node first.
    static std::string Name(const xmlNode* node) {
        return node && node->type == XML_ELEMENT_NODE ? reinterpret_cast<const char*>(node->name)
                                                      : "";
    }
    // Looks at direct children only and returns the first match, or null when there is none.
    static const xmlNode* Element(const xmlNode* parent, const std::string& name) {
        for (const xmlNode* n = parent->children; n; n = n->next)
            if (Name(n) == name) return n;
        return nullptr;
    }
    // xmlGetProp returns a new copy that the caller must free, so the text is copied into a string
    // before xmlFree. An absent attribute and an empty one both give an empty string.
    static std::string Prop(const xmlNode* node, const char* name) {
        xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    // Holds only attributes that are present, so the size of the map tells how many the element
    // carries. Values are read through Prop, which returns them with entities resolved.
    static Row Props(const xmlNode* node) {
        Row row;
        for (const xmlAttr* a = node->properties; a; a = a->next) {
            const char* name = reinterpret_cast<const char*>(a->name);
            row[name] = Prop(node, name);
        }
        return row;
    }

    // Static because GoogleTest builds a new fixture object for each test, and the parsed packet
    // has to outlast them.
    static inline std::string version_;
    static inline std::vector<Row> fields_;
    static inline std::vector<Row> rows_;
};

TEST_F(CitiesPacket, DeclaresTheColumnsInOrder) {
    EXPECT_TRUE(rtl::StartsStr("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
                               CitiesDataPacket()));
    EXPECT_EQ(version_, "2.0");
    // The order of the columns counts, since the vectors are compared element by element. The
    // order of attributes within a column does not, as each row is a sorted map. An extra
    // attribute also fails the comparison, for instance a WIDTH on the integer column CodIBGE.
    const std::vector<Row> expected = {
        {{"attrname", "UF"}, {"fieldtype", "string"}, {"WIDTH", "2"}},
        {{"attrname", "NomeUF"}, {"fieldtype", "string"}, {"WIDTH", "30"}},
        {{"attrname", "CodIBGE"}, {"fieldtype", "i4"}},
        {{"attrname", "NomeMunicIBGE"}, {"fieldtype", "string"}, {"WIDTH", "60"}},
        {{"attrname", "CodSIAFI"}, {"fieldtype", "string"}, {"WIDTH", "5"}},
        {{"attrname", "NomeMunicSIAFI"}, {"fieldtype", "string"}, {"WIDTH", "60"}},
        {{"attrname", "CodTOM"}, {"fieldtype", "string"}, {"WIDTH", "5"}},
        {{"attrname", "NomeMunicTOM"}, {"fieldtype", "string"}, {"WIDTH", "60"}},
        {{"attrname", "CodDMS"}, {"fieldtype", "string"}, {"WIDTH", "7"}},
        {{"attrname", "NomeMunicDMS"}, {"fieldtype", "string"}, {"WIDTH", "60"}},
        {{"attrname", "CodFGMAISS"}, {"fieldtype", "string"}, {"WIDTH", "5"}},
        {{"attrname", "NomeMunicFGMAISS"}, {"fieldtype", "string"}, {"WIDTH", "60"}},
    };
    EXPECT_EQ(fields_, expected);
}

// Every line of the source list becomes one row, in the same order, with the state the
// IBGE code's first two digits name.
TEST_F(CitiesPacket, HoldsEveryMunicipalityOfTheSourceList) {
    // Covers the 26 states and the federal district. A prefix outside the table makes at() throw
    // below, which fails the test.
    const std::map<std::string, std::string> stateOfPrefix = {
        {"11", "RO"}, {"12", "AC"}, {"13", "AM"}, {"14", "RR"}, {"15", "PA"}, {"16", "AP"},
        {"17", "TO"}, {"21", "MA"}, {"22", "PI"}, {"23", "CE"}, {"24", "RN"}, {"25", "PB"},
        {"26", "PE"}, {"27", "AL"}, {"28", "SE"}, {"29", "BA"}, {"31", "MG"}, {"32", "ES"},
        {"33", "RJ"}, {"35", "SP"}, {"41", "PR"}, {"42", "SC"}, {"43", "RS"}, {"50", "MS"},
        {"51", "MT"}, {"52", "GO"}, {"53", "DF"}};
    std::vector<std::string> lines = rtl::SplitString(
        rtl::ReadFileBytes(std::string(TRIVELA_SOURCE_DIR) + "/data/municipios/municipios.csv"),
        "\n");
    // Without removing the header, each line would be compared with the row before its own and the
    // count would be one too high.
    lines.erase(lines.begin());  // header: codigo_ibge,nome,...,siafi_id (7th)
    ASSERT_EQ(lines.size(), 5571u);
    // Must be an assertion that stops the test, because the loop uses one index for both lists.
    ASSERT_EQ(rows_.size(), lines.size());

    for (size_t i = 0; i < rows_.size(); ++i) {
        // A plain split on commas holds only while no field up to the seventh contains a comma
        // itself. The SIAFI code is at index 6.
        const std::vector<std::string> csv = rtl::SplitString(lines[i], ",");
        // A copy, because operator[] adds an empty entry for a missing key, which must not change
        // the shared rows.
        Row row = rows_[i];
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(row["RowState"], "4");
        EXPECT_EQ(row["CodIBGE"], csv[0]);
        EXPECT_EQ(row["NomeMunicIBGE"], csv[1]);
        EXPECT_EQ(row["CodSIAFI"], csv[6]);
        // For 5200050 the prefix is 52, so the row must say GO.
        EXPECT_EQ(row["UF"], stateOfPrefix.at(csv[0].substr(0, 2)));
        // Columns without a value are still written as attributes, so every row has the same
        // thirteen.
        EXPECT_EQ(row.size(), 13u);  // RowState and the twelve columns
        // Upper case without accents.
        EXPECT_TRUE(rtl::RegexIsMatch("^[A-Z '()-]+$", row["NomeMunicSIAFI"]))
            << row["NomeMunicSIAFI"];
        // IBGE codes are unique, so each code finds its own row through the index.
        ASSERT_EQ(LookupCity("CodIBGE", csv[0], "NomeMunicIBGE"), csv[1]);
    }
}

TEST(CitiesDataset, LoadsEveryRowAndReplacesEarlierContent) {
    dataset::TClientDataSet cities;
    LoadCitiesDataset(cities);
    // The same number as the data lines of the source CSV, so a change to that list has to be made
    // in both tests.
    EXPECT_EQ(cities.RecordCount(), 5571);
    // Width and type come from the packet's metadata: WIDTH 60 for the name, and i4 for the code,
    // which becomes an integer field.
    EXPECT_EQ(cities.FieldByName("NomeMunicIBGE").Size(), 60);
    EXPECT_EQ(cities.FieldByName("CodIBGE").DataType(), dataset::ftInteger);
    // Locate moves the dataset to the matching record, and the reads below depend on that
    // position, so a miss ends the test here.
    ASSERT_TRUE(cities.Locate("CodIBGE", {"5200050"}));
    EXPECT_EQ(cities.FieldByName("NomeMunicIBGE").AsString(), "Abadia de Goiás");
    EXPECT_EQ(cities.FieldByName("CodSIAFI").AsString(), "1050");
    EXPECT_EQ(cities.FieldByName("CodTOM").AsString(), "1050");
    // An empty attribute in the packet loads as null, not as an empty string.
    EXPECT_TRUE(cities.FieldByName("NomeMunicTOM").IsNull());

    // Loading again replaces the records instead of adding to them.
    LoadCitiesDataset(cities);
    EXPECT_EQ(cities.RecordCount(), 5571);
}

}  // namespace
}  // namespace kvo
