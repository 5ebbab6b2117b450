/*
 * Talks to the EL service by filling XML templates by position and posting them in a SOAP
 * envelope, on top of the ABRASF 2.2 commands. A send first obtains its authentication, hands it
 * to the batch command and leaves a mark in the envelope, which that command replaces when it
 * builds the request; the order matters, because the value serves one batch only. Each send also
 * yields pointer-file names made of CNPJ and RPS number. The print register later follows such a
 * pointer to the send log and takes the RPS from there, so both sides depend on the same naming.
 */
#include "collections/abrasf2/kvoElCollection.h"

#include <array>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoElCollection {

namespace {

// These entries replace commands the base registers, so each key must be spelled as the base
// spells it.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSEl>("EnviarLoteRPS"),
    Substitui<TkvoConsultarLoteRpsEl>("ConsultarLoteRPS"),
    Substitui<TkvoGerarXMLPorRQ4_El>("GerarXMLPorRQ4"),
    Substitui<TkvoConsultarSituacaoLoteRpsEl>("ConsultarSituacaoLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsEl>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeEl>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoCancelarNFSeEl>("CancelarNFSe"),
    Substitui<TkvoGerarRegisterXmlNFSeEl>("GerarRegisterXml"),
    Substitui<TkvoCorrigeCaracteresXmlEL>("CorrigirCaracteresXml"),
    Substitui<TkvoObterLinkImpressaoEL>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoEnviar_ProxyNFSeEl>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeEl>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeEl>("CancelarNota_ViaProxy"),
};

// The free-text elements whose content may hold markup characters.
const std::vector<std::string> kTextosLivres{"RazaoSocial", "Descricao"};

// Raised by the send before any request is built, as the environment alone decides it.
constexpr const char* kHomologacaoInexistente =
    "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as "
    "seguintes configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";

// The text of the first element named aNome (any namespace) in the request, read unwrapped
// when the request carries its document as escaped text; empty when none.
std::string PrimeiroElemento(const std::string& aXml, const std::string& aNome) {
    // XPathLiteral does the quoting, so the name cannot break the expression. Matching on the
    // local name ignores prefixes but is case-sensitive.
    const std::string xpath = "//*[local-name()=" + xml::XPathLiteral(aNome) + "]";
    std::string valor;
    // The direct reading comes first; only when it finds nothing is the embedded document
    // unwrapped and searched. If both fail the string stays empty.
    if (!TryGetXPathValue(aXml, xpath, valor)) TryGetXPathValue(UnwrapEmbeddedXml(aXml), xpath, valor);
    return valor;
}

// The template aNome filled with aValores (escaped by the caller), in the SOAP envelope.
std::string PedidoEl(TkvoSOAPItem& aComando, TkvoCustomNFSe& aVisitor, const std::string& aNome,
                     const std::vector<std::string>& aValores) {
    // The filling and the enveloping both run inside the callable, so a failure in either reaches
    // the caller through MontarRequisicao.
    return MontarRequisicao([&] { return aComando.EnvelopeXml(aVisitor, PreencherModelo(aVisitor, aNome, aValores)); });
}

// A pointer-file name CNPJ_number, the CNPJ as the print register normalises it.
std::string NomePonteiroEl(const std::string& aCnpj, const std::string& aNumero) {
    // CNPJ 12345678000195 and number 15 give "12345678000195_15". The send and the print register
    // both build their names here; a change on one side alone would leave the register unable to
    // find the logs.
    return rtl::Format("%s_%s", {NormalizeCnpj(aCnpj), aNumero});
}

}  // namespace

// The base table goes in first, so that the entries of this provider have something to replace and
// are not overwritten.
void TkvoElCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterElCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoElCollection>(kElCollectionName);
}

// ---- authentication ----------------------------------------------------------------------------

std::string ObterHashAutenticacao(const TkvoCollectionItem& aComando, TkvoCustomNFSe& aEngine) {
    // Gives the value that authenticates a send: the password itself, or a hash requested from the
    // service when the city's settings ask for it. The hash costs an extra call to the service
    // each time, since nothing is kept here.
    const std::string extras = aComando.Parametros().GetParametroByName("Extras");
    const std::string chave = ReadCityIniString(aEngine.ArquivoLocais(), aEngine.Cidade(), "UsarHashAutenticacao", "0",
                                                aEngine.Ambiente());
    // A setting that is absent or not a boolean counts as false. The password is then required,
    // because it is itself the authentication.
    if (!rtl::StrToBoolDef(rtl::Trim(chave), false)) return GetExtraParam(extras, "Senha", true);

    const std::string senha = GetExtraParam(extras, "Senha");
    // In hash mode the password is optional: when blank, the whole element is left out instead of
    // being sent empty. Otherwise it is escaped first, so "a&b" travels as "a&amp;b".
    const std::string elementoSenha = rtl::Trim(senha).empty() ? std::string() : MakeTag("senha", XmlEscape(senha));
    const std::string pedido = MontarRequisicao([&] {
        // The second value is ready markup and is not escaped again, unlike the CNPJ.
        const std::string corpo = PreencherModelo(aEngine, "AutenticarContribuinte.xml",
                                                  {XmlEscape(aEngine.CNPJ()), elementoSenha});
        return TkvoCustomNFSe::CompressXML(aEngine.EnvelopeSoap(corpo));
    });
    const std::string resposta =
        aEngine.SendBySOAP(aEngine, ssnOther, pedido, "AutenticarContribuinte", "", "");
    // The extracted text is still in XML form, so it is unescaped before the trim; blanks that
    // were written as references are then removed too.
    const std::string hash = rtl::Trim(XmlUnescape(ExtractTagValue("return", resposta)));
    // An answer without the element, or with a blank one, stops here, so the send is not started
    // with an empty hash.
    if (hash.empty())
        throw EkvoNFSeException("Erro ao obter hash de autenticação. Verifique os parâmetros CNPJ e/ou senha.");
    return hash;
}

// ---- batch send ----------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSEl::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The base builds the request first, with the mark still in place of the authentication.
    std::string xml = TkvoEnviarLoteRPSAbrasf22::MontarXMLEnvio(Visitor);
    // Copied and cleared before the check below, so the value serves this batch only and a later
    // send has to supply its own.
    const std::string autenticacao = FAutenticacao;
    FAutenticacao.clear();
    // A request without the mark passes unchanged. With the mark, a missing authentication raises
    // instead of letting the mark go out to the service.
    if (xml.find(kMarcaAutenticacao) != std::string::npos) {
        if (autenticacao.empty())
            throw EkvoNFSeException("Erro ao obter hash de autenticação. Verifique os parâmetros CNPJ e/ou senha.");
        // What enters the request is the text Registrar returns for the authentication, at every
        // place the mark appears.
        xml = rtl::StringReplace(xml, kMarcaAutenticacao, Segredos().Registrar(autenticacao), rtl::rfReplaceAll);
    }
    return xml;
}

// Works on the request as text, because the batch travels escaped in it:
// "NumeroLote&gt;27&lt;/NumeroLote" gives "27".
std::string TkvoEnviarLoteRPSEl::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::size_t inicio = Xml.find("NumeroLote");
    const std::size_t fim = Xml.find("&lt;/NumeroLote");
    // The offset 14 is the ten letters of the name plus the four of "&gt;". The last test keeps
    // the unsigned subtraction below from wrapping round when the closing tag stands too near.
    if (inicio == std::string::npos || fim == std::string::npos || fim < inicio + 14) return {};
    return Xml.substr(inicio + 14, fim - inicio - 14);
}

// Fills the list with one pointer name for each RPS of the batch. The batch must be turned back
// into real markup first, as XPath cannot look into escaped text.
void TkvoEnviarLoteRPSEl::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    // Cleared at once, so an early return leaves an empty list and not the names of an earlier
    // send.
    Lista.Clear();
    std::string xml = rtl::StringReplace(XmlEnvio, R"(<?xml version="1.0" encoding="utf-16"?>)", "", rtl::rfReplaceAll);
    // The match is literal: the envelope goes only when its namespaces stand in this order and
    // spacing. Other envelopes are left for the unwrapping further down.
    xml = rtl::StringReplace(xml,
                             R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" )"
                             R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
                             R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Body>)",
                             "", rtl::rfReplaceAll);
    // The envelope's end is removed before unescaping, while the batch inside is still escaped and
    // cannot be confused with it.
    xml = XmlUnescape(rtl::StringReplace(xml, "</soap:Body></soap:Envelope>", "", rtl::rfReplaceAll));
    // What the service got may be the envelope of the unified send: the batch is then the
    // document inside it.
    if (!IsWellFormedXml(xml)) xml = UnwrapEmbeddedXml(XmlEnvio);
    TkvoXPath xpath;
    xpath.SetXml(xml);
    // A request without any RPS, such as a query, needs no pointers and is not an error.
    if (!xpath.SelectNodes(R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])")) return;
    const int quantidade = xpath.SelectedNodes().Count();
    std::string cnpj;
    // Accepts both names of the provider element. The text of CpfCnpj is read whole, so the number
    // is found whether it stands directly in it or in a child.
    if (!TryGetXPathValue(xml,
                          R"(//*[local-name()="LoteRps"]/*[local-name()="IdentificacaoPrestador" or )"
                          R"(local-name()="Prestador"]/*[local-name()="CpfCnpj"])",
                          cnpj) ||
        rtl::Trim(cnpj).empty())
        throw EkvoNFSeException(
            "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    // XPath positions start at 1, hence the loop bounds. The parentheses in the expression make
    // the index count over all selected RPS; without them it would count within each parent.
    for (int i = 1; i <= quantidade; ++i) {
        std::string numero;
        TryGetXPathValue(xml,
                         rtl::Format(R"((//*[local-name()="ListaRps"]/*[local-name()="Rps"])[%d])"
                                     R"(//*[local-name()="IdentificacaoRps"]/*[local-name()="Numero"])",
                                     {i}),
                         numero);
        // An RPS without a number could not be found again by the print register, so the whole
        // step fails instead of skipping it.
        if (numero.empty())
            throw EkvoNFSeException(
                "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", {"Numero"});
        Lista.Add(NomePonteiroEl(rtl::Trim(cnpj), numero));
    }
}

// ---- queries and cancellation ----------------------------------------------------------------

std::string TkvoConsultarLoteRpsEl::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The protocol is required, while the CNPJ comes from the engine. The template receives the
    // CNPJ first and the protocol second.
    const std::string protocolo = Parametros().LoadParam("Protocolo", true, "");
    return PedidoEl(*this, Visitor, RetornaNomeTemplate(), {XmlEscape(Visitor.CNPJ()), XmlEscape(protocolo)});
}

std::string TkvoConsultarLoteRpsEl::ObterIdentificadorEnvio(const std::string& Xml) {
    // The request's own element name starts in lower case; XPath would not match
    // "NumeroProtocolo".
    return PrimeiroElemento(Xml, "numeroProtocolo");
}

std::string TkvoConsultarSituacaoLoteRpsEl::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string protocolo = Parametros().LoadParam("Protocolo", true, "");
    return PedidoEl(*this, Visitor, RetornaNomeTemplate(), {XmlEscape(Visitor.CNPJ()), XmlEscape(protocolo)});
}

std::string TkvoConsultarSituacaoLoteRpsEl::ObterIdentificadorEnvio(const std::string& Xml) {
    return PrimeiroElemento(Xml, "numeroProtocolo");
}

std::string TkvoConsultarNFSePorRpsEl::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Not required, so a missing number goes out as an empty value. The number comes before the
    // CNPJ here, the reverse of the query by protocol.
    const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    return PedidoEl(*this, Visitor, RetornaNomeTemplate(), {XmlEscape(numero), XmlEscape(Visitor.CNPJ())});
}

std::string TkvoConsultarNFSePorRpsEl::ObterIdentificadorEnvio(const std::string& Xml) {
    return PrimeiroElemento(Xml, "identificacaoRps");
}

// Each filter is rendered on its own and an unused one becomes an empty string. The five places of
// the template thus stay in line whichever filters are given.
std::string TkvoConsultarNFSeEl::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const auto valor = [&](const char* aNome) { return Parametros().LoadParam(aNome, false, ""); };
    const std::string numero = valor("NumeroNFSe");
    const std::string dataInicial = valor("DataInicial");
    const std::string dataFinal = valor("DataFinal");
    const std::string tomador = valor("TomadorCPFCNPJ");
    const std::string intermediario = valor("IntermediarioCPFCNPJ");
    return MontarRequisicao([&] {
        // A filter left empty adds no element at all, which differs from sending an empty element
        // to the service.
        const std::string parteNumero = numero.empty() ? "" : TkvoConsultarNFSeAbrasf::AplicarTemplateNumeroNfse(Visitor, numero);
        // The period needs both dates; with only one of them it is left out and the query runs on
        // the other filters.
        const std::string partePeriodo =
            dataInicial.empty() || dataFinal.empty()
                ? ""
                : TkvoConsultarNFSeAbrasf::AplicarTemplatePeriodoEmissao(Visitor, dataInicial, dataFinal);
        const std::string parteTomador =
            tomador.empty() ? "" : PreencherModelo(Visitor, "Tomador.xml", {XmlEscape(tomador)});
        const std::string parteIntermediario =
            intermediario.empty() ? "" : PreencherModelo(Visitor, "IntermediarioServico.xml", {XmlEscape(intermediario)});
        // Only the CNPJ is escaped at this point: the four parts are finished markup whose values
        // were dealt with when each was filled.
        return EnvelopeXml(Visitor, PreencherModelo(Visitor, RetornaNomeTemplate(),
                                                    {XmlEscape(Visitor.CNPJ()), parteNumero, partePeriodo,
                                                     parteTomador, parteIntermediario}));
    });
}

std::string TkvoConsultarNFSeEl::ObterIdentificadorEnvio(const std::string& Xml) {
    return PrimeiroElemento(Xml, "numeroNfse");
}

std::string TkvoConsultarNFSeEl::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // Goes straight to the general SOAP send, past the override of the 2.2 query in between.
    return TkvoSOAPItem::EnviarSOAP(Visitor, Xml);
}

std::string TkvoConsultarNFSeEl::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    // The answer is passed on as received, without the base's formatting.
    return Xml;
}

// The base registration is not called, so the command has exactly these parameters; the unified
// cancellation sets them by the same names.
void TkvoCancelarNFSeEl::RegisterParams() {
    Parametros().Add("NumeroNFSe");
    Parametros().Add("Senha");
    Parametros().Add("MotivoCancelamento");
}

std::string TkvoCancelarNFSeEl::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string motivo = Parametros().LoadParam("MotivoCancelamento", false, "");
    // The reason selects the template: without one the request has two values, with one it has
    // three. The number is required in both cases.
    if (motivo.empty())
        return PedidoEl(*this, Visitor, "CancelarNfse.xml", {XmlEscape(Visitor.CNPJ()), XmlEscape(numero)});
    return PedidoEl(*this, Visitor, "CancelarNfseMotivo.xml",
                    {XmlEscape(Visitor.CNPJ()), XmlEscape(numero), XmlEscape(motivo)});
}

std::string TkvoCancelarNFSeEl::ObterIdentificadorEnvio(const std::string& Xml) {
    return PrimeiroElemento(Xml, "numeroNfse");
}

// ---- print register ------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeEl::ComandoNodeNfse() const {
    // Two element names are accepted for an invoice. The unwrapping in TratarRegisterXml lists the
    // same two, so a new name has to be added in both places.
    return R"(//*[local-name()="notasFiscais" or local-name()="nfeRpsNotaFiscal"])";
}

std::string TkvoGerarRegisterXmlNFSeEl::ComandoSelecaoRpsChave() const {
    // Has a single placeholder, the RPS number: series, type and CNPJ play no part in the choice.
    // From the number it climbs two levels.
    return R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"]//*[local-name()="Numero" and text()="%s"]/../..)";
}

// Built on the node expression above, so selecting by position follows any change made there.
std::string TkvoGerarRegisterXmlNFSeEl::ComandoSelecaoNFSeChave() const { return ComandoNodeNfse() + "[%d]"; }

// The pointer file holds the path of the send log and not the log itself. The path is trimmed, as
// a trailing line break would make it name no file; a missing pointer gives an empty result.
std::string TkvoGerarRegisterXmlNFSeEl::ObterArquivoLogEnvio(TkvoCustomNFSe& Visitor, const std::string& Numero) {
    const std::string arquivo = CaminhoArquivoPonteiroImpressao(Visitor, NomePonteiroEl(Visitor.CNPJ(), Numero));
    if (!rtl::FileExists(arquivo)) return {};
    return rtl::Trim(GetUtils().LoadFromFile(arquivo));
}

std::string TkvoGerarRegisterXmlNFSeEl::ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero,
                                                               const std::string& /*Serie*/,
                                                               const std::string& /*Tipo*/,
                                                               const std::string& /*Cnpj*/) {
    // Escaping every ampersand makes the whole log plain text to the parser: "&lt;Numero&gt;"
    // becomes "&amp;lt;Numero&amp;gt;". The table below then turns back only the tags the search
    // needs, so damaged markup elsewhere in the escaped batch does not stop the parse.
    std::string xml = rtl::StringReplace(RemoveCData(LogXml), "&", "&amp;", rtl::rfReplaceAll);
    constexpr const char* kTags[][2] = {
        {"&amp;lt;Numero&amp;gt;", "<Numero>"},     {"&amp;lt;/Numero&amp;gt;", "</Numero>"},
        {"&amp;lt;ListaRps&amp;gt;", "<ListaRps>"}, {"&amp;lt;/ListaRps&amp;gt;", "</ListaRps>"},
        {"&amp;lt;Rps&amp;gt;", "<Rps>"},           {"&amp;lt;/Rps&amp;gt;", "</Rps>"},
    };
    // Case is ignored so that variants such as "&LT;Numero&GT;" are restored as well, always in
    // the spelling the XPath below expects.
    for (const auto& [de, para] : kTags) xml = rtl::StringReplace(xml, de, para, rtl::rfReplaceAll | rtl::rfIgnoreCase);
    // A log that still cannot be parsed is treated like one without the RPS: an empty result, not
    // an error.
    if (!IsWellFormedXml(xml)) return {};
    const std::string literal = xml::XPathLiteral(Numero);
    TkvoXPath xpath;
    xpath.SetXml(xml);
    // The search within a list comes first; the second one accepts an RPS outside any list. The
    // number is quoted as an XPath literal, so quotes in it do not break the expression.
    if (xpath.SelectSingleNode(R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"]//*[local-name()="Numero" and text()=)" +
                               literal + "]/../..") ||
        xpath.SelectSingleNode(R"(//*[local-name()="Rps"]//*[local-name()="Numero" and text()=)" + literal + "]/../.."))
        return xpath.SelectedNode().Xml();
    return {};
}

std::string TkvoGerarRegisterXmlNFSeEl::ExtrairRpsDosArquivosDeLog(const std::string& Cnpj, const std::string& Numero,
                                                                    const std::string& /*Serie*/,
                                                                    const std::string& /*Tipo*/, TkvoCustomNFSe& Visitor,
                                                                    const std::string& RpsLogEnvio) {
    // Without both values no pointer name can be formed, so there is nothing to look up.
    if (Cnpj.empty() || Numero.empty()) return {};
    try {
        // A log text supplied by the caller wins over the files, and is used without the clean-up
        // applied to a file's content.
        if (!RpsLogEnvio.empty()) return ObterRpsDoArquivoDeLog(RpsLogEnvio, Numero, "", "", Cnpj);
        const std::string log = ObterArquivoLogEnvio(Visitor, Numero);
        // Two files are involved: the pointer may be missing, or it may name a log that has since
        // been removed. Both end in an empty result.
        if (log.empty() || !rtl::FileExists(log)) return {};
        // Free text may hold characters such as "<" or "&"; they are escaped before the search,
        // which needs well-formed XML.
        const std::string texto = EscapeTagContents(GetUtils().LoadFromFile(log), kTextosLivres);
        const std::string rps = ObterRpsDoArquivoDeLog(texto, Numero, "", "", Cnpj);
        return rps.empty() ? rps : PrepararXmlRegistro(Visitor, rps);
    } catch (const std::exception& e) {
        // Reading and parsing failures all reach the caller as a print error with the original
        // message kept.
        throw EkvoNFSeImpressaoException(rtl::ExceptionMessage(e));
    }
}

void TkvoGerarRegisterXmlNFSeEl::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                         const std::string& RpsLogEnvio, int Indice) {
    // Opened and closed whatever is found, so an invoice whose log is gone still gets an empty Rps
    // element in the register.
    AbrirTag("Rps");
    const std::string numero = ObterValorNfse(XPath, "rpsNumero", Indice);
    const std::string rps = ExtrairRpsDosArquivosDeLog(Visitor.CNPJ(), numero, "", "", Visitor, RpsLogEnvio);
    // Namespaces are removed so that the tags carry no declarations, which the literal
    // replacements of TratarRegisterXml depend on.
    if (!rps.empty()) AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(rps)));
    FecharTag("Rps");
}

// Collapses the doubled wrappers: the register opens "<Rps>" and the RPS brings its own, so
// "<Rps><Rps>" becomes "<Rps>". The match is literal, so whitespace or attributes between the two
// tags would prevent it.
std::string TkvoGerarRegisterXmlNFSeEl::TratarRegisterXml(const std::string& Xml) {
    constexpr const char* kTroca[][2] = {
        {"<Rps><Rps>", "<Rps>"},
        {"</Rps></Rps>", "</Rps>"},
        {"<Nfse><nfeRpsNotaFiscal>", "<Nfse>"},
        {"</nfeRpsNotaFiscal></Nfse>", "</Nfse>"},
        {"<Nfse><notasFiscais>", "<Nfse>"},
        {"</notasFiscais></Nfse>", "</Nfse>"},
    };
    std::string xml = Xml;
    // Opening and closing pairs are separate entries; both must stay in the table, or the tags
    // would no longer balance.
    for (const auto& [de, para] : kTroca) xml = rtl::StringReplace(xml, de, para, rtl::rfReplaceAll);
    return xml;
}

// ---- character fix and print link ------------------------------------------------------------

void TkvoCorrigeCaracteresXmlEL::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    std::string xml = Parametros().LoadParam("XML", true, "");
    // The parameter may hold a path or the XML itself; an existing file of that name decides for
    // the path.
    if (rtl::FileExists(xml)) xml = GetUtils().LoadFromFile(xml);
    // A text that cannot be read as XML gives no result, as a malformed one does.
    try {
        xml = EscapeTagContents(xml, kTextosLivres);
    } catch (const std::exception&) {
        xml.clear();
    }
    // An empty response is the sign of failure here, so a caller has to test for it; no exception
    // reports text that stays malformed.
    SetResponse(IsWellFormedXml(xml) ? xml : std::string());
}

void TkvoObterLinkImpressaoEL::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // The address is a per-city template with places for the CNPJ and the invoice id, in that
    // order. It is checked before the XML is read, since without it there is nothing to fill.
    const std::string padrao =
        ReadCityIniString(engine.ArquivoLocais(), engine.Cidade(), "LinkImpressao", "", engine.Ambiente());
    if (padrao.empty())
        throw EkvoNFSeException("Campo \"LinkImpressao\" não informado para esse Município no NFSeLocais.ini");
    // The invoice may arrive embedded in an answer, so it is unwrapped before the id is looked up.
    const std::string xml = UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, ""));
    const std::string cnpj = engine.CNPJ();
    if (cnpj.empty()) throw EkvoNFSeException("Erro ao obter o CNPJ do Prestador");
    // The value is still XML-escaped, which is why it is unescaped before percent-encoding:
    // "A&amp;B" must become "A%26B", not "A%26amp%3BB".
    const std::string id = ExtractTagValue("idNota", xml);
    if (id.empty()) throw EkvoNFSeException("Erro ao obter o Id da Nota");
    // The values go into an address: percent-encoded.
    SetResponse(rtl::Trim(FillTemplateFile("LinkImpressao", padrao, {UrlEncode(cnpj), UrlEncode(XmlUnescape(id))})));
}

// ---- unified commands ------------------------------------------------------------------------

void TkvoEnviar_ProxyNFSeEl::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Tested ahead of the base send, so neither the authentication call nor the batch goes out in
    // this environment.
    if (EngineDoComando(Visitor).Ambiente() == akHomologacao) throw EkvoNFSeProxyException(kHomologacaoInexistente);
    TkvoEnviar_ProxyNFSeAbrasf22::InternalExecute(Visitor);
}

std::string TkvoEnviar_ProxyNFSeEl::AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // Comes first because it may call the service and may raise; in that case the batch command
    // has been given nothing.
    const std::string autenticacao = ObterHashAutenticacao(*this, Visitor);
    // The authentication can only be handed to this provider's own send, so a different command
    // registered under the name is refused instead of being used without it.
    auto* envio = dynamic_cast<TkvoEnviarLoteRPSEl*>(&ObterComandoEnvio(Visitor));
    if (envio == nullptr) throw EkvoNFSeCollectionException("Comando \"EnviarLoteRPS\" não é o envio deste padrão");
    // Must happen before the batch command builds its request, which consumes the value. The
    // envelope below carries only the mark, and the two meet in that command's MontarXMLEnvio.
    envio->DefinirAutenticacao(autenticacao);
    // The batch travels as the envelope's text.
    return MontarRequisicao([&] {
        // The declaration is removed and the batch escaped, so it is one text value of the
        // envelope and its tags do not mix with the envelope's own.
        return PreencherModelo(Visitor, NomeTemplateWSDL(),
                               {XmlEscape(Visitor.CNPJ()), TkvoEnviarLoteRPSEl::kMarcaAutenticacao,
                                XmlEscape(StripXmlDeclarations(Xml))});
    });
}

// Passes the values to the registered cancellation command, which outlives this call. All three
// are written each time, even when empty, so that a reason from an earlier cancellation is not
// sent again.
void TkvoCancelarNota_ProxyNFSeEl::ObterParametros(TkvoCustomNFSe& Visitor) {
    TkvoCollectionItem& cancelamento = Visitor.Comando(NomeComandoCancelamento());
    const std::string extras = Parametros().GetParametroByName("Extras");
    cancelamento.Parametros().SetParametroByName("NumeroNFSe", ObterNumeroNFSe());
    cancelamento.Parametros().SetParametroByName("Senha", GetExtraParam(extras, "Senha"));
    // Optional: when absent from the Extras the empty value selects the template without a reason.
    cancelamento.Parametros().SetParametroByName("MotivoCancelamento", GetExtraParam(extras, "MotivoCancelamento"));
}

}  // namespace kvo::kvoElCollection
