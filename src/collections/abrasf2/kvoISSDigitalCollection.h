// The ISSDigital collection ("ISSDigital"): an ABRASF 2.x service that authenticates the
// taxpayer inside the request body. The prestador blocks of the send and of the two queries carry
// the password and the secret phrase of the Extras (masked in the logs); each RPS is signed under
// its own number; the synchronous send has no SOAP action; cancellation code "0" is sent as "2".
// The unified asynchronous send and batch query are refused; the unified queries answer raw.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoAssinarXML.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoGerarXMLPorRQ4.h"

namespace kvo::kvoISSDigitalCollection {

inline constexpr const char* kISSDigitalCollectionName = "ISSDigital";

class TkvoISSDigitalCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoISSDigitalCollection)

protected:
    void RegisterItems() override;
};

// The credentials of the Extras: "Senha", and "FraseSecreta" when the Extras name it (letter case
// ignored), else "Login"; both trimmed. A blank one raises EkvoNFSeCheckParams
// "Parâmetro Extra "%s" não possui valor".
struct TkvoCredenciaisISSDigital {
    std::string Senha;
    std::string FraseSecreta;
};
TkvoCredenciaisISSDigital LerCredenciaisISSDigital(const std::string& aExtras);

// aXml with "<Senha>…</Senha><FraseSecreta>…</FraseSecreta>" before every "</Prestador>" (letter
// case significant) with the credentials of aParametros's "Extras", as stand-ins of aSegredos; a
// text without "</Prestador>" comes back unchanged.
std::string IncluirCredenciaisPrestador(const TkvoParams& aParametros, const std::string& aXml,
                                        TkvoSegredosRequisicao& aSegredos);

// The IdTag attribute of every RPS of a send document (and of every complementary RPS of an
// EnvioDadosComplementares) set to its RPS number; a document of another kind comes back unchanged.
std::string RegerarIdsISSDigital(const std::string& aXml, const std::string& aIdTag);

// Parameters "XML" (the request body), "EnvioSincrono", "FraseSecreta" and "Senha" (not read),
// "Extras" (the credentials). Synchronous: service "RecepcionarLoteRpsSincrono"; never a SOAP
// action. A batch already signed is signed again once the credentials are in, so its signatures
// cover what is posted.
class TkvoEnviarLoteRPSISSDigital : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSISSDigital)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override { return {}; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;

protected:
    void RegisterParams() override;
};

// "AssinarXML": "XML" corrected, each InfDeclaracaoPrestacaoServico signed (its Id the RPS number
// when the city asks for automatic Ids), then the batch under its Id, with both reference
// transforms and no additional data.
class TkvoAssinarXmlEnvioISSDigital : public TkvoAssinar_ProxyNFSe_SignerX {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioISSDigital)

    void ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) override;
    TkvoSignType TipoAssinaturaRPS() const override { return taInfDeclaracaoPrestacaoServico; }
    std::string ComandoGetIdxPath() const override;
    void AssinarXmlEnvioLoteRps(std::string& Xml, TkvoCustomNFSe& Visitor) override;
};

// "ConsultarNfsePorRps.xml" (number, series, type, CPF/CNPJ, registration without special
// characters) with the credentials; a blank type is refused.
class TkvoConsultarNFSePorRpsISSDigital : public TkvoComSegredos<TkvoConsultarNFSePorRpsAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsISSDigital)

    std::string RetornaNomeServico() const override { return {}; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;

protected:
    void RegisterParams() override;
};

// "ConsultarNfse.xml" (CPF/CNPJ, registration, the number as the first and last of the range)
// with the credentials.
class TkvoConsultarNFSeISSDigital : public TkvoComSegredos<TkvoConsultarNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeISSDigital)

    std::string RetornaNomeServico() const override { return "ConsultarNFSe"; }
    std::string RetornaNomeTemplate() const override { return "ConsultarNfse.xml"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    virtual std::string ComandoNumeroNfse() const { return R"(//*[local-name()="NumeroNfseInicial"])"; }

protected:
    void RegisterParams() override;
};

// The 2.x cancellation without credentials: the municipality from the parameter, the Extras or
// the city; code "0" sent as "2"; the answer without declaration and envelope.
class TkvoCancelarNFSeISSDigital : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeISSDigital)

    std::string RetornaNomeServico() const override { return "CancelarNFSe"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// "XML" (required), unchanged.
class TkvoExtractEscapedContentISSDigital : public TkvoExtractEscapedContentAbrasf {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentISSDigital)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoAssinar_ProxyNFSe_SignerX_CamacariBA : public TkvoAssinarXmlEnvioISSDigital {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_CamacariBA)
};

// The mapping file follows the Extras entry "EnvioSincrono": the synchronous one for "true",
// else "Mapping.txt".
class TkvoGerarXMLPorRQ4_ProxyNFSeISSDigital : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeISSDigital)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarLote_ProxyNFSeISSDigital
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Essa operação não é suportada para esta cidade.">> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeISSDigital)
};

// "ConsultarNFSe" with this command's number and Extras; its answer unchanged.
class TkvoConsultarNFSe_ProxyNFSeISSDigital : public TkvoConsultarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSe_ProxyNFSeISSDigital)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "ConsultarNFSePorRPS" with this command's RPS and Extras; its answer unchanged.
class TkvoConsultarNFSePorRPS_ProxyNFSeISSDigital : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeISSDigital)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeISSDigital
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeISSDigital)
};

// The 2.x synchronous send; the answer read without its UTF-8 declaration.
class TkvoEnviarSincrono_ProxyNFSeISSDigital : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeISSDigital)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;
};

// A failure is an answer with ListaMensagemRetorno; a success needs InfPedidoCancelamento and
// DataHora.
class TkvoCancelarNota_ProxyNFSeISSDigital : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeISSDigital)

    std::string XmlSelectCancelamentoFalha() const override { return R"(//*[local-name()="ListaMensagemRetorno"])"; }
    bool CancelamentoSucesso(const std::string& Xml) override;
};

void RegisterISSDigitalCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoISSDigitalCollection
