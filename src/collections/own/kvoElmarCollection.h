// The Elmar collection ("ELMAR"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoElmarCollection {

inline constexpr const char* kElmarCollectionName = "ELMAR";

class TkvoElmarCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoElmarCollection)
};

// Registers TkvoElmarCollection under kElmarCollectionName.
void RegisterElmarCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoElmarCollection
