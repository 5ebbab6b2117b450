#include "framework/kvoTemplateUtils.h"

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo {

std::string PreencherTemplate(const std::string& aNome, const std::string& aModelo,
                              const std::vector<std::string>& aValores) {
    return FillTemplateFile(aNome, aModelo, aValores);
}

std::string ModeloAssinatura(TkvoCustomNFSe& aVisitor, const std::string& aIdAssinatura,
                             const std::string& aReferencia) {
    const std::string modelo = TkvoCustomNFSe::CompressXML(aVisitor.GetSignatureInfo());
    return TkvoCustomNFSe::CompressXML(PreencherTemplate(
        "signature_info.xml", modelo, {XmlEscape(aIdAssinatura), XmlEscape(aReferencia)}));
}

}  // namespace kvo
