/*
 * Offers the Bauhaus upload collection to a factory, with no items of its own.
 */
#include "collections/own/kvoBauhausCollection.h"

namespace kvo::kvoBauhausCollection {

void RegisterBauhausCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoBauhausCollection>(kBauhausCollectionName);
}

}  // namespace kvo::kvoBauhausCollection
