// INI files with the semantics of the Windows profile API as the system's files rely on:
// sections and keys case-insensitive, the first occurrence of a key wins (also across repeated
// sections), names and values trimmed, one pair of enclosing quotes stripped from a value,
// ";" starts a comment line. Held in memory; UpdateFile writes it back.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/stringlist.h"

namespace kvo::rtl {

class TMemIniFile {
public:
    TMemIniFile() = default;
    // Reads the file when it exists (decoded as DecodeText does); a missing file gives an
    // empty INI with that file name. An unreadable file raises EInOutError naming it.
    explicit TMemIniFile(const std::string& fileName);
    // An INI parsed from text, with no file name.
    static TMemIniFile FromText(std::string_view text);

    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& fileName) { fileName_ = fileName; }

    // ---- reading ---------------------------------------------------------------------
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // A value that is not a 32-bit integer (decimal, or hex with "$"/"0x") gives def.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // Integer rule: a value that is an integer other than 0 is true, 0 is false, anything
    // else gives def.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    // Names of the keys of a section, in file order, each once.
    void ReadSection(std::string_view section, TStringList& keys) const;
    // "key=value" lines of a section, in file order, each key once (first occurrence).
    void ReadSectionValues(std::string_view section, TStringList& values) const;
    // Section names in file order, each once.
    void ReadSections(TStringList& sections) const;

    // ---- writing ---------------------------------------------------------------------
    // Replaces the value of the first occurrence, or appends the key to the section (the
    // section is appended when missing). Keys and values are written trimmed; a line break
    // in a value raises EArgumentError (it would change the file's structure).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    // Written as "1" or "0".
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);
    void Clear();

    // The whole INI as text, CR LF line ends, comments and unknown lines kept.
    std::string GetText() const;
    void SetText(std::string_view text);
    // Writes the text to FileName (UTF-8), replacing it atomically; with mode set, the file
    // gets that mode (0600 for files with secrets). Raises EInOutError naming the file.
    void UpdateFile(std::optional<mode_t> mode = std::nullopt) const;

private:
    struct Line {
        std::string raw;      // as read (kept for comments and unknown lines)
        std::string key;      // trimmed key, empty for non key lines
        std::string value;    // trimmed and unquoted value
        bool isKey = false;
    };
    struct Section {
        std::string name;     // empty name: lines before the first section header
        std::vector<Line> lines;  // the header line first (the lead section has none)
    };
    Section* FindSection(std::string_view name);
    const Section* FindSectionConst(std::string_view name) const;

    std::string fileName_;
    // Empty, or the lead section (lines before the first header, never read) then the
    // sections in file order.
    std::vector<Section> sections_;
};

// The system's code calls it TIniFile too; both names are the same in-memory class.
using TIniFile = TMemIniFile;

}  // namespace kvo::rtl
