/*
 * Registers the operations of the national NFS-e collection and holds the routines they share for
 * talking to the national REST interface. A request document is compacted, compressed to Base64
 * and put into a JSON member by MontarEnvio, then sent by SendByRest. The answer goes through
 * MontarResposta for a generic XML wrapping, or through MontarRespostaNacional, which unpacks the
 * embedded document or turns the error list into messages. City settings, read through
 * LerChaveNacional, choose between JSON and XML payloads and tune the transport. The compression
 * helper is one process-wide object created on first use.
 */
#include "framework/kvoNacionalCollection.h"

#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/kvoCollection.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"
#include "framework/kvoNacionalImpressao.h"
#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/corrado/corrado.h"
#include "platform/rtl/format.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

namespace kvo {

using kvoNFSeException::EkvoException;
using kvoNFSeException::EkvoNFSeCheckParams;
using kvoNFSeException::EkvoNFSeComunicationServerErrorException;
using kvoNFSeException::EkvoNFSeException;

namespace {

constexpr const char* kErroRespostaInesperada = "Ocorreu um erro inesperado ao obter o XML de Resposta. %s";
constexpr const char* kErroMontarJson = "Erro ao montar Json de envio";
constexpr const char* kMarcaDiscriminacao = "#####DISCRIMINACAO#####";

using Json = nlohmann::ordered_json;

std::string Tag(const std::string& aNome, const std::string& aConteudo) {
    return rtl::Format(kFmtTag, {aNome, aConteudo, aNome});
}

// "codigo", else "Codigo", else the "codigo" of the last entry when the node is a list.
std::string CampoErro(const Json& aNo, const char* aMinusculo, const char* aMaiusculo) {
    std::string valor = rtl::Trim(TextoMembroJson(aNo, aMinusculo));
    if (valor.empty()) valor = rtl::Trim(TextoMembroJson(aNo, aMaiusculo));
    // A list has no named members, so both lookups above gave empty text and its last entry is
    // asked instead.
    if (valor.empty() && aNo.is_array() && !aNo.empty()) valor = TextoMembroJson(aNo.back(), aMinusculo);
    return valor;
}

// A JSON object carrying one of the error members of the national answers.
bool RespostaJsonDeErro(const std::string& aCorpo) {
    // With exceptions switched off, text that is not JSON parses to a discarded value, which is
    // not an object. An HTML error page therefore gives false instead of raising.
    const Json corpo = Json::parse(aCorpo, nullptr, false);
    return corpo.is_object() && (corpo.contains("erro") || corpo.contains("erros") || corpo.contains("Erros"));
}

// The result is JSON text, which the caller parses again. An empty list comes back as "[]", which
// later yields neither code nor description and ends in the unknown-error message.
std::string UltimaEntrada(const Json& aLista) {
    return aLista.is_array() && !aLista.empty() ? aLista.back().dump() : aLista.dump();
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------

void TkvoNacionalCollection::RegisterItems() {
    TkvoAbrasfCollection::RegisterItems();
    AddItem<TkvoCorrigeXmlNFSeNacional>("CorrigirXml", true);
    AddItem<TkvoAssinar_NFSeNacional_SignerX>("AssinarXML", true);
    AddItem<TkvoEnviarDPSNFSeNacional>("EnviarLoteRPS", true);
    AddItem<TkvoConsultarLoteRpsNacional>("ConsultarLoteRPS", true);
    AddItem<TkvoConsultarNFSeNacional>("ConsultarNFSe", true);
    AddItem<TkvoConsultarNFSePorRpsNacional>("ConsultarNFSePorRPS", true);
    AddItem<TkvoCancelarNFSeNacional>("CancelarNFSe", true);
    AddItem<TkvoConsultarSituacaoLoteRpsAbrasfNaoDisponivel>("ConsultarSituacaoLoteRPS", true);
    AddItem<TkvoConsultarNotasTomadasAbrasfNaoDisponivel>("ConsultarNotasTomadas", true);
    AddItem<TkvoCorrigeCaracteresXmlNFSeNacional>("CorrigirCaracteresXml", true);
    AddItem<TkvoGerarRegisterXmlNFSeNFSeNacional>("GerarRegisterXml", true);
    AddItem<TkvoDescompactarXmlZip>("DescompactarXmlZip", true);
    AddItem<TkvoAssinar_NFSeNacional_SignerX>("AssinarXML_ViaProxy", true);
    AddItem<TkvoCancelarNota_ProxyNFSeNFSeNacional>("CancelarNota_ViaProxy", true);
    AddItem<TkvoConsultarNota_ProxyNFSeNFSeNacional>("ConsultarNota_ViaProxy", true);
    AddItem<TkvoEnviar_ProxyNFSeNacional>("Enviar_ViaProxy", true);
    AddItem<TkvoEnviarSincrono_ProxyNFSeNacional>("EnviarSincrono_ViaProxy", true);
    AddItem<TkvoObterLinkImpressaoNFSeNacional>("ObterLinkImpressaoNfse", true);
    AddItem<TkvoObterPDFNFSeNacional>("ObterPdfExporta", true);
}

void RegisterNacionalCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoNacionalCollection>(kNacionalCollectionName);
}

// ---- unit routines -------------------------------------------------------------------------

TkvoGovUtils& ObterGovUtils() {
    // call_once keeps concurrent first calls from building two objects. If the constructor throws,
    // the flag stays unset and the next call tries again. The object belongs to this function;
    // callers only borrow the reference.
    static std::once_flag criado;
    static std::unique_ptr<TkvoGovUtils> utils;
    std::call_once(criado, [] { utils = std::make_unique<TkvoGovUtils>(); });
    return *utils;
}

std::string LerChaveNacional(TkvoCustomNFSe& Engine, std::string_view Chave, std::string_view Padrao) {
    return ReadCityIniString(Engine.ArquivoLocais(), Engine.Cidade(), Chave, Padrao, Engine.Ambiente());
}

bool FormatoPayloadXml(TkvoCustomNFSe& Engine) {
    // JSON is the default: a missing key, or a value other than "xml" in whatever letter case,
    // selects it.
    return rtl::SameText(rtl::Trim(LerChaveNacional(Engine, "Nacional_FormatoPayload", "json")), "xml");
}

bool IsColecaoNacional(TkvoCustomNFSe& Engine) {
    return rtl::SameText(Engine.ConfiguracoesWebService().CollectionName(), kNacionalCollectionName);
}

std::string RepararUtf8Nacional(const std::string& Texto) {
    if (!ObterGovUtils().isXmlUTF8(Texto)) return Texto;
    // Only text that is UTF-8 read one byte per character changes; real UTF-8 stays intact.
    const std::string bytes = rtl::Utf8ToCp1252(Texto);
    // Mis-read text such as "Ã©" becomes the bytes C3 A9, which are valid UTF-8 for "é", so it is
    // repaired. A genuine "é" becomes the single byte E9, which is not valid UTF-8, so the text is
    // returned untouched.
    if (bytes == Texto || !rtl::IsValidUtf8(bytes)) return Texto;
    // The round trip must give back the same text. It fails when the conversion lost characters
    // that CP1252 cannot hold, and then the input is kept.
    return rtl::Cp1252ToUtf8(bytes) == Texto ? bytes : Texto;
}

// Gives empty text for a node that is not an object, a missing member and a null alike, so callers
// need no checks of their own. A string comes without its quotes, and other values come as JSON
// text, so the number 404 gives "404".
std::string TextoMembroJson(const Json& aNo, const char* aNome) {
    if (!aNo.is_object()) return {};
    const auto it = aNo.find(aNome);
    if (it == aNo.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string RemoverDeclaracaoXml(const std::string& Texto) {
    // Matches this one spelling, ignoring case. A declaration with single quotes, other spacing or
    // another encoding stays in the text.
    return rtl::StringReplace(Texto, R"(<?xml version="1.0" encoding="utf-8"?>)", "",
                              rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

std::string SegmentoUrl(std::string_view aNome, std::string_view aValor) {
    const std::string valor = rtl::Trim(aValor);
    // Separators and ".." are refused rather than encoded, because the value must stay one segment
    // and not change the path, query or fragment around it. An empty value would make the segment
    // vanish.
    if (valor.empty() || valor.find_first_of("/?#\\") != std::string::npos ||
        valor.find("..") != std::string::npos)
        throw EkvoNFSeCheckParams("Valor inválido para \"%s\": não pode ser parte de um endereço",
                                  {std::string(aNome)});
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9" and a space becomes "%20". The unsigned
    // type keeps c >> 4 within 0 to 15 for bytes above 7F, as the index into kHex requires.
    for (unsigned char c : valor) {
        const bool livre = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (livre) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string AmbienteParaTpAmb(TAmbienteKind Ambiente) {
    switch (Ambiente) {
        case akProducao: return "1";
        case akHomologacao: return "2";
    }
    // Reached when the environment is neither of the two cases; the caller then gets empty text.
    return {};
}

std::string GerarIdDPS(TkvoCustomNFSe& Engine, const std::string& Numero, const std::string& Serie) {
    const std::string documento = rtl::UpperCase(Engine.CNPJ());
    // Up to 11 characters is taken as a CPF, type "1", and anything longer as a CNPJ, type "2".
    // This is decided before the padding, which brings both to 14 positions.
    const std::string tipo = rtl::CodePointLength(documento) <= 11 ? "1" : "2";
    // The zero padding keeps each field at its place in the identifier: series "1" becomes "00001"
    // and number "123" becomes "000000000000123".
    return "DPS" + Engine.ObterCodigoIBGE() + tipo + rtl::PadLeft(documento, 14, '0') +
           rtl::PadLeft(Serie, 5, '0') + rtl::PadLeft(Numero, 15, '0');
}

// ---- TkvoNFSeNacionalItem ------------------------------------------------------------------

TkvoNFSeNacionalItem& TkvoNFSeNacionalItem::Padrao() {
    // Created at the first call and shared by all callers afterwards; the language guarantees that
    // this first construction happens once even with several threads.
    static TkvoNFSeNacionalItem padrao;
    return padrao;
}

std::string TkvoNFSeNacionalItem::SendByRest(TkvoCustomNFSe& Engine, const std::string& Verbo,
                                             const std::string& Url, const std::string& ContentType,
                                             const std::string& Corpo, const std::string& Extras,
                                             const std::string& Usuario, const std::string& Senha,
                                             const TkvoCabecalhosRest& Cabecalhos) {
    TkvoCorrado cliente;
    cliente.SetContentType(ContentType);
    for (const auto& [nome, valor] : Cabecalhos) cliente.AddHeader(nome, valor);
    const std::string encoding = LerChaveNacional(Engine, "WebServiceEncoding", "");
    cliente.SetEncoding(encoding);
    // Basic authentication needs both values; with either one empty it is not set.
    if (!Usuario.empty() && !Senha.empty()) cliente.SetBasicAuth(Usuario, Senha);
    // The engine's transport settings carry the client certificate (name, file, password),
    // the extra authorities and the proxy; TLS is always verified.
    cliente.Connection() = Engine.GetGov().Http();
    // These assignments must follow the copy of the whole connection settings above, which would
    // otherwise overwrite them.
    cliente.Connection().CertificateName = Engine.NomeCertificado().Text();
    cliente.Connection().CertificatePath = Engine.CaminhoCertificado();
    cliente.Connection().CertificatePassword = Engine.SenhaCertificado();
    const std::string versao = LerChaveNacional(Engine, "HttpVersion", "");
    // Without the key the client keeps its own version setting; a value that is not a number is
    // passed as 0.
    if (!versao.empty()) cliente.SetHttpVersion(rtl::StrToIntDef(rtl::Trim(versao), 0));
    // The authorization value is the "Senha" entry of Extras, not the Senha argument, which serves
    // basic authentication alone.
    const std::string autorizacao = rtl::Trim(GetExtraParam(Extras, "Senha", false));
    const long timeOut = Engine.TimeOut();
    try {
        // This library setting takes the authorization as an argument of the call, while the other
        // two paths set it on the client first.
        if (rtl::UpperCase(Engine.HttpLibs()) == "SBB")
            return cliente.RequestWithAction(Verbo, Url, "", ContentType, timeOut, autorizacao, Corpo);
        cliente.SetAuthorization(autorizacao);
        if (encoding == "UTF-8") return cliente.RequestUtf8(Verbo, Url, timeOut, Corpo);
        return cliente.Request(Verbo, Url, timeOut, Corpo);
    } catch (const ECorradoError& e) {
        // The national interface answers a refused document with an HTTP error status and its
        // error list as a JSON object: that list is the answer the readers turn into messages.
        if (e.HttpStatus() >= 400 && CorpoDeErroEhResposta(e.HttpStatus(), e.Body())) return e.Body();
        // Covers failures without an HTTP error status as well as error statuses whose body is not
        // an accepted error list, such as an HTML page.
        throw EkvoNFSeComunicationServerErrorException(
            "Ocorreu um erro durante a comunicação com o servidor: " + rtl::ExceptionMessage(e));
    } catch (const std::exception& e) {
        throw EkvoNFSeComunicationServerErrorException(
            "Ocorreu um erro durante a comunicação com o servidor: " + rtl::ExceptionMessage(e));
    }
}

bool TkvoNFSeNacionalItem::CorpoDeErroEhResposta(int /*Status*/, const std::string& Corpo) const {
    // The status plays no part here: the body alone decides, and it must be a JSON object with one
    // of the known error members.
    return RespostaJsonDeErro(Corpo);
}

std::string TkvoNFSeNacionalItem::MontarEnvio(TkvoCustomNFSe& Engine, const std::string& Xml,
                                              const std::string& Tipo) {
    // Line breaks inside the service description are content and must survive the compacting. The
    // description is therefore swapped for a marker, the rest is compacted, and the original text
    // is put back.
    const std::string descricao = ExtractTagValue("xDescServ", Xml);
    std::string compacto;
    if (!descricao.empty() && descricao.find('\n') != std::string::npos) {
        compacto = CompactXmlText(rtl::StringReplace(Xml, descricao, kMarcaDiscriminacao, rtl::rfReplaceAll));
        compacto = rtl::StringReplace(compacto, kMarcaDiscriminacao, descricao, rtl::rfReplaceAll);
    } else {
        compacto = CompactXmlText(Xml);
    }
    std::string membroDps = kMembroDpsNacional;
    std::string membroEvento = kMembroEventoNacional;
    // The national collection uses fixed member names. Other collections that borrow this routine
    // read theirs from the city's settings, with a common default for both.
    if (!IsColecaoNacional(Engine)) {
        membroDps = LerChaveNacional(Engine, "CampoEnvio", kMembroLotePadrao);
        membroEvento = LerChaveNacional(Engine, "CampoEvento", kMembroLotePadrao);
    }
    const std::string tipo = rtl::UpperCase(Tipo);
    std::string membro;
    if (tipo == "DPS")
        membro = membroDps;
    else if (tipo == "EVENTO")
        membro = membroEvento;
    else
        throw EkvoException(kErroMontarJson);
    // Compression comes after the description is restored, so the package holds the full document.
    const std::string pacote = ObterGovUtils().CompressBase64Gz(compacto);
    // Both values are escaped because they are placed inside JSON strings of the template.
    return rtl::FillTemplate(Engine.LoadTemplate("JsonEnvio.txt"), {JsonEscape(membro), JsonEscape(pacote)});
}

std::string TkvoNFSeNacionalItem::DescompactarXmlZip(TkvoCustomNFSe* /*Engine*/, const std::string& Texto) {
    try {
        std::string xml = ObterGovUtils().DecompressBase64Gz(rtl::Trim(Texto), true, 0);
        // "&#13;" is an escaped carriage return. Control characters are stripped only when such a
        // reference is present; other documents keep theirs.
        if (rtl::ContainsText(xml, "&#13;"))
            xml = RemoveControlChars(rtl::StringReplace(xml, "&#13;", "", rtl::rfReplaceAll));
        // The text is repaired first and loses its XML declaration second, so callers can embed
        // the result in another document.
        xml = RemoverDeclaracaoXml(RepararUtf8Nacional(xml));
        // Thrown inside the try, so the caller receives this message behind the general
        // decompression prefix, as an EkvoNFSeException.
        if (xml.empty())
            throw EkvoNFSeCheckParams("Verifique se o conteúdo informado é um xml compactado válido");
        return xml;
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Ocorreu um erro ao descompactar o XML: " + rtl::ExceptionMessage(e));
    }
}

std::string TkvoNFSeNacionalItem::MontarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta,
                                                 const std::string& /*Tipo*/) {
    try {
        // In XML mode the answer is already the document and gets no XmlRetorno wrapper, unlike
        // both JSON-mode results below.
        if (FormatoPayloadXml(Engine)) return RemoverDeclaracaoXml(RepararUtf8Nacional(Resposta));
        // The first character decides. An answer that starts with "[" or with a blank is not
        // parsed and goes into the wrapper as it came.
        if (rtl::StartsStr("{", Resposta)) {
            const Json objeto = Json::parse(Resposta);
            return Tag("XmlRetorno", RepararUtf8Nacional(JsonToXml(objeto, {})));
        }
        return Tag("XmlRetorno", Resposta);
    } catch (const std::exception& e) {
        throw EkvoNFSeException(kErroRespostaInesperada, {rtl::ExceptionMessage(e)});
    }
}

// Differs from MontarResposta in knowing the national answer's members. Tipo, in any letter case,
// chooses the member that holds the packed document and the tag that wraps the messages when that
// member is absent. Failures in either mode leave as EkvoNFSeException with the same lead text,
// including those raised by the unpacking.
std::string TkvoNFSeNacionalItem::MontarRespostaNacional(TkvoCustomNFSe& Engine,
                                                         const std::string& Resposta,
                                                         const std::string& Tipo) {
    if (FormatoPayloadXml(Engine)) {
        try {
            return RemoverDeclaracaoXml(RepararUtf8Nacional(Resposta));
        } catch (const std::exception& e) {
            throw EkvoNFSeException(kErroRespostaInesperada, {rtl::ExceptionMessage(e)});
        }
    }
    try {
        const Json resposta = Json::parse(Resposta);
        if (!resposta.is_object()) throw EkvoException("A resposta não é um objeto JSON");
        const std::string tipo = rtl::UpperCase(Tipo);
        std::string membro;
        std::string tag;
        if (tipo == "NFSE") {
            membro = "nfseXmlGZipB64";
            tag = "DPSRetorno";
        } else if (tipo == "EVENTO") {
            membro = "eventoXmlGZipB64";
            tag = "EventoRetorno";
        } else if (tipo == "LOTEDFE") {
            const auto lote = resposta.find("LoteDFe");
            // A batch with entries is answered from inside this block. A missing or empty one
            // falls through to the error reading below, with membro still empty.
            if (lote != resposta.end() && lote->is_array() && !lote->empty()) {
                std::string principal;
                std::string eventos;
                for (const Json& entrada : *lote) {
                    const std::string documento = DescompactarXmlZip(&Engine, TextoMembroJson(entrada, "ArquivoXml"));
                    // An entry with "TipoEvento" is an event and is wrapped in a tag named after
                    // its type; events are collected in the order received. An entry without it is
                    // the main document, and if several lack it the last one replaces the earlier
                    // ones.
                    if (entrada.is_object() && entrada.contains("TipoEvento")) {
                        eventos += Tag(TextoMembroJson(entrada, "TipoEvento"), documento) + "\r\n";
                    } else {
                        principal = RemoverDeclaracaoXml(documento);
                    }
                }
                // Returns without the final clean-up of this method, since DescompactarXmlZip
                // already applied it to each document.
                return rtl::Format(kFmtConsultaEventos, {principal, eventos});
            }
            tag = "ConsultaEventos";
        } else {
            throw EkvoException(kErroMontarJson);
        }

        std::string documento;
        if (!membro.empty() && resposta.contains(membro)) {
            documento = DescompactarXmlZip(&Engine, TextoMembroJson(resposta, membro.c_str()));
        } else {
            // The first member found wins, in the order "erro", "erros", "Erros". From a list only
            // the last entry is kept, so an answer with two errors reports the second.
            Json no;
            if (resposta.contains("erro"))
                no = resposta["erro"];
            else if (resposta.contains("erros"))
                no = Json::parse(UltimaEntrada(resposta["erros"]));
            else if (resposta.contains("Erros"))
                no = Json::parse(UltimaEntrada(resposta["Erros"]));
            else
                throw EkvoNFSeComunicationServerErrorException("Não foi possível obter o retorno do WebService.");
            std::string codigo = CampoErro(no, "codigo", "Codigo");
            std::string descricao = CampoErro(no, "descricao", "Descricao");
            // The substitute applies when both are empty. A code without a description, or the
            // reverse, is passed on as it is.
            if (codigo.empty() && descricao.empty()) {
                codigo = "E999";
                descricao = "Erro desconhecido, entre em contato com o suporte técnico.";
            }
            // Code and description are plain text from the JSON, so characters such as "&" must be
            // escaped before they enter the XML.
            const std::string mensagem =
                rtl::Format(kFmtMensagemRetorno, {XmlEscapeBasic(codigo), XmlEscapeBasic(descricao)});
            documento = rtl::Format(kFmtListaMensagemRetorno, {tag, mensagem, tag});
        }
        // Serves both branches: it changes nothing more in an unpacked document that is already
        // repaired, but the message list built from the JSON has not been repaired before.
        return RemoverDeclaracaoXml(RepararUtf8Nacional(documento));
    } catch (const std::exception& e) {
        throw EkvoNFSeException(kErroRespostaInesperada, {rtl::ExceptionMessage(e)});
    }
}

}  // namespace kvo
