/*
 * Offers the CebiUP upload collection to a factory, adding nothing to its base.
 */
#include "collections/own/kvoCebiUPCollection.h"

namespace kvo::kvoCebiUPCollection {

void RegisterCebiUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoCebiUPCollection>(kCebiUPCollectionName);
}

}  // namespace kvo::kvoCebiUPCollection
