// The GissOnline collection ("GissOnline"): an ABRASF 2.x service that takes batches
// asynchronously only and wants every query and the cancellation signed element by element,
// each signed document then put into its operation template. Its table is the ABRASF 2.x one
// with sixteen rows on top, among them a print link built from a city setting.
#pragma once

#include <string>

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/abrasf2/kvoDesenvolveCollection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoGissOnlineCollection {

inline constexpr const char* kGissOnlineCollectionName = "GissOnline";

class TkvoGissOnlineCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoGissOnlineCollection)

protected:
    void RegisterItems() override;
};

// One element of a request signed by the engine's certificate, enveloped, with both reference
// transforms. With an Id the element carrying it is referenced ("#" + Id) and the signature
// goes after it; without one the signature is the last child of the first element named
// ElementName and references the whole document. A signature that cannot be made raises
// EkvoNFSeSignatureException: the request never goes out unsigned.
class TkvoAssinaturaGiss {
public:
    static std::string AssinarConsultaGiss(const std::string& Xml, TkvoCustomNFSe& Engine, const std::string& Id,
                                           const std::string& ElementName);
};

// The value of InfNfse's Id attribute found by text search, so that text that is not XML
// still gives it; empty when there is none.
std::string ObterIdInfNfse(const std::string& Xml);

// "ConsultarLoteRPS.xml" (prestador, protocol) signed whole, inside
// "EnvelopeConsultarLoteRPS.xml".
class TkvoConsultarLoteRpsGissOnline : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsGissOnline)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// "PedidoConsultaNfsePorRps.xml" (number, series, type, document, registration; all three RPS
// values required) signed whole, inside "ConsultarNfsePorRps.xml".
class TkvoConsultarNfsePorRpsGissOnline : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNfsePorRpsGissOnline)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// "XML" required; a batch handed over as escaped text is turned back into markup before it is
// enveloped.
class TkvoEnviarLoteRPSGissOnline : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSGissOnline)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// The 2.x cancellation under the Id "C_" + number, signed on InfPedidoCancelamento; a code
// "0" becomes the city's CodigoCancelamentoDefault ("1"). The log identifier is the first
// Numero of the request read with the CDATA markers removed.
class TkvoCancelarNFSeGissOnline : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeGissOnline)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// Embedded XML unwrapped, then every ampersand escaped exactly once.
class TkvoCorrigeCaracteresXmlGissOnline : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlGissOnline)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The 2.x signing with both reference transforms (the 2.1 signer's templates); a batch that
// already holds a signature ("Signature", letter case ignored) is returned as given.
class TkvoAssinarXMLGissOnline : public kvoAbrasf21Collection::TkvoAssinarXMLAbrasf21 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLGissOnline)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Batches go in "RecepcionarRps.xml"; the validated batch must be XML.
class TkvoEnviar_ProxyNFSeGissOnline : public TkvoEnviar_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeGissOnline)

    std::string NomeTemplateWSDL() const override { return "RecepcionarRps.xml"; }
    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// Failures read from ListaMensagemRetorno.
class TkvoCancelarNota_ProxyNFSeGissOnline : public kvoDesenvolveCollection::TkvoCancelarNota_ProxyNFSeDesenvolve {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeGissOnline)
};

// Only asynchronous batches; the Extras "Delimitador" around every RPS.
class TkvoGerarXMLPorRQ4_ProxyNFSeGissOnline : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeGissOnline)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

// The city's "LinkImpressao" filled with the InfNfse Id and the verification code (each
// percent-encoded); read by XPath from XML, by text search from anything else.
class TkvoObterLinkImpressaoGissOnline : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoGissOnline)

    std::string ComandoLink() const override { return R"(//*[local-name()="CodigoVerificacao"])"; }
    std::string NomeTagLink() const override { return "CodigoVerificacao"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Appends <Rps> with the RPS of the Indice-th NFS-e as it was sent, its CNPJ read under
// Prestador (the 1.0 register reads it under IdentificacaoPrestador).
void IncluirRpsPrestador(TkvoGerarRegisterXmlNFSeAbrasf& aRegistro, TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                         const std::string& RpsLogEnvio, int Indice);

// The 1.0 register over the 2.x declaration: the RPS is the parent of its
// InfDeclaracaoPrestacaoServico, its CNPJ read under Prestador.
class TkvoGerarRegisterXmlGissOnline : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlGissOnline)

    std::string ComandoNodeRps() const override;
    std::string ComandoSelecaoRpsChave() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
};

// Registers TkvoGissOnlineCollection under kGissOnlineCollectionName.
void RegisterGissOnlineCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoGissOnlineCollection
