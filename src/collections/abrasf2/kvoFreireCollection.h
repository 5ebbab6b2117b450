// The Freire collection ("Freire"): an ABRASF 2.x service without signatures whose answers
// use an error layout of their own (Erro, ErroID, ErroMensagem, ErroSolucao in ListaNfse),
// rewritten into ListaMensagemRetorno/MensagemRetorno before anything reads them. Batch
// status and batch queries are not offered; the cancellation carries a reason. Its table is
// the ABRASF 2.x one with thirteen rows on top.
#pragma once

#include <string>

#include "collections/abrasf2/kvoAEGCollection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"

namespace kvo::kvoFreireCollection {

inline constexpr const char* kFreireCollectionName = "Freire";

class TkvoFreireCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoFreireCollection)

protected:
    void RegisterItems() override;
};

// The batch's lines joined, enveloped, accents removed. The answer's own error layout becomes
// the ABRASF one.
class TkvoEnviarLoteRPSFreire : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSFreire)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) override;
};

// Also "MotivoCancelamento". "CancelarNfse.xml" (number, document, registration, municipality,
// code, reason element), unsigned; a code "0" becomes "2". The answer's flat message list gets
// one MensagemRetorno wrapper.
class TkvoCancelarNFSeFreire : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeFreire)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::string CodigoCancelamentoPadrao() const override { return "2"; }

protected:
    void RegisterParams() override;
};

// "ConsultarNfsePorRps.xml" with the AEG registration and two empty credential places.
class TkvoConsultarNFSePorRpsFreire : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsFreire)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) override;
};

// The AEG register over InfNfse, always the first CompNfse.
class TkvoGerarRegisterXmlNFSeFreire : public kvoAEGCollection::TkvoGerarRegisterXmlNFSeAEG {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeFreire)

    std::string ComandoNodeNfse() const override { return R"(//*[local-name()="InfNfse"])"; }
    std::string ComandoSelecaoNFSeChave() const override { return R"(//*[local-name()="CompNfse"])"; }
};

class TkvoGerarXMLPorRQ4_ProxyNFSeFreire : public kvoAEGCollection::TkvoGerarXMLPorRQ4_ProxyNFSeAEG {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeFreire)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeFreire : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeFreire)
};

// Registers TkvoFreireCollection under kFreireCollectionName.
void RegisterFreireCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoFreireCollection
