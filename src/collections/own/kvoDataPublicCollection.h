// The DataPublic collection ("DataPublic"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoDataPublicCollection {

inline constexpr const char* kDataPublicCollectionName = "DataPublic";

class TkvoDataPublicCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoDataPublicCollection)
};

// Registers TkvoDataPublicCollection under kDataPublicCollectionName.
void RegisterDataPublicCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoDataPublicCollection
