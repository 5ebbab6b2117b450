// The city's templates, filled: a request template with its "%s" values, and the signature
// template "signature_info.xml" for one signature.
#pragma once

#include <string>
#include <vector>

namespace kvo {

class TkvoCustomNFSe;

// aModelo (the text of the template aNome) with its "%s" filled by aValores in order; a
// template whose directives do not match the values raises EkvoNFSeLoadTemplateException
// naming it (FillTemplateFile).
std::string PreencherTemplate(const std::string& aNome, const std::string& aModelo,
                              const std::vector<std::string>& aValores);

// The city's "signature_info.xml", compacted, filled with the signature Id and the reference
// URI (both escaped as attribute values) and compacted again.
std::string ModeloAssinatura(TkvoCustomNFSe& aVisitor, const std::string& aIdAssinatura,
                             const std::string& aReferencia);

// For its lifetime, ModeloAssinatura on aVisitor fills a template read once, here: a batch
// signs every RPS with the same one. An outer scope's template is kept.
class TkvoModeloAssinaturaFixo {
public:
    explicit TkvoModeloAssinaturaFixo(TkvoCustomNFSe& aVisitor);
    ~TkvoModeloAssinaturaFixo();
    TkvoModeloAssinaturaFixo(const TkvoModeloAssinaturaFixo&) = delete;
    TkvoModeloAssinaturaFixo& operator=(const TkvoModeloAssinaturaFixo&) = delete;

private:
    TkvoCustomNFSe& FVisitor;
    const std::string* FAnterior;
    std::string FModelo;
};

}  // namespace kvo
