/*
 * Registers the NFEletronica collection with the factory, which adds no command of its own.
 */
#include "collections/own/kvoNFEletronicaCollection.h"

namespace kvo::kvoNFEletronicaCollection {

void RegisterNFEletronicaCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoNFEletronicaCollection>(kNFEletronicaCollectionName);
}

}  // namespace kvo::kvoNFEletronicaCollection
