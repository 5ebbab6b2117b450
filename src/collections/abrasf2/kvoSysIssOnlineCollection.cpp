/*
 * Builds cancellations, signs batches and prepares the synchronous send for this provider on top
 * of the ABRASF 2.2 commands. Signing first runs the CorrigirXml command and then lets the web
 * service settings choose between no signature, one tied to the document root and one tied to the
 * LoteRps Id. The synchronous send validates the batch, checks its RPS numbers for repeats and
 * puts it in the SOAP template as escaped text. Cancellation fills two templates in turn, the
 * request and then the document around it.
 */
#include "collections/abrasf2/kvoSysIssOnlineCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "collections/abrasf2/kvoGissOnlineCollection.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoSysIssOnlineCollection {

namespace {

// The signing class is registered under AssinarXML_ViaProxy; this table leaves the plain
// AssinarXML entry as inherited.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSSysIssOnline>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeSysIssOnline>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaSysIssOnline>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarLote_ProxyNFSeSysIssOnline>("ConsultarLote_ViaProxy"),
    Substitui<TkvoGerarRegisterXmlNFSeAbrasfNaoDisponivel>("GerarRegisterXml"),
    Substitui<TkvoCorrigeCaracteresXmlSysIssOnline>("CorrigirCaracteresXml"),
    Substitui<TkvoGerarXMLPorRQ4_SysIssOnline>("GerarXMLPorRQ4"),
    Substitui<TkvoObterLinkImpressaoSysIssOnline>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSysIssOnline>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeSysIssOnline>("Enviar_ViaProxy"),
    Substitui<TkvoAssinarXmlEnvioSysIssOnline>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSysIssOnline>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeSysIssOnline>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeSysIssOnline>("CancelarNota_ViaProxy"),
};

// Matching by local-name() finds the batch whatever namespace or prefix it has.
constexpr const char* kXPathLote = R"(//*[local-name()="LoteRps"])";

}  // namespace

void TkvoSysIssOnlineCollection::RegisterItems() {
    // Must come before RegistrarTabela, whose rows take the place of inherited ones with the same
    // name.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSysIssOnlineCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSysIssOnlineCollection>(kSysIssOnlineCollectionName);
}

std::string TkvoCancelarNFSeSysIssOnline::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The parameters are loaded outside the try block, so an exception raised here keeps its own
    // type. One raised while the request is built leaves as EkvoNFSeException with its message.
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string parametroMunicipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    try {
        const std::string municipio = CodigoMunicipio(Visitor, parametroMunicipio, extras);
        // Only "0", with or without blanks around it, is exchanged for the default code. Other
        // codes go on as given.
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        const std::string documento = FragmentoCpfCnpj(Visitor);
        // The values fill the template by position, so their order must follow
        // CancelarNfseEnvio.xml. The documento value is already an XML fragment and is not
        // escaped; escaping it would turn its tags into text.
        const std::string pedido =
            PreencherModelo(Visitor, "CancelarNfseEnvio.xml",
                            {"C1", XmlEscape(numero), documento, XmlEscape(Visitor.InscricaoMunicipal()),
                       XmlEscape(municipio), XmlEscape(codigo)});
        const std::string nome = RetornaNomeTemplate();
        // Read from the inside out: the compressed template receives the request, the result
        // passes through PrepararXmlResposta, and the envelope goes on last.
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, FillDocumentTemplate(
                                                                     nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                                                                     pedido)));
    } catch (const std::exception& e) {
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

std::string TkvoObterLinkImpressaoSysIssOnline::ExtrairLink(const std::string& Xml) {
    // A link read as "a=1&amp;b=2" becomes "a=1&b=2", the form a browser needs.
    const std::string link =
        rtl::StringReplace(TkvoObterLinkImpressao::ExtrairLink(Xml), "&amp;", "&", rtl::rfReplaceAll);
    // Removes spaces inside the link as well as at its ends; tabs and line breaks are not touched.
    return rtl::StringReplace(link, " ", "", rtl::rfReplaceAll);
}

// ---- signing -------------------------------------------------------------------------------------

void TkvoAssinarXmlEnvioSysIssOnline::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the base item directly, bypassing the signing flow of the parent class, so that the
    // batch routine below is the one that runs.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = Parametros().LoadParam("XML", true, "");
    SetResponse(ComoFalhaDeAssinatura([&] { return AssinarXmlEnvioLoteRps(engine, xml); }));
}

std::string TkvoAssinarXmlEnvioSysIssOnline::AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, std::string aXml) {
    // Correction has to come before signing: a change to signed content afterwards would
    // invalidate its digest. The corrected text is also what returns when signing is off.
    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", aXml);
    corrigir.Execute(&Visitor);
    aXml = corrigir.Response();
    const TConfiguracoesWebService& ws = Visitor.ConfiguracoesWebService();
    if (!ws.GerarAssinaturaXml()) return aXml;

    // Without the batch Id the signature gets an empty id and the root's local name, which is read
    // from the document because it is not fixed here. A LoteRps must be present all the same.
    if (!ws.UsarIdLoteRps()) {
        const std::string raiz = xml::Document(aXml).DocumentElement().LocalName();
        if (!ExisteNoXml(aXml, kXPathLote))
            throw EkvoNFSeSignatureException("Não foi possível localizar a tag do lote (LoteRps) no XML");
        return kvoGissOnlineCollection::TkvoAssinaturaGiss::AssinarConsultaGiss(aXml, Visitor, "", raiz);
    }
    const std::string& idTag = ws.IdTag();
    std::string id;
    // With an idTag of "Id" the path ends in /@Id. A failed lookup can mean a missing attribute or
    // a missing batch, and the second query tells them apart: only the missing batch is an error.
    if (!TryGetXPathValue(aXml, std::string(kXPathLote) + "/@" + idTag, id)) {
        if (!ExisteNoXml(aXml, kXPathLote))
            throw EkvoNFSeSignatureException("Não foi possível localizar a tag do lote (LoteRps) no XML");
        aXml = IncluirIdLoteRps(aXml, idTag);
        // Has to equal the value IncluirIdLoteRps writes, since the signature refers to the
        // element by this id.
        id = "L1";
    }
    return Assinar(Visitor, aXml, "LoteRps", id);
}

// ---- synchronous send ----------------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeSysIssOnline::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor,
                                                                          const std::string& Xml) {
    TkvoXPath documento;
    documento.SetXml(ValidarLoteEnvio(Visitor, Xml));
    // The path reaches only the Numero of each RPS, so the series plays no part: number 10 in
    // series A and number 10 in series B count as a repeat.
    RecusarValoresRepetidos(documento.GetXml(),
                            R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"])"
                            R"(/*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]/*[local-name()="Numero"])",
                            "O XML de Envio possui mais de um RPS com o mesmo número informado.");
    // Escaping keeps the batch as text within the SOAP template; raw, its tags would become part
    // of the envelope's own structure.
    return AplicarTemplateWSDL(Visitor, TkvoCustomNFSe::EscapeXml(Xml));
}

}  // namespace kvo::kvoSysIssOnlineCollection
