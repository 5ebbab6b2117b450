// The SolucaoPublica collection ("SolucaoPublica"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoSolucaoPublicaCollection {

inline constexpr const char* kSolucaoPublicaCollectionName = "SolucaoPublica";

class TkvoSolucaoPublicaCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoSolucaoPublicaCollection)
};

// Registers TkvoSolucaoPublicaCollection under kSolucaoPublicaCollectionName.
void RegisterSolucaoPublicaCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSolucaoPublicaCollection
