/*
 * Registers the DEISS commands over the ABRASF 2.x set and supplies the steps where this provider
 * differs. The unified synchronous send is the branching point: it parses its XML for a
 * NumeroNfseSubstituida element, and when there is one the document goes through the
 * SubstituirNFSe command, whose answer becomes the send's own. That command strips the element,
 * fills the order template, signs from the inside out and wraps the result in the envelope.
 * Without the element, the plain 2.x send runs.
 */
#include "collections/abrasf2/kvoDEISSCollection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoDEISSCollection {

namespace {

// SubstituirNFSe is the one row that uses Adiciona; the others put a class under an alias with
// Substitui. ConsultarNota_ViaProxy points straight at the shared ABRASF class, since nothing in
// it differs here.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSDEISS>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioDEISS>("AssinarXML"),
    Substitui<TkvoConsultarNFSePorRpsDEISS>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeDEISS>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeDEISS>("CancelarNFSe"),
    Substitui<TkvoExtractEscapedContentDEISS>("ExtractEscapedContent"),
    Adiciona<TkvoSubstituirNFSeDEISS>("SubstituirNFSe"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_CamacariBA>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeDEISS>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeDEISS>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeDEISS>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeDEISS>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeDEISS>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeDEISS>("CancelarNota_ViaProxy"),
};

// Both paths compare local-name(), so they match whatever prefix or default namespace the caller's
// document uses.
constexpr const char* kXPathDeclaracao = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])";
constexpr const char* kXPathNumeroSubstituida = R"(//*[local-name()="NumeroNfseSubstituida"])";

}  // namespace

// The inherited set has to be registered first, because the table then overrides entries of it.
void TkvoDEISSCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterDEISSCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoDEISSCollection>(kDEISSCollectionName);
}

// An element that is present but blank gives an engaged empty string, not nullopt, so the unified
// send still treats that document as a substitution.
std::optional<std::string> ObterNumeroNfseSubstituida(const std::string& aXml) {
    if (!IsWellFormedXml(aXml)) return std::nullopt;
    const xml::Document documento(aXml);
    if (const xml::Node numero = documento.SelectSingleNode(kXPathNumeroSubstituida)) return rtl::Trim(numero.Text());
    return std::nullopt;
}

std::string RemoverNumeroNfseSubstituida(const std::string& aXml) {
    if (!IsWellFormedXml(aXml)) return aXml;
    xml::Document documento(aXml);
    bool removeu = false;
    for (xml::Node numero : documento.SelectNodes(kXPathNumeroSubstituida)) {
        numero.ParentNode().RemoveChild(numero);
        removeu = true;
    }
    // Only a changed document is serialized again, and then as its root element alone. Otherwise
    // the caller gets the original text back byte for byte.
    return removeu ? GetRootElementXml(documento.Xml()) : aXml;
}

// ---- queries and cancellation --------------------------------------------------------------

std::string TkvoConsultarNFSePorRpsDEISS::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The qualified call names the 2.x builder and so passes over the direct COPLAN base, unlike
    // the query by number below, which keeps the COPLAN request.
    return MontarRequisicao([&] { return TkvoConsultarNFSePorRpsAbrasf22::MontarXMLEnvio(Visitor); });
}

std::string TkvoConsultarNFSeDEISS::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] { return kvoCOPLANCollection::TkvoConsultarNFSeCOPLAN::MontarXMLEnvio(Visitor); });
}

std::string TkvoCancelarNFSeDEISS::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The 2.x request itself: "0" becomes this provider's "2", with no city setting for it.
    return MontarRequisicao([&] { return TkvoCancelarNFSeAbrasf22::MontarXMLEnvio(Visitor); });
}

std::string TkvoCancelarNota_ProxyNFSeDEISS::XmlSelectCancelamentoFalha() const {
    return R"(//*[local-name()="ListaMensagemRetorno"])";
}

// Only a Mensagem below a MensagemRetorno counts. From a MensagemRetorno with Codigo "E10" and
// Mensagem "Nota inexistente", the reason is "Nota inexistente".
std::string TkvoCancelarNota_ProxyNFSeDEISS::XmlSelectMotivoFalhaCancelamento() const {
    return R"(//*[local-name()="MensagemRetorno"]//*[local-name()="Mensagem"])";
}

// ---- unified synchronous send --------------------------------------------------------------

void TkvoEnviarSincrono_ProxyNFSeDEISS::InternalExecute(TkvoCustomNFSe* Visitor) {
    const std::string xml = ValorArmazenado(Parametros(), "XML");
    const std::optional<std::string> numero = ObterNumeroNfseSubstituida(xml);
    if (!numero) {
        TkvoEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(Visitor);
        return;
    }
    // The root class's step is called here instead of the inherited send, which would post the
    // document as an ordinary batch as well.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // The XML is handed over with its NumeroNfseSubstituida still inside; the substitution command
    // removes it while building the request.
    TkvoCollectionItem& substituir = ExecutarSubstituicao(engine, xml, *numero);
    SetResponse(PrepararXmlResposta(engine, substituir.Response(), substituir));
}

// ---- substitution --------------------------------------------------------------------------

void TkvoSubstituirNFSeDEISS::RegisterParams() {
    // Starts from the TkvoSOAPItem parameters, not from those of the direct 2.1 base, and adds the
    // two that MontarXMLEnvio reads besides "XML".
    TkvoSOAPItem::RegisterParams();
    Parametros().Add("NumeroNFSe");
    Parametros().Add("CodigoCancelamento");
}

std::string TkvoSubstituirNFSeDEISS::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "1");
    const std::string rps =
        RpsUnicoDaSubstituicao(RemoverNumeroNfseSubstituida(ValorArmazenado(Parametros(), "XML")), kXPathDeclaracao);

    // Values are matched by position, so their order must follow the template. The five plain
    // values are escaped; rps goes in as it is because it is markup, and escaping it would turn
    // the elements into text.
    std::string xml = PreencherModelo(Visitor, "SubstituirNfseEnvio.xml",
                                      {XmlEscape(numero), XmlEscape(Visitor.CNPJ()),
                                       XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(Visitor.ObterCodigoIBGE()),
                                       XmlEscape(codigo), rps});
    // Changes to the text belong before the signatures, because a signature's digest covers the
    // content and a later edit would invalidate it. The cancellation order is signed next, through
    // a 2.x cancel command created just for that, and the enclosing substitution last, since its
    // signature covers what is inside it.
    xml = PrepararXmlResposta(Visitor, xml);
    xml = TkvoCollectionItem::Create<TkvoCancelarNFSeAbrasf22>()->AssinarCancelamento(Visitor, xml);
    xml = AssinarSubstituicao(Visitor, xml);
    const std::string operacao = "SubstituirNfse.xml";
    // The root element alone goes into the outer template: an XML declaration in the middle of a
    // document would make it malformed.
    return EnvelopeXml(Visitor,
                       FillDocumentTemplate(operacao, Visitor.LoadTemplate(operacao), GetRootElementXml(xml)));
}

std::string TkvoSubstituirNFSeDEISS::AssinarSubstituicao(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // An RPS without an Id is signed as "RPS_" + its identification, whatever namespace
    // declarations its start tag carries.
    return AssinarRpsDaSubstituicao(Visitor, Xml, "RPS_");
}

// CDATA markers are removed first, since markup inside them is plain text to XPath. The path asks
// for the Numero directly under IdentificacaoNfse because the RPS identification has a Numero too.
// With no match the result is an empty string.
std::string TkvoSubstituirNFSeDEISS::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    TryGetXPathValue(RemoveCData(Xml), R"(//*[local-name()="IdentificacaoNfse"]/*[local-name()="Numero"])", numero);
    return numero;
}

}  // namespace kvo::kvoDEISSCollection
