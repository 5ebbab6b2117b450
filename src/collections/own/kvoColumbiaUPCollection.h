// The ColumbiaUP collection ("ColumbiaUP"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoColumbiaUPCollection {

inline constexpr const char* kColumbiaUPCollectionName = "ColumbiaUP";

class TkvoColumbiaUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoColumbiaUPCollection)
};

// Registers TkvoColumbiaUPCollection under kColumbiaUPCollectionName.
void RegisterColumbiaUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoColumbiaUPCollection
