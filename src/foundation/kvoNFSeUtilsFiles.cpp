// Files, folders and text routines of the foundation.
#include "foundation/kvoNFSeUtilsFiles.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <set>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Where a configured name lives: "\" fixed, relative names below the host program's folder.
std::string Located(std::string_view aPath) {
    // The slashes are turned before the expansion, so a name written with "\" already has its
    // folders apart when it is made absolute.
    return rtl::ExpandFileName(rtl::FixSlash(aPath));
}

// The empty test has to come first, since expanding an empty name would yield a folder path and
// not the absence of a name.
bool IsExistingFile(std::string_view aPath) {
    return !aPath.empty() && rtl::FileExists(Located(aPath));
}

std::string WithoutMaskChars(std::string_view aText) {
    std::string out;
    // Comparing single bytes is enough because the three characters are ASCII and cannot occur
    // inside a longer UTF-8 sequence. "12.345-6/7" gives "1234567".
    for (const char c : aText)
        if (c != '/' && c != '-' && c != '.') out.push_back(c);
    return out;
}

// The letters whose UTF-8 form, misread as Windows-1252, betrays a text encoded twice.
constexpr std::string_view kDoubleEncodedLetters =
    "áéíóúàèìòùâêîôûäëïöüãõñçÉÓÚÀÈÌÒÙÂÊÎÔÛÄËÖÜÃÕÑÇºª";

// The pairs, each as UTF-8 text. Í, Ï and Ý end in a byte Windows-1252 leaves undefined, so
// their pairs cannot be told apart; they are tested as "Ã" followed by U+009D.
const std::vector<std::string>& DoubleEncodedPairs() {
    // Built on the first call and then shared, so callers may hold the returned reference for the
    // life of the program.
    static const std::vector<std::string> pairs = [] {
        std::vector<std::string> list;
        for (const char32_t letter : rtl::ToCodePoints(kDoubleEncodedLetters)) {
            std::string utf8;
            rtl::AppendUtf8(utf8, letter);
            // Each byte of the letter is read as one Windows-1252 character: "é" is C3 A9, which
            // becomes "Ã" and "©", stored as C3 83 C2 A9.
            list.push_back(rtl::Cp1252ToUtf8(utf8));
        }
        list.push_back(rtl::Cp1252ToUtf8("\xC3\x9D"));
        return list;
    }();
    return pairs;
}

constexpr std::string_view kAccentedLetters =
    "áàãâäéèêëíìîïóòõôöúùûüçÁÀÃÂÄÉÈÊËÍÌÎÏÓÒÕÔÖÚÙÛÜÇ";

const std::set<char32_t>& AccentCodePoints() {
    static const std::set<char32_t> set = [] {
        std::set<char32_t> cps;
        for (const char32_t cp : rtl::ToCodePoints(kAccentedLetters)) cps.insert(cp);
        // The pairs are broken into single characters here, so "©" on its own also ends up in the
        // set, through the pair of "é".
        for (const std::string& pair : DoubleEncodedPairs())
            for (const char32_t cp : rtl::ToCodePoints(pair)) cps.insert(cp);
        return cps;
    }();
    return set;
}

}  // namespace

// ---- paths and folders -------------------------------------------------------------------

std::string AddTrailingBackslash(std::string_view aPath) {
    std::string path = rtl::FixSlash(aPath);
    // An empty path must stay empty, because a lone "/" would name the root folder.
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

bool FolderExists(std::string_view aPath) {
    if (aPath.empty()) return false;
    struct stat info {};
    // A name that exists but is not a folder ends here with false. errno has a meaning only after
    // a failed call, so it is read below and not before.
    if (stat(Located(aPath).c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    // Only an error that says the name is absent or unusable means "no folder"; a folder
    // that exists but cannot be examined (access denied) still counts as existing.
    switch (errno) {
        case ENOENT:
        // ENOTDIR means that a parent part of the path is a file, so nothing can exist below it.
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case ENODEV:
        case ENXIO:
            return false;
        default:
            return true;
    }
}

std::string GetHostFolder() {
    const std::string folder = rtl::HostProgramDir();
    if (!rtl::DirectoryExists(folder))
        throw EkvoNFSeFileNotFoundException("Não foi possível encontrar o Diretório Atual: " +
                                            folder);
    return folder;
}

std::string ResolvePath(std::string_view aPath) {
    const std::string path = rtl::FixSlash(aPath);
    // The host folder is fetched before the path is examined, so a missing host folder raises even
    // when aPath is absolute.
    const std::string host = GetHostFolder();
    if (path.empty()) return host;
    std::string result = path;
    if (!rtl::IsAbsolutePath(path)) {
        // A relative name that exists nowhere below the host folder is returned as given:
        // it is never looked up in the current directory.
        const std::string candidate = rtl::ExpandFileName(path, host);
        if (!rtl::FileExists(candidate) && !rtl::DirectoryExists(candidate)) return path;
        result = candidate;
    }
    // An absolute path arrives here without any existence test. One that names a missing folder
    // therefore comes back without the trailing "/".
    return rtl::DirectoryExists(result) ? AddTrailingBackslash(result) : result;
}

std::string ResolveRelativePath(std::string_view aPath) { return ResolvePath(aPath); }

std::string ExpandFilePath(std::string_view aPath) {
    return TkvoGovUtils().ExpandPath(std::string(aPath));
}

void CheckPropertyFile(std::string_view aFileName, std::string_view aPropertyName) {
    // The test runs on the located path, while the message quotes the name as configured. An empty
    // setting raises as well.
    if (!IsExistingFile(aFileName))
        throw EkvoNFSeFileNotFoundException(
            "Arquivo configurado na propriedade \"%s\" não foi encontrado: \"%s\"",
            {aPropertyName, aFileName});
}

void CheckPropertyFolder(std::string_view aFolder, std::string_view aPropertyName) {
    // A folder that exists but cannot be examined passes this check, following the rule of
    // FolderExists.
    if (!FolderExists(aFolder))
        throw EkvoNFSeFolderNotFoundException(
            "Pasta configurada na propriedade \"%s\" não foi encontrada: \"%s\"",
            {aPropertyName, aFolder});
}

void DeleteFolder(std::string_view aFolder) {
    // An empty name would otherwise stand for the host program's own folder.
    if (aFolder.empty()) return;
    rtl::RemoveTree(Located(aFolder));
}

void CheckFileMinSize(std::string_view aFileName, double aMinKB) {
    const std::string name(aFileName);
    if (!IsExistingFile(aFileName))
        throw EkvoNFSeFileNotFoundException(
            "O arquivo " + name + " não existe, entre em contato com o suporte técnico");
    const long long size = rtl::FileSize(Located(aFileName));
    // Written as a negated "greater than", so an equal size fails, and so would a minimum that is
    // not a number. With a minimum of 3, a file of 3072 bytes is exactly 3 KB and raises, while
    // 3073 bytes pass.
    if (!(static_cast<double>(size) / 1024.0 > aMinKB))
        throw EkvoNFSeUnknownException("O tamanho do arquivo: " + name +
                                       " é diferente do esperado, entre em contato com o "
                                       "suporte técnico.");
}

void CheckPdfSize(std::string_view aFileName, std::string_view aCity,
                  const std::string& aIniFileName, TAmbienteKind aAmbiente) {
    const std::string text =
        rtl::Trim(ReadCityIniValue(aCity, aIniFileName, "TamanhoMinimoPdf", "3", aAmbiente));
    // The fallback is assigned again after two failed conversions, so it holds whatever they left
    // in minKB.
    double minKB = 3;
    // The settings use the regional decimal comma; a decimal point is read as well.
    if (!rtl::TryTextToFloat(text, minKB, ',') && !rtl::TryTextToFloat(text, minKB, '.'))
        minKB = 3;
    CheckFileMinSize(aFileName, minKB);
}

bool CheckRq4Input(std::string_view aInput) {
    // The file name test comes first, so an input that has both an extension and "formato=rq4" is
    // judged as a path and raises when no such file exists.
    if (rtl::ContainsText(aInput, ".rq4") || rtl::ContainsText(aInput, ".txt")) {
        if (IsExistingFile(aInput)) return true;
        throw EkvoNFSeException("Arquivo RQ4 não foi encontrado no caminho \"%s\"", {aInput});
    }
    if (rtl::ContainsText(aInput, "formato=rq4")) return true;
    throw EkvoNFSeException("Conteúdo do Rq4 informado inválido.");
}

// ---- text ----------------------------------------------------------------------------------

std::string PadText(std::string_view aText, int aLength, char aFill, bool aLeft) {
    // A negative length must become 0 before the cast, since as a size_t it would turn into an
    // enormous width.
    const size_t width = aLength > 0 ? static_cast<size_t>(aLength) : 0;
    return aLeft ? rtl::PadLeft(aText, width, aFill) : rtl::PadRight(aText, width, aFill);
}

void SplitDelimitedRecord(std::string_view aRecord, char aDelimiter, rtl::TStringList& aList) {
    std::string record(aRecord);
    // The quotes go before the split and so do not protect a delimiter: with ";" the record
    // "a;b";c yields the three fields a, b and c.
    std::erase(record, '"');
    aList.Clear();
    // The view is given its length of 1 because a single char has no terminating null.
    for (const std::string& field : rtl::SplitString(record, std::string_view(&aDelimiter, 1)))
        aList.Add(field);
}

std::string GetListValue(std::string_view aText, std::string_view aName) {
    // The whole text is split into lines on each call, which adds up for a caller that reads many
    // names from one long text.
    return rtl::TStringList(aText).Values(aName);
}

std::string GetTextValue(std::string_view aText, std::string_view aName) {
    return GetListValue(aText, aName);
}

std::string GetNameValue(std::string_view aText, std::string_view aName) {
    return GetListValue(aText, aName);
}

std::string EncloseText(std::string_view aText, std::string_view aDelimiter) {
    std::string out(aDelimiter);
    out += aText;
    out += aDelimiter;
    return out;
}

std::string KeepOnlyChars(std::string_view aText, std::string_view aAllowed) {
    // Both texts are compared as code points, not bytes. "é" and "ã" share the first byte C3, so a
    // byte comparison could keep half a letter.
    const std::u32string allowed = rtl::ToCodePoints(aAllowed);
    std::string out;
    for (const char32_t cp : rtl::ToCodePoints(aText))
        if (allowed.find(cp) != std::u32string::npos) rtl::AppendUtf8(out, cp);
    return out;
}

std::string KeepDigits(std::string_view aText) {
    std::string digits;
    for (const char c : aText)
        if (c >= '0' && c <= '9') digits.push_back(c);
    return digits;
}

int CountOccurrences(std::string_view aSub, std::string_view aText) {
    // An empty aSub would be found at the same position again and again, and the loop below would
    // not end.
    if (aSub.empty()) return 0;
    int count = 0;
    // The search resumes after the whole match, so "aa" is counted twice in "aaaa", not three
    // times.
    for (size_t p = aText.find(aSub); p != std::string_view::npos;
         p = aText.find(aSub, p + aSub.size()))
        ++count;
    return count;
}

std::string TextBeforeDot(std::string_view aText) {
    // Without a dot, find returns npos and substr then takes the whole text.
    return std::string(aText.substr(0, aText.find('.')));
}

std::string RemoveMaskAndLeadingZeros(std::string_view aText) {
    // The mask goes before the zeros, so zeros behind a separator count as leading too: "0.012-3"
    // becomes "00123" and then "123". A text of zeros alone gives an empty result.
    const std::string digits = WithoutMaskChars(aText);
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string() : digits.substr(first);
}

std::string FortalezaCpfPrefix(std::string_view aCity, std::string_view aDocument) {
    // The city must match in exactly this spelling. 11 is the length of a CPF without its mask, so
    // a masked one of 14 characters gets no prefix, and whether the characters are digits is not
    // tested.
    if (aCity == "FORTALEZA" && rtl::CodePointLength(aDocument) == 11)
        return "CPF" + std::string(aDocument);
    return std::string(aDocument);
}

bool HasDoubleEncodedUtf8(std::string_view aText) {
    // Correctly encoded text does not match: "é" is C3 A9 there, while its pair starts with C3 83.
    for (const std::string& pair : DoubleEncodedPairs())
        if (aText.find(pair) != std::string_view::npos) return true;
    return false;
}

bool HasAccents(std::string_view aText) {
    const std::set<char32_t>& accents = AccentCodePoints();
    for (const char32_t cp : rtl::ToCodePoints(aText))
        if (accents.contains(cp)) return true;
    return false;
}

std::string RegexMatchMultiline(std::string_view aText, std::string_view aPattern) {
    // The arguments change places here, as the wrapper takes the pattern first.
    return TkvoGovUtils().RegexMatchInsensitiveMultiline(std::string(aPattern),
                                                         std::string(aText));
}

bool RegexMatchesAny(std::string_view aText, const std::vector<std::string>& aPatterns) {
    const TkvoGovUtils utils;
    const std::string text(aText);
    // The patterns are tried in order and the first match ends the loop.
    for (const std::string& pattern : aPatterns)
        if (utils.RegexIsMatch(pattern, text)) return true;
    return false;
}

}  // namespace kvo
