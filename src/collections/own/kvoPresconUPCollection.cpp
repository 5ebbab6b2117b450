/*
 * Registers the PresconUP collection with the factory; its command table is the inherited one.
 */
#include "collections/own/kvoPresconUPCollection.h"

namespace kvo::kvoPresconUPCollection {

void RegisterPresconUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoPresconUPCollection>(kPresconUPCollectionName);
}

}  // namespace kvo::kvoPresconUPCollection
