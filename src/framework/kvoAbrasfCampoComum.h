// Three questions every provider answers for its own layout, here for ABRASF: the key of an
// NFS-e towards the provider ("RetornaChave"), the text that stands for a line break inside
// the provider's texts ("RetornaStringQuebraDeLinha") and the value of one of the common
// fields (TkvoCampoComum) of the n-th document of a request or answer ("RetornaCampoComum").
#pragma once

#include <string>

#include "engine/kvoCollection.h"
#include "engine/kvoCustomNFSe.h"

namespace kvo {

// Parameter "NumeroNFSe" (required); the key is the number itself.
class TkvoRetornaChaveAbrasf : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoRetornaChaveAbrasf)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The city's "LineBreak", else the line-break file's "StringQuebraLinha" for the city or,
// failing that, for the city's collection.
class TkvoRetornaStringQuebraDeLinhaAbrasf : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaAbrasf)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
    // The line-break file "Orfeno/nfseQuebraDeLinhaIni.ini" of the schemas folder.
    virtual std::string ObterStringQuebraDeLinha();
};

// Parameters "XML", "CampoComum" (a TkvoCampoComum ordinal) and "Indice" (the document's
// position, default "1"). The value of the one node the field's selection finds, "<NULL>"
// when it finds none; several raise EkvoNFSeException.
class TkvoRetornaCampoComumAbrasf : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoRetornaCampoComumAbrasf)

    // The selection of each field: an XPath in which "%d" stands for the document's position
    // (1 for the first); a selection without "%d" ignores the position.
    virtual std::string ComandoNumeroRps() const;
    virtual std::string ComandoSerieRps() const;
    virtual std::string ComandoTipoRps() const;
    virtual std::string ComandoNumeroNFSe() const;
    virtual std::string ComandoCpfCnpjPrestador() const;
    virtual std::string ComandoCpfCnpjTomador() const;
    virtual std::string ComandoNomeTomador() const;
    virtual std::string ComandoQuantidadeRps() const;
    virtual std::string ComandoDataAutorizacao() const;
    // The selection of aCampo for the aIndice-th document. A value outside TkvoCampoComum
    // raises EkvoNFSeException naming the highest one.
    virtual std::string ObterComandoSelecao(int aCampo, int aIndice) const;

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
