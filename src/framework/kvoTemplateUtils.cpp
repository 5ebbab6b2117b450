#include "framework/kvoTemplateUtils.h"

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"

namespace kvo {

std::string PreencherTemplate(const std::string& aNome, const std::string& aModelo,
                              const std::vector<std::string>& aValores) {
    try {
        return rtl::FillTemplate(aModelo, aValores);
    } catch (const rtl::EConvertError& e) {
        throw EkvoNFSeLoadTemplateException("O template \"%s\" é inválido: %s",
                                            {aNome, rtl::ExceptionMessage(e)});
    }
}

std::string ModeloAssinatura(TkvoCustomNFSe& aVisitor, const std::string& aIdAssinatura,
                             const std::string& aReferencia) {
    const std::string modelo = TkvoCustomNFSe::CompressXML(aVisitor.GetSignatureInfo());
    return TkvoCustomNFSe::CompressXML(PreencherTemplate(
        "signature_info.xml", modelo, {XmlEscape(aIdAssinatura), XmlEscape(aReferencia)}));
}

}  // namespace kvo
