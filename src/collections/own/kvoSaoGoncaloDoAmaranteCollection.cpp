/*
 * Registers the collection under the name SAOGONCALODOAMARANTECE, which differs from the spelling
 * of its class.
 */
#include "collections/own/kvoSaoGoncaloDoAmaranteCollection.h"

namespace kvo::kvoSaoGoncaloDoAmaranteCollection {

void RegisterSaoGoncaloDoAmaranteCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSaoGoncaloDoAmaranteCollection>(kSaoGoncaloDoAmaranteCollectionName);
}

}  // namespace kvo::kvoSaoGoncaloDoAmaranteCollection
