#include "collections/abrasf2/kvoAstenNFSeCollection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoAstenNFSeCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSAstenNFSe>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsAstenNFSe>("ConsultarNFSePorRPS"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAstenNFSe>("RetornaStringQuebraDeLinha"),
    Adiciona<TkvoSubstituirNFSeAstenNFSe>("SubstituirNFSe"),
    Substitui<TkvoGerarRegisterXmlNFSeAbrasf22>("GerarRegisterXml"),
    Substitui<TkvoAssinarXMLAstenNFSe>("AssinarXML_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAstenNFSe>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeAstenNFSe>("ConsultarLote_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeAbrasf22>("CancelarNota_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeAstenNFSe>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeAstenNFSe>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeAstenNfse>("ConsultarNFSePorRPS_ViaProxy"),
};

constexpr const char* kDocumentoToken = "https://www.asten.com.br/repositorio/Suporte/NfseToken.pdf";

constexpr const char* kXPathRps = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/..)";

std::string MensagemToken() {
    return std::string("A Prefeitura Municipal de Pelotas obrigará o uso de Token nos XML dos serviços disponíveis "
                       "no Web Service da Nota Fiscal a partir de 12/05/2021.\r") +
           "Consulte a documentação em: " + kDocumentoToken + "\r" +
           "Informe o parâmetro extra \"Senha\" com o Token obtido. Exemplo: Senha=5730RtYuP913VW2kmnQo48xyz";
}

// The value as the host stored it: "XML" here is the document itself, never a file name.
std::string ValorArmazenado(const TkvoParams& aParametros, const std::string& aNome) {
    for (int i = 0; i < aParametros.Count(); ++i) {
        const std::string& linha = aParametros.GetItem(i);
        const auto igual = linha.find('=');
        if (igual != std::string::npos && rtl::SameText(rtl::Trim(linha.substr(0, igual)), aNome))
            return linha.substr(igual + 1);
    }
    return {};
}

// Whether the document (or the one it carries escaped or in CDATA) has an element named
// RpsSubstituido: an RPS that replaces another one.
bool NomeiaRpsSubstituido(const std::string& aXml) {
    const char* xpath = R"(//*[local-name()="RpsSubstituido"])";
    return ExisteNoXml(aXml, xpath) || ExisteNoXml(UnwrapEmbeddedXml(RemoveCData(aXml)), xpath);
}

}  // namespace

void TkvoAstenNFSeCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterAstenNFSeCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAstenNFSeCollection>(kAstenNFSeCollectionName);
}

// ---- token ---------------------------------------------------------------------------------

std::string IncluirTokenAstenNFSe(const std::string& aXml, const std::string& aExtras, const std::string& aMarcador,
                                  TkvoSegredosRequisicao& aSegredos) {
    const std::string token = rtl::Trim(GetExtraParam(aExtras, "Senha"));
    if (token.empty()) throw EkvoNFSeCheckParams(MensagemToken());
    const std::size_t posicao = rtl::LowerCase(aXml).find(rtl::LowerCase(aMarcador));
    if (posicao == std::string::npos)
        throw EkvoNFSeException("Não foi possível incluir o Token na requisição: a tag " + aMarcador +
                                " não foi encontrada.");
    return aXml.substr(0, posicao) + "<Token>" + aSegredos.Registrar(token) + "</Token>" + aXml.substr(posicao);
}

std::string ObterNumeroNFSeDosExtras(const std::string& aExtras) {
    try {
        return GetExtraParam(aExtras, "NumeroNFSe", true);
    } catch (const std::exception&) {
        throw EkvoNFSeCheckParams(
            "Para realizar a Substituição de NFSe é necessário informar o Numero da NFSe a ser substituída como "
            "parâmetro extra. Ex: NumeroNFSe=999");
    }
}

// ---- send and query ------------------------------------------------------------------------

void TkvoEnviarLoteRPSAstenNFSe::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoEnviarLoteRPSAstenNFSe::RetornaNomeServico() const {
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")
               ? "RecepcionarLoteRpsSincrono"
               : TkvoEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSAstenNFSe::PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return IncluirTokenAstenNFSe(TkvoEnviarLoteRPSAbrasf22::PrepararXmlResposta(Visitor, Xml),
                                 Parametros().GetParametroByName("Extras"), "<QuantidadeRps>", Segredos());
}

void TkvoConsultarNFSePorRpsAstenNFSe::RegisterParams() {
    TkvoConsultarNFSePorRpsAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSePorRpsAstenNFSe::PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return IncluirTokenAstenNFSe(TkvoConsultarNFSePorRpsAbrasf22::PrepararXmlResposta(Visitor, Xml),
                                 Parametros().GetParametroByName("Extras"), "</Prestador>", Segredos());
}

// ---- substitution --------------------------------------------------------------------------

void TkvoSubstituirNFSeAstenNFSe::RegisterParams() {
    TkvoSubstituirNFSeAbrasf21::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoSubstituirNFSeAstenNFSe::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string municipio = Parametros().LoadParam("CodigoMunicipioIBGE", true, Visitor.ObterCodigoIBGE());
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "1");

    TkvoXPath documento;
    documento.SetXml(ValorArmazenado(Parametros(), "XML"));
    if (!documento.SelectNodes(kXPathRps))
        throw EkvoNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
    if (documento.SelectedNodes().Count() > 1)
        throw EkvoNFSeXmlInvalidoServico("Não é permitido mais de um RPS no XML de substituição");
    const std::string rps = documento.SelectedNodes().Item(0).Xml();
    if (rtl::Trim(rps).empty()) throw EkvoNFSeXmlInvalidoServico("XML de substituição está vazio");

    std::string xml = PreencherModelo(Visitor, "SubstituirNfseEnvio.xml",
                                      {XmlEscape(numero), FragmentoCpfCnpj(Visitor),
                                       XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio),
                                       XmlEscape(codigo), rps});
    xml = PrepararXmlResposta(Visitor, xml);
    xml = IncluirTokenAstenNFSe(xml, Parametros().GetParametroByName("Extras"), "<CodigoMunicipio>", Segredos());
    const std::string operacao = "SubstituirNfse.xml";
    return EnvelopeXml(Visitor, FillDocumentTemplate(operacao, Visitor.LoadTemplate(operacao), xml));
}

std::string TkvoSubstituirNFSeAstenNFSe::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    TryGetXPathValue(RemoveCData(Xml), R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero"])", numero);
    return numero;
}

// ---- unified commands ----------------------------------------------------------------------

void TkvoEnviarSincrono_ProxyNFSeAstenNFSe::InternalExecute(TkvoCustomNFSe* Visitor) {
    const std::string xml = ValorArmazenado(Parametros(), "XML");
    if (!NomeiaRpsSubstituido(xml)) {
        TkvoEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(Visitor);
        return;
    }
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string extras = Parametros().GetParametroByName("Extras");
    const std::string numero = ObterNumeroNFSeDosExtras(extras);
    TkvoCollectionItem& substituir = engine.Comando("SubstituirNFSe");
    substituir.Parametros().SetParametroByName("XML", xml);
    substituir.Parametros().SetParametroByName("NumeroNFSe", numero);
    substituir.Parametros().SetParametroByName("Extras", extras);
    substituir.Execute(&engine);
    SetResponse(PrepararXmlResposta(engine, substituir.Response(), substituir));
}

void TkvoConsultarNFSePorRPS_ProxyNFSeAstenNfse::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSePorRPS");
    for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"})
        consulta.Parametros().SetParametroByName(nome, Parametros().LoadParam(nome, false, ""));
    consulta.Execute(&engine);
    SetResponse(consulta.Response());
}

}  // namespace kvo::kvoAstenNFSeCollection
