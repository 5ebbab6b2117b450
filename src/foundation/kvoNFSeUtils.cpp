// Text, XML and parameter utilities: Extras and city settings readers, the template and
// schema finder, XML escaping and unwrapping, XPath helpers and small text routines.
#include "foundation/kvoNFSeUtils.h"

#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>

#include "foundation/kvoFileStamp.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stamped_cache.h"
#include "platform/rtl/stringlist.h"
#include "platform/xml/xml_transform.h"

namespace kvo {

namespace {

// Stands in for a blank while an Extras text is split, so that blanks stay inside values
// instead of ending entries.
constexpr std::string_view kBlankStandIn = "\xC3\xBF";  // U+00FF

constexpr std::string_view kCDataOpen = "<![CDATA[";

std::string TextBefore(std::string_view aText, char aChar) {
    return std::string(aText.substr(0, aText.find(aChar)));
}

// The file at path, or the one whose name matches it case-insensitively.
std::optional<std::string> FindExistingFile(const std::string& path) {
    std::optional<std::string> found = rtl::FindFileCaseInsensitive(path);
    if (found && rtl::FileExists(*found)) return found;
    return std::nullopt;
}

// The Custom variant when it exists, else the file itself when it exists.
std::optional<std::string> FindCandidate(const std::string& path) {
    std::string custom = GetCustomFileVariant(path);
    if (custom != path) return custom;
    return FindExistingFile(path);
}

}  // namespace

// ---- Extras and city settings --------------------------------------------------------------

std::string GetExtraParam(std::string_view aExtras, std::string_view aName, bool aRequired) {
    rtl::TStringList entries;
    entries.Delimiter = ';';
    entries.QuoteChar = '"';
    entries.StrictDelimiter = false;
    entries.SetDelimitedText(rtl::StringReplace(aExtras, " ", kBlankStandIn, rtl::rfReplaceAll));

    std::string value;
    int index = entries.IndexOfName(aName);
    if (index >= 0)
        value = rtl::StringReplace(entries.ValueFromIndex(index), kBlankStandIn, " ",
                                   rtl::rfReplaceAll);
    if (aRequired && value.empty())
        throw EkvoNFSeCheckParams("Parâmetro Extra \"%s\" não possui valor", {aName});
    return value;
}

namespace {

std::string CustomSettingsName(const std::string& aFileName) {
    return rtl::ExtractFilePath(aFileName) +
           rtl::StringReplace(rtl::ExtractFileName(aFileName), ".", "custom.", rtl::rfReplaceAll);
}

std::shared_ptr<const rtl::TMemIniFile> ParseCitiesIni(const std::string& aFileName) {
    const long long size = rtl::FileSize(rtl::ExpandFileName(rtl::FixSlash(aFileName)));
    if (size > kMaxCitiesFileSize)
        throw EkvoNFSeException("O arquivo de cidades \"%s\" é grande demais.", {aFileName});
    auto ini = std::make_shared<rtl::TMemIniFile>();
    ini->SetText(TkvoGovUtils().LoadFromFileShared(aFileName));
    MergeCustomSettings(*ini, aFileName);
    return ini;
}

}  // namespace

std::shared_ptr<const rtl::TMemIniFile> CitiesIni(const std::string& aFileName) {
    static rtl::StampedCache<std::shared_ptr<const rtl::TMemIniFile>, 2> cache;
    const std::string path = rtl::ExpandFileName(rtl::FixSlash(aFileName));
    // A missing or unreadable file raises here on every call, as reading it did; it is never
    // cached.
    return cache.Get(path, {StampOf(path), StampOf(CustomSettingsName(path))},
                     [&] { return ParseCitiesIni(aFileName); });
}

void LoadCitiesIni(rtl::TMemIniFile& aIni, const std::string& aFileName) {
    aIni = *CitiesIni(aFileName);
}

void MergeCustomSettings(rtl::TMemIniFile& aIni, const std::string& aFileName) {
    const std::string custom = CustomSettingsName(aFileName);
    if (custom == aFileName || !rtl::FileExists(custom)) return;
    rtl::TMemIniFile overrides;
    overrides.SetText(TkvoGovUtils().LoadFromFileShared(custom));
    rtl::TStringList sections;
    overrides.ReadSections(sections);
    for (const std::string& section : sections.Lines()) {
        rtl::TStringList values;
        overrides.ReadSectionValues(section, values);
        for (int i = 0; i < values.Count(); ++i)
            aIni.WriteString(section, values.Names(i), values.ValueFromIndex(i));
    }
}

std::string ResolveCitySection(std::string_view aCity, const rtl::TMemIniFile& aIni,
                               TAmbienteKind aAmbiente) {
    std::string section(aCity);
    if (!aIni.SectionExists(section) && section.find('.') != std::string::npos)
        section = TextBefore(section, '.');
    if (aAmbiente == akHomologacao && aIni.SectionExists(section + ".HOMOLOGACAO"))
        section += ".HOMOLOGACAO";
    return section;
}

std::string GetCitySection(std::string_view aCity, const std::string& aIniFileName,
                           TAmbienteKind aAmbiente) {
    return ResolveCitySection(aCity, *CitiesIni(aIniFileName), aAmbiente);
}

std::string ReadCityIniString(const std::string& aIniFileName, std::string_view aCity,
                              std::string_view aKey, std::string_view aDefault,
                              TAmbienteKind aAmbiente) {
    const std::shared_ptr<const rtl::TMemIniFile> ini = CitiesIni(aIniFileName);
    return ini->ReadString(ResolveCitySection(aCity, *ini, aAmbiente), aKey, aDefault);
}

std::string ReadCityIniValue(std::string_view aCity, const std::string& aIniFileName,
                             std::string_view aKey, std::string_view aDefault,
                             TAmbienteKind aAmbiente) {
    return ReadCityIniString(aIniFileName, aCity, aKey, aDefault, aAmbiente);
}

std::string ApplyAlternativeLayout(std::string_view aCity, std::string_view aLayout,
                                   const rtl::TMemIniFile& aIni) {
    const std::string layout = rtl::UpperCase(rtl::Trim(aLayout));
    if (layout.empty() || layout.find('.') != std::string::npos || layout == "HOMOLOGACAO")
        throw EkvoNFSeException(
            "Layout alternativo inválido: \"%s\". Informe só o nome do layout, por exemplo "
            "DSF20.",
            {aLayout});
    const std::string city = TextBefore(aCity, '.');
    const std::string section = city + "." + layout;
    if (!aIni.SectionExists(section))
        throw EkvoNFSeException(
            "A cidade %s não tem o layout alternativo %s: a seção [%s] não existe no "
            "nfseLocais.ini.",
            {city, layout, section});
    return section;
}

std::string ResolveAlternativeLayoutSection(std::string_view aSection,
                                            const rtl::TMemIniFile& aIni,
                                            std::string_view aExtras) {
    const std::string layout = rtl::Trim(GetExtraParam(aExtras, "LayoutAlternativo", false));
    if (!layout.empty() && aSection.find('.') == std::string_view::npos)
        return ApplyAlternativeLayout(aSection, layout, aIni);
    return std::string(aSection);
}

// ---- template and schema files ---------------------------------------------------------

std::string GetCustomFileVariant(const std::string& aFileName) {
    const std::string ext = rtl::ExtractFileExt(aFileName);
    const std::string custom =
        aFileName.substr(0, aFileName.size() - ext.size()) + "Custom" + ext;
    if (std::optional<std::string> found = FindExistingFile(rtl::FixSlash(custom))) return *found;
    return aFileName;
}

std::string ExpandFolderPath(std::string_view aFolder) {
    // An empty folder is the host program's own, not the file system's root.
    if (aFolder.empty()) return rtl::HostProgramDir();
    return rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(aFolder));
}

std::string FindTemplateOrSchemaFile(std::string_view aTemplatesFolder,
                                     std::string_view aSchemasFolder,
                                     std::string_view aCitySection,
                                     std::string_view aCollectionName,
                                     std::string_view aFileName, TkvoTipoRecurso aKind,
                                     std::string_view aVersionFolder,
                                     std::string_view aBaseCollectionName) {
    if (rtl::Trim(aFileName).empty()) return {};
    const std::string fileName = rtl::FixSlash(aFileName);

    std::string base;
    switch (aKind) {
        case strEsquema: base = ExpandFolderPath(aSchemasFolder); break;
        case strTemplate: base = ExpandFolderPath(aTemplatesFolder); break;
        case strImpressao: base = ExpandFolderPath(aTemplatesFolder) + "Impressao/"; break;
    }
    std::string version;
    if (aKind == strEsquema && !aVersionFolder.empty())
        version = rtl::IncludeTrailingPathDelimiter(rtl::FixSlash(aVersionFolder));
    auto inFolder = [&](std::string_view folder) {
        return base + rtl::FixSlash(folder) + "/" + version + fileName;
    };
    const std::string pathA = inFolder(aCitySection);
    const std::string pathB = inFolder(aCollectionName);
    // A provider collection ships only the files in which it differs from its base collection.
    const std::string pathBase = aBaseCollectionName.empty() ? std::string() : inFolder(aBaseCollectionName);

    for (const std::string& candidate :
         {rtl::ExpandFileName(fileName), pathA, pathB, pathBase, base + fileName}) {
        if (candidate.empty()) continue;
        if (std::optional<std::string> found = FindCandidate(candidate)) return *found;
    }

    // The names go in as arguments, never into the pattern: a "%" in them stays text.
    const std::string detail =
        "Arquivo: " + std::string(aFileName) + " Não encontrado nos diretórios: \"" + pathA +
        "\" e \"" + pathB +
        "\".Utilize o método AtualizarArquivos. Caso não tenha sucesso na atualização entre em "
        "contato com o Suporte.";
    if (aKind == strTemplate)
        throw EkvoNFSeFileNotFoundException("Arquivo de template não encontrado: \"%s\"", {detail});
    throw EkvoNFSeFileNotFoundException("Arquivo de esquema não encontrado: \"%s\"", {detail});
}

namespace {

std::string FillTemplateFileViews(std::string_view aFileName, std::string_view aTemplate,
                                  std::span<const std::string_view> aValues, rtl::TemplateValues aMatch) {
    try {
        return rtl::FillTemplateViews(aTemplate, aValues, aMatch);
    } catch (const rtl::EConvertError& e) {
        throw EkvoNFSeLoadTemplateException("O template \"%s\" é inválido: %s",
                                            {std::string(aFileName), rtl::ExceptionMessage(e)});
    }
}

}  // namespace

std::string FillTemplateFile(std::string_view aFileName, std::string_view aTemplate,
                             const std::vector<std::string>& aValues, rtl::TemplateValues aMatch) {
    const std::vector<std::string_view> views(aValues.begin(), aValues.end());
    return FillTemplateFileViews(aFileName, aTemplate, views, aMatch);
}

std::string MappingEnvioSincronoDaCidade(const std::string& aIniFileName, std::string_view aCity,
                                         TAmbienteKind aAmbiente) {
    const std::string operacao = rtl::Trim(ReadCityIniString(aIniFileName, aCity, "OperacaoEnvioSincrono", "", aAmbiente));
    return rtl::SameText(operacao, "GerarNfse") ? "MappingGerarNfse.txt" : "MappingEnvioSincrono.txt";
}

std::string FillDocumentTemplate(std::string_view aFileName, std::string_view aTemplate,
                                 std::string_view aDocument) {
    // The document (a multi-MB batch) is read in place and copied once, into the result.
    std::string_view document = aDocument;
    const size_t start = document.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (start != std::string_view::npos && document.compare(start, 5, "<?xml") == 0) {
        const size_t end = document.find("?>", start);
        if (end != std::string_view::npos) document.remove_prefix(end + 2);
    }
    std::string escapado;
    if (aTemplate.find("<![CDATA[%s]]>") != std::string_view::npos &&
        document.find("]]>") != std::string_view::npos) {
        escapado = rtl::StringReplace(document, "]]>", "]]]]><![CDATA[>", rtl::rfReplaceAll);
        document = escapado;
    }
    const std::string_view valores[] = {document};
    return FillTemplateFileViews(aFileName, aTemplate, valores, rtl::TemplateValues::Exact);
}

// ---- XML text ----------------------------------------------------------------------------

namespace {

struct Replacement {
    std::string_view from;
    std::string_view to;
};

constexpr std::array<Replacement, 5> kEscapes{{
    {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&apos;"}}};

constexpr std::array<Replacement, 6> kUnescapes{{{"&apos;", "'"},
                                                 {"&quot;", "\""},
                                                 {"&gt;", ">"},
                                                 {"&lt;", "<"},
                                                 {"&amp;", "&"},
                                                 {"&bull;", "\xE2\x80\xA2"}}};  // U+2022

using ReplaceFn = std::string (*)(std::string_view, std::string_view, std::string_view,
                                  rtl::ReplaceFlags);

std::string ApplyEach(std::string_view aText, std::span<const Replacement> replacements,
                      ReplaceFn replace) {
    std::string text(aText);
    for (const Replacement& r : replacements)
        text = replace(text, r.from, r.to, rtl::rfReplaceAll);
    return text;
}

}  // namespace

std::string XmlEscape(std::string_view aText) {
    return ApplyEach(aText, kEscapes, rtl::StringReplace);
}

std::string XmlEscapeBasic(std::string_view aText) {
    return ApplyEach(aText, std::span(kEscapes).first(3), rtl::StringReplace);
}

std::string XmlUnescape(std::string_view aText) {
    return ApplyEach(aText, kUnescapes, rtl::StringReplace);
}

std::string XmlUnescapeFast(std::string_view aText) {
    return ApplyEach(aText, kUnescapes, ReplaceTextFast);
}

namespace {

bool HoldsCData(const xml::Node& aElement) {
    for (const xml::Node& child : aElement.ChildNodes())
        if (child.NodeType() == xml::NodeKind::CData) return true;
    return false;
}

// The trimmed text of an element without element children when the layout puts a document
// there: markup in a CDATA section, or a text whose markup makes a whole XML document. Some
// services leave a bare "&" in the document they embed (a later step repairs it), so only the
// markup is checked.
std::optional<std::string> EmbeddedDocument(const xml::Node& aLeaf) {
    std::string text = rtl::Trim(aLeaf.Text());
    if (!text.starts_with('<')) return std::nullopt;
    if (!HoldsCData(aLeaf) &&
        !IsWellFormedXml(rtl::StringReplace(text, "&", "&amp;", rtl::rfReplaceAll)))
        return std::nullopt;
    return text;
}

// Whether the trimmed text of an element without element children would start with "<": its
// first non-blank character among its text and CDATA children. Only such a leaf can hold a
// document, and this is known without copying any text.
bool TextoComecaComMarcacao(const xmlNode* aFolha) {
    for (const xmlNode* filho = aFolha->children; filho != nullptr; filho = filho->next) {
        if ((filho->type != XML_TEXT_NODE && filho->type != XML_CDATA_SECTION_NODE) ||
            filho->content == nullptr)
            continue;
        for (const xmlChar* c = filho->content; *c != 0; ++c)
            if (*c > ' ') return *c == '<';
    }
    return false;
}

bool TemFilhoElemento(const xmlNode* aNo) {
    for (const xmlNode* filho = aNo->children; filho != nullptr; filho = filho->next)
        if (filho->type == XML_ELEMENT_NODE) return true;
    return false;
}

// Whether some "&lt;" of aText comes right after ">" or at the start, blanks aside: where
// the text of an element may start with escaped markup.
bool MarcacaoEscapadaNoInicioDeTexto(std::string_view aText) {
    for (size_t at = aText.find("&lt;"); at != std::string_view::npos; at = aText.find("&lt;", at + 1)) {
        size_t antes = at;
        while (antes > 0 && (aText[antes - 1] == ' ' || aText[antes - 1] == '\t' ||
                             aText[antes - 1] == '\r' || aText[antes - 1] == '\n'))
            --antes;
        if (antes == 0 || aText[antes - 1] == '>') return true;
    }
    return false;
}

// The document embedded in the first element without element children, in document order,
// that aAceita takes and that holds one. One walk over the tree: a path selecting every leaf
// of a batch of thousands of RPS would build and copy far more than it looks at.
template <typename Aceita>
std::optional<std::string> PrimeiroDocumentoEmbutido(const xml::Document& aDocumento, Aceita aAceita) {
    const xmlNode* no = xmlDocGetRootElement(aDocumento.Raw());
    while (no != nullptr) {
        if (no->type == XML_ELEMENT_NODE) {
            if (TemFilhoElemento(no)) {
                no = no->children;
                continue;
            }
            if (aAceita(no) && TextoComecaComMarcacao(no))
                if (std::optional<std::string> interno = EmbeddedDocument(xml::Node(const_cast<xmlNode*>(no))))
                    return interno;
        }
        while (no != nullptr && no->next == nullptr) {
            no = no->parent;
            if (no == nullptr || no->type != XML_ELEMENT_NODE) return std::nullopt;
        }
        if (no != nullptr) no = no->next;
    }
    return std::nullopt;
}

}  // namespace

bool MayEmbedXml(std::string_view aText) {
    // Without an escaped "<" ("&lt;" or a character reference) or a CDATA section no text of
    // the document starts with markup and the text rules of UnwrapEmbeddedXml change nothing.
    // Nor where every "&lt;" stands after other text: a leaf's text starts right after a tag
    // (or a comment), so only an "&lt;" after ">" and blanks (or at the start) can open one.
    return aText.find("&#") != std::string_view::npos || aText.find(kCDataOpen) != std::string_view::npos ||
           MarcacaoEscapadaNoInicioDeTexto(aText);
}

std::string UnwrapEmbeddedXml(std::string_view aText) {
    // In a document, a data part is a document only where the layout puts one: an element
    // whose whole text is one (escaped or in CDATA). An escaped "<" in ordinary text, such
    // as an invoice description, is text.
    // A signed batch in the clear goes back as it is, without being parsed.
    if (!MayEmbedXml(aText)) return std::string(aText);
    try {
        const xml::Document document(aText);
        // A request in the published ABRASF shape carries its header document before its data
        // document: the data part ("nfseDadosMsg") is the one a reader is after.
        const auto dados = [](const xmlNode* aNo) {
            return xmlStrcmp(aNo->name, BAD_CAST "nfseDadosMsg") == 0;
        };
        if (std::optional<std::string> inner = PrimeiroDocumentoEmbutido(document, dados)) return *inner;
        if (std::optional<std::string> inner = PrimeiroDocumentoEmbutido(document, [](const xmlNode*) { return true; }))
            return *inner;
        return std::string(aText);
    } catch (const xml::EXmlParseError&) {
        // Not a document: the text rules below apply.
    }

    std::string text(aText);
    // A CDATA section nested in another one: drop the outer opening so that the inner
    // document is what gets unwrapped.
    if (CountTextOccurrences(kCDataOpen, text) > 1)
        text = rtl::StringReplace(text, kCDataOpen, "", rtl::rfIgnoreCase);

    if (size_t open = text.find(kCDataOpen); open != std::string::npos) {
        std::string content = text.substr(open + kCDataOpen.size());
        if (size_t close = content.find("]]>"); close != std::string::npos) content.erase(close);
        return content;
    }
    if (std::string trimmed = rtl::Trim(text); trimmed.starts_with("&lt;"))
        return XmlUnescape(trimmed);
    return text;
}

const std::string& UnwrapEmbeddedXmlWithoutCData(const std::string& aText, std::string& aStorage) {
    const std::string* text = &aText;
    if (HasCDataMarkers(*text)) {
        aStorage = RemoveCData(*text);
        text = &aStorage;
    }
    if (MayEmbedXml(*text)) {
        aStorage = UnwrapEmbeddedXml(*text);
        text = &aStorage;
    }
    return *text;
}

std::string EscapeTagContents(std::string_view aXml, const std::vector<std::string>& aTags) {
    if (aXml.empty()) return {};
    std::string text(aXml);
    if (text.find(kCDataOpen) != std::string::npos) text = RemoveCData(text);
    for (const std::string& tag : aTags) {
        text = rtl::StringReplace(text, "&lt;" + tag + "&gt;", "<" + tag + ">", rtl::rfReplaceAll);
        text = rtl::StringReplace(text, "&lt;/" + tag + "&gt;", "</" + tag + ">",
                                  rtl::rfReplaceAll);
    }

    // The named elements are set aside behind placeholders while the rest is unwrapped, so
    // their escaped content stays escaped.
    TkvoXPath xpath;
    xpath.SetXml(text);
    std::vector<std::pair<std::string, std::string>> kept;  // placeholder, element's XML
    for (const std::string& tag : aTags) {
        xpath.SelectNodes("//*[local-name()=" + xml::XPathLiteral(tag) + "]");
        int index = 0;
        for (const xml::Node& node : xpath.SelectedNodes()) {
            std::string placeholder = "##" + tag + std::to_string(index++) + "##";
            std::string element = node.Xml();
            text = rtl::StringReplace(text, element, placeholder, rtl::rfNone);
            kept.emplace_back(std::move(placeholder), std::move(element));
        }
    }
    text = UnwrapEmbeddedXml(text);
    for (const auto& [placeholder, element] : kept)
        text = rtl::StringReplace(text, placeholder, element, rtl::rfNone);
    return text;
}

std::string DecodeHtmlEntities(std::string_view aText) {
    static constexpr std::array<Replacement, 5> kNamed{{{"&amp;", "&"},
                                                        {"&lt;", "<"},
                                                        {"&gt;", ">"},
                                                        {"&nbsp;", " "},
                                                        {"&quot;", "\""}}};
    std::string out;
    out.reserve(aText.size());
    size_t i = 0;
    while (i < aText.size()) {
        const size_t amp = aText.find('&', i);
        out.append(aText.substr(i, amp - i));
        if (amp == std::string_view::npos) break;
        const std::string_view rest = aText.substr(amp);

        size_t used = 0;
        for (const Replacement& r : kNamed) {
            if (rest.starts_with(r.from)) {
                out.append(r.to);
                used = r.from.size();
                break;
            }
        }
        if (used == 0 && rest.starts_with("&#")) {
            size_t end = 2;
            char32_t code = 0;
            while (end < rest.size() && end < 10 && rest[end] >= '0' && rest[end] <= '9')
                code = code * 10 + static_cast<char32_t>(rest[end++] - '0');
            const bool valid = end > 2 && end < rest.size() && rest[end] == ';' && code != 0 &&
                               code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
            if (valid) {
                rtl::AppendUtf8(out, code);
                used = end + 1;
            }
        }
        if (used == 0) {
            out.append(rest);
            break;
        }
        i = amp + used;
    }
    return out;
}

std::string MakeTag(std::string_view aTag, std::string_view aValue) {
    const std::string tag(aTag);
    if (IsBlank(aValue)) return "<" + tag + "/>";
    return "<" + tag + ">" + std::string(aValue) + "</" + tag + ">";
}

std::string ExtractTagValue(std::string_view aTag, std::string_view aText) {
    const std::string tag(aTag);
    return TextBetween("<" + tag + ">", "</" + tag + ">", aText);
}

std::string TextBetween(std::string_view aStart, std::string_view aEnd, std::string_view aText) {
    if (aStart.empty() || aEnd.empty()) return {};
    const size_t start = aText.find(aStart);
    const size_t end = aText.find(aEnd);
    if (start == std::string_view::npos || end == std::string_view::npos) return {};
    const size_t from = start + aStart.size();
    if (end < from) return {};
    return std::string(aText.substr(from, end - from));
}

// ---- XML documents and XPath -------------------------------------------------------------

namespace {

// Keeps every element and attribute under its local name, drops namespaces and their
// declarations, copies text, comments and processing instructions.
constexpr std::string_view kRemoveNamespacesXsl = R"xsl(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" indent="no"/>
  <xsl:template match="/|comment()|processing-instruction()">
    <xsl:copy><xsl:apply-templates/></xsl:copy>
  </xsl:template>
  <xsl:template match="*">
    <xsl:element name="{local-name()}"><xsl:apply-templates select="@*|node()"/></xsl:element>
  </xsl:template>
  <xsl:template match="@*">
    <xsl:attribute name="{local-name()}"><xsl:value-of select="."/></xsl:attribute>
  </xsl:template>
</xsl:stylesheet>
)xsl";

// Selects, from a document whose element is in a namespace, with that namespace under
// aPrefix; aSelect receives the prefix to write (empty when there is no namespace).
template <typename Select>
xml::Node SelectInRootNamespace(TkvoXPath& aXPath, std::string_view aPrefix, Select aSelect) {
    const std::string ns = aXPath.XmlDocument().DocumentElement().NamespaceURI();
    std::string prefix;
    if (!ns.empty()) {
        aXPath.AddNameSpace("xmlns:" + std::string(aPrefix) + "=\"" + ns + "\"");
        prefix = std::string(aPrefix) + ":";
    }
    aXPath.SelectSingleNode(aSelect(prefix));
    return aXPath.SelectedNode();
}

}  // namespace

bool TryGetXPathValue(std::string_view aXml, std::string_view aXPath, std::string& aValue) {
    aValue.clear();
    TkvoXPath xpath;
    try {
        xpath.SetXml(std::string(aXml));
    } catch (const rtl::Exception&) {
        return false;
    }
    if (!xpath.SelectSingleNode(std::string(aXPath))) return false;
    aValue = xpath.SelectedNode().Text();
    return true;
}

std::string GetRootElementXml(std::string_view aXml) {
    TkvoXPath xpath;
    xpath.SetXml(std::string(aXml));
    return xpath.XmlDocument().DocumentElement().Xml();
}

std::string ExtractSoapBody(std::string_view aXml) {
    try {
        TkvoXPath xpath;
        xpath.SetXml(std::string(aXml));
        const xml::Node body = SelectInRootNamespace(xpath, "soap", [](const std::string& p) {
            return "./" + p + "Envelope/" + p + "Body/*";
        });
        return body ? body.Xml() : std::string(aXml);
    } catch (const std::exception&) {
        if (!ExtractTagValue("Nota", aXml).empty())
            throw EkvoNFSeAutorizadaXmlInvalidoException(std::string(aXml));
        return std::string(aXml);
    }
}

std::string SoapFaultReason(std::string_view aXml) {
    try {
        const xml::Document document(aXml);
        // The fault in its envelope, or the fault element alone once the envelope is gone.
        const xml::Node reason = document.SelectSingleNode(
            "(/|/*[local-name()='Envelope']/*[local-name()='Body'])/*[local-name()='Fault']/"
            "*[local-name()='faultstring' or local-name()='Reason']");
        if (!reason) return {};
        const xml::Node text = reason.SelectSingleNode("*[local-name()='Text']");
        return rtl::Trim((text ? text : reason).Text());
    } catch (const xml::EXmlError&) {
        return {};
    }
}

std::string FindNodeByChildValue(std::string_view aXml, std::string_view aNode,
                                 std::string_view aChild, std::string_view aValue) {
    // Without namespaces the plain names select; the value goes in as an XPath literal, so
    // any quote it holds stays part of it.
    TkvoXPath xpath;
    xpath.SetXml(RemoveNamespaces(aXml));
    xpath.SelectSingleNode("//" + std::string(aNode) + "[" + std::string(aChild) + "=" +
                           xml::XPathLiteral(aValue) + "]");
    const xml::Node node = xpath.SelectedNode();
    return node ? node.Xml() : std::string();
}

std::string SelectNodeXmlByName(std::string_view aXml, std::string_view aName) {
    TkvoXPath xpath;
    xpath.SetXml(std::string(aXml));
    const xml::Node node = SelectInRootNamespace(
        xpath, "nfse", [&](const std::string& p) { return "//" + p + std::string(aName); });
    return node ? node.Xml() : std::string();
}

xml::Document LoadXmlDom50(std::string_view aXml) {
    xml::Document document;
    try {
        document.Load(aXml);
    } catch (const xml::EXmlError&) {
        // The caller sees an empty document.
    }
    return document;
}

xml::Document LoadXmlDom(const std::string& aSource, bool aFromFile) {
    if (!aFromFile) return LoadXmlDom50(aSource);
    try {
        return LoadXmlDom50(TkvoGovUtils().LoadFromFile(aSource));
    } catch (const rtl::EInOutError&) {
        return xml::Document();
    }
}

std::string RemoveNamespaces(std::string_view aXml) {
    return xml::TransformXml(aXml, kRemoveNamespacesXsl);
}

std::string TransformXml(std::string_view aXml, const std::string& aXslFile) {
    const TkvoGovUtils utils;
    const std::string path = utils.ExpandPath(aXslFile);
    if (!rtl::FileExists(path))
        throw EkvoNFSeFileNotFoundException("Arquivo XSL não encontrado: \"%s\"", {path});
    return xml::TransformXml(aXml, utils.LoadFromFile(path));
}

// ---- other routines --------------------------------------------------------------------

bool IsMethodCompatibleCity(std::string_view aCity) {
    static constexpr std::array<std::string_view, 12> kCities{
        "CURITIBA", "RIODEJANEIRO", "APARECIDADEGOIANIA", "BELOHORIZONTE",
        "SALVADOR", "BENTOGONCALVES", "ITU", "CANOAS",
        "CRICIUMA", "NITEROI", "ARACAJU", "CONTAGEM"};
    for (std::string_view city : kCities)
        if (rtl::SameText(city, aCity)) return true;
    return false;
}

void CheckMethodCompatibleCity(std::string_view aCity) {
    if (IsMethodCompatibleCity(aCity)) return;
    throw EkvoNFSeException("O método utilizado não é compatível com " + std::string(aCity) +
                            ". Favor utilizar o componente ProxyNFSe ou Comandos.");
}

bool IsBlank(std::string_view aText) { return rtl::Trim(aText).empty(); }

int NextDelimiterPos(std::string_view aDelimiters, std::string_view aText, int aStart) {
    const std::u32string delimiters = rtl::ToCodePoints(aDelimiters);
    const std::u32string text = rtl::ToCodePoints(aText);
    for (size_t i = aStart > 1 ? static_cast<size_t>(aStart - 1) : 0; i < text.size(); ++i)
        if (delimiters.find(text[i]) != std::u32string::npos) return static_cast<int>(i + 1);
    return 0;
}

std::vector<std::string> SplitText(std::string_view aText, std::string_view aDelimiters) {
    std::vector<std::string> parts;
    if (aText.empty()) return parts;
    // ASCII delimiters split the bytes themselves: an ASCII byte is never part of another
    // character, also where the text is not valid UTF-8. Only a part that is not valid UTF-8
    // goes through the code points, which give its bad bytes as replacement characters.
    if (std::all_of(aDelimiters.begin(), aDelimiters.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::array<bool, 128> delimiter{};
        for (const char c : aDelimiters) delimiter[static_cast<unsigned char>(c)] = true;
        const auto add = [&parts](std::string_view aPart) {
            parts.push_back(rtl::IsValidUtf8(aPart) ? std::string(aPart) : rtl::FromCodePoints(rtl::ToCodePoints(aPart)));
        };
        size_t start = 0;
        for (size_t i = 0; i < aText.size(); ++i) {
            const auto c = static_cast<unsigned char>(aText[i]);
            if (c >= 0x80 || !delimiter[c]) continue;
            add(aText.substr(start, i - start));
            start = i + 1;
        }
        add(aText.substr(start));
        return parts;
    }
    const std::u32string delimiters = rtl::ToCodePoints(aDelimiters);
    std::u32string part;
    for (char32_t c : rtl::ToCodePoints(aText)) {
        if (delimiters.find(c) != std::u32string::npos) {
            parts.push_back(rtl::FromCodePoints(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    parts.push_back(rtl::FromCodePoints(part));
    return parts;
}

std::string ReplaceTextFast(std::string_view aText, std::string_view aOld,
                            std::string_view aNew, rtl::ReplaceFlags aFlags) {
    if (aText.empty() || aOld.empty()) return std::string(aText);
    const bool all = (aFlags & rtl::rfReplaceAll) != 0;

    // Upper-casing keeps every byte where it is (ASCII and Latin-1 letters keep their UTF-8
    // length), so positions found in the copies are positions in aText.
    std::string upperText, upperOld;
    std::string_view hay = aText, needle = aOld;
    if ((aFlags & rtl::rfIgnoreCase) != 0) {
        upperText = rtl::AnsiUpperCase(aText);
        upperOld = rtl::AnsiUpperCase(aOld);
        hay = upperText;
        needle = upperOld;
    }

    std::vector<size_t> hits;
    for (size_t p = hay.find(needle); p != std::string_view::npos;
         p = hay.find(needle, p + needle.size())) {
        hits.push_back(p);
        if (!all) break;
    }
    if (hits.empty()) return std::string(aText);

    std::string out;
    if (aNew.size() == aOld.size()) {
        out.assign(aText);
        for (size_t p : hits) out.replace(p, aOld.size(), aNew);
        return out;
    }
    out.reserve(aText.size() - hits.size() * aOld.size() + hits.size() * aNew.size());
    size_t from = 0;
    for (size_t p : hits) {
        out.append(aText.substr(from, p - from));
        out.append(aNew);
        from = p + aOld.size();
    }
    out.append(aText.substr(from));
    return out;
}

}  // namespace kvo
