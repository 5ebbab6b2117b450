// The one table of provider collections: each collection name that a city's settings may
// give as CollectionName, with the function that registers its collection in a factory.
// Sorted by name; adding a collection is one row here.
#pragma once

#include <span>

#include "engine/kvoCollection.h"

namespace kvo {

struct TkvoCollectionRegistration {
    const char* Name;
    void (*Register)(TkvoCollectionFactory& aFactory);
};

std::span<const TkvoCollectionRegistration> RegisteredCollections();

// Registers every collection of the table in aFactory.
void RegisterAllCollections(TkvoCollectionFactory& aFactory);
// Registers every collection of the table in the process-wide factory; only the first call
// in a process does anything.
void RegisterAllCollections();

}  // namespace kvo
