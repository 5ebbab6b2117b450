// TStringList: lines, name=value access and the delimited text forms.
#include "platform/rtl/stringlist.h"

#include <algorithm>

#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::rtl {

namespace {

// How a delimited text is cut and quoted; CommaText uses fixed settings whatever the list's.
struct DelimitedFormat {
    char delimiter;
    char quote;
    // When false, blanks outside quotes also end an item, so "a b,c" splits into a, b and c; when
    // true, only the delimiter does and blanks stay part of the item.
    bool strict;
};

// Counts control characters as well as the space. The cast keeps UTF-8 bytes from 0x80 up from
// comparing as negative, and so as blank, where char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

[[noreturn]] void RaiseIndex(int index) {
    throw EArgumentError("List index out of bounds (" + std::to_string(index) + ")");
}

// Mirrors what SplitDelimited treats as special, so a change to one needs the same change in the
// other. Blanks need quotes only in non-strict mode, where they would cut the item in two.
bool NeedsQuotes(std::string_view s, const DelimitedFormat& f) {
    return std::any_of(s.begin(), s.end(), [&](char c) {
        return c == f.delimiter || c == f.quote || (!f.strict && IsBlank(c));
    });
}

// Inner quotes are doubled, which ExtractQuoted undoes: with the quote ", the text a"b becomes
// "a""b".
std::string Quoted(std::string_view s, char quote) {
    std::string out(1, quote);
    for (char c : s) {
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}

std::string JoinDelimited(const std::vector<std::string>& lines, const DelimitedFormat& f) {
    // A single empty line must not read back as an empty list.
    if (lines.size() == 1 && lines[0].empty()) return std::string(2, f.quote);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += f.delimiter;
        out += NeedsQuotes(lines[i], f) ? Quoted(lines[i], f.quote) : lines[i];
    }
    return out;
}

// Reads a quoted item starting at the opening quote; a doubled quote is one quote, and an
// item whose closing quote is missing runs to the end of the text.
std::string ExtractQuoted(std::string_view text, size_t& pos, char quote) {
    std::string item;
    ++pos;
    while (pos < text.size()) {
        // pos moves past c here, so in the test for a doubled quote text[pos] is already the
        // character after the quote.
        char c = text[pos++];
        if (c != quote) {
            item += c;
        } else if (pos < text.size() && text[pos] == quote) {
            item += quote;
            ++pos;
        } else {
            break;
        }
    }
    return item;
}

// Each round takes one item, then at most one delimiter. An unquoted item is empty only when it
// starts right at a delimiter, which is then consumed, so the loop moves forward. With commas,
// "a,,b" gives a, an empty item and b; an empty text gives no items.
std::vector<std::string> SplitDelimited(std::string_view text, const DelimitedFormat& f) {
    std::vector<std::string> items;
    size_t pos = 0;
    auto skipBlanks = [&] {
        if (!f.strict)
            while (pos < text.size() && IsBlank(text[pos])) ++pos;
    };
    skipBlanks();
    while (pos < text.size()) {
        if (text[pos] == f.quote) {
            items.push_back(ExtractQuoted(text, pos, f.quote));
        } else {
            size_t start = pos;
            auto inItem = [&](char c) { return c != f.delimiter && (f.strict || !IsBlank(c)); };
            while (pos < text.size() && inItem(text[pos])) ++pos;
            items.emplace_back(text.substr(start, pos - start));
        }
        // Without a delimiter here the next round simply starts another item, which is how blanks
        // alone separate items in non-strict mode.
        skipBlanks();
        if (pos < text.size() && text[pos] == f.delimiter) {
            // A delimiter that ends the text stands for one more, empty, item.
            if (pos + 1 == text.size()) items.emplace_back();
            ++pos;
            skipBlanks();
        }
    }
    return items;
}

constexpr DelimitedFormat kCommaFormat{',', '"', false};

}  // namespace

bool TStringList::Same(std::string_view a, std::string_view b) const {
    return CaseSensitive ? a == b : SameText(a, b);
}

// The reference points into the list, so it holds only until that line is changed or the list
// grows or shrinks.
const std::string& TStringList::Strings(int index) const {
    if (index < 0 || index >= Count()) RaiseIndex(index);
    return lines_[static_cast<size_t>(index)];
}

// The new string is built before the old line is replaced, so s may be a view into that same line.
void TStringList::SetStrings(int index, std::string_view s) {
    if (index < 0 || index >= Count()) RaiseIndex(index);
    lines_[static_cast<size_t>(index)] = std::string(s);
}

int TStringList::Add(std::string_view s) {
    lines_.emplace_back(s);
    return Count() - 1;
}

void TStringList::Insert(int index, std::string_view s) {
    // Unlike the other index checks this one accepts Count(), which appends.
    if (index < 0 || index > Count()) RaiseIndex(index);
    lines_.emplace(lines_.begin() + index, s);
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) RaiseIndex(index);
    lines_.erase(lines_.begin() + index);
}

void TStringList::Assign(const TStringList& other) {
    if (this != &other) *this = other;
}

void TStringList::AddStrings(const TStringList& other) {
    std::vector<std::string> added = other.lines_;  // a copy: other may be this list
    lines_.insert(lines_.end(), added.begin(), added.end());
}

int TStringList::IndexOf(std::string_view s) const {
    for (int i = 0; i < Count(); ++i)
        if (Same(lines_[static_cast<size_t>(i)], s)) return i;
    return -1;
}

void TStringList::Sort() {
    auto less = [this](const std::string& a, const std::string& b) {
        return CaseSensitive ? a < b : CompareText(a, b) < 0;
    };
    // Stable, so lines that compare equal, such as "A" and "a" without regard to case, keep their
    // order.
    std::stable_sort(lines_.begin(), lines_.end(), less);
}

// Gives "" for a line without a separator as well as for one that starts with it.
std::string TStringList::Names(int index) const {
    const std::string& s = Strings(index);
    size_t sep = s.find(NameValueSeparator);
    return sep == std::string::npos ? std::string() : s.substr(0, sep);
}

std::string TStringList::ValueFromIndex(int index) const { return std::string(ValueViewFromIndex(index)); }

// The view points into the stored line and must not outlive a change to it. A negative index gives
// an empty view, so a failed lookup can be passed straight in, while one past the end still
// raises. Only the first separator counts: with "=", the line "a=b=c" has the value "b=c".
std::string_view TStringList::ValueViewFromIndex(int index) const {
    if (index < 0) return {};
    const std::string_view s = Strings(index);
    size_t sep = s.find(NameValueSeparator);
    return sep == std::string::npos ? std::string_view() : s.substr(sep + 1);
}

// An empty value removes the line instead of storing "name=". A negative index with a value
// appends a line with an empty name, and a line that had no separator also ends up with an empty
// name, its old text replaced.
void TStringList::SetValueFromIndex(int index, std::string_view value) {
    if (value.empty()) {
        if (index >= 0) Delete(index);
        return;
    }
    if (index < 0) index = Add("");
    // The line is built once at its final size: a value may be a multi-MB document.
    std::string name = Names(index);
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name).push_back(NameValueSeparator);
    line.append(value);
    lines_[static_cast<size_t>(index)] = std::move(line);
}

int TStringList::IndexOfName(std::string_view name) const {
    // A line's name ends at its first separator, so a name holding one never matches. Equal
    // names have equal sizes (also without regard to case): a line is only compared when its
    // separator stands right after as many bytes as the name has.
    if (name.find(NameValueSeparator) != std::string_view::npos) return -1;
    const size_t size = name.size();
    for (int i = 0; i < Count(); ++i) {
        std::string_view s = lines_[static_cast<size_t>(i)];
        // The size test comes first because it keeps s[size] inside the line. For the name "ab",
        // "ab=1" passes with "=" at offset 2, while "abc=1" is dropped without comparing text.
        if (s.size() <= size || s[size] != NameValueSeparator) continue;
        const std::string_view own = s.substr(0, size);
        if (Same(own, name) && own.find(NameValueSeparator) == std::string_view::npos) return i;
    }
    return -1;
}

// A missing name and a name with an empty value both give ""; IndexOfName tells them apart.
std::string TStringList::Values(std::string_view name) const {
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

// Only the first line with the name is touched, so later duplicates stay. The line is rebuilt with
// the name as passed, which may change its letter case, whereas SetValueFromIndex keeps the stored
// spelling.
void TStringList::SetValues(std::string_view name, std::string_view value) {
    int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string line = std::string(name) + NameValueSeparator + std::string(value);
    if (i < 0)
        Add(line);
    else
        SetStrings(i, line);
}

std::string TStringList::Text() const {
    std::string out;
    for (const std::string& line : lines_) {
        out += line;
        // The last line gets a break too, so a trailing empty line survives being read back by
        // SetText.
        out += LineBreak;
    }
    return out;
}

void TStringList::SetText(std::string_view text) {
    // The old lines are destroyed before text is read, so text must not be a view into this list.
    lines_.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = FindLineBreak(text, pos);
        if (end == std::string_view::npos) end = text.size();
        lines_.emplace_back(text.substr(pos, end - pos));
        pos = end;
        // Taking one CR and then one LF makes CR LF a single break, while two LFs leave an empty
        // line between them. A break at the very end adds no further line: "a\n" gives just "a".
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
}

std::string TStringList::DelimitedText() const {
    return JoinDelimited(lines_, {Delimiter, QuoteChar, StrictDelimiter});
}

void TStringList::SetDelimitedText(std::string_view text) {
    // The split finishes before lines_ is replaced, so text may view a line of this list. It reads
    // back what DelimitedText wrote only under the same delimiter, quote and strict settings.
    lines_ = SplitDelimited(text, {Delimiter, QuoteChar, StrictDelimiter});
}

std::string TStringList::CommaText() const { return JoinDelimited(lines_, kCommaFormat); }

void TStringList::SetCommaText(std::string_view text) {
    lines_ = SplitDelimited(text, kCommaFormat);
}

// The file is read before SetText clears anything, so a read that raises leaves the list as it
// was.
void TStringList::LoadFromFile(const std::string& path) { SetText(ReadTextFile(path)); }

void TStringList::SaveToFile(const std::string& path) const { WriteFileBytes(path, Text()); }

}  // namespace kvo::rtl
