/*
 * Assembles the command table of the CPQD provider and supplies the steps in which its commands
 * depart from the shared ones. The table is laid over the ABRASF 2.2 registrations, not over
 * COPLAN's, although many of its classes derive from COPLAN commands. A cancellation is filled in,
 * signed, placed in the service document and enveloped, in that order; answers take the inherited
 * decoding first and then lose their CDATA markers.
 */
#include "collections/abrasf2/kvoCPQDCollection.h"

#include <array>
#include <string>
#include <vector>

#include "framework/kvoCollectionUtils.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoCPQDCollection {

namespace {

// A command name not listed here keeps what TkvoAbrasf22Collection registers, not COPLAN's variant
// of it.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSCPQD>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioCPQD>("AssinarXML"),
    Substitui<TkvoConsultarLoteRpsCPQD>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsCPQD>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeCPQD>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeCPQD>("CancelarNFSe"),
    Substitui<TkvoExtractEscapedContentCPQD>("ExtractEscapedContent"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_CamacariBA>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeCPQD>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeCPQD>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeCPQD>("ConsultarNFSePorRPS_ViaProxy"),
};

}  // namespace

void TkvoCPQDCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterCPQDCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoCPQDCollection>(kCPQDCollectionName);
}

std::string TrocarPrefixoWs(const std::string& aXml) {
    // The match is case-sensitive and elements keep their prefix, so templates must already write
    // their elements with "nfse:".
    return rtl::StringReplace(aXml, "xmlns:ws=", "xmlns:nfse=", rtl::rfReplaceAll);
}

std::string TkvoConsultarNFSePorRpsCPQD::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return kvoCOPLANCollection::SemCData(TkvoConsultarNFSePorRpsAbrasf22::DecodificarResposta(Visitor, Resposta));
}

std::string TkvoConsultarNFSeCPQD::ObterIdentificadorEnvio(const std::string& Xml) {
    // The name test is case-sensitive: this "NfseDadosMsg" does not match the "nfseDadosMsg" the
    // cancellation looks for.
    const std::string dados = kvoCOPLANCollection::TextoDaParte(Xml, R"(//*[local-name()="NfseDadosMsg"])");
    return dados.empty() ? std::string() : TkvoConsultarNFSeAbrasf::ObterIdentificadorEnvio(dados);
}

std::string TkvoCancelarNFSeCPQD::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const TkvoDadosCancelamento d = LerDadosCancelamento(*this, Visitor);
    std::string motivo = rtl::Trim(GetExtraParam(d.Extras, "MotivoCancelamento", false));
    if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;

    // Values are matched to the template by position. The CPF/CNPJ fragment is markup and goes in
    // unescaped; the free values are escaped.
    const std::string pedido =
        PreencherModelo(Visitor, "CancelarNfseEnvio.xml",
                        {"C1", XmlEscape(d.Numero), FragmentoCpfCnpj(Visitor, Visitor.CNPJ()),
                         XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(d.Municipio), XmlEscape(d.Codigo),
                         XmlEscape(motivo)});
    // The request is signed before it is nested, and only the template is compressed afterwards,
    // because changing the signed text would invalidate the signature.
    const std::string assinado = AssinarCancelamento(Visitor, pedido);
    const std::string nome = RetornaNomeTemplate();
    // Only the root element is nested, since an XML declaration is not allowed inside another
    // document.
    const std::string corpo = FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                                                   GetRootElementXml(assinado));
    // EnvelopeXml is the override of TkvoComPrefixoNfse, so the prefix change is the last step.
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, corpo));
}

std::string TkvoCancelarNFSeCPQD::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string dados = kvoCOPLANCollection::TextoDaParte(Xml, R"(//*[local-name()="nfseDadosMsg"])");
    return dados.empty() ? std::string() : TkvoCancelarNFSeAbrasf::ObterIdentificadorEnvio(dados);
}

std::string TkvoCancelarNFSeCPQD::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return kvoCOPLANCollection::SemCData(TkvoCancelarNFSeAbrasf22::DecodificarResposta(Visitor, Resposta));
}

}  // namespace kvo::kvoCPQDCollection
