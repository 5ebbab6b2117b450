// The SIGISSUP collection ("SIGISSUP"): the upload-only base table with the ABRASF 1.0
// character correction added and a print register that refuses in every print mode.
#pragma once

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasfRemessaCollection.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo::kvoSIGISSUPCollection {

inline constexpr const char* kSIGISSUPCollectionName = "SIGISSUP";

class TkvoSIGISSUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoSIGISSUPCollection)

protected:
    void RegisterItems() override;
};

// Named like the TinusUP collection's register, but its own class: nothing of this provider
// prints.
class TkvoGerarRegisterXmlNFSeTinusUP
    : public TkvoRecusaAoExecutar<TkvoGerarRegisterXmlNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "O padrão SIGISSUP não suporta impressões.">> {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeTinusUP)
};

// Registers TkvoSIGISSUPCollection under kSIGISSUPCollectionName.
void RegisterSIGISSUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSIGISSUPCollection
