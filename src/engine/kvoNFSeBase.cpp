/*
 * Reads protocol numbers, document numbers and single documents out of NFS-e XML with XPath, and
 * passes printing, transforming, signing and sending on to the inherited engine. The two print
 * extractions prepare their input with the same helper and let the configured print mode choose
 * between RPS and NFS-e paths, so a number listed by one can be given to the other to fetch its
 * document. Prepared text that is not well-formed XML gives them an empty result, while a failure
 * during parsing or the XPath query leaves as EkvoNFSeException.
 */
#include "engine/kvoNFSeBase.h"

#include <exception>

#include "engine/kvoNfsePrint.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/paths.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

// XPath names are case-sensitive, so both spellings are listed; local-name() makes the match
// independent of the namespace prefix.
constexpr const char* kXPathProtocolo =
    "//*[local-name()=\"Protocolo\" or local-name()=\"protocolo\"]";
// The whole parent chain is spelled out because Numero is too common a name: one that sits
// anywhere else in the document must not be taken for an RPS number.
constexpr const char* kXPathNumeroRps =
    "//*[local-name()='InfRps']/*[local-name()='IdentificacaoRps']/*[local-name()='Numero']";
constexpr const char* kXPathNumeroNfse = "//*[local-name()='InfNfse']/*[local-name()='Numero']";

std::string ProtocoloDe(const std::string& aXml) {
    std::string value;
    if (IsWellFormedXml(aXml)) TryGetXPathValue(aXml, kXPathProtocolo, value);
    return value;
}

// The text the print extraction reads: line-break tags as line feeds, escaped content opened.
std::string PrepararXmlImpressao(const std::string& aXml) {
    // BrToLineBreak changes its argument in place, hence the copy of the caller's text.
    std::string text = aXml;
    BrToLineBreak(text);
    return TkvoCustomNFSe::ExtractEscapedContent(text);
}

}  // namespace

std::string TkvoNFSeBase::ObterNumeroProtocolo(const std::string& aXmlRespostaEnvio) {
    try {
        std::string protocolo = ProtocoloDe(aXmlRespostaEnvio);
        // Second attempt, for an answer that carries its document as text: if the return element
        // holds an escaped Protocolo of 123, the first pass sees no such element, and the opened
        // content then yields 123.
        if (protocolo.empty()) {
            const std::string interno = ExtractEscapedContent(aXmlRespostaEnvio);
            if (!interno.empty()) protocolo = ProtocoloDe(interno);
        }
        return protocolo;
    } catch (const std::exception& e) {
        throw EkvoNFSeException(std::string(e.what()));
    }
}

void TkvoNFSeBase::ObterNumerosImpressao(const std::string& aXml, rtl::TStringList& AList) {
    // Cleared before the early returns, so numbers from a previous call do not survive when
    // nothing is found.
    AList.Clear();
    const std::string xml = PrepararXmlImpressao(aXml);
    if (!IsWellFormedXml(xml)) return;
    const TkvoModoImpressaoNFSe modo = ConfiguracoesImpressao().ModoImpressao();
    if (modo != smiRPS && modo != smiNFSe) return;
    try {
        xml::Document doc;
        doc.Load(xml);
        const xml::NodeList nodes = doc.SelectNodes(modo == smiRPS ? kXPathNumeroRps : kXPathNumeroNfse);
        for (int i = 0; i < nodes.Count(); ++i) AList.Add(nodes.Item(i).Text());
    } catch (const std::exception&) {
        throw EkvoNFSeException("Problema ao carregar nó de XML.");
    }
}

// The predicate finds the Numero with the wanted text and the path then climbs two parents. From
// an RPS number that leads through IdentificacaoRps to InfRps; from an NFS-e number it leads
// through InfNfse to the element around it. The comparison is on text, so "0012" does not find 12.
std::string TkvoNFSeBase::ExtrairXmlParaImpressao(const std::string& aXml,
                                                  const std::string& aNumero) {
    const std::string xml = PrepararXmlImpressao(aXml);
    if (!IsWellFormedXml(xml)) return {};
    const TkvoModoImpressaoNFSe modo = ConfiguracoesImpressao().ModoImpressao();
    if (modo != smiRPS && modo != smiNFSe) return {};
    // The number goes in as a literal, so a quote in it cannot change the expression.
    const std::string xpath =
        modo == smiRPS
            ? "//*[local-name()='InfRps']/*[local-name()='IdentificacaoRps']/*[local-name()='Numero' and text()=" +
                  xml::XPathLiteral(aNumero) + "]/../.."
            : "//*[local-name()='InfNfse']/*[local-name()='Numero' and text()=" +
                  xml::XPathLiteral(aNumero) + "]/../..";
    try {
        xml::Document doc;
        doc.Load(xml);
        const xml::Node node = doc.SelectSingleNode(xpath);
        return node ? node.Xml() : std::string();
    } catch (const std::exception&) {
        throw EkvoNFSeException("Problema ao carregar nó de XML.");
    }
}

void TkvoNFSeBase::VisualizarDocumento(const std::string& aXml, const std::string& aArquivoModelo) {
    Impressao().VisualizarDocumento(aXml, aArquivoModelo);
}

void TkvoNFSeBase::ImprimirDocumento(const std::string& aXml, const std::string& aArquivoModelo,
                                     const std::string& aImpressora) {
    Impressao().ImprimirDocumento(aXml, aArquivoModelo, aImpressora);
}

void TkvoNFSeBase::EditarDocumento(const std::string& aXml, const std::string& aArquivoModelo) {
    Impressao().EditarDocumento(aXml, aArquivoModelo);
}

void TkvoNFSeBase::ExportarDocumentoParaPDF(const std::string& aXml,
                                            const std::string& aArquivoModelo,
                                            const std::string& aFileName, int aFormatoExportacao) {
    Impressao().ExportarDocumentoParaPDF(aXml, aArquivoModelo, aFileName, aFormatoExportacao);
}

std::string TkvoNFSeBase::XMLTransform(const std::string& AXML, const std::string& AFileName) {
    return TransformXml(AXML, rtl::ExpandFileName(AFileName));
}

std::string TkvoNFSeBase::EnviarLoteRPS(const std::string& ANumeroLote,
                                        const std::string& AListaRps) {
    // Signing comes first, so an exception from Assinar means that nothing is sent. Assinar takes
    // the list before the batch number, the reverse of this method's parameters.
    return EnviarLoteRps(Assinar(AListaRps, ANumeroLote));
}

std::string TkvoNFSeBase::ExtrairXML(const std::string& AXML, const std::string& ANodeName,
                                     const std::string& ASearchName,
                                     const std::string& ASearchValue) {
    try {
        // The escaped content is opened before the search, so a node of an embedded document can
        // be found as well.
        return FindNodeByChildValue(ExtractEscapedContent(AXML), ANodeName, ASearchName,
                                    ASearchValue);
    } catch (const std::exception& e) {
        throw EkvoNFSeException(std::string(e.what()));
    }
}

}  // namespace kvo
