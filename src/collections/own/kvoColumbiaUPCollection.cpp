/*
 * Offers the ColumbiaUP upload collection to a factory; its behaviour comes wholly from the base.
 */
#include "collections/own/kvoColumbiaUPCollection.h"

namespace kvo::kvoColumbiaUPCollection {

void RegisterColumbiaUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoColumbiaUPCollection>(kColumbiaUPCollectionName);
}

}  // namespace kvo::kvoColumbiaUPCollection
