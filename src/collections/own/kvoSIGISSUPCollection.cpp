/*
 * Adds a character correction to the upload-only commands and swaps the print register for one
 * that refuses.
 */
#include "collections/own/kvoSIGISSUPCollection.h"

#include "framework/kvoAbrasfCollection.h"

namespace kvo::kvoSIGISSUPCollection {

namespace {

constexpr TkvoLinhaComando kTabela[] = {
    Adiciona<TkvoCorrigeCaracteresXmlAbrasf>("CorrigirCaracteresXml"),
    Substitui<TkvoGerarRegisterXmlNFSeTinusUP>("GerarRegisterXml"),
};

}  // namespace

void TkvoSIGISSUPCollection::RegisterItems() {
    // The base rows go in first, because the GerarRegisterXml row is meant to replace one of them.
    TkvoAbrasfRemessaCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSIGISSUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSIGISSUPCollection>(kSIGISSUPCollectionName);
}

}  // namespace kvo::kvoSIGISSUPCollection
