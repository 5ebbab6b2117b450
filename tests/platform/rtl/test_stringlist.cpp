/*
 * Checks TStringList, a list of lines that can also be read and set as one text, as name and value
 * pairs, or as delimited items. Most tests fill the list through one view and compare its lines or
 * another view. Separators, quoting and case are public settings that act on later calls and leave
 * the stored lines as they are, so a test must set them before the call they should affect. The
 * file tests work in a private temporary folder that is removed after each test.
 */
#include "platform/rtl/stringlist.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"

namespace kvo::rtl {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Uses Add alone, so the list comes back with default settings.
TStringList ListOf(const Lines& lines) {
    TStringList list;
    for (const std::string& s : lines) list.Add(s);
    return list;
}

TEST(StringListLines, EditsAndBounds) {
    TStringList list = ListOf({"b"});
    list.Insert(0, "a");
    // The list has two lines here, and an index equal to the count appends. With three lines,
    // inserting at 4 is one too far, as the table below shows.
    list.Insert(2, "c");
    EXPECT_EQ(list.Add("d"), 3);
    list.Delete(3);
    list.SetStrings(1, "B");
    EXPECT_EQ(list.Lines(), (Lines{"a", "B", "c"}));

    struct Case {
        const char* what;
        void (*op)(TStringList&);
        const char* message;
    };
    const char* const past3 = "List index out of bounds (3)";
    const Case cases[] = {
        {"read past end", [](TStringList& l) { (void)l.Strings(3); }, past3},
        {"read negative", [](TStringList& l) { (void)l[-1]; }, "List index out of bounds (-1)"},
        {"set past end", [](TStringList& l) { l.SetStrings(3, "x"); }, past3},
        {"insert past end", [](TStringList& l) { l.Insert(4, "x"); },
         "List index out of bounds (4)"},
        {"delete past end", [](TStringList& l) { l.Delete(3); }, past3},
        {"name past end", [](TStringList& l) { (void)l.Names(3); }, past3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.op(list);
            ADD_FAILURE() << "no exception";
        } catch (const EArgumentError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // A refused call must not have added or removed a line, and the next row relies on the
        // three lines too.
        EXPECT_EQ(list.Count(), 3);
    }
}

TEST(StringListLines, AssignAndAddStringsWithItself) {
    TStringList list = ListOf({"a", "b"});
    // The source grows while it is read: a loop up to its current count would not end, and
    // reallocation could invalidate the line being copied.
    list.AddStrings(list);
    EXPECT_EQ(list.Lines(), (Lines{"a", "b", "a", "b"}));

    TStringList source = ListOf({"x"});
    source.Delimiter = ';';
    source.CaseSensitive = true;
    // Assign replaces the lines and takes over the settings as well, unlike AddStrings above,
    // which appends.
    list.Assign(source);
    EXPECT_EQ(list.Lines(), Lines{"x"});
    EXPECT_EQ(list.Delimiter, ';');
    EXPECT_TRUE(list.CaseSensitive);
    // Clearing the target before copying would lose the lines when both are the same list.
    list.Assign(list);
    EXPECT_EQ(list.Lines(), Lines{"x"});
}

TEST(StringListLines, IndexOfAndSortFollowCaseSensitivity) {
    TStringList list = ListOf({"b", "Ação", "a", "C", "A"});
    EXPECT_EQ(list.IndexOf("AÇÃO"), 1);
    EXPECT_EQ(list.IndexOf("c"), 3);
    EXPECT_EQ(list.IndexOf("zz"), -1);
    list.Sort();
    EXPECT_EQ(list.Lines(), (Lines{"a", "A", "Ação", "b", "C"}));  // equal keys keep their order

    list.CaseSensitive = true;
    EXPECT_EQ(list.IndexOf("c"), -1);
    // Without case sensitivity "A" would be found at 0, where "a" stands after the first sort.
    EXPECT_EQ(list.IndexOf("A"), 1);
    list.Sort();
    // Sorting by case now puts capitals before small letters, so "C" comes ahead of "a".
    EXPECT_EQ(list.Lines(), (Lines{"A", "Ação", "C", "a", "b"}));
}

TEST(StringListText, SplitsOnEveryLineEnd) {
    struct Case {
        std::string text;
        Lines lines;
    };
    // CR LF counts as one line end, but "\n\r" as two, and "\r\r\n" as a CR followed by a CR LF. A
    // line end closes its line without opening another, so "a\r\n\r\n" gives "a" and one empty
    // line. A zero byte is ordinary content.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"\n\r", {"", ""}},
        {"\r\r\n", {"", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\0b\r\n"s, {"a\0b"s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStringList list;
        // Shows that SetText replaces the lines and does not append to them.
        list.Add("old");
        list.SetText(c.text);
        EXPECT_EQ(list.Lines(), c.lines);
    }
}

TEST(StringListText, EachLineEndsWithLineBreak) {
    TStringList list = ListOf({"a", "", "b"});
    EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
    list.LineBreak = "\n";
    EXPECT_EQ(list.Text(), "a\n\nb\n");
    // No lines give no text, while a single empty line gives one line break, so the two stay
    // distinct when read back.
    EXPECT_EQ(TStringList().Text(), "");
}

class StringListNameValue : public ::testing::Test {
protected:
    // One plain pair, a line without separator, a value containing the separator, an empty name,
    // and a second "name" that differs from the first only in case.
    TStringList list = ListOf({"Name=Joe", "novalue", "Key=a=b", "=empty name", "name=second"});
};

TEST_F(StringListNameValue, FirstSeparatorSplitsNameFromValue) {
    // A line without separator and a line that starts with one both report an empty name; only the
    // value tells them apart here.
    const Lines names{"Name", "", "Key", "", "name"};
    const Lines values{"Joe", "", "a=b", "empty name", "second"};
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.Names(i), names[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(list.ValueFromIndex(i), values[static_cast<size_t>(i)]) << i;
    }
    // Returns an empty value for -1, the result of a failed IndexOfName, where Strings raises.
    EXPECT_EQ(list.ValueFromIndex(-1), "");
}

TEST_F(StringListNameValue, LookupsUseTheFirstMatchingName) {
    EXPECT_EQ(list.IndexOfName("NAME"), 0);
    EXPECT_EQ(list.Values("NAME"), "Joe");
    EXPECT_EQ(list.Values("key"), "a=b");
    EXPECT_EQ(list.IndexOfName("novalue"), -1);  // no separator: the line has no name
    EXPECT_EQ(list.IndexOfName(""), 3);
    EXPECT_EQ(list.Values("missing"), "");
    // Only the text before a line's first separator is its name.
    EXPECT_EQ(list.IndexOfName("Key=a"), -1);
    EXPECT_EQ(list.IndexOfName("Nam"), -1);

    list.CaseSensitive = true;
    // With case respected, "Name=Joe" no longer matches and the search goes on to the last line.
    EXPECT_EQ(list.IndexOfName("name"), 4);
    EXPECT_EQ(list.Values("NAME"), "");

    // The new separator applies at once to lines already held: "Name=Joe" contains no colon and so
    // loses its name.
    list.NameValueSeparator = ':';
    list.Add("a:b=c");
    EXPECT_EQ(list.Values("a"), "b=c");
    EXPECT_EQ(list.Names(0), "");
}

TEST_F(StringListNameValue, SettingValues) {
    list.SetValues("NAME", "Ann");  // replaced in place, with the caller's spelling
    EXPECT_EQ(list[0], "NAME=Ann");
    list.SetValues("Key", "");  // an empty value deletes the line
    EXPECT_EQ(list.IndexOfName("key"), -1);
    // Deleting a name that is not there changes nothing.
    list.SetValues("absent", "");
    list.SetValues("new", "x");
    EXPECT_EQ(list.Lines(), (Lines{"NAME=Ann", "novalue", "=empty name", "name=second", "new=x"}));

    list.SetValueFromIndex(0, "Bob");
    list.SetValueFromIndex(1, "v");  // a line without name gets an empty one
    // -1 appends a line with an empty name.
    list.SetValueFromIndex(-1, "appended");
    // Removes "name=second", so "new=x" moves up from index 4 to 3.
    list.SetValueFromIndex(3, "");
    EXPECT_EQ(list.Lines(), (Lines{"NAME=Bob", "=v", "=empty name", "new=x", "=appended"}));
}

struct SplitCase {
    std::string text;
    // When true, only the delimiter separates items and blanks belong to them.
    bool strict;
    Lines items;
};

TEST(StringListDelimited, SettingSplitsLikeDelphi) {
    // Without strict, blanks and control characters, the zero byte included, separate items too. A
    // blank after a delimiter opens no further item: "a," ends with an empty one, "a, " does not.
    // A quote counts only at the start of an item, so a"b stays whole, while in "a"b,c the closing
    // quote ends the item and b begins the next. A doubled quote inside quotes stands for one, and
    // an unclosed quote runs to the end of the text.
    const SplitCase cases[] = {
        {"a,b,c", false, {"a", "b", "c"}},
        {"a b\tc\x01" "d", false, {"a", "b", "c", "d"}},
        {"  a , b  ", false, {"a", "b"}},
        {R"("a,b",c)", false, {"a,b", "c"}},
        {R"("say ""hi"" now",x)", false, {R"(say "hi" now)", "x"}},
        {R"("a"b,c)", false, {"a", "b", "c"}},
        {R"("unterminated, still)", false, {"unterminated, still"}},
        {R"(a"b)", false, {R"(a"b)"}},
        {"a,,b", false, {"a", "", "b"}},
        {",a", false, {"", "a"}},
        {"a,", false, {"a", ""}},
        {"a, ", false, {"a"}},
        {"", false, {}},
        {"   ", false, {}},
        {R"("")", false, {""}},
        {"a\0b"s, false, {"a", "b"}},
        {"a b, c", true, {"a b", " c"}},
        {R"("a,b", c)", true, {"a,b", " c"}},
        {"a,,b", true, {"a", "", "b"}},
        {"a,", true, {"a", ""}},
        {" ", true, {" "}},
        {"a\0b"s, true, {"a\0b"s}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text + (c.strict ? " (strict)" : ""));
        TStringList list;
        list.Add("old");
        list.StrictDelimiter = c.strict;
        list.SetDelimitedText(c.text);
        EXPECT_EQ(list.Lines(), c.items);
    }
}

TEST(StringListDelimited, GettingQuotesWhatWouldSplit) {
    struct Case {
        Lines items;
        bool strict;
        std::string text;
    };
    // An item is quoted when it would not read back as itself, so "a b" needs quotes only without
    // strict. A lone empty item is written as two quotes because an empty text means no items;
    // between other items it needs none, as in "a,,b".
    const Case cases[] = {
        {{"a", "b"}, false, "a,b"},
        {{"a b"}, false, R"("a b")"},
        {{"a b"}, true, "a b"},
        {{"\tx"}, false, "\"\tx\""},
        {{"a,b", "c"}, true, R"("a,b",c)"},
        {{R"(say "hi")"}, true, R"("say ""hi""")"},
        {{""}, false, R"("")"},
        {{""}, true, R"("")"},
        {{"a", "", "b"}, false, "a,,b"},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStringList list = ListOf(c.items);
        list.StrictDelimiter = c.strict;
        EXPECT_EQ(list.DelimitedText(), c.text);
    }
}

TEST(StringListDelimited, OtherDelimiterAndQuote) {
    TStringList list;
    list.Delimiter = ';';
    list.QuoteChar = '\'';
    // Comma and double quote are plain characters under these settings. The blank after the
    // closing quote still separates, because strict is off.
    list.SetDelimitedText("a;'b;c,d' \"e\"");
    EXPECT_EQ(list.Lines(), (Lines{"a", "b;c,d", "\"e\""}));
    EXPECT_EQ(list.DelimitedText(), "a;'b;c,d';\"e\"");
}

// Whatever a text holds, the items read from it come back from their own delimited text.
TEST(StringListDelimited, RoundTripsHostileTexts) {
    // Holds the characters that steer splitting and quoting, plus a byte that is not valid UTF-8
    // by itself. The zero is appended separately as a char.
    const std::string alphabet = "a,\" \t\x01\xE9;"s + '\0';
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (bool strict : {false, true}) {
        for (int n = 0; n < 20000; ++n) {
            std::string text(random() % 12, ' ');
            for (char& c : text) c = alphabet[random() % alphabet.size()];
            TStringList list;
            list.StrictDelimiter = strict;
            list.SetDelimitedText(text);
            TStringList again;
            again.StrictDelimiter = strict;
            again.SetDelimitedText(list.DelimitedText());
            // Items are compared, not texts, because the text may change: "a, " is read as one
            // item and written back as "a".
            ASSERT_EQ(again.Lines(), list.Lines()) << text << (strict ? " (strict)" : "");
        }
    }
}

TEST(StringListDelimited, CommaTextIgnoresTheSettings) {
    TStringList list = ListOf({"a b", "c;d"});
    list.Delimiter = ';';
    list.QuoteChar = '\'';
    list.StrictDelimiter = true;
    // Comma and double quote are used in spite of the settings, so the blank forces quotes
    // although strict is on, and "c;d" needs none.
    EXPECT_EQ(list.CommaText(), R"("a b",c;d)");
    list.SetCommaText(R"(x y,"p,q")");
    EXPECT_EQ(list.Lines(), (Lines{"x", "y", "p,q"}));
    EXPECT_EQ(list.Delimiter, ';');
    EXPECT_TRUE(list.StrictDelimiter);
}

class StringListFile : public ::testing::Test {
protected:
    // No base is given, so the folder is made below the user's cache folder.
    void SetUp() override { dir = MakePrivateTempDir("stringlist-test"); }
    void TearDown() override { RemoveTree(dir); }
    std::string dir;
};

TEST_F(StringListFile, SavesWithLineBreakAndLoadsDecoded) {
    std::string path = JoinPath(dir, "list.txt");
    TStringList list = ListOf({"João", "b"});
    list.SaveToFile(path);
    // Reading the raw bytes shows what LoadFromFile could hide: UTF-8 without a byte order mark,
    // and CR LF after the last line too.
    EXPECT_EQ(ReadFileBytes(path), "João\r\nb\r\n");

    WriteFileBytes(path, "Jo\xE3o\rx");  // Windows-1252, CR line ends
    TStringList loaded;
    loaded.LoadFromFile(path);
    EXPECT_EQ(loaded.Lines(), (Lines{"João", "x"}));
}

TEST_F(StringListFile, MissingFileRaisesNamingIt) {
    std::string path = JoinPath(dir, "absent.txt");
    TStringList list;
    try {
        list.LoadFromFile(path);
        ADD_FAILURE() << "no exception";
    } catch (const EInOutError& e) {
        // Only the path is looked for, so the wording of the message may change without breaking
        // this test.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // Saving does not create missing folders; the failure raises instead of passing unnoticed.
    EXPECT_THROW(list.SaveToFile(JoinPath(dir, "no/such/folder.txt")), EInOutError);
}

}  // namespace
}  // namespace kvo::rtl
