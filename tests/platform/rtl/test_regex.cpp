/*
 * Checks the regular expression functions with tables of pattern, text and expected result.
 * Patterns are passed as text on each call and the compiled form is cached inside, so the tests
 * can see the cache only through wrong or right matches. Text is treated as UTF-8, with
 * characters, not bytes, as the unit, and errors arrive as exceptions.
 */
#include "platform/rtl/regex.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/errors.h"

using namespace kvo::rtl;

namespace {

// Options not named keep their defaults, which are off: under kPlain the dot does not match a line
// feed.
constexpr RegexOptions kPlain{};
constexpr RegexOptions kCaseless{.caseInsensitive = true};
constexpr RegexOptions kCaselessLines{.caseInsensitive = true, .multiline = true};
constexpr RegexOptions kDotAll{.dotAll = true};

}  // namespace

TEST(RegexMatch, FirstMatchText) {
    struct Case {
        const char* pattern;
        std::string text;
        RegexOptions opts;
        std::optional<std::string> match;
    };
    // The match is returned as spelled in the text, so "ção" yields "ÇÃO". An invalid byte is not
    // matched by the dot: "a\xff" "c" is passed over and "abc" found. The literals are split
    // because a hex escape would swallow the following "1" or "c".
    const Case cases[] = {
        {"\\d+", "lote 123 de 456", kPlain, "123"},
        {"^nota$", "linha\r\nNOTA\r\nfim", kCaselessLines, "NOTA"},  // CR LF ends a line
        {"^nota$", "linha\nNOTA\nfim", kCaseless, std::nullopt},
        {"a.b", "a\nb", kDotAll, "a\nb"},
        {"a.b", "a\nb", kPlain, std::nullopt},
        {"ção", "AÇÃO", kCaseless, "ÇÃO"},
        {"^.$", "é", kPlain, "é"},                         // one code point, two bytes
        {"\\d+", "\xff\xfe" "12\xc3", kPlain, "12"},       // invalid UTF-8 is skipped
        {"a.c", "a\xff" "c abc", kPlain, "abc"},
        {"x", "", kPlain, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegexMatch(c.pattern, c.text, c.opts), c.match) << c.pattern;
        EXPECT_EQ(RegexIsMatch(c.pattern, c.text, c.opts), c.match.has_value()) << c.pattern;
    }
}

TEST(RegexMatch, OptionsAreNotSharedThroughTheCache) {
    EXPECT_TRUE(RegexIsMatch("abc", "ABC", kCaseless));
    // A cache keyed by the pattern alone would reuse the caseless form here.
    EXPECT_FALSE(RegexIsMatch("abc", "ABC"));
    // More patterns than the cache holds: evicted ones compile again, none is mixed up.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i) {
            // Each pattern matches only its own text, so a mixed-up entry would give no match.
            std::string n = std::to_string(i);
            EXPECT_EQ(RegexMatch("x" + n + "y", "ax" + n + "yb"), "x" + n + "y");
        }
}

TEST(RegexGroups, UnsetGroupsAreEmpty) {
    // Element 0 is the whole match. The unused third group keeps its place, so group numbers stay
    // valid as indices.
    EXPECT_EQ(RegexGroups("(\\d{2})/(\\d{2})(x)?", "dia 05/11"),
              (std::vector<std::string>{"05/11", "05", "11", ""}));
    EXPECT_EQ(RegexGroups("(\\d)", "abc"), std::nullopt);
}

TEST(RegexMatchAll, EmptyMatchesAdvanceByCharacter) {
    struct Case {
        const char* pattern;
        std::string text;
        std::vector<std::string> matches;
    };
    // In "a1b22" the empty matches lie before "a", before "b" and at the end, with "1" and "22"
    // between them.
    const Case cases[] = {
        {"\\d+", "1 22 333", {"1", "22", "333"}},
        {"\\d*", "a1b22", {"", "1", "", "22", ""}},
        {"x*", "é", {"", ""}},    // never inside a code point
        {"x*", "\r\n", {"", ""}}, // never between CR and LF
        {"\\d", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(RegexMatchAll(c.pattern, c.text), c.matches) << c.pattern;
}

TEST(RegexReplace, GroupReferencesAndLongOutput) {
    struct Case {
        const char* pattern;
        std::string text, replacement, out;
    };
    // In "(a)|b" the match of "b" leaves group 1 unset, which inserts nothing: "[]". The row of
    // 1000 letters makes the output four times as long as the input.
    const Case cases[] = {
        {"(\\d+)-(\\d+)", "10-20 e 3-4", "$2-$1", "20-10 e 4-3"},
        {"\\s+", "a  b\t\nc", " ", "a b c"},
        {"(a)|b", "ab", "[$1]", "[a][]"},
        {"/", "a/b", "\\", "a\\b"},  // a backslash in the replacement is literal
        {"a", std::string(1000, 'a'), "bbbb", std::string(4000, 'b')},
        {"z", "", "y", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegexReplace(c.pattern, c.text, c.replacement), c.out) << c.pattern;
}

TEST(RegexErrors, InvalidPatternNamesMessageAndOffset) {
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed pattern is not cached
        try {
            RegexIsMatch("(abc", "abc");
            FAIL() << "no error";
        } catch (const ERegularExpressionError& e) {
            EXPECT_EQ(e.Message(),
                      "Error in regular expression at offset 4: missing closing parenthesis");
        }
    }
    // The pattern is valid, but has no group 9 for the replacement to use.
    EXPECT_THROW(RegexReplace("a", "a", "$9"), ERegularExpressionError);
}
