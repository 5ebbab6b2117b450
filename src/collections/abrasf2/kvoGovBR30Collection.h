// The GovBR30 collection ("GovBR30"): the national-layout REST requests, every answer of the
// send, the cancellation and the two invoice queries post-processed: the packed invoice
// ("xmlGZipB64") unpacked with a cancellation block (when the answer's situation is
// "CANCELADA") and an authenticity-code block from templates, errors gathered into one
// XmlRetorno. The unified synchronous send reads the provider's "erros" as its error list.
#pragma once

#include <string>

#include "framework/kvoAbrasfProxyEnvio.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"

namespace kvo::kvoGovBR30Collection {

inline constexpr const char* kGovBR30CollectionName = "GovBR30";

class TkvoGovBR30Collection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoGovBR30Collection)

    // The answer (an XmlRetorno document) in the provider's unified shape; the templates
    // "CancelamentoNfse.xml" (date-time, situation) and "CodAutenticidade.xml" (code,
    // situation) give the blocks put into the invoice.
    static std::string TratarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta);

protected:
    void RegisterItems() override;
};

template <class Base>
class TkvoComandoGovBR30 : public Base {
public:
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override {
        return TkvoGovBR30Collection::TratarResposta(Visitor, Resposta);
    }
};

class TkvoEnviarLoteRPSGovBR30 : public TkvoComandoGovBR30<TkvoEnviarDPSNFSeNacional> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSGovBR30)
};
class TkvoCancelarNFSeGovBR30 : public TkvoComandoGovBR30<TkvoCancelarNFSeNacional> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeGovBR30)
};
class TkvoConsultarNFSeGovBR30 : public TkvoComandoGovBR30<TkvoConsultarNFSeNacional> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeGovBR30)
};
class TkvoConsultarNFSePorRpsGovBR30 : public TkvoComandoGovBR30<TkvoConsultarNFSePorRpsNacional> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsGovBR30)
};

class TkvoEnviarSincrono_ProxyNFSeGovBR30 : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeGovBR30)

    std::string ComandoListaErroEnvio() const override {
        return R"(//*[local-name()="erros"]/*[local-name()="codigo"])";
    }
};

void RegisterGovBR30Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoGovBR30Collection
