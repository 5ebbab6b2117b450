// The PresconUP collection ("PresconUP"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoPresconUPCollection {

inline constexpr const char* kPresconUPCollectionName = "PresconUP";

class TkvoPresconUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoPresconUPCollection)
};

// Registers TkvoPresconUPCollection under kPresconUPCollectionName.
void RegisterPresconUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoPresconUPCollection
