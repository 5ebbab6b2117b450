/*
 * Adapts the national-layout NFSe commands to one provider: it builds a signed cancellation event,
 * normalises answers and derives a print address. Answers of the send, the cancellation and the
 * invoice query pass through TratarResposta, which fetches the invoice through ObterXmlNFSe,
 * gathers errors under one XmlRetorno, or gives the answer back as it came. A fetch happens only
 * once the host named in the answer has matched a configured server. The cancellation is filled
 * from the innermost template outwards and signed after that.
 */
#include "collections/abrasf2/kvoCittaWeb20Collection.h"

#include <array>
#include <chrono>
#include <exception>

#include "framework/kvoCollectionUtils.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoFusoHorario.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/format.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoCittaWeb20Collection {

using kvoNFSeException::EkvoNFSeCheckParams;
using kvoNFSeException::EkvoNFSeComunicationServerErrorException;
using kvoNFSeException::EkvoNFSeException;

namespace {

constexpr const char* kFmtXmlRetorno = "<XmlRetorno>%s</XmlRetorno>";
constexpr const char* kDeclaracao = R"(<?xml version="1.0" encoding="utf-8"?>)";

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSCittaWeb20>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeCittaWeb20>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSeCittaWeb20>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsAbrasfNaoDisponivel>("ConsultarNFSePorRPS"),
    Substitui<TkvoObterLinkImpressaoNFSeCittaWeb20>("ObterLinkImpressaoNfse"),
    Substitui<TkvoEnviar_ProxyNFSeAbrasfNaoDisponivel>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeCittaWeb20>("EnviarSincrono_ViaProxy"),
};

// "host[:port]" of an https address, lower-cased; empty for any other address or one that
// carries credentials.
std::string AutoridadeHttps(const std::string& aUrl) {
    // The port stays in the result and no default is added: a host part "Srv:8443" followed by
    // "/nfse" gives "srv:8443", which does not equal plain "srv".
    const std::string url = rtl::Trim(aUrl);
    if (!rtl::StartsText("https://", url)) return {};
    const std::string resto = url.substr(8);
    const std::string autoridade = resto.substr(0, resto.find_first_of("/?#"));
    // Text before an "@" is not the host, and URL parsers disagree on whether a backslash ends it,
    // so either could make the compared host differ from the contacted one.
    if (autoridade.empty() || autoridade.find('@') != std::string::npos || autoridade.find('\\') != std::string::npos)
        return {};
    return rtl::LowerCase(autoridade);
}

// An address named by an answer may only lead to where the city's requests go already.
void ExigirHostDaCidade(TkvoCustomNFSe& aEngine, const std::string& aUrl) {
    const std::string autoridade = AutoridadeHttps(aUrl);
    // This must come before the loop: section values that are not https addresses also yield an
    // empty authority, and an empty one here would match them.
    if (autoridade.empty())
        throw EkvoNFSeException("O endereço da NFSe na resposta não é um endereço https válido.");
    const std::string secao = aEngine.IsComponenteNacional()
                                  ? (aEngine.Ambiente() == akProducao ? "PRODUCAO" : "HOMOLOGACAO")
                                  : GetCitySection(aEngine.Cidade(), aEngine.ArquivoLocais(), aEngine.Ambiente());
    rtl::TStringList valores;
    aEngine.GetServersIni().ReadSectionValues(secao, valores);
    for (int i = 0; i < valores.Count(); ++i)
        if (AutoridadeHttps(valores.ValueFromIndex(i)) == autoridade) return;
    throw EkvoNFSeException("O endereço da NFSe na resposta não pertence aos servidores da cidade.");
}

std::string Preencher(TkvoCustomNFSe& aEngine, const std::string& aNome, const std::vector<std::string>& aValores) {
    // Compressing comes before filling, so CompressXML does not touch the inserted values. Callers
    // escape plain text themselves and pass ready XML fragments as they are.
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aEngine.LoadTemplate(aNome)), aValores);
}

}  // namespace

void TkvoCittaWeb20Collection::RegisterItems() {
    // The national items go in first because the table replaces entries among them.
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterCittaWeb20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoCittaWeb20Collection>(kCittaWeb20CollectionName);
}

// ---- answers -------------------------------------------------------------------------------

std::string TkvoCittaWeb20Collection::ObterXmlNFSe(TkvoCustomNFSe& Engine, const std::string& Url,
                                                   const std::string& Status) {
    std::string xml;
    try {
        // The host check sits inside the try, so a refused address reaches the caller as the same
        // communication exception as a failed or empty GET.
        ExigirHostDaCidade(Engine, Url);
        xml = TkvoNFSeNacionalItem::Padrao().SendByRest(Engine, "GET", rtl::Trim(Url), "application/xml", "", "");
        if (xml.empty()) throw EkvoNFSeException("Não foi possível obter o xml da NFSe.");
    } catch (const std::exception& e) {
        throw EkvoNFSeComunicationServerErrorException("Ocorreu um erro durante a comunicação com o servidor. %s",
                                                       {rtl::ExceptionMessage(e)});
    }
    // A cStat of 100 with Status "EMITIDA" gets an xStat of EMITIDA right after it. If xStat
    // already appears anywhere, or there is no closing cStat, the text stays as it was.
    if (!rtl::ContainsText(xml, "xStat"))
        xml = rtl::StringReplace(xml, "</cStat>", "</cStat><xStat>" + XmlEscapeBasic(Status) + "</xStat>", rtl::rfNone);
    return xml;
}

std::string TkvoCittaWeb20Collection::TratarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta) {
    if (!IsWellFormedXml(Resposta)) return Resposta;
    xml::Document doc(Resposta);

    const xml::Node noStatus = doc.SelectSingleNode(
        R"(//*[local-name()="status"]|//*[local-name()="statusProcessamento"]|//*[local-name()="StatusProcessamento"])");
    if (noStatus) {
        const std::string status = noStatus.Text();
        const std::string maiusculo = rtl::UpperCase(status);
        // PROCESSADO may stand anywhere in the status, so "Processado com sucesso" counts. With a
        // url element the invoice is fetched; without one the answer itself is compressed and
        // returned. Either way Erros elements are not looked at.
        if (maiusculo == "EMITIDA" || maiusculo == "CANCELADA" || maiusculo.find("PROCESSADO") != std::string::npos) {
            const xml::Node url = doc.SelectSingleNode(R"(//*[local-name()="url"])");
            const std::string xml = url ? ObterXmlNFSe(Engine, url.Text(), status) : Resposta;
            return TkvoCustomNFSe::CompressXML(xml);
        }
    }

    std::string erros;
    for (const xml::Node& no : doc.SelectNodes(R"(//*[local-name()="Erros"])")) erros += no.Xml();
    if (!IsBlank(erros)) return rtl::Format(kFmtXmlRetorno, {JoinTrimmedLines(erros)});

    const xml::Node retorno = doc.SelectSingleNode(R"(//*[local-name()="XmlRetorno"])");
    if (!retorno) return Resposta;
    // E9999 stands when no child is named Code or Codigo. Other texts are joined with spaces: Code
    // 12, Message "Falha" and Detail "CNPJ" give Codigo 12 and Descricao "Falha CNPJ".
    std::string codigo = "E9999";
    std::string descricao;
    for (const xml::Node& filho : retorno.ChildNodes()) {
        // A stack trace is the provider's internals, never part of the message.
        const std::string nome = rtl::UpperCase(filho.LocalName());
        const std::string texto = nome == "STACKTRACE" ? std::string() : filho.Text();
        if (nome == "CODE" || nome == "CODIGO")
            codigo = texto;
        else
            descricao = descricao.empty() ? texto : descricao + " " + texto;
    }
    return rtl::Format(kFmtXmlRetorno, {"<Erros><Codigo>" + XmlEscapeBasic(codigo) + "</Codigo><Descricao>" +
                                        XmlEscapeBasic(descricao) + "</Descricao></Erros>"});
}

// ---- commands ------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSCittaWeb20::TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) {
    if (!IsWellFormedXml(Resposta)) return Resposta;
    const xml::Document doc(Resposta);
    // Unlike in TratarResposta, a plain status element does not count here; without one of these
    // two names the answer is kept.
    const xml::Node status =
        doc.SelectSingleNode(R"(//*[local-name()="statusProcessamento" or local-name()="StatusProcessamento"])");
    return status && rtl::ContainsText(status.Text(), "SUCESSO") ? XmlEnvio : Resposta;
}

std::string TkvoCancelarNFSeCittaWeb20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string chave = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", false, "");
    std::string motivo = Parametros().LoadParam("MotivoCancelamento", false, "");
    if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;

    // This is the innermost of three layers: it goes into pedido, and pedido into evento. The
    // fragments are inserted unescaped, since escaping would turn their elements into text.
    const std::string cancelamento = Preencher(Visitor, "CancelarNfse.xml", {XmlEscape(codigo), XmlEscape(motivo)});
    const std::string tipoEvento = ObterCodigoEventoNacional(0, false);
    // The date and time in the municipality, with its own offset.
    const std::string dataHora =
        DataHoraMunicipio(Visitor.ObterCodigoIBGE(), std::chrono::system_clock::now(), Visitor.FusoHorario());
    const std::string pedido =
        Preencher(Visitor, "PedRegEvento.xml",
                  {XmlEscape(chave + tipoEvento), AmbienteParaTpAmb(Visitor.Ambiente()), dataHora,
                   XmlEscape(rtl::UpperCase(Visitor.CNPJ())), XmlEscape(chave), cancelamento});
    // For key K and event type T, the request receives KT, the event KT001, and the signature is
    // asked for EVTKT001. Both layers share one dataHora, so they agree on the moment.
    const std::string id = chave + tipoEvento + "001";
    const std::string evento = PreencherTemplate("Evento.xml", CompactXmlText(Visitor.LoadTemplate("Evento.xml")),
                                                 {XmlEscape(id), dataHora, "0", pedido});
    return kDeclaracao + JoinTrimmedLines(AssinarEventoNacional(Visitor, evento, "EVT" + id));
}

void TkvoObterLinkImpressaoNFSeCittaWeb20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    try {
        const std::string xml = RemoverDeclaracaoXml(Parametros().LoadParam("XML", true, ""));
        std::string id;
        // An Id of "NFS123" becomes "123", and the address ends in "/123/pdf". Malformed XML, a
        // missing infNFSe and an Id of just "NFS" all leave id empty and raise the error below.
        if (IsWellFormedXml(xml) && TryGetXPathValue(xml, R"(//*[local-name()="infNFSe"]/@Id)", id))
            id = rtl::StringReplace(id, "NFS", "", rtl::rfReplaceAll);
        if (id.empty()) throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parametro Xml.");
        const std::string base = Visitor->GetEnviarAddress(ssnOther, "NFSe");
        SetResponse(rtl::Format("%s/%s/pdf", {base, kvo::SegmentoUrl("Id da NFSe", id)}));
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Ocorreu um erro ao obter link de impressao: " + rtl::ExceptionMessage(e));
    }
}

}  // namespace kvo::kvoCittaWeb20Collection
