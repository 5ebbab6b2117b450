/*
 * Offers the DataPublic upload collection to a factory; its items are the inherited ones.
 */
#include "collections/own/kvoDataPublicCollection.h"

namespace kvo::kvoDataPublicCollection {

void RegisterDataPublicCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoDataPublicCollection>(kDataPublicCollectionName);
}

}  // namespace kvo::kvoDataPublicCollection
