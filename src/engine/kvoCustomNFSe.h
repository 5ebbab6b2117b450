// The invoice engine component: everything that depends on the municipality on top of the
// base component — the city key and the built-in city list, the city settings file, service
// addresses and the SOAP post, request and response logs, and the print entry points. Running
// named commands (Comando, Executar) is left to the class that holds the provider collection.
#pragma once

#include <memory>
#include <string>

#include "engine/kvoConfiguracoesWebService.h"
#include "engine/kvoNFSeGov.h"
#include "foundation/kvoNFSeTypes.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

class TkvoCollectionItem;

// Mode of the data-file update command.
enum TModoAtualizarArquivosKind {
    mkParcial = 0,
    mkCompleto = 1,
};

class TkvoCustomNFSe : public TkvoNFSeGov {
public:
    ~TkvoCustomNFSe() override;

    const char* ClassName() const noexcept override { return "TkvoCustomNFSe"; }

    // ---- component -------------------------------------------------------------------
    // True exactly when SectionINI is "NFSENACIONAL" (letter case significant).
    virtual bool IsComponenteNacional() const;
    // "nfseConfig.ini", or "nfseNacionalConfig.ini" for the national component.
    std::string GetConfigFileName() override;

    // ---- city and city settings --------------------------------------------------------
    // A key of the city list (an alias row resolves to the key it names) or a section of the
    // city settings file; anything else raises EkvoException. An empty value changes nothing.
    void SetCidade(const std::string& aValue) override;
    // Appends the built-in city keys to LocalList (second construction phase).
    void LoadLocalList() override;
    // LocalList itself: KEY=IBGE code rows and KEY=KEY alias rows.
    rtl::TStringList& GetListaRelacaoCidadeCodigoIBGE() { return GetLocalList(); }
    // Reads the current city's section of the city settings file into ConfiguracoesWebService
    // and the engine's connection settings; derives and checks the configured paths.
    virtual void LoadLocaisConfig();

    // The city settings file (resolved against the host program's folder when relative).
    std::string ArquivoLocais() const;
    void SetArquivoLocais(const std::string& aValue) { FArquivoLocais = aValue; }
    TConfiguracoesWebService& ConfiguracoesWebService() { return *FConfiguracoesWebService; }
    const TConfiguracoesWebService& ConfiguracoesWebService() const { return *FConfiguracoesWebService; }
    // Takes ownership; nullptr is refused (the engine always has settings).
    void SetConfiguracoesWebService(std::unique_ptr<TConfiguracoesWebService> aValue);

    // City key "ValidarEsquemaXmlEnvio" is "1".
    bool isValidarEsquemaXmlEnvio();
    // aCodigoInformado unless it is blank or "0"; then the city key "CodigoCancelamentoDefault"
    // (aCodigoDefault when absent). The city is always the engine's own.
    std::string ObterCodigoCancelamentoDefault(const std::string& aLocais, const std::string& aCidade,
                                               const std::string& aCodigoInformado,
                                               const std::string& aCodigoDefault);

    // ---- service addresses and transport -----------------------------------------------
    // The URL of the operation in the servers file; EkvoNFSeAddressException when none.
    virtual std::string GetEnviarAddress(TkvoServicoNfse AServicoNfse, const std::string& aServiceName);
    // Posts a complete SOAP envelope to the operation's address and returns the answer text
    // (a SOAP fault included). Every failure raises EkvoNFSeComunicationServerErrorException.
    virtual std::string SendBySOAP(TkvoCustomNFSe& aVisitor, TkvoServicoNfse AServicoNfse,
                                   const std::string& AXML, const std::string& ACustomServiceName,
                                   const std::string& ASoapActionName,
                                   const std::string& aTokenAutenticacao);

    // Read with the city's rules "RemoveDigitoVerificadorIM" and "SemMascaraIM"; stored as given.
    std::string InscricaoMunicipal();
    void SetInscricaoMunicipal(const std::string& aValue) { FInscricaoMunicipal = aValue; }

    // Full path of a template, schema or print resource of the city (empty for a blank name).
    std::string ObterNomeCompletoArquivoDeRecurso(const std::string& aNomeRecurso,
                                                  TkvoTipoRecurso aTipoRecurso);
    // The templates folder of the city's section, with a trailing "/".
    std::string ObterDiretorioTemplatesCidade();
    // The template found by ObterNomeCompletoArquivoDeRecurso, with its "custom." variant.
    std::string LoadTemplate(const std::string& AXMLFileName) override;
    // CaminhoArquivosS3 when set, else the built-in base address (empty: it is a setting).
    std::string GetCaminhoArquivosS3() const;
    std::string CaminhoArquivosS3() const { return FCaminhoArquivosS3; }
    void SetCaminhoArquivosS3(const std::string& aValue) { FCaminhoArquivosS3 = aValue; }

    // ---- request and response logs -----------------------------------------------------
    // Remembers aConteudo and the file name, then writes it to the log folder when logging is
    // on (or the collection always logs).
    void Log(const std::string& aConteudo, const std::string& aNome, const std::string& aId,
             const std::string& aLogFileName) override;
    void DoLog(const std::string& aNome, const std::string& aId, const std::string& aFileName) override;
    // "YYYY-MM-DD-HH-NN-SS-Z" + ("_" + aId + "_" | "-") + aNome + ".xml", with characters that
    // could leave the folder replaced; never the same name twice in one process.
    std::string GetLogFileName(const std::string& aNome, const std::string& aId) override;
    // A non-empty folder gets a trailing "/" before the base setter resolves it.
    void SetDiretorioLog(const std::string& aValue) override;
    virtual bool SalvarLogsEmDisco() const { return FSalvarLogsEmDisco; }
    virtual void SetSalvarLogsEmDisco(bool aValue) { FSalvarLogsEmDisco = aValue; }
    // The content of the last Log call (request or answer).
    const std::string& LogXmlResposta() const { return FXmlResposta; }
    const std::string& UltimoLogEnvio() const { return FUltimoLogEnvio; }
    void SetUltimoLogEnvio(const std::string& aValue) { FUltimoLogEnvio = aValue; }
    const std::string& UltimoLogResposta() const { return FUltimoLogResposta; }
    void SetUltimoLogResposta(const std::string& aValue) { FUltimoLogResposta = aValue; }
    // Full name of the last log file actually written.
    const std::string& LogFileName() const { return FLogFileName; }

    // ---- printing ------------------------------------------------------------------------
    // The layout printing is not built yet: each raises EkvoNFSeImpressaoException.
    void Imprimir(const std::string& aXml) override;
    void Visualizar(const std::string& aXml) override;
    void Editar(const std::string& aXml) override;
    void Exportar(const std::string& aXml) override;
    // The external print-driver library cannot exist on this platform: raises
    // EkvoNFSeCheckParams without a driver name, EkvoNFSeImpressaoException otherwise.
    virtual void ImprimirPorDriver(const std::string& aDriver, const std::string& aOperacao,
                                   const std::string& aXml);
    // Process-wide folder of the print pointer files, with a trailing "/"; "XmlImpressao/" of
    // the host program's folder while unset.
    static std::string DiretorioXmlImpressao();
    static void SetDiretorioXmlImpressao(const std::string& aValue);

    // ---- certificates and transport object ---------------------------------------------
    // aList's lines become "name<delimiter>serial" per certificate (delimiter " | " when empty).
    void ListarCertificadosSerial(rtl::TStringList* aList, const std::string& aDelimiter);
    bool DiagnosticMode();
    void SetDiagnosticMode(bool aValue);

    // ---- other properties ----------------------------------------------------------------
    virtual int QuantidadeRPS() const { return FQuantidadeRps; }
    virtual std::string MappingFileName() const { return FMappingFile; }
    virtual void SetMappingFileName(const std::string& aValue);
    bool RemoverAcentos() const { return FRemoverAcentos; }
    void SetRemoverAcentos(bool aValue) { FRemoverAcentos = aValue; }
    TModoAtualizarArquivosKind ModoAtualizarArquivos() const { return FModoAtualizarArquivos; }
    void SetModoAtualizarArquivos(TModoAtualizarArquivosKind aValue) { FModoAtualizarArquivos = aValue; }
    bool RetornoLoteAssincronoLista() const { return FRetornoLoteAssincronoLista; }
    void SetRetornoLoteAssincronoLista(bool aValue) { FRetornoLoteAssincronoLista = aValue; }

    // ---- commands (implemented by the class that holds the provider collection) --------
    virtual TkvoCollectionItem& Comando(const std::string& Alias) = 0;
    virtual std::string Executar(const std::string& Alias) = 0;

protected:
    TkvoCustomNFSe();

    void SetQuantidadeRPS(int aValue) { FQuantidadeRps = aValue; }

private:
    void ApplyTimeOutPadrao(const std::string& aSection, const std::string& aTimeOutPadrao);
    void IgnoreCityTlsRelaxation(const std::string& aSection);
    // Appends a line to a file of the error-log folder; a failure is ignored.
    void AppendLocaisLogLine(const std::string& aFileName, const std::string& aLine);

    std::string FInscricaoMunicipal;
    std::unique_ptr<TConfiguracoesWebService> FConfiguracoesWebService;
    std::string FArquivoLocais = "nfseLocais.ini";
    int FQuantidadeRps = 0;
    std::string FMappingFile = "Mapping.txt";
    std::string FLogFileName;
    bool FRemoverAcentos = true;
    bool FSalvarLogsEmDisco = true;
    std::string FXmlResposta;
    std::string FUltimoLogEnvio;
    std::string FUltimoLogResposta;
    std::string FCaminhoArquivosS3;
    TModoAtualizarArquivosKind FModoAtualizarArquivos = mkParcial;
    bool FRetornoLoteAssincronoLista = false;
};

}  // namespace kvo
