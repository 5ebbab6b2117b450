// The Abase20 collection ("Abase20"): the national-layout REST requests under commands of its
// own; the unified batch query reads the batch directly by REST, and the unified send hands the
// signed DPS on as it is and reads the protocol from either spelling of its element.
#pragma once

#include <string>

#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"

namespace kvo::kvoAbase20Collection {

inline constexpr const char* kAbase20CollectionName = "Abase20";

class TkvoAbase20Collection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoAbase20Collection)

protected:
    void RegisterItems() override;
};

class TkvoEnviarDpsAbase20 : public TkvoEnviarDPSNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviarDpsAbase20)
};
class TkvoCancelarNFSeAbase20 : public TkvoCancelarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeAbase20)
};
class TkvoConsultarNFSeAbase20 : public TkvoConsultarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeAbase20)
};
class TkvoConsultarLoteRpsAbase20 : public TkvoConsultarLoteRpsNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsAbase20)
};

// GET of the batch-query address + "/" + "Protocolo", logged, answered as an XmlRetorno
// document; every failure raised as EkvoNFSeException "Ocorreu um erro ao consultar lote: " +
// its message.
class TkvoConsultarLote_ProxyNFSeAbase20 : public TkvoConsultarLote_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeAbase20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeAbase20 : public TkvoEnviar_ProxyNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeAbase20)

    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // "Protocolo" first, else either spelling; failures raised as EkvoNFSeException
    // "Ocorreu um erro ao obter protocolo: " + message.
    std::string ObterNumeroProtocolo(const std::string& Resposta) override;
};

void RegisterAbase20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoAbase20Collection
