// The Tributus collection ("TRIBUTUS"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoTributusCollection {

inline constexpr const char* kTributusCollectionName = "TRIBUTUS";

class TkvoTributusCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoTributusCollection)
};

// Registers TkvoTributusCollection under kTributusCollectionName.
void RegisterTributusCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoTributusCollection
