// The Consist collection ("Consist"): a service that takes the taxpayer's password inside every
// request (Extras "Senha"), answers with a "retorno" status whose "0" means success and offers a
// validation service for a rejected invoice. The cancellation is not signed; the unified
// asynchronous send, batch query, query by RPS and the print register are not offered; the print
// link is the invoice's "urlNota" element.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoXMLItem.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoConsistCollection {

inline constexpr const char* kConsistCollectionName = "Consist";

class TkvoConsistCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoConsistCollection)

protected:
    void RegisterItems() override;
};

// The Extras entry "Senha" trimmed; empty raises EkvoNFSeCheckParams.
std::string ObterSenhaConsist(const std::string& aExtras);

// aXml with "<senha>" + aSenha + "</senha>" after every "</InsMunicipal>" (letter case significant).
std::string IncluirSenhaConsist(const std::string& aXml, const std::string& aSenha);

// "XML" with the password after each InsMunicipal, accents removed; the password reaches the
// logs masked.
class TkvoEnviarLoteRPSConsist : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSConsist)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;

protected:
    void RegisterParams() override;
};

// The same request as the send, posted to "ValidarNFSe" (action "urn:ValidaNFe").
class TkvoValidarNFSeConsist : public TkvoComSegredos<TkvoSOAPItem> {
public:
    KVO_CLASS_NAME(TkvoValidarNFSeConsist)

    std::string RetornaNomeServico() const override { return "ValidarNFSe"; }
    std::string RetornaPrefixoLog() const override { return "validar_nfse_"; }
    std::string RetornaSoapActionName() const override { return "urn:ValidaNFe"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnOther; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;

protected:
    void RegisterParams() override;
};

// "ConsultarNfse.xml" (registration, password, invoice number); logs named by the number.
class TkvoConsultarNFSeConsist : public TkvoComSegredos<TkvoConsultarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeConsist)

    std::string RetornaNomeTemplate() const override { return "ConsultarNfse.xml"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// "CancelarNfse.xml" (registration, password, invoice number, motive), unsigned, accents
// removed; the answer comes back as received.
class TkvoCancelarNFSeConsist : public TkvoComSegredos<TkvoCancelarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeConsist)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

class TkvoObterLinkImpressaoConsist : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoConsist)

    std::string ComandoLink() const override { return R"(//*[local-name()="urlNota"])"; }
    std::string NomeTagLink() const override { return "ax21:urlNota"; }
};

class TkvoGerarRegisterXmlNFSeConsist
    : public TkvoRecusaAoExecutar<
          TkvoGerarRegisterXmlNFSeAbrasf22,
          TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                     "Impressão de RPS não suportada. Para impressão de NFSe utilize o comando auxiliar "
                     "ObterLinkImpressaoNfse">> {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeConsist)
};

// The send run with this command's XML and Extras as given; a send not answered with "retorno"
// "0" posts the same document to the validation service ("EmiteNFe" read as "ValidaNFe") and
// answers with what the validation says.
class TkvoEnviarSincrono_ProxyNFSeConsist : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeConsist)

    // The answer's result: the (headed) answer after "retorno" "0", the failure form after any
    // other status, aAtual when the answer has no status.
    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando, const std::string& aAtual);
    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;
    std::string ExtrairXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::string ComandoListaErroEnvio() const override { return R"(//*[local-name()="retorno"])"; }
    std::string ComandoLoteNotas() const override { return R"(//*[local-name()="retorno"])"; }
    std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Xml) override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarNota_ProxyNFSeConsist : public TkvoConsultarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeConsist)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The motive comes from the Extras entry "MotivoCancelamento" only.
class TkvoCancelarNota_ProxyNFSeConsist : public TkvoCancelarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeConsist)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The service takes the XML unsigned: "XML" comes back as given.
class TkvoAssinar_ProxyNFSeConsist : public TkvoAssinar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSeConsist)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeConsist
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeConsist)
};

class TkvoConsultarLote_ProxyNFSeConsist
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Essa operação não é suportada para esta cidade.">> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeConsist)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeConsist
    : public TkvoRecusaAoExecutar<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Essa operação não é suportada para esta cidade.">> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeConsist)
};

void RegisterConsistCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoConsistCollection
