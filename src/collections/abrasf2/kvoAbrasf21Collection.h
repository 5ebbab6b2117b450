// The ABRASF 2.1 base collection ("Abrasf21"): the ABRASF 2.x table with nine rows on top — a
// synchronous batch under its own operation, a signer that puts both reference transforms, a
// print register with the 2.1 cancellation tags, an escaped line break, the substitution of an
// NFS-e, a batch query that also takes a textual success answer, the print link built from the
// city settings and the PDF export. Providers of the 2.1 layout reuse its classes.
#pragma once

#include <string>
#include <utility>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoAbrasf21Collection {

inline constexpr const char* kAbrasf21CollectionName = "Abrasf21";

class TkvoAbrasf21Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoAbrasf21Collection)

protected:
    void RegisterItems() override;
};

// Both signing aliases. Every signature template gets the enveloped-signature and the
// canonicalisation transforms, whatever the city's template lists. A substitution document
// (SubstituirNfseEnvio) has no batch: only its RPS is signed there.
class TkvoAssinarXMLAbrasf21 : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLAbrasf21)

    void InserirAssinatura(TkvoCustomNFSe& Visitor, const std::string& aId, xml::Node& aPai) override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// With "EnvioSincrono" = "true" (letter case ignored) the operation and its address key are
// "RecepcionarLoteRpsSincrono", so a one-RPS GerarNfse document is refused; otherwise the 2.x
// batch reception.
class TkvoEnviarLoteRPSAbrasf21 : public TkvoEnvioSomenteLoteSincrono<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSAbrasf21)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override;
};

// The 2.x register with ConfirmacaoCancelamento and PedidoCancelamento renamed Confirmacao and
// Pedido.
class TkvoGerarRegisterXmlNFSeAbrasf21 : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeAbrasf21)

    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override;
};

// The city's StringQuebraDeLinha, else the escaped "<br />".
class TkvoRetornaStringQuebraDeLinhaAbrasf21 : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaAbrasf21)

protected:
    std::string ObterStringQuebraDeLinha() override { return "&amp;lt;br /&amp;gt;"; }
};

// Parameters "XML" (a document with exactly one InfDeclaracaoPrestacaoServico), "NumeroNFSe"
// (required), "CodigoCancelamento" ("1"), "CodigoMunicipioIBGE" (the city's IBGE code when
// empty). "SubstituirNfseEnvio.xml" (number, CNPJ, registration, municipality, code, RPS) with
// the cancellation order signed, then the RPS signed by the collection's "AssinarXML_ViaProxy",
// inside "SubstituirNfse.xml"; operation and address key "SubstituirNfse".
class TkvoSubstituirNFSeAbrasf21 : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TkvoSubstituirNFSeAbrasf21)

    std::string RetornaNomeServico() const override { return "SubstituirNfse"; }
    std::string RetornaSoapActionName() const override { return "SubstituirNfse"; }
    std::string RetornaPrefixoLog() const override { return "substituir_nfse_"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnOther; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The one RPS of "XML": its InfDeclaracaoPrestacaoServico here.
    virtual const char* ComandoRps() const;
    // The provider's document in the order: the engine's CNPJ, escaped, here.
    virtual std::string DocumentoPrestador(TkvoCustomNFSe& Visitor);
    // The RPS as it goes into the request; unchanged here.
    virtual std::string TratarRps(TkvoCustomNFSe& /*Visitor*/, const std::string& Rps) { return Rps; }

protected:
    void RegisterParams() override;
};

// The 2.x unified batch query; an answer without an issued NFS-e but with the provider's
// success sentence is still a batch of invoices.
class TkvoConsultarLote_ProxyNFSeAbrasf21 : public TkvoConsultarLote_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeAbrasf21)

    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

// "XML" (CDATA markers removed) gives the NFS-e number and verification code; the link is the
// city's "LinkImpressao" + "?key=" + code + "&num=" + number. Text that is not XML is refused.
class TkvoObterLinkImpressaoAbrasf21 : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoAbrasf21)

    // Where the link's key is: the verification code.
    std::string ComandoLink() const override { return R"(//*[local-name()="CodigoVerificacao"])"; }
    std::string NomeTagLink() const override { return "CodigoVerificacao"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoAbrasf21Collection under kAbrasf21CollectionName.
void RegisterAbrasf21Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoAbrasf21Collection
