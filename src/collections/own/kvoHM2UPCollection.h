// The HM2UP collection ("HM2UP"): an upload-only provider whose batch is signed before the
// taxpayer imports it. The upload-only base table with the request correction added and both
// signing commands working.
#pragma once

#include "engine/kvoAssinarXML.h"
#include "framework/kvoAbrasfRemessaCollection.h"

namespace kvo::kvoHM2UPCollection {

inline constexpr const char* kHM2UPCollectionName = "HM2UP";

class TkvoHM2UPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoHM2UPCollection)

protected:
    void RegisterItems() override;
};

// The engine's signing of a built batch with both transforms allowed and the accents kept.
class TkvoAssinar_ProxyNFSeHM2UP : public TkvoAssinar_ProxyNFSe_SignerX {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSeHM2UP)

    void ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) override;
};

// Registers TkvoHM2UPCollection under kHM2UPCollectionName.
void RegisterHM2UPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoHM2UPCollection
