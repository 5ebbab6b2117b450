/*
 * Offers the Elmar upload collection to a factory, overriding nothing of the base.
 */
#include "collections/own/kvoElmarCollection.h"

namespace kvo::kvoElmarCollection {

void RegisterElmarCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoElmarCollection>(kElmarCollectionName);
}

}  // namespace kvo::kvoElmarCollection
