// The CebiUP collection ("CebiUP"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoCebiUPCollection {

inline constexpr const char* kCebiUPCollectionName = "CebiUP";

class TkvoCebiUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoCebiUPCollection)
};

// Registers TkvoCebiUPCollection under kCebiUPCollectionName.
void RegisterCebiUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoCebiUPCollection
