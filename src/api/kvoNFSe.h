// The API object behind the automation object: it owns the invoice engine, keeps its own copy
// of each configuration property and hands it on to the engine, runs the public operations in
// the operation frame (usage telemetry, prologue, alternative layout, failure event) and keeps
// their results. It also writes the daily application log.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/kvoNFSeRetorno.h"
#include "engine/kvoNFSeBase.h"
#include "foundation/kvoNFSeTypes.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/stringlist.h"
#include "trivela/com.h"

namespace kvo {

class TkvoBaltrix;
class TkvoGovUtils;
class TkvoConverterX;
using TkvoMutaris = TkvoConverterX;
struct TkvoRetCancelaNFSe;
struct TkvoConversaoRetorno;
struct TkvoArquivosJson;

// One RPS of the batch being sent: its number in the RQ4 text and the XML generated for it
// (or for the whole batch, when the converter did not separate the RPS).
struct TListRps {
    std::string FNumeroRps;
    std::string FXmlRps;
    const std::string& NumeroRps() const { return FNumeroRps; }
    const std::string& XmlRps() const { return FXmlRps; }
};

// The RPS of the last batch prepared for sending; owns its items.
class TLoteEnvioRps : public TkvoListaRegistros<TListRps> {};

enum TAutoUpdaterNFSeOption {
    auNFSeReiniciarAplicacao,
    auNFSeNaoAtualizarRTMs,
    auNFSeNaoMostrarProgresso,
};
using TAutoUpdaterNFSeOptions = std::set<TAutoUpdaterNFSeOption>;

class TkvoNFSe {
public:
    // The local updater's address on the loopback interface.
    static constexpr const char* kEnderecoAtualizadorLocal = "http://127.0.0.1:3210/atualizar";

    TkvoNFSe();
    virtual ~TkvoNFSe();
    TkvoNFSe(const TkvoNFSe&) = delete;
    TkvoNFSe& operator=(const TkvoNFSe&) = delete;

    virtual const char* ClassName() const noexcept { return "TkvoNFSe"; }

    // ---- properties: the field, then the engine's property of the same name ----------------
    const std::string& Cidade() const { return FCidade; }
    void SetCidade(const std::string& v);
    const std::string& InscricaoMunicipal() const { return FInscricaoMunicipal; }
    void SetInscricaoMunicipal(const std::string& v);
    const std::string& DiretorioLogErro() const { return FDiretorioLogErro; }
    void SetDiretorioLogErro(const std::string& v);
    const std::string& CNPJ() const { return FCNPJ; }
    void SetCNPJ(const std::string& v);
    const std::string& DiretorioLog() const { return FDiretorioLog; }
    void SetDiretorioLog(const std::string& v);
    const std::string& Usuario() const { return FUsuario; }
    void SetUsuario(const std::string& v);
    const std::string& Proxy() const { return FProxy; }
    void SetProxy(const std::string& v);
    const std::string& Senha() const { return FSenha; }
    void SetSenha(const std::string& v);
    const std::string& PinCode() const { return FPinCode; }
    void SetPinCode(const std::string& v);
    const std::string& CaminhoCertificado() const { return FCaminhoCertificado; }
    void SetCaminhoCertificado(const std::string& v);
    const std::string& SenhaCertificado() const { return FSenhaCertificado; }
    void SetSenhaCertificado(const std::string& v);
    const std::string& HttpLibs() const { return FHttpLibs; }
    void SetHttpLibs(const std::string& v);
    const std::string& ParametrosExtras() const { return FParametrosExtras; }
    void SetParametrosExtras(const std::string& v);
    const std::string& LogoTipoEmitente() const { return FLogoTipoEmitente; }
    void SetLogoTipoEmitente(const std::string& v);
    // The installation folder every other path is derived from.
    const std::string& Arquivos() const { return FArquivos; }
    void SetArquivos(const std::string& v);
    TAmbienteKind Ambiente() const { return FAmbiente; }
    void SetAmbiente(TAmbienteKind v);
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int v);
    TCertificadoKind TipoCertificado() const { return FTipoCertificado; }
    void SetTipoCertificado(TCertificadoKind v);
    TModoAtualizarArquivosKind ModoAtualizarArquivos() const { return FModoAtualizarArquivos; }
    void SetModoAtualizarArquivos(TModoAtualizarArquivosKind v);
    bool IgnoreInvalidCertificates() const { return FIgnoreInvalidCertificates; }
    void SetIgnoreInvalidCertificates(bool v);
    bool RemoverAcentos() const { return FRemoverAcentos; }
    void SetRemoverAcentos(bool v);
    bool SalvarLogsEmDisco() const { return FSalvarLogsEmDisco; }
    void SetSalvarLogsEmDisco(bool v);
    bool DiagnosticMode() const { return FDiagnosticMode; }
    void SetDiagnosticMode(bool v);
    bool ConexaoSegura() const { return FConexaoSegura; }
    void SetConexaoSegura(bool v);
    // Stored only; the engine does not read it.
    bool RetornoLoteAssincronoLista() const { return FRetornoLoteAssincronoLista; }
    void SetRetornoLoteAssincronoLista(bool v) { FRetornoLoteAssincronoLista = v; }

    // The engine's own objects: reading gives them, writing copies into them.
    TkvoCertStrings& NomeCertificado();
    void SetNomeCertificado(const rtl::TStringList& v);
    TkvoEmailSettings& EmailSettings();
    void SetEmailSettings(const TkvoEmailSettings& v);
    TOnLogEvent OnLog() const;
    void SetOnLog(TOnLogEvent v);

    // The engine's properties, without a copy here.
    std::string UltimoLogEnvio() const;
    void SetUltimoLogEnvio(const std::string& v);
    std::string UltimoLogResposta() const;
    void SetUltimoLogResposta(const std::string& v);
    std::string DiretorioXmlImpressao() const;
    void SetDiretorioXmlImpressao(const std::string& v);

    // ";" and CR LF when empty; not passed to the engine.
    const std::string& DelimitadorDoCampoCSV();
    void SetDelimitadorDoCampoCSV(const std::string& v);
    const std::string& DelimitadorDaLinhaCSV();
    void SetDelimitadorDaLinhaCSV(const std::string& v);

    // Derived paths (ConfigurarCaminhosArquivos, LoadConfig): field, then engine.
    const std::string& ArquivoServidoresHom() const { return FArquivoServidoresHom; }
    void SetArquivoServidoresHom(const std::string& v);
    const std::string& ArquivoServidoresProd() const { return FArquivoServidoresProd; }
    void SetArquivoServidoresProd(const std::string& v);
    const std::string& ArquivoCamposCustomizados() const { return FArquivoCamposCustomizados; }
    void SetArquivoCamposCustomizados(const std::string& v);
    const std::string& DiretorioTemplates() const { return FDiretorioTemplates; }
    void SetDiretorioTemplates(const std::string& v);
    const std::string& DiretorioEsquemas() const { return FDiretorioEsquemas; }
    void SetDiretorioEsquemas(const std::string& v);
    const std::string& MappingFileName() const { return FMappingFileName; }
    void SetMappingFileName(const std::string& v);

    // ---- configuration and maintenance operations --------------------------------------
    void LoadConfig(const std::string& aConfigFile);
    void SaveConfig(const std::string& aConfigFile);
    void ListarCertificados(rtl::TStringList& aLista);
    rtl::TDateTime GetVencimentoCertificado();
    bool EnviarEmail(const rtl::TStringList& aAnexos);
    std::string ConsultarCidadesHomologadas();
    bool AtualizarVersao(const std::string& aVersao, const TAutoUpdaterNFSeOptions& aOpcoes);
    std::string Versao() const;

    // ---- send, query, cancel and taken-invoice flows ------------------------------------------
    // The city's FluxoEnviar over the RQ4 text (or file); empty unless an upload flow sets it.
    std::string Enviar(const std::string& aRq4);
    std::string Consultar(const std::string& aNumeroNFSe, const std::string& aNumeroRPS,
                          const std::string& aSerieRPS, const std::string& aTipoRPS,
                          const std::string& aProtocolo);
    void CancelarNota(const std::string& aChaveCancelamento);
    virtual std::string ConsultarNotasTomadas(
        const std::string& aNomeCidade, const std::string& aDocumentoTomador,
        const std::string& aIMTomador, const std::string& aDocumentoPrestadorConsulente,
        const std::string& aIMPrestadorConsulente, const std::string& aDataInicial,
        const std::string& aDataFinal, const std::string& aPagina);
    // The engine's file update (AtualizarArquivosNFSe) with the engine's ModoAtualizarArquivos.
    void AtualizarArquivos();
    // ---- operations whose flows this build does not carry: they fail in the frame ---------
    std::string ConverterXmlToJson(const std::string& aXmlNFSe);
    void Imprimir(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                  const std::string& aCamposCustomizados, const std::string& aNomeImpressora);
    void VisualizarImpressao(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                             const std::string& aCamposCustomizados);
    void EditarImpressao(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                         const std::string& aCamposCustomizados);
    void ExportarImpressaoParaPDF(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                                  const std::string& aCamposCustomizados,
                                  const std::string& aDiretorioDestinoPDF);

    // The texts the conversions stored (empty until a flow stores them).
    const std::string& RetornoCSV() const { return FCSV; }
    const std::string& RetornoJson() const { return FJSON; }
    const std::string& RetornoCSVTomadas() const { return FCSVTomadas; }
    std::string RetornoJsonTomadas();

    // ---- engine commands run by name ---------------------------------------------------
    virtual std::string GerarXMLPorRQ4ViaProxy(const std::string& aArquivoRQ4,
                                               const std::string& aExtras);
    virtual std::string AssinarXMLViaProxy(const std::string& aXML, const std::string& aExtras);
    virtual std::string EnviarViaProxy(const std::string& aXML, const std::string& aExtras);
    virtual std::string EnviarSincronoViaProxy(const std::string& aXML, const std::string& aExtras);
    virtual std::string ConsultarLoteViaProxy(const std::string& aProtocolo,
                                              const std::string& aExtras);
    virtual std::string ConsultarSituacaoLoteViaProxy(const std::string& aProtocolo,
                                                      const std::string& aExtras);
    virtual std::string ConsultarNotaViaProxy(const std::string& aNumeroNota,
                                              const std::string& aExtras);
    virtual std::string ConsultarNFSePorRPSViaProxy(const std::string& aNumeroRPS,
                                                    const std::string& aSerieRPS,
                                                    const std::string& aTipoRPS,
                                                    const std::string& aExtras);
    // aExtras go to the command with their cancellation code translated.
    virtual std::string CancelarNotaViaProxy(const std::string& aChaveNota,
                                             const std::string& aExtras);
    virtual std::string ConsultarNotasTomadasViaProxy(
        const std::string& aNomeCidade, const std::string& aDocumentoTomador,
        const std::string& aIMTomador, const std::string& aDocumentoPrestadorConsulente,
        const std::string& aIMPrestadorConsulente, const std::string& aDataInicial,
        const std::string& aDataFinal, const std::string& aPagina, const std::string& aExtras);
    // The local updater request; its failures raise EkvoNFSeAutoUpdaterException.
    virtual void RequestAutoUpdaterLocal(const std::string& aVersao, const std::string& aProduto,
                                         const std::string& aParametros,
                                         const std::string& aMetodo,
                                         const std::string& aEndpoint, long long aLimite,
                                         long aProcessId, std::string& aResposta);

    // ---- services shared by the operations ---------------------------------------------
    // What an operation's frame does besides its body.
    struct TkvoQuadroOperacao {
        bool LayoutAlternativo = false;
        bool Prologo = false;
    };
    // Runs aCorpo in the operation frame: telemetry event, alternative layout, prologue and,
    // on failure, the failure event and aAoFalhar (the operation's own log line, whose own
    // failure is dropped) before the exception goes on unchanged.
    template <class F>
    auto ExecutarOperacao(const std::string& aMetodo, TkvoQuadroOperacao aQuadro, F&& aCorpo,
                          const std::function<void(const std::exception&)>& aAoFalhar = {})
        -> decltype(aCorpo());

    void RegistrarOperacao(const std::string& aMetodo);
    void RegistrarErroOperacao(const std::string& aMetodo, const std::string& aClasse);
    bool TelemetriaHabilitada() const;
    void PrepararOperacao();
    std::unique_ptr<TkvoRestauradorCidadeNFSe> VerificarLayoutAlternativo();
    // One line of the daily application log; failures are raised.
    void LogAplicacao(const std::string& aMensagem);
    // The daily application log's folder, with a trailing "/".
    std::string DiretorioLogAplicacao() const;
    std::string GetPadrao();
    std::string MontarParametrosConversao(bool aSincrono);
    std::string CarregarRQ4(const std::string& aRq4);
    static std::string DecodificarQuebrasLinha(const std::string& aTexto);
    // The engine's Extras as a log line may show them: every credential masked.
    std::string ExtrasParaLog();
    // The private temporary folder the prologue empties (created on first use, mode 0700).
    const std::string& DiretorioTemporario();
    TkvoGovUtils& GetGovUtils();
    // The converter, created on first use.
    TkvoMutaris& GetConverterX();

    // ---- send flow ----------------------------------------------------------------------
    // Settings of the converter for the current operation (city, environment, folders, CSV
    // delimiters, auxiliary parameters).
    void ConfigurarConverterX(const std::string& aCidade, const std::string& aParametrosAuxiliares);
    // The city's FluxoEnviar, rewritten by "Envio=Sincrono" / "Envio=Assincrono" in the Extras.
    std::string ObterFluxoEnviar();
    // Refuses a text marked "formato=rq4" without "padrao=Orfeno".
    bool ValidarFormatoRQ4(const std::string& aTexto);
    // Rebuilds LoteEnvioRps: one item per RPS of aTexto.
    void MontarLoteEnvioRps(const std::string& aTexto, const std::string& aFluxo);
    // The first "aNome=value" line of the loaded RQ4 text, trimmed.
    std::string ObterCampoRQ4(const std::string& aNome) const;
    std::string ObterNumeroRps() const;
    std::string ObterSerieRps() const;
    // "TipoRps" of the RQ4 text sent (the answer records carry no RPS type).
    std::string ObterTipoRps() const;
    // Runs what reads the answer of a batch the municipality has (its scripts, the city's
    // settings, the confirming query). When that fails, the send is not reported failed: the
    // failure is logged and RetornoWS holds one EMPROCESSAMENTO record with the answer's
    // protocol and a request to query before sending again.
    void LerRetornoDoLoteEnviado(const std::function<void()>& aLeitura);

    // ---- query flow ---------------------------------------------------------------------
    static std::string ListarConsultasDisponiveis(const std::vector<std::string>& aPassos);

    // ---- cancel flow --------------------------------------------------------------------
    // The Extras with the cancellation reason code the city's provider expects.
    std::string AtribuirCodigoCancelamento(const std::string& aExtras);
    bool ConverterRetornoCancelamento(const std::string& aResposta);
    void RegistrarCancelamentoSucesso();
    bool VerificarCancelamentoPorConsulta(const std::string& aNumeroNFSe);

    // ---- taken-invoice query ------------------------------------------------------------
    void ConverterRetornoNotasTomadas(const std::string& aResposta);
    static std::string ExtrairOptanteSimples(const std::string& aXml);

    // ---- conversions of send and query answers into RetornoWS, CSV and JSON ------------
    void ConverterRetornoEnvioAssincrono(const std::string& aResposta);
    void ConverterRetornoEnvioSincrono(const std::string& aResposta);
    void ConverterRetornoConsultaLote(const std::string& aResposta, const std::string& aProtocolo);
    void ConverterRetornoConsultaNFSe(const std::string& aResposta);
    void ConverterRetornoConsultaNFSePorRps(const std::string& aResposta);
    std::string GetXmlRps(const std::string& aNumeroRps);
    static std::string CodificarQuebrasLinha(const std::string& aTexto);
    std::string FormatarDataUnica(const std::string& aData);
    std::string FormatarChaveCancelamento(const std::string& aNumero, const std::string& aNumeroRps,
                                          const std::string& aSerieRps, const std::string& aTipoRps);
    // The JSON text of RetornoWS (aTodos false: the first record only).
    std::string GerarJsonRetorno(bool aTodos);

    TkvoNFSeBase& ComponenteNFSe() { return *FComponenteNFSe; }

    TListaRetornoWS RetornoWS;
    TListaRetornoWSNotasTomadas RetornoWSNotasTomadas;
    TLoteEnvioRps LoteEnvioRps;

protected:
    // The usage-telemetry event: nine texts (diagnostics folder, installation, CNPJ, product,
    // second installation value, action, version, city, layout). Goes to the process-wide
    // recorder only when its endpoint is configured; otherwise nothing is recorded.
    virtual void TelemetryEvent(const std::string& aDiretorio, const std::string& aInstalacao,
                                const std::string& aCnpj, const std::string& aProduto,
                                const std::string& aInstalacao2, const std::string& aAcao,
                                const std::string& aVersao, const std::string& aCidade,
                                const std::string& aPadrao);

private:
    // The state the answer conversions read and change, taken at this moment.
    TkvoConversaoRetorno ContextoConversao();
    TkvoArquivosJson ArquivosJson();
    // The failure event of aMetodo, then its log line (whose own failure is dropped); the
    // caller raises the exception again.
    void RegistrarFalhaFluxo(const std::string& aMetodo, const std::exception& e,
                             const std::function<std::string()>& aLinha);
    // One key of the engine city's section of the city settings file.
    std::string LerConfiguracaoCidade(std::string_view aChave, std::string_view aPadrao = "");
    void VerificarComponente() const;
    void ConfigurarCaminhosArquivos();
    void LimparCachesTemporarios();
    void EnviarTelemetria(const std::string& aCnpj, const std::string& aAcao);
    // Runs aComando after setting its parameters; aExtrasSeDeclarado sets Extras only when
    // the command declares it.
    std::string ExecutarViaProxy(const char* aComando,
                                 std::initializer_list<std::pair<const char*, std::string_view>> aParams,
                                 const std::string* aExtrasSeDeclarado = nullptr);
    // The answer with its escaped content opened, unless it is a SOAP fault.
    std::string DesescaparResposta(const std::string& aResposta, bool aPorComando);
    // ---- printing ----------------------------------------------------------------------
    // The frame of the print operations; when the city's ObterPDF had been read as non-zero
    // and aCorpo fails, aEmProcesso (the layout rendered here) runs in its place.
    void OperacaoImpressao(const std::string& aOperacao, const std::string& aXmlNFSe,
                           const std::string& aXmlRPS, const std::string& aCamposCustomizados,
                           const std::string* aDiretorioDestinoPDF,
                           const std::function<void(int&)>& aCorpo,
                           const std::function<void()>& aEmProcesso);
    void PrepararImpressao(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                           const std::string& aCamposCustomizados);
    TkvoModoImpressaoNFSe ObterTipoImpressao(const std::string& aXmlNFSe, const std::string& aXmlRPS);
    std::string GerarXmlRpsParaImpressao(const std::string& aTexto);
    static void ValidarPadraoOrfeno(const std::string& aTexto);
    void ObterPdfDoProvedor(int aObterPdf, const std::string& aXmlNFSe, const std::string& aDestino);
    void AbrirPdf(const std::string& aArquivo);
    int LerObterPDF();
    void LogImpressao(const std::string& aMensagem);
    std::string ConverterDatasetsParaJson(const std::string& aXmlNFSe);
    void LogFalha(const std::string& aOperacao, const std::exception& e);
    void ValidarParametrosAtualizarVersao(const std::string& aVersao, const std::string& aScripts);

    HRESULT FCoInitResult;
    std::unique_ptr<TkvoNFSeBase> FComponenteNFSe;
    std::unique_ptr<TkvoBaltrix> FGov;
    std::string FCidade, FInscricaoMunicipal, FCNPJ, FDiretorioLog, FDiretorioLogErro;
    TAmbienteKind FAmbiente = akProducao;
    bool FConexaoSegura = false;
    std::string FCaminhoCertificado, FSenhaCertificado, FUsuario;
    int FTimeOut = 0;
    std::string FSenha, FProxy;
    bool FIgnoreInvalidCertificates = false;
    TCertificadoKind FTipoCertificado = ckMemory;
    std::string FPinCode, FHttpLibs, FParametrosExtras, FLogoTipoEmitente, FArquivos;
    bool FRemoverAcentos = false, FSalvarLogsEmDisco = false;
    std::string FMappingFileName;
    bool FDiagnosticMode = true;
    std::string FCSV, FJSON, FCSVTomadas;
    std::string FArquivoServidoresHom, FArquivoServidoresProd, FArquivoCamposCustomizados;
    std::string FDiretorioTemplates, FDiretorioEsquemas;
    std::string FDelimitadorDoCampoCSV, FDelimitadorDaLinhaCSV;
    TModoAtualizarArquivosKind FModoAtualizarArquivos = mkParcial;
    bool FRetornoLoteAssincronoLista = false;
    std::unique_ptr<TkvoGovUtils> FUtils;
    std::unique_ptr<TkvoMutaris> FConverterX;
    std::string FDiretorioTemporario;
    // The RQ4 text the running Enviar loaded.
    std::string FTextoRQ4;
    // The batch MontarLoteEnvioRps converted, with the conversion parameters it used: the
    // generation step of the same Enviar takes it instead of converting the text again.
    std::string FXmlConvertido, FParametrosConvertidos;
    // The batch XML of FTextoRQ4 for aParametros: FXmlConvertido when it was made with those
    // parameters (handed over once), else a new conversion.
    std::string ConverterEnvio(const std::string& aParametros);
    // Set once the running Enviar has posted its batch: from then on a failure to write the
    // application log is dropped, so an accepted batch is never reported as failed.
    bool FLoteEnviado = false;
    // The city settings were read at the start of this Enviar and nothing has run since: its
    // first command need not read them again.
    bool FConfigRecemLida = false;
    // What the running CancelarNota keeps for its success record.
    struct TkvoCancelamentoSucesso {
        std::string DataCancelamento, Protocolo, CSV;
        std::string Fluxo;
        bool ConsultarApos = true;
    } FCancelamento;
};

template <class F>
auto TkvoNFSe::ExecutarOperacao(const std::string& aMetodo, TkvoQuadroOperacao aQuadro,
                                F&& aCorpo,
                                const std::function<void(const std::exception&)>& aAoFalhar)
    -> decltype(aCorpo()) {
    RegistrarOperacao(aMetodo);
    std::unique_ptr<TkvoRestauradorCidadeNFSe> restaurador;
    if (aQuadro.LayoutAlternativo) restaurador = VerificarLayoutAlternativo();
    try {
        if (aQuadro.Prologo) PrepararOperacao();
        return aCorpo();
    } catch (const std::exception& e) {
        const auto* sistema = dynamic_cast<const rtl::Exception*>(&e);
        RegistrarErroOperacao(aMetodo, sistema ? sistema->ClassName() : "Exception");
        if (aAoFalhar) {
            try {
                aAoFalhar(e);
            } catch (...) {
                // The log line is lost; the operation's own error is what the host must see.
            }
        }
        throw;
    }
}

}  // namespace kvo
