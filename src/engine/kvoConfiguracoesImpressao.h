// The engine's print settings: report model, copies, municipality list, images, logos, print
// mode and export format, and the Name=Value lines the print layer reads them from.
#pragma once

#include <memory>
#include <string>

namespace kvo {

class TkvoGovUtils;

// Who prints: the two simple modes go through the engine's own print actions, the two
// "print" modes through the engine's print object.
enum TkvoModoImpressaoNFSe {
    smiRPS = 0,
    smiNFSe = 1,
    printRPS = 2,
    printNFSe = 3,
};

class TConfiguracoesImpressao {
public:
    TConfiguracoesImpressao();
    virtual ~TConfiguracoesImpressao();
    TConfiguracoesImpressao(const TConfiguracoesImpressao&) = delete;
    TConfiguracoesImpressao& operator=(const TConfiguracoesImpressao&) = delete;

    int QtdeCopias() const { return FQtdeCopias; }
    virtual void SetQtdeCopias(int aValue) { FQtdeCopias = aValue; }
    // Report model file; empty lets the engine choose the model of the print mode.
    const std::string& ArquivoRtm() const { return FArquivoRtm; }
    virtual void SetArquivoRtm(const std::string& aValue);
    const std::string& ArquivoMunicipios() const { return FArquivoMunicipios; }
    virtual void SetArquivoMunicipios(const std::string& aValue);
    const std::string& DiretorioImagens() const { return FDiretorioImagens; }
    virtual void SetDiretorioImagens(const std::string& aValue);
    virtual TkvoModoImpressaoNFSe ModoImpressao() const { return FModoImpressao; }
    virtual void SetModoImpressao(TkvoModoImpressaoNFSe aValue) { FModoImpressao = aValue; }
    virtual std::string LogotipoEmitente() const { return FLogotipoEmitente; }
    virtual void SetLogotipoEmitente(const std::string& aValue);
    virtual std::string BrasaoMunicipio() const { return FBrasaoMunicipio; }
    virtual void SetBrasaoMunicipio(const std::string& aValue);
    virtual std::string LineDelimiter() const { return FLineDelimiter; }
    virtual void SetLineDelimiter(const std::string& aValue) { FLineDelimiter = aValue; }
    // Program (and arguments) that opens a preview PDF; empty: "xdg-open".
    const std::string& VisualizadorPdf() const { return FVisualizadorPdf; }
    void SetVisualizadorPdf(const std::string& aValue) { FVisualizadorPdf = aValue; }
    int FormatoExportacao() const { return FFormatoExportacao; }
    void SetFormatoExportacao(int aValue) { FFormatoExportacao = aValue; }

    // "ArquivoRtm=", "QtdeCopias=", "ArquivoMunicipios=", "DiretorioImagens=",
    // "ModoImpressao=", "LogotipoEmitente=", "BrasaoMunicipio=", "FormatoExportacao=" lines,
    // each ending with CR LF; files and folders as full paths (relative ones below the host
    // program's folder). LineDelimiter is not part of it.
    virtual std::string ObterParams();

private:
    TkvoGovUtils& Utils();

    std::string FArquivoRtm;
    std::string FArquivoMunicipios = "Templates/Impressao/municipios.txt";
    std::string FDiretorioImagens = "Templates/Impressao";
    int FQtdeCopias = 1;
    TkvoModoImpressaoNFSe FModoImpressao = smiNFSe;
    std::string FBrasaoMunicipio;
    std::string FLogotipoEmitente;
    std::string FLineDelimiter = "|";
    int FFormatoExportacao = 1;
    std::string FVisualizadorPdf;
    std::unique_ptr<TkvoGovUtils> FUtils;
};

}  // namespace kvo
