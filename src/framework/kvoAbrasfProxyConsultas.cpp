/*
 * Runs the unified queries and the cancellation by delegation: each command hands its parameters
 * to the plain ABRASF command, fetched by name from the engine, executes it and builds its own
 * response from that command's answer. Parameters therefore have to be set before Execute, and the
 * answer read after it. The batch query and the cancellation can also wrap the answer in a header
 * that sums up the outcome, when PedeCabecalho says the caller wants one. Outcomes are judged by
 * which elements the answer contains.
 */
#include "framework/kvoAbrasfProxyConsultas.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

// The third slot has no tags of its own because ObterNotasCanceladas supplies the whole element or
// nothing. The last slot takes the answer as markup, so it has to be a root element without an XML
// declaration.
constexpr const char* kCabecalhoConsultaLote =
    "<ConsultarLote><Header><TipoRetorno>%s</TipoRetorno><SituacaoLote>%s</SituacaoLote>%s</Header>"
    "<ConsultaLote>%s</ConsultaLote></ConsultarLote>";
constexpr const char* kCabecalhoCancelamento =
    "<CancelarNota><Header><Cancelada>%s</Cancelada><Obs>%s</Obs></Header>"
    "<Cancelamento>%s</Cancelamento></CancelarNota>";

// True when text[at] ("&") begins a predefined entity or a character reference to a character
// XML allows.
bool IniciaReferencia(std::string_view text, size_t at) {
    // Works on the text from the "&" onward and needs the closing ";" to be there: "&amp" without
    // it is a bare ampersand. Named entities outside these five, such as "&nbsp;", count as bare
    // too, since XML does not know them without a DTD.
    const std::string_view resto = text.substr(at);
    for (std::string_view entidade : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
        if (rtl::StartsStr(entidade, resto)) return true;
    if (!rtl::StartsStr("&#", resto)) return false;
    // Only a lower-case "x" marks a hexadecimal reference, as XML demands; "&#X41;" stops at the
    // "X" with no digit read and is refused.
    const bool hex = resto.size() > 2 && resto[2] == 'x';
    const size_t inicio = hex ? 3 : 2;
    size_t i = inicio;
    uint32_t valor = 0;
    // Eight digits at most keep valor within 32 bits: FFFFFFFF in hexadecimal, 99999999 in
    // decimal. With a ninth digit the loop ends on a digit instead of ";" and the reference is
    // refused.
    for (; i < resto.size() && i - inicio < 8; ++i) {
        const char c = resto[i];
        uint32_t digito;
        if (c >= '0' && c <= '9')
            digito = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digito = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digito = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        valor = valor * (hex ? 16 : 10) + digito;
    }
    // For "&#x41;" inicio is 3, the loop stops at i = 5 on ";" and valor is 65, so it is accepted.
    // "&#;" fails because no digit was read, and "&#0;" because XML does not allow that character.
    return i > inicio && i < resto.size() && resto[i] == ';' && xml::IsXmlChar(valor);
}

// A provider answer may carry a bare "&" that makes it no XML: that one becomes "&amp;",
// while entities and character references stay what they are.
std::string EscaparEComercialSolto(std::string_view aXml) {
    // "A & B &lt; C" becomes "A &amp; B &lt; C". A second pass changes nothing, because the
    // "&amp;" written here is itself recognised as a reference.
    std::string saida;
    saida.reserve(aXml.size());
    for (size_t i = 0; i < aXml.size(); ++i) {
        if (aXml[i] == '&' && !IniciaReferencia(aXml, i))
            saida += "&amp;";
        else
            saida += aXml[i];
    }
    return saida;
}

}  // namespace

std::string RepararEComercial(std::string_view aXml) { return EscaparEComercialSolto(aXml); }

// ---- base of the queries ---------------------------------------------------------------------

std::string TkvoConsultaBase_ProxyNFSeAbrasf::ObterProtocoloExtras() {
    return GetExtraParam(Parametros().GetParametroByName("Extras"), "Protocolo");
}

// Goes through the unified batch query rather than "ConsultarLoteRPS", so the answer has already
// been through that command's unwrapping and optional header when it is formatted here. Extras is
// passed on whole for the same reason.
void TkvoConsultaBase_ProxyNFSeAbrasf::ExecutarConsultaLote(TkvoCustomNFSe& Visitor,
                                                            const std::string& Protocolo, bool Escapar) {
    TkvoCollectionItem& consulta = Visitor.Comando("ConsultarLote_ViaProxy");
    consulta.Parametros().SetParametroByName("Protocolo", Protocolo);
    consulta.Parametros().SetParametroByName("Extras", Parametros().GetParametroByName("Extras"));
    consulta.Execute(&Visitor);
    SetResponse(FormatarRespostaConsulta(Visitor, consulta.Response(), Escapar));
}

// Takes the answer out of its SOAP body, picks one node by XPath and puts it in the template of
// the concrete query. With Escapar the embedded XML is opened before the search and the finished
// result is escaped again, so the caller gets it back in escaped form.
std::string TkvoConsultaBase_ProxyNFSeAbrasf::FormatarRespostaConsulta(TkvoCustomNFSe& Visitor,
                                                                       const std::string& Resposta,
                                                                       bool Escapar) {
    std::string corpo = ExtractSoapBody(Resposta);
    if (Escapar) corpo = UnwrapEmbeddedXml(corpo);
    corpo = GetRootElementXml(corpo);
    try {
        std::string parte;
        {
            const xml::Document documento(corpo);
            const xml::Node no = documento.SelectSingleNode(ComandoRespostaConsulta(Visitor));
            // A node that is not found is no error: parte stays empty and the template is filled
            // with nothing in its slot.
            if (no) parte = no.Xml();
        }
        parte = PreencherTemplate("FormatoRespostaConsulta", FormatoRespostaConsulta(), {parte});
        return Escapar ? XmlEscape(parte) : parte;
    } catch (const std::exception& e) {
        // Parse errors, and the refusals of the two base methods below, leave here as
        // EkvoNFSeException with their message kept. Failures in the unwrapping above the try pass
        // unchanged.
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

std::string TkvoConsultaBase_ProxyNFSeAbrasf::FormatoRespostaConsulta() {
    // A query that uses FormatarRespostaConsulta has to supply both this template and the XPath
    // below; the class name in the message tells which one does not.
    throw EkvoNFSeException("%s não define FormatoRespostaConsulta", {ClassName()});
}

std::string TkvoConsultaBase_ProxyNFSeAbrasf::ComandoRespostaConsulta(TkvoCustomNFSe& /*Visitor*/) {
    throw EkvoNFSeException("%s não define ComandoRespostaConsulta", {ClassName()});
}

// ---- ConsultarLote_ViaProxy ------------------------------------------------------------------

void TkvoConsultarLote_ProxyNFSeAbrasf::RegisterParams() {
    Parametros().Add("Protocolo");
    Parametros().Add("Extras");
}

std::string TkvoConsultarLote_ProxyNFSeAbrasf::ComandoNumeroNfse() const {
    // The paths here test local-name() so that they match whatever namespace or prefix the
    // provider puts on its elements.
    return "//*[local-name()=\"Nfse\"]/*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]";
}

std::string TkvoConsultarLote_ProxyNFSeAbrasf::ComandoListaErrosConsulta() const {
    return "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]";
}

std::string TkvoConsultarLote_ProxyNFSeAbrasf::ComandoNotasCanceladas() const {
    return "//*[local-name()=\"NfseCancelamento\"]//*[local-name()=\"IdentificacaoNfse\"]/"
           "*[local-name()=\"Numero\"]";
}

std::string TkvoConsultarLote_ProxyNFSeAbrasf::ComandoSituacao() const {
    return "//*[local-name()=\"ConsultarSituacaoLoteRpsResposta\"]/*[local-name()=\"Situacao\"]";
}

// Executes a further command with this command's protocol instead of looking in an answer already
// at hand. The status is searched for only after the embedded XML of that answer has been opened.
std::string TkvoConsultarLote_ProxyNFSeAbrasf::ComandoSituacaoLote(TkvoCustomNFSe& Visitor) {
    TkvoCollectionItem& situacao = Visitor.Comando("ConsultarSituacaoLoteRPS");
    situacao.Parametros().SetParametroByName("Protocolo", Parametros().GetParametroByName("Protocolo"));
    situacao.Execute(&Visitor);
    std::string valor;
    TryGetXPathValue(UnwrapEmbeddedXml(situacao.Response()), ComandoSituacao(), valor);
    return valor;
}

std::string TkvoConsultarLote_ProxyNFSeAbrasf::ObterNotasCanceladas(TkvoCustomNFSe& /*Visitor*/,
                                                                    const std::string& Xml) {
    // Cancelled notes 12 and 15 give one NotasCanceladas element holding two NumeroNfse. With
    // none, or with an answer that is no XML, the result is empty and the header carries no such
    // element; errors other than parsing still reach the caller.
    std::string numeros;
    try {
        const xml::Document documento(Xml);
        for (const xml::Node& no : documento.SelectNodes(ComandoNotasCanceladas()))
            numeros += "<NumeroNfse>" + XmlEscape(no.Text()) + "</NumeroNfse>";
    } catch (const xml::EXmlParseError&) {
        return {};
    }
    return numeros.empty() ? numeros : "<NotasCanceladas>" + numeros + "</NotasCanceladas>";
}

std::string TkvoConsultarLote_ProxyNFSeAbrasf::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                        const std::string& Resposta) {
    std::string xml = Resposta;
    // A SOAP fault is kept in its envelope. Any other answer is unwrapped first and has its
    // ampersands repaired last, because opening escaped content may itself turn "&amp;" into a
    // bare "&".
    if (!rtl::ContainsText(xml, "</faultstring>"))
        xml = EscaparEComercialSolto(TkvoCustomNFSe::ExtractEscapedContent(TkvoCustomNFSe::DesenveloparSOAP(xml)));
    // Without a header the caller still gets the unwrapped and repaired XML, not the raw answer.
    if (!PedeCabecalho(*this)) return xml;

    xml = GetRootElementXml(RestaurarDelimitadorLinha(Visitor, xml));
    const auto [tipo, situacao] = ClassificarRetornoLote(xml);
    return PreencherTemplate("ConsultarLote", kCabecalhoConsultaLote,
                             {tipo, situacao, ObterNotasCanceladas(Visitor, xml), xml});
}

// The first match wins: an answer with both a note number and messages is "LoteNotas" with "4".
// One with neither, such as a fault, ends as "undefined" with "1".
std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(const std::string& Xml) {
    if (ExisteNoXml(Xml, ComandoNumeroNfse())) return {"LoteNotas", "4"};
    if (ExisteNoXml(Xml, ComandoListaErrosConsulta())) return {"ListaErros", "3"};
    return {"undefined", "1"};
}

void TkvoConsultarLote_ProxyNFSeAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& consulta = engine.Comando("ConsultarLoteRPS");
    // The protocol is read as not required, so a missing one goes on to the batch query as empty
    // text.
    consulta.Parametros().SetParametroByName("Protocolo", Parametros().LoadParam("Protocolo", false, ""));
    RepassarExtras(*this, consulta);
    consulta.Execute(&engine);
    SetResponse(ChecarParametroCabecalho(engine, consulta.Response()));
}

// ---- ConsultarNota_ViaProxy ------------------------------------------------------------------

void TkvoConsultarNota_ProxyNFSeAbrasf::RegisterParams() {
    Parametros().Add("NumeroNota");
    Parametros().Add("Extras");
}

void TkvoConsultarNota_ProxyNFSeAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // Read as required, and before "ConsultarNFSe" is touched. The parameter is called NumeroNota
    // on this side and NumeroNFSe on the other.
    const std::string numero = Parametros().LoadParam("NumeroNota", true, "");
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSe");
    consulta.Parametros().SetParametroByName("NumeroNFSe", numero);
    consulta.Execute(&engine);
    SetResponse(consulta.Response());
}

// ---- ConsultarNFSePorRPS_ViaProxy ------------------------------------------------------------

void TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf::RegisterParams() {
    for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"}) Parametros().Add(nome);
}

void TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSePorRPS");
    // Both commands use the same three names, so one loop copies them; each is optional here and
    // passes as empty text when absent.
    for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS"})
        consulta.Parametros().SetParametroByName(nome, Parametros().LoadParam(nome, false, ""));
    consulta.Execute(&engine);
    SetResponse(consulta.Response());
}

// ---- CancelarNota_ViaProxy -------------------------------------------------------------------

void TkvoCancelarNota_ProxyNFSeAbrasf::RegisterParams() {
    Parametros().Add("ChaveNota");
    Parametros().Add("Extras");
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::Extra(const char* aNome) const {
    return GetExtraParam(Parametros().GetParametroByName("Extras"), aNome);
}

// ChaveNota holds its parts separated by "_": in "123_ABCD" index 0 is the note number "123" and
// index 1 the access key "ABCD". The key is split anew on each call, so a changed parameter takes
// effect at once.
std::string TkvoCancelarNota_ProxyNFSeAbrasf::ObterValorChave(int Indice) {
    rtl::TStringList partes;
    partes.Delimiter = '_';
    partes.StrictDelimiter = false;
    partes.SetDelimitedText(Parametros().GetParametroByName("ChaveNota"));
    // For the key "123" there is one part, so index 1 raises.
    if (Indice < 0 || Indice >= partes.Count())
        throw EkvoNFSeException("Erro ao obter valor da chave do Cancelamento de NFSe");
    return partes.Strings(Indice);
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::ObterNumeroNFSe() { return ObterValorChave(0); }

std::string TkvoCancelarNota_ProxyNFSeAbrasf::ObterChaveAcesso() {
    // The access key is optional: a ChaveNota without a second part gives empty text here, while a
    // missing note number in ObterNumeroNFSe raises.
    try {
        return ObterValorChave(1);
    } catch (const std::exception&) {
        return {};
    }
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::ObterCodigoMunicipioIBGE(TkvoCustomNFSe& /*Visitor*/) {
    return {};
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::ObterCodigoCancelamento() {
    const std::string codigo = Extra("CodigoCancelamento");
    // A blank code becomes "0". Trimming serves the test only; a code with spaces around it is
    // returned with them.
    return rtl::Trim(codigo).empty() ? "0" : codigo;
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::ObterMotivoCancelamento() { return Extra("MotivoCancelamento"); }

// Fills the cancel command without running it. ChaveNota, MotivoCancelamento and ChaveAcesso are
// set only where that command registers them; the last three parameters are set without asking, so
// a cancel command used here is expected to have them.
void TkvoCancelarNota_ProxyNFSeAbrasf::ObterParametros(TkvoCustomNFSe& Visitor) {
    TkvoCollectionItem& cancelar = Visitor.Comando(NomeComandoCancelamento());
    TkvoParams& parametros = cancelar.Parametros();
    RepassarExtras(*this, cancelar);
    if (parametros.ParametroExiste("ChaveNota"))
        parametros.SetParametroByName("ChaveNota", Parametros().GetParametroByName("ChaveNota"));
    if (parametros.ParametroExiste("MotivoCancelamento"))
        parametros.SetParametroByName("MotivoCancelamento", ObterMotivoCancelamento());
    if (parametros.ParametroExiste("ChaveAcesso")) parametros.SetParametroByName("ChaveAcesso", ObterChaveAcesso());
    // A key without a note number raises here, before the command is executed, so no cancellation
    // is sent.
    parametros.SetParametroByName("NumeroNFSe", ObterNumeroNFSe());
    parametros.SetParametroByName("CodigoMunicipioIBGE", ObterCodigoMunicipioIBGE(Visitor));
    parametros.SetParametroByName("CodigoCancelamento", ObterCodigoCancelamento());
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::XmlSelectCancelamentoSucesso() const {
    return "//*[local-name()=\"InfPedidoCancelamento\"]";
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::XmlSelectCancelamentoFalha() const {
    return "//*[local-name()=\"MensagemRetorno\"]";
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::XmlSelectMotivoFalhaCancelamento() const {
    return "//*[local-name()=\"MensagemRetorno\"]//*[local-name()=\"Mensagem\"]";
}

// The reason is returned as plain text; ChecarParametroCabecalho escapes it before it enters the
// header.
std::string TkvoCancelarNota_ProxyNFSeAbrasf::ObterMotivoFalhaCancelamento(TkvoCustomNFSe& /*Visitor*/,
                                                                           const std::string& Xml) {
    std::string motivo;
    TryGetXPathValue(Xml, XmlSelectMotivoFalhaCancelamento(), motivo);
    return motivo;
}

bool TkvoCancelarNota_ProxyNFSeAbrasf::CancelamentoSucesso(const std::string& Xml) {
    return ExisteNoXml(Xml, XmlSelectCancelamentoSucesso());
}

bool TkvoCancelarNota_ProxyNFSeAbrasf::CancelamentoFalha(const std::string& Xml) {
    return ExisteNoXml(Xml, XmlSelectCancelamentoFalha());
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::ExtrairXmlCancelamento(const std::string& Resposta) {
    // The layers come off from the outside in: envelope, escaped content, then
    // TratarXmlCancelamento, which sees the XML before it is cut down to its root element.
    return GetRootElementXml(TratarXmlCancelamento(
        TkvoCustomNFSe::ExtractEscapedContent(TkvoCustomNFSe::DesenveloparSOAP(Resposta))));
}

std::string TkvoCancelarNota_ProxyNFSeAbrasf::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                       const std::string& Resposta) {
    // Without a header the answer is returned exactly as received, envelope included, unlike in
    // the batch query.
    if (!PedeCabecalho(*this)) return Resposta;
    const std::string xml = ExtrairXmlCancelamento(Resposta);
    const char* cancelada = "undefined";
    std::string obs;
    // Success is tested first, so an answer with both InfPedidoCancelamento and a MensagemRetorno
    // reports "true" with an empty Obs. With neither, Cancelada stays "undefined", which keeps an
    // unclear answer apart from a refusal.
    if (CancelamentoSucesso(xml)) {
        cancelada = "true";
    } else if (CancelamentoFalha(xml)) {
        cancelada = "false";
        obs = XmlEscape(ObterMotivoFalhaCancelamento(Visitor, xml));
    }
    return PreencherTemplate("CancelarNota", kCabecalhoCancelamento, {cancelada, obs, xml});
}

void TkvoCancelarNota_ProxyNFSeAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // The parameters are set on the command found by NomeComandoCancelamento, and the same lookup
    // follows below. This relies on the engine returning the same command object both times; a
    // fresh one would run without them.
    ObterParametros(engine);
    TkvoCollectionItem& cancelar = engine.Comando(NomeComandoCancelamento());
    cancelar.Execute(&engine);
    SetResponse(ChecarParametroCabecalho(engine, cancelar.Response()));
}

}  // namespace kvo
