// The ISANETO collection ("ISANETO"): an ABRASF 2.x service that takes batches and
// cancellations without their outer message element, numbers its RPS with the year in front,
// keeps accents in what it signs, and offers neither the NFS-e queries, the batch-status query,
// the taken-invoice query nor the synchronous unified send.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoISANETOCollection {

inline constexpr const char* kISANETOCollectionName = "ISANETO";

class TkvoISANETOCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoISANETOCollection)

protected:
    void RegisterItems() override;
};

// aXml without the outer element opened exactly as "<aElemento xmlns="…nfse.xsd"
// xmlns:ns2="…xmldsig#">" and without its closing tag (an element opened another way stays whole). The two
// declarations move onto each element that was its child, so what was signed inside keeps the
// namespaces it was signed under and its signatures still verify.
std::string RemoverElementoExterno(const std::string& aXml, const std::string& aElemento);

// The batch goes out as the content of EnviarLoteRpsEnvio; the pointer files read the batch
// without its standalone declaration.
class TkvoEnviarLoteRPSIsaneto : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSIsaneto)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
};

// The signed request goes out as the content of CancelarNfseEnvio, without its standalone
// declaration.
class TkvoCancelarNFSeIsaneto : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeIsaneto)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// "NumeroRPS" shorter than 15 characters goes out as the year (Extras "AnoRPS", else the
// current one) followed by the number zero-padded to 11; the series is the city key "SerieRps"
// when set, else "SerieRPS" (required).
class TkvoConsultarNFSePorRpsIsaneto : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsIsaneto)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;

protected:
    void RegisterParams() override;
};

// Passes its Extras on (so "AnoRPS" reaches the query).
class TkvoConsultarNFSePorRPS_ProxyNFSeIsaneto : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeIsaneto)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The ABRASF 2.x signing with accents kept: the engine's accent removal is switched off, for
// this and every later command of the engine.
class TkvoAssinarXMLIsaneto : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLIsaneto)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoISANETOCollection under kISANETOCollectionName.
void RegisterISANETOCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoISANETOCollection
