/*
 * Signs DPS documents, posts them to the national REST interface and queries the resulting NFS-e
 * by access key, by DPS or by batch protocol. A command reads its parameters, takes its address
 * from the engine, sends through the TkvoNFSeNacionalItem that Nacional() gives and has that same
 * object turn the answer into XML. Which reader is used depends on the city's collection, and the
 * query by DPS also on a city setting. Signing relies on the engine's "CorrigirXml" command, whose
 * response, not the caller's text, is what gets signed. The unified commands at the end only adapt
 * the ABRASF flows.
 */
#include "framework/kvoNacionalDPS.h"

#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/kvoCustomNFSe.h"
#include "engine/kvoSignerX.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalEventos.h"
#include "platform/rtl/format.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

namespace kvo {

using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeSignatureException;

// The body lives in this unit rather than in the header, so other units can link against it only
// for the bases instantiated below.
template <class Base>
TkvoNFSeNacionalItem& TkvoComandoNacional<Base>::Nacional() const {
    return TkvoNFSeNacionalItem::Padrao();
}

// A national command over a further Base needs its own line here; without it the program fails to
// link with Nacional() undefined.
template class TkvoComandoNacional<TkvoEnviarAbrasfItem>;
template class TkvoComandoNacional<TkvoConsultarNFSeAbrasfItem>;
template class TkvoComandoNacional<TkvoConsultarNFSePorRpsAbrasfItem>;
template class TkvoComandoNacional<TkvoConsultarLoteRpsAbrasfItem>;

namespace {

constexpr const char* kJson = "application/json";

// The collections whose query by access key answers in the national form.
bool RespostaNacionalNaConsulta(TkvoCustomNFSe& Engine) {
    // The name is upper-cased before comparing, so an entry added to the list must be in capitals
    // or it can never match.
    const std::string nome = rtl::UpperCase(Engine.ConfiguracoesWebService().CollectionName());
    for (const char* colecao : {"NACIONAL", "BETHA", "SIL20", "SIM", "FIORILLI20"})
        if (nome == colecao) return true;
    return false;
}

// The events text placed just before every closing NFSe tag of aXml.
std::string InserirEventos(const std::string& aXml, const std::string& aEventos) {
    // With no events the XML comes back untouched. Otherwise "<NFSe>a</NFSe>" with events "<E/>"
    // becomes "<NFSe>a<E/></NFSe>", which keeps the events inside the note they belong to.
    if (aEventos.empty()) return aXml;
    return rtl::StringReplace(aXml, "</NFSe>", aEventos + "</NFSe>", rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

}  // namespace

// ---- utilities -----------------------------------------------------------------------------

void TkvoCorrigeXmlNFSeNacional::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls TkvoXMLItem directly, stepping over the ABRASF parent, so none of that parent's own
    // corrections reach the text.
    TkvoXMLItem::InternalExecute(Visitor);
    SetResponse(Parametros().LoadParam("XML", false, ""));
}

void TkvoCorrigeCaracteresXmlNFSeNacional::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The parent does run here, but the response is then set from the "XML" parameter and not from
    // what the parent answered.
    TkvoCorrigeCaracteresXmlAbrasf::InternalExecute(Visitor);
    SetResponse(RemoverDeclaracaoXml(UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, ""))));
}

void TkvoDescompactarXmlZip::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    // Goes straight to Padrao() because this class has no Nacional(); a provider's override of
    // DescompactarXmlZip is therefore not used by this command.
    SetResponse(TkvoNFSeNacionalItem::Padrao().DescompactarXmlZip(Visitor, Parametros().LoadParam("XML", true, "")));
}

// ---- signing -------------------------------------------------------------------------------

void TkvoAssinar_NFSeNacional_SignerX::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    // Whatever fails in loading, correcting or signing leaves as a signature exception with the
    // same message, so callers have one type to catch. The response is set only after signing has
    // succeeded.
    try {
        std::string xml = Parametros().LoadParam("XML", true, "");
        AssinarXmlEnvioLoteRps(xml, *Visitor);
        SetResponse(xml);
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(rtl::ExceptionMessage(e));
    }
}

void TkvoAssinar_NFSeNacional_SignerX::ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) {
    // The parent configures first, so the two national settings below have the last word. The
    // signature type is only a starting value: AssinarXmlEnvioLoteRps sets it again before each
    // kind of signature.
    TkvoAssinar_ProxyNFSe_SignerX::ConfigurarAssinador(Signer, Visitor);
    Signer.SetTipoAssinatura(taInfDPS);
    Signer.SetTransformacoesPermitidas(tpAmbas);
}

// Works from the inside out: corrects the XML, signs the infDPS elements, then the infNFSe if the
// city asks for it. Each step takes the text the previous one produced. Xml is both input and
// output.
void TkvoAssinar_NFSeNacional_SignerX::AssinarXmlEnvioLoteRps(std::string& Xml, TkvoCustomNFSe& Visitor) {
    TkvoSignerX signer;
    rtl::TStringList ids;
    ConfigurarAssinador(signer, Visitor);
    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", Xml);
    corrigir.Execute(&Visitor);
    std::string xml = corrigir.Response();

    const TConfiguracoesWebService& ws = Visitor.ConfiguracoesWebService();
    if (ws.GerarAssinaturaRps()) {
        signer.SetTipoAssinatura(TipoAssinaturaRPS());
        // Regenerating must come before the Ids are collected, since the list below has to name
        // Ids that exist in the text being signed.
        if (ws.IdRpsAutomatico()) signer.RegerarIds(Visitor, xml);
        Visitor.RetornaIdRPS(xml, ids, ComandoGetIdxPath());
        // A city that demands DPS signatures gets an error here instead of an unsigned document.
        // With GerarAssinaturaRps off, the whole block is passed over and a missing Id raises
        // nothing.
        if (ids.Count() == 0)
            throw EkvoNFSeSignatureException("Não foi encontrado nenhum infDPS com Id para assinar");
        std::vector<std::string> lista;
        lista.reserve(static_cast<size_t>(ids.Count()));
        for (int i = 0; i < ids.Count(); ++i) lista.push_back(ids.Strings(i));
        xml = signer.AssinarCada(xml, lista);
    }
    // Without an Id attribute name there is no infNFSe reference to sign, so that step is
    // skipped rather than signing an element chosen at random.
    std::string idLote;
    if (ws.GerarAssinaturaXml() && !ws.IdTag().empty() &&
        TryGetXPathValue(xml, std::string(kXPathInfNFSe) + "/@" + ws.IdTag(), idLote) && !idLote.empty()) {
        xml = TratarValorXml(xml, Visitor.RemoverAcentos());
        signer.SetTipoAssinatura(TipoAssinaturaLote());
        xml = signer.Assinar(xml, idLote);
    }
    // The caller's text is replaced only at this point, so an exception in an earlier step leaves
    // it as it was.
    Xml = rtl::Format("%s%s", {R"(<?xml version="1.0" encoding="utf-8"?>)", xml});
}

// ---- sending -------------------------------------------------------------------------------

std::string TkvoEnviarDPSNFSeNacional::MontarXMLEnvio(TkvoCustomNFSe& /*Visitor*/) {
    // The caller's XML is the message itself; no envelope is put round it.
    return Parametros().LoadParam("XML", true, "");
}

// The city setting decides the body: the XML as it stands, or JSON with the XML packed by
// MontarEnvio. The collection, independently of that, decides the reader, and the readers expect
// different types: "NFSe" for the national one, "DPS" for the generic one.
std::string TkvoEnviarDPSNFSeNacional::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string extras = ExtrasNacional();
    const std::string endereco = Visitor.GetEnviarAddress(RetornaTipoServico(), "");
    TkvoNFSeNacionalItem& nacional = Nacional();
    const std::string resposta =
        FormatoPayloadXml(Visitor)
            ? nacional.SendByRest(Visitor, "POST", endereco, "application/xml", Xml, extras)
            : nacional.SendByRest(Visitor, "POST", endereco, kJson, nacional.MontarEnvio(Visitor, Xml, "DPS"), extras);
    return IsColecaoNacional(Visitor) ? nacional.MontarRespostaNacional(Visitor, resposta, "NFSe")
                                      : nacional.MontarResposta(Visitor, resposta, "DPS");
}

std::string TkvoEnviarDPSNFSeNacional::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // The found flag is ignored: a missing nDPS is no error here, whereas AntesEnvio raises for
    // it.
    TryGetXPathValue(RemoverDeclaracaoXml(Xml), R"(//*[local-name()="nDPS"])", numero);
    return numero;
}

// Builds one key per DPS as document_number_series: CNPJ 12345678000199, nDPS 15 and serie 1 give
// "12345678000199_15_1". XML without any infDPS directly under a DPS yields an empty list and no
// error, but a DPS lacking one of the three values stops the send.
void TkvoEnviarDPSNFSeNacional::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    Lista.Clear();
    TkvoXPath envio;
    envio.SetXml(RemoverDeclaracaoXml(XmlEnvio));
    const int quantidade = envio.SelectNodes(R"(//*[local-name()="DPS"]/*[local-name()="infDPS"])")
                               ? envio.SelectedNodes().Count()
                               : 0;
    // XPath positions start at 1 and count among siblings, so the DPS elements must share one
    // parent for index i to reach the i-th of them.
    for (int i = 1; i <= quantidade; ++i) {
        const std::string prestador = rtl::Format(
            R"(//*[local-name()="DPS"][%d]//*[local-name()="infDPS"]//*[local-name()="prest"]/*[local-name()="CNPJ" or local-name()="CPF"])",
            {i});
        if (!envio.SelectSingleNode(prestador))
            throw EkvoNFSeException(
                "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ/CPF do "
                "Prestador no XML de envio");
        const std::string documento = envio.SelectedNode().Text();
        std::string chave[2];
        const char* campos[] = {"nDPS", "serie"};
        // The order of campos fixes the key: chave[0] is the number and chave[1] the series.
        for (int c = 0; c < 2; ++c) {
            const std::string selecao = rtl::Format(
                R"(//*[local-name()="DPS"][%d]//*[local-name()="infDPS"]/*[local-name()="%s"])",
                {i, campos[c]});
            if (!envio.SelectSingleNode(selecao))
                throw EkvoNFSeException(
                    "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                    {campos[c]});
            chave[c] = envio.SelectedNode().Text();
        }
        Lista.Add(NormalizeCnpj(documento) + "_" + chave[0] + "_" + chave[1]);
    }
}

// ---- queries -------------------------------------------------------------------------------

std::string TkvoConsultarNFSeNacional::MontarXMLEnvio(TkvoCustomNFSe& /*Visitor*/) {
    // EnviarSOAP ignores this XML and builds its GET from the same parameter. Escaping keeps
    // characters such as "&" from breaking the element.
    return rtl::Format(kFmtChaveAcesso, {XmlEscapeBasic(Parametros().LoadParam("NumeroNFSe", true, ""))});
}

std::string TkvoConsultarNFSeNacional::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& /*Xml*/) {
    // "NumeroNFSe" carries the access key here. It is checked before the address is put together,
    // so an unusable key raises without any request being made.
    const std::string chave = SegmentoUrl("NumeroNFSe", Parametros().LoadParam("NumeroNFSe", true, ""));
    const std::string url = Visitor.GetEnviarAddress(RetornaTipoServico(), "") + "/" + chave;
    TkvoNFSeNacionalItem& nacional = Nacional();
    const std::string resposta = nacional.SendByRest(Visitor, "GET", url, kJson, "", ExtrasNacional());
    return RespostaNacionalNaConsulta(Visitor) ? nacional.MontarRespostaNacional(Visitor, resposta, "NFSe")
                                               : nacional.MontarResposta(Visitor, resposta, "NFSe");
}

std::string TkvoConsultarNFSePorRpsNacional::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The CNPJ is upper-cased just as in the address EnviarSOAP builds, so both show the same
    // form.
    return rtl::Format(kFmtDpsConsulta, {XmlEscapeBasic(rtl::UpperCase(Visitor.CNPJ())),
                                         XmlEscapeBasic(Parametros().LoadParam("NumeroRPS", true, "")),
                                         XmlEscapeBasic(Parametros().LoadParam("SerieRPS", true, ""))});
}

std::string TkvoConsultarNFSePorRpsNacional::MontarRespostaConsulta(TkvoCustomNFSe& Visitor,
                                                                    const std::string& Resposta) {
    return Nacional().MontarRespostaNacional(Visitor, Resposta, "NFSe");
}

std::string TkvoConsultarNFSePorRpsNacional::ConsultarEventos(TkvoCustomNFSe& Visitor,
                                                              const std::string& aChave) {
    // Passing Nacional() makes the event lookup use a provider's transport when the command
    // overrides it.
    return ConsultarEventosNacional(Visitor, Nacional(), aChave);
}

// Mode 1 asks for the DPS, takes the access key from the answer and fetches the NFS-e with a
// second GET. Mode 2 reads the NFS-e from the first answer. Both then insert the events. Any other
// mode makes one GET by CNPJ, series and number and looks up no events.
std::string TkvoConsultarNFSePorRpsNacional::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& /*Xml*/) {
    const std::string extras = ExtrasNacional();
    const std::string numero = Parametros().LoadParam("NumeroRPS", true, "");
    const std::string serie = Parametros().LoadParam("SerieRPS", true, "");
    // Blanks are trimmed and text that is no number counts as 0, so " 2 " selects mode 2 and "abc"
    // the address by CNPJ.
    const int modo = rtl::StrToIntDef(rtl::Trim(LerChaveNacional(Visitor, "Nacional_ModoConsultaDps", "0")), 0);
    TkvoNFSeNacionalItem& nacional = Nacional();
    auto get = [&](const std::string& url) { return nacional.SendByRest(Visitor, "GET", url, kJson, "", extras); };
    // The access key of an answer about a DPS; empty when it has none or is no JSON object.
    auto chaveDe = [](const std::string& resposta) {
        // Parsing with exceptions turned off gives a discarded value for malformed text; that is
        // no object, so the result is an empty key instead of an exception.
        const auto json = nlohmann::ordered_json::parse(resposta, nullptr, false);
        if (!json.is_object() || !json.contains("chaveAcesso") || !json["chaveAcesso"].is_string())
            return std::string();
        return json["chaveAcesso"].get<std::string>();
    };

    if (modo == 1 || modo == 2) {
        const std::string idDps = SegmentoUrl("Id da DPS", GerarIdDPS(Visitor, numero, serie));
        const std::string resposta = get(Visitor.GetEnviarAddress(ssnConsultarNfsePorRps, "") + "/" + idDps);
        if (modo == 1) {
            // The key may arrive with its "NFS" prefix, which the address must not carry:
            // "NFS3550" becomes "3550".
            const std::string chave = rtl::StringReplace(chaveDe(resposta), "NFS", "", rtl::rfReplaceAll);
            // Without a key there is nothing to fetch, so the command answers a fixed error node
            // as ordinary XML, without raising and without a second request.
            if (chave.empty())
                return "<erro><codigo>E2404</codigo><descricao>Nao foi gerada uma NFS-e com o identificador "
                       "de DPS informado</descricao></erro>";
            const std::string nfse = MontarRespostaConsulta(
                Visitor, get(Visitor.GetEnviarAddress(ssnConsultarNfse, "") + "/" + SegmentoUrl("chaveAcesso", chave)));
            return InserirEventos(nfse, ConsultarEventos(Visitor, chave));
        }
        const std::string nfse = MontarRespostaConsulta(Visitor, resposta);
        const std::string chave = chaveDe(resposta);
        // An answer without a key, such as an error, is returned as read, because events can only
        // be looked up by key.
        return chave.empty() ? nfse : InserirEventos(nfse, ConsultarEventos(Visitor, chave));
    }
    // Series comes before number in the address, the reverse of MontarXMLEnvio: number 15 of
    // series 1 ends in "/1/15".
    const std::string url = Visitor.GetEnviarAddress(RetornaTipoServico(), "") + "/" +
                            SegmentoUrl("CNPJ", rtl::UpperCase(Visitor.CNPJ())) + "/" +
                            SegmentoUrl("SerieRPS", serie) + "/" + SegmentoUrl("NumeroRPS", numero);
    return nacional.MontarResposta(Visitor, get(url), "NFSe");
}

void TkvoConsultarLoteRpsNacional::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the root class rather than the ABRASF parent, so the parent's batch flow does not run
    // and the request below is the whole command.
    TkvoCollectionItem::InternalExecute(Visitor);
    try {
        const std::string extras = ExtrasNacional();
        const std::string protocolo = SegmentoUrl("Protocolo", Parametros().LoadParam("Protocolo", true, ""));
        const std::string url = Visitor->GetEnviarAddress(ssnConsultarLoteRps, "") + "/" + protocolo;
        const std::string resposta = Nacional().SendByRest(*Visitor, "GET", url, kJson, "", extras);
        SetResponse(Nacional().MontarResposta(*Visitor, resposta, "LoteDps"));
    } catch (const std::exception& e) {
        // A rejected "Protocolo" is wrapped as well as a failed request, since the segment check
        // sits inside the try.
        throw EkvoNFSeException("Ocorreu um erro ao consultar lote: " + rtl::ExceptionMessage(e));
    }
}

// ---- unified commands ----------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeNacional::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                      const std::string& Resposta,
                                                                      const TkvoCollectionItem& /*Comando*/) {
    // The XML is extracted first because the header step works on that result. Comando is not
    // consulted, so the treatment is the same whichever command answered.
    return ChecarParametroCabecalho(Visitor, ExtrairXmlResposta(Visitor, Resposta));
}

void TkvoConsultarNota_ProxyNFSeNFSeNacional::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem& consulta = EngineDoComando(Visitor).Comando("ConsultarNFSe");
    // The Extras must be handed over before the parent runs, because its flow is what executes
    // "ConsultarNFSe"; later they would miss the request.
    RepassarExtras(*this, consulta);
    TkvoConsultarNota_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

}  // namespace kvo
