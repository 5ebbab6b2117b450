// TMemIniFile: parsing, lookups with profile-API rules, in-place edits and writing back.
#include "platform/rtl/inifile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <set>

#include "platform/rtl/errors.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::rtl {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

// The name of a "[name]" header, up to the last "]"; nullopt for any other line, including
// a "[name" whose bracket is never closed.
std::optional<std::string> HeaderName(std::string_view trimmed) {
    if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
    size_t close = trimmed.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(trimmed.substr(1, close - 1));
}

std::string Unquoted(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool IsBlankLine(std::string_view raw) { return Trim(raw).empty(); }

// The first occurrence of a section; index 0 is the lead section, which has no name to find.
template <class Sections>
auto FirstSection(Sections& sections, std::string_view name) -> decltype(&sections[0]) {
    for (size_t i = 1; i < sections.size(); ++i)
        if (SameText(sections[i].name, name)) return &sections[i];
    return nullptr;
}

// Visits the key lines of every occurrence of a section in file order, until visit returns
// true; returns whether it did.
template <class Sections, class Visit>
bool ForEachKey(Sections& sections, std::string_view section, Visit visit) {
    for (size_t i = 1; i < sections.size(); ++i) {
        if (!SameText(sections[i].name, section)) continue;
        for (auto& line : sections[i].lines)
            if (line.isKey && visit(line)) return true;
    }
    return false;
}

// A line break anywhere, or a key that would not read back as this key, would change what
// the file says; the value stays out of the message because it may be a secret.
// Checked before trimming: a line break the trim would hide is still the caller's mistake.
void CheckWritable(std::string_view section, std::string_view key, std::string_view value) {
    auto hasBreak = [](std::string_view t) {
        return FindLineBreak(t) != std::string_view::npos;
    };
    std::string k = Trim(key);
    bool badKey = k.empty() || k.find('=') != std::string::npos || k.front() == ';' ||
                  k.front() == '[';
    if (hasBreak(section) || hasBreak(key) || hasBreak(value) || badKey)
        throw EArgumentError("Valor inválido para o arquivo INI: seção [" + Trim(section) +
                             "], chave " + k + ".");
}

}  // namespace

TMemIniFile::TMemIniFile(const std::string& fileName) : fileName_(fileName) {
    // Only a file that is not there gives an empty INI; one that is there but cannot be read
    // (a folder, no permission) raises.
    if (fileName.empty()) return;
    struct stat st {};
    if (::stat(ExpandFileName(fileName).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return;
    SetText(ReadTextFile(fileName));
}

TMemIniFile TMemIniFile::FromText(std::string_view text) {
    TMemIniFile ini;
    ini.SetText(text);
    return ini;
}

TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) {
    return FirstSection(sections_, Trim(name));
}

const TMemIniFile::Section* TMemIniFile::FindSectionConst(std::string_view name) const {
    return FirstSection(sections_, Trim(name));
}

bool TMemIniFile::SectionExists(std::string_view section) const {
    return FindSectionConst(section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return Find(section, key).has_value();
}

std::optional<std::string> TMemIniFile::Find(std::string_view section, std::string_view key) const {
    std::optional<std::string> found;
    std::string wanted = Trim(key);
    ForEachKey(sections_, Trim(section), [&](const auto& line) {
        if (!SameText(line.key, wanted)) return false;
        found = line.value;
        return true;
    });
    return found;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
    std::optional<std::string> value = Find(section, key);
    return value ? *value : std::string(def);
}

int TMemIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    std::optional<std::string> value = Find(section, key);
    int n = 0;
    return value && TryStrToInt(*value, n) ? n : def;
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    std::optional<std::string> value = Find(section, key);
    int n = 0;
    return value && TryStrToInt(*value, n) ? n != 0 : def;
}

void TMemIniFile::ReadSection(std::string_view section, TStringList& keys) const {
    keys.Clear();
    std::set<std::string, TextLess> seen;
    ForEachKey(sections_, Trim(section), [&](const auto& line) {
        if (seen.insert(line.key).second) keys.Add(line.key);
        return false;
    });
}

void TMemIniFile::ReadSectionValues(std::string_view section, TStringList& values) const {
    values.Clear();
    std::set<std::string, TextLess> seen;
    ForEachKey(sections_, Trim(section), [&](const auto& line) {
        if (seen.insert(line.key).second) values.Add(line.key + "=" + line.value);
        return false;
    });
}

void TMemIniFile::ReadSections(TStringList& sections) const {
    sections.Clear();
    std::set<std::string, TextLess> seen;
    for (size_t i = 1; i < sections_.size(); ++i)
        if (seen.insert(sections_[i].name).second) sections.Add(sections_[i].name);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    CheckWritable(section, key, value);
    std::string name = Trim(section);
    std::string k = Trim(key);
    std::string v = Trim(value);

    // The line a read would find is the one to change, so the file's spelling of the key stays.
    bool replaced = ForEachKey(sections_, name, [&](auto& line) {
        if (!SameText(line.key, k)) return false;
        line.raw = line.key + "=" + v;
        line.value = Unquoted(v);
        return true;
    });
    if (replaced) return;

    Section* target = FindSection(name);
    if (target == nullptr) {
        if (sections_.empty()) sections_.emplace_back();
        std::vector<Line>& previous = sections_.back().lines;
        if (!previous.empty() && !IsBlankLine(previous.back().raw)) previous.push_back({});
        Line header;
        header.raw = "[" + name + "]";
        sections_.push_back({name, {std::move(header)}});
        target = &sections_.back();
    }
    // New keys go after the section's last non-blank line, so the blank lines that part it
    // from the next section stay where they are.
    std::vector<Line>& lines = target->lines;
    auto at = lines.end();
    while (at != lines.begin() && IsBlankLine(std::prev(at)->raw)) --at;
    lines.insert(at, Line{k + "=" + v, k, Unquoted(v), true});
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
    std::string name = Trim(section);
    std::string k = Trim(key);
    for (size_t i = 1; i < sections_.size(); ++i) {
        if (!SameText(sections_[i].name, name)) continue;
        std::erase_if(sections_[i].lines,
                      [&](const Line& line) { return line.isKey && SameText(line.key, k); });
    }
}

void TMemIniFile::EraseSection(std::string_view section) {
    if (sections_.empty()) return;
    std::string name = Trim(section);
    sections_.erase(std::remove_if(sections_.begin() + 1, sections_.end(),
                                   [&](const Section& s) { return SameText(s.name, name); }),
                    sections_.end());
}

void TMemIniFile::Clear() { sections_.clear(); }

std::string TMemIniFile::GetText() const {
    std::string out;
    for (const Section& section : sections_) {
        for (const Line& line : section.lines) {
            out += line.raw;
            out += kLineEnd;
        }
    }
    return out;
}

void TMemIniFile::SetText(std::string_view text) {
    sections_.clear();
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    sections_.emplace_back();
    TStringList lines(text);
    for (const std::string& raw : lines.Lines()) {
        std::string trimmed = Trim(raw);
        Line line;
        line.raw = raw;
        if (std::optional<std::string> name = HeaderName(trimmed)) {
            sections_.push_back({std::move(*name), {std::move(line)}});
            continue;
        }
        // Comments, lines without "=" and the lead section's lines are kept but never read.
        size_t eq = trimmed.find('=');
        if (sections_.size() > 1 && eq != std::string::npos && trimmed.front() != ';') {
            std::string key = Trim(std::string_view(trimmed).substr(0, eq));
            if (!key.empty()) {
                line.key = std::move(key);
                line.value = Unquoted(Trim(std::string_view(trimmed).substr(eq + 1)));
                line.isKey = true;
            }
        }
        sections_.back().lines.push_back(std::move(line));
    }
}

void TMemIniFile::UpdateFile(std::optional<mode_t> mode) const {
    WriteFileBytes(fileName_, GetText(), mode);
}

}  // namespace kvo::rtl
