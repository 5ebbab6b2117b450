// The KDSUP collection ("KDSUP"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoKDSUPCollection {

inline constexpr const char* kKDSUPCollectionName = "KDSUP";

class TkvoKDSUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoKDSUPCollection)
};

// Registers TkvoKDSUPCollection under kKDSUPCollectionName.
void RegisterKDSUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoKDSUPCollection
