/*
 * Adapts the ABRASF 2.x command set to the SH3 service: the base table is registered first, then
 * kTabela is laid over it. The common thread is the nfseCabecMsg header, which can hold part of an
 * answer as escaped or CDATA text. LimparCabecalho turns it into plain markup, and the RPS query,
 * the cancellation and the synchronous send pass their answers through it before their elements
 * are read. The print register command brings the answer and the logged RPS to the shape its XPath
 * expressions expect.
 */
#include "collections/abrasf2/kvoSH3Collection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoSH3Collection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSSH3>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeSH3>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaSH3>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarLote_ProxyNFSeSH3>("ConsultarLote_ViaProxy"),
    Substitui<TkvoGerarRegisterXmlNFSeSH3>("GerarRegisterXml"),
    Substitui<TkvoCorrigeCaracteresXmlSH3>("CorrigirCaracteresXml"),
    Substitui<TkvoGerarXMLPorRQ4_SH3>("GerarXMLPorRQ4"),
    Substitui<TkvoConsultarNFSePorRpsSH3>("ConsultarNFSePorRPS"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSH3>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeSH3>("Enviar_ViaProxy"),
    Substitui<TkvoAssinarXmlEnvioSH3>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSH3>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeSH3>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeSH3>("CancelarNota_ViaProxy"),
};

// The entities are listed first because the two later entries look for literal markup: a
// declaration that arrives as "&lt;?xml ..." has to become "<?xml ..." before its text can match.
constexpr TkvoLimpeza kLimpezaCabecalho[] = {
    {TkvoTipoLimpeza::DesfazerEntidades},
    {TkvoTipoLimpeza::Remover, R"(<?xml version="1.0" encoding="utf-8"?>)"},
    // The closing "]]>" goes with its opening: a header that really was CDATA stays XML.
    {TkvoTipoLimpeza::AbrirCData, "nfseCabecMsg"},
};

}  // namespace

void TkvoSH3Collection::RegisterItems() {
    // The base goes first: the entries of kTabela take the place of names it has registered.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSH3Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSH3Collection>(kSH3CollectionName);
}

std::string LimparCabecalho(const std::string& aTexto) {
    // A text without the header goes back untouched, its entities included. Undoing them in an
    // ordinary answer would turn an "&amp;" in a description into a bare "&" and break the XML.
    if (!rtl::ContainsText(aTexto, "nfseCabecMsg")) return aTexto;
    return AplicarLimpezas(aTexto, kLimpezaCabecalho);
}

std::string TkvoCancelarNFSeSH3::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // Elements inside a CDATA section are plain text to XPath, so the markers go first. The result
    // of the lookup is not checked: with no match the identifier stays empty and nothing is raised
    // here.
    TryGetXPathValue(RemoveCData(Xml), ComandoIdentificadorCancelamento(), numero);
    return numero;
}

std::string TkvoConsultarNFSePorRpsSH3::FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return LimparCabecalho(TkvoConsultarNFSePorRpsAbrasf22::FormataXMLResponse(Visitor, Xml));
}

// ---- print register ----------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeSH3::GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                                                   const std::string& RpsLogEnvio) {
    // Both replacements are needed together, or the tags would no longer balance:
    // "<CompNfse><CompNfse>x</CompNfse></CompNfse>" becomes "<CompNfse>x</CompNfse>". The match is
    // literal, so only tags with nothing between them are joined.
    std::string xml = rtl::StringReplace(Xml, "<CompNfse><CompNfse>", "<CompNfse>", rtl::rfReplaceAll);
    xml = rtl::StringReplace(xml, "</CompNfse></CompNfse>", "</CompNfse>", rtl::rfReplaceAll);
    return TkvoGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlModoNfse(Visitor, xml, RpsLogEnvio);
}

std::string TkvoGerarRegisterXmlNFSeSH3::ComandoNodeRps() const {
    // The direct child step matters: in this layout another Rps, the one with IdentificacaoRps,
    // sits deeper, and it must not count as a second document.
    return R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])";
}

std::string TkvoGerarRegisterXmlNFSeSH3::ComandoSelecaoRpsChave() const {
    // The four "%s" take CNPJ, number, series and type, in that order. Each condition climbs back
    // with ".." so the next can search below the same document: from Cnpj up to
    // InfDeclaracaoPrestacaoServico, from Numero and from Serie up to the inner Rps. Tipo climbs
    // one level more, so the node selected is the parent of the inner Rps.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(/*[local-name()="CpfCnpj"]//*[local-name()="Cnpj" and text()="%s"]/../../..)"
           R"(//*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Serie" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../../..)";
}

void TkvoGerarRegisterXmlNFSeSH3::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                          const std::string& RpsLogEnvio, int Indice) {
    // The element is written even when no RPS is found, so the register then holds an empty Rps.
    AbrirTag("Rps");
    const std::string rps = RpsEnviadoDaNfse(Visitor, XPath, RpsLogEnvio, Indice, Visitor.CNPJ());
    if (!rps.empty()) AdicionarAoRegisterXml(TratarRpsDoLog(Visitor, GetRootElementXml(RemoveNamespaces(rps))));
    FecharTag("Rps");
}

// ---- small commands ----------------------------------------------------------------------------


void TkvoCorrigeCaracteresXmlSH3::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    // Undoing "&amp;" first keeps it from being escaped twice: "A &amp; B & C" becomes "A & B & C"
    // and then "A &amp; B &amp; C".
    const std::string xml =
        rtl::StringReplace(Parametros().LoadParam("XML", true, ""), "&amp;", "&", rtl::rfReplaceAll);
    SetResponse(rtl::StringReplace(xml, "&", "&amp;", rtl::rfReplaceAll));
}

// ---- unified commands ----------------------------------------------------------------------------

std::string TkvoCancelarNota_ProxyNFSeSH3::XmlSelectCancelamentoFalha() const {
    return R"(//*[local-name()="ListaMensagemRetorno"])";
}

std::string TkvoCancelarNota_ProxyNFSeSH3::XmlSelectMotivoFalhaCancelamento() const {
    return R"(//*[local-name()="ListaMensagemRetorno"]//*[local-name()="Mensagem"])";
}

std::string TkvoCancelarNota_ProxyNFSeSH3::ExtrairXmlCancelamento(const std::string& Resposta) {
    // Works from the outside in: SOAP envelope, header, escaped content, root element. The header
    // step goes through the virtual TratarXmlCancelamento, so a derived class can change it alone.
    return GetRootElementXml(
        TkvoCustomNFSe::ExtractEscapedContent(TratarXmlCancelamento(TkvoCustomNFSe::DesenveloparSOAP(Resposta))));
}

std::string TkvoEnviarSincrono_ProxyNFSeSH3::ExtrairXmlResposta(TkvoCustomNFSe& /*Visitor*/,
                                                                const std::string& Resposta) {
    // A SOAP fault is returned whole, envelope included, so its text is still there for whoever
    // reads the errors.
    if (rtl::ContainsText(Resposta, "</faultstring>")) return Resposta;
    return TkvoCustomNFSe::ExtractEscapedContent(LimparCabecalho(TkvoCustomNFSe::DesenveloparSOAP(Resposta)));
}

}  // namespace kvo::kvoSH3Collection
