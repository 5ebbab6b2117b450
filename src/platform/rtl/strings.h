// Text routines over UTF-8 std::string with the semantics the system's code relies on:
// case folding of ASCII and Latin-1 letters, code-point counting, Delphi-style trimming,
// Windows-1252 conversion and text-file decoding, StringReplace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::rtl {

// ---- case ----------------------------------------------------------------------------
// ASCII-only case mapping (Delphi UpperCase/LowerCase).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// ASCII and Latin-1 letters (U+00C0..U+00FE, without U+00D7/U+00F7; ÿ stays) in UTF-8
// (Delphi AnsiUpperCase/AnsiLowerCase). Other code points and invalid bytes pass unchanged.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);

// Case-insensitive comparison folding ASCII and Latin-1 letters. CompareText returns <0, 0, >0.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Byte position of the first case-insensitive occurrence of needle in hay at or after from,
// or std::string::npos. An empty needle is found at from.
size_t PosText(std::string_view needle, std::string_view hay, size_t from = 0);
bool ContainsText(std::string_view hay, std::string_view needle);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Case-sensitive helpers.
bool StartsStr(std::string_view prefix, std::string_view s);
bool EndsStr(std::string_view suffix, std::string_view s);
bool ContainsStr(std::string_view hay, std::string_view needle);

// Functor for ordered containers keyed case-insensitively.
struct TextLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return CompareText(a, b) < 0; }
};

// ---- trimming (Delphi: every character <= ' ' is blank) -------------------------------
std::string Trim(std::string_view s);
// Trim without a copy: the part of s between its leading and trailing blanks.
std::string_view TrimView(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// Position of the first CR or LF at or after from; npos when none.
size_t FindLineBreak(std::string_view s, size_t from = 0);

// ---- code points --------------------------------------------------------------------
bool IsValidUtf8(std::string_view s);
// Number of code points; an invalid byte counts as one.
size_t CodePointLength(std::string_view s);
// Delphi Copy over code points: 1-based start, at most count code points.
std::string Copy(std::string_view s, long long start, long long count);
// First / last n code points.
std::string LeftStr(std::string_view s, size_t n);
std::string RightStr(std::string_view s, size_t n);
// Pads with ch (ASCII) to width code points; longer text is returned unchanged.
std::string PadLeft(std::string_view s, size_t width, char ch = ' ');
std::string PadRight(std::string_view s, size_t width, char ch = ' ');
// Decodes to code points; invalid bytes become U+FFFD.
std::u32string ToCodePoints(std::string_view s);
std::string FromCodePoints(std::u32string_view cps);
void AppendUtf8(std::string& out, char32_t cp);

// ---- encodings ----------------------------------------------------------------------
// Windows-1252 bytes to UTF-8 (the five undefined bytes map to the same C1 code points).
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-8 to Windows-1252; a code point without a byte becomes '?'. Invalid UTF-8 bytes are
// taken as Windows-1252 already.
std::string Utf8ToCp1252(std::string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Decodes the bytes of a text file: a UTF-8 BOM is dropped, a UTF-16 LE/BE BOM converts,
// valid UTF-8 stays, anything else is read as Windows-1252.
std::string DecodeText(std::string_view bytes);

// ---- replacing and splitting --------------------------------------------------------
enum ReplaceFlags : unsigned { rfNone = 0, rfReplaceAll = 1, rfIgnoreCase = 2 };
inline ReplaceFlags operator|(ReplaceFlags a, ReplaceFlags b) {
    return static_cast<ReplaceFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
// Delphi StringReplace: the first occurrence, or all with rfReplaceAll; rfIgnoreCase folds
// ASCII and Latin-1 letters. An empty old pattern returns s unchanged.
std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, ReplaceFlags flags);
// Splits on every occurrence of sep (keeps empty parts).
std::vector<std::string> SplitString(std::string_view s, std::string_view sep);
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep);

// Text made of count copies of s.
std::string DupeString(std::string_view s, size_t count);

}  // namespace kvo::rtl
