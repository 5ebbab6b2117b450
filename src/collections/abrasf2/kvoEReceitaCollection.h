// The EReceita collection ("EReceita"): an ABRASF 2.x service that also substitutes an invoice.
// A synchronous send whose RPS names the invoice it replaces (NumeroNfseSubstituida) goes out as
// a substitution, built and signed here (the cancellation order, the RPS and the substitution
// block); the synchronous answers get their bare ampersands escaped; a batch still waiting to be
// processed (E92) is reported as situation 2. The invoice queries are not offered.
#pragma once

#include <string>
#include <utility>

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyConsultas.h"

namespace kvo::kvoEReceitaCollection {

inline constexpr const char* kEReceitaCollectionName = "EReceita";

// The service namespace the two SOAP actions start with, a provider setting
// ("NamespaceServico" of the city or of the provider settings), ABRASF's by default.
inline constexpr const char* kChaveNamespaceServico = "NamespaceServico";
inline constexpr const char* kNamespaceServicoPadrao = "http://nfse.abrasf.org.br";

class TkvoEReceitaCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoEReceitaCollection)

protected:
    void RegisterItems() override;
};

// aTexto with every "&" that begins no XML entity ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;")
// and no character reference written "&amp;": the text stays well-formed and the escaped text
// it already had means what it meant.
std::string CorrigirEntidadesXml(const std::string& aTexto);
// The text of the first NumeroNfseSubstituida element; empty without one.
std::string ObterNumeroNfseSubstituida(const std::string& aXml);
// The trimmed texts of the children of the first RPS's IdentificacaoRps joined by "_"
// (Numero_Serie_Tipo); empty without one.
std::string ObterIdRpsSubstituicao(const std::string& aXml);

// Synchronous: the action under the provider's namespace, the unwrapped answer's ampersands
// escaped. Asynchronous: the base's action and answer.
class TkvoEnviarLoteRPSEReceita : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSEReceita)

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ExtrairConteudoCDATA(const std::string& Xml) override;

private:
    bool Sincrono() const;
};

// Logs named by the Protocolo element only.
class TkvoConsultarLoteRpsEReceita : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsEReceita)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// Logs named "Numero-Serie-Tipo" of the request compacted; empty without a number.
class TkvoConsultarNFSePorRpsEReceita : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsEReceita)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

using TkvoRecusaConsultaEReceita =
    TkvoRecusa<EkvoNFSeEnvioSincronoInexistente, "Consulta de NFS-e não disponível para este padrão">;

class TkvoConsultarNFSeEReceita : public TkvoRecusaAoExecutar<TkvoConsultarNFSeAbrasf22, TkvoRecusaConsultaEReceita> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeEReceita)
};

// Logs named by the first Numero of the request.
class TkvoCancelarNFSeEReceita : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeEReceita)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// Parameters "XML" (one RPS; its NumeroNfseSubstituida is taken out), "NumeroNFSe" (required)
// and "CodigoCancelamento" ("2" when blank); the municipality is the city's. The cancellation
// order, the RPS and the substitution block are signed here, in that order, inside
// "SubstituirNfse.xml"; the action is under the provider's namespace.
class TkvoSubstituirNFSeEReceita : public kvoAbrasf21Collection::TkvoSubstituirNFSeAbrasf21 {
public:
    KVO_CLASS_NAME(TkvoSubstituirNFSeEReceita)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    // The RPS signed under its Id (Numero_Serie_Tipo when it has none), then the substitution
    // block under "S1", each by a signer made for the call with both reference transforms.
    virtual std::string AssinarSubstituicao(TkvoCustomNFSe& Visitor, const std::string& aXml);

protected:
    void RegisterParams() override;
};

// The RPS picked by the prestador's CNPJ, its number and series (not its type).
class TkvoGerarRegisterXmlNFSeEReceita : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeEReceita)

    std::string ComandoSelecaoRpsChave() const override;
};

// "XML" (required) with its accents removed, signed as the 2.x base signs it; every failure is a
// signing failure.
class TkvoAssinarXMLEReceita : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLEReceita)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// A substitution is refused; otherwise the batch prepared and sent by "EnviarLoteRPS" without the
// Extras.
class TkvoEnviar_ProxyNFSeEReceita : public TkvoEnviar_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeEReceita)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// An XML naming NumeroNfseSubstituida runs "SubstituirNFSe" and answers its response as it came;
// otherwise the 2.x synchronous send, its answer's ampersands escaped.
class TkvoEnviarSincrono_ProxyNFSeEReceita : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeEReceita)

    std::string ExtrairXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarNota_ProxyNFSeEReceita
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf22, TkvoRecusaConsultaEReceita> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeEReceita)
};

// The 1.0 batch query; an answer without an invoice whose first error code is "E92" (the batch
// still waits to be processed) is situation 2.
class TkvoConsultarLote_ProxyNFSeEReceita : public TkvoConsultarLote_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeEReceita)

    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

void RegisterEReceitaCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoEReceitaCollection
