// File and path services of the utilities object. The text, document, schema and regular
// expression services live beside the XML layer that backs them.
#include "platform/baltrix/gov_utils.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

std::string TkvoGovUtils::LoadFromFile(const std::string& path) const {
    return rtl::ReadTextFile(ExpandPath(path));
}

std::string TkvoGovUtils::LoadFromFileUTF8(const std::string& path) const {
    std::string bytes = rtl::ReadFileBytes(ExpandPath(path));
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    return bytes;
}

std::string TkvoGovUtils::LoadFromFileShared(const std::string& path) const {
    // Reading never locks a file here, so a file being written by another process reads
    // as it stands.
    return LoadFromFile(path);
}

void TkvoGovUtils::AppendToFile(std::string_view text, const std::string& path) const {
    std::string line(text);
    line += "\r\n";
    rtl::AppendFileBytes(ExpandPath(path), line);
}

std::string TkvoGovUtils::ExpandPath(const std::string& path) const {
    return rtl::ExpandFileName(rtl::FixSlash(path));
}

std::string TkvoGovUtils::FixSlash(const std::string& path) const { return rtl::FixSlash(path); }

std::string TkvoGovUtils::GetActualDir() const { return rtl::HostProgramDir(); }

namespace {

// Keeps a log file name inside its folder: separators, "..", control characters and the
// characters file systems refuse become "_".
std::string SafeFileNamePart(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                         c == '"' || c == '<' || c == '>' || c == '|';
        out += bad ? '_' : c;
    }
    return rtl::StringReplace(out, "..", "__", rtl::rfReplaceAll);
}

}  // namespace

std::string TkvoGovUtils::GetLogFileName(const std::string& name, const std::string& id) const {
    const std::string stamp = rtl::FormatDateTime("yyyy-mm-dd-hh-nn-ss-z", rtl::Now());
    const std::string separator = id.empty() ? std::string("-") : "_" + SafeFileNamePart(id) + "_";
    return stamp + separator + SafeFileNamePart(name) + ".xml";
}

}  // namespace kvo
