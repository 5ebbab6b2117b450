// Events of the national layout: the event request pedRegEvento (cancellation or a request
// for fiscal analysis of one) with its infPedReg signed, the cancel command that posts it, its
// unified command, and the lookup of the cancellation event of an NFS-e.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "framework/kvoAbrasfItem.h"
#include "framework/kvoAbrasfProxyConsultas.h"

namespace kvo {

class TkvoCustomNFSe;
class TkvoNFSeNacionalItem;

// Target namespace of the national schemas.
inline constexpr const char* kNamespaceNacional = "http://www.sped.fazenda.gov.br/nfse";

// The event type of kind Tipo (0 cancellation, 1 request for fiscal analysis, 2 to 4 the
// confirmations, Alternativo: their rejections); empty for any other kind.
std::string ObterCodigoEventoNacional(int Tipo, bool Alternativo);

// The pedRegEvento of the national layout, Id "PRE" + IdSufixo; nPedRegEvento only when
// ComNPedRegEvento. Evento is the event element as XML; every other value is written escaped.
std::string MontarPedidoRegistroEvento(const std::string& Versao, const std::string& IdSufixo,
                                       const std::string& TpAmb, const std::string& VerAplic,
                                       const std::string& DhEvento, const std::string& TagAutor,
                                       const std::string& DocumentoAutor, const std::string& ChNFSe,
                                       const std::string& NPedRegEvento, const std::string& Evento,
                                       bool ComNPedRegEvento);

// Xml with the infPedReg of Id signed with the engine's certificate; ComSeguranca signs with
// Exclusive Canonical XML. Raises EkvoNFSeSignatureException; never returns Xml unsigned.
std::string AssinarPedidoRegistroEvento(TkvoCustomNFSe& Engine, const std::string& Xml,
                                        const std::string& Id, bool ComSeguranca);
// The same for the infEvento of an event.
std::string AssinarEventoNacional(TkvoCustomNFSe& Engine, const std::string& Xml,
                                  const std::string& Id);

// The signed cancellation request of the collection "Nacional", built in code, with the XML
// declaration. Every failure raises EkvoNFSeException with its message.
std::string MontarCancelaNacional(TkvoCustomNFSe& Engine, const std::string& Chave,
                                  const std::string& CodigoCancelamento,
                                  const std::string& MotivoCancelamento);
// The same for the other national-layout collections, from the templates "CancelarNfse.xml"
// or "PedidoCancelamento.xml" and "PedRegEvento.xml".
std::string MontarCancela(TkvoCustomNFSe& Engine, const std::string& Chave,
                          const std::string& CodigoCancelamento,
                          const std::string& MotivoCancelamento);

// The EventoCancelamento element of the first cancellation among the "eventos" of an events
// answer; empty when there is none.
std::string ExtrairEventoCancelamento(const nlohmann::ordered_json& Json);
// The cancellation event of the NFS-e Chave as an EventoCancelamento element, or empty. Never
// raises: a failure goes to the engine's log as "consultar_evento_nfse_erro".
std::string ConsultarEventosNacional(TkvoCustomNFSe& Engine, const std::string& Chave);
std::string ConsultarEventosNacional(TkvoCustomNFSe& Engine, TkvoNFSeNacionalItem& Nacional,
                                     const std::string& Chave);

// "CancelarNFSe": registers the cancellation event of the access key "NumeroNFSe" at the
// city's cancel address.
class TkvoCancelarNFSeNacional : public TkvoCancelarNFSeAbrasfItem {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeNacional)

    // The REST side; a provider's command returns its own.
    virtual TkvoNFSeNacionalItem& Nacional() const;

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ComandoIdentificadorCancelamento() const override {
        return R"(//*[local-name()="chNFSe"])";
    }

protected:
    void RegisterParams() override;
};

// "CancelarNota_ViaProxy": the 1.0 unified cancel with its Extras handed to "CancelarNFSe";
// the cancel code defaults to "1".
class TkvoCancelarNota_ProxyNFSeNFSeNacional : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeNFSeNacional)

    std::string ObterCodigoCancelamento() override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
