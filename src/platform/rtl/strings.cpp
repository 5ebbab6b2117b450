#include "platform/rtl/strings.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kvo::rtl {

namespace {

constexpr unsigned char kLatin1Lead = 0xC3;  // lead byte of U+00C0..U+00FF in UTF-8

unsigned char Byte(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Second bytes of "C3 xx" that are Latin-1 capitals (U+00C0..U+00DE without U+00D7) and
// small letters (U+00E0..U+00FE without U+00F7). A capital and its small letter differ only
// in bit 0x20 of that byte, so folding keeps the byte length of every character.
bool IsLatin1UpperTail(unsigned char c) { return c >= 0x80 && c <= 0x9E && c != 0x97; }
bool IsLatin1LowerTail(unsigned char c) { return c >= 0xA0 && c <= 0xBE && c != 0xB7; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The byte at i of s after folding to capitals. A byte following C3 is always that
// lead's continuation (C3 is never itself a continuation), so no further decoding is needed.
unsigned char FoldedByteAt(std::string_view s, size_t i) {
    unsigned char c = Byte(s, i);
    if (c < 0x80) return static_cast<unsigned char>(AsciiUpper(static_cast<char>(c)));
    if (i > 0 && Byte(s, i - 1) == kLatin1Lead && IsLatin1LowerTail(c)) return c - 0x20;
    return c;
}

// Length of the valid UTF-8 sequence starting at i with its code point, or 0 when the byte
// at i does not start one (overlong forms, surrogates and values above U+10FFFF included).
size_t DecodeAt(std::string_view s, size_t i, char32_t& cp) {
    const unsigned char c = Byte(s, i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char t = Byte(s, i + k);
        if (k == 1 ? (t < lo || t > hi) : !IsContinuation(t)) return 0;
        cp = (cp << 6) | (t & 0x3F);
    }
    return len;
}

// Byte offset just after the first n code points of s (an invalid byte counts as one).
size_t OffsetOfCodePoint(std::string_view s, size_t n) {
    size_t i = 0;
    char32_t cp;
    while (i < s.size() && n > 0) {
        const size_t len = DecodeAt(s, i, cp);
        i += len ? len : 1;
        --n;
    }
    return i;
}

std::string FoldCase(std::string_view s, bool toUpper) {
    std::string out(s);
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = Byte(out, i);
        if (c < 0x80) {
            out[i] = toUpper ? AsciiUpper(out[i]) : AsciiLower(out[i]);
        } else if (c == kLatin1Lead && i + 1 < out.size()) {
            const unsigned char t = Byte(out, i + 1);
            if (toUpper ? IsLatin1LowerTail(t) : IsLatin1UpperTail(t)) {
                out[i + 1] = static_cast<char>(t ^ 0x20);
                ++i;
            }
        }
    }
    return out;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Code points of Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves
// undefined keep their C1 control code points, so every byte converts both ways.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t Cp1252ToCodePoint(unsigned char b) {
    return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : b;
}

// The Windows-1252 byte of cp, or '?' when the code page has none.
char CodePointToCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (size_t k = 0; k < kCp1252High.size(); ++k) {
        if (kCp1252High[k] == cp) return static_cast<char>(0x80 + k);
    }
    return '?';
}

constexpr char32_t kReplacement = 0xFFFD;

std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned char a = Byte(bytes, i), b = Byte(bytes, i + 1);
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    std::string out = Utf16ToUtf8(units);
    if (bytes.size() % 2) AppendUtf8(out, kReplacement);  // a truncated last unit
    return out;
}

}  // namespace

// ---- case ----------------------------------------------------------------------------

std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

std::string AnsiUpperCase(std::string_view s) { return FoldCase(s, true); }
std::string AnsiLowerCase(std::string_view s) { return FoldCase(s, false); }

// Folding keeps byte lengths and UTF-8 order follows code-point order, so comparing the
// folded bytes compares the folded code points. Equal bytes stay equal after folding as
// long as everything before them compared equal, which keeps the common case a plain loop.
int CompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        const unsigned char fa = FoldedByteAt(a, i), fb = FoldedByteAt(b, i);
        if (fa != fb) return fa < fb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

namespace {

// An ASCII needle matches only ASCII bytes of the text (folding keeps ASCII bytes ASCII and the
// others not), in either letter case. The text is lowered a block at a time into a buffer of
// its own and searched there with the library's find (memchr and memcmp): a multi-MB request
// is searched at memory speed, where comparing byte by byte took milliseconds. Consecutive
// blocks overlap by the needle's length less one, so a match across a boundary is found whole,
// and in the block where it starts.
constexpr size_t kAsciiNeedleMax = 256;

size_t PosAsciiText(std::string_view needle, std::string_view hay, size_t from) {
    constexpr size_t kBlock = 16384;
    char lowered[kAsciiNeedleMax];
    for (size_t i = 0; i < needle.size(); ++i) lowered[i] = AsciiLower(needle[i]);
    const std::string_view agulha(lowered, needle.size());
    char buffer[kBlock + kAsciiNeedleMax];
    for (size_t at = from; at < hay.size(); at += kBlock) {
        const size_t length = std::min(kBlock + needle.size() - 1, hay.size() - at);
        if (length < needle.size()) break;
        for (size_t i = 0; i < length; ++i) buffer[i] = AsciiLower(hay[at + i]);
        const size_t found = std::string_view(buffer, length).find(agulha);
        if (found != std::string_view::npos) return at + found;
        if (at + length == hay.size()) break;
    }
    return std::string::npos;
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// The text is folded byte by byte where it is compared, never copied: a byte folds the same
// whether the whole text is folded first or only that byte is looked at (FoldedByteAt reads
// the byte before it, and no tail byte is itself a lead byte).
size_t PosText(std::string_view needle, std::string_view hay, size_t from) {
    if (from > hay.size()) return std::string::npos;
    if (needle.empty()) return from;
    if (needle.size() > hay.size() - from) return std::string::npos;
    if (needle.size() <= kAsciiNeedleMax && IsAscii(needle)) return PosAsciiText(needle, hay, from);
    const std::string folded = FoldCase(needle, true);
    const auto first = static_cast<unsigned char>(folded[0]);
    // The bytes that fold to the first one: an ASCII letter in either case, an upper Latin-1
    // tail also as its lower form (folded after a lead byte), any other byte only as itself.
    const char other = first < 0x80                ? AsciiLower(static_cast<char>(first))
                       : IsLatin1UpperTail(first) ? static_cast<char>(first + 0x20)
                                                  : static_cast<char>(first);
    const size_t last = hay.size() - folded.size();
    for (size_t at = from; at <= last; ++at) {
        const char c = hay[at];
        if (c != static_cast<char>(first) && c != other) continue;
        if (FoldedByteAt(hay, at) != first) continue;
        size_t k = 1;
        while (k < folded.size() && FoldedByteAt(hay, at + k) == static_cast<unsigned char>(folded[k])) ++k;
        if (k == folded.size()) return at;
    }
    return std::string::npos;
}

bool ContainsText(std::string_view hay, std::string_view needle) {
    return PosText(needle, hay) != std::string::npos;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s) {
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

bool StartsStr(std::string_view prefix, std::string_view s) { return s.starts_with(prefix); }
bool EndsStr(std::string_view suffix, std::string_view s) { return s.ends_with(suffix); }
bool ContainsStr(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// ---- trimming ------------------------------------------------------------------------

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

// ---- code points ---------------------------------------------------------------------

size_t FindLineBreak(std::string_view s, size_t from) {
    if (from >= s.size()) return std::string_view::npos;
    // LF ends most lines: the CR is looked for only before it.
    const char* begin = s.data() + from;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', s.size() - from));
    const size_t span = lf != nullptr ? static_cast<size_t>(lf - begin) : s.size() - from;
    const char* cr = static_cast<const char*>(std::memchr(begin, '\r', span));
    if (cr != nullptr) return static_cast<size_t>(cr - s.data());
    return lf != nullptr ? static_cast<size_t>(lf - s.data()) : std::string_view::npos;
}

bool IsValidUtf8(std::string_view s) {
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        if (Byte(s, i) < 0x80) {
            ++i;
            continue;
        }
        const size_t len = DecodeAt(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

size_t CodePointLength(std::string_view s) {
    size_t n = 0;
    char32_t cp;
    for (size_t i = 0; i < s.size(); ++n) {
        const size_t len = DecodeAt(s, i, cp);
        i += len ? len : 1;
    }
    return n;
}

std::string Copy(std::string_view s, long long start, long long count) {
    if (count <= 0) return {};
    const size_t skip = start < 1 ? 0 : static_cast<size_t>(start - 1);
    const size_t b = OffsetOfCodePoint(s, skip);
    const std::string_view rest = s.substr(b);
    return std::string(rest.substr(0, OffsetOfCodePoint(rest, static_cast<size_t>(count))));
}

std::string LeftStr(std::string_view s, size_t n) {
    return std::string(s.substr(0, OffsetOfCodePoint(s, n)));
}

std::string RightStr(std::string_view s, size_t n) {
    const size_t len = CodePointLength(s);
    return len <= n ? std::string(s) : std::string(s.substr(OffsetOfCodePoint(s, len - n)));
}

std::string PadLeft(std::string_view s, size_t width, char ch) {
    const size_t len = CodePointLength(s);
    return len >= width ? std::string(s) : std::string(width - len, ch) + std::string(s);
}

std::string PadRight(std::string_view s, size_t width, char ch) {
    const size_t len = CodePointLength(s);
    return len >= width ? std::string(s) : std::string(s) + std::string(width - len, ch);
}

std::u32string ToCodePoints(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t len = DecodeAt(s, i, cp);
        out.push_back(len ? cp : kReplacement);
        i += len ? len : 1;
    }
    return out;
}

std::string FromCodePoints(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) AppendUtf8(out, cp);
    return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// ---- encodings -----------------------------------------------------------------------

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t len = DecodeAt(s, i, cp);
        if (len == 0) {
            out.push_back(s[i++]);
            continue;
        }
        out.push_back(CodePointToCp1252(cp));
        i += len;
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char32_t cp : ToCodePoints(s)) {
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD there
        }
    }
    return out;
}

std::string DecodeText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return Utf16BytesToUtf8(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return Utf16BytesToUtf8(bytes.substr(2), true);
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Cp1252ToUtf8(bytes);
}

// ---- replacing and splitting ---------------------------------------------------------

std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, ReplaceFlags flags) {
    if (oldPattern.empty()) return std::string(s);
    // Folding keeps byte offsets, so positions found in the folded text apply to s.
    std::string foldedText, foldedPattern;
    std::string_view text = s, pattern = oldPattern;
    if (flags & rfIgnoreCase) {
        foldedText = AnsiUpperCase(s);
        foldedPattern = AnsiUpperCase(oldPattern);
        text = foldedText;
        pattern = foldedPattern;
    }
    std::string out;
    out.reserve(s.size());
    size_t from = 0;
    for (size_t at; (at = text.find(pattern, from)) != std::string_view::npos;) {
        out.append(s.substr(from, at - from));
        out.append(newPattern);
        from = at + pattern.size();
        if (!(flags & rfReplaceAll)) break;
    }
    out.append(s.substr(from));
    return out;
}

std::vector<std::string> SplitString(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    if (sep.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    size_t from = 0;
    for (size_t at; (at = s.find(sep, from)) != std::string_view::npos; from = at + sep.size()) {
        parts.emplace_back(s.substr(from, at - from));
    }
    parts.emplace_back(s.substr(from));
    return parts;
}

std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out.append(sep);
        out.append(parts[k]);
    }
    return out;
}

std::string DupeString(std::string_view s, size_t count) {
    std::string out;
    out.reserve(s.size() * count);
    for (size_t k = 0; k < count; ++k) out.append(s);
    return out;
}

}  // namespace kvo::rtl
