/*
 * Sends EL30's national-layout requests over REST with the access token in the query string, and
 * normalises the XML answers. Each send or query builds its address with MontarUrl, calls the
 * service through Chamar, which masks the token in error messages, and passes the answer to
 * MontarResposta. TratarResposta then unpacks a zipped invoice or event, reports a pending one, or
 * reshapes errors into one XmlRetorno form. For an unpacked document with an access key it also
 * looks up cancellation events and inserts them before the closing NFSe tag.
 */
#include "collections/abrasf2/kvoEL30Collection.h"

#include <array>
#include <exception>

#include <nlohmann/json.hpp>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoEL30Collection {

using kvoNFSeException::EkvoNFSeComunicationServerErrorException;

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kJson = "application/json";
// Serves both as the description written for a pending invoice and, between angle brackets, as the
// marker TratarResposta recognises in an answer.
constexpr const char* kEmProcessamento = "em processamento adn nacional";
constexpr const char* kFmtXmlRetorno = "<XmlRetorno>%s</XmlRetorno>";
constexpr const char* kFmtErro = "<erros><codigo>%s</codigo><descricao>%s</descricao></erros>";

constexpr std::array kTabela{
    Substitui<TkvoEnviarDPSNFSeEL30>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeEL30>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSeEL30>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsEL30>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSePorRpsProxyEL30>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoConsultarLoteNFSeEL30>("ConsultarLoteRPS"),
    Substitui<TkvoEnviarProtocolo_ProxyNFSeEL30>("Enviar_ViaProxy"),
    Substitui<TkvoConsultarLoteProtocolo_ProxyNFSeEL30>("ConsultarLote_ViaProxy"),
};

// Takes the first element of that name at any depth and in any namespace. An absent element and an
// empty one both give empty text, so use Existe where the difference matters.
std::string Texto(const xml::Document& aDoc, const char* aNome) {
    const xml::Node no = aDoc.SelectSingleNode(std::string("//*[local-name()=\"") + aNome + "\"]");
    return no ? no.Text() : std::string();
}

bool Existe(const xml::Document& aDoc, const char* aNome) {
    return static_cast<bool>(aDoc.SelectSingleNode(std::string("//*[local-name()=\"") + aNome + "\"]"));
}

// tipoAmbiente, versaoAplicativo and dataHoraProcessamento of the answer, those it has.
std::string Cabecalho(const xml::Document& aDoc) {
    std::string cabecalho;
    // Elements the answer lacks are skipped rather than written empty. The text is escaped again
    // because it goes back into markup.
    for (const char* nome : {"tipoAmbiente", "versaoAplicativo", "dataHoraProcessamento"})
        if (Existe(aDoc, nome)) cabecalho += rtl::Format(kFmtTag, {nome, XmlEscapeBasic(Texto(aDoc, nome)), nome});
    return cabecalho;
}

std::string EmProcessamento(const xml::Document& aDoc) {
    // The <idDPS> element is written even when its text is empty, and
    // TkvoConsultarNFSeEL30::DecodificarResposta searches for that literal tag to recognise a
    // pending invoice. Renaming it here would break that check.
    return rtl::Format(kFmtXmlRetorno, {Cabecalho(aDoc) + "<idDPS>" + XmlEscapeBasic(Texto(aDoc, "idDPS")) +
                                        "</idDPS><descricao>" + kEmProcessamento + "</descricao>"});
}

std::string ErroP9999(const std::string& aDescricao) {
    return rtl::Format(kFmtXmlRetorno, {rtl::Format(kFmtErro, {"P9999", XmlEscapeBasic(aDescricao)})});
}

// A REST call of EL30: the token travels in the address, so a failure message never shows it.
std::string Chamar(TkvoCustomNFSe& aEngine, const std::string& aVerbo, const std::string& aUrl,
                   const std::string& aCorpo, const std::string& aExtras) {
    // Read as optional and trimmed just as MontarUrl does, so the text masked below is the text
    // that was put in the address.
    const std::string token = rtl::Trim(GetExtraParam(aExtras, "Senha", false));
    try {
        return TkvoNFSeNacionalItem::Padrao().SendByRest(aEngine, aVerbo, aUrl, kJson, aCorpo, "");
    } catch (const std::exception& e) {
        const std::string mensagem = rtl::ExceptionMessage(e);
        std::string mascarada = mensagem;
        // The encoded form is replaced first because the plain one may be part of it: token "ab%"
        // is encoded as "ab%25", and masking the plain form first would leave "***25". An empty
        // token is skipped.
        for (const std::string& valor : {UrlEncode(token), token})
            if (!valor.empty()) mascarada = rtl::StringReplace(mascarada, valor, "***", rtl::rfReplaceAll);
        // When the message does not show the token, the original exception continues with its own
        // type; otherwise a communication error with the masked text takes its place.
        if (mascarada == mensagem) throw;
        throw EkvoNFSeComunicationServerErrorException(mascarada);
    }
}

}  // namespace

void TkvoEL30Collection::RegisterItems() {
    // The national items are registered first, then EL30's replacements; commands missing from
    // kTabela keep the national behaviour.
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterEL30Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoEL30Collection>(kEL30CollectionName);
}

// ---- class routines ------------------------------------------------------------------------

std::string TkvoEL30Collection::MontarUrl(TkvoCustomNFSe& Engine, TkvoServicoNfse Servico,
                                          const std::string& Sufixo, const std::string& Extras) {
    // With the suffix "K/eventos" the result is the service address, then "/K/eventos", then
    // "?token=" and the encoded token; an empty suffix adds no slash. The suffix is joined as it
    // is, so callers pass variable parts through SegmentoUrl first. "Senha" is required here.
    std::string url = Engine.GetEnviarAddress(Servico, "");
    if (!Sufixo.empty()) url += "/" + Sufixo;
    return url + "?token=" + UrlEncode(rtl::Trim(GetExtraParam(Extras, "Senha", true)));
}

std::string TkvoEL30Collection::ConsultarEventos(TkvoCustomNFSe& Engine, const std::string& Chave) {
    std::string endereco;
    try {
        endereco = rtl::Trim(Engine.GetEnviarAddress(ssnOther, "NFSeConsultarEventoNacional"));
        // An empty address means no event lookup: the result is empty and the caller keeps the
        // invoice as it was. Failing to build the address has the same effect.
        if (endereco.empty()) return {};
        endereco += "/" + kvo::SegmentoUrl("chaveAcesso", Chave) + "/eventos/";
    } catch (const std::exception&) {
        return {};
    }
    // Event types are tried in table order and the first that yields an event ends the search, so
    // at most one type's result is returned.
    for (const char* codigo : kTiposEventoCancelamento) {
        try {
            const std::string resposta = TkvoNFSeNacionalItem::Padrao().SendByRest(
                Engine, "GET", endereco + codigo + "/1", kJson, "", "");
            const Json json = Json::parse(resposta, nullptr, false);
            if (json.is_discarded()) continue;
            const auto status = json.is_object() ? json.find("status") : json.end();
            // A "not found" can arrive as a JSON body with an integer status instead of a
            // transport failure; it moves on to the next type. A status of "404" written as a
            // string does not match.
            if (json.is_object() && status != json.end() && status->is_number_integer() && status->get<int>() == 404)
                continue;
            const std::string eventos = ExtrairEventoCancelamento(json);
            if (!eventos.empty()) return eventos;
        } catch (const std::exception&) {
            // The lookup only adds to an answer: the next event type is tried.
        }
    }
    return {};
}

std::string TkvoEL30Collection::TratarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta) {
    // Anything that is not well-formed XML is returned untouched, since the steps below query it
    // as a document.
    if (!IsWellFormedXml(Resposta)) return Resposta;
    const xml::Document doc(Resposta);

    // The invoice field takes precedence when an answer has both; nullptr sends the flow to the
    // error handling further down.
    const char* campo = Existe(doc, "nfseXmlGZipB64") ? "nfseXmlGZipB64"
                        : Existe(doc, "eventoXmlGZipB64") ? "eventoXmlGZipB64"
                                                           : nullptr;
    if (campo != nullptr) {
        const std::string valor = rtl::Trim(Texto(doc, campo));
        // The pending marker and the empty value must be caught before decompression, as neither
        // holds packed data. The marker compares without regard to case.
        if (rtl::SameText(valor, "<" + std::string(kEmProcessamento) + ">")) return EmProcessamento(doc);
        // An empty field means different things: for an invoice it is reported as still
        // processing, for an event as a completed cancellation.
        if (valor.empty())
            return std::string(campo) == "nfseXmlGZipB64" ? EmProcessamento(doc)
                                                          : "<XmlRetorno><Cancelado>true</Cancelado></XmlRetorno>";
        std::string xml = TkvoNFSeNacionalItem::Padrao().DescompactarXmlZip(&Engine, valor);
        const std::string chave = Texto(doc, "chaveAcesso");
        if (!chave.empty()) {
            // The lookup swallows its own failures, so a problem there leaves the unpacked XML
            // without events but does not lose it.
            const std::string eventos = ConsultarEventos(Engine, chave);
            if (!eventos.empty())
                xml = rtl::StringReplace(xml, "</NFSe>", eventos + "</NFSe>", rtl::rfReplaceAll | rtl::rfIgnoreCase);
        }
        return TkvoCustomNFSe::CompressXML(xml);
    }

    std::string erros;
    // An answer may repeat "erros"; the nodes are concatenated so that every one reaches the
    // result, not just the first.
    for (const xml::Node& no : doc.SelectNodes(R"(//*[local-name()="erros"])")) erros += no.Xml();
    if (!IsBlank(erros)) return rtl::Format(kFmtXmlRetorno, {Cabecalho(doc) + JoinTrimmedLines(erros)});
    // Reached when no error node has content: the text of an XmlRetorno is then reported as the
    // description of a P9999 error. Testing it earlier would hide structured errors.
    if (Existe(doc, "XmlRetorno")) return ErroP9999(Texto(doc, "XmlRetorno"));
    return Resposta;
}

// ---- commands ------------------------------------------------------------------------------

std::string TkvoEnviarDPSNFSeEL30::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string extras = ExtrasNacional();
    const std::string url = TkvoEL30Collection::MontarUrl(Visitor, ssnRecepcionarLoteRps, "", extras);
    TkvoNFSeNacionalItem& rest = Nacional();
    // The same "DPS" type is used to pack the request and to interpret its answer; the two must
    // stay paired.
    return rest.MontarResposta(Visitor, Chamar(Visitor, "POST", url, rest.MontarEnvio(Visitor, Xml, "DPS"), extras),
                               "DPS");
}

std::string TkvoConsultarNFSePorRpsEL30::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& /*Xml*/) {
    const std::string extras = ExtrasNacional();
    const std::string numero = Parametros().LoadParam("NumeroRPS", true, "");
    const std::string serie = Parametros().LoadParam("SerieRPS", true, "");
    // The service is asked by DPS identifier, so number and series are first combined into it and
    // then prepared as a path segment.
    const std::string idDps = kvo::SegmentoUrl("Id da DPS", GerarIdDPS(Visitor, numero, serie));
    const std::string url = TkvoEL30Collection::MontarUrl(Visitor, ssnConsultarNfsePorRps, idDps, extras);
    return Nacional().MontarResposta(Visitor, Chamar(Visitor, "GET", url, "", extras), "NFSe");
}

void TkvoConsultarNFSePorRpsProxyEL30::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The extras carry the token that MontarUrl requires, so they are copied to the inner command
    // before the base class runs.
    RepassarExtras(*this, EngineDoComando(Visitor).Comando("ConsultarNFSePorRPS"));
    TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

std::string TkvoCancelarNFSeEL30::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string extras = Extras();
    const std::string chave = Parametros().LoadParam("NumeroNFSe", true, "");
    // Only the key goes through SegmentoUrl; the "/eventos" part is added afterwards so that its
    // slash remains a path separator.
    const std::string url = TkvoEL30Collection::MontarUrl(
        Visitor, ssnCancelarNfse, kvo::SegmentoUrl("NumeroNFSe", chave) + "/eventos", extras);
    TkvoNFSeNacionalItem& rest = Nacional();
    return rest.MontarResposta(Visitor, Chamar(Visitor, "POST", url, rest.MontarEnvio(Visitor, Xml, "EVENTO"), extras),
                               "EVENTO");
}

std::string TkvoConsultarNFSeEL30::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& /*Xml*/) {
    const std::string extras = ExtrasNacional();
    const std::string chave = kvo::SegmentoUrl("NumeroNFSe", Parametros().LoadParam("NumeroNFSe", true, ""));
    const std::string url = TkvoEL30Collection::MontarUrl(Visitor, ssnConsultarNfse, chave, extras);
    return Nacional().MontarResposta(Visitor, Chamar(Visitor, "GET", url, "", extras), "NFSe");
}

std::string TkvoConsultarNFSeEL30::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    const std::string resposta = TkvoEL30Collection::TratarResposta(Visitor, Resposta);
    // A pending invoice is recognised by the tag EmProcessamento writes and becomes a P9999 error
    // pointing to the query by protocol. This runs after TratarResposta because that is what
    // produces the tag.
    if (resposta.find("<idDPS>") == std::string::npos) return resposta;
    return ErroP9999("Nota ainda nao processada pelo Ambiente Nacional. Utilize a consulta por protocolo.");
}

std::string TkvoConsultarLoteNFSeEL30::MontarXMLEnvio(TkvoCustomNFSe& /*Visitor*/) {
    // This XML is not transmitted: EnviarSOAP ignores its argument, reads the protocol again and
    // sends a GET with an empty body.
    return rtl::Format(kFmtChaveAcesso, {XmlEscapeBasic(Parametros().LoadParam("PROTOCOLO", true, ""))});
}

std::string TkvoConsultarLoteNFSeEL30::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& /*Xml*/) {
    const std::string extras = ExtrasNacional();
    const std::string protocolo = kvo::SegmentoUrl("Protocolo", Parametros().LoadParam("PROTOCOLO", true, ""));
    // Uses the same service address as the query by RPS, with the protocol in the path position
    // where that query puts the DPS identifier.
    const std::string url = TkvoEL30Collection::MontarUrl(Visitor, ssnConsultarNfsePorRps, protocolo, extras);
    return Nacional().MontarResposta(Visitor, Chamar(Visitor, "GET", url, "", extras), "NFSe");
}

std::string TkvoConsultarLoteProtocolo_ProxyNFSeEL30::ChecarParametroCabecalho(TkvoCustomNFSe& /*Visitor*/,
                                                                               const std::string& Resposta) {
    // Named entities become numeric ones, which an XML parser decodes to the same characters: "a
    // &lt; b" becomes "a &#60; b". A later plain-text replacement of "&lt;" would therefore not
    // turn this content into markup.
    return rtl::StringReplace(rtl::StringReplace(Resposta, "&lt;", "&#60;", rtl::rfReplaceAll), "&gt;", "&#62;",
                              rtl::rfReplaceAll);
}

}  // namespace kvo::kvoEL30Collection
