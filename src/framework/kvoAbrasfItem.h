// The ABRASF 1.0 commands over plain HTTP: each builds its request and reads its answer as
// its SOAP parent does, and posts the request through the REST client (TkvoAbrasfItem::
// SendByRest) instead of the SOAP transport. Provider collections whose municipality takes
// the envelope as a plain POST register these in place of the SOAP commands.
#pragma once

#include <string>

#include "engine/kvoConfiguracoesWebService.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfEnvioLote.h"
#include "framework/kvoConsultarNotasTomadas.h"

namespace kvo {

class TkvoCustomNFSe;

class TkvoAbrasfItem {
public:
    // Posts AXML with "POST", a time-out of 60000 ms, aContentType, ASoapActionName as the
    // action and aToken to the engine's address of AServicoNfse (ACustomServiceName for
    // ssnOther), with the engine's client certificate and TLS settings and the city's
    // encoding; returns the answer text. aSoapAction and aParams (the command's Extras) are
    // accepted for the callers and not read. An address that cannot be found raises the
    // engine's address error; a failing request raises
    // EkvoNFSeComunicationServerErrorException "Ocorreu um erro durante a comunicação com o
    // servidor: " followed by the client's message.
    static std::string SendByRest(TkvoCustomNFSe& aVisitor, TkvoServicoNfse AServicoNfse,
                                  const std::string& AXML, const std::string& aContentType,
                                  const std::string& aSoapAction, const std::string& aToken,
                                  const std::string& aParams, const std::string& ACustomServiceName,
                                  const std::string& ASoapActionName);
};

// The HTTP variant of a SOAP command Base: EnviarSOAP posts through SendByRest with the
// command's content type, token, "Extras", service name and SOAP action name.
template <class Base>
class TkvoSOAPPorRestItem : public Base {
public:
    // Content type of the request; "text/xml".
    virtual std::string RetornaContentType() const { return "text/xml"; }
    // Token given to the REST client; empty.
    virtual std::string RetornaTokenRest() const { return {}; }

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override {
        return TkvoAbrasfItem::SendByRest(Visitor, this->RetornaTipoServico(), Xml,
                                          RetornaContentType(), {}, RetornaTokenRest(),
                                          Extras(), this->RetornaNomeServico(),
                                          this->RetornaSoapActionName());
    }

protected:
    // "Extras", read as not required; empty when the command has no such parameter.
    std::string Extras() const {
        return this->Parametros().ParametroExiste("Extras")
                   ? this->Parametros().LoadParam("Extras", false, "")
                   : std::string();
    }
};

class TkvoEnviarAbrasfItem : public TkvoSOAPPorRestItem<TkvoEnviarLoteRPSAbrasf> {
public:
    KVO_CLASS_NAME(TkvoEnviarAbrasfItem)
};

class TkvoConsultarSituacaoLoteRpsAbrasfItem
    : public TkvoSOAPPorRestItem<TkvoConsultarSituacaoLoteRpsAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarSituacaoLoteRpsAbrasfItem)
};

class TkvoConsultarLoteRpsAbrasfItem : public TkvoSOAPPorRestItem<TkvoConsultarLoteRpsAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsAbrasfItem)
};

class TkvoConsultarNFSeAbrasfItem : public TkvoSOAPPorRestItem<TkvoConsultarNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeAbrasfItem)
};

class TkvoConsultarNFSePorRpsAbrasfItem
    : public TkvoSOAPPorRestItem<TkvoConsultarNFSePorRpsAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsAbrasfItem)
};

class TkvoCancelarNFSeAbrasfItem : public TkvoSOAPPorRestItem<TkvoCancelarNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeAbrasfItem)
};

// The taken-invoice query over HTTP. Its parent's EnviarSOAP puts the masked credentials back
// into the request and then calls EnviarPorSoap; replacing that last step keeps the
// credentials off the log and on the wire.
class TkvoConsultarNFSeTomadasAbrasfItem
    : public TkvoSOAPPorRestItem<TkvoConsultarNotasTomadasAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeTomadasAbrasfItem)

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override {
        return TkvoConsultarNotasTomadasAbrasf::EnviarSOAP(Visitor, Xml);
    }
    std::string EnviarPorSoap(TkvoCustomNFSe& Visitor, TkvoServicoNfse Tipo, const std::string& Xml,
                              const std::string& NomeServico,
                              const std::string& NomeSoapAction) override;
};

}  // namespace kvo
