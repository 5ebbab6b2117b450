// The Blumenau collection ("Blumenau"): the national-layout table with its DPS send, queries and
// cancellation under classes of its own, and a unified asynchronous send that hands the XML on
// as the host gave it.
#pragma once

#include <string>

#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"

namespace kvo::kvoBlumenauCollection {

inline constexpr const char* kBlumenauCollectionName = "Blumenau";

class TkvoBlumenauCollection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoBlumenauCollection)

protected:
    void RegisterItems() override;
};

class TkvoEnviarDpsBlumenau : public TkvoEnviarDPSNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviarDpsBlumenau)
};
class TkvoCancelarNFSeBlumenau : public TkvoCancelarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeBlumenau)
};
class TkvoConsultarNFSeBlumenau : public TkvoConsultarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeBlumenau)
};
class TkvoConsultarLoteRpsBlumenau : public TkvoConsultarLoteRpsNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsBlumenau)
};

// The XML goes to "EnviarLoteRPS" unchanged: no validation, escaping or WSDL template.
class TkvoEnviar_ProxyNFSeBlumenau : public TkvoEnviar_ProxyNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeBlumenau)

    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) override { return Xml; }
};

void RegisterBlumenauCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoBlumenauCollection
