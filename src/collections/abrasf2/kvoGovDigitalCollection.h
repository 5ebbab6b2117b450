// The GovDigital collection ("GovDigital"): the ABRASF 2.x table with five rows replaced — a
// fixed line break, a cancellation that carries a motive and a code restricted to 1, 2 or 9, a
// synchronous send whose answer may refuse the taxpayer's CNPJ, and neither the unified
// asynchronous send nor the unified batch query.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoGovDigitalCollection {

inline constexpr const char* kGovDigitalCollectionName = "GovDigital";

class TkvoGovDigitalCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoGovDigitalCollection)

protected:
    void RegisterItems() override;
};

// The city's StringQuebraDeLinha, else the six characters "#$D#$A" (no line-break file).
class TkvoRetornaStringQuebraDeLinhaGovDigital : public TkvoRetornaStringQuebraDeLinhaAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaGovDigital)

protected:
    std::string ObterStringQuebraDeLinha() override { return "#$D#$A"; }
};

// The code sent is "1" or "2" as given, else "9" ("0" is taken as "1" first); an empty
// "MotivoCancelamento" is the provider's standard motive. The provider's "CancelarNfseEnvio.xml"
// has eight places: Id, number, document, registration, municipality, the code given, the code
// sent, the motive. Failures after the parameters are read are EkvoNFSeException.
class TkvoCancelarNFSeGovDigital : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeGovDigital)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;

protected:
    void RegisterParams() override;
};

// The code the provider receives for the host's cancellation code.
std::string CodigoCancelamentoEnviado(const std::string& aCodigo);

class TkvoConsultarLote_ProxyNFSeGovDigital
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeCollectionException,
                                             "Essa operação não é suportada para esta cidade.">> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeGovDigital)
};

class TkvoEnviar_ProxyNFSeGovDigital
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeCollectionException,
                                             "Essa operação não é suportada para esta cidade.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeGovDigital)
};

// An answer refusing the taxpayer ("CNPJ não está autorizado", letter case ignored) is a
// failed send: "-1;" and the answer log of the send command.
class TkvoEnviarSincrono_ProxyNFSeGovDigital : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeGovDigital)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;
};

void RegisterGovDigitalCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoGovDigitalCollection
