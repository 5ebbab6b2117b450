/*
 * Registers the national collection's commands and then applies a table that puts five of its
 * command names under the Blumenau classes, whose behaviour is declared in the header.
 */
#include "collections/abrasf2/kvoBlumenauCollection.h"

#include <array>

#include "collections/toolkit/kvoProviderToolkit.h"

namespace kvo::kvoBlumenauCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarDpsBlumenau>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeBlumenau>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSeBlumenau>("ConsultarNFSe"),
    Substitui<TkvoConsultarLoteRpsBlumenau>("ConsultarLoteRPS"),
    Substitui<TkvoEnviar_ProxyNFSeBlumenau>("Enviar_ViaProxy"),
};

}  // namespace

void TkvoBlumenauCollection::RegisterItems() {
    // The inherited items go in first, so that kTabela is applied on top of them.
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterBlumenauCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoBlumenauCollection>(kBlumenauCollectionName);
}

}  // namespace kvo::kvoBlumenauCollection
