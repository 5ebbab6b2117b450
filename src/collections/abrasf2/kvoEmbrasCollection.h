// The Embras collection ("Embras"): an ABRASF 2.x service, the requests inside nfseDadosMsg,
// that takes batches synchronously only. Its table is the ABRASF 2.x one with eleven commands
// replaced or added; the Saturno20 and Simpliss20 collections reuse several of them.
#pragma once

#include <string>
#include <vector>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoEmbrasCollection {

inline constexpr const char* kEmbrasCollectionName = "Embras";

class TkvoEmbrasCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoEmbrasCollection)

protected:
    void RegisterItems() override;
};

// The text of the request's nfseDadosMsg ("" when it has none).
std::string DadosDaRequisicao(const std::string& aXml);

// With "EnvioSincrono" = "true" (letter case ignored) the service "RecepcionarLoteRpsSincrono",
// else the batch reception's; the SOAP action is always the synchronous batch's.
class TkvoEnviarLoteRPSEmbras : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSEmbras)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override { return "RecepcionarLoteRpsSincrono"; }
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// The query by NFS-e number as a range of one invoice (ConsultarNfseFaixaEnvio): template
// "ConsultarNfse.xml" with the CPF/CNPJ fragment, the registration and the number twice,
// posted as the published range query. Build failures are raised as EkvoNFSeException.
class TkvoConsultarNFSeEmbras : public TkvoConsultarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeEmbras)

    std::string RetornaNomeTemplate() const override { return "ConsultarNfse.xml"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string ComandoIdentificadorConsulta() const override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// Template "ConsultarNfsePorRps.xml": number, series, type, CPF/CNPJ fragment, registration.
// Build failures are raised as EkvoNFSeException; the log identifier is read from nfseDadosMsg.
class TkvoConsultarNFSePorRpsEmbras : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsEmbras)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// The log identifier is read from nfseDadosMsg (empty without one).
class TkvoCancelarNFSeEmbras : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeEmbras)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// The city's StringQuebraDeLinha, else the escaped "<br />".
class TkvoRetornaStringQuebraDeLinhaEmbras : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaEmbras)

protected:
    std::string ObterStringQuebraDeLinha() override { return "&lt;br /&gt;"; }
};

// The 2.x signer; the city's signature template carries both reference transforms
// (enveloped signature and canonicalisation).
class TkvoAssinarXMLEmbras : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLEmbras)
};

// The 2.x generation with the Extras "Delimitador" around and between the RPS.
class TkvoGerarXMLPorRQ4_ProxyNFSeEmbras : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeEmbras)

    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

class TkvoEnviar_ProxyNFSeEmbras
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf, TkvoEnvioAssincronoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeEmbras)
};

// An answer is an error when it carries a message code, or, without one, a MensagemRetorno
// with a schema message ("Element ", letter case ignored).
class TkvoEnviarSincrono_ProxyNFSeEmbras : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeEmbras)

    bool PossuiErros(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoConsultarLote_ProxyNFSeEmbras
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeEmbras)
};

// Registers TkvoEmbrasCollection under kEmbrasCollectionName.
void RegisterEmbrasCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoEmbrasCollection
