// The signing commands: TkvoAssinarXML builds an ABRASF batch request from a list of RPS and
// signs its RPS and the batch through the signer adapter; its virtual operations are the
// hooks provider collections override. TkvoAssinar_ProxyNFSe_SignerX signs a batch that is
// already built, for the unified API.
#pragma once

#include <string>

#include "engine/kvoSignerX.h"
#include "engine/kvoXMLItem.h"

namespace kvo {

class TkvoCustomNFSe;

class TkvoAssinarXML : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoAssinarXML)

    // The engine's certificate settings, Id attribute, accent removal and certificate store
    // folder; the other signer settings keep their defaults.
    virtual void ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor);
    // taInfRps.
    virtual TkvoSignType TipoAssinaturaRPS() const;
    // taLoteRPS.
    virtual TkvoSignType TipoAssinaturaLote() const;
    // XPath of the RPS Id values; empty: the engine's built-in ones.
    virtual std::string ComandoGetIdxPath() const;
    // Xml corrected by the collection's "CorrigirXml", then, as the city asks, every RPS
    // signed (with fresh Ids when IdRpsAutomatico) and the batch signed, by its Id when
    // UsarIdLoteRps ("L1" is given to a batch element without one), else as a whole.
    virtual void AssinarXmlEnvioLoteRps(std::string& Xml, TkvoCustomNFSe& Visitor);
    // //*[local-name()="LoteRps"].
    virtual std::string ObterXPathLote() const;

protected:
    // "XML", then "NumeroLote".
    void RegisterParams() override;
    // The ListaRps of "XML" in the city's "EnviarLoteRpsEnvio.xml" (filled with the Id
    // attribute name, NumeroLote, CNPJ, municipal registration, RPS count, the list and an
    // empty text), signed; Response is the signed request.
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    // The collection's "CorrigirXml" applied to aXml.
    std::string CorrigirXml(TkvoCustomNFSe& Visitor, const std::string& aXml);
};

// Signs the batch given in "XML"; "Extras" is registered for the callers and not read. Every
// failure is raised as EkvoNFSeSignatureException with its message.
class TkvoAssinar_ProxyNFSe_SignerX : public TkvoAssinarXML {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
