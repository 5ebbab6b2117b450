/*
 * Runs one fixed sequence: read and check the RQ4 input, configure a dataset from the city's
 * mapping file, load it, write the batch XML, post-process that text and publish it as the
 * response. Virtual hooks let a derived item change the mapping section, the datasets or the
 * finished text without repeating the sequence. The proxy item uses the last hook to put cut marks
 * into the text for its caller. The response is cleared before the work and set as the last step,
 * so a failure in between leaves it empty.
 */
#include "framework/kvoGerarXMLPorRQ4.h"

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/strings.h"

namespace kvo {

void TkvoGerarXMLPorRQ4_Abrasf::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    Parametros().Add("ArquivoRQ4");
}

void TkvoGerarXMLPorRQ4_Abrasf::CarregarParametros(TkvoCustomNFSe* Visitor) {
    SetRQ4File(Parametros().LoadParam("ArquivoRQ4", true, ""));
}

void TkvoGerarXMLPorRQ4_Abrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    // The batch of an earlier run must not pass for this one's when this one fails.
    SetResponse({});
    CarregarParametros(Visitor);
    CheckRq4Input(FRQ4File);

    std::string xml;
    {
        // The section and mapping file are set before CreateDataSets, and the datasets exist
        // before the RQ4 is loaded into them.
        TkvoNFSeDataSet dataSet;
        dataSet.SetConfigSection(RetornaSecaoConfiguracao());
        dataSet.SetMappingFileName(Visitor->MappingFullFileName());
        dataSet.CreateDataSets();
        dataSet.LoadFromRQ4(FRQ4File);
        PrepararDatasetParaGeracaoDeXml(dataSet);
        xml = dataSet.LoteXML();
    }
    TratarXmlGerado(Visitor, xml);
    SetResponse(std::move(xml));
}

void TkvoGerarXMLPorRQ4_Abrasf::TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) {
    const std::string quebra = Visitor->Executar("RetornaStringQuebraDeLinha");
    const std::string marcador = Visitor->ConfiguracoesImpressao().LineDelimiter();
    // An empty marker means there is nothing to search for, so the XML stays as written.
    if (!marcador.empty())
        Xml = rtl::StringReplace(Xml, marcador, quebra, rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

void TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::RegisterParams() {
    // Exactly the parameters of the unified command; the plain one's registration is not run.
    Parametros().Add("ArquivoRQ4");
    Parametros().Add("Extras");
}

void TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) {
    TkvoGerarXMLPorRQ4_Abrasf::TratarXmlGerado(Visitor, Xml);
    // Marks go in after the line breaks are replaced, so a delimiter that contains the line-break
    // marker text is not altered by that replacement.
    Xml = RealizarDelimitacaoLoteRps(Xml);
    Xml = rtl::StringReplace(Xml, "&amp;amp;", "&amp;", rtl::rfReplaceAll);
}

namespace {

// Puts mark before every occurrence of tag that is a whole tag name: "<Rps" marks "<Rps>" and
// "<Rps Id=...>" but not "<RpsSubstituido>".
std::string MarkTag(const std::string& xml, const std::string& tag, const std::string& mark, bool all) {
    std::string out;
    out.reserve(xml.size() + mark.size() * 8);
    size_t from = 0;
    while (true) {
        size_t at = xml.find(tag, from);
        while (at != std::string::npos) {
            const size_t end = at + tag.size();
            const char next = end < xml.size() ? xml[end] : '\0';
            if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n') break;
            // The name goes on after the match, as in a longer tag, so the search moves one
            // character further.
            at = xml.find(tag, at + 1);
        }
        if (at == std::string::npos) break;
        out.append(xml, from, at - from);
        out += mark;
        out += tag;
        // The scan runs over the input, not the output, so a mark that itself contains the tag is
        // not marked again.
        from = at + tag.size();
        if (!all) break;
    }
    out.append(xml, from, std::string::npos);
    return out;
}

}  // namespace

std::string TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    const std::string mark = GetExtraParam(Parametros().GetParametroByName("Extras"), "Delimitador", false);
    if (mark.empty()) return Xml;
    TkvoXPath doc;
    doc.SetXml(Xml);
    if (!doc.SelectSingleNode(ComandoRps())) return Xml;
    const xml::Node rps = doc.GetSelectedNode();
    std::string result = MarkTag(Xml, "<" + rps.NodeName(), mark, true);
    const xml::Node list = rps.ParentNode();
    // A list of two RPS thus gets three marks: one before each RPS start tag and one before the
    // list's end tag.
    if (list) result = MarkTag(result, "</" + list.NodeName(), mark, false);
    return result;
}

}  // namespace kvo
