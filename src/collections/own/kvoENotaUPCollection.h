// The ENotaUP collection ("ENotaUP"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoENotaUPCollection {

inline constexpr const char* kENotaUPCollectionName = "ENotaUP";

class TkvoENotaUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoENotaUPCollection)
};

// Registers TkvoENotaUPCollection under kENotaUPCollectionName.
void RegisterENotaUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoENotaUPCollection
