// The Fintel collection ("Fintel"): an ABRASF 2.x service that takes batches synchronously only,
// answers slowly (ten minutes for each call), signs declarations renumbered from their
// ValoresServico Ids on the element the environment calls for, and prints from a link made of
// five fields of the invoice.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoAssinarXML.h"
#include "engine/kvoCustomNFSe.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoFintelCollection {

inline constexpr const char* kFintelCollectionName = "Fintel";
// The time-out of every Fintel call, in ms.
inline constexpr int kTempoLimiteFintel = 600000;

class TkvoFintelCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoFintelCollection)

protected:
    void RegisterItems() override;
};

// A SOAP command whose call runs under kTempoLimiteFintel (set by "CorrigirXml"); the engine's
// own time-out is given back when the call is over, failed or not.
template <class Base>
class TkvoTempoLimiteFintel : public Base {
public:
    void ProcessarEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override {
        struct Restaurar {
            TkvoCustomNFSe& Motor;
            int Anterior;
            ~Restaurar() { Motor.SetTimeOut(Anterior); }
        } restaurar{Visitor, Visitor.TimeOut()};
        Base::ProcessarEnvio(Visitor, Xml);
    }
};

// "XML" unchanged; the engine's time-out becomes kTempoLimiteFintel for the call that runs it.
class TkvoCorrigeXmlFintel : public TkvoCorrigeXmlAbrasf {
public:
    KVO_CLASS_NAME(TkvoCorrigeXmlFintel)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The 2.x request; its first Numero (CDATA markers removed) names the logs.
class TkvoCancelarNFSeFintel : public TkvoTempoLimiteFintel<TkvoCancelarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeFintel)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string CodigoCancelamentoPadrao() const override { return "1"; }
};

// The four characters backslash, "s", backslash, "n".
class TkvoRetornaStringQuebraDeLinhaFintel : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaFintel)

protected:
    std::string ObterStringQuebraDeLinha() override { return "\\s\\n"; }
};

// The city's LinkImpressao (LinkImpressaoHomologacao in homologation) followed by
// "&h=…&tomador=…&prestador=…&data=…&numero=…" from the invoice; every part is required.
class TkvoObterLinkImpressaoFintel : public TkvoCollectionUtils {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoFintel)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Always the service "RecepcionarLoteRpsSincrono"; its action is the city's SOAP namespace (the
// provider's host) followed by "/WebService/RecepcionarLoteRpsSincrono".
class TkvoEnviarLoteRPSFintel : public TkvoTempoLimiteFintel<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSFintel)

    std::string RetornaNomeServico() const override { return "RecepcionarLoteRpsSincrono"; }
    std::string RetornaSoapActionName() const override { return "WebService/RecepcionarLoteRpsSincrono"; }
};

// aXml with each declaration numbered from its ValoresServico Id (1, 2, … in document order)
// and signed on the element aElemento, with every Versao="2.0" attribute removed first.
// "InfDeclaracaoPrestacaoServico" takes the number as its Id and the ValoresServico lose theirs;
// "ValoresServico" keeps the number on itself. A repeated Id raises EkvoNFSeException; a
// declaration missing for an Id raises EkvoNFSeSignatureException.
std::string AssinarDeclaracoesFintel(TkvoCustomNFSe& Visitor, const std::string& aXml, const std::string& aElemento);

// City key AssinaturaInfDeclaracao "1": the declarations signed on InfDeclaracaoPrestacaoServico
// and nothing more. Otherwise on InfDeclaracaoPrestacaoServico in homologation and on
// ValoresServico in production, then the batch as the city asks (its Id "L1" when it needs one
// and has none), accents kept.
class TkvoAssinar_ProxyNFSe_SignerXFintel : public TkvoAssinar_ProxyNFSe_SignerX {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerXFintel)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Counts as sent only with an NFS-e number in the answer; bare ampersands escaped first.
class TkvoEnviarSincrono_ProxyNFSeFintel : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeFintel)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;
};

class TkvoGerarXMLPorRQ4_ProxyNFSeFintel : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeFintel)

protected:
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

class TkvoConsultarLote_ProxyNFSeFintel
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeFintel)
};

class TkvoConsultarNota_ProxyNFSeFintel
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Essa operação não é suportada para esta cidade. Faça a consulta de NFSe por RPS.">> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeFintel)
};

class TkvoEnviar_ProxyNFSeFintel
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeFintel)
};

void RegisterFintelCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoFintelCollection
