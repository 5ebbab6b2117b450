/*
 * Fills templates with already prepared values and builds the signature block, taking its template
 * either from the engine object or from a copy pinned there by a scope guard. While the guard
 * lives, ModeloAssinatura reuses that copy instead of loading and compressing it again.
 */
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
    const std::string* fixo = aVisitor.ModeloAssinaturaFixo();
    const std::string modelo =
        fixo != nullptr ? *fixo : TkvoCustomNFSe::CompressXML(aVisitor.GetSignatureInfo());
    return TkvoCustomNFSe::CompressXML(PreencherTemplate(
        "signature_info.xml", modelo, {XmlEscape(aIdAssinatura), XmlEscape(aReferencia)}));
}

TkvoModeloAssinaturaFixo::TkvoModeloAssinaturaFixo(TkvoCustomNFSe& aVisitor)
    : FVisitor(aVisitor), FAnterior(aVisitor.ModeloAssinaturaFixo()) {
    // A nested guard keeps the outer one's template. The engine receives the address of FModelo,
    // so this guard must outlive its use there.
    if (FAnterior != nullptr) return;
    FModelo = TkvoCustomNFSe::CompressXML(aVisitor.GetSignatureInfo());
    FVisitor.SetModeloAssinaturaFixo(&FModelo);
}

TkvoModeloAssinaturaFixo::~TkvoModeloAssinaturaFixo() { FVisitor.SetModeloAssinaturaFixo(FAnterior); }

}  // namespace kvo
