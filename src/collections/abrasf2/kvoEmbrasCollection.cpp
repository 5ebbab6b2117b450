/*
 * Registers the Embras command set on top of the ABRASF 2.2 collection and holds the steps in
 * which its commands differ. Queries fill a template, run it through the shared response
 * preparation and wrap it in the SOAP envelope, with failures surfacing as EkvoNFSeException.
 * Identifiers are read back from the envelope's nfseDadosMsg content rather than from the envelope
 * itself, so a request without that content has none. Batches are posted under the synchronous
 * operation's action, set on the visitor's web service settings just before the call.
 */
#include "collections/abrasf2/kvoEmbrasCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoEmbrasCollection {

namespace {

// Each entry ties a command name to the class that takes it over. "ConsultarNota_ViaProxy" goes to
// the plain ABRASF class, not to an Embras one.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSEmbras>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSeEmbras>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsEmbras>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSeEmbras>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaEmbras>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoAssinarXMLEmbras>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeEmbras>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeEmbras>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeEmbras>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeEmbras>("ConsultarLote_ViaProxy"),
};

// Serves both as service name and as SOAP action, so the two stay equal in a synchronous send.
constexpr const char* kOperacaoSincrona = "RecepcionarLoteRpsSincrono";

// aMontar's request; any failure raised again as EkvoNFSeException with its message.
template <class F>
std::string MontarOuFalhar(F&& aMontar) {
    try {
        return aMontar();
    } catch (const std::exception& e) {
        // Only the message survives: a more specific exception type is lost to the caller, and
        // anything not derived from std::exception passes through untouched.
        throw EkvoNFSeException(std::string(e.what()));
    }
}

}  // namespace

void TkvoEmbrasCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    // Must follow the base registration, since the table holds replacements for commands
    // registered there.
    RegistrarTabela(*this, kTabela);
}

void RegisterEmbrasCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoEmbrasCollection>(kEmbrasCollectionName);
}

// Matches on the local name, so any namespace prefix on the element is accepted.
std::string DadosDaRequisicao(const std::string& aXml) {
    std::string dados;
    TryGetXPathValue(aXml, R"(//*[local-name()="nfseDadosMsg"])", dados);
    return dados;
}

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSEmbras::RetornaNomeServico() const {
    // Case does not matter: "True" selects the synchronous operation, while "1" or a blank value
    // keeps the inherited name.
    if (rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")) return kOperacaoSincrona;
    return TkvoEnviarLoteRPSAbrasf::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSEmbras::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The batch reception's action comes from the city settings; this service only knows the
    // synchronous one. Set right before the post: every command lookup reads the settings again.
    Visitor.ConfiguracoesWebService().SetSoapActionRecepcionarLoteRps(kOperacaoSincrona);
    return TkvoEnviarLoteRPSAbrasf22::EnviarSOAP(Visitor, Xml);
}

// ---- queries and cancellation -----------------------------------------------------------------

std::string TkvoConsultarNFSeEmbras::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarOuFalhar([&] {
        const std::string numero = XmlEscape(Parametros().LoadParam("NumeroNFSe", true, ""));
        // Values go in by position. The number is passed twice, as both ends of the range: 123
        // asks for 123 to 123 and so for a single invoice.
        const std::string xml = PreencherModelo(
            Visitor, RetornaNomeTemplate(),
            {FragmentoCpfCnpj(Visitor, Visitor.CNPJ()), XmlEscape(ObterInscricaoMunicipal(Visitor)), numero, numero});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml));
    });
}

// The range's lower end is enough to identify the query, as both ends carry the same number.
std::string TkvoConsultarNFSeEmbras::ComandoIdentificadorConsulta() const {
    return R"(//*[local-name()="NumeroNfseInicial"])";
}

std::string TkvoConsultarNFSeEmbras::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string dados = DadosDaRequisicao(Xml);
    return dados.empty() ? std::string() : TkvoConsultarNFSeAbrasf::ObterIdentificadorEnvio(dados);
}

std::string TkvoConsultarNFSeEmbras::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The request is the published range query; a city may still name its own action.
    if (ReadCityIniString(Visitor.ArquivoLocais(), Visitor.Cidade(), "SoapActionConsultarNfse", "", Visitor.Ambiente())
            .empty())
        Visitor.ConfiguracoesWebService().SetSoapActionConsultarNfse("ConsultarNfsePorFaixa");
    return TkvoConsultarNFSeAbrasf::EnviarSOAP(Visitor, Xml);
}

std::string TkvoConsultarNFSePorRpsEmbras::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarOuFalhar([&] {
        // Optional parameters: a missing one becomes an empty string but still takes its position,
        // so the later values do not shift.
        const auto parametro = [&](const char* nome) { return XmlEscape(Parametros().LoadParam(nome, false, "")); };
        const std::string xml = PreencherModelo(
            Visitor, RetornaNomeTemplate(),
            {parametro("NumeroRPS"), parametro("SerieRPS"), parametro("TipoRPS"),
             FragmentoCpfCnpj(Visitor, Visitor.CNPJ()), XmlEscape(ObterInscricaoMunicipal(Visitor))});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml));
    });
}

std::string TkvoConsultarNFSePorRpsEmbras::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string dados = DadosDaRequisicao(Xml);
    return dados.empty() ? std::string() : TkvoConsultarNFSePorRpsAbrasf22::ObterIdentificadorEnvio(dados);
}

std::string TkvoCancelarNFSeEmbras::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string dados = DadosDaRequisicao(Xml);
    return dados.empty() ? std::string() : TkvoCancelarNFSeAbrasf22::ObterIdentificadorEnvio(dados);
}

// ---- unified commands ----------------------------------------------------------------------------

std::string TkvoGerarXMLPorRQ4_ProxyNFSeEmbras::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    return DelimitarListaRps(Xml, ExtraDoComando(*this, "Delimitador"));
}

bool TkvoEnviarSincrono_ProxyNFSeEmbras::PossuiErros(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    if (TkvoEnviarSincrono_ProxyNFSeAbrasf22::PossuiErros(Visitor, Xml)) return true;
    // Catches schema complaints the inherited check passes over. Both texts are needed:
    // MensagemRetorno with "Element 'Numero'" counts as an error, MensagemRetorno alone does not.
    // The trailing space keeps words such as "Elemento" from matching.
    return rtl::ContainsText(Xml, "MensagemRetorno") && rtl::ContainsText(Xml, "Element ");
}

}  // namespace kvo::kvoEmbrasCollection
