// The SaoGoncaloDoAmarante collection ("SAOGONCALODOAMARANTECE"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoSaoGoncaloDoAmaranteCollection {

inline constexpr const char* kSaoGoncaloDoAmaranteCollectionName = "SAOGONCALODOAMARANTECE";

class TkvoSaoGoncaloDoAmaranteCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoSaoGoncaloDoAmaranteCollection)
};

// Registers TkvoSaoGoncaloDoAmaranteCollection under kSaoGoncaloDoAmaranteCollectionName.
void RegisterSaoGoncaloDoAmaranteCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSaoGoncaloDoAmaranteCollection
