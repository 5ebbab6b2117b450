// The Rlz collection ("Rlz"): the national-layout REST requests under commands of its own; the
// unified send hands the signed DPS on as it is.
#pragma once

#include <string>

#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"

namespace kvo::kvoRlzCollection {

inline constexpr const char* kRlzCollectionName = "Rlz";

class TkvoRlzCollection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoRlzCollection)

protected:
    void RegisterItems() override;
};

class TkvoEnviarDpsRlz : public TkvoEnviarDPSNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviarDpsRlz)
};
class TkvoCancelarNFSeRlz : public TkvoCancelarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeRlz)
};
class TkvoConsultarNFSeRlz : public TkvoConsultarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeRlz)
};
class TkvoConsultarLoteRpsRlz : public TkvoConsultarLoteRpsNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsRlz)
};

class TkvoEnviar_ProxyNFSeRlz : public TkvoEnviar_ProxyNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeRlz)

    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

void RegisterRlzCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoRlzCollection
