// The SigCorp collection ("SigCorp"): an ABRASF 2.x service (2.03 documents) whose operation
// namespace is a city setting: every request template carries "###NAMESPACE###", replaced by
// the city's NamespaceProd or NamespaceHom. Batches always go to the synchronous service; the
// NFS-e query and the query by RPS are the ABRASF 1.0 items with 2.x templates; the print
// link is the city's link followed by the invoice's access key.
#pragma once

#include <string>

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoConsultarNotasTomadas.h"

namespace kvo::kvoSigCorpCollection {

inline constexpr const char* kSigCorpCollectionName = "SigCorp";

class TkvoSigCorpCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSigCorpCollection)

protected:
    void RegisterItems() override;
};

// The city's NamespaceProd (production) or NamespaceHom; empty raises
// EkvoNFSeLocaisIniException naming the environment.
std::string ObterNamespaceSigCorp(TkvoCustomNFSe& aVisitor);
// aRequisicao with every "###NAMESPACE###" (letter case ignored) replaced by that namespace.
std::string AplicarNamespaceSigCorp(TkvoCustomNFSe& aVisitor, const std::string& aRequisicao);

// The 2.x signing with both reference transforms; it switches the engine's accent removal off
// for good (later commands of the same engine keep it off).
class TkvoAssinarXMLSigCorp : public kvoAbrasf21Collection::TkvoAssinarXMLAbrasf21 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLSigCorp)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Always the synchronous operation and its address key; the engine puts the city's SOAP
// namespace URI before the action.
class TkvoEnviarLoteRPSSigCorp : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSigCorp)

    std::string RetornaNomeServico() const override { return "RecepcionarLoteRpsSincrono"; }
    std::string RetornaSoapActionName() const override { return "RecepcionarLoteRpsSincrono"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// The 2.x cancellation with the Extras "MotivoCancelamento" (default "NFSe cancelada a pedido
// do prestador.") as the template's seventh value.
class TkvoCancelarNFSeSigCorp : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSigCorp)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

class TkvoConsultarLoteRpsSigCorp : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsSigCorp)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// "ConsultarNfse.xml": document, registration, and the number as both ends of the range.
class TkvoConsultarNFSeSigCorp : public TkvoConsultarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeSigCorp)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ComandoIdentificadorConsulta() const override { return R"(//*[local-name()="NumeroNfseInicial"])"; }
};

class TkvoConsultarNFSePorRpsSigCorp : public TkvoConsultarNFSePorRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsSigCorp)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

class TkvoConsultarNotasTomadasSigCorp : public TkvoConsultarNotasTomadasAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNotasTomadasSigCorp)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

class TkvoGerarXMLPorRQ4_ProxySigCorp : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxySigCorp)

protected:
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

// The RPS is chosen by CNPJ, number and type (the series is not compared); its CNPJ is read
// under Prestador.
class TkvoGerarRegisterXmlNFSeSigCorp : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeSigCorp)

    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero, const std::string& Serie,
                                       const std::string& Tipo, const std::string& Cnpj) override;
    std::string ComandoNodeNfse() const override { return R"(//*[local-name()="CompNfse"])"; }
    std::string ComandoSelecaoRpsChave() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
};

// The city's "LinkImpressao" followed by the invoice's ChaveAcesso (percent-encoded).
class TkvoObterLinkImpressaoSigCorp : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoSigCorp)

    std::string ComandoLink() const override { return R"(//*[local-name()="ChaveAcesso"])"; }
    std::string NomeTagLink() const override { return "ChaveAcesso"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoSigCorpCollection under kSigCorpCollectionName.
void RegisterSigCorpCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSigCorpCollection
