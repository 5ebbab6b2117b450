// The engine component's construction, properties, per-city lookups that belong to no other
// unit and certificates. City settings: kvoCustomNFSeLocais.cpp; configuration file:
// kvoCustomNFSeConfig.cpp; addresses, SOAP post and logs: kvoCustomNFSeTransporte.cpp; print
// settings and actions: kvoCustomNFSeImpressao.cpp; XML operations and utilities:
// kvoCustomNFSeXml.cpp and kvoCustomNFSeUtils.cpp.
#include "engine/kvoCustomNFSe.h"

#include "engine/kvoCollection.h"

#include <utility>

#include "engine/kvoNfsePrint.h"
#include "engine/kvoTelemetria.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Compared by exact text in IsComponenteNacional, so the section name alone decides between the
// national and the municipal variant.
constexpr const char* kSectionNacional = "NFSENACIONAL";

}  // namespace

// Both owned objects are created in the initializer list because their accessors dereference the
// pointers without a check. The virtual setters called in the body run this class's versions,
// since no derived part exists yet.
TkvoCustomNFSe::TkvoCustomNFSe()
    : FConfiguracoesWebService(std::make_unique<TConfiguracoesWebService>()),
      FPrintNfseDatasets(std::make_unique<TkvoPrintNfseDatasets>()) {
    SetSectionINI("NFSE");
    SetAmbiente(akHomologacao);
    SetArquivoLocais("nfseLocais.ini");
    SetCNPJ("");
    SetInscricaoMunicipal("");
    SetMappingFileName("Mapping.txt");
    SetValidarEsquemaAntesEnvio(false);
    SetRemoverAcentos(true);
    SetSalvarLogsEmDisco(true);
}

TkvoCustomNFSe::~TkvoCustomNFSe() {
    // The process-wide usage recorder goes with each engine; the next one starts a new recorder.
    ReleaseTelemetriaInstance();
}

bool TkvoCustomNFSe::IsComponenteNacional() const { return SectionINI() == kSectionNacional; }

// The name follows the section at the time of the call, so changing SectionINI afterwards changes
// the answer.
std::string TkvoCustomNFSe::GetConfigFileName() {
    return IsComponenteNacional() ? "nfseNacionalConfig.ini" : "nfseConfig.ini";
}

// The path is stored as given and resolved on each read, so lookups go through this getter and not
// through the field.
std::string TkvoCustomNFSe::ArquivoLocais() const { return ResolveRelativePath(FArquivoLocais); }

void TkvoCustomNFSe::SetConfiguracoesWebService(std::unique_ptr<TConfiguracoesWebService> aValue) {
    // Checked before the move, so a refused null leaves the current settings in place.
    if (!aValue)
        throw EkvoNFSeCheckParams("As configurações de web service não foram instanciadas.");
    // The previous settings object is destroyed here; a reference obtained earlier from
    // ConfiguracoesWebService() must not be used after this.
    FConfiguracoesWebService = std::move(aValue);
}

bool TkvoCustomNFSe::isValidarEsquemaXmlEnvio() {
    // Only the exact text "1" turns validation on: a missing key reads as "0", and a value such as
    // "true" counts as off.
    return ReadCityIniString(ArquivoLocais(), Cidade(), "ValidarEsquemaXmlEnvio", "0", Ambiente()) ==
           "1";
}

std::string TkvoCustomNFSe::ObterCodigoCancelamentoDefault(const std::string& /*aLocais*/,
                                                           const std::string& /*aCidade*/,
                                                           const std::string& aCodigoInformado,
                                                           const std::string& aCodigoDefault) {
    const std::string informado = rtl::Trim(aCodigoInformado);
    // Trimming serves the test only. " 0 " falls through to the city's default, while " 2 " is
    // returned with its blanks and "00" counts as a given code.
    if (!informado.empty() && informado != "0") return aCodigoInformado;
    return ReadCityIniString(ArquivoLocais(), Cidade(), "CodigoCancelamentoDefault", aCodigoDefault,
                             Ambiente());
}

std::string TkvoCustomNFSe::InscricaoMunicipal() {
    std::string im = FInscricaoMunicipal;
    // Cuts at the first hyphen: "12.345-6" becomes "12.345". Without a hyphen, find gives npos and
    // substr keeps the whole text. This must come before the mask removal, which deletes the
    // hyphen: in the other order the check digit would stay and give "123456" instead of "12345".
    if (ReadCityIniString(ArquivoLocais(), Cidade(), "RemoveDigitoVerificadorIM", "", Ambiente()) ==
        "1")
        im = im.substr(0, im.find('-'));
    if (ReadCityIniString(ArquivoLocais(), Cidade(), "SemMascaraIM", "", Ambiente()) == "1") {
        std::string plain;
        // Only the listed punctuation is dropped; letters, blanks and leading zeros stay.
        for (const char c : im)
            if (std::string_view("/-.@#$%&,;\\").find(c) == std::string_view::npos) plain.push_back(c);
        im = std::move(plain);
    }
    return im;
}

std::string TkvoCustomNFSe::ObterNomeCompletoArquivoDeRecurso(const std::string& aNomeRecurso,
                                                              TkvoTipoRecurso aTipoRecurso) {
    // An empty collection name is taken to mean that the city settings have not been loaded yet.
    // The search below needs both the collection and the layout version folder, so they are loaded
    // first.
    if (ConfiguracoesWebService().CollectionName().empty()) LoadLocaisConfig();
    const TConfiguracoesWebService& ws = ConfiguracoesWebService();
    return FindTemplateOrSchemaFile(DiretorioTemplates(), DiretorioEsquemas(),
                                    GetCitySection(Cidade(), ArquivoLocais(), Ambiente()),
                                    ws.CollectionName(), aNomeRecurso, aTipoRecurso,
                                    ws.VersaoManual(), CollectionFactory().PastaColecaoBase(ws.CollectionName()));
}

std::string TkvoCustomNFSe::ObterDiretorioTemplatesCidade() {
    // The last folder is the section GetCitySection returns for the city, settings file and
    // environment, not Cidade() itself.
    return AddTrailingBackslash(ExpandFilePath(DiretorioTemplates())) +
           AddTrailingBackslash(GetCitySection(Cidade(), ArquivoLocais(), Ambiente()));
}

std::string TkvoCustomNFSe::LoadTemplate(const std::string& AXMLFileName) {
    // The base class is named explicitly because an unqualified call would come back to this
    // override without end. It receives the full path already found for the city.
    return TkvoNFSeGov::LoadTemplate(ObterNomeCompletoArquivoDeRecurso(AXMLFileName, strTemplate));
}

std::string TkvoCustomNFSe::GetCaminhoArquivosS3() const {
    // The data-file host is a deployment setting: no address is built in.
    static constexpr const char* kCaminhoArquivosS3Padrao = "";
    static constexpr const char* kCaminhoArquivosS3PadraoNacional = "";
    // A value of blanks only counts as unset; any other is returned untrimmed.
    if (!rtl::Trim(FCaminhoArquivosS3).empty()) return FCaminhoArquivosS3;
    return IsComponenteNacional() ? kCaminhoArquivosS3PadraoNacional : kCaminhoArquivosS3Padrao;
}

void TkvoCustomNFSe::SetMappingFileName(const std::string& aValue) {
    if (aValue != FMappingFile) FMappingFile = aValue;
}

// ---- certificates and transport object -----------------------------------------------------

void TkvoCustomNFSe::ListarCertificadosSerial(rtl::TStringList* aList, const std::string& aDelimiter) {
    const std::string delimiter = aDelimiter.empty() ? " | " : aDelimiter;
    if (!aList) throw EkvoNFSeCheckParams("A lista do certificado não foi instanciada. ");
    std::string listed;
    try {
        // Collected in a local first, so aList keeps its old lines when reading the certificates
        // fails.
        listed = GetGov().ListCertificatesWithSerial(delimiter);
    } catch (const std::exception& e) {
        throw EkvoCertStoreException(rtl::ExceptionMessage(e));
    }
    aList->SetText(listed);
}

// The flag is held by the transport object; the engine keeps no copy of its own.
bool TkvoCustomNFSe::DiagnosticMode() { return GetGov().DiagnosticMode(); }

void TkvoCustomNFSe::SetDiagnosticMode(bool aValue) { GetGov().SetDiagnosticMode(aValue); }

}  // namespace kvo
