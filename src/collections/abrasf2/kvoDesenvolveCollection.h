// The Desenvolve collection ("Desenvolve"): an ABRASF 2.x service that, like SH3's, takes
// batches synchronously only; its batch action is a city setting, its signer keeps accents,
// its answers carry no header to clean, and the batch and note queries are not offered.
#pragma once

#include <string>

#include "collections/abrasf2/kvoSH3Collection.h"

namespace kvo::kvoDesenvolveCollection {

inline constexpr const char* kDesenvolveCollectionName = "Desenvolve";

class TkvoDesenvolveCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoDesenvolveCollection)

protected:
    void RegisterItems() override;
};

// The city key "SoapActionRecepcionarLoteRpsSincrono", else the synchronous batch action.
class TkvoEnviarLoteRPSDesenvolve : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSDesenvolve)

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// SH3's request identifier, print register and character correction.
class TkvoCancelarNFSeDesenvolve : public kvoSH3Collection::TkvoCancelarNFSeSH3 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeDesenvolve)
};
class TkvoGerarRegisterXmlNFSeDesenvolve : public kvoSH3Collection::TkvoGerarRegisterXmlNFSeSH3 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeDesenvolve)
};
class TkvoCorrigeCaracteresXmlDesenvolve : public kvoSH3Collection::TkvoCorrigeCaracteresXmlSH3 {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlDesenvolve)
};

// The batch-signing family with the accents kept.
class TkvoAssinarXmlEnvioDesenvolve : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioDesenvolve)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override {
        TkvoConfigAssinaturaLote cfg;
        cfg.RemoverAcentos = false;
        return cfg;
    }
};
class TkvoAssinar_ProxyNFSe_SignerX_Desenvolve : public TkvoAssinarXmlEnvioDesenvolve {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_Desenvolve)
};

// SH3's failure XPaths, in the base order and without header cleaning.
class TkvoCancelarNota_ProxyNFSeDesenvolve : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeDesenvolve)

    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
};

class TkvoGerarXMLPorRQ4_ProxyNFSeDesenvolve
    : public TkvoGerarXMLSomenteSincrono<TkvoRecusa<
          EkvoNFSeOperacaoIndisponivelException,
          "Geração de Xml Assíncrono não suportado para Desenvolve, utilize o modo Síncrono.">> {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeDesenvolve)
};

class TkvoEnviarSincrono_ProxyNFSeDesenvolve : public TkvoEnviarSincronoSemRpsRepetido {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeDesenvolve)
};

void RegisterDesenvolveCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoDesenvolveCollection
