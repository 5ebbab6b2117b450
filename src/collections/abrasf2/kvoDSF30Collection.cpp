/*
 * Carries the national-standard commands of this provider over REST: each command builds a URL
 * from the engine's address, sends the document by POST or queries by GET, and passes the JSON
 * answer to MontarRespostaNacional. That method gives back XML in every case it can read, either
 * the unpacked document or a list of error messages, so the callers handle rejection and success
 * alike. A POST body is XML or JSON as the city's setting says. The RQ4 generation at the end
 * accepts only synchronous requests and, for a file, a single RPS.
 */
#include "collections/abrasf2/kvoDSF30Collection.h"

#include <array>
#include <exception>

#include <nlohmann/json.hpp>

#include "framework/kvoCollectionUtils.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "framework/kvoAbrasf22Collection.h"
#include "platform/rtl/format.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoDSF30Collection {

using kvoNFSeException::EkvoException;
using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;

namespace {

using Json = nlohmann::ordered_json;

// Content type of the JSON POST and also of the GET query, which has no body.
constexpr const char* kJson = "application/json";

constexpr std::array kTabela{
    Substitui<TkvoEnviarDpsDSF30>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeDSF30>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSeDSF30>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsDSF30>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarLoteRpsDSF30>("ConsultarLoteRPS"),
    Substitui<TkvoEnviar_ProxyNFSeDSF30>("Enviar_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeDSF30>("GerarXMLPorRQ4_ViaProxy"),
};

// POST of the document: the XML itself or packed in the JSON body, as the city says.
std::string Postar(TkvoCustomNFSe& aVisitor, TkvoNFSeNacionalItem& aRest, const std::string& aUrl,
                   const std::string& aXml, const char* aTipo, const std::string& aExtras) {
    // In the XML form the document is the body itself and aTipo plays no part. In the JSON form
    // aTipo ("DPS" or "EVENTO") tells MontarEnvio which kind of document it is packing.
    if (FormatoPayloadXml(aVisitor))
        return aRest.SendByRest(aVisitor, "POST", aUrl, "application/xml", aXml, aExtras);
    return aRest.SendByRest(aVisitor, "POST", aUrl, kJson, aRest.MontarEnvio(aVisitor, aXml, aTipo), aExtras);
}

}  // namespace

// The national commands come first so that the table can replace some of them; those it does not
// list stay as inherited.
void TkvoDSF30Collection::RegisterItems() {
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterDSF30Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoDSF30Collection>(kDSF30CollectionName);
}

// ---- answers -------------------------------------------------------------------------------

TkvoNFSeDSF30Item& TkvoNFSeDSF30Item::Instancia() {
    // Built on the first call and shared by every later caller, so state kept in this object would
    // carry over from one command to another.
    static TkvoNFSeDSF30Item item;
    return item;
}

// Tipo selects both the JSON member that holds the packed XML and the root used for an error list.
// A rejection by the service is a normal return value; an exception means the answer could not be
// read, for instance because it is not JSON.
std::string TkvoNFSeDSF30Item::MontarRespostaNacional(TkvoCustomNFSe& Engine, const std::string& Resposta,
                                                      const std::string& Tipo) {
    try {
        const Json resposta = Json::parse(Resposta);
        // Callers write "NFSe" and "EVENTO"; upper case makes the comparison independent of that
        // spelling.
        const std::string tipo = rtl::UpperCase(Tipo);
        std::string membro;
        std::string raiz;
        if (tipo == "NFSE") {
            membro = "nfseXmlGZipB64";
            raiz = "DPSRetorno";
        } else if (tipo == "EVENTO") {
            membro = "eventoXmlGZipB64";
            raiz = "EventoRetorno";
        } else {
            throw EkvoException("Erro ao montar Json de envio");
        }

        std::string xml;
        // The packed document wins: when its member is present, an "erros" array in the same
        // answer is not looked at.
        if (resposta.is_object() && resposta.contains(membro)) {
            xml = DescompactarXmlZip(&Engine, TextoMembroJson(resposta, membro.c_str()));
        } else {
            std::string lista;
            // An answer that is an array or a scalar gets end() here and finishes with the generic
            // message. For {"erros":[{"codigo":"E10","mensagem":"A<B"}]} the loop adds one message
            // with code E10 and the text A&lt;B, escaped so that the service's wording cannot
            // break the XML.
            const auto erros = resposta.is_object() ? resposta.find("erros") : resposta.end();
            if (resposta.is_object() && erros != resposta.end() && erros->is_array())
                for (const Json& erro : *erros)
                    lista += rtl::Format(kFmtMensagemRetorno, {XmlEscapeBasic(TextoMembroJson(erro, "codigo")),
                                                               XmlEscapeBasic(TextoMembroJson(erro, "mensagem"))});
            // Reached with nothing collected when "erros" is missing, is not an array or is empty.
            // The E999 entry ensures that a failure carries at least one message.
            if (lista.empty())
                lista = rtl::Format(kFmtMensagemRetorno,
                                    {"E999", "Erro desconhecido, entre em contato com o suporte técnico."});
            xml = rtl::Format(kFmtListaMensagemRetorno, {raiz, lista, raiz});
        }
        // Unpacked documents and error lists both leave through here, with the encoding repaired
        // and no XML declaration.
        return RemoverDeclaracaoXml(RepararUtf8Nacional(xml));
    } catch (const std::exception& e) {
        // Failures of parsing or unpacking are raised again as one exception type, with the
        // original message kept in the text.
        throw EkvoNFSeException("Ocorreu um erro inesperado ao obter o XML de Resposta. %s", {rtl::ExceptionMessage(e)});
    }
}

// ---- commands ------------------------------------------------------------------------------

std::string TkvoEnviarDpsDSF30::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The two kinds differ on purpose: what goes out is a "DPS", while what comes back is read as
    // an "NFSe".
    const std::string url = Visitor.GetEnviarAddress(RetornaTipoServico(), "");
    const std::string resposta = Postar(Visitor, Nacional(), url, Xml, "DPS", ExtrasNacional());
    return Nacional().MontarRespostaNacional(Visitor, resposta, "NFSe");
}

std::string TkvoCancelarNFSeDSF30::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // In this provider the "NumeroNFSe" parameter carries the invoice's key, which goes into the
    // event document here and, depending on the city, into the URL in EnviarSOAP.
    const std::string chave = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", false, "");
    std::string motivo = Parametros().LoadParam("MotivoCancelamento", false, "");
    // The motive is optional for the caller but not left blank in the event; the code is passed on
    // even when empty.
    if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;
    return Nacional().MontarCancelaNacional(Visitor, chave, codigo, motivo);
}

std::string TkvoCancelarNFSeDSF30::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string extras = Extras();
    const std::string chave = Parametros().LoadParam("NumeroNFSe", true, "");
    std::string url = Visitor.GetEnviarAddress(ssnCancelarNfse, "");
    // Only the exact setting "1" leaves the key out. With a base address B and key K, the default
    // gives B/K/eventos and "1" gives B/eventos.
    if (LerChaveNacional(Visitor, "CancelamentoSemChaveNaUrl", "0") != "1")
        url += "/" + kvo::SegmentoUrl("NumeroNFSe", chave);
    url += "/eventos";
    const std::string resposta = Postar(Visitor, Nacional(), url, Xml, "EVENTO", extras);
    return Nacional().MontarRespostaNacional(Visitor, resposta, "EVENTO");
}

// The key in the URL is the whole query, so the prepared XML is ignored and the GET goes out with
// an empty body.
std::string TkvoConsultarNFSeDSF30::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& /*Xml*/) {
    const std::string chave = kvo::SegmentoUrl("NumeroNFSe", Parametros().LoadParam("NumeroNFSe", true, ""));
    const std::string url = Visitor.GetEnviarAddress(ssnConsultarNfse, "") + "/" + chave;
    const std::string resposta = Nacional().SendByRest(Visitor, "GET", url, kJson, "", ExtrasNacional());
    return Nacional().MontarRespostaNacional(Visitor, resposta, "NFSe");
}

std::string TkvoConsultarNFSePorRpsDSF30::MontarRespostaConsulta(TkvoCustomNFSe& Visitor,
                                                                 const std::string& Resposta) {
    return Nacional().MontarRespostaNacional(Visitor, Resposta, "NFSe");
}

// Returns the document untouched, in place of whatever preparation the inherited send would apply.
std::string TkvoEnviar_ProxyNFSeDSF30::PrepararXmlParaEnvio(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return Xml;
}

// ---- RQ4 generation ------------------------------------------------------------------------

void TkvoGerarXMLPorRQ4_ProxyNFSeDSF30::CarregarParametros(TkvoCustomNFSe* Visitor) {
    // The inherited loading must run first, as the input read on the next line comes from it.
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::CarregarParametros(Visitor);
    const std::string& entrada = GetRQ4File();
    // The input is either RQ4 content, recognized by "formato=rq4", or a file path. Content ends
    // the check here, because it could not be opened as a file. For a path, one INCLUIRRPS passes
    // and two raise the exception.
    if (rtl::ContainsText(entrada, "formato=rq4")) return;
    // A path: the provider takes one RPS per file.
    if (CountOccurrences("INCLUIRRPS", rtl::ReadTextFile(entrada)) > 1)
        throw EkvoNFSeException("Padrão DSF30 não aceita inclusão em lote.");
}

void TkvoGerarXMLPorRQ4_ProxyNFSeDSF30::TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    // A missing entry counts as asynchronous and is refused. Case and surrounding spaces do not
    // matter, so " True " is accepted.
    if (!rtl::SameText(rtl::Trim(GetExtraParam(extras, "EnvioSincrono", false)), "true"))
        throw EkvoNFSeOperacaoIndisponivelException("Geração de XML Assíncrono não disponível para o padrão DSF30.");
    Visitor->SetMappingFileName(kMappingEnvioSincrono);
    const std::string quebra = Visitor->Executar("RetornaStringQuebraDeLinha");
    const std::string marcador = Visitor->ConfiguracoesImpressao().LineDelimiter();
    // An empty delimiter means there is nothing to translate. With the delimiter "|" the text
    // "A|B" becomes A, the engine's line break, then B; ignoring case matters for delimiters that
    // contain letters.
    if (!marcador.empty()) Xml = rtl::StringReplace(Xml, marcador, quebra, rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

}  // namespace kvo::kvoDSF30Collection
