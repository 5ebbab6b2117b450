// The ISSDIGITAL20 collection ("ISSDIGITAL20"): a service that takes the national DPS document
// in SOAP operations of its own ("RecepcionarDps", "ConsultarLoteDps"). The DPS batch is signed
// DPS by DPS and sent asynchronously; the batch is queried with a signed request; printing
// follows the national layout. Cancellation and the other queries are not offered.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoAssinarXML.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoNacionalImpressao.h"

namespace kvo::kvoISSDigital20Collection {

inline constexpr const char* kISSDIGITAL20CollectionName = "ISSDIGITAL20";

class TkvoISSDIGITAL20Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoISSDIGITAL20Collection)

protected:
    void RegisterItems() override;
};

// The inherited decoding, entities undone, CDATA markers removed and every XML declaration
// ("<?xml" to the next "?>") cut out; one without its "?>" is kept from there on.
std::string DecodificarRespostaISSDIGITAL20(const std::string& aResposta);

// Every infDPS of a send document given the IdTag "RPS_" + the number of its DPS; a document of
// another kind comes back unchanged.
std::string RegerarIdsISSDIGITAL20(const std::string& aXml, const std::string& aIdTag);

// "RecepcionarDps" with an empty SOAP action for every send (kind 9).
class TkvoEnviarLoteRPSISSDIGITAL20 : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSISSDIGITAL20)

    std::string RetornaNomeServico() const override { return "RecepcionarDps"; }
    std::string RetornaSoapActionName() const override { return {}; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnOther; }
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
};

// "XML" corrected, then each infDPS signed (Ids rewritten first when the city asks for automatic
// Ids) when the city signs its RPS; there is no batch signature.
class TkvoAssinarXmlEnvioISSDIGITAL20 : public TkvoAssinar_ProxyNFSe_SignerX {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioISSDIGITAL20)

    std::string ComandoGetIdxPath() const override;
    std::string AssinarDps(TkvoCustomNFSe& Visitor, const std::string& aXml);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoAssinar_ProxyNFSe_SignerX_CamacariBA : public TkvoAssinarXmlEnvioISSDIGITAL20 {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_CamacariBA)
};

// "ConsultarLoteDPS.xml" ("1", protocol, CNPJ, registration) signed under Id "1" whatever the
// city's signing switches say, inside "ConsultarLoteDpsEnvelope.xml"; service "ConsultarLoteDps".
class TkvoConsultarLoteDpsISSDIGITAL20 : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteDpsISSDIGITAL20)

    std::string RetornaNomeServico() const override { return "ConsultarLoteDps"; }
    std::string RetornaNomeTemplate() const override { return "ConsultarLoteDPS.xml"; }
    std::string RetornaSoapActionName() const override { return {}; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnOther; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoExtractEscapedContentISSDIGITAL20 : public TkvoExtractEscapedContentAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentISSDIGITAL20)
};

class TkvoGerarRegisterXmlNFSeISSDIGITAL20 : public TkvoGerarRegisterXmlNFSeNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeISSDIGITAL20)
};

class TkvoEnviar_ProxyNFSeISSDIGITAL20 : public TkvoEnviar_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeISSDIGITAL20)

    std::string NomeTemplateWSDL() const override { return "RecepcionarDps.xml"; }
};

class TkvoObterLinkImpressaoISSDIGITAL20 : public TkvoObterLinkImpressaoNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoISSDIGITAL20)
};

class TkvoObterPDFISSDIGITAL20 : public TkvoObterPDFNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoObterPDFISSDIGITAL20)
};

void RegisterISSDIGITAL20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoISSDigital20Collection
