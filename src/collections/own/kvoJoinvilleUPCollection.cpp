/*
 * Registers the JoinvilleUP collection with the factory; its commands are those inherited from the
 * base.
 */
#include "collections/own/kvoJoinvilleUPCollection.h"

namespace kvo::kvoJoinvilleUPCollection {

void RegisterJoinvilleUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoJoinvilleUPCollection>(kJoinvilleUPCollectionName);
}

}  // namespace kvo::kvoJoinvilleUPCollection
