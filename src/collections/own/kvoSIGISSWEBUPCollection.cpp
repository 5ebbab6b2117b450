/*
 * Registers the SIGISSWEBUP collection with the factory; it overrides nothing of its base.
 */
#include "collections/own/kvoSIGISSWEBUPCollection.h"

namespace kvo::kvoSIGISSWEBUPCollection {

void RegisterSIGISSWEBUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSIGISSWEBUPCollection>(kSIGISSWEBUPCollectionName);
}

}  // namespace kvo::kvoSIGISSWEBUPCollection
