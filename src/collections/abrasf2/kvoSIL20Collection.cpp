/*
 * Registers the SIL20 provider's commands over those of TkvoNacionalCollection and supplies the
 * steps in which this provider differs. A request is filled from a model, signed when the settings
 * ask for it, placed in the provider's template and wrapped in an envelope before it is sent. The
 * batch query instead reads a DPS with a REST GET, and cancellation posts a signed national event
 * over HTTP. The _ViaProxy items are the unified entry points. Settings read through the engine,
 * above all EmissorNacional, choose between the ABRASF RPS layout and the national DPS/NFSe layout
 * when answers are read and print XML is built.
 */
#include "collections/abrasf2/kvoSIL20Collection.h"

#include <array>
#include <chrono>
#include <exception>
#include <vector>

#include "collections/toolkit/kvoComponentesToolkit.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoFusoHorario.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAbrasfItem.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoAtualizarArquivosNFSe.h"
#include "framework/kvoCollectionUtils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/format.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoSIL20Collection {

using kvoNFSeException::EkvoNFSeAddressException;
using kvoNFSeException::EkvoNFSeCheckParams;
using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeImpressaoException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;
using kvoNFSeException::EkvoNFSeProxyException;

namespace {

// The provider's messages, kept in the form its service documents them (UTF-8 read as Latin-1;
// "possÃ\u00ADvel" holds an invisible soft hyphen).
constexpr const char* kErroCnpjPonteiro =
    "Erro ao processar o retorno do envio: n\u00C3\u00A3o foi poss\u00C3\u00ADvel encontrar o CNPJ do Prestador "
    "no XML de envio";
// The placeholder receives the field that was not found: Numero, Serie or Tipo.
constexpr const char* kErroChavePonteiro =
    "Erro ao gerar arquivos-ponteiros: n\u00C3\u00A3o foi poss\u00C3\u00ADvel encontrar valor chave \"%s\"";
constexpr const char* kErroLoteRq4 =
    "Gera\u00C3\u00A7\u00C3\u00A3o de XML em lote n\u00C3\u00A3o \u00C3\u00A9 suportado para o padr\u00C3\u00A3o SIL20.";
// The number shown is the position of the note in the query result, counted from 1, not the number
// printed on the note.
constexpr const char* kErroNfseRegistro =
    "N\u00C3\u00A3o foi poss\u00C3\u00ADvel encontrar a NFSe n\u00C2\u00BA %d na consulta";
constexpr const char* kSemHomologacao =
    "Não existem servidores de Homologação para esse município.\r\n"
    "Para testar a comunicação, utilize as seguintes configurações:\r\n"
    "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";
constexpr const char* kErroUrlDps = "Nao foi possivel obter a URL para consulta de DPS.";
constexpr const char* kDeclaracaoUtf8 = R"(<?xml version="1.0" encoding="utf-8"?>)";
constexpr const char* kXPathNfseNacional = R"(//*[local-name()="NFSe"])";

// Each entry ties a command name to the class that serves it here. Callers look commands up by
// these strings, so a changed name cuts the link without a compile error. ConsultarNFSe has no
// entry, although the note query below asks the engine for it by name.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSSIL20>("EnviarLoteRPS"),
    Substitui<TkvoConsultarLoteRpsSIL20>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarSituacaoLoteSIL20>("ConsultarSituacaoLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsSIL20>("ConsultarNFSePorRPS"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAbrasf>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoCorrigeXmlAbrasf>("CorrigirXml"),
    Substitui<TkvoExtractEscapedContentAbrasf>("ExtractEscapedContent"),
    Substitui<TkvoRetornaChaveAbrasf>("RetornaChave"),
    Substitui<TkvoGerarRegisterXmlNFSeSil20>("GerarRegisterXml"),
    Substitui<TkvoCorrigeCaracteresXmlAbrasf>("CorrigirCaracteresXml"),
    Substitui<TkvoAtualizarAquivosNFSe>("AtualizarArquivosNFSe"),
    Substitui<TkvoCancelarNFSeSil20>("CancelarNFSe"),
    Substitui<TkvoAssinarXMLSIL20>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeSIL20>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSIL20>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeSIL20>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeSIL20>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeSIL20>("ConsultarNota_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSIL20>("GerarXMLPorRQ4_ViaProxy"),
};

// Only the text 1, after trimming, switches a setting on. A missing key reads as 0, and words such
// as true count as off.
bool ChaveLigada(TkvoCustomNFSe& aEngine, const char* aChave) {
    return rtl::Trim(LerChaveNacional(aEngine, aChave, "0")) == "1";
}

bool EhEmissorNacional(TkvoCustomNFSe& aEngine) { return ChaveLigada(aEngine, "EmissorNacional"); }

// This setting is parsed as a boolean instead of being compared with 1 as in ChaveLigada. Text
// that cannot be parsed means the queries go unsigned.
bool AssinaConsultas(TkvoCustomNFSe& aEngine) {
    return rtl::StrToBoolDef(rtl::Trim(LerChaveNacional(aEngine, "PossuiAssinaturaConsulta", "0")), false);
}

// Both namespaces fall back to the same ABRASF default. With neither configured they are equal,
// and TrocarNamespaceDps then replaces a text with itself.
std::string NamespaceSIL(TkvoCustomNFSe& aEngine) {
    return rtl::Trim(LerConfigProvedor(aEngine, kSIL20CollectionName, kChaveNamespaceSIL, kNamespaceAbrasfPadrao));
}

std::string NamespaceAbrasf(TkvoCustomNFSe& aEngine) {
    return rtl::Trim(LerConfigProvedor(aEngine, kSIL20CollectionName, kChaveNamespaceAbrasf, kNamespaceAbrasfPadrao));
}

// The address of a kind, trimmed; empty when the servers file has none.
std::string EnderecoOuVazio(TkvoCustomNFSe& aEngine, TkvoServicoNfse aServico, const std::string& aNome = {}) {
    // Only the exception for a missing address becomes an empty string, which lets
    // ObterUrlConsultaDps try several kinds in turn. Other errors still reach the caller.
    try {
        return rtl::Trim(aEngine.GetEnviarAddress(aServico, aNome));
    } catch (const EkvoNFSeAddressException&) {
        return {};
    }
}

// The XML of the first element aLocalName of aXml; empty when aXml is no XML or has none.
std::string PrimeiroElemento(const std::string& aXml, const std::string& aLocalName) {
    if (!IsWellFormedXml(aXml)) return {};
    const xml::Document doc(aXml);
    const xml::Node no = doc.SelectSingleNode("//*[local-name()=" + xml::XPathLiteral(aLocalName) + "]");
    return no ? no.Xml() : std::string();
}

// "Cnpj.xml" or "Cpf.xml" with the engine's document.
std::string BlocoDocumento(TkvoCustomNFSe& aEngine) {
    return FragmentoCpfCnpj(aEngine, aEngine.CNPJ());
}

// The GET of the DPS of aProtocolo, as XML.
std::string LerDps(TkvoCustomNFSe& aEngine, const std::string& aUrl, const std::string& aProtocolo,
                   const std::string& aExtras) {
    TkvoNFSeNacionalItem& rest = TkvoNFSeNacionalItem::Padrao();
    // The slash is added here, so aUrl must arrive without one at its end; ObterUrlConsultaDps
    // strips it.
    const std::string resposta = rest.SendByRest(aEngine, "GET", aUrl + "/" + SegmentoUrl("Protocolo", aProtocolo),
                                                 "application/json", "", aExtras);
    return rest.MontarResposta(aEngine, resposta, "DPS");
}

// aFormato with each quoted "%s" replaced, in order, by the value as an XPath literal.
std::string PreencherSelecao(std::string aFormato, const std::vector<std::string>& aValores) {
    // The search position moves past each inserted literal, so a value that itself contains a
    // quoted placeholder is not filled again. The four replaced characters include both quotes,
    // because the XPath literal brings its own. For example, the value 12 turns text()="%s" into a
    // comparison with the quoted literal 12. Surplus values are ignored and surplus placeholders
    // stay as they are.
    size_t inicio = 0;
    for (const std::string& valor : aValores) {
        const size_t pos = aFormato.find("\"%s\"", inicio);
        if (pos == std::string::npos) break;
        const std::string literal = xml::XPathLiteral(valor);
        aFormato.replace(pos, 4, literal);
        inicio = pos + literal.size();
    }
    return aFormato;
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------

void TkvoSIL20Collection::RegisterItems() {
    // The base items go in first and this provider's table second, so that the table is applied
    // over names the base has already registered.
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSIL20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSIL20Collection>(kSIL20CollectionName);
}

// Brings the different answers to one form, testing them in a fixed order: a compressed note, then
// erros elements, then a bare XmlRetorno. The first match decides the result. An answer that is
// not well-formed XML, or matches none of these, is returned unchanged.
std::string TkvoSIL20Collection::TratarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta) {
    if (!IsWellFormedXml(Resposta)) return Resposta;
    const xml::Document doc(Resposta);

    const xml::Node pacote = doc.SelectSingleNode(R"(//*[local-name()="xmlGZipB64"])");
    // An xmlGZipB64 element that is present but blank does not count as a note, so the error
    // checks below still run.
    if (pacote && !rtl::Trim(pacote.Text()).empty()) {
        std::string xml = TkvoNFSeNacionalItem::Padrao().DescompactarXmlZip(&Engine, pacote.Text());
        const xml::Node situacao = doc.SelectSingleNode(R"(//*[local-name()="situacao"])");
        if (situacao && rtl::UpperCase(situacao.Text()) == "CANCELADA") {
            // The note inside the package does not carry the cancelled state, which stands beside
            // it in situacao. The cancellation block, stamped with the current clock time, is
            // therefore inserted just before the closing NFSe tag, where later readers of the note
            // find it.
            const std::string cancelamento =
                PreencherModelo(Engine, "CancelamentoNfse.xml", {DateTimeToIsoMs(rtl::Now())});
            xml = TkvoCustomNFSe::CompressXML(
                rtl::StringReplace(xml, "</NFSe>", cancelamento + "</NFSe>", rtl::rfIgnoreCase));
        }
        return xml;
    }

    std::string erros;
    // All erros elements are joined under one XmlRetorno root, so several errors still form a
    // single document.
    for (const xml::Node& no : doc.SelectNodes(R"(//*[local-name()="erros"])")) erros += rtl::Trim(no.Xml());
    if (!IsBlank(erros)) return rtl::Format("<XmlRetorno>%s</XmlRetorno>", {JoinTrimmedLines(erros)});

    const xml::Node retorno = doc.SelectSingleNode(R"(//*[local-name()="XmlRetorno"])");
    if (retorno) {
        // An XmlRetorno without erros holds only a message. It is turned into the same codigo and
        // descricao structure under the fixed code P9999, and its text is escaped because reading
        // it has already decoded the entities.
        const std::string erro = rtl::Format("<erros><codigo>%s</codigo><descricao>%s</descricao></erros>",
                                             {"P9999", XmlEscapeBasic(retorno.Text())});
        return rtl::Format("<XmlRetorno>%s</XmlRetorno>", {erro});
    }
    return Resposta;
}

// ---- shared steps ----------------------------------------------------------------------------

void ChecarAmbienteHomologacao(TkvoCustomNFSe& Engine) {
    // Production passes without reading the setting. In homologation the city must have the key
    // set to 1; since the default is empty, a city without the key is refused.
    if (Engine.Ambiente() == akHomologacao &&
        rtl::Trim(LerChaveNacional(Engine, "PossuiAmbienteHomologacao", "")) != "1")
        throw EkvoNFSeProxyException(kSemHomologacao);
}

// Finds the base address for reading a DPS. A dedicated NFSeConsultarDps address is used only if
// it differs from the note query address; if the two are equal, or both empty, the query-by-RPS
// address is taken instead. If the choice turns out empty, the note query address serves as the
// last fallback. The result can still be empty, and both callers raise an error then.
std::string ObterUrlConsultaDps(TkvoCustomNFSe& Engine) {
    const std::string nfse = EnderecoOuVazio(Engine, ssnConsultarNfse);
    const std::string dps = EnderecoOuVazio(Engine, ssnOther, "NFSeConsultarDps");
    std::string url = !rtl::SameText(dps, nfse) ? dps : EnderecoOuVazio(Engine, ssnConsultarNfsePorRps);
    if (url.empty()) url = nfse;
    // An address that does not mention /dps is derived from the note address by replacing the path
    // part or the operation name. For example, a path ending in /nfse/ becomes /dps/ here, and
    // /dps after the trailing slash is removed below.
    if (!rtl::ContainsText(url, "/dps")) {
        url = rtl::StringReplace(url, "/nfse", "/dps", rtl::rfReplaceAll | rtl::rfIgnoreCase);
        url = rtl::StringReplace(url, "ConsultarNFSe", "ConsultarDPS", rtl::rfReplaceAll | rtl::rfIgnoreCase);
    }
    url = rtl::Trim(url);
    while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
    return url;
}

std::string AplicarModeloSIL20(TkvoCustomNFSe& Engine, const std::string& aNome, const std::string& Xml) {
    // Only the template's own markers are filled: the document it carries is data.
    const std::string modelo = PreencherMarcadores(TkvoCustomNFSe::CompressXML(Engine.LoadTemplate(aNome)),
                                                   [&](const std::string& aMarcador) -> std::string {
                                                       // The SIL namespace has a default, so it is read
                                                       // through its own function. Any other marker is
                                                       // looked up in the provider settings under its own
                                                       // name and becomes empty if it is not set.
                                                       if (aMarcador == kChaveNamespaceSIL) return NamespaceSIL(Engine);
                                                       return LerConfigProvedor(Engine, kSIL20CollectionName,
                                                                                aMarcador, "");
                                                   });
    return FillDocumentTemplate(aNome, modelo, Xml);
}

// Documents without infDPS keep their namespace. The check for an empty SIL namespace matters
// because an empty search text gives the replacement nothing definite to look for.
std::string TrocarNamespaceDps(TkvoCustomNFSe& Engine, const std::string& aXml) {
    if (!rtl::ContainsText(aXml, "infDPS")) return aXml;
    const std::string sil = NamespaceSIL(Engine);
    if (sil.empty()) return aXml;
    return rtl::StringReplace(aXml, sil, NamespaceAbrasf(Engine), rtl::rfReplaceAll);
}

// The send and the print register must arrive at the same pointer file name for an RPS. Changing
// the rule on one side alone would keep the print step from finding the stored request.
std::string ChavePonteiroSIL20(const std::string& Cnpj, const std::string& Numero, const std::string& Serie,
                               const std::string& Tipo) {
    return NomeArquivoPonteiroImpressao(Cnpj, Numero, Serie, Tipo);
}

// Signs the element named by aElemento, so the name must match the element in the document. Both
// query builders call this after PrepararXmlResposta and before the outer template is applied,
// since a later change inside the signed element would invalidate its digest.
std::string TkvoUtilsSil20::AssinarXml(TkvoCustomNFSe& Engine, const std::string& Xml, const std::string& aElemento) {
    TkvoConfigSelvano config;
    config.ComPin = false;
    config.Elemento = aElemento;
    config.Transformacoes = tpAmbas;
    config.DadosAdicionais = daNenhum;
    return AssinarComSelvano(Engine, config, Xml, "");
}

// ---- send --------------------------------------------------------------------------------------

void TkvoEnviarLoteRPSSIL20::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    Parametros().Add("XML");
    Parametros().Add("Extras");
}

// The choice depends on the XML parameter, not on the text passed to PrepararXmlResposta, so the
// parameter must be set before the request is built. A document that mentions infNFSe takes the
// national template, and any other takes the RPS batch template.
std::string TkvoEnviarLoteRPSSIL20::RetornaNomeTemplate() const {
    return rtl::ContainsText(Parametros().GetParametroByName("XML"), "infNFSe") ? "NotaFiscalNacionalGerar.xml"
                                                                                 : "RecepcionarLoteRps.xml";
}

// The environment check sits in this step, so building a request in a refused environment fails
// before anything is sent.
std::string TkvoEnviarLoteRPSSIL20::PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    ChecarAmbienteHomologacao(Visitor);
    return AplicarModeloSIL20(Visitor, RetornaNomeTemplate(), Xml);
}

std::string TkvoEnviarLoteRPSSIL20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    std::string xml = PrepararXmlResposta(Visitor, Parametros().LoadParam("XML", false, ""));
    xml = EnvelopeXml(Visitor, xml);
    // The namespace swap comes last because the template and the envelope may bring in the SIL
    // namespace too, and it has to act on the complete text.
    return TrocarNamespaceDps(Visitor, xml);
}

// Fills the list with one pointer key for each RPS in the request, from the CNPJ, number, series
// and type. The list is emptied first, so a request without ListaRps, such as a national one,
// leaves it empty. A missing field raises an error instead of producing an incomplete key.
void TkvoEnviarLoteRPSSIL20::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    Lista.Clear();
    TkvoXPath lote;
    lote.SetXml(XmlEnvio);
    // Only direct children of ListaRps are counted. The ABRASF 2 layout nests another Rps inside
    // each declaration, and counting those as well would double the number.
    const int quantidade = lote.SelectNodes(R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])")
                               ? lote.SelectedNodes().Count()
                               : 0;
    // XPath positions start at 1. With two RPS in the batch, the loop builds paths with [1] and
    // [2], and each path limits the searches below to that RPS.
    for (int i = 1; i <= quantidade; ++i) {
        const std::string rps = rtl::Format(R"(//*[local-name()="Rps"][%d])", {i});
        if (!lote.SelectSingleNode(rps + R"(//*[local-name()="Prestador"]//*[local-name()="Cnpj"])"))
            throw EkvoNFSeException(kErroCnpjPonteiro);
        const std::string cnpj = lote.SelectedNode().Text();
        std::vector<std::string> chave;
        for (const char* campo : {"Numero", "Serie", "Tipo"}) {
            if (!lote.SelectSingleNode(rps + R"(//*[local-name()="IdentificacaoRps"]/*[local-name()=")" + campo + "\"]"))
                throw EkvoNFSeException(kErroChavePonteiro, {campo});
            chave.push_back(lote.SelectedNode().Text());
        }
        Lista.Add(ChavePonteiroSIL20(cnpj, chave[0], chave[1], chave[2]));
    }
}

// Outside national mode the answer only loses two forms of XML declaration. In national mode a
// successful answer carries just the data of the issued note, so the full note is rebuilt from the
// NFSe in the sent request. If the answer lacks a Retorno with SUCESSO, or the request holds no
// NFSe, the cleaned answer is returned instead.
std::string TkvoEnviarLoteRPSSIL20::TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) {
    std::string resposta =
        rtl::StringReplace(Resposta, R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "", rtl::rfReplaceAll);
    resposta = rtl::StringReplace(resposta, "<?xml version='1.0' encoding='UTF-8'?>", "", rtl::rfReplaceAll);
    TkvoCustomNFSe* engine = Visitor();
    if (engine == nullptr || !EhEmissorNacional(*engine)) return resposta;

    resposta = XmlUnescape(resposta);
    // Unescaping can expose a declaration that was hidden as text. It has to go before the next
    // parse, because a declaration in the middle of a document makes it malformed and
    // PrimeiroElemento would then return nothing.
    resposta = rtl::StringReplace(resposta, R"(<?xml version="1.0" encoding="UTF-8"?>)", "", rtl::rfReplaceAll);
    resposta = CompactXmlText(resposta);
    std::string retorno = PrimeiroElemento(resposta, "Retorno");
    if (retorno.empty() || !rtl::ContainsText(retorno, "SUCESSO")) return resposta;
    retorno = rtl::StringReplace(retorno, "<Retorno>", "", rtl::rfReplaceAll);
    retorno = rtl::StringReplace(retorno, "</Retorno>", "", rtl::rfReplaceAll);
    // The request carries its document inside CDATA, where the parser sees only text. Removing the
    // CDATA markers turns the note into elements that can be selected.
    const std::string nfse = PrimeiroElemento(RemoveCData(XmlEnvio), "NFSe");
    if (nfse.empty()) return resposta;
    // The sent note has 0 as its number. That whole element is replaced by the content of Retorno,
    // with its outer tags removed above, so the returned elements take its place inside the note.
    return rtl::StringReplace(nfse, "<nNFSe>0</nNFSe>", retorno, rtl::rfIgnoreCase);
}

// ---- signing -----------------------------------------------------------------------------------

void TkvoAssinarXMLSIL20::ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) {
    // The base configuration runs first so that the choices below override it.
    TkvoAssinar_ProxyNFSe_SignerX::ConfigurarAssinador(Signer, Visitor);
    // The ABRASF 2.x RPS element (its Ids are the ones rewritten when the city asks for it).
    Signer.SetElementName(R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])");
    Signer.SetTransformacoesPermitidas(tpAmbas);
    Signer.SetRemoverAcentos(false);
    // This flag also drives TipoAssinaturaRPS and ComandoGetIdxPath, so the signer must be
    // configured before either is asked.
    FXmlDps = rtl::ContainsText(Parametros().LoadParam("XML", false, ""), "infDPS");
    // A DPS document is signed at the note level and an RPS document at the batch level. The city
    // setting is read afterwards and wins over both.
    FTipoAssinaturaLote = FXmlDps ? taInfNFSe : taLoteRPS;
    // The signer finds the element of the batch kind by its local name, letter case ignored, so
    // the setting's spelling (any case) is the element signed.
    if (rtl::SameText(rtl::Trim(LerChaveNacional(Visitor, "ElementNameAssinatura", "")), "EnviarLoteRpsEnvio"))
        FTipoAssinaturaLote = taTsEnviarLoteRpsEnvio;
}

TkvoSignType TkvoAssinarXMLSIL20::TipoAssinaturaRPS() const {
    return FXmlDps ? taInfDPS : taInfDeclaracaoPrestacaoServico;
}

// Both spellings of the attribute, Id and id, are accepted because XPath names are case-sensitive.
std::string TkvoAssinarXMLSIL20::ComandoGetIdxPath() const {
    return FXmlDps ? R"(//*[local-name()="infDPS"]/@Id|//*[local-name()="infDPS"]/@id)"
                   : R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@Id|)"
                     R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@id)";
}

// Only the national note needs a path of its own; the other batch kinds, including the one chosen
// by the city setting, keep the base path.
std::string TkvoAssinarXMLSIL20::ObterXPathLote() const {
    return FTipoAssinaturaLote == taInfNFSe ? kXPathInfNFSe : TkvoAssinar_ProxyNFSe_SignerX::ObterXPathLote();
}

// ---- unified sends -----------------------------------------------------------------------------

void TkvoEnviar_ProxyNFSeSIL20::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Hands the XML and the extras to the send command, runs it and shapes its answer. The
    // parameters must be copied before Execute, because the command builds its request from its
    // own parameters.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    ChecarAmbienteHomologacao(engine);
    TkvoCollectionItem& comando = ObterComandoEnvio(engine);
    comando.Parametros().SetParametroByName("XML", Parametros().LoadParam("XML", false, ""));
    RepassarExtras(*this, comando);
    comando.Execute(&engine);
    SetResponse(MontarRetornoEnvio(comando.Response(), comando));
}

// Works like the unified send above, but passes the answer through PrepararXmlResposta instead of
// MontarRetornoEnvio. It makes no environment check of its own; TkvoEnviarLoteRPSSIL20 makes one
// while building its request.
void TkvoEnviarSincrono_ProxyNFSeSIL20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& comando = ObterComandoEnvio(engine);
    comando.Parametros().SetParametroByName("XML", Parametros().LoadParam("XML", false, ""));
    RepassarExtras(*this, comando);
    comando.Execute(&engine);
    SetResponse(PrepararXmlResposta(engine, comando.Response(), comando));
}

// Refuses an RQ4 file with more than one INCLUIRRPS: one occurrence passes, two raise the error.
// The base call comes first because it loads the parameters. A value that itself contains
// formato=rq4, or names no existing file, is left to the base behaviour.
void TkvoGerarXMLPorRQ4_ProxyNFSeSIL20::CarregarParametros(TkvoCustomNFSe* Visitor) {
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::CarregarParametros(Visitor);
    const std::string rq4 = GetRQ4File();
    if (rtl::ContainsText(rq4, "formato=rq4") || !rtl::FileExists(rq4)) return;
    // Upper case makes the count below independent of how the file spells the command.
    const std::string texto = rtl::UpperCase(GetUtils().LoadFromFile(rq4));
    if (CountOccurrences("INCLUIRRPS", texto) > 1) throw EkvoNFSeOperacaoIndisponivelException(kErroLoteRq4);
}

// ---- queries -----------------------------------------------------------------------------------

void TkvoConsultarLoteRpsSIL20::RegisterParams() {
    Parametros().Add("Protocolo");
    Parametros().Add("Extras");
}

// Builds the ABRASF batch query, although EnviarSOAP below does not use its text. Failures on the
// way are reported as parameter errors.
std::string TkvoConsultarLoteRpsSIL20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    try {
        std::string protocolo = Parametros().LoadParam("PROTOCOLO", true, "");
        // Only the part before the first underscore goes into the query, so 123_4 becomes 123.
        // Without an underscore the search returns npos and the whole protocol is kept.
        protocolo = protocolo.substr(0, protocolo.find('_'));
        std::string xml = PreencherModelo(Visitor, "ConsultarLoteRpsEnvio.xml",
                                          {BlocoDocumento(Visitor), XmlEscape(Visitor.InscricaoMunicipal()),
                                           XmlEscape(protocolo)});
        xml = PrepararXmlResposta(Visitor, xml);
        if (AssinaConsultas(Visitor)) xml = TkvoUtilsSil20::AssinarXml(Visitor, xml, "ConsultarLoteRpsEnvio");
        xml = AplicarModeloSIL20(Visitor, RetornaNomeTemplate(), xml);
        xml = EnvelopeXml(Visitor, xml);
        return TrocarNamespaceDps(Visitor, xml);
    } catch (const std::exception& e) {
        throw EkvoNFSeCheckParams(rtl::ExceptionMessage(e));
    }
}

// Replaces the SOAP call with a GET of the DPS. The protocol is used whole here, without the cut
// at the underscore made in MontarXMLEnvio.
std::string TkvoConsultarLoteRpsSIL20::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& /*Xml*/) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string protocolo = rtl::Trim(Parametros().LoadParam("Protocolo", true, ""));
    const std::string url = ObterUrlConsultaDps(Visitor);
    if (url.empty()) throw EkvoNFSeCheckParams(kErroUrlDps);
    return LerDps(Visitor, url, protocolo, extras);
}

// The answer is unescaped first, so that declarations hidden in the escaped text can be found and
// removed. Left in place, they would stand in the middle of the new envelope and make it
// malformed.
std::string TkvoConsultarLoteRpsSIL20::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    std::string resposta = XmlUnescapeFast(TkvoConsultarLoteRpsAbrasf::DecodificarResposta(Visitor, Resposta));
    resposta = rtl::StringReplace(resposta, "<?xml version='1.0' encoding='UTF-8'?>", "", rtl::rfReplaceAll);
    resposta = rtl::StringReplace(resposta, R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "", rtl::rfReplaceAll);
    return EnvelopeXml(Visitor, resposta);
}

// Reads the DPS directly instead of running the ConsultarLoteRPS command, and so writes the
// request and response logs itself. Errors inside the outer try, including a refused environment
// or an empty address, come out as EkvoNFSeException with a common prefix.
void TkvoConsultarLote_ProxyNFSeSIL20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    try {
        TkvoCustomNFSe& engine = EngineDoComando(Visitor);
        ChecarAmbienteHomologacao(engine);
        const std::string extras = Parametros().LoadParam("Extras", false, "");
        const std::string protocolo = rtl::Trim(Parametros().LoadParam("Protocolo", true, ""));
        const std::string url = ObterUrlConsultaDps(engine);
        if (url.empty()) throw EkvoNFSeProxyException(kErroUrlDps);
        engine.Log(rtl::Format("<Protocolo>%s</Protocolo>", {XmlEscape(protocolo)}), "consultar_lote_rps_envio",
                   protocolo, "");
        const std::string resposta = LerDps(engine, url, protocolo, extras);
        // The service has answered: a log that cannot be written does not turn that into a failure.
        try {
            engine.Log(resposta, "consultar_lote_rps_resposta", protocolo, "");
        } catch (const std::exception& e) {
            const EkvoNFSeException registro("O log de resposta não pôde ser gravado: " + rtl::ExceptionMessage(e));
            static_cast<void>(registro);
        }
        SetResponse(resposta);
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Ocorreu um erro ao consultar lote: " + rtl::ExceptionMessage(e));
    }
}

// Fails while the request is being built, so nothing is sent for this operation.
std::string TkvoConsultarSituacaoLoteSIL20::MontarXMLEnvio(TkvoCustomNFSe& /*Visitor*/) {
    throw EkvoNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

std::string TkvoConsultarNFSePorRpsSIL20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    const std::string serie = Parametros().LoadParam("SerieRPS", false, "");
    std::string tipo = Parametros().LoadParam("TipoRPS", false, "");
    // A blank RPS type counts as 1, the same value the print register uses for a DPS.
    if (IsBlank(tipo)) tipo = "1";
    return MontarRequisicao([&] {
        std::string xml = PreencherModelo(Visitor, "ConsultarNfsePorRpsEnvio.xml",
                                          {XmlEscape(numero), XmlEscape(serie), XmlEscape(tipo), BlocoDocumento(Visitor),
                                           XmlEscape(Visitor.InscricaoMunicipal())});
        xml = PrepararXmlResposta(Visitor, xml);
        // The element to sign is ConsultarNfseRpsEnvio, which is not the name of the model file,
        // ConsultarNfsePorRpsEnvio.xml. Signing comes before the template and the envelope so that
        // these wrap the finished signature.
        if (AssinaConsultas(Visitor)) xml = TkvoUtilsSil20::AssinarXml(Visitor, xml, "ConsultarNfseRpsEnvio");
        xml = AplicarModeloSIL20(Visitor, RetornaNomeTemplate(), xml);
        return EnvelopeXml(Visitor, xml);
    });
}

void TkvoConsultarNFSePorRPS_ProxyNFSeSIL20::InternalExecute(TkvoCustomNFSe* Visitor) {
    ChecarAmbienteHomologacao(EngineDoComando(Visitor));
    TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

// Stops early if the city section for the current environment has no note query address, which
// gives a clearer message than a failed call. The extras go to the ConsultarNFSe command before
// the base runs the query.
void TkvoConsultarNota_ProxyNFSeSIL20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    ChecarAmbienteHomologacao(engine);
    const std::string secao = GetCitySection(engine.Cidade(), engine.ArquivoLocais(), engine.Ambiente());
    if (rtl::Trim(engine.GetServersIni().ReadString(secao, "NFSeConsultarNfse", "")).empty())
        throw EkvoNFSeProxyException(
            "Consulta por NFSe nao definida no arquivo de servidores para a cidade/ambiente configurado.");
    RepassarExtras(*this, engine.Comando("ConsultarNFSe"));
    TkvoConsultarNota_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

// ---- cancellation ------------------------------------------------------------------------------

std::string TkvoCancelarNFSeSil20::MontarEventoCancelamento(TkvoCustomNFSe& Visitor, const std::string& Chave,
                                                            const std::string& Codigo, const std::string& Motivo) {
    return MontarRequisicao([&] {
        const std::string cancelamento = PreencherModelo(Visitor, "CancelarNfse.xml", {XmlEscape(Codigo), XmlEscape(Motivo)});
        const std::string ambiente = AmbienteParaTpAmb(Visitor.Ambiente());
        // The identifier joins the note key, the event code and the sequence 001. The signature
        // refers to it with the prefix EVT, so the value signed and the value in the document must
        // come from this one variable.
        const std::string id = Chave + ObterCodigoEventoNacional(0, false) + "001";
        // The date and time in the municipality, with its own offset.
        const std::string dataHora =
            DataHoraMunicipio(Visitor.ObterCodigoIBGE(), std::chrono::system_clock::now(), Visitor.FusoHorario());
        // The values are filled by position and must follow the template's order. The identifier,
        // the environment and the time each appear twice, and the shared variables keep both
        // places equal.
        const std::string evento =
            PreencherModelo(Visitor, "PedRegEvento.xml",
                            {XmlEscape(id), ambiente, "1", dataHora, "0", XmlEscape(id), ambiente, dataHora,
                             XmlEscape(rtl::UpperCase(Visitor.CNPJ())), XmlEscape(Chave), "001", cancelamento});
        return AssinarEventoNacional(Visitor, evento, "EVT" + id);
    });
}

std::string TkvoCancelarNFSeSil20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string chave = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", false, "");
    std::string motivo = Parametros().LoadParam("MotivoCancelamento", false, "");
    if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;
    // The post goes over HTTP, which takes the action from the command: the city's cancel
    // action, in the form the SOAP transport sends it (the city's SOAP namespace before it).
    const TConfiguracoesWebService& ws = Visitor.ConfiguracoesWebService();
    // The action is set on each build, so a value from an earlier cancellation is not reused. A
    // plain name such as Cancelar gets the SOAP namespace and a slash before it, while an action
    // that already contains a slash, or an empty one, stays as configured.
    FSoapAction = ws.SoapActionCancelarNfse();
    if (!FSoapAction.empty() && !ws.SoapURI().empty() && !rtl::ContainsText(FSoapAction, "/"))
        FSoapAction = ws.SoapURI() + "/" + FSoapAction;
    const std::string evento = MontarEventoCancelamento(Visitor, chave, codigo, motivo);
    // The declaration is added after the envelope because XML allows it only at the very start of
    // the document.
    return kDeclaracaoUtf8 + EnvelopeXml(Visitor, AplicarModeloSIL20(Visitor, "EnvioCancelamento.xml", evento));
}

// The body is already a complete envelope from MontarXMLEnvio, so it is posted as text/xml without
// passing through the SOAP transport.
std::string TkvoCancelarNFSeSil20::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return TkvoAbrasfItem::SendByRest(Visitor, RetornaTipoServico(), Xml, "text/xml", {}, {}, Extras(),
                                      RetornaNomeServico(), RetornaSoapActionName());
}

std::string TkvoCancelarNFSeSil20::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return TkvoSIL20Collection::TratarResposta(Visitor, Resposta);
}

// ---- print register ----------------------------------------------------------------------------

bool TkvoGerarRegisterXmlNFSeSil20::EmissorNacional() const {
    return Visitor() != nullptr && EhEmissorNacional(*Visitor());
}

// When QuebraDeLinhaRps is on, a supplied RPS log is prepared before the base reads it, so the
// parameter is overwritten first. A blank log stays untouched, which lets the pointer file be used
// later.
void TkvoGerarRegisterXmlNFSeSil20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    if (ChaveLigada(engine, "QuebraDeLinhaRps")) {
        const std::string log = Parametros().LoadParam("RpsLogEnvio", false, "");
        if (!IsBlank(log)) Parametros().SetParametroByName("RpsLogEnvio", PrepararXmlRegistro(engine, log));
    }
    TkvoGerarRegisterXmlNFSeAbrasf22::InternalExecute(Visitor);
}

// The placeholders take the CNPJ, the number and the type, in that order; the series is not
// compared. With Cnpj inside CpfCnpj inside Prestador, three steps up reach
// InfDeclaracaoPrestacaoServico. From Numero, two steps reach the Rps around IdentificacaoRps, and
// from Tipo, three steps return to the declaration, which is the node selected. A changed number
// of steps would select a different element.
std::string TkvoGerarRegisterXmlNFSeSil20::ComandoSelecaoRpsChave() const {
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(//*[local-name()="Cnpj" and text()="%s"]/../../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../../..)";
}

std::string TkvoGerarRegisterXmlNFSeSil20::ComandoNodeRps() const {
    return EmissorNacional() ? R"(//*[local-name()="DPS"])" : TkvoGerarRegisterXmlNFSeAbrasf22::ComandoNodeRps();
}

std::string TkvoGerarRegisterXmlNFSeSil20::ComandoNodeNfse() const {
    return EmissorNacional() ? kXPathNfseNacional : TkvoGerarRegisterXmlNFSeAbrasf22::ComandoNodeNfse();
}

std::string TkvoGerarRegisterXmlNFSeSil20::ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero,
                                                                  const std::string& /*Serie*/, const std::string& Tipo,
                                                                  const std::string& Cnpj) {
    // CDATA is removed first because it may hold a whole document with its own declaration, which
    // must then be stripped for the text to parse.
    const std::string xml = StripXmlDeclarations(RemoveCData(LogXml));
    if (!IsWellFormedXml(xml)) return {};
    TkvoXPath xpath;
    xpath.SetXml(xml);
    // The XPath compares the whole text of the element, so punctuation in the CNPJ would prevent a
    // match.
    const std::string cnpj = RemoveMaskChars(NormalizeCnpj(Cnpj));
    if (!xpath.SelectSingleNode(PreencherSelecao(ComandoSelecaoRpsChave(), {cnpj, Numero, Tipo}))) return {};
    return xpath.SelectedNode().Xml();
}

// Adds the original RPS to the print XML. Its identification comes from the note at Indice, and
// its content from the supplied log or, if that is empty, from the pointer file of the send. If
// the CNPJ, the number, the file or a match is missing, the Rps element is still written, but
// empty.
void TkvoGerarRegisterXmlNFSeSil20::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                            const std::string& RpsLogEnvio, int Indice) {
    AbrirTag("Rps");
    std::string numero;
    std::string serie;
    std::string tipo;
    if (EmissorNacional()) {
        numero = ObterValorNfse(XPath, "nDPS", Indice);
        serie = ObterValorNfse(XPath, "serie", Indice);
        // Only the number and the series are read from a DPS, so the type is fixed; it must equal
        // the one used in the pointer file name.
        tipo = "1";
    } else {
        numero = ObterValorNfsePorPai(XPath, "IdentificacaoRps", "Numero", Indice);
        serie = ObterValorNfsePorPai(XPath, "IdentificacaoRps", "Serie", Indice);
        tipo = ObterValorNfsePorPai(XPath, "IdentificacaoRps", "Tipo", Indice);
    }
    const std::string cnpj = Visitor.CNPJ();
    std::string rps;
    try {
        if (!cnpj.empty() && !numero.empty()) {
            std::string log = RpsLogEnvio;
            if (log.empty()) {
                // The pointer file the send wrote for this RPS (the same name rule as the send).
                const std::string arquivo = ObterArquivoLogDoPonteiro(numero, serie, tipo, cnpj, Visitor);
                if (!arquivo.empty() && rtl::FileExists(arquivo)) log = GetUtils().LoadFromFile(arquivo);
            }
            if (!log.empty()) rps = ObterRpsDoArquivoDeLog(log, numero, serie, tipo, cnpj);
        }
    } catch (const std::exception& e) {
        throw EkvoNFSeImpressaoException(rtl::ExceptionMessage(e));
    }
    // Namespaces and anything outside the root element are dropped so that the RPS can stand
    // inside the register XML, which has its own root.
    if (!rps.empty()) AdicionarAoRegisterXml(PrepararXmlRegistro(Visitor, GetRootElementXml(RemoveNamespaces(rps))));
    FecharTag("Rps");
}

void TkvoGerarRegisterXmlNFSeSil20::IncluirNfseAoRegisterXml(TkvoXPath& XPath, int Indice) {
    if (!EmissorNacional()) {
        TkvoGerarRegisterXmlNFSeAbrasf22::IncluirNfseAoRegisterXml(XPath, Indice);
        return;
    }
    // The national note is copied whole under a Nfse tag instead of field by field. A position
    // without a note raises a print error, so no empty entry is written.
    if (!XPath.SelectSingleNode(rtl::Format(R"(//*[local-name()="NFSe"][%d])", {Indice})))
        throw EkvoNFSeImpressaoException(kErroNfseRegistro, {Indice});
    AbrirTag("Nfse");
    AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(XPath.SelectedNode().Xml())));
    FecharTag("Nfse");
}

}  // namespace kvo::kvoSIL20Collection
