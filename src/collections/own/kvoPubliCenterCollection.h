// The PubliCenter collection ("PubliCenter"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoPubliCenterCollection {

inline constexpr const char* kPubliCenterCollectionName = "PubliCenter";

class TkvoPubliCenterCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoPubliCenterCollection)
};

// Registers TkvoPubliCenterCollection under kPubliCenterCollectionName.
void RegisterPubliCenterCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoPubliCenterCollection
