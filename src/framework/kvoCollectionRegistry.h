// The one table of provider collections: every collection name that a city's settings may
// give as CollectionName, with the function that registers its collection in a factory, or
// none while that collection is not built. Sorted by name without regard to case; adding a
// collection is filling in its row here.
#pragma once

#include <span>
#include <string_view>

#include "engine/kvoCollection.h"

namespace kvo {

struct TkvoCollectionRegistration {
    const char* Name;
    // Registers the collection under Name; nullptr while the collection is not built, so the
    // factory answers the name with its "não foi encontrada" error.
    void (*Register)(TkvoCollectionFactory& aFactory);
};

// Every row of the table, built or not, in table order.
std::span<const TkvoCollectionRegistration> RegisteredCollections();

// The row of aName (letter case ignored), or nullptr when the name is not in the table.
const TkvoCollectionRegistration* FindCollectionRegistration(std::string_view aName);

// Registers every built collection of the table in aFactory.
void RegisterAllCollections(TkvoCollectionFactory& aFactory);
// Registers every built collection of the table in the process-wide factory; only the first
// call in a process does anything.
void RegisterAllCollections();

}  // namespace kvo
