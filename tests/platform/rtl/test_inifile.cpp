/*
 * Checks an INI held in memory through parsing, lookup, editing and saving. One fixture parses the
 * same sample text for each test, and another supplies a temporary directory for the tests that
 * touch the disk. Edits are judged by comparing the complete resulting text, so a lost comment or
 * blank line shows up, and often by parsing that text again to see that the value survives.
 * Changes stay in memory until UpdateFile is called.
 */
#include "platform/rtl/inifile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::rtl {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

// A file as the system's INI files look, with the traps they carry: a key before any section,
// quoted and padded values, a repeated section, a line without "=", a commented key and a
// header whose bracket is never closed.
const char* const kSample =
    "; leading comment\r\n"
    "orphan=1\r\n"
    "[Geral]\r\n"
    "  Nome =  Trivela  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mismatch=\"x'\r\n"
    "Empty=\r\n"
    "Flag=1\r\n"
    "Zero=0\r\n"
    "Hex=$1F\r\n"
    "Hex2=0x1F\r\n"
    "Neg=-5\r\n"
    "Bad=12a\r\n"
    "Big=99999999999\r\n"
    "Word=True\r\n"
    "NoEquals line\r\n"
    "; Commented=yes\r\n"
    "\r\n"
    "[geral]\r\n"
    "Nome=second\r\n"
    "Extra=only in the second\r\n"
    "[Outra\r\n"
    "Broken=yes\r\n"
    "[  Spaced Name  ] trailing\r\n"
    "k=a=b\r\n";

// GoogleTest builds a new fixture object for each test, so a test may clear or change ini without
// affecting the others.
class IniSample : public ::testing::Test {
protected:
    TMemIniFile ini = TMemIniFile::FromText(kSample);
};

// Names match regardless of case and surrounding spaces. Repeated sections act as one, and the
// first key wins: Nome yields "Trivela", not "second", while Extra is found under the second
// header. Quotes are removed only as a matching pair, which is why Mismatch keeps both of its
// marks.
TEST_F(IniSample, ReadString) {
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Geral", "Nome", "Trivela"},
        {"GERAL", "nome", "Trivela"},
        {" Geral ", " Nome ", "Trivela"},
        {"Geral", "Quoted", "  spaced  "},
        {"Geral", "Single", "x"},
        {"Geral", "Mismatch", "\"x'"},
        {"Geral", "Empty", ""},
        {"Geral", "Extra", "only in the second"},
        {"Geral", "Broken", "yes"},  // "[Outra" is no header: its lines stay in [geral]
        {"Spaced Name", "k", "a=b"},
        {"Geral", "NoEquals line", "(def)"},
        {"Geral", "; Commented", "(def)"},
        {"Geral", "Commented", "(def)"},
        {"", "orphan", "(def)"},
        {"Outra", "Broken", "(def)"},
        {"Missing", "Nome", "(def)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "(def)"), c.expected);
        // "(def)" stands for absent. A key with nothing after "=" does exist and reads as an empty
        // string, not as the default.
        EXPECT_EQ(ini.ValueExists(c.section, c.key), std::string(c.expected) != "(def)");
    }
}

// Text that is not an integer, or does not fit in an int such as 99999999999, gives the default.
// ReadBool follows the same number rule, so the word True is not recognised and any nonzero number
// is true.
TEST_F(IniSample, ReadIntegerAndBool) {
    struct Case {
        const char* key;
        int integer;  // read with default 77
        int boolean;  // read with default false / true: 0 false, 1 true, 2 the default
    };
    const Case cases[] = {
        {"Flag", 1, 1},  {"Zero", 0, 0},   {"Hex", 31, 1},   {"Hex2", 31, 1},
        {"Neg", -5, 1},  {"Bad", 77, 2},   {"Big", 77, 2},   {"Word", 77, 2},
        {"Empty", 77, 2}, {"Nome", 77, 2}, {"Missing", 77, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger("Geral", c.key, 77), c.integer);
        // Both defaults are needed to tell a stored value from a fallback: a row marked 2 must
        // return false here and true in the next call.
        EXPECT_EQ(ini.ReadBool("Geral", c.key, false), c.boolean == 1);
        EXPECT_EQ(ini.ReadBool("Geral", c.key, true), c.boolean != 0);
    }
}

TEST_F(IniSample, ListsEachNameOnceInFileOrder) {
    TStringList list;
    // An entry left in the list beforehand must be gone after the read, which shows that the list
    // is replaced and not appended to.
    list.Add("stale");
    ini.ReadSections(list);
    // The spelling comes from the first header of a repeated section. Padding inside the brackets
    // and text after them are dropped, and the lines ahead of the first header make no section of
    // their own.
    EXPECT_EQ(list.Lines(), (Lines{"Geral", "Spaced Name"}));
    EXPECT_TRUE(ini.SectionExists("GERAL"));
    EXPECT_FALSE(ini.SectionExists("Outra"));
    EXPECT_FALSE(ini.SectionExists(""));

    ini.ReadSection("geral", list);
    // Nome appears once although both headers hold it, and Broken counts as a key of the second
    // part. Comments and the line without "=" are left out.
    EXPECT_EQ(list.Lines(), (Lines{"Nome", "Quoted", "Single", "Mismatch", "Empty", "Flag", "Zero",
                                   "Hex", "Hex2", "Neg", "Bad", "Big", "Word", "Extra", "Broken"}));
    ini.ReadSectionValues("Geral", list);
    EXPECT_EQ(list.Count(), 15);
    // Values are listed as ReadString would give them, trimmed and unquoted, not as the raw lines
    // of the text.
    EXPECT_EQ(list[0], "Nome=Trivela");
    EXPECT_EQ(list[1], "Quoted=  spaced  ");
    EXPECT_EQ(list.Values("Extra"), "only in the second");
    // Reading a section that does not exist still empties the list, so earlier results cannot be
    // mistaken for its keys.
    ini.ReadSection("Missing", list);
    EXPECT_TRUE(list.Empty());
}

TEST_F(IniSample, TextComesBackAsRead) {
    EXPECT_EQ(ini.GetText(), kSample);
    // Lone LF and CR both end a line; they come back as CRLF, and the last line gains an ending if
    // it had none.
    EXPECT_EQ(TMemIniFile::FromText("[a]\nk=v\rx").GetText(), "[a]\r\nk=v\r\nx\r\n");
    ini.Clear();
    EXPECT_EQ(ini.GetText(), "");
    EXPECT_FALSE(ini.SectionExists("Geral"));
}

// A changed key keeps its line and the spelling found in the text. A new key goes after the
// section's last line that is not blank, so in the first block it lands below "; note" and above
// the empty line. A new section is set off by a blank line unless the text was empty. Lines before
// any header cannot be reached by name, so writing to section "" appends a "[]" header.
TEST(IniWrite, EditsInPlaceAndKeepsTheRest) {
    struct Case {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    const std::string file = "; top\r\n[a]\r\nx=1\r\n; note\r\n\r\n[b]\r\ny=2\r\n";
    const Case cases[] = {
        {"replace", file, "a", "x", "9", "; top\r\n[a]\r\nx=9\r\n; note\r\n\r\n[b]\r\ny=2\r\n"},
        {"file's key spelling kept", file, "A", "X", "9",
         "; top\r\n[a]\r\nx=9\r\n; note\r\n\r\n[b]\r\ny=2\r\n"},
        {"new key before blank lines", file, "a", "z", "3",
         "; top\r\n[a]\r\nx=1\r\n; note\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
        {"new section at the end", file, "c", "k", "v", file + "\r\n[c]\r\nk=v\r\n"},
        {"trimmed", file, " c ", " k ", "  v w  ", file + "\r\n[c]\r\nk=v w\r\n"},
        {"empty ini", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
        {"only a comment", "; c\r\n", "s", "k", "", "; c\r\n\r\n[s]\r\nk=\r\n"},
        {"empty section", "[s]\r\n\r\n[t]\r\n", "s", "k", "v", "[s]\r\nk=v\r\n\r\n[t]\r\n"},
        {"key where a read finds it", "[a]\r\nx=1\r\n[A]\r\ny=2\r\n", "a", "y", "3",
         "[a]\r\nx=1\r\n[A]\r\ny=3\r\n"},
        {"new key in the first occurrence", "[a]\r\nx=1\r\n[A]\r\ny=2\r\n", "a", "z", "3",
         "[a]\r\nx=1\r\nz=3\r\n[A]\r\ny=2\r\n"},
        {"lead lines are no section", "k=1\r\n", "", "k", "2", "k=1\r\n\r\n[]\r\nk=2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemIniFile ini = TMemIniFile::FromText(c.before);
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ini.GetText(), c.after);
        // The value is trimmed on writing, so the comparison trims too. The lookup is then
        // repeated on a fresh parse, since memory and text could otherwise disagree.
        EXPECT_EQ(ini.ReadString(c.section, c.key, "(def)"), Trim(c.value));
        EXPECT_EQ(TMemIniFile::FromText(ini.GetText()).ReadString(c.section, c.key, "(def)"),
                  Trim(c.value));
    }
}

TEST(IniWrite, TypedValuesReadBack) {
    TMemIniFile ini;
    ini.WriteInteger("s", "i", -7);
    ini.WriteBool("s", "t", true);
    ini.WriteBool("s", "f", false);
    ini.WriteString("s", "q", "\"quoted\"");
    EXPECT_EQ(ini.GetText(), "[s]\r\ni=-7\r\nt=1\r\nf=0\r\nq=\"quoted\"\r\n");
    EXPECT_EQ(ini.ReadInteger("s", "i", 0), -7);
    EXPECT_TRUE(ini.ReadBool("s", "t", false));
    EXPECT_FALSE(ini.ReadBool("s", "f", true));
    // The quotes are stored and saved as given, but a read strips them, so a value wrapped in
    // quotes does not come back identical.
    EXPECT_EQ(ini.ReadString("s", "q", ""), "quoted");  // as a reload would read it
}

// Each row would be parsed back as something else. A line break would start a new line, "a=b"
// would become key "a" with the value "b=secret", ";k" would turn into a comment, and "[k]" into a
// section header.
TEST(IniWrite, RefusesWhatWouldChangeTheFileStructure) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"s", "k", "secret\r\n[other]"}, {"s", "k", "secret\rx"}, {"s", "k", "secret\nx"},
        {"s\n", "k", "secret"},          {"s", "k\r", "secret"},  {"s", "a=b", "secret"},
        {"s", "", "secret"},             {"s", ";k", "secret"},   {"s", "[k]", "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        TMemIniFile ini = TMemIniFile::FromText("[s]\r\nk=old\r\n");
        try {
            ini.WriteString(c.section, c.key, c.value);
            ADD_FAILURE() << "no exception";
        } catch (const EArgumentError& e) {
            // The value is what the caller wanted stored and may be private, so the exception text
            // must not repeat it.
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
        // The refusal has to come before any change: the old value and the rest of the text stay
        // intact.
        EXPECT_EQ(ini.GetText(), "[s]\r\nk=old\r\n");
    }
}

// Both operations must reach every header with the same name. If only the first x were deleted,
// the X under [A] would become visible to the next read instead of the key being gone.
TEST(IniWrite, DeleteKeyAndEraseSectionCoverEveryOccurrence) {
    const char* text = "; top\r\n[a]\r\nx=1\r\ny=1\r\n[b]\r\nz=1\r\n[A]\r\nX=2\r\n; kept\r\n";
    TMemIniFile ini = TMemIniFile::FromText(text);
    ini.DeleteKey("A", "x");
    EXPECT_FALSE(ini.ValueExists("a", "x"));
    EXPECT_EQ(ini.GetText(), "; top\r\n[a]\r\ny=1\r\n[b]\r\nz=1\r\n[A]\r\n; kept\r\n");
    // A section that is not there is accepted silently, as it is for EraseSection on an empty
    // object below.
    ini.DeleteKey("missing", "x");

    ini.EraseSection("a");
    EXPECT_FALSE(ini.SectionExists("a"));
    // Erasing takes the comments inside the section along, so "; kept" disappears, while "; top"
    // precedes any header and stays.
    EXPECT_EQ(ini.GetText(), "; top\r\n[b]\r\nz=1\r\n");
    TMemIniFile().EraseSection("a");
}

// Each test gets its own directory, and TearDown removes it even when an assertion has ended the
// test early.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override { dir = MakePrivateTempDir("inifile-test"); }
    void TearDown() override { RemoveTree(dir); }
    std::string dir;
};

TEST_F(IniFile, MissingFileStartsEmptyAndUpdateCreatesIt) {
    std::string path = JoinPath(dir, "new.ini");
    // A path with no file behind it is not an error; it gives an empty INI that remembers the name
    // for UpdateFile.
    TMemIniFile ini(path);
    EXPECT_EQ(ini.FileName(), path);
    EXPECT_EQ(ini.GetText(), "");
    ini.WriteString("Certificado", "Senha", "x");
    ini.UpdateFile(0600);
    EXPECT_EQ(ReadFileBytes(path), "[Certificado]\r\nSenha=x\r\n");
    struct stat st {};
    // An assertion that stops the test is used because the mode checked next means nothing if stat
    // failed.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions, which must be exactly the ones
    // passed to UpdateFile.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TMemIniFile(path).ReadString("certificado", "senha", ""), "x");
}

// Four encodings of the same entry must yield the same UTF-8 value. The third has no mark to
// announce it: its byte for "ã" does not form valid UTF-8 with what follows.
TEST_F(IniFile, DecodesWhatItReads) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"utf-8", "[s]\r\nk=João\r\n"},
        {"utf-8 with BOM", "\xEF\xBB\xBF[s]\r\nk=João\r\n"},
        {"windows-1252", "[s]\nk=Jo\xE3o\n"},
        {"utf-16le with BOM", "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0J\0o\0\xE3\0o\0"s},
    };
    std::string path = JoinPath(dir, "read.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(path, c.bytes);
        EXPECT_EQ(TMemIniFile(path).ReadString("s", "k", ""), "João");
    }
}

// The helper takes the action as a callable so that constructors and member calls can both be
// checked for an EInOutError whose text contains the path.
TEST_F(IniFile, FileErrorsNameTheFile) {
    auto expectNamed = [](auto action, const std::string& path) {
        try {
            action();
            ADD_FAILURE() << "no exception for " << path;
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    };
    expectNamed([&] { TMemIniFile ini(dir); }, dir);  // there, but not a readable file

    std::string unwritable = JoinPath(dir, "no/such/folder.ini");
    // Construction succeeds although the parent folder does not exist; the problem surfaces only
    // when the file is to be written.
    TMemIniFile ini(unwritable);
    ini.WriteString("s", "k", "v");
    expectNamed([&] { ini.UpdateFile(); }, unwritable);
    // An object made without a name has nowhere to save to, and that is reported as a file error
    // too.
    EXPECT_THROW(TMemIniFile().UpdateFile(), EInOutError);
}

// Texts no INI should hold; none may crash, and each must read back the same after a write.
TEST(IniHostile, NeverCrashesAndStaysStable) {
    // One mebibyte in a single line, used as a value, as an unclosed header and as both key and
    // value.
    const std::string longLine(1 << 20, 'x');
    const std::string cases[] = {
        "",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF[s]\r\nk=v",
        "[s]\r\nk=Jo\xE3o \x80\x81\xFF\r\n",
        "[s\0t]\r\nk\0=v\0w\r\n\0\0\0"s,
        "[",
        "]]",
        "[]]\r\n[[]\r\n[=]\r\n",
        "=",
        "==x",
        "[s]\r\n=\r\n==x\r\n=x=\r\n",
        "[s]\r\n\"\r\n'\r\nk=\"\r\nq='\r\n",
        "[s]\rk=v\r\rj=w\r",
        "\r\r\r\n\n\r",
        "[s]\r\nk=" + longLine + "\r\n",
        "[" + longLine,
        longLine + "=" + longLine,
        "[s]\r\n" + std::string(5000, '[') + "\r\n" + std::string(5000, '=') + "\r\n",
    };
    for (const std::string& text : cases) {
        // Cut to 40 bytes so that a failure does not print a whole megabyte.
        SCOPED_TRACE(text.substr(0, 40));
        TMemIniFile ini = TMemIniFile::FromText(text);
        TStringList sections;
        TStringList values;
        ini.ReadSections(sections);
        // Reading the values of each listed section runs the lookup code over the odd lines as
        // well as the parser.
        for (const std::string& name : sections.Lines()) ini.ReadSectionValues(name, values);
        ini.WriteString("s", "new", "value");
        EXPECT_EQ(ini.ReadString("s", "new", ""), "value");
        TMemIniFile again = TMemIniFile::FromText(ini.GetText());
        // Text that has been parsed and written once must not change on a second pass, or each
        // load and save would alter the file a little more.
        EXPECT_EQ(again.GetText(), ini.GetText());
        EXPECT_EQ(again.ReadString("s", "new", ""), "value");
    }
}

TEST(IniHostile, WhatOddLinesMean) {
    // The leading byte order mark must be skipped, or the first line would not begin with a
    // bracket. Lone CRs end lines here, and the s suffix keeps the zero byte inside the value of
    // k.
    TMemIniFile ini = TMemIniFile::FromText(
        "\xEF\xBB\xBF[a]]\r\nk=1\r\n[]\r\nk=2\r\n[s]\rk=v\0w\r==x\r=\r[t\rj="s +
        std::string(1 << 20, 'y'));
    EXPECT_EQ(ini.ReadString("a]", "k", ""), "1");  // the name runs to the last "]"
    // An explicit "[]" header does name a section, unlike lines that merely come before the first
    // header.
    EXPECT_EQ(ini.ReadString("", "k", ""), "2");
    EXPECT_EQ(ini.ReadString("s", "k", ""), "v\0w"s);
    EXPECT_EQ(ini.ReadString("s", "j", "").size(), 1u << 20);
    TStringList keys;
    ini.ReadSection("s", keys);
    EXPECT_EQ(keys.Lines(), (Lines{"k", "j"}));  // "==x" and "=" name no key
    // The unclosed "[t" neither opens a section nor ends the current one, so j after it still
    // belongs to "s".
    EXPECT_FALSE(ini.SectionExists("t"));
}

}  // namespace
}  // namespace kvo::rtl
