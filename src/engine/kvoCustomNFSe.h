// The invoice engine component: everything that depends on the municipality on top of the
// base component — the city key and the built-in city list, the city settings file, the
// configuration keys of the engine, service addresses and the SOAP post, request and response
// logs, the print settings and entry points, and the XML and batch utilities provider commands
// share. Running named commands (Comando, Executar) is left to the class that holds the
// provider collection.
#pragma once

#include <memory>
#include <string>

#include "engine/kvoConfiguracoesImpressao.h"
#include "engine/kvoConfiguracoesWebService.h"
#include "engine/kvoNFSeGov.h"
#include "foundation/kvoNFSeTypes.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/stringlist.h"
#include "platform/xml/xml_document.h"

namespace kvo {

class TkvoCollectionItem;
class TkvoCustomNFSe;
class TkvoPrintNfseDatasets;

// Mode of the data-file update command.
enum TModoAtualizarArquivosKind {
    mkParcial = 0,
    mkCompleto = 1,
};

// The fields every provider's XML has in common, read by the command "RetornaCampoComum".
enum TkvoCampoComum {
    cacNumeroRps = 0,
    cacSerieRps = 1,
    cacTipoRps = 2,
    cacNumeroNFSe = 3,
    cacCpfCnpjPrestador = 4,
    cacCpfCnpjTomador = 5,
    cacNomeTomador = 6,
    cacQuantidadeRps = 7,
    cacDataAutorizacao = 8,
};

// Holds the engine on an alternative-layout section of its city (UsarLayoutAlternativo) and
// gives it its own city back when destroyed.
class TkvoRestauradorCidadeNFSe {
public:
    TkvoRestauradorCidadeNFSe(TkvoCustomNFSe& aComponenteNFSe, std::string aCidade);
    ~TkvoRestauradorCidadeNFSe();
    TkvoRestauradorCidadeNFSe(const TkvoRestauradorCidadeNFSe&) = delete;
    TkvoRestauradorCidadeNFSe& operator=(const TkvoRestauradorCidadeNFSe&) = delete;

private:
    TkvoCustomNFSe& FComponenteNFSe;
    std::string FCidade;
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
    // Always "2.1.84.7864"; writing it changes nothing.
    std::string Versao() const { return "2.1.84.7864"; }
    void SetVersao(const std::string&) {}

    // ---- configuration file ------------------------------------------------------------
    // The base keys, then the print-XML folder, mapping file, municipal registration,
    // time-out, accent removal, update mode, batch-answer form, update location, and the
    // servers and city files of the layout below Arquivos.
    void ReadConfig() override;
    // The base keys, then DiretorioXmlImpressao, CIDADE, CNPJ, InscricaoMunicipal, TimeOut.
    void WriteConfig() override;
    // Opens the file (the layout's default file in the host program's folder for a blank
    // name), reads it and the city settings, and releases it in every case. Every failure is
    // raised as EkvoNFSeException with its message.
    void LoadConfig(const std::string& FileName) override;
    // The same with an INI the host keeps owning; it is detached again at the end.
    void LoadConfig(rtl::TMemIniFile* Ini) override;
    // Writes the file, creating it when missing; failures as LoadConfig.
    void SaveConfig(const std::string& FileName) override;
    void SaveConfig(rtl::TMemIniFile* Ini) override;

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
    // The host's UTC offset for the date-times the national commands write ("-04:00"); empty
    // (the default) takes the offset of the city's municipality.
    std::string FusoHorario() const { return FFusoHorario; }
    void SetFusoHorario(const std::string& aValue) { FFusoHorario = aValue; }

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
    // Created at the first read.
    TConfiguracoesImpressao& ConfiguracoesImpressao();
    TkvoPrintNfseDatasets& PrintNfseDatasets() { return *FPrintNfseDatasets; }
    // Chooses the report model (the print mode's own when ArquivoRtm is empty, kept in
    // ArquivoRtm) and replaces the print settings with the print parameters, the mapping
    // file, the city's templates folder and the export format.
    virtual void ConfigurarModeloImpressao();
    // "RPS" in the modes smiRPS and printRPS, "NFSe" otherwise.
    std::string GetModeloImpressao();
    // One document through the in-process printing, with the print settings and mode.
    void Imprimir(const std::string& aXml) override;
    void Visualizar(const std::string& aXml) override;
    void Editar(const std::string& aXml) override;
    void Exportar(const std::string& aXml) override;
    // The external print-driver library cannot exist on this platform: raises
    // EkvoNFSeCheckParams without a driver name, EkvoNFSeImpressaoException otherwise.
    virtual void ImprimirPorDriver(const std::string& aDriver, const std::string& aOperacao,
                                   const std::string& aXml);
    // This engine's folder of the print pointer files, with a trailing "/": one company's
    // book-keeping never lands in another's folder. Until set, the process-wide default,
    // "XmlImpressao/" of the host program's folder while that is unset.
    std::string DiretorioXmlImpressao() const;
    void SetDiretorioXmlImpressao(const std::string& aValue);
    static std::string DiretorioXmlImpressaoPadrao();
    static void SetDiretorioXmlImpressaoPadrao(const std::string& aValue);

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

    // ---- XML operations ------------------------------------------------------------------
    // Every line trimmed and joined; a line that does not start a tag continues the previous
    // one after a blank.
    static std::string UnindentXml(const std::string& aXML);
    static std::string EscapeXml(const std::string& aXML);
    static std::string UnEscapeXml(const std::string& aXML);
    static std::string ReformatXml(const std::string& aXml);
    // Raises rtl::EConvertError for an empty or impossible date.
    static rtl::TDateTime XsdDateTime_To_TDateTime(const std::string& xsdDateTime);
    // "yyyy-mm-ddThh:nn:ss.zzz".
    static std::string DateTime_To_XsdDateTime(rtl::TDateTime aDateTime);
    // The XML an answer carries escaped or in CDATA, with the escaped line-break tags of its
    // texts kept escaped (in lower case) so that the result stays well formed; "&#xD;" goes.
    static std::string ExtractEscapedContent(const std::string& aXML);
    // The first child of the SOAP body, or aXML when it is no envelope.
    static std::string DesenveloparSOAP(const std::string& aXML);
    // Replaces aIdList with the Id values of the RPS (or DPS) of a batch, in document order;
    // a non-empty aXpathId replaces the XPath of a recognised batch. Any other root raises
    // EkvoNFSeException.
    virtual void RetornaIdRPS(const std::string& aListaRps, rtl::TStringList& aIdList,
                              const std::string& aXpathId);

    // ---- signing ---------------------------------------------------------------------------
    // Signs aXml in place through the signer of the transport object: the document's one
    // xmldsig Signature template (the one whose Id is aIdAssinatura) names by its Reference URI
    // the element to sign; the template is taken out and the signature takes its place.
    // Nothing to sign, or an ambiguous template or element, raises EkvoNFSeSignatureException,
    // and so does every failure of the signer: the XML is never returned unsigned.
    void AssinarXml(std::string& aXml) override;
    void AssinarXml(std::string& aXml, const std::string& aIdAssinatura) override;
    // The signature templates aModelos (Signature elements of aDocumento, each beside the
    // element its reference names) replaced by signatures, in order, within aDocumento: the
    // batch is parsed once for all of them. The Ids are looked up once; a reference to a
    // missing or repeated Id, a template without reference, and every failure of the signer
    // raise EkvoNFSeSignatureException, as AssinarXml does.
    virtual void AssinarModelos(xml::Document& aDocumento, const std::vector<xml::Node>& aModelos);
    // aListaRps (a ListaRps) rebuilt RPS by RPS through the template "Rps.xml": each InfRps
    // gets its Id and, when the city signs RPS, its own signature, made in a small document of
    // its own so that the cost grows linearly with the batch. Sets QuantidadeRPS.
    virtual void AssinarListaRps(const std::string& aListaRps, std::string& aResultado);

    // ---- utilities -------------------------------------------------------------------------
    // Lines trimmed and joined, line feeds, carriage returns and tabs removed.
    static std::string CompressXML(const std::string& aXml);
    // The city's "envelope_soap.xml" template with aXml as its body.
    virtual std::string EnvelopeSoap(const std::string& aXml);
    // The text of aInfRps's first child IdentificacaoRps without blanks; aChave is left as
    // it is when there is none.
    virtual void ObterChaveIdentificacaoRps(const xml::Node& aInfRps, std::string& aChave);
    // The number of ListaRps/Rps elements; none raises EkvoNFSeException.
    static int CalcularQuantidadeRPS(const std::string& aListaRps);
    // Full path of the mapping file (schemas folder of the city).
    std::string MappingFullFileName();
    // The schema the mapping file names for aComando (section "ValidarXML"), or the one of
    // "ENVIAR"/"XSDFile" when the file has no such section.
    std::string ObterArquivoXsdDoMapping(const std::string& aComando);
    // Validates aXml against the schema of aComando when the city validates outgoing XML.
    void ValidarEsquemaPorMapping(const std::string& aXml, const std::string& aComando);
    // Checks the certificate when the city requires it and validates the batch when the city
    // validates outgoing XML; returns the batch.
    virtual std::string ValidarLoteRpsParaEnvio(const std::string& aXml);
    // Raises EkvoNFSeOperacaoIndisponivelException when the city key "CancelamentoHabilitado"
    // reads false.
    void ValidarCancelamentoHabilitado();
    // Whether the current city's operations require the certificate check, as the supported
    // cities file beside the schemas folder says; false for the national component and when
    // the file is missing or no XML.
    bool ExigeCertificado();
    // The city list's value for Cidade without its ".LAYOUT" part.
    std::string ObterCodigoIBGE();
    // Switches Cidade to the alternative-layout section the Extras entry "LayoutAlternativo"
    // names, for as long as the returned restorer lives; nullptr when nothing changes.
    std::unique_ptr<TkvoRestauradorCidadeNFSe> UsarLayoutAlternativo(const std::string& aExtras);
    // Runs "RetornaCampoComum" for the field aCampo of the aIndice-th document of aXml; false
    // with an empty aValor when the XML does not hold the field.
    bool ObterValorCampoComum(const std::string& aXml, TkvoCampoComum aCampo, int aIndice,
                              std::string& aValor);

    // The compacted "signature_info.xml" while a batch is being signed (set for that time by
    // TkvoModeloAssinaturaFixo), else nullptr: every RPS of a batch is signed with the same
    // template, so it is found and read once per batch, not once per RPS.
    const std::string* ModeloAssinaturaFixo() const { return FModeloAssinaturaFixo; }
    void SetModeloAssinaturaFixo(const std::string* aModelo) { FModeloAssinaturaFixo = aModelo; }

    // ---- commands (implemented by the class that holds the provider collection) --------
    virtual TkvoCollectionItem& Comando(const std::string& Alias) = 0;
    virtual std::string Executar(const std::string& Alias) = 0;
    // Executar for aComando, which Comando(Alias) has just returned and whose parameters the
    // caller has set: the same checks and run, without reading the city settings again.
    virtual std::string ExecutarComandoObtido(const std::string& Alias, TkvoCollectionItem& /*aComando*/) {
        return Executar(Alias);
    }

protected:
    TkvoCustomNFSe();

    void SetQuantidadeRPS(int aValue) { FQuantidadeRps = aValue; }

private:
    friend class TkvoRestauradorCidadeNFSe;
    // Puts the saved city back; the restorer runs it from its destructor, so it never raises.
    void RestaurarCidade(const std::string& aCidade) noexcept;
    // Runs aSteps on the INI just opened or attached, then releases it; every failure is
    // raised as EkvoNFSeException with its message.
    template <class F>
    void WithConfigINI(F&& aSteps);
    void DefaultSectionINI();

    void ApplyTimeOutPadrao(const std::string& aSection, const std::string& aTimeOutPadrao);
    void IgnoreCityTlsRelaxation(const std::string& aSection);
    // Appends a line to a file of the error-log folder; a failure is ignored.
    void AppendLocaisLogLine(const std::string& aFileName, const std::string& aLine);

    std::string FInscricaoMunicipal;
    const std::string* FModeloAssinaturaFixo = nullptr;
    std::unique_ptr<TConfiguracoesImpressao> FConfiguracoesImpressao;
    std::unique_ptr<TConfiguracoesWebService> FConfiguracoesWebService;
    std::unique_ptr<TkvoPrintNfseDatasets> FPrintNfseDatasets;
    std::string FArquivoLocais = "nfseLocais.ini";
    int FQuantidadeRps = 0;
    std::string FMappingFile = "Mapping.txt";
    std::string FLogFileName;
    bool FRemoverAcentos = true;
    bool FSalvarLogsEmDisco = true;
    std::string FXmlResposta;
    std::string FUltimoLogEnvio;
    std::string FUltimoLogResposta;
    std::string FDiretorioXmlImpressao;  // empty: the process-wide default
    std::string FCaminhoArquivosS3;
    std::string FFusoHorario;
    TModoAtualizarArquivosKind FModoAtualizarArquivos = mkParcial;
    bool FRetornoLoteAssincronoLista = false;
};

}  // namespace kvo
