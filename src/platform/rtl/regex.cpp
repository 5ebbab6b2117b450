// Regular expressions over PCRE2 (8-bit, UTF). Compiled patterns are kept in a small
// per-thread cache, because the same few patterns are applied over and over.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/rtl/regex.h"

#include <pcre2.h>

#include <list>
#include <memory>

#include "platform/rtl/errors.h"

namespace kvo::rtl {

namespace {

struct CodeFree {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataFree>;
using CompileContextPtr = std::unique_ptr<pcre2_compile_context, CompileContextFree>;

constexpr size_t kCacheSize = 32;

std::string ErrorText(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n < 0 ? std::string("PCRE2 error ") + std::to_string(code)
                 : std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

[[noreturn]] void RaiseMatchError(int code) {
    throw ERegularExpressionError(ErrorText(code));
}

uint32_t CompileOptions(const RegexOptions& opts) {
    // Invalid UTF-8 in a subject is skipped over rather than reported: texts come from files
    // and answers in any encoding.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (opts.caseInsensitive) options |= PCRE2_CASELESS;
    if (opts.multiline) options |= PCRE2_MULTILINE;
    if (opts.dotAll) options |= PCRE2_DOTALL;
    return options;
}

CodePtr Compile(std::string_view pattern, uint32_t options) {
    CompileContextPtr context(pcre2_compile_context_create(nullptr));
    if (!context) throw ERegularExpressionError(ErrorText(PCRE2_ERROR_NOMEMORY));
    // Texts written on Windows end lines with CR LF: "$" and "." must treat both as a line end.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               options, &error, &offset, context.get()));
    if (!code) {
        throw ERegularExpressionError("Error in regular expression at offset " +
                                      std::to_string(offset) + ": " + ErrorText(error));
    }
    return code;
}

// The compiled pattern for (pattern, options), most recently used first.
const pcre2_code& CachedCode(std::string_view pattern, uint32_t options) {
    struct Entry {
        std::string pattern;
        uint32_t options;
        CodePtr code;
    };
    thread_local std::list<Entry> cache;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->options == options && it->pattern == pattern) {
            cache.splice(cache.begin(), cache, it);
            return *cache.front().code;
        }
    }
    CodePtr code = Compile(pattern, options);
    if (cache.size() >= kCacheSize) cache.pop_back();
    cache.push_front(Entry{std::string(pattern), options, std::move(code)});
    return *cache.front().code;
}

// PCRE2 wants a non-null subject even when it is empty.
PCRE2_SPTR Subject(std::string_view text) {
    static const char kEmpty[] = "";
    return reinterpret_cast<PCRE2_SPTR>(text.empty() ? kEmpty : text.data());
}

// One compiled pattern applied to one text; walks the matches left to right.
class Matcher {
public:
    Matcher(std::string_view pattern, std::string_view text, const RegexOptions& opts)
        : code_(CachedCode(pattern, CompileOptions(opts))),
          text_(text),
          data_(pcre2_match_data_create_from_pattern(&code_, nullptr)) {
        if (!data_) throw ERegularExpressionError(ErrorText(PCRE2_ERROR_NOMEMORY));
    }

    // Finds the next match; false when there is none left.
    bool Next() {
        if (done_) return false;
        uint32_t flags = 0;
        PCRE2_SIZE start = 0;
        if (matched_) {
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_.get());
            start = ov[1];
            // After an empty match, the next one must not be empty at the same place.
            if (ov[0] == ov[1]) flags = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
        }
        int rc = Run(start, flags);
        if (rc == PCRE2_ERROR_NOMATCH && flags != 0) {
            rc = Run(AfterCharacter(start), 0);
        }
        if (rc == PCRE2_ERROR_NOMATCH) {
            done_ = true;
            return false;
        }
        if (rc < 0) RaiseMatchError(rc);
        matched_ = true;
        return true;
    }

    std::string Group(uint32_t index) const {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_.get());
        if (ov[2 * index] == PCRE2_UNSET) return {};
        return std::string(text_.substr(ov[2 * index], ov[2 * index + 1] - ov[2 * index]));
    }

    uint32_t GroupCount() const { return pcre2_get_ovector_count(data_.get()); }

private:
    int Run(PCRE2_SIZE start, uint32_t flags) {
        if (start > text_.size()) return PCRE2_ERROR_NOMATCH;
        return pcre2_match(&code_, Subject(text_), text_.size(), start, flags, data_.get(),
                           nullptr);
    }

    // The offset one character after pos: CR LF is one line end, UTF-8 tails belong to
    // their lead byte.
    PCRE2_SIZE AfterCharacter(PCRE2_SIZE pos) const {
        if (pos >= text_.size()) return text_.size() + 1;
        if (text_[pos] == '\r' && pos + 1 < text_.size() && text_[pos + 1] == '\n') return pos + 2;
        ++pos;
        while (pos < text_.size() && (static_cast<unsigned char>(text_[pos]) & 0xC0) == 0x80) ++pos;
        return pos;
    }

    const pcre2_code& code_;
    std::string_view text_;
    MatchDataPtr data_;
    bool matched_ = false;
    bool done_ = false;
};

}  // namespace

bool RegexIsMatch(std::string_view pattern, std::string_view text, RegexOptions opts) {
    return Matcher(pattern, text, opts).Next();
}

std::optional<std::string> RegexMatch(std::string_view pattern, std::string_view text,
                                      RegexOptions opts) {
    Matcher m(pattern, text, opts);
    if (!m.Next()) return std::nullopt;
    return m.Group(0);
}

std::optional<std::vector<std::string>> RegexGroups(std::string_view pattern,
                                                    std::string_view text, RegexOptions opts) {
    Matcher m(pattern, text, opts);
    if (!m.Next()) return std::nullopt;
    std::vector<std::string> groups;
    for (uint32_t i = 0; i < m.GroupCount(); ++i) groups.push_back(m.Group(i));
    return groups;
}

std::vector<std::string> RegexMatchAll(std::string_view pattern, std::string_view text,
                                       RegexOptions opts) {
    Matcher m(pattern, text, opts);
    std::vector<std::string> matches;
    while (m.Next()) matches.push_back(m.Group(0));
    return matches;
}

std::string RegexReplace(std::string_view pattern, std::string_view text,
                         std::string_view replacement, RegexOptions opts) {
    const pcre2_code& code = CachedCode(pattern, CompileOptions(opts));
    // "$n" and "${name}" refer to groups; a group that did not take part gives "".
    const uint32_t flags = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                           PCRE2_SUBSTITUTE_UNSET_EMPTY;
    std::string out(text.size() + replacement.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        int rc = pcre2_substitute(&code, Subject(text), text.size(), 0, flags, nullptr, nullptr,
                                  Subject(replacement), replacement.size(),
                                  reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc >= 0) {
            out.resize(length);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) RaiseMatchError(rc);
        // The first pass measured the whole result (with its terminating zero).
        out.assign(length, '\0');
    }
    RaiseMatchError(PCRE2_ERROR_NOMEMORY);
}

}  // namespace kvo::rtl
