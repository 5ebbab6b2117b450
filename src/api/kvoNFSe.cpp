/*
 * Puts one API object in front of the invoice engine: settings are passed on to the engine and
 * mostly mirrored in fields, and operations become engine commands run by name. PrepararOperacao
 * readies paths, temporary files and configuration; the ViaProxy methods then check their
 * arguments and go through ExecutarViaProxy, and the query and cancel ones unwrap the answer with
 * DesescaparResposta. Telemetry and the application log run alongside. Telemetry failures are
 * swallowed, whereas a log failure can stop an operation until FLoteEnviado is set. The lazily
 * created temporary folder lives until the destructor.
 */
#include "api/kvoNFSe.h"

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "converter/kvoConverterX.h"
#include "engine/kvoTelemetria.h"
#include "framework/kvoCollectionRegistry.h"
#include "foundation/kvoCriptografia.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Sent to telemetry as written and used in lower case as a folder name, so changing it also moves
// the diagnostic files.
constexpr const char* kProduto = "NFSE";
constexpr const char* kCrLf = "\r\n";

// Reads the clock on each call, so two calls within one log statement can yield different
// instants.
std::string Agora(std::string_view aPadrao) { return rtl::FormatDateTime(aPadrao, rtl::Now()); }

}  // namespace

// ---- construction ---------------------------------------------------------------------------

TkvoNFSe::TkvoNFSe()
    : FCoInitResult(CoInitialize(nullptr)),
      FComponenteNFSe(TkvoNFSeGov::Create<TkvoNFSeBase>()),
      FGov(std::make_unique<TkvoBaltrix>()) {
    // The collections are registered with the first API object of the process, so that every
    // host (the COM server or a program linking the library) finds its city's collection.
    RegisterAllCollections();
}

// The explicit resets fix the order of teardown whatever order the fields are declared in:
// returned records first, then the engine, then the helpers.
TkvoNFSe::~TkvoNFSe() {
    RetornoWS.Clear();
    RetornoWSNotasTomadas.Clear();
    FComponenteNFSe.reset();
    FConverterX.reset();
    FUtils.reset();
    FGov.reset();
    LoteEnvioRps.Clear();
    ReleaseTelemetriaInstance();
    // The name stays empty until DiretorioTemporario first creates the folder, so an object that
    // never needed one has nothing to delete.
    if (!FDiretorioTemporario.empty()) rtl::RemoveTree(FDiretorioTemporario);
    if (FCoInitResult == S_OK) CoUninitialize();
}

// ---- properties -----------------------------------------------------------------------------

// The engine may refuse a value: the field takes it only once the engine has, so that a
// refused write changes nothing.
#define KVO_PROPRIEDADE(Nome, Tipo)                      \
    void TkvoNFSe::Set##Nome(Tipo v) {                   \
        FComponenteNFSe->Set##Nome(v);                   \
        F##Nome = v;                                     \
    }
// Both copies are read later: MontarParametrosConversao and the telemetry use fields such as
// FAmbiente and FCNPJ, while ExtrasParaLog and LogFalha ask the engine. Assigning a field directly
// would let the two drift apart, so code in this class should go through the setters too.
KVO_PROPRIEDADE(Cidade, const std::string&)
KVO_PROPRIEDADE(InscricaoMunicipal, const std::string&)
KVO_PROPRIEDADE(DiretorioLogErro, const std::string&)
KVO_PROPRIEDADE(CNPJ, const std::string&)
KVO_PROPRIEDADE(DiretorioLog, const std::string&)
KVO_PROPRIEDADE(Usuario, const std::string&)
KVO_PROPRIEDADE(Proxy, const std::string&)
KVO_PROPRIEDADE(Senha, const std::string&)
KVO_PROPRIEDADE(PinCode, const std::string&)
KVO_PROPRIEDADE(CaminhoCertificado, const std::string&)
KVO_PROPRIEDADE(SenhaCertificado, const std::string&)
KVO_PROPRIEDADE(HttpLibs, const std::string&)
KVO_PROPRIEDADE(ParametrosExtras, const std::string&)
KVO_PROPRIEDADE(LogoTipoEmitente, const std::string&)
KVO_PROPRIEDADE(Arquivos, const std::string&)
KVO_PROPRIEDADE(Ambiente, TAmbienteKind)
KVO_PROPRIEDADE(TimeOut, int)
KVO_PROPRIEDADE(TipoCertificado, TCertificadoKind)
KVO_PROPRIEDADE(ModoAtualizarArquivos, TModoAtualizarArquivosKind)
KVO_PROPRIEDADE(IgnoreInvalidCertificates, bool)
KVO_PROPRIEDADE(RemoverAcentos, bool)
KVO_PROPRIEDADE(SalvarLogsEmDisco, bool)
KVO_PROPRIEDADE(DiagnosticMode, bool)
KVO_PROPRIEDADE(ConexaoSegura, bool)
KVO_PROPRIEDADE(ArquivoServidoresHom, const std::string&)
KVO_PROPRIEDADE(ArquivoServidoresProd, const std::string&)
KVO_PROPRIEDADE(ArquivoCamposCustomizados, const std::string&)
KVO_PROPRIEDADE(DiretorioTemplates, const std::string&)
KVO_PROPRIEDADE(DiretorioEsquemas, const std::string&)
KVO_PROPRIEDADE(MappingFileName, const std::string&)
#undef KVO_PROPRIEDADE

TkvoCertStrings& TkvoNFSe::NomeCertificado() { return FComponenteNFSe->NomeCertificado(); }

// Replaces the contents of the engine's list and not the list object, so a reference obtained
// earlier from NomeCertificado() shows the new names. The names travel as lines of text.
void TkvoNFSe::SetNomeCertificado(const rtl::TStringList& v) {
    const std::string texto = v.Text();  // v may be the engine's own list
    FComponenteNFSe->NomeCertificado().SetText(texto);
}

TkvoEmailSettings& TkvoNFSe::EmailSettings() { return FComponenteNFSe->EmailSettings(); }

void TkvoNFSe::SetEmailSettings(const TkvoEmailSettings& v) {
    // The engine receives ownership of a fresh copy, and the caller's object stays its own. The
    // copy is complete before the engine is called, so passing the engine's current settings back
    // in works.
    FComponenteNFSe->SetEmailSettings(std::make_unique<TkvoEmailSettings>(v));
}

TOnLogEvent TkvoNFSe::OnLog() const { return FComponenteNFSe->OnLog(); }
void TkvoNFSe::SetOnLog(TOnLogEvent v) { FComponenteNFSe->SetOnLog(std::move(v)); }

// The two last-exchange logs and DiretorioXmlImpressao have no field here; reads and writes go
// straight to the engine, so a value the engine stores itself is visible at once.
std::string TkvoNFSe::UltimoLogEnvio() const { return FComponenteNFSe->UltimoLogEnvio(); }
void TkvoNFSe::SetUltimoLogEnvio(const std::string& v) { FComponenteNFSe->SetUltimoLogEnvio(v); }
std::string TkvoNFSe::UltimoLogResposta() const { return FComponenteNFSe->UltimoLogResposta(); }
void TkvoNFSe::SetUltimoLogResposta(const std::string& v) {
    FComponenteNFSe->SetUltimoLogResposta(v);
}
std::string TkvoNFSe::DiretorioXmlImpressao() const { return FComponenteNFSe->DiretorioXmlImpressao(); }
void TkvoNFSe::SetDiretorioXmlImpressao(const std::string& v) {
    FComponenteNFSe->SetDiretorioXmlImpressao(v);
}

// Not const, because the default is filled in on first read. The result is never empty.
const std::string& TkvoNFSe::DelimitadorDoCampoCSV() {
    if (FDelimitadorDoCampoCSV.empty()) FDelimitadorDoCampoCSV = ";";
    return FDelimitadorDoCampoCSV;
}
void TkvoNFSe::SetDelimitadorDoCampoCSV(const std::string& v) {
    // Writing an empty text restores the default, so a CSV without a field separator cannot be
    // configured: after setting "" the getter returns ";".
    FDelimitadorDoCampoCSV = v.empty() ? ";" : v;
}
const std::string& TkvoNFSe::DelimitadorDaLinhaCSV() {
    if (FDelimitadorDaLinhaCSV.empty()) FDelimitadorDaLinhaCSV = kCrLf;
    return FDelimitadorDaLinhaCSV;
}
void TkvoNFSe::SetDelimitadorDaLinhaCSV(const std::string& v) {
    // An empty text means CR LF here, matching what the getter fills in for a value never set.
    FDelimitadorDaLinhaCSV = v.empty() ? kCrLf : v;
}

// ---- shared services ------------------------------------------------------------------------

void TkvoNFSe::VerificarComponente() const {
    // Reports a missing engine as an exception the caller can handle instead of a null
    // dereference. ExecutarViaProxy calls it before it touches the engine.
    if (!FComponenteNFSe) throw EkvoNFSeProxyException("Componente NFSe não instanciado");
}

TkvoGovUtils& TkvoNFSe::GetGovUtils() {
    // Built on first use and shared by the telemetry and application logs; the returned reference
    // is valid until the destructor resets FUtils.
    if (!FUtils) FUtils = std::make_unique<TkvoGovUtils>();
    return *FUtils;
}

std::string TkvoNFSe::GetPadrao() { return FComponenteNFSe->ConfiguracoesWebService().CollectionName(); }

bool TkvoNFSe::TelemetriaHabilitada() const {
    // Needs diagnostic mode and a log folder, since the event's directory is built from that
    // folder. A path made only of blanks counts as none.
    return FDiagnosticMode && !rtl::Trim(FDiretorioLog).empty();
}

// City and collection are accepted but not forwarded, hence the unnamed parameters. An empty
// endpoint ends the call before any event is produced.
void TkvoNFSe::TelemetryEvent(const std::string& aDiretorio, const std::string& aInstalacao,
                              const std::string& aCnpj, const std::string& aProduto,
                              const std::string& aInstalacao2, const std::string& aAcao,
                              const std::string& aVersao, const std::string& /*aCidade*/,
                              const std::string& /*aPadrao*/) {
    const std::shared_ptr<TkvoTelemetria> telemetria = TelemetriaInstance();
    if (telemetria->Endpoint().empty()) return;
    telemetria->Evento(aDiretorio, aInstalacao, aCnpj, aProduto, aInstalacao2, aAcao, aVersao);
}

void TkvoNFSe::EnviarTelemetria(const std::string& aCnpj, const std::string& aAcao) {
    if (!TelemetriaHabilitada()) return;
    try {
        // With FDiretorioLog "/var/log/x" the text before FixSlash is
        // "/var/log/x\diagnosticmode\nfse\"; FixSlash then receives the whole path, including the
        // part the host supplied.
        const std::string diretorio =
            rtl::FixSlash(FDiretorioLog + "\\diagnosticmode\\" + rtl::LowerCase(kProduto) + "\\");
        TelemetryEvent(diretorio, "", aCnpj, kProduto, "", aAcao, Versao(), FCidade, GetPadrao());
    } catch (const std::exception& e) {
        try {
            // Records the kernel thread id rather than the process id, which separates the lines
            // of hosts that work from several threads.
            const std::string linha = "[" + Agora("dd/mm/yyyy hh:nn:ss:zzz") + "] " +
                                      rtl::IntToStr(::gettid()) + " - " + ClassName() +
                                      ": Ocorreu um problema ao enviar dados para telemetria: " +
                                      e.what();
            GetGovUtils().AppendToFile(
                linha, rtl::FixSlash(FComponenteNFSe->DiretorioLogErro()) + "nfse_exception.log");
        } catch (...) {
            // Telemetry never makes an operation fail, not even through its own log line.
        }
    }
}

void TkvoNFSe::RegistrarOperacao(const std::string& aMetodo) { EnviarTelemetria(FCNPJ, aMetodo); }

void TkvoNFSe::RegistrarErroOperacao(const std::string& aMetodo, const std::string& aClasse) {
    // An empty CNPJ is replaced by fourteen zeros, the length of a real one, and the action
    // combines method and exception class, as in "Enviar.Exception". RegistrarOperacao sends the
    // CNPJ as it is.
    EnviarTelemetria(FCNPJ.empty() ? "00000000000000" : FCNPJ, aMetodo + "." + aClasse);
}

// Derives five settings from FArquivos: with "/opt/nfse" the first becomes
// "/opt/nfse/nfseServidoresHom.ini". PrepararOperacao calls this each time, so values a host gave
// those five properties are overwritten when an operation is prepared.
void TkvoNFSe::ConfigurarCaminhosArquivos() {
    const std::string base = rtl::FixSlash(FArquivos);
    SetArquivoServidoresHom(base + "/nfseServidoresHom.ini");
    SetArquivoServidoresProd(base + "/nfseServidoresProd.ini");
    SetDiretorioTemplates(base + "/Templates");
    SetDiretorioEsquemas(base + "/Esquemas");
    SetArquivoCamposCustomizados(base + "/Esquemas/Orfeno/nfseCustomizadosImpressao.ini");
}

const std::string& TkvoNFSe::DiretorioTemporario() {
    // If creating the folder throws, the field stays empty and the next call tries again.
    if (FDiretorioTemporario.empty()) FDiretorioTemporario = rtl::MakePrivateTempDir("NFSe-");
    return FDiretorioTemporario;
}

void TkvoNFSe::LimparCachesTemporarios() {
    // Only what this object's private folder holds; links inside it are removed, never
    // followed. Whatever cannot be removed stays and the operation goes on.
    std::error_code erro;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception. Creating the folder happens outside that protection, inside
    // DiretorioTemporario().
    for (const auto& entrada : std::filesystem::directory_iterator(DiretorioTemporario(), erro))
        rtl::RemoveTree(entrada.path().string());
}

// The paths come first so that the engine already holds this operation's file locations when
// LoadLocaisConfig runs.
void TkvoNFSe::PrepararOperacao() {
    ConfigurarCaminhosArquivos();
    LimparCachesTemporarios();
    FComponenteNFSe->LoadLocaisConfig();
}

// A null result means no alternative layout was chosen. Otherwise the caller owns the restorer and
// decides how long it lives. The log line reads the city from the engine after the switch, so it
// can differ from FCidade.
std::unique_ptr<TkvoRestauradorCidadeNFSe> TkvoNFSe::VerificarLayoutAlternativo() {
    auto restaurador = FComponenteNFSe->UsarLayoutAlternativo(FComponenteNFSe->ParametrosExtras());
    if (restaurador)
        LogAplicacao("Usando o layout alternativo \"" + FComponenteNFSe->Cidade() + "\"");
    return restaurador;
}

// Follows DiretorioLogErro, not DiretorioLog: "/var/erros" gives "/var/erros/ApplicationLog/", and
// a blank setting falls back to the host program's folder.
std::string TkvoNFSe::DiretorioLogAplicacao() const {
    const std::string base = rtl::Trim(FDiretorioLogErro).empty()
                                 ? rtl::HostProgramDir()
                                 : rtl::IncludeTrailingPathDelimiter(
                                       rtl::ExpandFileName(rtl::FixSlash(FDiretorioLogErro)));
    return rtl::IncludeTrailingPathDelimiter(base) + "ApplicationLog/";
}

// Appends to one file per day. Until FLoteEnviado is set a failure here reaches the caller, so an
// operation that cannot be logged stops before its batch goes out.
void TkvoNFSe::LogAplicacao(const std::string& aMensagem) {
    try {
        const std::string pasta = DiretorioLogAplicacao();
        if (!rtl::ForceDirectories(pasta, rtl::kPrivateFolderMode))
            throw EkvoNFSeException("Não foi possível criar a pasta do log da aplicação: " + pasta);
        // In these patterns nn stands for minutes, because mm is already the month.
        GetGovUtils().AppendToFile("[" + Agora("dd/mm/yyyy hh:nn:ss:zzz") + "] - " + aMensagem,
                                   pasta + Agora("yyyy-mm-dd") + ".log");
    } catch (const std::exception&) {
        // Once the batch is with the municipality, a log that cannot be written must not make
        // the host believe the send failed.
        if (!FLoteEnviado) throw;
    }
}

// Log texts should take the extras from here and not from ParametrosExtras, which returns them
// unmasked.
std::string TkvoNFSe::ExtrasParaLog() { return MaskExtrasSecrets(FComponenteNFSe->ParametrosExtras()); }

// For homologation, synchronous sending and extras "A=1" the result is
// "Ambiente=2;EnvioSincrono=True;A=1". Any other environment value yields Ambiente=1. The extras
// come last and are not checked for repeated keys.
std::string TkvoNFSe::MontarParametrosConversao(bool aSincrono) {
    std::string texto = FAmbiente == akHomologacao ? "Ambiente=2;" : "Ambiente=1;";
    if (aSincrono) texto += "EnvioSincrono=True;";
    return texto + FComponenteNFSe->ParametrosExtras();
}

std::string TkvoNFSe::CarregarRQ4(const std::string& aRq4) {
    if (aRq4.empty()) return {};
    // The argument may be a path or the batch text itself. Whatever does not name an existing file
    // is taken as content, so a mistyped path is passed on as if it were the batch.
    if (!rtl::FileExists(rtl::ExpandFileName(rtl::FixSlash(aRq4)))) return aRq4;
    rtl::TStringList linhas;
    linhas.LoadFromFile(rtl::ExpandFileName(rtl::FixSlash(aRq4)));
    // Set after loading, so Text() joins the lines with CR LF whichever line ends the file had.
    linhas.LineBreak = kCrLf;
    return linhas.Text();
}

std::string TkvoNFSe::DecodificarQuebrasLinha(const std::string& aTexto) {
    return rtl::StringReplace(aTexto, "<!--CRLF-->", kCrLf, rtl::rfReplaceAll);
}

void TkvoNFSe::RegistrarFalhaFluxo(const std::string& aMetodo, const std::exception& e,
                                   const std::function<std::string()>& aLinha) {
    // Only rtl::Exception carries its own class name; any other standard exception is recorded as
    // "Exception".
    const auto* sistema = dynamic_cast<const rtl::Exception*>(&e);
    RegistrarErroOperacao(aMetodo, sistema ? sistema->ClassName() : "Exception");
    try {
        // The line arrives as a function so that building it also happens inside the try: an error
        // while composing the text cannot replace the operation's own error.
        LogAplicacao(aLinha());
    } catch (...) {
        // The host must see the operation's own error, not the log's.
    }
}

// Calls LogAplicacao without a guard of its own, so before the batch is sent a failing log can
// throw from here. RegistrarFalhaFluxo provides that guard for text built through its callback.
void TkvoNFSe::LogFalha(const std::string& aOperacao, const std::exception& e) {
    LogAplicacao("Exception: " + std::string(e.what()) + " - Erro ao executar o método " +
                 aOperacao + ", Parâmetros utilizados: Cidade: \"" + FComponenteNFSe->Cidade() +
                 "\", Extras: \"" + ExtrasParaLog() + "\"");
}

// ---- engine commands run by name ----------------------------------------------------------------

std::string TkvoNFSe::ExecutarViaProxy(
    const char* aComando, std::initializer_list<std::pair<const char*, std::string_view>> aParams,
    const std::string* aExtrasSeDeclarado) {
    VerificarComponente();
    // FConfigRecemLida spares one configuration read: the first command after a load takes the
    // variant for configuration already read, and later ones use the ordinary lookup. The flag is
    // cleared only after the lookup succeeds, so a lookup that throws leaves it set.
    TkvoCollectionItem& comando = FConfigRecemLida ? FComponenteNFSe->ComandoComConfigLida(aComando)
                                                   : FComponenteNFSe->Comando(aComando);
    FConfigRecemLida = false;
    for (const auto& [nome, valor] : aParams) comando.Parametros().SetParametroByName(nome, valor);
    // Not every command declares Extras, so a caller unsure of it passes the text by pointer and
    // it is set only where the parameter exists.
    if (aExtrasSeDeclarado && comando.Parametros().ParametroExiste("Extras"))
        comando.Parametros().SetParametroByName("Extras", *aExtrasSeDeclarado);
    std::string resposta = FComponenteNFSe->ExecutarComandoObtido(aComando, comando);
    // The command kept the batch it was given; nothing reads it again, and the next steps of
    // a send would carry it along (several MB).
    if (comando.Parametros().ParametroExiste("XML")) comando.Parametros().SetParametroByName("XML", "");
    return resposta;
}

std::string TkvoNFSe::DesescaparResposta(const std::string& aResposta, bool aPorComando) {
    // An answer holding a SOAP fault is returned untouched, so the caller still sees the fault
    // text.
    if (rtl::ContainsText(aResposta, "</faultstring>")) return aResposta;
    if (!aPorComando) return TkvoCustomNFSe::ExtractEscapedContent(aResposta);
    // Lets the engine's command do the unwrapping instead of the static helper. ExecutarViaProxy
    // never calls back into this method, so there is no recursion.
    return ExecutarViaProxy("ExtractEscapedContent", {{"XML", aResposta}});
}

std::string TkvoNFSe::GerarXMLPorRQ4ViaProxy(const std::string& aArquivoRQ4,
                                             const std::string& aExtras) {
    return ExecutarViaProxy("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", aArquivoRQ4}, {"Extras", aExtras}});
}

// Generating, signing and sending return the command's answer as it comes, without
// DesescaparResposta.
std::string TkvoNFSe::AssinarXMLViaProxy(const std::string& aXML, const std::string& aExtras) {
    return ExecutarViaProxy("AssinarXML_ViaProxy", {{"XML", aXML}, {"Extras", aExtras}});
}

std::string TkvoNFSe::EnviarViaProxy(const std::string& aXML, const std::string& aExtras) {
    return ExecutarViaProxy("Enviar_ViaProxy", {{"XML", aXML}, {"Extras", aExtras}});
}

std::string TkvoNFSe::EnviarSincronoViaProxy(const std::string& aXML, const std::string& aExtras) {
    return ExecutarViaProxy("EnviarSincrono_ViaProxy", {{"XML", aXML}, {"Extras", aExtras}});
}

std::string TkvoNFSe::ConsultarLoteViaProxy(const std::string& aProtocolo,
                                            const std::string& aExtras) {
    return DesescaparResposta(
        ExecutarViaProxy("ConsultarLote_ViaProxy", {{"Protocolo", aProtocolo}, {"Extras", aExtras}}),
        false);
}

std::string TkvoNFSe::ConsultarSituacaoLoteViaProxy(const std::string& aProtocolo,
                                                    const std::string& aExtras) {
    // Extras go by pointer because this command may not declare them; the batch query above sets
    // them unconditionally.
    return DesescaparResposta(
        ExecutarViaProxy("ConsultarSituacaoLoteRPS", {{"Protocolo", aProtocolo}}, &aExtras), false);
}

std::string TkvoNFSe::ConsultarNotaViaProxy(const std::string& aNumeroNota,
                                            const std::string& aExtras) {
    if (aNumeroNota.empty())
        throw EkvoNFSeCheckParams("Parâmetro \"%s\" não possui valor", {"aNumeroNota"});
    return DesescaparResposta(
        ExecutarViaProxy("ConsultarNota_ViaProxy", {{"NumeroNota", aNumeroNota}, {"Extras", aExtras}}),
        true);
}

std::string TkvoNFSe::ConsultarNFSePorRPSViaProxy(const std::string& aNumeroRPS,
                                                  const std::string& aSerieRPS,
                                                  const std::string& aTipoRPS,
                                                  const std::string& aExtras) {
    if (aNumeroRPS.empty())
        throw EkvoNFSeCheckParams("Parâmetro \"%s\" não possui valor", {"aNumeroRPS"});
    long long numero = 0;
    // The parsed number is discarded: the call only proves that the text is an integer, and the
    // command receives the original text with any leading zeros.
    if (!rtl::TryStrToInt64(aNumeroRPS, numero))
        throw EkvoNFSeCheckParams("Parâmetro inválido: %s", {"aNumeroRPS"});
    // Counts characters, not digits of the value: "0000000000000001" is the number 1 but has 16
    // characters and is refused.
    if (aNumeroRPS.size() >= 16)
        throw EkvoNFSeCheckParams("Número do RPS não deve ter mais do que 15 caracteres");
    // The series is formatted for the engine's current city and environment, so an alternative
    // layout in force affects it.
    const std::string serie =
        FormatSerieZeros(aSerieRPS, FComponenteNFSe->ArquivoLocais(), FComponenteNFSe->Cidade(),
                         FComponenteNFSe->Ambiente());
    return DesescaparResposta(ExecutarViaProxy("ConsultarNFSePorRPS_ViaProxy",
                                               {{"NumeroRPS", aNumeroRPS},
                                                {"SerieRPS", serie},
                                                {"TipoRPS", aTipoRPS},
                                                {"Extras", aExtras}}),
                              true);
}

// The extras pass through AtribuirCodigoCancelamento first, so the command may receive a different
// text from the one the caller gave.
std::string TkvoNFSe::CancelarNotaViaProxy(const std::string& aChaveNota,
                                           const std::string& aExtras) {
    return DesescaparResposta(
        ExecutarViaProxy("CancelarNota_ViaProxy",
                         {{"ChaveNota", aChaveNota}, {"Extras", AtribuirCodigoCancelamento(aExtras)}}),
        false);
}

void TkvoNFSe::RequestAutoUpdaterLocal(const std::string& aVersao, const std::string& aProduto,
                                       const std::string& aParametros, const std::string& aMetodo,
                                       const std::string& aEndpoint, long long aLimite,
                                       long aProcessId, std::string& aResposta) {
    try {
        FGov->RequestAutoUpdaterLocal(aVersao, aProduto, aParametros, aMetodo, aEndpoint, aLimite,
                                      aProcessId, aResposta);
    } catch (const EBaltrixError& e) {
        // Only EBaltrixError is translated, keeping its message; other exceptions pass through
        // unchanged. The answer comes back through aResposta.
        throw EkvoNFSeAutoUpdaterException(
            "Não foi possível solicitar a atualização ao atualizador local: " +
            std::string(e.what()));
    }
}

}  // namespace kvo
