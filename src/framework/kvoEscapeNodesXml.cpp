/*
 * Takes an XML text and, for each XPath listed in a template, escapes the markup characters in the
 * text of the single node that path selects. Each pass parses the output of the previous one, so
 * the edits add up and the last text becomes the Response. Input that is not well-formed is
 * answered unchanged.
 */
#include "framework/kvoEscapeNodesXml.h"

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"

namespace kvo {

void TkvoEscapeNodesXmlAbrasf::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    Parametros().Add("XML");
}

void TkvoEscapeNodesXmlAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    std::string xml = Parametros().LoadParam("XML", true, "");
    if (!IsWellFormedXml(xml)) {
        SetResponse(xml);
        return;
    }
    const rtl::TStringList xpaths(Visitor->LoadTemplate("ListaNodesEscape.txt"));
    for (int i = 0; i < xpaths.Count(); ++i) {
        const std::string xpath = rtl::Trim(xpaths[i]);
        if (xpath.empty()) continue;
        TkvoXPath doc;
        doc.SetXml(xml);
        xml::Node node = doc.SelectSingleNode(xpath) ? doc.GetSelectedNode() : xml::Node();
        const std::string text = node ? node.Text() : std::string();
        if (text.empty()) continue;
        if (RegexMatchesAny(text, {"<", ">"})) {
            std::string escaped = text;
            // Ampersands go before the angle brackets, otherwise the & of each new &lt; or &gt;
            // would be escaped as well. Text that already holds &amp; keeps its ampersands as they
            // are.
            if (escaped.find('&') != std::string::npos && !rtl::ContainsText(escaped, "&amp;"))
                escaped = rtl::StringReplace(escaped, "&", "&amp;", rtl::rfReplaceAll);
            escaped = rtl::StringReplace(escaped, "<", "&lt;", rtl::rfReplaceAll);
            escaped = rtl::StringReplace(escaped, ">", "&gt;", rtl::rfReplaceAll);
            // The document escapes the text again when it is written: the provider receives
            // the markup characters escaped twice, as it expects them.
            node.SetText(escaped);
        }
        xml = doc.GetXml();
    }
    SetResponse(xml);
}

}  // namespace kvo
