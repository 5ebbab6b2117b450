// The Siap collection ("Siap"): an ABRASF 2.x service that offers the synchronous batch send
// and the batch query only. Every other plain command and most unified commands refuse; the
// unified signing signs each RPS and never the batch, the synchronous send goes out under the
// provider's prefixed root element, and the unified batch query reads its own error rules.
#pragma once

#include <string>
#include <utility>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoSiapCollection {

inline constexpr const char* kSiapCollectionName = "Siap";

class TkvoSiapCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSiapCollection)

protected:
    void RegisterItems() override;
};

// The protocol of a request written with "san:" or "nfse:" prefixes names its log.
class TkvoConsultarLoteRpsSiap : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsSiap)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// "XML" corrected by "CorrigirXml" (accents kept) and, while the city signs its RPS, each
// InfDeclaracaoPrestacaoServico signed under its Id (rewritten first when the city asks for
// automatic Ids). The batch is never signed, whatever GerarAssinaturaXml says.
class TkvoAssinarXMLSiap : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLSiap)

    std::string AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, std::string aXml);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The plain batch root renamed to the provider's "san:Enviarloterpssincronoenvio", the ABRASF
// namespace as its default; the escaped input goes out instead when the city escapes its XML.
class TkvoEnviarSincrono_ProxyNFSeSiap : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSiap)

    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// The base header, with error "E178" (the batch still being processed) and the server's
// processing failure read as "ListaErros"/"2".
class TkvoConsultarLote_ProxyNFSeSiap : public TkvoConsultarLote_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSiap)

    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

// ---- commands the provider does not offer ----------------------------------------------------

class TkvoCancelarNFSeSiap : public TkvoRecusaAoExecutar<TkvoCancelarNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSiap)
};

class TkvoConsultarSituacaoLoteRpsSiap
    : public TkvoRecusaAoExecutar<TkvoConsultarSituacaoLoteRpsAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarSituacaoLoteRpsSiap)
};

class TkvoConsultarNFSePorRpsSiap
    : public TkvoRecusaAoExecutar<TkvoConsultarNFSePorRpsAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsSiap)
};

class TkvoConsultarNFSeSiap : public TkvoRecusaAoExecutar<TkvoConsultarNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeSiap)
};

class TkvoConsultarNotasTomadasSiap
    : public TkvoRecusaAoExecutar<TkvoConsultarNotasTomadasAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNotasTomadasSiap)
};

class TkvoGerarXMLPorRQ4_ProxyNFSeSiap
    : public TkvoRecusaAoExecutar<TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Geração de XML por Rq4 não disponível para este padrão. Utilize o Mutaris">> {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSiap)
};

class TkvoEnviar_ProxyNFSeSiap : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf, TkvoEnvioAssincronoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSiap)
};

class TkvoCancelarNota_ProxyNFSeSiap
    : public TkvoRecusaAoExecutar<TkvoCancelarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeSiap)
};

class TkvoConsultarNota_ProxyNFSeSiap
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeSiap)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeSiap
    : public TkvoRecusaAoExecutar<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeSiap)
};

class TkvoConsultarNotasTomadas_ProxyNFSeSiap
    : public TkvoRecusaAoExecutar<TkvoConsultarNotasTomadas_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNotasTomadas_ProxyNFSeSiap)
};

// Registers TkvoSiapCollection under kSiapCollectionName.
void RegisterSiapCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSiapCollection
