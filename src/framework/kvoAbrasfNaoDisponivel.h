// The commands a provider collection registers in place of a base command its municipality
// does not offer: each refuses its operation with the exception and message callers expect.
#pragma once

#include <string>

#include "engine/kvoCollection.h"
#include "foundation/kvoNFSeException.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyEnvio.h"
#include "framework/kvoConsultarNotasTomadas.h"

namespace kvo {

// Why a command refuses: the exception its operation raises.
struct TkvoOperacaoIndisponivel {
    static EkvoNFSeOperacaoIndisponivelException Excecao() {
        return EkvoNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
    }
};
struct TkvoEnvioAssincronoIndisponivel {
    static EkvoNFSeEnvioAssincronoInexistente Excecao() {
        return EkvoNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
    }
};
struct TkvoEnvioSincronoIndisponivel {
    static EkvoNFSeEnvioSincronoInexistente Excecao() {
        return EkvoNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão.");
    }
};

// A SOAP command of class Base that refuses when it builds its request; the exception reaches
// the caller unchanged through the SOAP command's InternalExecute. Nothing is sent or logged.
template <class Base, class Recusa = TkvoOperacaoIndisponivel>
class TkvoRecusaAoMontar : public Base {
public:
    std::string MontarXMLEnvio(TkvoCustomNFSe& /*Visitor*/) override { throw Recusa::Excecao(); }
};

// A command of class Base that refuses as soon as it runs.
template <class Base, class Recusa>
class TkvoRecusaAoExecutar : public Base {
protected:
    void InternalExecute(TkvoCustomNFSe* /*Visitor*/) override { throw Recusa::Excecao(); }
};

// ---- the queries and the cancellation ------------------------------------------------------

class TkvoConsultarSituacaoLoteRpsAbrasfNaoDisponivel
    : public TkvoRecusaAoMontar<TkvoConsultarSituacaoLoteRpsAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarSituacaoLoteRpsAbrasfNaoDisponivel)
};

class TkvoConsultarLoteRpsAbrasfNaoDisponivel : public TkvoRecusaAoMontar<TkvoConsultarLoteRpsAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsAbrasfNaoDisponivel)
};

class TkvoConsultarNFSePorRpsAbrasfNaoDisponivel
    : public TkvoRecusaAoMontar<TkvoConsultarNFSePorRpsAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsAbrasfNaoDisponivel)
};

class TkvoConsultarNFSeAbrasfNaoDisponivel : public TkvoRecusaAoMontar<TkvoConsultarNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeAbrasfNaoDisponivel)
};

class TkvoCancelarNFSeAbrasfNaoDisponivel : public TkvoRecusaAoMontar<TkvoCancelarNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeAbrasfNaoDisponivel)
};

class TkvoConsultarNotasTomadasAbrasfNaoDisponivel
    : public TkvoRecusaAoMontar<TkvoConsultarNotasTomadasAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNotasTomadasAbrasfNaoDisponivel)
};

// ---- the unified commands ------------------------------------------------------------------

class TkvoEnviar_ProxyNFSeAbrasfNaoDisponivel
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf, TkvoEnvioAssincronoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeAbrasfNaoDisponivel)
};

class TkvoEnviarSincrono_ProxyNFSeAbrasfNaoDisponivel
    : public TkvoRecusaAoExecutar<TkvoEnviarSincrono_ProxyNFSeAbrasf, TkvoEnvioSincronoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeAbrasfNaoDisponivel)
};

class TkvoConsultarNota_ProxyNFSeAbrasfNaoDisponivel
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeAbrasfNaoDisponivel)
};

}  // namespace kvo
