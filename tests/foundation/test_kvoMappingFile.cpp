/*
 * Loads mapping files from a temporary folder and checks what can be looked up in them afterwards:
 * whole sections, a name by its value, and the mandatory flags. The fixture writes the main file
 * but does not load it, so each of its tests calls LoadMapping before it queries. Loads and
 * queries within a test share one mapping object, which is how leftovers from an earlier load or
 * section read would show. The string list's search by value is tested apart, without a file.
 */
#include "foundation/kvoMappingFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/paths.h"

namespace kvo {
namespace {

using Lines = std::vector<std::string>;

// Longer than the 512 characters kept of a value, so both the cut and its effect on lookups can be
// seen.
const std::string kLong(600, 'x');

// A mapping file as a provider layout ships it, with comments, a repeated XPath and a value
// longer than the table keeps.
class MappingFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing delimiter matters because file names are appended to dir_ directly. dir_
        // must also be set before Write is called.
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("mapping"));
        path_ = Write("Mapping.txt",
                      "; layout de envio\r\n"
                      "[ENVIAR]\r\n"
                      "XsdFile=servico_enviar_lote_rps_envio.xsd\r\n"
                      "XSDElementName=EnviarLoteRpsEnvio\r\n"
                      "[comandos]\r\n"
                      "Rps.Insert=INCLUIR\r\n"
                      "Rps.Post=SALVAR\r\n"
                      "[Rps]\r\n"
                      "NumeroRps=EnviarLoteRpsEnvio/LoteRps/Rps/Numero\r\n"
                      "; comentário\r\n"
                      "OutroNumero=EnviarLoteRpsEnvio/LoteRps/Rps/Numero\r\n"
                      "Longo=" + kLong + "\r\n"
                      "[OBRIGATORIEDADE]\r\n"
                      "Rps/Maiusculo=TRUE\r\n"
                      "Rps/Capital=True\r\n"
                      "Rps/Minusculo=true\r\n"
                      "Rps/Um=1\r\n"
                      "Rps/Sim=yes\r\n"
                      "Rps/Falso=false\r\n");
    }
    void TearDown() override { rtl::RemoveTree(dir_); }
    // Returns the full path, so a call can be passed straight to LoadMapping.
    std::string Write(const std::string& name, const std::string& text) {
        rtl::WriteFileBytes(dir_ + name, text);
        return dir_ + name;
    }
    // The list starts with a stale line, so an exact match also proves that ReadSectionValues
    // clears it, even when the section does not exist.
    Lines Section(const char* name) {
        rtl::TStringList lines;
        lines.Add("stale");
        mapping_.ReadSectionValues(name, lines);
        return lines.Lines();
    }

    std::string dir_;
    std::string path_;
    TkvoMappingFile mapping_;
};

TEST_F(MappingFile, SectionsAreReadInFileOrderAndExactlyByName) {
    mapping_.LoadMapping(path_);
    EXPECT_FALSE(mapping_.IsEmpty());
    EXPECT_EQ(Section("comandos"), (Lines{"Rps.Insert=INCLUIR", "Rps.Post=SALVAR"}));
    // Both names with the same XPath are kept, the comment line between them leaves no entry, and
    // the 600-character value comes back as 512.
    EXPECT_EQ(Section("Rps"), (Lines{"NumeroRps=EnviarLoteRpsEnvio/LoteRps/Rps/Numero",
                                     "OutroNumero=EnviarLoteRpsEnvio/LoteRps/Rps/Numero",
                                     "Longo=" + kLong.substr(0, 512)}));
    // Section names are case-sensitive, and an unknown one gives an empty list.
    EXPECT_EQ(Section("RPS"), Lines{});
    // The section filter is lifted: lookups see every record again.
    EXPECT_EQ(mapping_.FindFieldNameByXpath("comandos", "SALVAR"), "Rps.Post");
}

// The lookup runs from value to name within one section. A miss gives an empty string.
TEST_F(MappingFile, FindFieldNameByXpath) {
    mapping_.LoadMapping(path_);
    // Section and XPath must match exactly, including case and full length. The searched value is
    // not cut as the stored one was, so the 600-character text misses while its first 512
    // characters find Longo.
    const struct {
        const char* section;
        std::string xpath;
        const char* name;
    } cases[] = {
        {"Rps", "EnviarLoteRpsEnvio/LoteRps/Rps/Numero", "NumeroRps"},  // the first of two
        {"RPS", "EnviarLoteRpsEnvio/LoteRps/Rps/Numero", ""},
        {"Rps", "enviarloterpsenvio/loterps/rps/numero", ""},
        {"Rps", "EnviarLoteRpsEnvio/LoteRps/Rps", ""},
        {"Rps", kLong, ""},  // stored cut to 512 characters
        {"Rps", kLong.substr(0, 512), "Longo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapping_.FindFieldNameByXpath(c.section, c.xpath), c.name)
            << c.section << " " << c.xpath.substr(0, 40);
}

// Case is ignored in the value but not in the XPath. Other usual spellings of true, such as 1 and
// yes, count as false, and so does an absent entry.
TEST_F(MappingFile, MandatoryTagIsOnlyTrueInAnyCase) {
    mapping_.LoadMapping(path_);
    const struct {
        const char* xpath;
        bool mandatory;
    } cases[] = {
        {"Rps/Maiusculo", true}, {"Rps/Capital", true}, {"Rps/Minusculo", true},
        {"Rps/Um", false},       {"Rps/Sim", false},    {"Rps/Falso", false},
        {"rps/minusculo", false}, {"Rps/Ausente", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mapping_.IsMandatoryTag(c.xpath), c.mandatory) << c.xpath;
}

TEST_F(MappingFile, LoadingReplacesAndAMissingFileLoadsNothing) {
    mapping_.LoadMapping(path_);
    // The second file has no Rps section, so finding one afterwards would mean the loads had been
    // merged.
    mapping_.LoadMapping(Write("Outro.txt", "[comandos]\r\nNota.Insert=INCLUIR\r\n"));
    EXPECT_EQ(Section("comandos"), (Lines{"Nota.Insert=INCLUIR"}));
    EXPECT_EQ(Section("Rps"), Lines{});

    // A missing file raises no exception, but it still discards the records of the previous load.
    mapping_.LoadMapping(dir_ + "NaoExiste.txt");
    EXPECT_TRUE(mapping_.IsEmpty());
    EXPECT_EQ(mapping_.FindFieldNameByXpath("comandos", "INCLUIR"), "");
    EXPECT_FALSE(mapping_.IsMandatoryTag("Rps/Maiusculo"));

    // A section heading without entries makes no record, so the mapping counts as empty.
    mapping_.LoadMapping(Write("Vazio.txt", "; nada\r\n[comandos]\r\n"));
    EXPECT_TRUE(mapping_.IsEmpty());
}

TEST_F(MappingFile, AFailedLoadLeavesNothingBehind) {
    // Loading a good file first gives the failed load something to discard; otherwise the final
    // IsEmpty check would prove nothing.
    mapping_.LoadMapping(path_);
    try {
        // Unlike a missing file, a path that exists but cannot be read throws.
        mapping_.LoadMapping(dir_);  // a folder cannot be read as a file
        ADD_FAILURE() << "no exception";
    } catch (const EkvoXSDException& e) {
        EXPECT_STREQ(e.what(), "Erro ao carregar arquivo de Mapping.");
    }
    EXPECT_TRUE(mapping_.IsEmpty());
}

TEST(XsdStringList, IndexOfValue) {
    TkvoXsdStringList commands;
    // Index 0 has no equals sign, so it must match neither INCLUIR nor the empty value, which is
    // found at index 3.
    commands.Add("sem separador INCLUIR");
    commands.Add("Rps.Insert=INCLUIR");
    // The whole value is compared: INCLUIR stops at index 1 and is not taken for the start of this
    // one.
    commands.Add("Servico.Insert=INCLUIRSERVICO");
    commands.Add("Vazio.Insert=");
    const struct {
        const char* value;
        bool caseSensitive;
        int index;
    } cases[] = {
        {"INCLUIR", false, 1},   {"incluirservico", false, 2}, {"incluirservico", true, -1},
        {"INCLUIRSERVICO", true, 2}, {"", false, 3},           {"SALVAR", false, -1},
    };
    for (const auto& c : cases) {
        // The flag belongs to the list and persists between searches, so it is set for each row.
        // With it off, incluirservico finds index 2; with it on, the result is -1.
        commands.CaseSensitive = c.caseSensitive;
        EXPECT_EQ(commands.IndexOfValue(c.value), c.index) << c.value << " " << c.caseSensitive;
    }
}

}  // namespace
}  // namespace kvo
