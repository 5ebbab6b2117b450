// The TresTecnosUP collection ("TresTecnosUP"): the upload-only base table with the ABRASF 1.0
// character correction added.
#pragma once

#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoTresTecnosUPCollection {

inline constexpr const char* kTresTecnosUPCollectionName = "TresTecnosUP";

class TkvoTresTecnosUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoTresTecnosUPCollection)

protected:
    void RegisterItems() override;
};

// Registers TkvoTresTecnosUPCollection under kTresTecnosUPCollectionName.
void RegisterTresTecnosUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoTresTecnosUPCollection
