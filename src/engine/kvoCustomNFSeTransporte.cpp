// The engine's service addresses, the SOAP post through the transport object, and the request
// and response logs of each exchange.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/regex.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

constexpr const char* kComunicacaoPrefixo = "Ocorreu um erro durante a comunicação com o servidor: ";
// Exactly these characters: some services compare the header literally.
constexpr const char* kSoapContentType = "text/xml; charset=\"utf-8\"";
constexpr const char* kHttpLibsPadrao = "wininet,sbb";

// What each operation kind reads: its key in the servers file (nullptr: the general key
// "NFSe" only) and the SOAP action of the city settings (nullptr: the caller's action).
struct ServicoInfo {
    const char* chaveServidor;
    const std::string& (TConfiguracoesWebService::*soapAction)() const;
};

constexpr ServicoInfo kServicos[] = {
    {"NFSeRecepcionarLoteRps", &TConfiguracoesWebService::SoapActionRecepcionarLoteRps},
    {"NFSeRecepcionarLoteRpsLimitado", nullptr},
    {"NFSeConsultarSituacaoLoteRps", &TConfiguracoesWebService::SoapActionConsultarSituacaoLoteRps},
    {"NFSeConsultarLoteRps", &TConfiguracoesWebService::SoapActionConsultarLoteRps},
    {"NFSeConsultarNfsePorRps", &TConfiguracoesWebService::SoapActionConsultarNfsePorRps},
    {"NFSeConsultarNfse", &TConfiguracoesWebService::SoapActionConsultarNfse},
    {"NFSeCancelarNfse", &TConfiguracoesWebService::SoapActionCancelarNfse},
    {nullptr, nullptr},  // ssnConsultarNfseTomadas
    {nullptr, nullptr},  // ssnAtualizarArquivosNFSe
    {nullptr, nullptr},  // ssnOther: the key is the caller's service name
    {nullptr, nullptr},  // ssnApi
};

const ServicoInfo& Servico(TkvoServicoNfse aServico) {
    const auto index = static_cast<size_t>(aServico);
    if (index >= std::size(kServicos))
        throw EkvoNFSeAddressException("Tipo de serviço desconhecido: %d", {static_cast<int>(aServico)});
    return kServicos[index];
}

// Whether aText may hold a "name=value" credential for the rule of MaskUrlSecrets: a name of
// the list right before an "=" with a value character after it. It never misses a text the
// rule would change (it only may find one the rule then leaves), so a multi-MB request
// without any goes through without the regular expression.
bool PodeTerSegredoNomeado(std::string_view aText) {
    static constexpr std::string_view kNomes[] = {"tokenauth", "token",  "access_token",
                                                  "senha",     "password", "passwd",
                                                  "pwd",       "client_secret", "chaveacesso"};
    for (size_t igual = aText.find('='); igual != std::string_view::npos; igual = aText.find('=', igual + 1)) {
        if (igual + 1 >= aText.size() || std::string_view("&\"'<>; \t\r\n").find(aText[igual + 1]) != std::string_view::npos)
            continue;
        for (const std::string_view nome : kNomes)
            if (igual >= nome.size() && rtl::SameText(aText.substr(igual - nome.size(), nome.size()), nome))
                return true;
    }
    return false;
}

// Whether aText may hold an address with a password in its user part ("://user:pass@"), by
// the same measure.
bool PodeTerSenhaEmEndereco(std::string_view aText) {
    const auto corre = [&](size_t aDe, std::string_view aFim) {
        size_t i = aDe;
        while (i < aText.size() && aFim.find(aText[i]) == std::string_view::npos) ++i;
        return i;
    };
    for (size_t at = aText.find("://"); at != std::string_view::npos; at = aText.find("://", at + 1)) {
        const size_t usuario = at + 3;
        const size_t doisPontos = corre(usuario, "/:@ \t\r\n");
        if (doisPontos == usuario || doisPontos >= aText.size() || aText[doisPontos] != ':') continue;
        const size_t arroba = corre(doisPontos + 1, "@/ \t\r\n");
        if (arroba > doisPontos + 1 && arroba < aText.size() && aText[arroba] == '@') return true;
    }
    return false;
}

// Credentials carried in an address (query values such as "tokenAuth=…", a password in the
// user part) replaced by "***", and so is the token text itself: addresses end up in transport
// errors, and those in messages and logs.
std::string MaskUrlSecrets(std::string_view aText, std::string_view aToken = {}) {
    std::string text(aText);
    const std::string token = rtl::Trim(aToken);
    size_t alnum = 0;
    for (const char c : token)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++alnum;
    // A token of a few characters could be any text; its value part is masked by the rule
    // below whenever it is written as name=value.
    if (alnum >= 4) text = rtl::StringReplace(text, token, "***", rtl::rfReplaceAll);
    if (PodeTerSegredoNomeado(text))
        text = rtl::RegexReplace(
            R"(\b((?:tokenAuth|token|access_token|senha|password|passwd|pwd|client_secret|chaveacesso)=)[^&\s"'<>;]+)",
            text, "$1***", {.caseInsensitive = true});
    if (PodeTerSenhaEmEndereco(text))
        text = rtl::RegexReplace(R"((://[^/\s:@]+:)[^@/\s]+@)", text, "$1***@");
    return text;
}

// A log file name built from request data kept inside the log folder: path separators, control
// characters and the characters file systems refuse become "_", and ".." cannot remain.
std::string SanitizeLogFileName(std::string_view aName) {
    std::string name;
    name.reserve(aName.size());
    for (const char c : aName) {
        const auto u = static_cast<unsigned char>(c);
        const bool refused = u < 0x20 || u == 0x7F || std::string_view("/\\:*?\"<>|").find(c) !=
                                                          std::string_view::npos;
        name.push_back(refused ? '_' : c);
    }
    for (size_t dots = name.find(".."); dots != std::string::npos; dots = name.find(".."))
        name.replace(dots, 2, "_");
    return name;
}

// "YYYY-MM-DD-HH-NN-SS-Z" of the current local time, the milliseconds without leading zeros.
std::string LogFileTimestamp() {
    const rtl::DateParts p = rtl::DecodeDateTime(rtl::Now());
    return rtl::Format("%.4d-%.2d-%.2d-%.2d-%.2d-%.2d-%d",
                       {p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond});
}

// The names handed out during the current millisecond, so that two exchanges of the same
// operation in one millisecond (two engines, two threads) never share a file.
std::mutex gLogNamesLock;
std::string gLogNamesStamp;
std::map<std::string, int> gLogNamesIssued;

std::string UniqueLogFileName(const std::string& aStamp, const std::string& aRest) {
    std::lock_guard lock(gLogNamesLock);
    if (aStamp != gLogNamesStamp) {
        gLogNamesStamp = aStamp;
        gLogNamesIssued.clear();
    }
    const int seen = gLogNamesIssued[aRest]++;
    return seen == 0 ? aStamp + aRest : aStamp + "." + rtl::IntToStr(seen) + aRest;
}

// Collections whose services always need the exchange on disk.
bool ColecaoSempreGravaLog(std::string_view aCollection) {
    for (const char* name : {"IPM", "IPM20", "AGILI", "COTIA", "SOFTPLAN", "NFONLINE"})
        if (rtl::SameText(aCollection, name)) return true;
    return false;
}

}  // namespace

// ---- addresses and the SOAP post -----------------------------------------------------------

std::string TkvoCustomNFSe::GetEnviarAddress(TkvoServicoNfse AServicoNfse,
                                             const std::string& aServiceName) {
    const ServicoInfo& servico = Servico(AServicoNfse);
    std::string section;
    if (IsComponenteNacional())
        section = Ambiente() == akProducao ? "PRODUCAO" : "HOMOLOGACAO";
    else
        section = GetCitySection(Cidade(), ArquivoLocais(), Ambiente());

    const rtl::TMemIniFile& servidores = GetServersIni();
    std::string url = servidores.ReadString(section, "NFSe", "");
    if (servico.chaveServidor) {
        url = servidores.ReadString(section, servico.chaveServidor, url);
    } else if (AServicoNfse == ssnOther) {
        if (aServiceName.empty()) throw EkvoNFSeAddressException("Nome do serviço não definido.");
        url = servidores.ReadString(section, aServiceName, url);
    }
    if (url.empty())
        throw EkvoNFSeAddressException("Servidor para NFSe não definido no arquivo: %s",
                                       {servidores.FileName()});
    return url;
}

std::string TkvoCustomNFSe::SendBySOAP(TkvoCustomNFSe& aVisitor, TkvoServicoNfse AServicoNfse,
                                       const std::string& AXML, const std::string& ACustomServiceName,
                                       const std::string& ASoapActionName,
                                       const std::string& aTokenAutenticacao) {
    try {
        const std::shared_ptr<const rtl::TMemIniFile> cidades = CitiesIni(aVisitor.ArquivoLocais());
        const rtl::TMemIniFile& locais = *cidades;
        const std::string section =
            ResolveCitySection(aVisitor.Cidade(), locais, aVisitor.Ambiente());
        const TConfiguracoesWebService& ws = ConfiguracoesWebService();

        const ServicoInfo& servico = Servico(AServicoNfse);
        const std::string action = servico.soapAction ? (ws.*servico.soapAction)() : ASoapActionName;

        std::string url = GetEnviarAddress(AServicoNfse, ACustomServiceName);
        if (locais.ReadString(section, "UsaTokenAuth", "0") == "1") {
            if (rtl::Trim(aTokenAutenticacao).empty())
                throw EkvoNFSeComunicationServerErrorException("Token de Autenciação não Informado");
            url += aTokenAutenticacao;
        }

        std::string resultTag;
        if (locais.ValueExists(section, "ResultTag")) {
            resultTag = locais.ReadString(section, "ResultTag", "");
        } else {
            for (const char c : action + "Result")
                if (c != ':' && c != '#') resultTag.push_back(c);
        }

        std::string ns;
        std::string soapActionHeader;
        if (locais.ValueExists(section, "TargetNamespace")) {
            ns = locais.ReadString(section, "TargetNamespace", "");
            soapActionHeader = action;
        } else {
            ns = ws.SoapURI();
            soapActionHeader = ws.SoapURI() + "/" + action;
        }

        TkvoBaltrix& gov = GetGov();
        gov.Http().ContentType = kSoapContentType;
        gov.Http().Encoding = ws.WebserviceEncoding();
        std::string httpLibs = ws.HttpLibs();
        if (httpLibs.empty()) httpLibs = aVisitor.HttpLibs();
        if (httpLibs.empty()) httpLibs = kHttpLibsPadrao;
        gov.Configure("HttpLibs", httpLibs);
        // A query may go again over a kept connection; a batch or a cancellation may not.
        const bool consulta = AServicoNfse == ssnConsultarSituacaoLoteRps ||
                              AServicoNfse == ssnConsultarLoteRps ||
                              AServicoNfse == ssnConsultarNfsePorRps ||
                              AServicoNfse == ssnConsultarNfse || AServicoNfse == ssnConsultarNfseTomadas;
        return gov.PostSOAP(url, AXML, soapActionHeader, resultTag, ns, consulta);
    } catch (const std::exception& e) {
        throw EkvoNFSeComunicationServerErrorException(
            kComunicacaoPrefixo + MaskUrlSecrets(rtl::ExceptionMessage(e), aTokenAutenticacao));
    } catch (...) {
        throw EkvoNFSeComunicationServerErrorException(std::string(kComunicacaoPrefixo) +
                                                       "erro desconhecido.");
    }
}

// ---- logs ----------------------------------------------------------------------------------

void TkvoCustomNFSe::SetDiretorioLog(const std::string& aValue) {
    TkvoNFSeGov::SetDiretorioLog(aValue.empty() ? aValue : AddTrailingBackslash(aValue));
}

std::string TkvoCustomNFSe::GetLogFileName(const std::string& aNome, const std::string& aId) {
    const std::string separator = aId.empty() ? std::string("-") : "_" + aId + "_";
    return UniqueLogFileName(LogFileTimestamp(), SanitizeLogFileName(separator + aNome + ".xml"));
}

void TkvoCustomNFSe::Log(const std::string& aConteudo, const std::string& aNome,
                         const std::string& aId, const std::string& aLogFileName) {
    // A fresh copy: assigning into the old one would keep a multi-MB request's buffer behind
    // its answer.
    FXmlResposta = std::string(aConteudo);

    const std::string folder =
        GetUtils().ExpandPath(AddTrailingBackslash(ExpandFilePath(DiretorioLog())));
    const std::string fileName =
        SanitizeLogFileName(aLogFileName.empty() ? GetLogFileName(aNome, aId) : aLogFileName);
    if (folder.empty() || !rtl::ForceDirectories(folder, rtl::kPrivateFolderMode))
        throw kvoNFSeGov::EkvoLogException("Diretório de log não pode ser criado ou está vazio: %s",
                                           {folder});

    const std::string fullName = folder + fileName;
    // The last request and answer log name only a file that holds this exchange: a log that is
    // not written (logs off, a write that fails) leaves them empty.
    std::string* ultimo = nullptr;
    if (rtl::ContainsText(fileName, "_envio.xml"))
        ultimo = &FUltimoLogEnvio;
    else if (rtl::ContainsText(fileName, "_resposta.xml"))
        ultimo = &FUltimoLogResposta;
    if (ultimo) ultimo->clear();

    const std::string& collection = ConfiguracoesWebService().CollectionName();
    if (!SalvarLogsEmDisco() && !ColecaoSempreGravaLog(collection)) return;
    if ((rtl::SameText(collection, "IPM") || rtl::SameText(collection, "IPM20")) && HasAccents(folder))
        throw kvoNFSeGov::EkvoLogException(
            "Diretório de log não pode conter acentos ou caractere especial. Diretório: %s", {folder});

    // A request with nothing to mask is written from its own text (no copy of a multi-MB batch).
    if (PodeTerSegredoNomeado(aConteudo) || PodeTerSenhaEmEndereco(aConteudo))
        rtl::AppendFileBytes(fullName, MaskUrlSecrets(aConteudo));
    else
        rtl::AppendFileBytes(fullName, aConteudo);
    if (ultimo) *ultimo = fullName;
    DoLog(aNome, aId, fullName);
}

void TkvoCustomNFSe::DoLog(const std::string& aNome, const std::string& aId,
                           const std::string& aFileName) {
    TkvoNFSeGov::DoLog(aNome, aId, aFileName);
    FLogFileName = aFileName;
}

}  // namespace kvo
