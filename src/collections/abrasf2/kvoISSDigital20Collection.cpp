/*
 * Signs and sends batches of DPS, queries them by protocol and cleans the answers of both
 * operations. AssinarDps runs in a strict order: correct the XML, renew the Ids if the city wants
 * that, collect the Ids, then sign, since each step relies on the text the previous one left. The
 * batch query signs its own request before placing it in an envelope. Answers pass through the
 * inherited decoding first and then through DecodificarRespostaISSDIGITAL20. Several inherited
 * operations are replaced in the table by unavailable ones.
 */
#include "collections/abrasf2/kvoISSDigital20Collection.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoISSDigital20Collection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSISSDIGITAL20>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioISSDIGITAL20>("AssinarXML"),
    Substitui<TkvoConsultarLoteDpsISSDIGITAL20>("ConsultarLoteRPS"),
    Substitui<TkvoExtractEscapedContentISSDIGITAL20>("ExtractEscapedContent"),
    Substitui<TkvoGerarRegisterXmlNFSeISSDIGITAL20>("GerarRegisterXml"),
    Substitui<TkvoConsultarNFSeAbrasfNaoDisponivel>("ConsultarNFSe"),
    Substitui<TkvoConsultarSituacaoLoteRpsAbrasfNaoDisponivel>("ConsultarSituacaoLoteRPS"),
    Substitui<TkvoConsultarNotasTomadasAbrasfNaoDisponivel>("ConsultarNotasTomadas"),
    Substitui<TkvoCancelarNFSeAbrasfNaoDisponivel>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsAbrasfNaoDisponivel>("ConsultarNFSePorRPS"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_CamacariBA>("AssinarXML_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeISSDIGITAL20>("Enviar_ViaProxy"),
    Substitui<TkvoObterLinkImpressaoISSDIGITAL20>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFISSDIGITAL20>("ObterPdfExporta"),
};

// The XPaths in RegerarIdsISSDIGITAL20 and ComandoGetIdxPath spell the same element name, so a
// change here has to be made there too.
constexpr const char* kInfDps = "infDPS";

std::string Preencher(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores) {
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)), aValores);
}

}  // namespace

void TkvoISSDIGITAL20Collection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterISSDIGITAL20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoISSDIGITAL20Collection>(kISSDIGITAL20CollectionName);
}

std::string DecodificarRespostaISSDIGITAL20(const std::string& aResposta) {
    // Unescaping comes first, so that CDATA markers and declarations that arrived escaped become
    // visible to the removals below.
    std::string texto = XmlUnescape(aResposta);
    texto = rtl::StringReplace(texto, "<![CDATA[", "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
    texto = rtl::StringReplace(texto, "]]>", "", rtl::rfReplaceAll);
    // A declaration is legal only at the very start of a document, and an unescaped inner document
    // may bring one into the middle. The search resumes at the same position because the erase
    // pulls the following text there.
    for (std::size_t inicio = texto.find("<?xml"); inicio != std::string::npos; inicio = texto.find("<?xml", inicio)) {
        const std::size_t fim = texto.find("?>", inicio + 5);
        if (fim == std::string::npos) break;
        // The 2 covers the closing "?>". An unterminated declaration has already ended the loop
        // and stays in the text.
        texto.erase(inicio, fim + 2 - inicio);
    }
    return texto;
}

std::string RegerarIdsISSDIGITAL20(const std::string& aXml, const std::string& aIdTag) {
    xml::Document documento(aXml);
    // Anything but a batch goes back as the very text received, without being serialised again.
    if (!EhDocumentoDeLote(documento.DocumentElement().LocalName())) return aXml;
    // A DPS without its number keeps the Id it has.
    AtribuirIdsPorPosicao(documento, R"(//*[local-name()="infDPS"])",
                          R"((//*[local-name()="Dps"])[%d]//*[local-name()="IdentificacaoDps"]//*[local-name()="Numero"])",
                          aIdTag, true);
    // Returns the root element alone, so a declaration before it is dropped.
    return GetRootElementXml(documento.Xml());
}

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSISSDIGITAL20::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return DecodificarRespostaISSDIGITAL20(TkvoEnviarLoteRPSAbrasf22::DecodificarResposta(Visitor, Resposta));
}

void TkvoEnviarLoteRPSISSDIGITAL20::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    // Only a declaration written exactly like this is removed; other spellings reach the inherited
    // processing as they are.
    TkvoEnviarLoteRPSAbrasf22::ProcessarRetornoEnvio(
        XmlEnvio, rtl::StringReplace(Resposta, R"(<?xml version="1.0" encoding="UTF-8"?>)", "", rtl::rfReplaceAll));
}

// ---- signing -------------------------------------------------------------------------------------

std::string TkvoAssinarXmlEnvioISSDIGITAL20::ComandoGetIdxPath() const {
    // Accepts both spellings of the attribute, as XML names are case-sensitive. An element
    // carrying both would be listed twice.
    return R"(//*[local-name()="infDPS"]/@Id|//*[local-name()="infDPS"]/@id)";
}

std::string TkvoAssinarXmlEnvioISSDIGITAL20::AssinarDps(TkvoCustomNFSe& Visitor, const std::string& aXml) {
    const TConfiguracoesWebService& ws = Visitor.ConfiguracoesWebService();
    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", aXml);
    // Correction runs before anything is signed, because a later change to signed content would
    // invalidate its digest.
    corrigir.Execute(&Visitor);
    std::string xml = corrigir.Response();
    // With RPS signing switched off the XML still comes back corrected, but with its Ids
    // untouched.
    if (!ws.GerarAssinaturaRps()) return xml;
    // Must precede the collection of Ids below: signing looks elements up by those values, and the
    // old ones no longer exist after renewal.
    if (ws.IdRpsAutomatico()) xml = RegerarIdsISSDIGITAL20(xml, ws.IdTag());
    std::vector<std::string> ids;
    {
        const xml::Document documento(xml);
        for (const xml::Node& id : documento.SelectNodes(ComandoGetIdxPath())) ids.push_back(id.Text());
    }
    // The city asked for the DPS signatures: a document without them never goes out.
    if (ids.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    // Every DPS in one parsed document.
    return TkvoCollectionItem::Create<TkvoXMLNodeSigner>()->AssinarCada(Visitor, xml, kInfDps, ids);
}

void TkvoAssinarXmlEnvioISSDIGITAL20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = Parametros().LoadParam("XML", true, "");
    try {
        SetResponse(AssinarDps(engine, xml));
    } catch (const EkvoNFSeSignatureException&) {
        // Signature failures pass through with their own type, and other standard exceptions are
        // converted to it, so callers can catch a single type for the whole signing step. A
        // missing XML parameter is raised before the try and is not converted.
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(std::string(e.what()));
    }
}

// ---- batch query ---------------------------------------------------------------------------------

std::string TkvoConsultarLoteDpsISSDIGITAL20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string protocolo = Parametros().LoadParam("PROTOCOLO", true, "");
    // The first value, "1", is also what the signer receives for infConsulta, so the two must
    // change together.
    const std::string pedido = Preencher(Visitor, RetornaNomeTemplate(),
                                         {"1", XmlEscape(protocolo), XmlEscape(Visitor.CNPJ()),
                                          XmlEscape(Visitor.InscricaoMunicipal())});
    // Signed whatever the city's switches say: the service takes no unsigned query.
    const std::string assinado =
        TkvoCollectionItem::Create<TkvoXMLNodeSigner>()->Assinar(Visitor, pedido, "infConsulta", "1");
    const std::string envelope = "ConsultarLoteDpsEnvelope.xml";
    // The signed query enters the envelope template as its bare root element. The template is
    // compacted before it is filled, which leaves the signed text out of the compaction.
    return EnvelopeXml(Visitor, FillDocumentTemplate(envelope, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(envelope)),
                                                     GetRootElementXml(assinado)));
}

std::string TkvoConsultarLoteDpsISSDIGITAL20::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // The batch answer gets the same cleaning as the send answer, after the inherited decoding.
    return DecodificarRespostaISSDIGITAL20(TkvoConsultarLoteRpsAbrasf22::DecodificarResposta(Visitor, Resposta));
}

}  // namespace kvo::kvoISSDigital20Collection
