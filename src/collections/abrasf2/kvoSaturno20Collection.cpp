/*
 * Turns the ABRASF 2.x collection into the Saturno20 one by replacing twelve of its commands,
 * mostly with classes completed in the header. The only processing step written here repairs
 * ampersands in the answer to a synchronous send.
 */
#include "collections/abrasf2/kvoSaturno20Collection.h"

#include <array>
#include <string>

#include "framework/kvoAbrasfProxyConsultas.h"

namespace kvo::kvoSaturno20Collection {

namespace {

// Refused operations need a row too: without one, the 2.x item would stay registered and run.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSSaturno20>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSeSaturno20>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsSaturno20>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSeSaturno20>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaSaturno20>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarLoteRpsSaturno20>("ConsultarLoteRPS"),
    Substitui<TkvoAssinarXMLSaturno20>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSaturno20>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeSaturno20>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSaturno20>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeSaturno20>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeSaturno20>("ConsultarLote_ViaProxy"),
};

}  // namespace

void TkvoSaturno20Collection::RegisterItems() {
    // The base table must be registered first, so that the replacements act on its entries and
    // win.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSaturno20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSaturno20Collection>(kSaturno20CollectionName);
}

// The repair runs after the Embras extraction, on the extracted text: "A & B" becomes "A &amp; B",
// while "A &amp; B" is unchanged.
std::string TkvoEnviarSincrono_ProxyNFSeSaturno20::ExtrairXmlResposta(TkvoCustomNFSe& Visitor,
                                                                      const std::string& Resposta) {
    // The provider's answers may carry a bare "&"; an escaped one is kept as it is, so the
    // text of the invoice is not altered.
    return RepararEComercial(TkvoEnviarSincrono_ProxyNFSeEmbras::ExtrairXmlResposta(Visitor, Resposta));
}

}  // namespace kvo::kvoSaturno20Collection
