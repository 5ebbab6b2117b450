// The ABRASF 1.0 base collection: the command table that every collection of the family
// starts from (calling RegisterItems and replacing what it changes), the commands that fix
// request and answer XML, and the function that registers the collection as "ABRASF".
#pragma once

#include "engine/kvoCollection.h"
#include "engine/kvoXMLItem.h"

namespace kvo {

inline constexpr const char* kAbrasfCollectionName = "ABRASF";

class TkvoAbrasfCollection : public TkvoNFSeCollection {
public:
    KVO_CLASS_NAME(TkvoAbrasfCollection)

    std::string PastaColecaoBase() const override { return "ABRASF"; }

protected:
    void RegisterItems() override;
};

// "CorrigirXml": the request unchanged. Every SOAP command sends its request through the
// active collection's "CorrigirXml", so a provider that needs corrections registers its own.
class TkvoCorrigeXmlAbrasf : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoCorrigeXmlAbrasf)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "CorrigirCaracteresXml": the XML an answer carries in a CDATA section or as escaped text.
class TkvoCorrigeCaracteresXmlAbrasf : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlAbrasf)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "ExtractEscapedContent": the engine's ExtractEscapedContent of the XML.
class TkvoExtractEscapedContentAbrasf : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentAbrasf)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoAbrasfCollection under kAbrasfCollectionName.
void RegisterAbrasfCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo
