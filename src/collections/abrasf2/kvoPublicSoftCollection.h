// The PublicSoft collection ("PublicSoft"): an RPC/encoded SOAP service whose every operation
// element carries a production flag, a token and the taxpayer's password beside the ABRASF 2.x
// document (as escaped text); each SOAP action is "urn:index.<operation>#<operation>". The token
// is the Extras "Token" or, when that is empty, the answer of the provider's "GerarToken" to the
// Extras "Login" and "Senha", asked for every request. Only the asynchronous unified send.
#pragma once

#include <string>

#include "engine/kvoCustomNFSe.h"

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo::kvoPublicSoftCollection {

inline constexpr const char* kPublicSoftCollectionName = "PublicSoft";

class TkvoPublicSoftCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoPublicSoftCollection)

protected:
    void RegisterItems() override;
};

// "urn:index.<aOperacao>#<aOperacao>".
std::string AcaoPublicSoft(const std::string& aOperacao);

// The production flag element in production; empty in homologation.
std::string FlagProducaoPublicSoft(TkvoCustomNFSe& aEngine);

// Extras "Token" (trimmed) when given; otherwise "GerarToken.xml" (production flag, Extras
// "Login" and "Senha", both required) posted to the address "NFSeObterToken" and the text of
// the answer's first "return" element. A failed post raises its communication error; an
// answer without a token raises (TokenDaResposta).
std::string ObterTokenPublicSoft(TkvoCustomNFSe& aEngine, const std::string& aExtras);

// "envelope_soap.xml": the operation element with the production flag, aToken, aSenha (both
// stand-ins of the command's secrets) and aXml as escaped text.
std::string MontarEnvelopePublicSoft(TkvoCustomNFSe& aEngine, const std::string& aOperacao, const std::string& aToken,
                                     const std::string& aSenha, const std::string& aXml);

// A command of Base that posts with its own SOAP action whatever the city's action settings
// say (the provider's actions name its RPC operations), to the address of its service kind.
template <class Base>
class TkvoRpcPublicSoft : public Base {
public:
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    virtual std::string ChaveEndereco() const = 0;
};

template <class Base>
std::string TkvoRpcPublicSoft<Base>::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return Visitor.SendBySOAP(Visitor, ssnOther, Xml, ChaveEndereco(), this->RetornaSoapActionName(), "");
}

// The password (Extras "Senha", required) and the token of one request, as stand-ins.
struct TkvoCredenciaisPublicSoft {
    std::string Senha;
    std::string Token;
};
TkvoCredenciaisPublicSoft CredenciaisPublicSoft(TkvoCustomNFSe& aEngine, const std::string& aExtras,
                                                TkvoSegredosRequisicao& aSegredos);

// The send: "RecepcionarRpsSincrono.xml" with the XML, in the envelope of
// "EnviarLoteRpsSincronoEnvio".
class TkvoEnviarLoteRPSPublicSoft : public TkvoComSegredos<TkvoRpcPublicSoft<TkvoEnviarLoteRPSAbrasf22>> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSPublicSoft)

    std::string RetornaSoapActionName() const override;
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ChaveEndereco() const override { return "NFSeRecepcionarLoteRps"; }

protected:
    void RegisterParams() override;
};

// The query by RPS: the RPS number as the year (Extras "Ano", else the current one) and the
// number on 11 digits, in the envelope of "ConsultarNfseRpsEnvio".
class TkvoConsultarNFSePorRpsPublicSoft : public TkvoComSegredos<TkvoRpcPublicSoft<TkvoConsultarNFSePorRpsAbrasf22>> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsPublicSoft)

    std::string RetornaSoapActionName() const override { return AcaoPublicSoft("ConsultarNfseRpsEnvio"); }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ChaveEndereco() const override { return "NFSeConsultarNfsePorRps"; }

protected:
    void RegisterParams() override;
};

// The year and the number the service takes: aNumero of fewer than 12 characters as aAno and
// the number on 11 digits; one of 15 that begins with aAno unchanged; any other raises
// EkvoNFSeCheckParams with the provider's message.
std::string NumeroRpsPublicSoft(const std::string& aNumero, const std::string& aAno);

// The signed 2.x cancellation order inside "CancelarNfse.xml", in the envelope of
// "CancelarNfseEnvio".
class TkvoCancelarNFSePublicSoft : public TkvoComSegredos<TkvoRpcPublicSoft<TkvoCancelarNFSeAbrasf22>> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSePublicSoft)

    std::string RetornaSoapActionName() const override { return AcaoPublicSoft("CancelarNfseEnvio"); }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string ChaveEndereco() const override { return "NFSeCancelarNfse"; }
};

class TkvoRetornaStringQuebraDeLinhaPublicSoft : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaPublicSoft)

protected:
    std::string ObterStringQuebraDeLinha() override { return "|"; }
};

class TkvoConsultarLote_ProxyNFSePublicSoft
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSePublicSoft)
};

// The embedded XML with every ampersand that begins no entity escaped.
class TkvoCorrigeCaracteresXmlPublicSoft : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlPublicSoft)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoGerarRegisterXmlNFSePublicSoft : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSePublicSoft)

    std::string ComandoSelecaoRpsChave() const override;
};

// The 2.x generation; the synchronous mode is refused; the Extras "Delimitador" between RPS.
class TkvoGerarXMLPorRQ4_ProxyNFSePublicSoft : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSePublicSoft)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

// Validated, two RPS of the same declaration refused, escaped when the city asks; no operation
// template (the envelope is the send command's).
class TkvoEnviar_ProxyNFSePublicSoft : public TkvoEnviar_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSePublicSoft)

    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoEnviarSincrono_ProxyNFSePublicSoft
    : public TkvoRecusaAoExecutar<TkvoEnviarSincrono_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeEnvioSincronoInexistente,
                                             "Envio Síncrono de NFS-e não disponível para o padrão PublicSoft.">> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSePublicSoft)
};

class TkvoConsultarNota_ProxyNFSePublicSoft
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSePublicSoft)
};

// The answer of a provider that cannot find the NFS-e is a failure, not "undefined".
class TkvoCancelarNota_ProxyNFSePublicSoft : public TkvoCancelarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSePublicSoft)

    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
    bool CancelamentoFalha(const std::string& Xml) override;
    std::string ObterMotivoFalhaCancelamento(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoConsultarNFSePorRPS_ProxyNFSePublicSoft : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSePublicSoft)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Both reference transforms in each signature (the 2.1 signer), accents kept.
class TkvoAssinarXMLPublicSoft : public kvoAbrasf21Collection::TkvoAssinarXMLAbrasf21 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLPublicSoft)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoPublicSoftCollection under kPublicSoftCollectionName.
void RegisterPublicSoftCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoPublicSoftCollection
