/*
 * Offers the ENotaUP upload collection to a factory, with the base items as inherited.
 */
#include "collections/own/kvoENotaUPCollection.h"

namespace kvo::kvoENotaUPCollection {

void RegisterENotaUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoENotaUPCollection>(kENotaUPCollectionName);
}

}  // namespace kvo::kvoENotaUPCollection
