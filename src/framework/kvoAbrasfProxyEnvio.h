// The unified signing and send commands of the ABRASF 1.0 collection, through which the public
// API reaches every provider: "AssinarXML_ViaProxy" signs the RPS and the batch of a generated
// batch XML, "Enviar_ViaProxy" and "EnviarSincrono_ViaProxy" run the provider's plain send
// command and answer in a form that does not depend on the provider.
#pragma once

#include <string>

#include "engine/kvoCollection.h"
#include "framework/kvoXMLNodeSigner.h"

namespace kvo {

// Parameters "XML" (required) and "Extras" (not used). The answer is the batch corrected by
// the collection's "CorrigirXml", compacted, with its accents removed or escaped as the engine
// says, and signed element by element as the city's signing switches ask.
class TkvoAssinar_ProxyNFSeAbrasf : public TkvoXMLNodeSigner {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSeAbrasf)

    // The element of each RPS that carries its Id and its signature: "InfRps" in the ABRASF
    // 1.0 layout; a layout whose RPS element has another name overrides it.
    virtual std::string ElementoAssinaturaRps() const { return "InfRps"; }

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    // Every aElemento of aDocumento (as it is on entry) signed where it stands by its IdTag
    // attribute, in document order. An element without that attribute raises
    // EkvoNFSeSignatureException: the city asked for its signature and it would otherwise go
    // out unsigned.
    void AssinarElementos(TkvoCustomNFSe& Visitor, xml::Document& aDocumento, const std::string& aElemento);
};

// Parameters "XML" (the signed batch) and "Extras" (passed to the plain command when it has
// one). The answer is the protocol; "-1;" and the answer log of the plain command when no
// valid protocol came back ("-1" when the plain command is no SOAP command).
class TkvoEnviar_ProxyNFSeAbrasf : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeAbrasf)

    // The engine's batch checks (certificate, schema); the batch comes back unchanged.
    virtual std::string ValidarLoteEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml);
    virtual std::string NomeTemplateWSDL() const { return "RecepcionarLoteRps.xml"; }
    // Xml in the operation template NomeTemplateWSDL.
    virtual std::string AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml);
    // Validated, escaped when the city escapes its XML, in the operation template.
    virtual std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml);
    // The plain send command: the active collection's "EnviarLoteRPS".
    virtual TkvoCollectionItem& ObterComandoEnvio(TkvoCustomNFSe& Visitor);
    virtual std::string ObterComandoProtocolo() const;
    // Neither empty nor "0".
    virtual bool ProtocoloValido(const std::string& Protocolo) const;
    virtual std::string MontarRetornoEnvio(const std::string& Resposta, const TkvoCollectionItem& Comando);
    // The protocol of the answer (unwrapped from CDATA or escaped text); empty when none.
    virtual std::string ObterNumeroProtocolo(const std::string& Resposta);

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

    // The plain send command with this command's batch prepared for it and its Extras.
    TkvoCollectionItem& PrepararComandoEnvio(TkvoCustomNFSe& Visitor);
};

// The failure answer of a send: "-1;" and the answer log of the plain command, which tells
// the caller where to read why, or "-1" when the plain command keeps no log.
std::string RetornoFalhaEnvio(const TkvoCollectionItem& aComando);

// The same parameters. The answer is the answer content when it carries no error code
// (wrapped in a header when the Extras ask for "Cabecalho=true"), otherwise the failure form
// of the asynchronous send.
class TkvoEnviarSincrono_ProxyNFSeAbrasf : public TkvoEnviar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeAbrasf)

    virtual std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                            const TkvoCollectionItem& Comando);
    // A SOAP fault whole; anything else without envelope and with its escaped content undone.
    virtual std::string ExtrairXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta);
    virtual std::string ComandoListaErroEnvio() const;
    virtual std::string ComandoLoteNotas() const;
    // Xml unchanged, or in the header wrapper with the kind of answer when the Extras ask.
    virtual std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Xml);
    virtual bool PossuiErros(TkvoCustomNFSe& Visitor, const std::string& Xml);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
