// The upload-only base collection ("ABRASFRemessa"): cities whose provider takes no web-service
// call, where the taxpayer imports the generated batch (the remessa) on the city's portal. The
// table keeps the batch generation from RQ4 text, the taken-invoice query and the file updater,
// and answers every web-service operation with a refusal that names the city. The remessa
// provider collections derive from it.
#pragma once

#include <string>

#include "engine/kvoCollection.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfEnvioLote.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyEnvio.h"

namespace kvo {

inline constexpr const char* kAbrasfRemessaCollectionName = "ABRASFRemessa";

class TkvoAbrasfRemessaCollection : public TkvoNFSeCollection {
public:
    KVO_CLASS_NAME(TkvoAbrasfRemessaCollection)

    // The batch is generated with the ABRASF 1.0 mapping and templates.
    std::string PastaColecaoBase() const override { return "ABRASF"; }

protected:
    // The table starts empty: 21 aliases, none of them a correction or a key command.
    void RegisterItems() override;
};

// The web-service operations a remessa city refuses.
enum class TkvoOperacaoRemessa {
    Assinatura,
    Envio,
    ConsultaSituacao,
    ConsultaLote,
    ConsultaNFSe,
    ConsultaNFSePorRps,
    Cancelamento,
};

// "<operation> não suportado para a cidade <aCidade>."; the send adds that the batch has to be
// imported on the city's portal.
std::string MensagemNaoSuportadoRemessa(TkvoOperacaoRemessa aOperacao, const std::string& aCidade);

// A command of class Base that refuses as soon as it runs, before any parameter is loaded,
// template read, file written or log entry made.
template <class Base, TkvoOperacaoRemessa Operacao>
class TkvoNaoSuportadoRemessa : public Base {
protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoAssinarXMLAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoAssinarXMLAbrasf, TkvoOperacaoRemessa::Assinatura> {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLAbrasfRemessa)
};

class TkvoEnviarLoteRPSAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoEnviarLoteRPSAbrasf, TkvoOperacaoRemessa::Envio> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSAbrasfRemessa)
};

class TkvoConsultarSituacaoLoteRpsAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoConsultarSituacaoLoteRpsAbrasf, TkvoOperacaoRemessa::ConsultaSituacao> {
public:
    KVO_CLASS_NAME(TkvoConsultarSituacaoLoteRpsAbrasfRemessa)
};

class TkvoConsultarLoteRpsAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoConsultarLoteRpsAbrasf, TkvoOperacaoRemessa::ConsultaLote> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsAbrasfRemessa)
};

class TkvoConsultarNFSeAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoConsultarNFSeAbrasf, TkvoOperacaoRemessa::ConsultaNFSe> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeAbrasfRemessa)
};

class TkvoConsultarNFSePorRPSAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoConsultarNFSePorRpsAbrasf, TkvoOperacaoRemessa::ConsultaNFSePorRps> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPSAbrasfRemessa)
};

class TkvoCancelarNFSeAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoCancelarNFSeAbrasf, TkvoOperacaoRemessa::Cancelamento> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeAbrasfRemessa)
};

// The city's StringQuebraDeLinha when set, else "|" (the line-break file is not read).
class TkvoRetornaStringQuebraDeLinhaAbrasfRemessa : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaAbrasfRemessa)

protected:
    std::string ObterStringQuebraDeLinha() override { return "|"; }
};

class TkvoAssinar_ProxyNFSeAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoAssinar_ProxyNFSeAbrasf, TkvoOperacaoRemessa::Assinatura> {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSeAbrasfRemessa)
};

class TkvoEnviar_ProxyNFSeAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoEnviar_ProxyNFSeAbrasf, TkvoOperacaoRemessa::Envio> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeAbrasfRemessa)
};

class TkvoEnviarSincrono_ProxyNFSeAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoEnviarSincrono_ProxyNFSeAbrasf, TkvoOperacaoRemessa::Envio> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeAbrasfRemessa)
};

class TkvoConsultarLote_ProxyNFSeAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoConsultarLote_ProxyNFSeAbrasf, TkvoOperacaoRemessa::ConsultaLote> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeAbrasfRemessa)
};

class TkvoConsultarNota_ProxyNFSeAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoRemessa::ConsultaNFSe> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeAbrasfRemessa)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf,
                                     TkvoOperacaoRemessa::ConsultaNFSePorRps> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeAbrasfRemessa)
};

class TkvoCancelarNota_ProxyNFSeAbrasfRemessa
    : public TkvoNaoSuportadoRemessa<TkvoCancelarNota_ProxyNFSeAbrasf, TkvoOperacaoRemessa::Cancelamento> {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeAbrasfRemessa)
};

template <class Base, TkvoOperacaoRemessa Operacao>
void TkvoNaoSuportadoRemessa<Base, Operacao>::InternalExecute(TkvoCustomNFSe* Visitor) {
    throw EkvoNFSeOperacaoIndisponivelException(
        MensagemNaoSuportadoRemessa(Operacao, Visitor != nullptr ? Visitor->Cidade() : std::string()));
}

// Registers TkvoAbrasfRemessaCollection under kAbrasfRemessaCollectionName.
void RegisterAbrasfRemessaCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo
