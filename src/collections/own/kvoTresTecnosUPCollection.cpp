/*
 * Lays a single added command, the character correction, over the inherited upload-only table.
 */
#include "collections/own/kvoTresTecnosUPCollection.h"

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasfCollection.h"

namespace kvo::kvoTresTecnosUPCollection {

namespace {

constexpr TkvoLinhaComando kTabela[] = {
    Adiciona<TkvoCorrigeCaracteresXmlAbrasf>("CorrigirCaracteresXml"),
};

}  // namespace

void TkvoTresTecnosUPCollection::RegisterItems() {
    // Loads the inherited commands before the local row; without this call the collection would
    // hold only CorrigirCaracteresXml.
    TkvoAbrasfRemessaCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterTresTecnosUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoTresTecnosUPCollection>(kTresTecnosUPCollectionName);
}

}  // namespace kvo::kvoTresTecnosUPCollection
