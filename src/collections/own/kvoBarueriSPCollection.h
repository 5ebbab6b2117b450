// The BarueriSP collection ("BARUERISP"): a city without web service whose files are
// fixed-width texts: the batch of RPS the taxpayer uploads on the city's portal (the remessa)
// and the NFS-e file the portal returns. Its print register turns those texts into the
// Impressao/Registro XML the print layout is filled from.
#pragma once

#include <string>
#include <vector>

#include "framework/kvoAbrasfRemessaCollection.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo::kvoBarueriSPCollection {

inline constexpr const char* kBarueriSPCollectionName = "BARUERISP";

class TkvoBarueriSPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoBarueriSPCollection)

protected:
    void RegisterItems() override;
};

// A fixed-width text: its lines as characters, each known by its 1-based line number. The
// text is decoded first (a text that is not UTF-8 is read as Windows-1252); lines end at CR LF,
// LF or CR.
class TkvoTextoFixo {
public:
    // aArquivo names the text in messages ("de remessa", "da NFSe").
    TkvoTextoFixo(const std::string& aTexto, std::string aArquivo);

    size_t Count() const { return FLinhas.size(); }
    // The first character of line aLinha (0-based), 0 for an empty line.
    char32_t Tipo(size_t aLinha) const;
    // Positions aInicio..aFim (1-based, inclusive) of line aLinha as UTF-8; a range past the
    // end of the line yields the characters that exist.
    std::string Campo(size_t aLinha, size_t aInicio, size_t aFim) const;
    bool CampoIgual(size_t aLinha, size_t aInicio, size_t aFim, const std::string& aValor) const;
    // Checks that line aLinha can be read as a record that ends at position aTamanho: long
    // enough and free of control characters; raises EkvoNFSeImpressaoException naming it.
    void Exigir(size_t aLinha, size_t aTamanho) const;

private:
    std::vector<std::u32string> FLinhas;
    std::string FArquivo;
};

// The register of the fixed-width texts: mode RPS reads the remessa given as "XML", mode
// NFS-e the portal's NFS-e file given as "XML" with the remessa as "RpsLogEnvio". Positions
// count characters of the decoded text (a text that is not UTF-8 is read as Windows-1252).
// A line read as a record must hold every position the record reads (the last line of a text
// may have lost its trailing filler blanks, which are put back) and no control character;
// otherwise EkvoNFSeImpressaoException names the line. Values are escaped as XML text; filler
// blanks stay.
class TkvoGerarRegisterXmlNFSeBarueriSPUP : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeBarueriSPUP)

    using TkvoGerarRegisterXmlNFSeAbrasf::IncluirRpsAoRegisterXml;

    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override;
    std::string GerarRegisterXmlModoRps(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // The text unchanged: normalising line breaks would alter the fixed-width lines.
    std::string PrepararXmlRegistro(TkvoCustomNFSe& Visitor, const std::string& Xml) override { return Xml; }
    // The lines of the RPS block of the remessa whose detail line holds aSerie at 7-10 and
    // aNumero at 16-25 (exact comparison, filler blanks included); none raises
    // EkvoNFSeImpressaoException.
    std::vector<size_t> IncluirRpsAoRegisterXml(const TkvoTextoFixo& aRemessa, const std::string& aSerie,
                                                const std::string& aNumero) const;
};

// Registers TkvoBarueriSPCollection under kBarueriSPCollectionName.
void RegisterBarueriSPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoBarueriSPCollection
