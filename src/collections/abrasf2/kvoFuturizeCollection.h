// The Futurize collection ("Futurize"): an ABRASF 2.x service that issues each invoice
// synchronously, one RPS (GerarNfseEnvio) per request. Asynchronous generation and sending
// refuse, an RQ4 file with more than one RPS refuses, each InfDeclaracaoPrestacaoServico is
// signed after its Id is regenerated when the city asks, the query by RPS and the cancellation
// come from its templates, and the provider's answers are cleaned.
#pragma once

#include <string>

#include "collections/abrasf2/kvoSH3Collection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoFuturizeCollection {

inline constexpr const char* kFuturizeCollectionName = "Futurize";

class TkvoFuturizeCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoFuturizeCollection)

protected:
    void RegisterItems() override;
};

// Escaped line-break tags in any letter case written in lower case, and a double-escaped
// text in parentheses unescaped once around it.
std::string LimparQuebrasDeLinhaFuturize(const std::string& aTexto);

// The ABRASF 1.0 send of the one-RPS request: accents removed before the envelope, the log
// named by the first Numero, the invoice number as the answer's protocol and one pointer file
// per RPS (Rps holding InfDeclaracaoPrestacaoServico). The document's published operation is
// the action unless the city names its own.
class TkvoEnviarLoteRPSFuturize : public TkvoEnviarLoteRPSAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSFuturize)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string TratarXmlRetorno(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
    std::string ComandoContagemRps() const override;
    std::string ComandoProtocolo() const override { return R"(//*[local-name()="Numero"])"; }
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// The 2.x query by RPS; build failures raised as EkvoNFSeException.
class TkvoConsultarNFSePorRPSFuturize : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPSFuturize)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// "PedidoCancelamento.xml" ("C1", number, CPF/CNPJ fragment, registration, municipality,
// code: "0" sent as "2"), signed, inside "CancelarNfse.xml", inside
// "envelope_soapCancelamento.xml". Build failures raised as EkvoNFSeException.
class TkvoCancelarNFSeFuturize : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeFuturize)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string CodigoCancelamentoPadrao() const override { return "2"; }
};

// Always "&#xD;&#xA;".
class TkvoRetornaStringQuebraDeLinhaFuturize : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaFuturize)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// SH3's register (2.x ListaRps, the component's CNPJ, a doubled CompNfse taken as one), with
// the provider's single RPS found without a ListaRps and the RPS as sent looked for in the
// whole request log.
class TkvoGerarRegisterXmlNFSeFuturize : public kvoSH3Collection::TkvoGerarRegisterXmlNFSeSH3 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeFuturize)

    // The RPS of a ListaRps, else every Rps holding an InfDeclaracaoPrestacaoServico (a
    // GerarNfseEnvio); none raises EkvoNFSeImpressaoException "Não foi possível encontrar RPS na
    // lista".
    int ObterQtdeRps(TkvoXPath& XPath) override;
    // The log read with its CDATA markers removed, so the RPS is found in the data part of a
    // logged SOAP request and not in its header.
    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero, const std::string& Serie,
                                       const std::string& Tipo, const std::string& Cnpj) override;
    // The request log the RPS's pointer file names. The pointer file lies in the print XML
    // folder and the log it names in the engine's log folder (links and ".." resolved): a log
    // named elsewhere raises EkvoNFSeImpressaoException and is not read.
    std::string ObterArquivoLogDoPonteiro(const std::string& Numero, const std::string& Serie, const std::string& Tipo,
                                          const std::string& Cnpj, TkvoCustomNFSe& Visitor) override;
};

// The batch-signing family. The accents are removed before signing: the send removes them
// from the request, and a signed text changed after signing would no longer verify.
class TkvoAssinarXmlEnvioFuturize : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioFuturize)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override { return {}; }
};

class TkvoGerarXMLPorRQ4_Futurize : public TkvoGerarXMLPorRQ4_Abrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_Futurize)

protected:
    std::string RetornaSecaoConfiguracao() const override { return "ENVIAR"; }
};

// Every bare "&" escaped; entities and character references (an escaped "&amp;" included)
// stay as they are.
class TkvoCorrigeCaracteresXmlFuturize : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlFuturize)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeFuturize
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                             "Envio Assíncrono de NFS-e não disponível para o padrão Futurize">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeFuturize)
};

class TkvoConsultarNota_ProxyNFSeFuturize
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeFuturize)
};

class TkvoConsultarLote_ProxyNFSeFuturize
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeFuturize)
};

// An answer saying "PROBLEMA AO CANCELAR NFS-E" loses the truncated echoes of the request.
class TkvoCancelarNota_ProxyNFSeFuturize : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeFuturize)

    std::string TratarXmlCancelamento(const std::string& Xml) override;
};

// The unified generation of one RPS: a file with more than one "INCLUIRRPS" and Extras without
// "EnvioSincrono=true" refuse before anything is generated; the synchronous mapping is chosen
// for this and the following commands; no delimiter.
class TkvoGerarXMLPorRQ4_ProxyNFSeFuturize : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeFuturize)

protected:
    void CarregarParametros(TkvoCustomNFSe* Visitor) override;
    void TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) override;
};

// The 1.0 unified synchronous send in "GerarNfse.xml"; the answer without its envelope and
// with its line-break tags cleaned; its embedded XML is read for the error and header tests.
class TkvoEnviarSincrono_ProxyNFSeFuturize : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeFuturize)

    std::string NomeTemplateWSDL() const override { return "GerarNfse.xml"; }
    std::string ExtrairXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    bool PossuiErros(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// Registers TkvoFuturizeCollection under kFuturizeCollectionName.
void RegisterFuturizeCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoFuturizeCollection
