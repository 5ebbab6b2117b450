// "CorrigirCaracteresXml" for providers whose send XML carries markup characters inside the text
// of some nodes: the nodes named by the template "ListaNodesEscape.txt" (one XPath per line) get
// their "<", ">" and "&" escaped. Collections register it in place of the ABRASF 1.0 fix.
#pragma once

#include "engine/kvoCollection.h"

namespace kvo {

class TkvoEscapeNodesXmlAbrasf : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoEscapeNodesXmlAbrasf)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
