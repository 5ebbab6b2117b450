/*
 * Checks the string helpers for letter case, comparison, search, trimming, encodings, replacement
 * and splitting. Most tests walk a local table of inputs and expected results, and stream the
 * input into the failure text so that a bad row can be told from its neighbours. Offsets returned
 * by the searches count bytes, while Copy, LeftStr, RightStr and the padding functions count code
 * points, so accented literals tell the two apart. The two PosText tests fold text and needle with
 * AnsiUpperCase and use find on the result as their reference. No state is shared, so the tests
 * can run in any order.
 */
#include "platform/rtl/strings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kvo::rtl {
namespace {

struct CaseCase {
    std::string_view input, upper, lower;
};

// In UTF-8 a Latin-1 letter and its capital share the lead byte C3 and differ by 0x20 in the
// second: ã is C3 A3, Ã is C3 83. The signs × (C3 97) and ÷ (C3 B7) are the same distance apart,
// so a fold by range alone would wrongly turn one into the other.
TEST(StringsCase, AnsiFoldsAsciiAndLatin1Only) {
    const CaseCase cases[] = {
        {"ação", "AÇÃO", "ação"},
        {"ÀÉÎÕÜÑÝÞ", "ÀÉÎÕÜÑÝÞ", "àéîõüñýþ"},
        {"×÷", "×÷", "×÷"},  // signs sharing the letters' byte pattern
        {"ßÿ", "ßÿ", "ßÿ"},  // no single capital in Latin-1
        {"Ŝŝ €", "Ŝŝ €", "Ŝŝ €"},
        {"a\xFF\xC3", "A\xFF\xC3", "a\xFF\xC3"},  // invalid bytes pass, even a cut lead byte
        {"\xA3z", "\xA3Z", "\xA3z"},              // a stray continuation is not a letter
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiUpperCase(c.input), c.upper) << c.input;
        EXPECT_EQ(AnsiLowerCase(c.input), c.lower) << c.input;
    }
}

// Only a to z change here: in "ação" the outer letters become capitals while the bytes of ç and ã
// pass through, giving "AçãO".
TEST(StringsCase, PlainUpperLowerLeaveAccentsAlone) {
    EXPECT_EQ(UpperCase("ação"), "AçãO");
    EXPECT_EQ(LowerCase("AÇÃO"), "aÇÃo");
}

struct CompareCase {
    std::string_view a, b;
    // Only the sign of the comparison is fixed, not its size.
    int sign;
};

// Folding to capitals decides where punctuation sorts: "_" is 0x5F, above "A" (0x41) but below "a"
// (0x61), so folding to small letters would reverse that row.
TEST(StringsCompare, CompareTextFoldsLatin1) {
    const CompareCase cases[] = {
        {"AÇÃO", "ação", 0},
        {"São Paulo", "SÃO PAULO", 0},
        {"a", "B", -1},
        {"abc", "ABCD", -1},
        {"_", "a", 1},     // letters compare as capitals
        {"é", "E", 1},     // an accent is a different letter
        {"×", "÷", -1},    // not a case pair
        {"ÿ", "Ÿ", -1},    // U+00FF has no Latin-1 capital
        {"z", "á", -1},    // code-point order
        {"\xFF", "\xFF", 0},
        {"", "", 0},
    };
    const auto sign = [](int r) { return (r > 0) - (r < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(CompareText(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign; an ordering that failed this could not
        // serve as the key order of a map.
        EXPECT_EQ(sign(CompareText(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
        EXPECT_EQ(SameText(c.a, c.b), c.sign == 0) << c.a << " vs " << c.b;
    }
}

TEST(StringsCompare, TextLessFindsKeysInAnyCase) {
    // The comparator decides which keys are the same, so entries are found in any letter case
    // although the stored spelling is kept.
    std::map<std::string, int, TextLess> m{{"ação", 1}, {"Bahia", 2}};
    EXPECT_EQ(m.find("AÇÃO")->second, 1);
    // Looking up by string_view compiles only because TextLess accepts mixed argument types;
    // std::string has no implicit conversion from a view.
    EXPECT_EQ(m.find(std::string_view("BAHIA"))->second, 2);
    EXPECT_EQ(m.count("acao"), 0u);
}

// The search folds in place: every position of every needle is found where a search in the
// whole text folded gives it, byte sequences that are no valid UTF-8 included.
TEST(StringsSearch, PosTextFindsWhatTheFoldedTextHolds) {
    // The third text is á, a stray A1, then Á. Folded, its first A1 becomes 81, so the needle A1
    // matches at byte 2 only, and 81 matches at 1 and 4. Searching the raw bytes would give
    // different answers.
    const std::vector<std::string> textos{"ação AÇÃO ação", "<Body>x</BODY><body>", "\xC3\xA1\xA1\xC3\x81",
                                          "\xA1\xC3\xC3\xA1 Á á", "aaaab", ""};
    const std::vector<std::string> agulhas{"çã", "ÇÃO", "<body>", "\xA1", "\x81", "\xC3", "á", "aab", "b", "ab"};
    // Start offsets run one past the text's length, so they also cover the middle of a character,
    // the exact end and a start beyond it.
    for (const std::string& texto : textos)
        for (const std::string& agulha : agulhas)
            for (size_t desde = 0; desde <= texto.size() + 1; ++desde)
                EXPECT_EQ(PosText(agulha, texto, desde),
                          desde > texto.size() ? std::string::npos
                                               : AnsiUpperCase(texto).find(AnsiUpperCase(agulha), desde))
                    << "\"" << agulha << "\" in \"" << texto << "\" from " << desde;
}

// A long text is searched a block at a time: a needle across a block's end, at the text's very
// end, or just short of it is found where the whole folded text gives it.
TEST(StringsSearch, PosTextAcrossBlocksOfALongText) {
    const std::string agulha = "GerarNfseEnvio";
    // The offsets sit around multiples of 16384. The needle has 14 bytes, so at 16380 it crosses
    // 16384, at 32760 it crosses 32768, and at 49150 it crosses 49152 and ends exactly at 49164,
    // the text's length.
    for (const size_t pos : {size_t{0}, size_t{16380}, size_t{16383}, size_t{16384}, size_t{16385},
                             size_t{32760}, size_t{49150}}) {
        std::string texto(49164, 'e');
        for (size_t i = 7; i < texto.size(); i += 97) texto[i] = '\xC3';  // Latin-1 leads between
        // Every letter has the opposite case of the needle's, and the length is equal, so the text
        // keeps its size and the match stays at pos.
        texto.replace(pos, agulha.size(), "gERARnFSEeNVIO");
        // Starting at pos + 1 skips the only match, so the reference gives npos there.
        for (const size_t desde : {size_t{0}, pos, pos + 1})
            EXPECT_EQ(PosText(agulha, texto, desde), AnsiUpperCase(texto).find(AnsiUpperCase(agulha), desde))
                << "at " << pos << " from " << desde;
        // With the last byte cut off, 13 of the 14 letters remain, which must not count as a
        // match.
        EXPECT_EQ(PosText(agulha, texto.substr(0, pos + agulha.size() - 1)), std::string::npos) << pos;
    }
}

TEST(StringsSearch, TextAndStrHelpers) {
    EXPECT_EQ(PosText("ÇÃ", "ação ação"), 1u);
    // The first "çã" starts at byte 1, before the start offset 2. The second follows the "A" at
    // byte 7, hence 8 in bytes.
    EXPECT_EQ(PosText("çã", "ação AÇÃO", 2), 8u);
    EXPECT_EQ(PosText("", "abc", 2), 2u);
    EXPECT_EQ(PosText("x", "abc"), std::string::npos);
    EXPECT_EQ(PosText("a", "abc", 9), std::string::npos);
    EXPECT_TRUE(ContainsText("Prefeitura de SÃO PAULO", "são paulo"));
    EXPECT_TRUE(StartsText("ÉMIS", "émission"));
    EXPECT_TRUE(EndsText("ÇÃO", "Emissão de Nota Fiscal de AÇÃO"));
    // A suffix longer than the text is simply no match; the lengths have to be compared before one
    // is subtracted from the other.
    EXPECT_FALSE(EndsText("xabc", "abc"));
    EXPECT_TRUE(StartsStr("ab", "abc"));
    EXPECT_FALSE(StartsStr("AB", "abc"));
    EXPECT_TRUE(EndsStr("bc", "abc"));
    EXPECT_TRUE(ContainsStr("abc", "b"));
    EXPECT_FALSE(ContainsStr("abc", "B"));
}

TEST(StringsTrim, EveryControlAndSpaceIsBlank) {
    // The 7F near the end is not blank, so trimming from the right removes the last space and
    // stops, leaving the 1F before it in place.
    const std::string_view s = " \t\r\n\x01 ação \x1F\x7F ";
    EXPECT_EQ(Trim(s), "ação \x1F\x7F");
    EXPECT_EQ(TrimLeft(s), "ação \x1F\x7F ");
    EXPECT_EQ(TrimRight(s), " \t\r\n\x01 ação \x1F\x7F");
    EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is text
    EXPECT_EQ(Trim("   "), "");
}

TEST(StringsUtf8, Validity) {
    const std::pair<std::string_view, bool> cases[] = {
        {"ação € 😀", true},
        {"", true},
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x80\xAF", false},      // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE3\x81", false},          // cut short
        {"\x80", false},
        {"a\xE7\xE3o", false},        // Windows-1252 "ação"
    };
    for (const auto& [s, valid] : cases) EXPECT_EQ(IsValidUtf8(s), valid) << s;
}

TEST(StringsUtf8, CodePointsCountInvalidBytesAsOne) {
    EXPECT_EQ(CodePointLength("ação €😀"), 7u);
    // The cut sequence E3 81 counts as two, one for each byte, so the total is a, FF, E3, 81 and
    // z.
    EXPECT_EQ(CodePointLength("a\xFF\xE3\x81z"), 5u);
    EXPECT_EQ(ToCodePoints("a\xFFç"), (std::u32string{U'a', 0xFFFD, U'ç'}));
    EXPECT_EQ(FromCodePoints(U"ação €😀"), "ação €😀");
}

struct CopyCase {
    // Signed, so that rows can pass zero and negative values.
    long long start, count;
    std::string_view expected;
};

// A start below one is moved to one without shortening the count: {0, 2} gives "aç", not "a". A
// count past the end stops at the end, and position 7 of this six-character text gives an empty
// string.
TEST(StringsUtf8, CopyIsOneBasedOverCodePoints) {
    const CopyCase cases[] = {
        {1, 4, "ação"}, {2, 2, "çã"}, {3, 100, "ão €"}, {0, 2, "aç"}, {-5, 1, "a"},
        {6, 1, "€"},    {7, 1, ""},   {2, 0, ""},       {2, -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Copy("ação €", c.start, c.count), c.expected) << c.start << "," << c.count;
    }
}

TEST(StringsUtf8, LeftRightAndPadCountCodePoints) {
    EXPECT_EQ(LeftStr("ação", 2), "aç");
    EXPECT_EQ(LeftStr("ação", 9), "ação");
    EXPECT_EQ(RightStr("ação", 2), "ão");
    EXPECT_EQ(RightStr("ação", 9), "ação");
    // "ção" is already five bytes long, so padding by bytes would add nothing; by code points it
    // is three and gets two zeros.
    EXPECT_EQ(PadLeft("ção", 5, '0'), "00ção");
    EXPECT_EQ(PadRight("ção", 5), "ção  ");
    EXPECT_EQ(PadLeft("ação", 3), "ação");
}

TEST(StringsEncoding, Cp1252RoundTrip) {
    const std::string bytes = "a\xE7\xE3o \x80";
    EXPECT_EQ(Utf8ToCp1252("ação €"), bytes);
    EXPECT_EQ(Cp1252ToUtf8(bytes), "ação €");
    // Every byte survives the trip, the five undefined ones as their C1 code points.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
    EXPECT_EQ(Cp1252ToUtf8("\x81\x9D\x9F"), "\u0081\u009DŸ");
}

TEST(StringsEncoding, Utf8ToCp1252Fallbacks) {
    // Each character that has no place in the code page becomes one question mark, not one for
    // each of its bytes.
    EXPECT_EQ(Utf8ToCp1252("日本 “x” ŝ"), "?? \x93x\x94 ?");
    EXPECT_EQ(Utf8ToCp1252("a\xE7\xE3o"), "a\xE7\xE3o");  // already single bytes: kept
}

TEST(StringsEncoding, Utf16) {
    // U+1F600 lies above the 16-bit range: less 0x10000 it is 0xF600, whose upper ten bits give
    // D83D and lower ten DE00.
    EXPECT_EQ(Utf8ToUtf16("ação😀"),
              (std::u16string{u'a', u'ç', u'ã', u'o', 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(u"ação😀"), "ação😀");
    // A surrogate without its partner turns into one U+FFFD, and the ordinary letter after it is
    // kept.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD800, u'b', 0xDC00}), "a\uFFFDb\uFFFD");
}

TEST(StringsEncoding, DecodeTextByBomOrContent) {
    // Rows with embedded zero bytes state their length, since a view made from a plain literal
    // would end at the first zero. The marks are separate literals because a following "a" would
    // be read as another hex digit of the escape.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\xEF\xBB\xBF" "ação", "ação"},
        {std::string_view("\xFF\xFE" "a\0\xE7\0\xE3\0o\0\r\0\n\0\xAC\x20", 16), "ação\r\n€"},
        {std::string_view("\xFE\xFF\0a\0\xE7\xD8\x3D\xDE\x00", 10), "aç😀"},
        {std::string_view("\xFF\xFE" "a\0b", 5), "a\uFFFD"},  // odd length: cut last unit
        {"ação €", "ação €"},
        {"a\xE7\xE3o \x80", "ação €"},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(DecodeText(bytes), text);
}

struct ReplaceCase {
    std::string_view s, from, to;
    ReplaceFlags flags;
    std::string_view expected;
};

TEST(StringsReplace, FirstAllAndIgnoreCase) {
    // An empty search text returns the input unchanged, even with rfReplaceAll.
    const ReplaceCase cases[] = {
        {"ação AÇÃO Ação", "ação", "x", rfNone, "x AÇÃO Ação"},
        {"ação AÇÃO Ação", "ação", "x", rfReplaceAll, "x AÇÃO Ação"},
        {"ação AÇÃO Ação", "ÇÃ", "-", rfIgnoreCase, "a-o AÇÃO Ação"},
        {"ação AÇÃO Ação", "ação", "x", rfReplaceAll | rfIgnoreCase, "x x x"},
        {"aaa", "a", "aa", rfReplaceAll, "aaaaaa"},  // replacements are not searched again
        {"abc", "", "x", rfReplaceAll, "abc"},
        {"abc", "d", "x", rfReplaceAll, "abc"},
        {"a%sb", "%s", "%d", rfReplaceAll, "a%db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringReplace(c.s, c.from, c.to, c.flags), c.expected) << c.s << " / " << c.from;
    }
}

TEST(StringsSplit, SplitJoinAndDupe) {
    // Three separators make four parts, so a trailing separator yields a last empty part and
    // joining restores the text exactly.
    const std::vector<std::string> parts{"a", "", "ção", ""};
    EXPECT_EQ(SplitString("a||ção|", "|"), parts);
    EXPECT_EQ(JoinStrings(parts, "|"), "a||ção|");
    EXPECT_EQ(SplitString("a<>b", "<>"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitString("abc", ""), (std::vector<std::string>{"abc"}));
    // Empty text gives one empty part, not an empty list.
    EXPECT_EQ(SplitString("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(JoinStrings({}, ","), "");
    EXPECT_EQ(DupeString("ã-", 3), "ã-ã-ã-");
    EXPECT_EQ(DupeString("x", 0), "");
}

// The result is the offset of the first CR or LF at or after the start. For CR LF that is the CR,
// so a caller moving to the next line has to step over both.
TEST(Strings, FindLineBreak) {
    constexpr size_t npos = std::string_view::npos;
    struct Case {
        std::string_view text;
        size_t from;
        size_t found;
    };
    const Case cases[] = {
        {"", 0, npos},          {"abc", 0, npos},      {"ab\r\ncd", 0, 2}, {"ab\ncd\r", 0, 2},
        {"ab\ncd\r", 3, 5},     {"ab\rc\nd", 0, 2},    {"ab\n", 3, npos},  {"ab\n", 9, npos},
        {"\n", 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FindLineBreak(c.text, c.from), c.found) << c.text << " " << c.from;
}

}  // namespace
}  // namespace kvo::rtl
