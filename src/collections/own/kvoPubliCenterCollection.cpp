/*
 * Registers the PubliCenter collection with the factory, leaving the inherited command table as it
 * is.
 */
#include "collections/own/kvoPubliCenterCollection.h"

namespace kvo::kvoPubliCenterCollection {

void RegisterPubliCenterCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoPubliCenterCollection>(kPubliCenterCollectionName);
}

}  // namespace kvo::kvoPubliCenterCollection
