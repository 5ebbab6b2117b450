/*
 * Builds EL20's batch and cancellation requests, adapts the print register and character
 * correction, and produces the print link of an invoice. Requests go through the same last steps:
 * the filled XML passes PrepararXmlResposta and is then enveloped. The print link follows its own
 * path, from the invoice XML through required XPath values to a URL pattern kept in the city
 * settings, with an optional HTTP call to fetch a client id first. Signing is reduced to returning
 * the input, so callers of that command need no special case.
 */
#include "collections/abrasf2/kvoEL20Collection.h"

#include <nlohmann/json.hpp>

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/corrado/corrado.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoEL20Collection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSEL20>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeEL20>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAbrasf>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarLote_ProxyNFSeEL20>("ConsultarLote_ViaProxy"),
    Substitui<TkvoGerarRegisterXmlNFSeEL20>("GerarRegisterXml"),
    Substitui<TkvoCorrigeCaracteresXmlEL20>("CorrigirCaracteresXml"),
    Substitui<TkvoAssinarXMLEL20>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeEL20>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeEL20>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeEL20>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeEL20>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeEL20>("CancelarNota_ViaProxy"),
    Substitui<TkvoGerarLinkNfse>("GerarLinkImpressaoNfse"),
    Substitui<TkvoGerarLinkNfse>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
};

using Json = nlohmann::ordered_json;

constexpr const char* kXPathCompNfse = R"(//*[local-name()="CompNfse"])";
constexpr const char* kXPathCnpj =
    R"(//*[local-name()="CompNfse"]//*[local-name()="Prestador"]//*[local-name()="Cnpj"])";
constexpr const char* kXPathCodigo =
    R"(//*[local-name()="CompNfse"]//*[local-name()="InfNfse"]//*[local-name()="CodigoVerificacao"])";
// The parentheses make [1] pick the first InfNfse of the whole document; without them it would
// mean the first one under each parent.
constexpr const char* kXPathIdNota = R"((//*[local-name()="CompNfse"]//*[local-name()="InfNfse"])[1]/@Id)";

// Turns a failed lookup into an exception with the caller's message, so link building stops there
// instead of leaving a gap in the URL.
std::string Obrigatorio(const std::string& aXml, const char* aXPath, const char* aMensagem) {
    std::string valor;
    if (!TryGetXPathValue(aXml, aXPath, valor)) throw EkvoNFSeException(std::string(aMensagem));
    return valor;
}

}  // namespace

void TkvoEL20Collection::RegisterItems() {
    // The ABRASF items come first; kTabela then puts EL20's classes under the names it lists, and
    // names it does not list keep the inherited item.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterEL20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoEL20Collection>(kEL20CollectionName);
}

// ---- send and cancellation -----------------------------------------------------------------------

std::string TkvoEnviarLoteRPSEL20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // "XML" is optional here: when absent it reads as empty text and still goes through the
    // envelope.
    const std::string xml = TratarValorXml(Parametros().LoadParam("XML", false, ""), true);
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml));
}

std::string TkvoCancelarNFSeEL20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    std::string municipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    try {
        // A municipality code given by the caller wins; the lookup by city and extras runs when
        // none came.
        if (municipio.empty()) municipio = CodigoMunicipioDaCidade(Visitor, extras);
        // The comparison is on trimmed text, so " 0 " also becomes the default code, while "2" is
        // sent as given.
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        // The values are positional and must keep the template's order. The CPF/CNPJ fragment is
        // the one value not escaped, because it is markup itself and escaping would turn its tags
        // into text.
        const std::string pedido =
            PreencherModelo(Visitor, "CancelarNfseEnvio.xml",
                            {XmlEscape(numero), FragmentoCpfCnpj(Visitor, Visitor.CNPJ()),
                             XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio), XmlEscape(codigo)});
        const std::string nome = RetornaNomeTemplate();
        // Only the root element of the request is embedded: an XML declaration in the middle of
        // the outer document would make it malformed.
        const std::string corpo = FillDocumentTemplate(
            nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)), GetRootElementXml(pedido));
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, corpo));
    } catch (const EkvoNFSeException&) {
        throw;
    } catch (const std::exception& e) {
        // Other standard exceptions are rewrapped with their text so that a failure while building
        // the request surfaces as EkvoNFSeException. The handler above comes first so that
        // exceptions already of that family keep their exact type. Parameter loading sits outside
        // the try and is not rewrapped.
        throw EkvoNFSeException(std::string(e.what()));
    }
}

// ---- print register ------------------------------------------------------------------------------

void TkvoGerarRegisterXmlNFSeEL20::InternalExecute(TkvoCustomNFSe* Visitor) {
    const std::string rpsLogEnvio = Parametros().LoadParam("RpsLogEnvio", false, "");
    if (!rtl::Trim(rpsLogEnvio).empty()) {
        TkvoCustomNFSe& engine = EngineDoComando(Visitor);
        // The rewritten log is stored back in the command's own parameter, and this has to happen
        // before the inherited execution below. A blank log is left alone; one found later is
        // handled by TratarRpsDoLog.
        engine.Comando("GerarRegisterXml")
            .Parametros()
            .SetParametroByName("RpsLogEnvio", PrepararXmlRegistro(engine, rpsLogEnvio));
    }
    kvoSH3Collection::TkvoGerarRegisterXmlNFSeSH3::InternalExecute(Visitor);
}

// ---- small commands ------------------------------------------------------------------------------

void TkvoCorrigeCaracteresXmlEL20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    // Existing "&amp;" is first reduced to "&" so that the second pass does not escape it twice:
    // "A &amp; B & C" becomes "A & B & C" and then "A &amp; B &amp; C". With the second pass
    // alone, the first ampersand would end as "&amp;amp;".
    const std::string xml = rtl::StringReplace(UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, "")), "&amp;",
                                               "&", rtl::rfReplaceAll);
    SetResponse(rtl::StringReplace(xml, "&", "&amp;", rtl::rfReplaceAll));
}

void TkvoAssinarXMLEL20::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls TkvoCollectionItem directly, bypassing the InternalExecute of the ABRASF signing
    // class, so its signing step does not run.
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(Parametros().LoadParam("XML", true, ""));
}

std::string TkvoCancelarNota_ProxyNFSeEL20::XmlSelectCancelamentoFalha() const {
    return R"(//*[local-name()="ListaMensagemRetorno"])";
}

std::string TkvoCancelarNota_ProxyNFSeEL20::XmlSelectMotivoFalhaCancelamento() const {
    return R"(//*[local-name()="ListaMensagemRetorno"]//*[local-name()="Mensagem"])";
}

// ---- print link ----------------------------------------------------------------------------------

void TkvoGerarLinkNfse::RegisterParams() {
    TkvoCollectionUtils::RegisterParams();
    Parametros().Add("XML");
}

void TkvoGerarLinkNfse::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    SetResponse(MontarLinkNfse(Parametros().LoadParam("XML", true, ""), engine));
}

std::string TkvoGerarLinkNfse::MontarLinkNfse(const std::string& aXml, TkvoCustomNFSe& aVisitor) {
    const std::string xml = UnwrapEmbeddedXml(aXml);
    // Reads a setting of the current city and environment with an empty default, so an unset key
    // and an empty one are treated alike below.
    const auto chave = [&](const char* nome) {
        return ReadCityIniString(aVisitor.ArquivoLocais(), aVisitor.Cidade(), nome, "", aVisitor.Ambiente());
    };
    const std::string auth = chave("LinkImpressaoAuth");
    // Checked before the individual values so that XML without an invoice raises the printing
    // exception rather than a message about a missing CNPJ.
    if (!ExisteNoXml(xml, kXPathCompNfse))
        throw EkvoNFSeImpressaoException(std::string("Não foi possível encontrar NFS-e no XML"));
    const std::string cnpj = Obrigatorio(xml, kXPathCnpj, "Erro ao obter o CNPJ do Prestador");
    const std::string formato = chave("LinkImpressao");
    const char* semCodigo = "Erro ao obter o Codigo de Verificação do XML.";

    std::vector<std::string> valores;
    // LinkImpressaoAuth selects the pattern's values. When filled, there are three: client id,
    // masked CNPJ, verification code. When blank, there are two: plain CNPJ and the invoice's Id
    // or code. The city's LinkImpressao pattern must match the number and order of the chosen set.
    if (!rtl::Trim(auth).empty()) {
        const std::string id = ObterIdClienteImpressao(aVisitor, auth);
        valores = {id, FormatDocumentMask(cnpj), Obrigatorio(xml, kXPathCodigo, semCodigo)};
    } else {
        // The Id is required in both variants, since it is read before the verification code may
        // replace it.
        std::string id = Obrigatorio(xml, kXPathIdNota, "Erro ao obter o Id da Nota");
        if (!chave("ImpressaoLinkTipoVerificacao").empty()) id = Obrigatorio(xml, kXPathCodigo, semCodigo);
        valores = {cnpj, id};
    }
    // As a format with no values: no pattern, no link.
    if (formato.empty()) return {};
    // Each value is encoded before filling, because encoding the finished link would also escape
    // the pattern's own separators. A masked CNPJ, for instance, contains a slash that would
    // otherwise split the path.
    for (std::string& v : valores) v = UrlEncode(v);
    return rtl::Trim(PreencherTemplate("LinkImpressao", formato, valores));
}

std::string TkvoGerarLinkNfse::ObterIdClienteImpressao(TkvoCustomNFSe& aVisitor, const std::string& aEndereco) {
    TkvoCorrado cliente;
    PrepararConexao(cliente, aVisitor, aEndereco, false);
    const std::string resposta = cliente.Request("GET", aEndereco, TkvoCorrado::kDefaultTimeoutMs, "");
    const EkvoNFSeException falha(std::string("Erro ao obter o link de impresssão."));
    // A cheap text test ahead of parsing; "idCliente" also contains "id", so either member name
    // passes.
    if (!rtl::ContainsText(resposta, "id")) throw falha;
    // With exceptions switched off, malformed JSON gives a discarded value, which is not an object
    // and so ends in the same failure as an array or a bare number.
    const Json json = Json::parse(resposta, nullptr, false);
    if (!json.is_object()) throw falha;
    // "idCliente" has priority, and a null counts as absent: {"idCliente":null,"id":42} gives
    // "42". Strings are taken through get because dump would keep their quotes.
    for (const char* membro : {"idCliente", "id"}) {
        const auto it = json.find(membro);
        if (it == json.end() || it->is_null()) continue;
        return it->is_string() ? it->get<std::string>() : it->dump();
    }
    throw falha;
}

}  // namespace kvo::kvoEL20Collection
