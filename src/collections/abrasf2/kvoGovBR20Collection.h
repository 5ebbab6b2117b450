// The GovBR20 collection ("GovBR20"): an ABRASF 2.x service whose cities run the 2.x layout or
// the ABRASF 1.0 one (city key VersaoAbrasf "1.00"), some taking queries and cancellations in a
// 2.02 envelope. The print link comes from a JSON service that returns an encrypted identifier.
#pragma once

#include <string>
#include <utility>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoGovBR20Collection {

inline constexpr const char* kGovBR20CollectionName = "GovBR20";

class TkvoGovBR20Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoGovBR20Collection)

protected:
    void RegisterItems() override;
};

// The city runs the ABRASF 1.0 layout (VersaoAbrasf "1.00").
bool LayoutAbrasf10(TkvoCustomNFSe& aVisitor);

// The synchronous operation's action of the provider's contract; pointer-file keys by layout;
// the escaped declaration the answers carry removed.
class TkvoEnviarLoteRPSGovBR20 : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSGovBR20)

    std::string RetornaNomeServico() const override;
    // The engine puts the city's service namespace (SoapURI) before it.
    std::string RetornaSoapActionName() const override { return "INFSEGeracao/EnviarLoteRpsSincrono"; }
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// Unsigned; in the 2.02 envelope when the city's VersaoCancelar is "2.02".
class TkvoCancelarNFSeGovBR20 : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeGovBR20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // "CE37" for a 1.0 city outside the 2.02 envelope, else "2".
    std::string CodigoCancelamentoPadrao() const override;
};

// The invoice query by number ("ConsultarNfse.xml": document, the number twice), in the 2.02
// envelope when the city's VersaoConsulta is "2.02".
class TkvoConsultarNFSeGovBR20 : public TkvoConsultarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeGovBR20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::string ComandoIdentificadorConsulta() const override { return R"(//*[local-name()="NumeroNfseInicial"])"; }
};

// "\s\n", or nothing when the city's TemQuebraDeLinha is "0".
class TkvoRetornaStringQuebraDeLinhaGovBR20 : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaGovBR20)

protected:
    std::string ObterStringQuebraDeLinha() override;
};

class TkvoGerarRegisterXmlNFSeGovBR20 : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeGovBR20)

    std::string ComandoNodeRps() const override;
    std::string ComandoSelecaoRpsChave() const override;
};

// The batch signed after the ABRASF default namespace is taken off its root start tag; the RPS
// element is the layout's (InfRps for 1.0 cities).
class TkvoAssinarXMLGovBR20 : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLGovBR20)

    std::string ElementoAssinaturaRps() const override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The Extras' Delimitador around and between the generated RPSs.
class TkvoGerarXMLPorRQ4_ProxyNFSeGovBR20 : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeGovBR20)

protected:
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

// "CE95" (batch not processed yet) gives SituacaoLote "2".
class TkvoConsultarLote_ProxyNFSeGovBR20 : public TkvoConsultarLote_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeGovBR20)

    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

// An answer whose first code is "CA1" is a cancellation.
class TkvoCancelarNota_ProxyNFSeGovBR20 : public TkvoCancelarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeGovBR20)

    std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    virtual bool RetornoIndicaCancelada(const std::string& Xml);
};

// The number, verification code and prestador document posted as JSON to the city's
// LinkProtocolo; the encrypted identifier answered goes into the city's LinkImpressao.
class TkvoObterLinkImpressaoGovBR20 : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoGovBR20)

    std::string ComandoLink() const override { return R"(//*[local-name()="Numero"])"; }
    std::string NomeTagLink() const override { return "Numero"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoGovBR20Collection under kGovBR20CollectionName.
void RegisterGovBR20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoGovBR20Collection
