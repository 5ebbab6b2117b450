/*
 * Registers the Tributus collection with the factory under the upper-case name TRIBUTUS.
 */
#include "collections/own/kvoTributusCollection.h"

namespace kvo::kvoTributusCollection {

void RegisterTributusCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoTributusCollection>(kTributusCollectionName);
}

}  // namespace kvo::kvoTributusCollection
