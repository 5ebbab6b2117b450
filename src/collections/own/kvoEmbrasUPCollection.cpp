/*
 * Offers the EmbrasUP upload collection to a factory, which creates no special items here.
 */
#include "collections/own/kvoEmbrasUPCollection.h"

namespace kvo::kvoEmbrasUPCollection {

void RegisterEmbrasUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoEmbrasUPCollection>(kEmbrasUPCollectionName);
}

}  // namespace kvo::kvoEmbrasUPCollection
