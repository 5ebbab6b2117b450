// The Bauhaus collection ("Bauhaus"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoBauhausCollection {

inline constexpr const char* kBauhausCollectionName = "Bauhaus";

class TkvoBauhausCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoBauhausCollection)
};

// Registers TkvoBauhausCollection under kBauhausCollectionName.
void RegisterBauhausCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoBauhausCollection
