// The print objects the engine creates and frees: the print datasets holder, the engine's
// print object and the in-process printing component of one action. The layout printing
// itself is not built yet: every print action raises EkvoNFSeImpressaoException saying so,
// after taking the settings the engine hands it.
#pragma once

#include <string>

#include "engine/kvoConfiguracoesImpressao.h"

namespace kvo {

class TkvoBaltrix;
class TkvoCustomNFSe;
class TkvoGovUtils;

// Names of the print register XML.
class TkvoMappingDatasets {
public:
    TkvoMappingDatasets() = default;
    virtual ~TkvoMappingDatasets() = default;
    TkvoMappingDatasets(const TkvoMappingDatasets&) = delete;
    TkvoMappingDatasets& operator=(const TkvoMappingDatasets&) = delete;

    // "Impressao".
    virtual std::string GetRootNode() const;
    // "Registro".
    virtual std::string GetRegisterNode() const;
    // "/Registro[]".
    virtual std::string RegisterXmlNode() const;
};

// The engine's print datasets, owned by the engine for its whole life.
class TkvoPrintNfseDatasets : public TkvoMappingDatasets {};

// The engine's print object: prints a document in the modes printRPS and printNFSe.
class TkvoNfsePrint {
public:
    // Keeps aEngine (not owned); the report template defaults to "ModeloImpressao.rtm".
    explicit TkvoNfsePrint(TkvoCustomNFSe& aEngine);
    virtual ~TkvoNfsePrint() = default;
    TkvoNfsePrint(const TkvoNfsePrint&) = delete;
    TkvoNfsePrint& operator=(const TkvoNfsePrint&) = delete;

    const std::string& ArquivoModelo() const { return FArquivoModelo; }

    virtual void VisualizarDocumento(const std::string& aXml, const std::string& aArquivoModelo);
    virtual void ImprimirDocumento(const std::string& aXml, const std::string& aArquivoModelo,
                                   const std::string& aImpressora);
    virtual void EditarDocumento(const std::string& aXml, const std::string& aArquivoModelo);
    // Stores aFormatoExportacao in the engine's print settings first.
    virtual void ExportarDocumentoParaPDF(const std::string& aXml,
                                          const std::string& aArquivoModelo,
                                          const std::string& aFileName, int aFormatoExportacao);

private:
    TkvoCustomNFSe& FEngine;
    std::string FArquivoModelo = "ModeloImpressao.rtm";
};

// The in-process printing of one document: the engine hands it the print parameters, the
// mode and the document, runs one action and frees it.
class TkvoNFSeImpressao {
public:
    // Keeps both objects without owning them.
    TkvoNFSeImpressao(TkvoBaltrix& aGov, TkvoGovUtils& aUtils);
    virtual ~TkvoNFSeImpressao() = default;
    TkvoNFSeImpressao(const TkvoNFSeImpressao&) = delete;
    TkvoNFSeImpressao& operator=(const TkvoNFSeImpressao&) = delete;

    TkvoBaltrix& Gov() const { return FGov; }
    TkvoGovUtils& Utils() const { return FUtils; }
    // Name=Value lines of the print parameters.
    void SetParams(const std::string& aParams) { FParams = aParams; }
    const std::string& Params() const { return FParams; }
    void SetModoImpressao(TkvoModoImpressaoNFSe aValue) { FModoImpressao = aValue; }
    TkvoModoImpressaoNFSe ModoImpressao() const { return FModoImpressao; }
    void SetXML(const std::string& aXml) { FXml = aXml; }
    const std::string& XML() const { return FXml; }

    virtual void Imprimir();
    virtual void Visualizar();
    virtual void Editar();
    virtual void Exportar();

private:
    TkvoBaltrix& FGov;
    TkvoGovUtils& FUtils;
    std::string FParams;
    TkvoModoImpressaoNFSe FModoImpressao = smiNFSe;
    std::string FXml;
};

}  // namespace kvo
