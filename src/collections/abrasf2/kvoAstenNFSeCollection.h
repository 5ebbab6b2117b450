// The AstenNFSe collection ("AstenNFSe"): an ABRASF 2.x service whose every request carries an
// access token element <Token> (the Extras key "Senha"), that takes batches synchronously only
// and that never cancels an NFS-e but substitutes it ("SubstituirNFSe": cancel one NFS-e and
// issue its replacement from one RPS in a single request). The unified synchronous send of an
// RPS that names a replaced RPS (RpsSubstituido) becomes that substitution.
#pragma once

#include <string>

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo::kvoAstenNFSeCollection {

inline constexpr const char* kAstenNFSeCollectionName = "AstenNFSe";

class TkvoAstenNFSeCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoAstenNFSeCollection)

protected:
    void RegisterItems() override;
};

// aXml with the token element <Token>VALUE</Token> put right before the first aMarcador tag
// (letter case ignored), the value registered in aSegredos so the logs keep its stand-in.
// An empty token (Extras "Senha", trimmed) raises EkvoNFSeCheckParams with the provider's
// message; a request without the marker raises EkvoNFSeException naming it: a request never
// goes out without its token.
std::string IncluirTokenAstenNFSe(const std::string& aXml, const std::string& aExtras, const std::string& aMarcador,
                                  TkvoSegredosRequisicao& aSegredos);

// The batch request aXml with its token before <QuantidadeRps>. A batch whose LoteRps carries
// its signature (the city signs the batch) is signed again by the collection's signer once the
// token is in, so the signature covers the token; any other batch is IncluirTokenAstenNFSe's.
std::string IncluirTokenNoLoteAstenNFSe(TkvoCustomNFSe& aEngine, const std::string& aXml, const std::string& aExtras,
                                        TkvoSegredosRequisicao& aSegredos);

// The Extras key "NumeroNFSe" (required, trimmed; blanks count as missing): the NFS-e a unified
// synchronous send substitutes.
std::string ObterNumeroNFSeDosExtras(const std::string& aExtras);

// The fixed escaped line break "&lt;br /&gt;".
class TkvoRetornaStringQuebraDeLinhaAstenNFSe : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaAstenNFSe)

protected:
    std::string ObterStringQuebraDeLinha() override { return "&lt;br /&gt;"; }
};

// The 2.1 signer: both reference transforms in each signature.
class TkvoAssinarXMLAstenNFSe : public kvoAbrasf21Collection::TkvoAssinarXMLAbrasf21 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLAstenNFSe)
};

// The 2.x batch send with "Extras" and the token before the first <QuantidadeRps>; the SOAP
// action is always the synchronous batch one.
class TkvoEnviarLoteRPSAstenNFSe : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSAstenNFSe)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override { return "RecepcionarLoteRpsSincrono"; }
    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// The 2.x query by RPS with "Extras" and the token before the first </Prestador>.
class TkvoConsultarNFSePorRpsAstenNFSe : public TkvoComSegredos<TkvoConsultarNFSePorRpsAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsAstenNFSe)

    std::string RetornaSoapActionName() const override { return "ConsultarNfsePorRps"; }
    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// The substitution of the family: the 2.1 parameters plus "Extras", the RPS kept with the
// signature it has, the cancellation order unsigned, the token before the first
// <CodigoMunicipio>.
class TkvoSubstituirNFSeAstenNFSe : public TkvoComSegredos<kvoAbrasf21Collection::TkvoSubstituirNFSeAbrasf21> {
public:
    KVO_CLASS_NAME(TkvoSubstituirNFSeAstenNFSe)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The number of the substitute RPS.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// The unified synchronous send: an RPS that names the RPS it replaces (an RpsSubstituido
// element) goes out as "SubstituirNFSe" of the NFS-e named by the Extras key "NumeroNFSe";
// anything else as the 2.x synchronous send, the Extras passed on for the token.
class TkvoEnviarSincrono_ProxyNFSeAstenNFSe : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeAstenNFSe)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The unified query by RPS, the Extras passed on for the token.
class TkvoConsultarNFSePorRPS_ProxyNFSeAstenNfse : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeAstenNfse)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarLote_ProxyNFSeAstenNFSe
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Consulta de Lote não disponível para o padrão AstenNFSe.">> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeAstenNFSe)
};

class TkvoConsultarNota_ProxyNFSeAstenNFSe
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Consulta de NFSe não disponível para o padrão AstenNFSe.">> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeAstenNFSe)
};

// This provider's unified cancel: refused, the substitution is the way.
class TkvoCancelarNota_ProxyNFSeAbrasf22
    : public TkvoRecusaAoExecutar<TkvoCancelarNota_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Cancelamento de NFSe não disponível para o padrão AstenNFSe, "
                                             "Utilize o comando SubstituirNFSe">> {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeAbrasf22)
};

class TkvoEnviar_ProxyNFSeAstenNFSe
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeAstenNFSe)
};

// The register of this provider's sends: the RPS is the outer Rps element (with its signature)
// of the logged request, found by the provider's document, number and type (the series takes no
// part). The document is read, as the send that wrote the pointer file read it, from the RPS's
// own Prestador: its CNPJ, or its CPF.
class TkvoGerarRegisterXmlNFSeAstenNfse : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeAstenNfse)

    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero, const std::string& Serie,
                                       const std::string& Tipo, const std::string& Cnpj) override;
    std::string ComandoNodeRps() const override;
    std::string ComandoSelecaoRpsChave() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
};

// Registers TkvoAstenNFSeCollection under kAstenNFSeCollectionName.
void RegisterAstenNFSeCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoAstenNFSeCollection
