/*
 * Registers the SolucaoPublica collection with the factory; its behaviour comes wholly from the
 * base.
 */
#include "collections/own/kvoSolucaoPublicaCollection.h"

namespace kvo::kvoSolucaoPublicaCollection {

void RegisterSolucaoPublicaCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSolucaoPublicaCollection>(kSolucaoPublicaCollectionName);
}

}  // namespace kvo::kvoSolucaoPublicaCollection
