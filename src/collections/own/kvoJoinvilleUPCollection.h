// The JoinvilleUP collection ("JoinvilleUP"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoJoinvilleUPCollection {

inline constexpr const char* kJoinvilleUPCollectionName = "JoinvilleUP";

class TkvoJoinvilleUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoJoinvilleUPCollection)
};

// Registers TkvoJoinvilleUPCollection under kJoinvilleUPCollectionName.
void RegisterJoinvilleUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoJoinvilleUPCollection
