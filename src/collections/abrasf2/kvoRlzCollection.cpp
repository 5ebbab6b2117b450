/*
 * Replaces five commands of the national collection with Rlz classes, four of which inherit all
 * their behaviour, while the fifth changes how the unified send prepares its XML.
 */
#include "collections/abrasf2/kvoRlzCollection.h"

#include <array>

#include "collections/toolkit/kvoProviderToolkit.h"

namespace kvo::kvoRlzCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarDpsRlz>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeRlz>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSeRlz>("ConsultarNFSe"),
    Substitui<TkvoConsultarLoteRpsRlz>("ConsultarLoteRPS"),
    Substitui<TkvoEnviar_ProxyNFSeRlz>("Enviar_ViaProxy"),
};

}  // namespace

void TkvoRlzCollection::RegisterItems() {
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterRlzCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoRlzCollection>(kRlzCollectionName);
}

// The DPS arrives signed, so it is returned untouched; rewriting its content here could invalidate
// the signature.
std::string TkvoEnviar_ProxyNFSeRlz::PrepararXmlParaEnvio(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return Xml;
}

}  // namespace kvo::kvoRlzCollection
