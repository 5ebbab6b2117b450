// The EL30 collection ("EL30"): the national-layout REST service of the EL provider, which
// takes the DPS and the cancellation events packed in JSON and authenticates every call by a
// token in the query string. Its answers are post-processed into one shape: the packed invoice
// unpacked (with its cancellation events, looked up over three event codes), an invoice still
// in processing reported as such, a cancelled event flagged, errors gathered. The protocol of a
// send is the DPS identifier.
#pragma once

#include <string>

#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"

namespace kvo::kvoEL30Collection {

inline constexpr const char* kEL30CollectionName = "EL30";

class TkvoEL30Collection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoEL30Collection)

    // The address of aServico, then "/" + aSufixo (already made of encoded path segments) when
    // given, then "?token=" + the Extras entry "Senha" (required), URL-encoded.
    static std::string MontarUrl(TkvoCustomNFSe& Engine, TkvoServicoNfse Servico, const std::string& Sufixo,
                                 const std::string& Extras);
    // The EventoCancelamento element of the access key Chave, trying the cancellation event
    // types in order at the address "NFSeConsultarEventoNacional"; empty when none. Never
    // raises.
    static std::string ConsultarEventos(TkvoCustomNFSe& Engine, const std::string& Chave);
    // The XmlRetorno answer of MontarResposta in the provider's unified shape.
    static std::string TratarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta);

protected:
    void RegisterItems() override;
};

// A REST command of EL30: its answer post-processed by TratarResposta.
template <class Base>
class TkvoComandoEL30 : public Base {
public:
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override {
        return TkvoEL30Collection::TratarResposta(Visitor, Resposta);
    }
};

class TkvoEnviarDPSNFSeEL30 : public TkvoComandoEL30<TkvoEnviarDPSNFSeNacional> {
public:
    KVO_CLASS_NAME(TkvoEnviarDPSNFSeEL30)

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// By the DPS identifier of "NumeroRPS" and "SerieRPS".
class TkvoConsultarNFSePorRpsEL30 : public TkvoComandoEL30<TkvoConsultarNFSePorRpsNacional> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsEL30)

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// Hands its Extras (the token) to "ConsultarNFSePorRPS".
class TkvoConsultarNFSePorRpsProxyEL30 : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsProxyEL30)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The template event request of the national layout, posted packed to the key's "/eventos".
class TkvoCancelarNFSeEL30 : public TkvoComandoEL30<TkvoCancelarNFSeNacional> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeEL30)

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// An answer about a DPS not yet turned into an NFS-e points to the query by protocol.
class TkvoConsultarNFSeEL30 : public TkvoComandoEL30<TkvoConsultarNFSeNacional> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeEL30)

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoEnviarProtocolo_ProxyNFSeEL30 : public TkvoEnviar_ProxyNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviarProtocolo_ProxyNFSeEL30)

    std::string ObterComandoProtocolo() const override { return R"(//*[local-name()="idDPS"])"; }
};

// "ConsultarLoteRPS": the protocol is the DPS identifier, read where the query by RPS reads it.
class TkvoConsultarLoteNFSeEL30 : public TkvoComandoEL30<TkvoComandoNacional<TkvoConsultarLoteRpsAbrasfItem>> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteNFSeEL30)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// The batch answer without header, its escaped angle brackets as character references.
class TkvoConsultarLoteProtocolo_ProxyNFSeEL30 : public TkvoConsultarLote_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteProtocolo_ProxyNFSeEL30)

    std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

void RegisterEL30Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoEL30Collection
