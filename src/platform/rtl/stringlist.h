// A string list with the semantics of Delphi's TStringList: lines with name=value access,
// delimited and comma text with quoting, case-insensitive lookups by default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvo::rtl {

class TStringList {
public:
    TStringList() = default;
    explicit TStringList(std::string_view text) { SetText(text); }

    // ---- lines -----------------------------------------------------------------------
    int Count() const { return static_cast<int>(lines_.size()); }
    bool Empty() const { return lines_.empty(); }
    // Index checked: an index outside 0..Count-1 raises EArgumentError "List index out of
    // bounds (%d)".
    const std::string& Strings(int index) const;
    const std::string& operator[](int index) const { return Strings(index); }
    void SetStrings(int index, std::string_view s);
    int Add(std::string_view s);
    void Insert(int index, std::string_view s);
    void Delete(int index);
    void Clear() { lines_.clear(); }
    void Assign(const TStringList& other);
    void AddStrings(const TStringList& other);
    // First line equal to s (case-insensitive unless CaseSensitive), or -1.
    int IndexOf(std::string_view s) const;
    void Sort();
    const std::vector<std::string>& Lines() const { return lines_; }

    // ---- name=value ------------------------------------------------------------------
    // The name of a line is the text before the first NameValueSeparator (the whole line
    // when there is none: then Names() is the line only when it holds the separator, else "").
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    // The value of a line in place (valid until the line changes), "" for index -1.
    std::string_view ValueViewFromIndex(int index) const;
    void SetValueFromIndex(int index, std::string_view value);
    // First line whose name equals name (case-insensitive unless CaseSensitive), or -1.
    int IndexOfName(std::string_view name) const;
    // Value of the first line named name, "" when absent.
    std::string Values(std::string_view name) const;
    // Sets the value of the first line named name, appending "name=value" when absent.
    // An empty value deletes the line.
    void SetValues(std::string_view name, std::string_view value);

    // ---- text forms ------------------------------------------------------------------
    // Lines joined with LineBreak, each line followed by it (Delphi Text).
    std::string Text() const;
    // Splits on CR LF, LF or CR; a final line break does not add an empty line.
    void SetText(std::string_view text);
    // Delphi DelimitedText. Getting: a line that holds the delimiter, the quote char, or (when
    // not StrictDelimiter) a character <= ' ', is quoted with QuoteChar (quotes doubled).
    // Setting: items split on Delimiter; quoted items may hold delimiters and doubled quotes;
    // when not StrictDelimiter, characters <= ' ' outside quotes also split and leading
    // blanks/control characters of an item are skipped.
    std::string DelimitedText() const;
    void SetDelimitedText(std::string_view text);
    // CommaText: DelimitedText with ',' and '"' and StrictDelimiter off, whatever the settings.
    std::string CommaText() const;
    void SetCommaText(std::string_view text);

    // Reads a file (decoded as DecodeText does) / writes it UTF-8 with LineBreak; raises
    // EInOutError naming the file.
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const;

    // ---- settings --------------------------------------------------------------------
    char Delimiter = ',';
    char QuoteChar = '"';
    char NameValueSeparator = '=';
    bool StrictDelimiter = false;
    bool CaseSensitive = false;
    std::string LineBreak = "\r\n";

private:
    bool Same(std::string_view a, std::string_view b) const;
    std::vector<std::string> lines_;
};

}  // namespace kvo::rtl
