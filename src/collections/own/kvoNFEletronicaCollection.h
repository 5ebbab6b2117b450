// The NFEletronica collection ("NFEletronica"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoNFEletronicaCollection {

inline constexpr const char* kNFEletronicaCollectionName = "NFEletronica";

class TkvoNFEletronicaCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoNFEletronicaCollection)
};

// Registers TkvoNFEletronicaCollection under kNFEletronicaCollectionName.
void RegisterNFEletronicaCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoNFEletronicaCollection
