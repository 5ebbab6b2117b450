#include "collections/abrasf2/kvoSigCorpCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "framework/kvoCollectionUtils.h"
#include "collections/abrasf2/kvoGissOnlineCollection.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoSigCorpCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSSigCorp>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeSigCorp>("CancelarNFSe"),
    Substitui<TkvoConsultarSituacaoLoteRpsAbrasfNaoDisponivel>("ConsultarSituacaoLoteRPS"),
    Substitui<TkvoConsultarLoteRpsSigCorp>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarNFSeSigCorp>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsSigCorp>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNotasTomadasSigCorp>("ConsultarNotasTomadas"),
    Substitui<TkvoGerarRegisterXmlNFSeSigCorp>("GerarRegisterXml"),
    Substitui<TkvoObterLinkImpressaoSigCorp>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoAssinarXMLSigCorp>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxySigCorp>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeAbrasf22>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeAbrasf>("Enviar_ViaProxy"),
};

constexpr const char* kMarcador = "###NAMESPACE###";

}  // namespace

void TkvoSigCorpCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSigCorpCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSigCorpCollection>(kSigCorpCollectionName);
}

std::string ObterNamespaceSigCorp(TkvoCustomNFSe& aVisitor) {
    const char* chave = aVisitor.Ambiente() == akProducao ? "NamespaceProd" : "NamespaceHom";
    const std::string ns = ReadCityIniValue(aVisitor.Cidade(), aVisitor.ArquivoLocais(), chave, "", aVisitor.Ambiente());
    if (rtl::Trim(ns).empty())
        throw EkvoNFSeLocaisIniException("Namespace de %s não informado no arquivo nfseLocais.ini",
                                         {AmbienteText(aVisitor.Ambiente())});
    return rtl::Trim(ns);
}

std::string AplicarNamespaceSigCorp(TkvoCustomNFSe& aVisitor, const std::string& aRequisicao) {
    // An attribute value of the templates: escaped, so a setting cannot change the markup.
    return rtl::StringReplace(aRequisicao, kMarcador, XmlEscape(ObterNamespaceSigCorp(aVisitor)),
                              rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

void TkvoAssinarXMLSigCorp::InternalExecute(TkvoCustomNFSe* Visitor) {
    EngineDoComando(Visitor).SetRemoverAcentos(false);
    kvoAbrasf21Collection::TkvoAssinarXMLAbrasf21::InternalExecute(Visitor);
}

// ---- requests ------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSSigCorp::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return AplicarNamespaceSigCorp(Visitor, TkvoEnviarLoteRPSAbrasf::MontarXMLEnvio(Visitor));
}

std::string TkvoCancelarNFSeSigCorp::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string parametroMunicipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    std::string motivo = rtl::Trim(GetExtraParam(extras, "MotivoCancelamento", false));
    if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;
    return MontarRequisicao([&] {
        const std::string municipio = CodigoMunicipio(Visitor, parametroMunicipio, extras);
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        // The provider's 2.03 request has no element for the reason: a template may leave it out.
        const std::string pedido =
            PreencherModelo(Visitor, "CancelarNfseEnvio.xml",
                            {"C1", XmlEscape(numero), FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal()),
                       XmlEscape(municipio), XmlEscape(codigo), XmlEscape(motivo)},
                            rtl::TemplateValues::AtMost);
        const std::string assinado = AssinarCancelamento(Visitor, pedido);
        const std::string nome = RetornaNomeTemplate();
        const std::string requisicao = EnvelopeXml(
            Visitor, PrepararXmlResposta(Visitor, FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                                                                       GetRootElementXml(assinado))));
        return AplicarNamespaceSigCorp(Visitor, requisicao);
    });
}

std::string TkvoConsultarLoteRpsSigCorp::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string protocolo = Parametros().LoadParam("PROTOCOLO", true, "");
    return MontarRequisicao([&] {
        const std::string prestador =
            AplicarTemplatePrestador(Visitor, Visitor.CNPJ(), ObterInscricaoMunicipal(Visitor));
        const std::string pedido = PreencherModelo(Visitor, RetornaNomeTemplate(), {prestador, XmlEscape(protocolo)});
        return AplicarNamespaceSigCorp(Visitor, EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido)));
    });
}

std::string TkvoConsultarNFSeSigCorp::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] {
        const std::string numero = XmlEscape(Parametros().LoadParam("NumeroNFSe", true, ""));
        const std::string pedido =
            PreencherModelo(Visitor, RetornaNomeTemplate(),
                            {FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal()), numero, numero});
        return AplicarNamespaceSigCorp(Visitor, EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido)));
    });
}

std::string TkvoConsultarNFSePorRpsSigCorp::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const auto parametro = [&](const char* nome) { return XmlEscape(Parametros().LoadParam(nome, false, "")); };
    const std::string numero = parametro("NumeroRPS");
    const std::string serie = parametro("SerieRPS");
    const std::string tipo = parametro("TipoRPS");
    return MontarRequisicao([&] {
        const std::string pedido = PreencherModelo(Visitor, RetornaNomeTemplate(),
                                                   {numero, serie, tipo, FragmentoCpfCnpj(Visitor),
                                              XmlEscape(Visitor.InscricaoMunicipal())});
        return AplicarNamespaceSigCorp(Visitor, EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido)));
    });
}

std::string TkvoConsultarNotasTomadasSigCorp::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return AplicarNamespaceSigCorp(Visitor, TkvoConsultarNotasTomadasAbrasf::MontarXMLEnvio(Visitor));
}

std::string TkvoGerarXMLPorRQ4_ProxySigCorp::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    return DelimitarListaRps(Xml, GetExtraParam(Parametros().GetParametroByName("Extras"), "Delimitador", false));
}

// ---- print register and link ---------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeSigCorp::ComandoSelecaoRpsChave() const {
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(//*[local-name()="Cnpj" and text()="%s"]/../../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../../..)";
}

std::string TkvoGerarRegisterXmlNFSeSigCorp::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                     const std::string& Numero,
                                                                     const std::string& /*Serie*/,
                                                                     const std::string& Tipo,
                                                                     const std::string& Cnpj) {
    // The selection's third value is the type: the series is not compared.
    return TkvoGerarRegisterXmlNFSeAbrasf22::ObterRpsDoArquivoDeLog(LogXml, Numero, Tipo, Tipo, Cnpj);
}

void TkvoGerarRegisterXmlNFSeSigCorp::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                              const std::string& RpsLogEnvio, int Indice) {
    kvoGissOnlineCollection::IncluirRpsPrestador(*this, Visitor, XPath, RpsLogEnvio, Indice);
}

void TkvoObterLinkImpressaoSigCorp::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = rtl::StringReplace(XmlUnescape(Parametros().LoadParam("XML", true, "")),
                                               R"(<?xml version="1.0" encoding="utf-8"?>)", "",
                                               rtl::rfReplaceAll | rtl::rfIgnoreCase);
    std::string chave;
    if (IsWellFormedXml(xml))
        TryGetXPathValue(xml, ComandoLink(), chave);
    else
        chave = ExtractTagValue(NomeTagLink(), xml);
    if (chave.empty()) throw EkvoNFSeCheckParams("Erro ao obter a chave da nfse. Verifique o parâmetro Xml.");
    SetResponse(ReadCityIniValue(engine.Cidade(), engine.ArquivoLocais(), "LinkImpressao", "", engine.Ambiente()) +
                UrlEncode(chave));
}

}  // namespace kvo::kvoSigCorpCollection
