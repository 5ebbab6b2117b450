// The JGBaiao collection ("JGBaiao"): an ABRASF 2.x service whose outer requests carry a user
// name and a password (the Extras keys "Login" and "Senha") beside the header and data parts.
// Batches go synchronously only; the unified batch and number queries are not offered. It adds
// the substitution of an NFS-e ("SubstituirNFSe"), whose RPS, cancellation order and
// substitution element are each signed.
#pragma once

#include <string>

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoJGBaiaoCollection {

inline constexpr const char* kJGBaiaoCollectionName = "JGBaiao";

class TkvoJGBaiaoCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoJGBaiaoCollection)

protected:
    void RegisterItems() override;
};

// The Extras entry aChave trimmed; empty raises EkvoNFSeCheckParams "Parâmetro extra 'X' é
// obrigatório.".
std::string ObterExtraObrigatorioJGBaiao(const std::string& aExtras, const std::string& aChave);

// Login (escaped) and Senha (as its stand-in in aSegredos), both required.
struct TkvoCredenciaisJGBaiao {
    std::string Login;
    std::string Senha;
};
TkvoCredenciaisJGBaiao ObterCredenciaisJGBaiao(const std::string& aExtras, TkvoSegredosRequisicao& aSegredos);

// Carriage return and line feed.
class TkvoRetornaStringQuebraDeLinhaJGBaiao : public TkvoRetornaStringQuebraDeLinhaAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaJGBaiao)

protected:
    std::string ObterStringQuebraDeLinha() override { return "\r\n"; }
};

// "ConsultarNfsePorRps.xml": Login, Senha, number, series, type, document, registration.
class TkvoConsultarNFSePorRPSJGBaiao : public TkvoComSegredos<TkvoConsultarNFSePorRpsAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPSJGBaiao)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;

protected:
    void RegisterParams() override;
};

// The 2.x cancellation with "CancelarNfse.xml" taking Login, Senha and the signed order.
class TkvoCancelarNFSeJGBaiao : public TkvoComSegredos<TkvoCancelarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeJGBaiao)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// The batch send: a password the unified send put into the request goes out as its stand-in
// in the logs.
class TkvoEnviarLoteRPSJGBaiao : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSJGBaiao)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// The Extras "Delimitador" after <ListaRps>, between RPS and before </ListaRps>.
class TkvoGerarXMLPorRQ4_ProxyNFSeJGBaiao : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeJGBaiao)

    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

class TkvoEnviar_ProxyNFSeJGBaiao
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeJGBaiao)
};

// The 2.x unified synchronous send with Login and Senha in its operation template.
class TkvoEnviarSincrono_ProxyNFSeJGBaiao : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeJGBaiao)

    std::string AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoConsultarLote_ProxyNFSeJGBaiao
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeJGBaiao)
};

// The unified query by RPS, the Extras (credentials) passed on.
class TkvoConsultarNFSePorRPS_ProxyNFSeJGBaiao : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeJGBaiao)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarNota_ProxyNFSeJGBaiao
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeJGBaiao)
};

// "XML" required, accents removed, "&amp;amp;" collapsed and bare ampersands escaped, then the
// 2.x batch signing; a signing failure is an EkvoNFSeSignatureException.
class TkvoAssinarXMLJGBaiao : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLJGBaiao)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The substitution: "XML", "NumeroNFSe", "CodigoCancelamento" ("2" when empty), "Extras"
// (Login, Senha); the municipality is the city's. The order is signed (C1), then the RPS under
// its Id (built from its identification when it has none), then SubstituicaoNfse (S1).
class TkvoSubstituirNFSeJGBaiao : public TkvoComSegredos<kvoAbrasf21Collection::TkvoSubstituirNFSeAbrasf21> {
public:
    KVO_CLASS_NAME(TkvoSubstituirNFSeJGBaiao)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The number of the NFS-e substituted.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    virtual std::string AssinarSubstituicao(TkvoCustomNFSe& Visitor, const std::string& Xml);

protected:
    void RegisterParams() override;
};

// Registers TkvoJGBaiaoCollection under kJGBaiaoCollectionName.
void RegisterJGBaiaoCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoJGBaiaoCollection
