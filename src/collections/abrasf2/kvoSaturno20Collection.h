// The Saturno20 collection ("Saturno20"): the Embras service shape (requests inside
// nfseDadosMsg, synchronous batches only) with every query but the one by RPS refused and the
// batch signed by the batch-signing family with the accents kept.
#pragma once

#include <string>

#include "collections/abrasf2/kvoEmbrasCollection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoSaturno20Collection {

inline constexpr const char* kSaturno20CollectionName = "Saturno20";

class TkvoSaturno20Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSaturno20Collection)

protected:
    void RegisterItems() override;
};

class TkvoEnviarLoteRPSSaturno20 : public kvoEmbrasCollection::TkvoEnviarLoteRPSEmbras {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSaturno20)
};

class TkvoConsultarNFSeSaturno20
    : public TkvoRecusaAoExecutar<TkvoConsultarNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeSaturno20)
};

class TkvoConsultarNFSePorRpsSaturno20 : public kvoEmbrasCollection::TkvoConsultarNFSePorRpsEmbras {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsSaturno20)
};

class TkvoCancelarNFSeSaturno20 : public kvoEmbrasCollection::TkvoCancelarNFSeEmbras {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSaturno20)
};

class TkvoRetornaStringQuebraDeLinhaSaturno20 : public kvoEmbrasCollection::TkvoRetornaStringQuebraDeLinhaEmbras {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaSaturno20)
};

class TkvoConsultarLoteRpsSaturno20
    : public TkvoRecusaAoExecutar<TkvoConsultarLoteRpsAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsSaturno20)
};

// The batch-signing family (RPS Ids rewritten when the city asks, the batch under "L1" when it
// has no Id, a document without LoteRps refused) with the accents kept.
class TkvoAssinarXMLSaturno20 : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLSaturno20)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override {
        TkvoConfigAssinaturaLote cfg;
        cfg.RemoverAcentos = false;
        return cfg;
    }
};

class TkvoGerarXMLPorRQ4_ProxyNFSeSaturno20 : public kvoEmbrasCollection::TkvoGerarXMLPorRQ4_ProxyNFSeEmbras {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSaturno20)
};

class TkvoEnviar_ProxyNFSeSaturno20
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf, TkvoEnvioAssincronoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSaturno20)
};

// Embras's error rule; the extracted answer has its bare "&" escaped (entities kept).
class TkvoEnviarSincrono_ProxyNFSeSaturno20 : public kvoEmbrasCollection::TkvoEnviarSincrono_ProxyNFSeEmbras {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSaturno20)

    std::string ExtrairXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoConsultarNota_ProxyNFSeSaturno20
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeSaturno20)
};

class TkvoConsultarLote_ProxyNFSeSaturno20
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSaturno20)
};

// Registers TkvoSaturno20Collection under kSaturno20CollectionName.
void RegisterSaturno20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSaturno20Collection
