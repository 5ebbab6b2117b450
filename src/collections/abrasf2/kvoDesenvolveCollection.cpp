/*
 * Wires the Desenvolve command classes over the ABRASF 2.2 set and supplies the behaviour that
 * differs: where the batch SOAP action comes from and which nodes of a cancellation answer signal
 * a failure. The factory learns the collection by name; registering its items applies the
 * inherited set first and the local table after it. A batch send then ends in EnviarSOAP, which
 * hands the finished XML to the engine.
 */
#include "collections/abrasf2/kvoDesenvolveCollection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::kvoDesenvolveCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSDesenvolve>("EnviarLoteRPS"),
    // Still the ABRASF 2.x query by RPS: the signed request is not built yet.
    Substitui<TkvoCancelarNFSeDesenvolve>("CancelarNFSe"),
    Substitui<TkvoAssinarXmlEnvioDesenvolve>("AssinarXML"),
    Substitui<TkvoGerarRegisterXmlNFSeDesenvolve>("GerarRegisterXml"),
    Substitui<TkvoCorrigeCaracteresXmlDesenvolve>("CorrigirCaracteresXml"),
    Substitui<TkvoConsultarLoteRpsAbrasfNaoDisponivel>("ConsultarLoteRPS"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_Desenvolve>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeDesenvolve>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeAbrasfNaoDisponivel>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeDesenvolve>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeDesenvolve>("CancelarNota_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasfNaoDisponivel>("ConsultarNota_ViaProxy"),
};

}  // namespace

void TkvoDesenvolveCollection::RegisterItems() {
    // The inherited items go in first so that kTabela, keyed by the same command names, is applied
    // on top of them.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterDesenvolveCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoDesenvolveCollection>(kDesenvolveCollectionName);
}

std::string TkvoEnviarLoteRPSDesenvolve::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The city setting wins; the literal action is the fallback when the key is not set.
    const std::string acao = LerConfigProvedor(Visitor, kDesenvolveCollectionName,
                                               "SoapActionRecepcionarLoteRpsSincrono", "RecepcionarLoteRpsSincrono");
    return Visitor.SendBySOAP(Visitor, RetornaTipoServico(), Xml, RetornaNomeServico(), acao, "");
}

std::string TkvoCancelarNota_ProxyNFSeDesenvolve::XmlSelectCancelamentoFalha() const {
    return R"(//*[local-name()="ListaMensagemRetorno"])";
}

std::string TkvoCancelarNota_ProxyNFSeDesenvolve::XmlSelectMotivoFalhaCancelamento() const {
    // The second "//" finds Mensagem at any depth below the list, and local-name() matches it with
    // or without a namespace prefix.
    return R"(//*[local-name()="ListaMensagemRetorno"]//*[local-name()="Mensagem"])";
}

}  // namespace kvo::kvoDesenvolveCollection
