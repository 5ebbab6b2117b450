// The engine's city: the built-in city list, the Cidade setter that resolves a key through it,
// and LoadLocaisConfig, which reads the city's section of the city settings file.
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoCidadesUtils.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// ---- built-in city list --------------------------------------------------------------------

// The ASCII letter of a Latin-1 letter (U+00C0..U+00FF), 0 for other code points.
char BaseLetter(char32_t cp) {
    // U+00C0..U+00FF; '\0' for the signs that are no letters (×, ÷) and the ones without a
    // base letter.
    static constexpr char kLatin1[] =
        "AAAAAAACEEEEIIII"   // À..Ï (Æ taken as A)
        "DNOOOOO\0OUUUUYTS"  // Ð..ß
        "aaaaaaaceeeeiiii"   // à..ï
        "dnooooo\0ouuuuyty";  // ð..ÿ
    if (cp < 0xC0 || cp > 0xFF) return 0;
    return kLatin1[cp - 0xC0];
}

// The city key of a municipality: its name in upper case without blanks, accents, punctuation
// and hyphens, followed by the state letters ("Entre-Ijuís", "RS" gives "ENTREIJUISRS").
std::string CityKey(std::string_view aNome, std::string_view aUF) {
    std::string key;
    for (const char32_t cp : rtl::ToCodePoints(aNome)) {
        char c = cp < 0x80 ? static_cast<char>(cp) : BaseLetter(cp);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key.push_back(c);
    }
    return key + std::string(aUF);
}

// Older keys and aliases kept beside the generated ones: keys without the state letters, keys
// of a provider variant of a city, keys with the hyphen of the city name, and alias rows (a
// value that is itself a key). Only these are known; the complete set of older keys of earlier
// installations was never published.
constexpr std::string_view kChavesAntigas[] = {
    "BAURU=3506003",        "BELEM=1501402",        "BLUMENAU=4202404",
    "CURITIBA=4106902",     "BARUERISPWS=3505708",  "JOINVILLEUP=4209102",
    "XIQUE-XIQUEBA=2933604", "BAURUSP=BAURU",       "BELEMPA=BELEM",
    "BLUMENAUSC=BLUMENAU",  "CAMBE=CAMBEPR",        "ENTRE-IJUISRS=ENTREIJUISRS",
};

// Built once per process: one KEY=IBGE code row per municipality of the embedded table, in
// its order, then the older keys. An older row whose key was generated replaces that row's
// value where it stands, so that the alias is the row a lookup finds first.
const rtl::TStringList& BuiltInLocalList() {
    static std::once_flag once;
    static rtl::TStringList list;
    std::call_once(once, [] {
        for (const TkvoCidadeIBGE& city : CitiesIBGERows())
            list.Add(CityKey(city.NomeMunicIBGE, city.UF) + "=" + city.CodIBGE);
        for (const std::string_view row : kChavesAntigas) {
            const size_t eq = row.find('=');
            const std::string_view name = row.substr(0, eq);
            const int index = list.IndexOfName(name);
            if (index >= 0)
                list.SetValueFromIndex(index, row.substr(eq + 1));
            else
                list.Add(row);
        }
    });
    return list;
}

constexpr const char* kLocaisIniError = "Erro ao carregar ArquivoNFSeLocais: %s";

// "dd/mm/yyyy hh:nn:ss:zzz" of the current local time.
std::string LogTimestamp() { return rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss:zzz", rtl::Now()); }

}  // namespace

void TkvoCustomNFSe::LoadLocalList() { GetLocalList().AddStrings(BuiltInLocalList()); }

void TkvoCustomNFSe::SetCidade(const std::string& aValue) {
    if (aValue.empty()) return;
    const rtl::TStringList& list = GetLocalList();
    if (const int index = list.IndexOfName(aValue); index >= 0) {
        const std::string target = list.ValueFromIndex(index);
        FLocal = list.IndexOfName(target) >= 0 ? target : aValue;
        return;
    }
    const std::string arquivoLocais = ArquivoLocais();
    if (rtl::FileExists(rtl::ExpandFileName(arquivoLocais))) {
        rtl::TMemIniFile ini;
        LoadCitiesIni(ini, arquivoLocais);
        if (ini.SectionExists(aValue)) {
            FLocal = aValue;
            return;
        }
    }
    if (IsComponenteNacional())
        throw kvoNFSeException::EkvoException(
            "A cidade \"%s\" não está homologada no componente NFSe Nacional, verifique se a "
            "mesma está disponível utilizando o método ConsultarMunicipiosConveniados.",
            {aValue});
    throw kvoNFSeException::EkvoException(
        "Valor inválido para Local: %s. A cidade deve ser configurada com NomeCidade+UF, sem "
        "acentos e/ou espaços. Por exemplo \"SaoPauloSP\" ou \"SalvadorBA\".",
        {aValue});
}

void TkvoCustomNFSe::LoadLocaisConfig() {
    // Paths and the city settings file. A failure here names the file and keeps its cause.
    rtl::TMemIniFile locais;
    try {
        SetArquivos(ExpandFolderPath(Arquivos()));
        SetArquivoLocais(ExpandFilePath(Arquivos() + "nfseLocais.ini"));
        if (IsComponenteNacional()) {
            SetArquivos(ExpandFolderPath(Arquivos()));
            SetArquivoLocais(ExpandFilePath(Arquivos() + "nfseLocaisNacional.ini"));
            SetCidade("NACIONAL");
        }
        SetArquivoLocais(ExpandFilePath(ArquivoLocais()));
        if (!rtl::FileExists(ArquivoLocais()))
            throw rtl::EInOutError("o arquivo não existe.");
        LoadCitiesIni(locais, ArquivoLocais());
    } catch (const std::exception& e) {
        throw EkvoNFSeLocaisIniException(rtl::Format(kLocaisIniError, {ArquivoLocais()}) + " - " +
                                         rtl::ExceptionMessage(e));
    }

    SetArquivoServidoresHom(ExpandFilePath(ArquivoServidoresHom()));
    CheckPropertyFile(ArquivoServidoresHom(), "ArquivoServidoresHom");
    SetArquivoServidoresProd(ExpandFilePath(ArquivoServidoresProd()));
    CheckPropertyFile(ArquivoServidoresProd(), "ArquivoServidoresProd");

    SetArquivoCamposCustomizados(ExpandFilePath(
        AddTrailingBackslash(DiretorioEsquemas()) +
        (IsComponenteNacional() ? "Orfeno/nfseCustomizadosImpressaoNacional.ini"
                                : "Orfeno/nfseCustomizadosImpressao.ini")));
    CheckPropertyFile(ArquivoCamposCustomizados(), "ArquivoCamposCustomizados");

    SetDiretorioEsquemas(AddTrailingBackslash(ExpandFilePath(DiretorioEsquemas())));
    SetDiretorioTemplates(AddTrailingBackslash(ExpandFilePath(DiretorioTemplates())));
    CheckPropertyFolder(DiretorioEsquemas(), "DiretorioEsquemas");
    CheckPropertyFolder(DiretorioTemplates(), "DiretorioTemplates");

    // The file's own city rows extend (or, with an empty value, remove from) the city list.
    rtl::TStringList locaisRows;
    locais.ReadSectionValues("LOCAIS", locaisRows);
    for (int i = 0; i < locaisRows.Count(); ++i)
        GetLocalList().SetValues(locaisRows.Names(i), locaisRows.ValueFromIndex(i));

    if (const rtl::TMemIniFile* config = ConfigINI())
        SetCidade(config->ReadString(SectionINI(), "CIDADE", "CURITIBA"));

    std::string section = Cidade();
    if (Ambiente() == akHomologacao && locais.SectionExists(section + ".HOMOLOGACAO"))
        section += ".HOMOLOGACAO";

    TConfiguracoesWebService& ws = ConfiguracoesWebService();
    ws.SetSoapURI(GetServersIni().ReadString(section, "SoapURI", kSoapURIPadrao));
    SetConexaoSegura(locais.ReadBool(section, "ConexaoSegura", false));
    ws.SetIdTag(locais.ReadString(section, "IdTag", "Id"));
    ws.SetGerarAssinaturaXml(locais.ReadBool(section, "GerarAssinaturaXml", true));
    ws.SetGerarAssinaturaRps(locais.ReadBool(section, "GerarAssinaturaRps", true));
    ws.SetUsarIdCancelamento(locais.ReadBool(section, "UsarIdCancelamento", true));
    ws.SetIdRpsAutomatico(locais.ReadBool(section, "IdRpsAutomatico", true));
    ws.SetUsarIdLoteRps(locais.ReadBool(section, "UsarIdLoteRps", true) || ws.GerarAssinaturaRps());
    ws.SetSoapActionRecepcionarLoteRps(
        locais.ReadString(section, "SoapActionRecepcionarLoteRps", "RecepcionarLoteRps"));
    ws.SetSoapActionConsultarSituacaoLoteRps(
        locais.ReadString(section, "SoapActionConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRps"));
    ws.SetSoapActionConsultarLoteRps(
        locais.ReadString(section, "SoapActionConsultarLoteRps", "ConsultarLoteRps"));
    ws.SetSoapActionConsultarNfsePorRps(
        locais.ReadString(section, "SoapActionConsultarNfsePorRps", "ConsultarNfsePorRps"));
    ws.SetSoapActionConsultarNfse(locais.ReadString(section, "SoapActionConsultarNfse", "ConsultarNfse"));
    ws.SetSoapActionCancelarNfse(locais.ReadString(section, "SoapActionCancelarNfse", "CancelarNfse"));
    ws.SetEscaparXml(locais.ReadBool(section, "EscapeXml", false));

    const std::string versaoLayoutNacional =
        rtl::Trim(locais.ReadString(section, "Nacional_VersaoLayout", ""));
    if (!versaoLayoutNacional.empty() && versaoLayoutNacional != "0") {
        ws.SetCollectionName("Nacional");
        ws.SetVersaoManual(versaoLayoutNacional + "/");
    } else {
        ws.SetCollectionName(locais.ReadString(section, "CollectionName", Cidade()));
        ws.SetVersaoManual(IsComponenteNacional()
                               ? locais.ReadString(section, "VersaoManual", "") + "/"
                               : std::string());
    }
    ws.SetWebserviceEncoding(locais.ReadString(section, "WebserviceEncoding", ""));
    ws.SetStringQuebraDeLinha(locais.ReadString(section, "LineBreak", ""));
    SetHttpLibs(locais.ReadString(section, "HttpLibs", ""));

    // Only the host may relax TLS verification: the city's value is checked, never applied,
    // and the host's own choice stays as it is.
    if (rtl::StrToBool(locais.ReadString(section, "IgnoreInvalidCertificates", "0")))
        IgnoreCityTlsRelaxation(section);

    ApplyTimeOutPadrao(section, rtl::Trim(locais.ReadString(section, "TimeOutPadrao", "")));
}

void TkvoCustomNFSe::ApplyTimeOutPadrao(const std::string& aSection, const std::string& aTimeOutPadrao) {
    int minimo = 0;
    if (!rtl::TryStrToInt(aTimeOutPadrao, minimo) || minimo <= 0 || TimeOut() >= minimo) return;
    const int anterior = TimeOut();
    AppendLocaisLogLine(
        "nfse_timeout_locais.log",
        rtl::Format("[%s] %d - %s : TimeOutPadrao do nfseLocais.ini aplicado para \"%s\": %d ms "
                    "(anterior: %d ms).",
                    {LogTimestamp(), static_cast<long long>(gettid()), ClassName(), aSection,
                     minimo, anterior}));
    SetTimeOut(minimo);
}

void TkvoCustomNFSe::IgnoreCityTlsRelaxation(const std::string& aSection) {
    AppendLocaisLogLine(
        "nfse_locais_seguranca.log",
        rtl::Format("[%s] %d - %s : IgnoreInvalidCertificates do nfseLocais.ini ignorado para "
                    "\"%s\": a verificação do certificado do servidor só pode ser desligada pela "
                    "configuração do programa.",
                    {LogTimestamp(), static_cast<long long>(gettid()), ClassName(), aSection}));
}

void TkvoCustomNFSe::AppendLocaisLogLine(const std::string& aFileName, const std::string& aLine) {
    try {
        GetUtils().AppendToFile(aLine, DiretorioLogErro() + aFileName);
    } catch (const std::exception&) {
        // A book-keeping line never stops loading the city's settings.
    }
}

}  // namespace kvo
