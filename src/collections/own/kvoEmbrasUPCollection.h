// The EmbrasUP collection ("EmbrasUP"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoEmbrasUPCollection {

inline constexpr const char* kEmbrasUPCollectionName = "EmbrasUP";

class TkvoEmbrasUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoEmbrasUPCollection)
};

// Registers TkvoEmbrasUPCollection under kEmbrasUPCollectionName.
void RegisterEmbrasUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoEmbrasUPCollection
