// The engine's print object and the in-process printing of one document: the print datasets
// built from the NFS-e and RPS XML through the collection's register command and the mapping
// file, the "Config" values every layout needs, the print XML, and one print, preview,
// designer or export action rendered by our layout engine.
#pragma once

#include <memory>
#include <string>

#include "engine/kvoConfiguracoesImpressao.h"
#include "engine/kvoMappingDataset.h"

namespace kvo {

class TkvoBaltrix;
class TkvoCustomNFSe;
class TkvoGovUtils;
class TkvoNFSeImpressao;
namespace kvoPrintRB {
class TkvoCustomGovPrint;
}

class TkvoNfsePrint {
public:
    // Keeps aEngine (not owned); the report template defaults to "ModeloImpressao.rtm".
    explicit TkvoNfsePrint(TkvoCustomNFSe& aEngine);
    virtual ~TkvoNfsePrint() = default;
    TkvoNfsePrint(const TkvoNfsePrint&) = delete;
    TkvoNfsePrint& operator=(const TkvoNfsePrint&) = delete;

    const std::string& NomeArquivoRTM() const { return FNomeArquivoRTM; }
    virtual void SetNomeArquivoRTM(const std::string& aValue) { FNomeArquivoRTM = aValue; }
    const std::string& ArquivoModelo() const { return FNomeArquivoRTM; }
    const std::string& NomeArquivoPDF() const { return FNomeArquivoPDF; }
    virtual void SetNomeArquivoPDF(const std::string& aValue) { FNomeArquivoPDF = aValue; }
    const std::string& NomeImpressora() const { return FNomeImpressora; }
    virtual void SetNomeImpressora(const std::string& aValue) { FNomeImpressora = aValue; }
    const std::string& PrintXml() const { return FPrintXml; }
    const std::string& RegisterXml() const { return FRegisterXml; }

    // Builds and fills the print datasets and "Config" from an NFS-e (or RPS) XML and an
    // optional RPS XML; each may be a file path.
    void CriarDatasets(const std::string& aXml, const std::string& aXmlRps);
    // Writes one "Config" field when "Config" has it.
    void Configurar(const std::string& aCampo, const std::string& aValor);
    void ConfigurarCamposImpressaoNfseLocais();
    void ConfigurarArquivoMunicipios();
    void ConfigurarBrasaoMunicipio();
    // Custom print fields given as RQ4-style lines, mapped by the custom-fields INI.
    void ConfigurarCamposCustomizadosImpressao(const std::string& aTexto);

    virtual void VisualizarDocumento(const std::string& aXml, const std::string& aArquivoModelo);
    virtual void ImprimirDocumento(const std::string& aXml, const std::string& aArquivoModelo,
                                   const std::string& aImpressora);
    // Prepares the datasets, then raises EkvoNFSeOperacaoIndisponivelException: the report
    // designer does not exist on this platform.
    virtual void EditarDocumento(const std::string& aXml, const std::string& aArquivoModelo);
    // Stores aFormatoExportacao in the engine's print settings first.
    virtual void ExportarDocumentoParaPDF(const std::string& aXml, const std::string& aArquivoModelo,
                                          const std::string& aFileName, int aFormatoExportacao);

    // Cursor of the data dataset and its fields, for readers of the datasets.
    void First();
    void Next();
    bool Eof();
    // The first field of that name, dataset by dataset; EkvoNFSeException when none has it.
    std::string Campo(const std::string& aCampo);
    bool CampoExiste(const std::string& aCampo);

private:
    enum TAcao { acImprimir, acVisualizar, acExportar, acEditar };
    void AcaoDocumento(TAcao aAcao, const std::string& aXml, const std::string& aArquivoRtm,
                       const std::string& aImpressora, const std::string& aSalvarComo);
    void ImprimirComLink(const std::string& aXml, const std::string& aImpressora);
    std::string LerXml(const std::string& aXml);
    std::string PrepararXmlNfse(const std::string& aXml);
    std::string PrepararXmlRps(const std::string& aXml);
    std::string AjustarDescricoes(const std::string& aXml, int aLimite);
    TkvoPrintNfseDatasets& Datasets();

    TkvoCustomNFSe& FEngine;
    std::string FPrintXml;
    std::string FRegisterXml;
    std::string FNomeArquivoPDF;
    std::string FNomeArquivoRTM = "ModeloImpressao.rtm";
    std::string FNomeImpressora;
};

// The in-process printing of one document: the engine hands it the print parameters, the
// mode and the print XML, runs one action and frees it.
class TkvoNFSeImpressao {
public:
    // Keeps both objects without owning them.
    TkvoNFSeImpressao(TkvoBaltrix& aGov, TkvoGovUtils& aUtils);
    virtual ~TkvoNFSeImpressao();
    TkvoNFSeImpressao(const TkvoNFSeImpressao&) = delete;
    TkvoNFSeImpressao& operator=(const TkvoNFSeImpressao&) = delete;

    TkvoBaltrix& Gov() const { return FGov; }
    TkvoGovUtils& Utils() const { return FUtils; }
    TkvoPrintNfseDatasets& PrintNfseDatasets() { return FPrintNfseDatasets; }
    // Name=Value lines of the print parameters.
    void SetParams(const std::string& aParams) { FParams = aParams; }
    const std::string& Params() const { return FParams; }
    void SetModoImpressao(TkvoModoImpressaoNFSe aValue) { FModoImpressao = aValue; }
    TkvoModoImpressaoNFSe ModoImpressao() const { return FModoImpressao; }
    void SetXML(const std::string& aXml) { FXml = aXml; }
    const std::string& XML() const { return FXml; }

    // Each raises kvoNFSeException::EkvoException with the message of the first error.
    virtual void Imprimir();
    virtual void Visualizar();
    virtual void Editar();
    virtual void Exportar();

private:
    template <typename Acao>
    void Executar(Acao aAcao);
    void Configurar();
    void CarregarDados();

    TkvoBaltrix& FGov;
    TkvoGovUtils& FUtils;
    std::string FParams;
    TkvoModoImpressaoNFSe FModoImpressao = smiNFSe;
    std::string FXml;
    TkvoPrintNfseDatasets FPrintNfseDatasets;
    std::unique_ptr<kvoPrintRB::TkvoCustomGovPrint> FPrintRB;
};

}  // namespace kvo
