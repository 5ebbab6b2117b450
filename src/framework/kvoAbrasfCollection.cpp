#include "framework/kvoAbrasfCollection.h"

#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfEnvioLote.h"

namespace kvo {

void TkvoAbrasfCollection::RegisterItems() {
    TkvoNFSeCollection::RegisterItems();
    AddItem<TkvoCorrigeXmlAbrasf>("CorrigirXml");
    AddItem<TkvoAssinarXMLAbrasf>("AssinarXML");
    AddItem<TkvoEnviarLoteRPSAbrasf>("EnviarLoteRPS");
    AddItem<TkvoRetornaChaveAbrasf>("RetornaChave");
    AddItem<TkvoRetornaCampoComumAbrasf>("RetornaCampoComum");
    AddItem<TkvoRetornaStringQuebraDeLinhaAbrasf>("RetornaStringQuebraDeLinha");
    AddItem<TkvoExtractEscapedContentAbrasf>("ExtractEscapedContent");
    AddItem<TkvoCorrigeCaracteresXmlAbrasf>("CorrigirCaracteresXml");
}

void TkvoCorrigeXmlAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    SetResponse(Parametros().LoadParam("XML", true, ""));
}

void TkvoCorrigeCaracteresXmlAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    SetResponse(UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, "")));
}

void TkvoExtractEscapedContentAbrasf::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    Parametros().Add("XML");
}

void TkvoExtractEscapedContentAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(TkvoCustomNFSe::ExtractEscapedContent(Parametros().LoadParam("XML", true, "")));
}

void RegisterAbrasfCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAbrasfCollection>(kAbrasfCollectionName);
}

}  // namespace kvo
