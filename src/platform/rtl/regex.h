// Regular expressions over PCRE2 (UTF-8 mode). A pattern that does not compile raises
// ERegularExpressionError with PCRE2's message and the offset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::rtl {

struct RegexOptions {
    bool caseInsensitive = false;
    bool multiline = false;   // ^ and $ at line ends
    bool dotAll = false;
};

bool RegexIsMatch(std::string_view pattern, std::string_view text, RegexOptions opts = {});
// Text of the first match (group 0), or nullopt.
std::optional<std::string> RegexMatch(std::string_view pattern, std::string_view text,
                                      RegexOptions opts = {});
// Groups of the first match (index 0 is the whole match; unset groups are "").
std::optional<std::vector<std::string>> RegexGroups(std::string_view pattern,
                                                    std::string_view text, RegexOptions opts = {});
// Texts of every non-overlapping match.
std::vector<std::string> RegexMatchAll(std::string_view pattern, std::string_view text,
                                       RegexOptions opts = {});
// Replaces every match; the replacement uses "$1" style group references.
std::string RegexReplace(std::string_view pattern, std::string_view text,
                         std::string_view replacement, RegexOptions opts = {});

}  // namespace kvo::rtl
