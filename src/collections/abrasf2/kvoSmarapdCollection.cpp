/*
 * Replaces inherited ABRASF 2.2 commands where this service's requests or answers need different
 * handling. Registration loads the inherited table first and then lays the rows of kTabela over
 * it. Most overrides clean the text around a call to the inherited version, taking out XML
 * declarations, CDATA marks or the SOAP envelope, because a declaration left in the middle of a
 * document makes it malformed. The unified cancellation sorts the unwrapped answer into cancelled,
 * failed or undefined and, when a header is asked for, wraps it in a CancelarNota document.
 */
#include "collections/abrasf2/kvoSmarapdCollection.h"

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

namespace kvo::kvoSmarapdCollection {

namespace {

// The ConsultarNota_ViaProxy row names the plain ABRASF class, so a change to that command's
// behaviour here needs a new class as well as a new row.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSSmarapd>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioSmarapd>("AssinarXML"),
    Substitui<TkvoConsultarNFSePorRpsSmarapd>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeSmarapd>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeSmarapd>("CancelarNFSe"),
    Substitui<TkvoExtractEscapedContentSmarapd>("ExtractEscapedContent"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSmarapd>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeSmarapd>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeSmarapd>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeSmarapd>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSmarapd>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeSmarapd>("CancelarNota_ViaProxy"),
};

// Matched as literal text: a declaration with double quotes or other spacing is not removed by it.
constexpr const char* kDeclaracaoAspasSimples = "<?xml version='1.0' encoding='UTF-8'?>";
// The slots are filled in order with the state, the reason and the whole answer. The answer lands
// as markup, so it has to be a single element without a declaration.
constexpr const char* kCabecalhoCancelamento =
    "<CancelarNota><Header><Cancelada>%s</Cancelada><Obs>%s</Obs></Header>"
    "<Cancelamento>%s</Cancelamento></CancelarNota>";

std::string Sem(const std::string& aTexto, const char* aTrecho) {
    return rtl::StringReplace(aTexto, aTrecho, "", rtl::rfReplaceAll);
}

}  // namespace

// The inherited rows must be registered before kTabela, whose rows take their place by command
// name.
void TkvoSmarapdCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSmarapdCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSmarapdCollection>(kSmarapdCollectionName);
}

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSSmarapd::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    // The plain form spells utf-8 in lower case and the escaped form in upper case, each as
    // literal text. The escaped one belongs to a document carried as text inside another.
    static constexpr TkvoLimpeza kLimpeza[] = {
        {TkvoTipoLimpeza::Remover, R"(<?xml version="1.0" encoding="utf-8"?>)"},
        {TkvoTipoLimpeza::Remover, "&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;"},
    };
    return AplicarLimpezas(Xml, kLimpeza);
}

void TkvoEnviarLoteRPSSmarapd::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    // "&#xD;" is the character reference for a carriage return. The inherited step receives
    // cleaned copies; the caller's strings stay as they are.
    TkvoEnviarLoteRPSAbrasf22::ProcessarRetornoEnvio(Sem(XmlEnvio, kDeclaracaoAspasSimples), Sem(Resposta, "&#xD;"));
}

// ---- query by RPS --------------------------------------------------------------------------------

std::string TkvoConsultarNFSePorRpsSmarapd::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Trimming makes a value of blanks count as missing. The check precedes the inherited builder,
    // so no request is assembled without the type.
    if (rtl::Trim(Parametros().LoadParam("TipoRPS", false, "")).empty())
        throw EkvoNFSeCheckParams(
            "Valor inválido para o parâmetro TipoRPS, informe o TipoRPS na consulta de NFSe por RPS.");
    return TkvoConsultarNFSePorRpsAbrasf22::MontarXMLEnvio(Visitor);
}

std::string TkvoConsultarNFSePorRpsSmarapd::ObterIdentificadorEnvio(const std::string& Xml) {
    // The embedded document has to be opened before its declaration can be found and removed; only
    // then can the XPath queries read the data.
    const std::string dados = Sem(UnwrapEmbeddedXml(RemoveCData(Xml)), kDeclaracaoAspasSimples);
    const auto valor = [&](const char* nome) {
        std::string texto;
        // The parentheses make [1] pick the first match of the whole document; without them it
        // would pick the first one under each parent.
        TryGetXPathValue(dados, std::string(R"((//*[local-name()=")") + nome + "\"])[1]", texto);
        return texto;
    };
    const std::string numero = valor("Numero");
    // Numero 15, Serie A and Tipo 1 give "15-A-1". A missing Serie leaves its place empty, as in
    // "15--1", while a missing Numero discards the whole identifier.
    return numero.empty() ? std::string() : numero + "-" + valor("Serie") + "-" + valor("Tipo");
}

std::string TkvoConsultarNFSePorRpsSmarapd::DecodificarResposta(TkvoCustomNFSe& Visitor,
                                                                const std::string& Resposta) {
    return Sem(kvoCOPLANCollection::SemCData(TkvoConsultarNFSePorRpsAbrasf22::DecodificarResposta(Visitor, Resposta)),
               kvoCOPLANCollection::kDeclaracaoUtf8);
}

// ---- cancellation --------------------------------------------------------------------------------

std::string TkvoCancelarNFSeSmarapd::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return TkvoCustomNFSe::DesenveloparSOAP(Sem(Xml, kvoCOPLANCollection::kDeclaracaoUtf8));
}

std::string TkvoCancelarNFSeSmarapd::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string texto = Sem(RemoveCData(Xml), kDeclaracaoAspasSimples);
    // Blank text returns early, so the inherited lookup is never given an empty document.
    return rtl::Trim(texto).empty() ? std::string() : TkvoCancelarNFSeAbrasf::ObterIdentificadorEnvio(texto);
}

std::string TkvoCancelarNFSeSmarapd::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return kvoCOPLANCollection::SemCData(TkvoCancelarNFSeAbrasf22::DecodificarResposta(Visitor, Resposta));
}

// ---- unified cancellation ------------------------------------------------------------------------

std::string TkvoCancelarNota_ProxyNFSeSmarapd::XmlSelectCancelamentoFalha() const {
    return R"(//*[local-name()="ListaMensagemRetorno"])";
}

std::string TkvoCancelarNota_ProxyNFSeSmarapd::XmlSelectMotivoFalhaCancelamento() const {
    return R"(//*[local-name()="MensagemRetorno"]//*[local-name()="Mensagem"])";
}

bool TkvoCancelarNota_ProxyNFSeSmarapd::CancelamentoSucesso(const std::string& Xml) {
    // An answer the inherited test accepts but that has no DataHora is not a success; the header
    // step then goes on to test it for failure.
    return TkvoCancelarNota_ProxyNFSeAbrasf::CancelamentoSucesso(Xml) &&
           ExisteNoXml(Xml, R"(//*[local-name()="DataHora"])");
}

std::string TkvoCancelarNota_ProxyNFSeSmarapd::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                       const std::string& Resposta) {
    // Without a request for the header the answer goes back untouched, envelope included.
    if (!PedeCabecalho(*this)) return Resposta;
    // The envelope comes off first, then the escaped content is opened, and last the root element
    // is taken alone so that it can be nested in Cancelamento.
    const std::string xml = GetRootElementXml(
        TkvoCustomNFSe::ExtractEscapedContent(TkvoCustomNFSe::DesenveloparSOAP(Resposta)));
    // Stays "undefined" when none of the three tests below matches; the answer itself is still
    // delivered.
    const char* cancelada = "undefined";
    std::string obs;
    // Success is tested first, so an answer that also carries a message list still counts as
    // cancelled.
    if (CancelamentoSucesso(xml)) {
        cancelada = "true";
    } else if (CancelamentoFalha(xml)) {
        cancelada = "false";
        obs = ObterMotivoFalhaCancelamento(Visitor, xml);
    } else if (rtl::ContainsText(xml, "Erro ao executar o script")) {
        // This answer was not recognised by the failure selector, so its reason is read directly
        // from outputXML.
        cancelada = "false";
        TryGetXPathValue(xml, R"(//*[local-name()="outputXML"])", obs);
    }
    // The reason is escaped because it is text; xml is inserted raw because it is markup.
    return PreencherTemplate("CancelarNota", kCabecalhoCancelamento, {cancelada, XmlEscape(obs), xml});
}

}  // namespace kvo::kvoSmarapdCollection
