// The DPS commands of the national-layout collection: signing infDPS, sending a DPS, the
// queries of an NFS-e by access key, by DPS and of a batch, the unified commands that lead to
// them and the XML utilities. The REST side is TkvoNFSeNacionalItem's.
#pragma once

#include <string>

#include "engine/kvoAssinarXML.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAbrasfItem.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyEnvio.h"

namespace kvo {

class TkvoNFSeNacionalItem;

// A national command of class Base: "Extras" is declared, and the REST side is reached through
// Nacional(), which a provider's command overrides with its own TkvoNFSeNacionalItem.
template <class Base>
class TkvoComandoNacional : public Base {
public:
    virtual TkvoNFSeNacionalItem& Nacional() const;

protected:
    void RegisterParams() override {
        Base::RegisterParams();
        if (!this->Parametros().ParametroExiste("Extras")) this->Parametros().Add("Extras");
    }
    std::string ExtrasNacional() const { return this->Parametros().LoadParam("Extras", false, ""); }
};

// "CorrigirXml": "XML" optional, the answer unchanged (empty when absent).
class TkvoCorrigeXmlNFSeNacional : public TkvoCorrigeXmlAbrasf {
public:
    KVO_CLASS_NAME(TkvoCorrigeXmlNFSeNacional)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "CorrigirCaracteresXml": the XML carried inside "XML", without declaration.
class TkvoCorrigeCaracteresXmlNFSeNacional : public TkvoCorrigeCaracteresXmlAbrasf {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlNFSeNacional)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "DescompactarXmlZip": "XML" is a packed text; the answer is the document it packs.
class TkvoDescompactarXmlZip : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoDescompactarXmlZip)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "AssinarXML" and "AssinarXML_ViaProxy": every infDPS signed by its Id (and an infNFSe by the
// city's IdTag when the city signs the batch); the answer carries the XML declaration.
class TkvoAssinar_NFSeNacional_SignerX : public TkvoAssinar_ProxyNFSe_SignerX {
public:
    KVO_CLASS_NAME(TkvoAssinar_NFSeNacional_SignerX)

    void ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) override;
    TkvoSignType TipoAssinaturaRPS() const override { return taInfDPS; }
    TkvoSignType TipoAssinaturaLote() const override { return taInfNFSe; }
    std::string ComandoGetIdxPath() const override { return R"(//*[local-name()="infDPS"]/@Id)"; }
    void AssinarXmlEnvioLoteRps(std::string& Xml, TkvoCustomNFSe& Visitor) override;
    std::string ObterXPathLote() const override { return R"(//*[local-name()="infDPS"])"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "EnviarLoteRPS": posts the DPS (JSON with the packed DPS, or the XML itself) to the address
// of ssnRecepcionarLoteRps; the answer is the NFS-e or the error list as XML.
class TkvoEnviarDPSNFSeNacional : public TkvoComandoNacional<TkvoEnviarAbrasfItem> {
public:
    KVO_CLASS_NAME(TkvoEnviarDPSNFSeNacional)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // Pointer-file keys: provider document, nDPS and serie of each DPS.
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string ComandoProtocolo() const override { return R"(//*[local-name()="infNFSe"]/@Id)"; }
};

// "ConsultarNFSe": the NFS-e of the access key "NumeroNFSe".
class TkvoConsultarNFSeNacional : public TkvoComandoNacional<TkvoConsultarNFSeAbrasfItem> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeNacional)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ComandoIdentificadorConsulta() const override {
        return R"(//*[local-name()="ChaveAcesso"])";
    }
};

// "ConsultarNFSePorRPS": the NFS-e of a DPS in the city's mode "Nacional_ModoConsultaDps".
class TkvoConsultarNFSePorRpsNacional : public TkvoComandoNacional<TkvoConsultarNFSePorRpsAbrasfItem> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsNacional)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    virtual std::string MontarRespostaConsulta(TkvoCustomNFSe& Visitor, const std::string& Resposta);
    // The events of the NFS-e of aChave as XML to put inside it; empty when none (the events
    // unit supplies the lookup; a failure there is no failure of the query).
    virtual std::string ConsultarEventos(TkvoCustomNFSe& Visitor, const std::string& aChave);
};

// "ConsultarLoteRPS": the batch of "Protocolo", read as a generic answer; no logs.
class TkvoConsultarLoteRpsNacional : public TkvoComandoNacional<TkvoConsultarLoteRpsAbrasfItem> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsNacional)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "Enviar_ViaProxy": the 1.0 unified send, its Extras handed to "EnviarLoteRPS" (the signed
// DPS goes through the layout's "RecepcionarLoteRps.xml", which holds it alone).
class TkvoEnviar_ProxyNFSeNacional : public TkvoEnviar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeNacional)
};

// "EnviarSincrono_ViaProxy": every answer, an error list included, reshaped with the header.
class TkvoEnviarSincrono_ProxyNFSeNacional : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeNacional)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;
};

// "ConsultarNota_ViaProxy": the 1.0 flow with its Extras handed to "ConsultarNFSe".
class TkvoConsultarNota_ProxyNFSeNFSeNacional : public TkvoConsultarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeNFSeNacional)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
