// The El collection ("El"): an ABRASF 2.x batch carried in the provider's own envelope with the
// taxpayer's CNPJ and an authentication value (the Extras password, or a hash obtained first
// from "AutenticarContribuinte"); plain, unsigned query and cancellation requests answered with
// lower-case element names; production servers only, no synchronous send; print pointer files
// named CNPJ_number and a print link made from a city pattern.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoXMLItem.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoElCollection {

inline constexpr const char* kElCollectionName = "El";

class TkvoElCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoElCollection)

protected:
    void RegisterItems() override;
};

// The authentication value of the send envelope. City key "UsarHashAutenticacao" false: the
// Extras "Senha" of aComando (required). True: the "return" of the provider's
// "AutenticarContribuinte" service for the engine's CNPJ and the password (a "senha" element,
// left out when blank); a blank "return" raises EkvoNFSeException.
std::string ObterHashAutenticacao(const TkvoCollectionItem& aComando, TkvoCustomNFSe& aEngine);

// The batch in the provider's envelope goes out with the authentication value that the unified
// send handed over (DefinirAutenticacao), kept out of the logs. Logs are named by the batch
// number, the protocol is "numeroProtocolo", pointer files are named CNPJ_number.
class TkvoEnviarLoteRPSEl : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSEl)

    // Where the authentication value stands in the envelope the unified send builds.
    static constexpr const char* kMarcaAutenticacao = "##AutenticacaoEl##";

    // aValor replaces kMarcaAutenticacao in the next request only.
    void DefinirAutenticacao(const std::string& aValor) { FAutenticacao = aValor; }

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The text between "NumeroLote&gt;" and the first "&lt;/NumeroLote" of the escaped batch.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string ComandoProtocolo() const override { return R"(//*[local-name()="numeroProtocolo"])"; }
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;

private:
    std::string FAutenticacao;
};

class TkvoConsultarLoteRpsEl : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsEl)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

class TkvoGerarXMLPorRQ4_El : public TkvoGerarXMLPorRQ4_Abrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_El)

    std::string RetornaSecaoConfiguracao() const override { return "ENVIAR"; }
};

class TkvoConsultarSituacaoLoteRpsEl : public TkvoConsultarSituacaoLoteRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarSituacaoLoteRpsEl)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// Only the RPS number is sent: the provider identifies an RPS by it.
class TkvoConsultarNFSePorRpsEl : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsEl)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// CNPJ, then the number, period (both dates), taker and intermediary parts, each empty unless
// given.
class TkvoConsultarNFSeEl : public TkvoConsultarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeEl)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    // The ABRASF 2.x query's action and answer formatting do not apply to this request.
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// Parameters "NumeroNFSe" (required), "Senha" (not sent), "MotivoCancelamento": "CancelarNfse.xml"
// or, with a motive, "CancelarNfseMotivo.xml"; not signed.
class TkvoCancelarNFSeEl : public TkvoCancelarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeEl)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// RPS found through the CNPJ_number pointer files, NFS-e as "notasFiscais" or
// "nfeRpsNotaFiscal" answers.
class TkvoGerarRegisterXmlNFSeEl : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeEl)

    std::string ComandoNodeRps() const override { return R"(//*[local-name()="Rps"])"; }
    std::string ComandoNodeNfse() const override;
    // One "%s": the RPS number.
    std::string ComandoSelecaoRpsChave() const override;
    std::string ComandoSelecaoNFSeChave() const override;
    // The log path held by the pointer file CNPJ_number; empty without one.
    std::string ObterArquivoLogEnvio(TkvoCustomNFSe& Visitor, const std::string& Numero);
    // The RPS of that number in a send log whose ListaRps and Rps tags may be escaped twice.
    // (Series, type and CNPJ do not take part: the provider numbers its RPS alone.)
    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero, const std::string& Serie,
                                       const std::string& Tipo, const std::string& Cnpj) override;
    // From RpsLogEnvio when given, else through the pointer file; empty without CNPJ or number.
    std::string ExtrairRpsDosArquivosDeLog(const std::string& Cnpj, const std::string& Numero, const std::string& Serie,
                                           const std::string& Tipo, TkvoCustomNFSe& Visitor,
                                           const std::string& RpsLogEnvio) override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
    std::string TratarRegisterXml(const std::string& Xml) override;
};

// "RazaoSocial" and "Descricao" escaped; a result that is not well-formed gives "".
class TkvoCorrigeCaracteresXmlEL : public TkvoCorrigeCaracteresXmlAbrasf {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlEL)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The city's "LinkImpressao" filled with the engine's CNPJ and the invoice's "idNota".
class TkvoObterLinkImpressaoEL : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoEL)

    std::string ComandoLink() const override { return R"(//*[local-name()="idNota"])"; }
    std::string NomeTagLink() const override { return "idNota"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Production only; the batch in the provider's "RecepcionarLoteRps.xml" with the CNPJ and the
// authentication value; the protocol is "numeroProtocolo".
class TkvoEnviar_ProxyNFSeEl : public TkvoEnviar_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeEl)

    std::string AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterComandoProtocolo() const override { return R"(//*[local-name()="numeroProtocolo"])"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviarSincrono_ProxyNFSeEl
    : public TkvoRecusaAoExecutar<
          TkvoEnviarSincrono_ProxyNFSeAbrasf22,
          TkvoRecusa<EkvoNFSeEnvioSincronoInexistente, "Envio Síncrono de NFS-e não disponível para este padrão">> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeEl)
};

// The invoice number of the key, and the Extras "Senha" and "MotivoCancelamento".
class TkvoCancelarNota_ProxyNFSeEl : public TkvoCancelarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeEl)

    void ObterParametros(TkvoCustomNFSe& Visitor) override;
};

void RegisterElCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoElCollection
