// Signs one element of an XML document where it stands: a signature template is appended to
// the element's parent, the parent is signed in a small document of its own (with the
// namespace declarations of its ancestors, so the digest is the one the whole document gives)
// and the signed parent takes the place of the original.
#pragma once

#include <string>
#include <vector>

#include "engine/kvoXMLItem.h"
#include "platform/xml/xml_document.h"

namespace kvo {

// Parameters "XML", "ElementoXML" (the local name of the element to sign) and
// "IdElementoXML" (the value of its Id attribute, the city's IdTag), all required.
class TkvoXMLNodeSigner : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoXMLNodeSigner)

    // aXml with the element aElemento whose IdTag attribute is aId signed. An element that is
    // not there raises EkvoNFSeSignatureException: the document is never returned unsigned.
    virtual std::string Assinar(TkvoCustomNFSe& Visitor, const std::string& aXml,
                                const std::string& aElemento, const std::string& aId);
    // aXml with every element aElemento whose IdTag attribute is one of aIds signed, in the
    // order of aIds, in one parsed document. A missing or repeated Id raises
    // EkvoNFSeSignatureException before anything is signed.
    virtual std::string AssinarCada(TkvoCustomNFSe& Visitor, const std::string& aXml,
                                    const std::string& aElemento,
                                    const std::vector<std::string>& aIds);
    // The same in aDocumento, signed where it stands: nothing is parsed or serialised here, so
    // the RPS and then the batch of one document are signed with one parse and one
    // serialisation. The city's template is parsed once per call and copied for each element.
    void AssinarCada(TkvoCustomNFSe& Visitor, xml::Document& aDocumento, const std::string& aElemento,
                     const std::vector<std::string>& aIds);
    // Appends the city's signature template for aId ("Ass_" + aId, reference "#" + aId) as
    // the last child of aPai; a template that does not parse adds nothing, and the signing
    // then finds no template.
    virtual void InserirAssinatura(TkvoCustomNFSe& Visitor, const std::string& aId,
                                   xml::Node& aPai);
    // aNo (which holds the template for aId) signed by the engine, as a node of aNo's
    // document not yet in its tree.
    virtual xml::Node AssinarNo(TkvoCustomNFSe& Visitor, const xml::Node& aNo,
                                const std::string& aId);

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    class TModeloDoLote;
    // While AssinarCada runs on a document: the template it copies for each element.
    TModeloDoLote* FModeloDoLote = nullptr;
};

}  // namespace kvo
