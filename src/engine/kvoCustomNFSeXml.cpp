// The engine's XML operations that every provider command shares: compaction, escaping,
// unwrapping of escaped answers and SOAP envelopes, xsd dates, and the RPS of a batch (their
// Id values, their count, the key of one RPS).
#include <array>
#include <string>
#include <string_view>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Shared by RetornaIdRPS, when it accepts neither the root nor the text of the batch, and by
// CalcularQuantidadeRPS, when it selects no RPS.
constexpr const char* kListaRpsInvalida =
    "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o campo ListaRps do "
    "tipo complexo tcLoteRps)";

// Escaped line-break tags and the markers that stand for them while an answer is unwrapped
// (U+00AC around a digit: text no provider sends).
struct QuebraProtegida {
    std::string_view tag;
    // Each tag needs its own marker, since the marker alone decides which of the three spellings
    // is put back.
    std::string_view marker;
};
constexpr std::array<QuebraProtegida, 3> kQuebrasProtegidas = {{
    {"&lt;br&gt;", "\xC2\xAC" "1" "\xC2\xAC"},
    {"&lt;br /&gt;", "\xC2\xAC" "2" "\xC2\xAC"},
    {"&lt;/br&gt;", "\xC2\xAC" "3" "\xC2\xAC"},
}};

// Roots of a batch whose RPS carry their Id on InfRps.
constexpr std::array<std::string_view, 7> kRaizesLoteInfRps = {
    "EnviarLoteRpsEnvio",   "GerarNfseEnvio",          "EnviarLoteRpsSincronoEnvio",
    "SubstituirNfseEnvio",  "RecepcionarLoteRps",      "RecepcionarLoteDpsSincronoEnvio",
    "RecepcionarLoteDpsEnvio"};

// XPath compares attribute names by case, so both spellings, Id and id, are selected.
constexpr const char* kXPathIdInfRps =
    R"(//*[local-name()="InfRps"]/@Id|//*[local-name()="InfRps"]/@id)";
constexpr const char* kXPathIdComplementar =
    R"(//*[local-name()="InfRPSComplementar"]/@Id|//*[local-name()="InfRPSComplementar"]/@id)";
constexpr const char* kXPathIdDps = R"(//*[local-name()="infDPS"]/@Id)";

// Drops blanks inside the text as well as around it: " 12\n A 1 " becomes "12A1". Line breaks and
// indentation therefore cannot make two otherwise equal keys differ.
std::string WithoutBlanks(std::string_view aText) {
    std::string out;
    for (const char c : aText)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.push_back(c);
    return out;
}

}  // namespace

// ---- XML operations ------------------------------------------------------------------------

std::string TkvoCustomNFSe::UnindentXml(const std::string& aXML) { return JoinTrimmedLines(aXML); }

std::string TkvoCustomNFSe::EscapeXml(const std::string& aXML) { return XmlEscape(aXML); }

std::string TkvoCustomNFSe::UnEscapeXml(const std::string& aXML) { return XmlUnescape(aXML); }

std::string TkvoCustomNFSe::ReformatXml(const std::string& aXml) { return NormalizeXml(aXml); }

rtl::TDateTime TkvoCustomNFSe::XsdDateTime_To_TDateTime(const std::string& xsdDateTime) {
    return TextToDateTime(xsdDateTime);
}

std::string TkvoCustomNFSe::DateTime_To_XsdDateTime(rtl::TDateTime aDateTime) {
    return DateTimeToIsoMs(aDateTime);
}

std::string TkvoCustomNFSe::ExtractEscapedContent(const std::string& aXML) {
    // Doubly escaped angle brackets that touch a parenthesis are removed, not unescaped:
    // "(&amp;lt;abc&amp;gt;)" becomes "(abc)". The two replacements are independent, so one side
    // is removed even when the other is absent.
    std::string text = rtl::StringReplace(aXML, "(&amp;lt;", "(", rtl::rfReplaceAll);
    text = rtl::StringReplace(text, "&amp;gt;)", ")", rtl::rfReplaceAll);
    // The markers hold no entity, so the unwrapping below finds no escaped tag to turn into
    // markup. Matching ignores case but restoring uses the table's spelling: "&lt;BR&gt;" comes
    // back as "&lt;br&gt;".
    for (const QuebraProtegida& q : kQuebrasProtegidas)
        text = rtl::StringReplace(text, q.tag, q.marker, rtl::rfReplaceAll | rtl::rfIgnoreCase);
    text = UnwrapEmbeddedXml(text);
    for (const QuebraProtegida& q : kQuebrasProtegidas)
        text = rtl::StringReplace(text, q.marker, q.tag, rtl::rfReplaceAll);
    return rtl::StringReplace(text, "&#xD;", "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

std::string TkvoCustomNFSe::DesenveloparSOAP(const std::string& aXML) { return ExtractSoapBody(aXML); }

// The root element picks the XPath of the Ids, and their values go to aIdList in the order of the
// selected nodes. The list is cleared first, so a rejected batch leaves it empty instead of
// holding the Ids of an earlier call.
void TkvoCustomNFSe::RetornaIdRPS(const std::string& aListaRps, rtl::TStringList& aIdList,
                                  const std::string& aXpathId) {
    aIdList.Clear();
    TkvoXPath xpath;
    xpath.SetXml(aListaRps);
    xpath.SelectSingleNode("*");
    const std::string raiz = xpath.SelectedNode() ? xpath.SelectedNode().LocalName() : "";

    std::string idXPath;
    for (const std::string_view nome : kRaizesLoteInfRps)
        if (rtl::SameText(raiz, nome)) idXPath = kXPathIdInfRps;
    if (idXPath.empty() && rtl::SameText(raiz, "EnvioDadosComplementares"))
        idXPath = kXPathIdComplementar;
    // Besides a DPS root, the text "infDPS" anywhere in the batch is enough, which admits a DPS
    // wrapped in a root that the checks above do not know.
    if (idXPath.empty() && (rtl::SameText(raiz, "DPS") || rtl::ContainsText(aListaRps, "infDPS")))
        idXPath = kXPathIdDps;
    if (idXPath.empty()) throw EkvoNFSeException(kListaRpsInvalida);
    // The caller's XPath replaces the chosen one only after the root check, so it cannot make an
    // unrecognized batch acceptable.
    if (!aXpathId.empty()) idXPath = aXpathId;

    // A recognized batch in which nothing matches gives an empty list, not an exception.
    if (xpath.SelectNodes(idXPath))
        for (const xml::Node& node : xpath.SelectedNodes()) aIdList.Add(node.Text());
}

// ---- batches and envelopes -----------------------------------------------------------------

std::string TkvoCustomNFSe::CompressXML(const std::string& aXml) { return CompactXmlText(aXml); }

std::string TkvoCustomNFSe::EnvelopeSoap(const std::string& aXml) {
    // The template comes from a file: only its one "%s" is filled, nothing else is a directive.
    const std::string_view valores[] = {aXml};
    // Only the template is compacted, before the filling, so aXml enters the envelope exactly as
    // the caller passed it. The view in valores borrows aXml, which outlives this call.
    return rtl::FillTemplateViews(CompressXML(LoadTemplate("envelope_soap.xml")), valores);
}

// Looks only at direct children and stops at the first match. Without an IdentificacaoRps aChave
// keeps its previous value, so a caller reusing the variable must clear it first.
void TkvoCustomNFSe::ObterChaveIdentificacaoRps(const xml::Node& aInfRps, std::string& aChave) {
    for (const xml::Node& child : aInfRps.ChildNodes()) {
        if (child.NodeType() == xml::NodeKind::Element && child.LocalName() == "IdentificacaoRps") {
            aChave = WithoutBlanks(child.Text());
            return;
        }
    }
}

// Counts only Rps elements directly under a ListaRps; an Rps nested deeper or outside the list
// does not count. A selection that fails throws instead of returning zero.
int TkvoCustomNFSe::CalcularQuantidadeRPS(const std::string& aListaRps) {
    TkvoXPath xpath;
    xpath.SetXml(aListaRps);
    if (!xpath.SelectNodes(R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])"))
        throw EkvoNFSeException(kListaRpsInvalida);
    return xpath.SelectedNodes().Count();
}

}  // namespace kvo
