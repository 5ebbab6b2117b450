/*
 * Registers the KDSUP collection with the factory; the commands are all inherited.
 */
#include "collections/own/kvoKDSUPCollection.h"

namespace kvo::kvoKDSUPCollection {

void RegisterKDSUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoKDSUPCollection>(kKDSUPCollectionName);
}

}  // namespace kvo::kvoKDSUPCollection
