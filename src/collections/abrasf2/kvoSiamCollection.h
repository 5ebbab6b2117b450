// The Siam collection ("Siam"): an ABRASF 2.x service that takes batches synchronously only, on
// the batch-reception SOAP action of the city settings. Its unified signing command corrects
// the XML without signing it, its cancellation is one unsigned request with a reason, and error
// answers that come in an "a:xmlString" element get a named root element.
#pragma once

#include <initializer_list>
#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoSiamCollection {

inline constexpr const char* kSiamCollectionName = "Siam";

class TkvoSiamCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSiamCollection)

protected:
    void RegisterItems() override;
};

// The plain generation reads the mapping section "ENVIAR".
class TkvoGerarXMLPorRQ4_Siam : public TkvoGerarXMLPorRQ4_Abrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_Siam)

protected:
    std::string RetornaSecaoConfiguracao() const override { return "ENVIAR"; }
};

// The 2.x send whose operation kind is always the batch reception, so the SOAP action is the
// city's SoapActionRecepcionarLoteRps whatever "EnvioSincrono" says.
class TkvoEnviarLoteRPSSiam : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSiam)

    TkvoServicoNfse RetornaTipoServico() const override { return ssnRecepcionarLoteRps; }
};

// "XML" through "CorrigirXml", compacted, accents treated as the engine says; not signed.
class TkvoAssinar_ProxyNFSeSiam : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSeSiam)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "CancelarNfse.xml": number, CPF/CNPJ fragment, registration, municipality, code, the Extras
// "Motivo"; unsigned. Error lists in "a:xmlString" get "CancelarNfseResposta" as their root.
class TkvoCancelarNFSeSiam : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSiam)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// The protocol of the request (slashes removed) names the logs; error answers in "a:xmlString"
// get "ConsultarLoteRpsResposta" as their root.
class TkvoConsultarLoteRpsSiam : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsSiam)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoEnviar_ProxyNFSeSiam
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf, TkvoEnvioAssincronoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSiam)
};

class TkvoConsultarNota_ProxyNFSeSiam
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeSiam)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeSiam
    : public TkvoRecusaAoExecutar<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeSiam)
};

// The answer without its XML declarations (plain or escaped, letter case ignored); when aGatilho
// finds an escaped error list, the "a:xmlString" tags become the escaped tags of aRaiz.
std::string NomearRespostaSiam(const std::string& aResposta, std::initializer_list<const char*> aGatilhos,
                               const std::string& aRaiz);

void RegisterSiamCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSiamCollection
