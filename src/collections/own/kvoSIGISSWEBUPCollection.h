// The SIGISSWEBUP collection ("SIGISSWEBUP"): cities of this provider import the generated batch on
// the city's portal; the upload-only base table unchanged.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoSIGISSWEBUPCollection {

inline constexpr const char* kSIGISSWEBUPCollectionName = "SIGISSWEBUP";

class TkvoSIGISSWEBUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoSIGISSWEBUPCollection)
};

// Registers TkvoSIGISSWEBUPCollection under kSIGISSWEBUPCollectionName.
void RegisterSIGISSWEBUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSIGISSWEBUPCollection
