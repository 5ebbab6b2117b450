/*
 * Carries the component's settings between an INI configuration, its own fields and the transport
 * object that signs, sends and mails. OpenConfigINI checks and parses a file, ReadConfig copies it
 * into the fields, WriteConfig puts the fields back into the INI object, and the save methods then
 * write that object to disk. Loading and saving need an INI object set beforehand. GetGov creates
 * the transport on first use and pushes the current fields into it on each call, so a changed
 * setting takes effect the next time the transport is asked for. Schema validation, logs and
 * templates go through a shared utility object.
 */
#include "engine/kvoNFSeGov.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/kvoCriptografia.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoSecretBox.h"
#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

// OpenConfigINI accepts these three sections next to the one SectionINI names, and a file with any
// other section is refused. The default section also stands in for that check when SectionINI is
// empty.
constexpr std::string_view kMailSection = "MAIL";
constexpr std::string_view kDefaultSection = "NFSE";
constexpr std::string_view kNationalSection = "NFSENACIONAL";

// Paths a configuration file may not hold: they are always derived from Arquivos.
constexpr std::array<std::string_view, 5> kDerivedKeys = {
    "ArquivoLocais", "ArquivoServidoresProd", "ArquivoServidoresHom", "DiretorioEsquemas",
    "DiretorioTemplates"};

// Pairs a word of the TipoCertificado key with its kind. The words are part of the file format:
// changing one would make files that use it fall through to ckFile without an error.
struct CertificateWord {
    std::string_view word;
    TCertificadoKind kind;
};
constexpr std::array<CertificateWord, 5> kCertificateWords = {{
    {"MEMORY", ckMemory},
    {"LOCALMACHINE", ckLocalMachine},
    {"FILE", ckFile},
    {"ACTIVEDIRECTORY", ckActiveDiretory},
    {"SMARTCARD", ckSmartCard},
}};

// The certificate-name list as one name: its text without the trailing line break.
std::string CertificateNameText(const rtl::TStringList& list) {
    // Breaks between two lines stay. A list holding nothing but breaks becomes empty, which
    // CheckCertificateIfConfigured reads as no name configured.
    std::string text = list.Text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A configured file or folder name as a full path: "\" fixed, a relative name taken below the
// host program's folder (never the current directory), an existing folder ending with "/".
std::string HostRelative(std::string_view path) {
    // The folder test looks at the disk on each call, so the result can change over time: "Log"
    // comes back without the final "/" while there is no such folder, and with it once the folder
    // has been created.
    const std::string full = ExpandFilePath(path);
    return rtl::DirectoryExists(full) ? AddTrailingBackslash(full) : full;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Binds a sealed value to the key it belongs to, so values cannot be swapped between keys.
std::string SecretContext(std::string_view section, std::string_view key) {
    // Sealing and opening must build the same context, so this text belongs to the stored format:
    // changing it would make secrets in existing files unreadable. After the prefix, the key Senha
    // becomes MAIL/SENHA in the mail section and SENHA in any other one. Upper case makes the
    // spelling of the key irrelevant.
    std::string context = "trivela-config:";
    if (rtl::SameText(section, kMailSection)) context += "MAIL/";
    return context + rtl::UpperCase(key);
}

// The check a configuration file passes before it is opened: the structure of an INI file
// and only the sections the component knows. Messages never quote a line (it may hold a
// secret in the clear).
void CheckConfigText(const std::string& fileName, std::string_view text,
                     const std::vector<std::string>& knownSections) {
    // A NUL byte points to binary data, so the file is turned down before it is split into lines.
    if (text.find('\0') != std::string_view::npos)
        throw EkvoConfigINIException("O arquivo de configuração \"%s\" não é um arquivo INI.",
                                     {fileName});
    rtl::TStringList lines(text);
    // Turns true at the first accepted section header and stays so; a key that comes before any
    // header is an invalid line.
    bool inSection = false;
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string line = rtl::Trim(lines[i]);
        // Empty lines have to be skipped first, since front() and back() are undefined on an empty
        // string.
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = rtl::Trim(std::string_view(line).substr(1, line.size() - 2));
            bool known = false;
            for (const std::string& section : knownSections)
                known = known || rtl::SameText(name, section);
            if (!known)
                throw EkvoConfigINIException(
                    "O arquivo de configuração \"%s\" contém uma seção desconhecida: [%s]",
                    {fileName, name});
            inSection = true;
            continue;
        }
        // The first "=" separates key and value, so a value may contain further ones. A line such
        // as "=abc" has an empty key and is refused. The message counts lines from 1, hence i + 1.
        const size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos || rtl::Trim(line.substr(0, eq)).empty())
            throw EkvoConfigINIException(
                "O arquivo de configuração \"%s\" contém uma linha inválida (linha %d).",
                {fileName, i + 1});
        // What follows the "=" in the trimmed line, in bytes: "CNPJ=123" has 8 characters with the
        // "=" at index 4, so the value length is 8 - 4 - 1 = 3.
        if (line.size() - eq - 1 > TkvoNFSeGov::kMaxConfigValueLength)
            throw EkvoConfigINIException(
                "O valor da chave \"%s\" do arquivo de configuração \"%s\" é grande demais.",
                {rtl::Trim(line.substr(0, eq)), fileName});
    }
}

}  // namespace

// ---- TkvoCertStrings -------------------------------------------------------------------

void TkvoCertStrings::SetText(std::string_view text) {
    // The base list is updated before the event fires, so a handler that reads the list finds the
    // new content. The event also fires for an empty text, as when SetCaminhoCertificado clears
    // the name.
    rtl::TStringList::SetText(text);
    DoSetText(std::string(text));
}

void TkvoCertStrings::DoSetText(const std::string& aText) {
    if (FOnSetText) FOnSetText(aText);
}

// ---- construction ----------------------------------------------------------------------

TkvoNFSeGov::TkvoNFSeGov()
    : FNomeCertificado(std::make_unique<TkvoCertStrings>()),
      FErrosValidador(std::make_unique<rtl::TStringList>()),
      FLocalList(std::make_unique<rtl::TStringList>()),
      FPrintSettings(std::make_unique<rtl::TStringList>()) {}

// The constructor creates empty lists and loads nothing; this separate step loads the local list.
void TkvoNFSeGov::Initialize() { LoadLocalList(); }

TkvoNFSeGov::~TkvoNFSeGov() {
    // A certificate the transport object brought into a store from its file goes again. The
    // destruction must release everything whatever happens here, so a failure is dropped.
    if (FGov && !FGov->Http().CertificatePath.empty() && !FGov->Http().CertificateName.empty()) {
        try {
            // Goes through FGov directly. GetGov would first push the component's fields into the
            // transport and overwrite the certificate name it holds, which is the one to remove.
            FGov->RemoveCertificate(FGov->Http().CertificateName);
        } catch (...) {
        }
    }
}

// ---- properties ------------------------------------------------------------------------

std::string TkvoNFSeGov::ArquivoServidoresHom() {
    // The default name is stored in the field on first use, but the full path is worked out again
    // on each call.
    if (FArquivoServidoresHom.empty()) FArquivoServidoresHom = "nfseServidoresHom.ini";
    return HostRelative(FArquivoServidoresHom);
}

void TkvoNFSeGov::SetArquivoServidoresHom(const std::string& value) {
    FArquivoServidoresHom = rtl::FixSlash(value);
}

std::string TkvoNFSeGov::ArquivoServidoresProd() {
    if (FArquivoServidoresProd.empty()) FArquivoServidoresProd = "nfseServidoresProd.ini";
    return HostRelative(FArquivoServidoresProd);
}

void TkvoNFSeGov::SetArquivoServidoresProd(const std::string& value) {
    FArquivoServidoresProd = rtl::FixSlash(value);
}

void TkvoNFSeGov::SetConexaoSegura(bool value) {
    FConexaoSegura = value;
    // Remembers that the host made a choice. Without the flag GetGov could not tell an explicit
    // false from the initial state and would switch the secure connection on.
    FConexaoSeguraSet = true;
}

// An object passed in here is borrowed: the caller keeps ownership and must keep it alive while it
// is set. An object that OpenConfigINI created is owned and is released when another pointer or
// null replaces it. Passing the owned pointer itself leaves it in place.
void TkvoNFSeGov::SetConfigINI(rtl::TMemIniFile* value) {
    if (FOwnedConfigINI && FOwnedConfigINI.get() != value) FOwnedConfigINI.reset();
    FConfigINI = value;
}

// Returned as stored, so it may be relative; ValidarEsquemaPorDiretorio turns it into a full path
// at the moment it needs the folder.
std::string TkvoNFSeGov::DiretorioEsquemas() {
    if (FDiretorioEsquemas.empty()) FDiretorioEsquemas = "Esquemas/";
    return FDiretorioEsquemas;
}

void TkvoNFSeGov::SetDiretorioEsquemas(const std::string& value) {
    FDiretorioEsquemas = AddTrailingBackslash(value);
}

std::string TkvoNFSeGov::DiretorioLog() {
    if (FDiretorioLog.empty()) FDiretorioLog = "Log/";
    return FDiretorioLog;
}

void TkvoNFSeGov::SetDiretorioLog(const std::string& value) {
    // Empty stays empty instead of being expanded into a path, which lets DiretorioLog() put its
    // default back.
    FDiretorioLog = value.empty() ? std::string() : HostRelative(value);
}

std::string TkvoNFSeGov::DiretorioTemplates() {
    if (FDiretorioTemplates.empty()) FDiretorioTemplates = "Templates/";
    return rtl::ExtractFilePath(HostRelative(FDiretorioTemplates));
}

void TkvoNFSeGov::SetDiretorioTemplates(const std::string& value) {
    // Despite its name, the field then holds the path of a file: ConfigurarSessao hands it to the
    // signer as AllowedElementsFile. DiretorioTemplates() cuts the file name off again, so callers
    // of the getter see the folder.
    FDiretorioTemplates = HostRelative(AddTrailingBackslash(value) + "ElementosPermitidos.bin");
}

TkvoEmailSettings& TkvoNFSeGov::EmailSettings() {
    if (!FEmailSettings) FEmailSettings = std::make_unique<TkvoEmailSettings>();
    return *FEmailSettings;
}

void TkvoNFSeGov::SetEmailSettings(std::unique_ptr<TkvoEmailSettings> value) {
    // Takes ownership and destroys the former settings, so references obtained earlier from
    // EmailSettings() become invalid. Null is allowed: the next EmailSettings() call creates a
    // fresh object.
    FEmailSettings = std::move(value);
}

void TkvoNFSeGov::SetErrosValidador(std::unique_ptr<rtl::TStringList> value) {
    // Null is replaced by an empty list because ValidarComErros uses the field without testing it.
    FErrosValidador = value ? std::move(value) : std::make_unique<rtl::TStringList>();
}

void TkvoNFSeGov::SetOnCheckCertificate(TOnCheckCertificateEvent value) {
    FOnCheckCertificate = std::move(value);
}

void TkvoNFSeGov::SetTipoCertificado(TCertificadoKind value) {
    FTipoCertificado = value;
    // Keeps GetGov from putting ckFile in place of the chosen kind. ReadConfig calls this setter
    // even when the key is missing, so loading a configuration counts as a choice.
    FTipoCertificadoSet = true;
}

void TkvoNFSeGov::SetValidarEsquemaAntesEnvio(bool) {
    // Validation before sending is decided per city (ValidarEsquemaXmlEnvio), never here.
    FValidarEsquemaAntesEnvio = false;
}

rtl::TMemIniFile& TkvoNFSeGov::GetServersIni() {
    // Either throws or leaves FServersIni set, which makes the dereference below valid. The
    // returned reference lasts until a different servers file is loaded, for example after a
    // change of Ambiente.
    LoadServersFileForAmbiente();
    return *FServersIni;
}

void TkvoNFSeGov::SetCaminhoCertificado(const std::string& value) {
    // An empty value is ignored and does not clear the path. In ReadConfig a missing
    // CaminhoCertificado therefore leaves both the current path and the name just read untouched.
    if (value.empty()) return;
    const std::string path = ExpandFilePath(value);
    if (!rtl::FileExists(path))
        throw EkvoNFSeFileNotFoundException("Caminho do certificado não existe");
    FCaminhoCertificado = path;
    // A path replaces a name. ReadConfig sets the name first and the path afterwards, so the path
    // wins when a file holds both.
    FNomeCertificado->SetText("");
}

std::string TkvoNFSeGov::DiretorioLogErro() {
    const std::string folder =
        FDiretorioLogErro.empty() ? GetHostFolder() + "LogErro/" : FDiretorioLogErro;
    // Reading the property creates the folder as a side effect, with the private folder mode. The
    // default below the host folder is not stored in the field.
    rtl::ForceDirectories(folder, rtl::kPrivateFolderMode);
    return folder;
}

void TkvoNFSeGov::SetDiretorioLogErro(const std::string& value) {
    FDiretorioLogErro = rtl::Trim(value).empty()
                            ? ResolveRelativePath(value)
                            : rtl::IncludeTrailingPathDelimiter(ExpandFilePath(rtl::Trim(value)));
    rtl::ForceDirectories(FDiretorioLogErro, rtl::kPrivateFolderMode);
    // The exception code is told as well, so that its error log follows this setting. The folder
    // is created before that, on the line above.
    kvoNFSeException::SetErrorLogFolder(FDiretorioLogErro);
}

std::string TkvoNFSeGov::ArquivoCamposCustomizados() const {
    // Unlike the servers files there is no default name here: empty means that no file of
    // customised fields is set.
    return FArquivoCamposCustomizados.empty() ? std::string()
                                              : HostRelative(FArquivoCamposCustomizados);
}

// ---- servers file ----------------------------------------------------------------------

void TkvoNFSeGov::LoadServersFile(const std::string& FileName) {
    const std::string full = ExpandFilePath(FileName);
    // Tested on each call, even when the file is already parsed, so a servers file that has
    // disappeared is reported at once.
    if (full.empty() || !rtl::FileExists(full))
        throw EkvoNFSeFileNotFoundException("O arquivo de servidores informado não existe: %s",
                                            {full});
    // The parsed file is reused as long as the path stays the same, so custom settings are merged
    // once per load. An edit on disk goes unnoticed until another file has been loaded in between.
    if (!FServersIni || FServersIni->FileName() != full) {
        FServersIni = std::make_unique<rtl::TMemIniFile>(full);
        MergeCustomSettings(*FServersIni, full);
    }
}

void TkvoNFSeGov::LoadServersFileForAmbiente() {
    // Just akProducao selects the production file; any other environment value falls to the
    // homologation file.
    LoadServersFile(Ambiente() == akProducao ? ArquivoServidoresProd() : ArquivoServidoresHom());
}

// ---- configuration file ----------------------------------------------------------------

TCertificadoKind TkvoNFSeGov::StrToTipoCertificado(std::string_view Text) {
    for (const CertificateWord& entry : kCertificateWords)
        if (rtl::SameText(Text, entry.word)) return entry.kind;
    // An unknown or missing word is not an error and counts as a certificate file.
    return ckFile;
}

std::string TkvoNFSeGov::ArquivosFile(std::string_view name) const {
    const std::string base = rtl::Trim(FArquivos);
    // Without Arquivos the files are looked for directly in the host program's folder. With
    // Arquivos set to /srv/nfse, the name "Templates" gives /srv/nfse/Templates.
    const std::string folder = base.empty() ? GetHostFolder() : ExpandFilePath(base);
    return rtl::JoinPath(folder, rtl::FixSlash(name));
}

// An INI object the host built in memory may have no file name; messages then show "ConfigINI"
// instead of an empty pair of quotes.
std::string TkvoNFSeGov::ConfigFileForMessages() const {
    return FConfigINI && !FConfigINI->FileName().empty() ? FConfigINI->FileName()
                                                         : std::string("ConfigINI");
}

std::string TkvoNFSeGov::ReadConfigString(std::string_view section, std::string_view key,
                                          std::string_view def) const {
    // FConfigINI must be set, which callers ensure through RequireConfigINI. The length is checked
    // here too because an object handed to SetConfigINI has not passed CheckConfigText.
    std::string value = FConfigINI->ReadString(section, key, def);
    if (value.size() > kMaxConfigValueLength)
        throw EkvoConfigINIException(
            "O valor da chave \"%s\" do arquivo de configuração \"%s\" é grande demais.",
            {key, ConfigFileForMessages()});
    return value;
}

std::string TkvoNFSeGov::ReadSecret(std::string_view section, std::string_view key) {
    const std::string stored = ReadConfigString(section, key, "");
    try {
        // The context has to come from the same section and key that WriteSecret used, so a sealed
        // value copied to another key does not open there.
        return OpenSealedSecret(stored, SecretContext(section, key));
    } catch (const rtl::Exception& e) {
        throw EkvoConfigINIException(
            "Não foi possível decifrar a chave \"%s\" do arquivo de configuração \"%s\": %s",
            {key, ConfigFileForMessages(), e.Message()});
    }
}

namespace {

// Writes a text value; a value the file could not hold, or could not read back, is refused
// with the key's name.
void WriteConfigString(rtl::TMemIniFile& ini, std::string_view section, std::string_view key,
                       std::string_view value, const std::string& fileName) {
    // An INI value ends at the line end. The rest of a value with a break would be read back as a
    // line of its own, either invalid or taken for another key.
    if (HasLineBreak(value))
        throw EkvoConfigINIException(
            "O valor da chave \"%s\" do arquivo de configuração \"%s\" não pode ter mais de uma "
            "linha.",
            {key, fileName});
    // The same limit as on reading, so that saving does not produce a file that OpenConfigINI
    // would then refuse.
    if (value.size() > TkvoNFSeGov::kMaxConfigValueLength)
        throw EkvoConfigINIException(
            "O valor da chave \"%s\" do arquivo de configuração \"%s\" é grande demais.",
            {key, fileName});
    ini.WriteString(section, key, value);
}

}  // namespace

void TkvoNFSeGov::WriteConfigText(std::string_view section, std::string_view key,
                                  std::string_view value) {
    // Changes the INI object in memory; the file on disk follows when the configuration is saved.
    // Without an INI object the error is the one for saving.
    WriteConfigString(RequireConfigINI(false), section, key, value, ConfigFileForMessages());
}

void TkvoNFSeGov::WriteSecret(std::string_view section, std::string_view key,
                              const std::string& value) {
    // Relies on the caller having checked FConfigINI, as WriteConfig does at its start. The length
    // limit applies to the sealed text that goes into the file, not to the plain value.
    WriteConfigString(*FConfigINI, section, key, SealSecret(value, SecretContext(section, key)),
                      ConfigFileForMessages());
}

// The length without punctuation decides which check applies: 14 characters for a CNPJ, 11 for a
// CPF. A CNPJ written as 00.000.000/0000-00 has 18 characters, of which 4 are separators, so 14
// remain. The validators receive the number as it was written. An empty number passes, since a
// configuration may leave it out.
void TkvoNFSeGov::CheckCNPJ() {
    const std::string cnpj = CNPJ();
    if (cnpj.empty()) return;
    const std::string digits = rtl::Trim(
        rtl::StringReplace(rtl::StringReplace(rtl::StringReplace(cnpj, "/", "", rtl::rfReplaceAll),
                                              "-", "", rtl::rfReplaceAll),
                           ".", "", rtl::rfReplaceAll));
    switch (rtl::CodePointLength(digits)) {
        case 14:
            if (!GetUtils().ValidateCNPJ(cnpj)) throw EkvoNFSeCheckParams("CNPJ inválido.");
            break;
        case 11:
            if (!GetUtils().ValidateCPF(cnpj)) throw EkvoNFSeCheckParams("CPF inválido.");
            break;
        default:
            throw EkvoNFSeCheckParams("CPF ou CNPJ inválido.");
    }
}

// Copies the INI object into the fields one by one, mostly through the setters, whose rules
// therefore apply. Some steps depend on earlier ones: the certificate name comes before the path,
// and Arquivos before the paths built on it. An exception on the way leaves the settings read up
// to then in place.
void TkvoNFSeGov::ReadConfig() {
    rtl::TMemIniFile& ini = RequireConfigINI(true);
    const std::string s = SectionINI();
    const std::string file = ConfigFileForMessages();

    SetTipoCertificado(StrToTipoCertificado(ReadConfigString(s, "TipoCertificado", "")));
    SetPinCode(ReadSecret(s, "PINCODE"));
    FNomeCertificado->SetText(ReadConfigString(s, "NomeCertificado", ""));
    SetCaminhoCertificado(ReadConfigString(s, "CaminhoCertificado", ""));
    SetSenhaCertificado(ReadSecret(s, "SenhaCertificado"));
    SetCNPJ(ReadConfigString(s, "CNPJ", ""));
    CheckCNPJ();

    // The file numbers the environments 1 and 2; anything else is refused rather than
    // taken for an environment nobody chose.
    const int ambiente = ini.ReadInteger(s, "Ambiente", 2);
    if (ambiente != 1 && ambiente != 2)
        throw EkvoConfigINIException(
            "Valor inválido para a chave \"Ambiente\" do arquivo de configuração \"%s\": %d",
            {file, ambiente});
    // The enumeration counts from 0 and the file from 1, so 1 is stored as value 0 and 2 as value
    // 1. WriteConfig adds the 1 back. A missing key reads as 2.
    SetAmbiente(static_cast<TAmbienteKind>(ambiente - 1));
    // Relative to the host program's folder: a folder at the root of the file system is
    // never a default.
    SetDiretorioLog(ReadConfigString(s, "DiretorioLog", "Log/"));
    SetValidarEsquemaAntesEnvio(ini.ReadBool(s, "ValidarEsquema", false));
    SetDiretorioLogErro(ReadConfigString(s, "DiretorioLogErro", ""));
    SetHttpLibs(ReadConfigString(s, "HttpLibs", ""));

    // Enciphered when it holds credentials; older files hold it in the clear.
    SetParametrosExtras(ReadSecret(s, "ParametrosExtras"));
    SetLogoTipoEmitente(ReadConfigString(s, "LogoTipoEmitente", ""));
    SetArquivos(ReadConfigString(s, "Arquivos", ""));
    // ArquivosFile reads FArquivos, so these calls must stay below SetArquivos. Entries the file
    // may hold for the servers files, templates and schemas are not read, and WriteConfig deletes
    // them.
    SetArquivoServidoresHom(ArquivosFile("nfseServidoresHom.ini"));
    SetArquivoServidoresProd(ArquivosFile("nfseServidoresProd.ini"));
    SetDiretorioTemplates(ArquivosFile("Templates"));
    SetDiretorioEsquemas(ArquivosFile("Esquemas"));
    SetArquivoCamposCustomizados(ArquivosFile("Esquemas/Orfeno/nfseCustomizadosImpressao.ini"));

    SetArquivoCAAdicional(ReadConfigString(s, "ArquivoCAAdicional", ""));
    SetModuloPKCS11(ReadConfigString(s, "ModuloPKCS11", ""));
    SetTamanhoMaximoResposta(ini.ReadInteger(s, "TamanhoMaximoResposta", 0));
    // The parser's cap serves every document of the process, as libxml2's own limits did.
    xml::SetMaxDocumentBytes(static_cast<size_t>(std::max(0, ini.ReadInteger(s, "TamanhoMaximoXml", 0))));
    SetProxy(ReadConfigString(s, "Proxy", ""));
    SetUsuario(ReadConfigString(s, "Usuario", ""));
    SetSenha(ReadSecret(s, "Senha"));

    // The mail settings come from this fixed section whatever SectionINI returns, so Senha and
    // Usuario exist twice in a file with different meanings: here for the mail server, in the main
    // section for the proxy.
    const std::string_view m = kMailSection;
    TkvoEmailSettings& mail = EmailSettings();
    mail.SetServidorSmtp(ReadConfigString(m, "Servidor", ""));
    mail.SetEmailRemetente(ReadConfigString(m, "EmailRemetente", ""));
    mail.SetEmailDestinatario(ReadConfigString(m, "EmailDestinatario", ""));
    mail.SetAssunto(ReadConfigString(m, "Assunto", ""));
    mail.SetMensagem(ReadConfigString(m, "Mensagem", ""));
    mail.SetUsuario(ReadConfigString(m, "Usuario", ""));
    mail.SetSenha(ReadSecret(m, "Senha"));
    mail.SetPorta(ini.ReadInteger(m, "Porta", 0));
    mail.SetAutenticacao(ini.ReadBool(m, "Autenticacao", false));
    mail.SetTimeOut(ini.ReadInteger(m, "TimeOut", 30000));
    mail.SetCCo(ReadConfigString(m, "CCo", ""));
    mail.SetCC(ReadConfigString(m, "CC", ""));
    mail.SetIsContentHTML(ini.ReadBool(m, "IsContentHTML", false));
    mail.SetUseSecureBlackBox(ini.ReadBool(m, "UseSecureBlackBox", false));
    const int useTls = ini.ReadInteger(m, "UseTLS", utUseRequireTLS);
    // The range test counts on the TLS constants being consecutive from utNoTLSSupport to
    // utUseExplicitTLS; a mode added outside that range would be refused. A missing key gives
    // utUseRequireTLS.
    if (useTls < utNoTLSSupport || useTls > utUseExplicitTLS)
        throw EkvoConfigINIException(
            "Valor inválido para a chave \"UseTLS\" do arquivo de configuração \"%s\": %d",
            {file, useTls});
    mail.SetUseTLS(useTls);
    mail.SetQtdeTentativasEmail(ini.ReadInteger(m, "QtdeTentativasEmail", 3));
}

// Fills the INI object in memory and leaves the disk alone. Keys it does not touch, such as Proxy
// or LogoTipoEmitente, keep what the object already holds.
void TkvoNFSeGov::WriteConfig() {
    rtl::TMemIniFile& ini = RequireConfigINI(false);
    const std::string s = SectionINI();
    const std::string file = ConfigFileForMessages();
    // Text values go through WriteConfigString, so a line break or an oversized value stops the
    // save with an exception. UpdateConfigFile has not run by then, and the file on disk keeps its
    // former content.
    auto write = [&](std::string_view section, std::string_view key, std::string_view value) {
        WriteConfigString(ini, section, key, value, file);
    };

    write(s, "NomeCertificado",
          rtl::StringReplace(FNomeCertificado->Text(), "\r\n", "", rtl::rfNone));
    WriteSecret(s, "PINCODE", PinCode());
    // The certificate the transport object actually uses, which may have come from the host
    // through it rather than through this component.
    const HttpSettings& http = GetGov().Http();
    // GetGov has just pushed the component's own path if there is one, so this is either that path
    // or one set on the transport itself. With no path at all, both keys stay as the INI object
    // has them.
    if (!http.CertificatePath.empty()) {
        write(s, "CaminhoCertificado", http.CertificatePath);
        WriteSecret(s, "SenhaCertificado", http.CertificatePassword);
    }
    write(s, "CNPJ", CNPJ());
    ini.WriteInteger(s, "Ambiente", static_cast<int>(Ambiente()) + 1);
    // These getters supply defaults, so a folder nobody set is written out as its default value,
    // and DiretorioLogErro() creates its folder along the way.
    write(s, "DiretorioLog", DiretorioLog());
    write(s, "DiretorioLogErro", DiretorioLogErro());
    ini.WriteInteger(s, "TimeOut", TimeOut());
    write(s, "HttpLibs", HttpLibs());
    write(s, "Arquivos", Arquivos());
    // Extras carry credentials (Senha, Token, client_secret …): with any of them the whole value
    // is enciphered like the other secrets; without, it stays readable.
    if (MaskExtrasSecrets(ParametrosExtras()) == ParametrosExtras())
        write(s, "ParametrosExtras", ParametrosExtras());
    else
        WriteSecret(s, "ParametrosExtras", ParametrosExtras());
    write(s, "ArquivoCAAdicional", ArquivoCAAdicional());
    write(s, "ModuloPKCS11", ModuloPKCS11());
    for (const std::string_view key : kDerivedKeys) ini.DeleteKey(s, key);
    // Secrets this component reads but does not write (the proxy password, a certificate
    // password the transport object does not hold) keep their values, enciphered now when an
    // older file held them in the clear.
    for (const std::string_view key : {"SenhaCertificado", "Senha"}) {
        const std::string stored = ini.ReadString(s, key, "");
        // SenhaCertificado may have been sealed a few lines above; the IsSealedSecret test keeps a
        // sealed value from being sealed a second time.
        if (!stored.empty() && !IsSealedSecret(stored)) WriteSecret(s, key, stored);
    }

    const std::string_view m = kMailSection;
    TkvoEmailSettings& mail = EmailSettings();
    write(m, "Servidor", mail.ServidorSmtp());
    write(m, "EmailRemetente", mail.EmailRemetente());
    write(m, "Assunto", mail.Assunto());
    write(m, "Mensagem", mail.Mensagem());
    write(m, "Usuario", mail.Usuario());
    WriteSecret(m, "Senha", mail.Senha());
    ini.WriteInteger(m, "TimeOut", mail.TimeOut());
    write(m, "EmailDestinatario", mail.EmailDestinatario());
    write(m, "CCo", mail.CCo());
    write(m, "CC", mail.CC());
    ini.WriteBool(m, "Autenticacao", mail.Autenticacao());
    ini.WriteInteger(m, "Porta", mail.Porta());
    ini.WriteBool(m, "IsContentHTML", mail.IsContentHTML());
    ini.WriteBool(m, "UseSecureBlackBox", mail.UseSecureBlackBox());
    ini.WriteInteger(m, "UseTLS", mail.UseTLS());
    ini.WriteInteger(m, "QtdeTentativasEmail", mail.QtdeTentativasEmail());
}

// Destroys an object this component owns. One that came from the host through SetConfigINI is
// merely forgotten and remains the host's to release.
void TkvoNFSeGov::FreeConfigINI() {
    FOwnedConfigINI.reset();
    FConfigINI = nullptr;
}

void TkvoNFSeGov::OpenConfigINI(const std::string& FileName, bool AllowMissing) {
    // The former configuration is dropped before the new file is looked at. When opening fails, no
    // INI object is set, and a later load or save reports that instead of working with the old
    // values.
    if (FConfigINI) FreeConfigINI();
    std::string name = rtl::Trim(FileName);
    // A blank name means the default configuration file in the folder GetActualDir returns.
    name = name.empty() ? GetUtils().GetActualDir() + GetConfigFileName()
                        : GetUtils().ExpandPath(name);

    if (!rtl::FileExists(name)) {
        if (!AllowMissing)
            throw kvoNFSeException::EkvoException(
                "Arquivo de configuração \"%s\" não foi encontrado", {name});
        // A missing file becomes an empty INI object that already bears the wanted name, so a
        // first SaveConfig knows where to create it.
        FOwnedConfigINI = std::make_unique<rtl::TMemIniFile>();
        FOwnedConfigINI->SetFileName(name);
        FConfigINI = FOwnedConfigINI.get();
        return;
    }

    // Tested before reading, so that an oversized file is not loaded into memory first.
    if (rtl::FileSize(name) > kMaxConfigFileSize)
        throw EkvoConfigINIException("O arquivo de configuração \"%s\" é grande demais.", {name});
    std::string bytes;
    try {
        bytes = rtl::ReadFileBytes(name);
    } catch (const rtl::Exception& e) {
        throw EkvoConfigINIException("Não foi possível ler o arquivo de configuração \"%s\": %s",
                                     {name, e.Message()});
    }
    const std::string section = SectionINI().empty() ? std::string(kDefaultSection) : SectionINI();
    const std::string text = rtl::DecodeText(bytes);
    CheckConfigText(name, text,
                    {section, std::string(kDefaultSection), std::string(kNationalSection),
                     std::string(kMailSection)});
    // Built from the text that was just checked rather than from the file name; reading the file
    // again could bring in content that CheckConfigText has not seen. FromText knows no name, so
    // it is set separately for saving and messages.
    FOwnedConfigINI = std::make_unique<rtl::TMemIniFile>(rtl::TMemIniFile::FromText(text));
    FOwnedConfigINI->SetFileName(name);
    FConfigINI = FOwnedConfigINI.get();
}

std::string TkvoNFSeGov::GetSignatureInfo() { return LoadTemplate("signature_info.xml"); }

std::string TkvoNFSeGov::GetConfigINIFileName() {
    // The name of the open INI object takes precedence; the default name below the host folder
    // serves when there is no object or it has no name.
    if (FConfigINI && !FConfigINI->FileName().empty()) return FConfigINI->FileName();
    return HostRelative(GetConfigFileName());
}

// The parameter affects just the wording of the error. The returned reference points to the object
// behind FConfigINI and must not be kept past FreeConfigINI, OpenConfigINI or SetConfigINI.
rtl::TMemIniFile& TkvoNFSeGov::RequireConfigINI(bool loading) const {
    if (!FConfigINI) {
        if (loading)
            throw EkvoConfigINIException(
                "Não foi possível carregar as configurações, pois o objeto ConfigINI não foi "
                "definido corretamente.");
        throw EkvoConfigINIException(
            "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido "
            "corretamente.");
    }
    return *FConfigINI;
}

namespace {

// The file holds secrets (enciphered, but still nobody else's business): owner only.
void UpdateConfigFile(const rtl::TMemIniFile& ini) {
    // An INI object without a file name lives in memory alone, so saving ends here quietly with
    // the object updated. For a named one the folder is created first, or the first save into a
    // new folder would fail.
    if (ini.FileName().empty()) return;
    rtl::ForceDirectories(rtl::ExtractFileDir(ini.FileName()));
    ini.UpdateFile(0600);
}

}  // namespace

void TkvoNFSeGov::SaveConfig(const std::string&) {
    rtl::TMemIniFile& ini = RequireConfigINI(false);
    WriteConfig();
    UpdateConfigFile(ini);
}

void TkvoNFSeGov::SaveConfig(rtl::TMemIniFile* Ini) {
    rtl::TMemIniFile& ini = RequireConfigINI(false);
    if (!Ini)
        throw EkvoConfigINIException("O parâmetro não pode ser nil para realizar o SaveConfig");
    WriteConfig();
    UpdateConfigFile(ini);
}

void TkvoNFSeGov::LoadConfig(const std::string&) {
    RequireConfigINI(true);
    const std::string name = GetConfigINIFileName();
    // Tests that the file is there but does not parse it again: ReadConfig takes the values from
    // the INI object already set.
    if (!rtl::FileExists(ExpandFilePath(name)))
        throw EkvoConfigINIException("Arquivo ini de configuração não foi encontrado em %s",
                                     {name});
    ReadConfig();
}

void TkvoNFSeGov::LoadConfig(rtl::TMemIniFile* Ini) {
    RequireConfigINI(true);
    if (!Ini)
        throw EkvoConfigINIException("O parâmetro não pode ser nil para realizar o LoadConfig");
    ReadConfig();
}

// ---- logs, schemas, templates ------------------------------------------------------------

void TkvoNFSeGov::Log(const std::string& Content, const std::string& aNome, const std::string& aID,
                      const std::string& aFileName) {
    std::string folder =
        FDiretorioLog.empty() ? std::string() : AddTrailingBackslash(ExpandFilePath(FDiretorioLog));
    const std::string name = aFileName.empty() ? GetLogFileName(aNome, aID) : aFileName;
    if (!folder.empty()) folder = GetUtils().ExpandPath(folder);
    // The empty test comes first, so ForceDirectories is not called with an empty name. Both cases
    // share one exception.
    if (folder.empty() || !rtl::ForceDirectories(folder, rtl::kPrivateFolderMode))
        throw kvoNFSeGov::EkvoLogException("Diretório de log não pode ser criado ou está vazio: %s",
                                           {folder});
    const std::string path = rtl::JoinPath(folder, name);
    GetUtils().AppendToFile(Content, path);
    // Reported after the text has been appended, so a handler that opens the path finds the entry
    // in the file.
    DoLog(aNome, aID, path);
}

void TkvoNFSeGov::DoLog(const std::string& aNome, const std::string& aID,
                        const std::string& aFileName) {
    if (FOnLog) FOnLog(aNome, aID, aFileName);
}

std::string TkvoNFSeGov::GetLogFileName(const std::string& aNome, const std::string& aID) {
    return GetUtils().GetLogFileName(aNome, aID);
}

// Runs the given validation and copies the validator's messages into FErrosValidador whether it
// returns or throws, so the host can read the list after an exception too. Messages collected
// without an exception are the return value. The catch turns standard exceptions into
// EkvoSchemaValidationException, so callers deal with one type.
std::string TkvoNFSeGov::ValidarComErros(const std::function<void()>& aValidar) {
    try {
        aValidar();
        const std::string result = GetUtils().ValidatorErrors();
        FErrosValidador->SetText(result);
        return result;
    } catch (const std::exception& e) {
        FErrosValidador->SetText(GetUtils().ValidatorErrors());
        throw EkvoSchemaValidationException(rtl::ExceptionMessage(e));
    }
}

std::string TkvoNFSeGov::ValidarEsquemaPorDiretorio(const std::string& Xml) {
    return ValidarComErros(
        [&] { GetUtils().ValidateSchemaByDirectory(Xml, HostRelative(DiretorioEsquemas())); });
}

std::string TkvoNFSeGov::ValidarEsquema(const std::string& Xml, const std::string& SchemaFile) {
    return ValidarComErros([&] {
        // The namespace of the root element is passed on to select the schema. The document lives
        // in an inner block so that it is released before ValidateSchema runs. A root without a
        // namespace, or no root at all, gives nothing to select by and ends in the exception.
        std::string ns;
        {
            const xml::Document document(Xml);
            const xml::Node root = document.DocumentElement();
            if (root) ns = root.NamespaceURI();
        }
        if (ns.empty())
            throw EkvoNFSeOperacaoIndisponivelException("Operação não suportada para o padrão atual");
        GetUtils().ValidateSchema(Xml, ns, SchemaFile);
    });
}

std::string TkvoNFSeGov::LoadTemplate(const std::string& FileName) {
    // A customised template takes precedence over the standard one: for signature_info.xml the
    // file signature_infocustom.xml is tried first. Since each dot is replaced, a.b.xml looks for
    // acustom.bcustom.xml. Both searches ignore case, so a name whose case differs from the file
    // on disk is still found.
    const std::string path = ExpandFilePath(FileName);
    // Only the dots of the file name become "custom.": a dot in a folder name would give a
    // folder that does not exist.
    const std::string custom =
        rtl::ExtractFilePath(path) +
        rtl::StringReplace(rtl::ExtractFileName(path), ".", "custom.", rtl::rfReplaceAll);
    if (const auto found = rtl::FindFileCaseInsensitive(custom))
        return GetUtils().LoadFromFile(*found);
    const auto found = rtl::FindFileCaseInsensitive(path);
    if (!found || !rtl::FileExists(*found))
        throw EkvoTemplateNotFoundException("Arquivo de template não encontrado: \"%s\"",
                                            {FileName});
    return GetUtils().LoadFromFile(*found);
}

// ---- e-mail ----------------------------------------------------------------------------

bool TkvoNFSeGov::EnviarEmail(const std::string& aEmailDestinatario,
                              const rtl::TStringList* aAnexos) {
    // The mail settings are copied here and not in ConfigurarSessao, right before sending. A new
    // field in TkvoEmailSettings needs a line in this list, or it will not reach the transport.
    TkvoEmailSettings& mail = EmailSettings();
    TkvoBaltrix& gov = GetGov();
    kvo::EmailSettings& target = gov.Email();
    target.ServidorSmtp = mail.ServidorSmtp();
    target.Usuario = mail.Usuario();
    target.Senha = mail.Senha();
    target.Assunto = mail.Assunto();
    target.Mensagem = mail.Mensagem();
    target.CCo = mail.CCo();
    target.CC = mail.CC();
    target.EmailRemetente = mail.EmailRemetente();
    target.Autenticacao = mail.Autenticacao();
    target.Porta = mail.Porta();
    target.TimeOut = mail.TimeOut();
    target.IsContentHTML = mail.IsContentHTML();
    target.UseSecureBlackBox = mail.UseSecureBlackBox();
    target.UseTLS = mail.UseTLS();
    target.QtdeTentativasEmail = mail.QtdeTentativasEmail();
    // A null list means no attachments; otherwise their names go as one text with a line for each.
    // Failure is signalled by an exception, so the return value is true whenever the call comes
    // back.
    gov.SendEmail(aEmailDestinatario, aAnexos ? aAnexos->Text() : std::string());
    return true;
}

// ---- certificates and the transport object -------------------------------------------------

TkvoGovUtils& TkvoNFSeGov::GetUtils() {
    // Created on first use and then kept, so the messages a validation leaves in the object are
    // still there when ValidarComErros asks for them.
    if (!FUtils) FUtils = std::make_unique<TkvoGovUtils>();
    return *FUtils;
}

TkvoBaltrix& TkvoNFSeGov::GetGov() {
    if (!FGov) {
        FGov = std::make_unique<TkvoBaltrix>();
        // Capturing this is sound because the component owns the transport through FGov.
        FGov->OnCheckCertificate = [this](const std::string& name) { DoCheckCertificate(name); };
        FGov->Signer().TransformSelection = 3;
        FGov->SetComponente("NFSE");
        // The transport's defaults, for a host that chose neither.
        if (!FConexaoSeguraSet) FConexaoSegura = true;
        if (!FTipoCertificadoSet) FTipoCertificado = ckFile;
    }
    // Runs on each call and not just after creation, so that properties changed since the last use
    // reach the transport. The reverse also holds: a value set directly on the transport, such as
    // a timeout or proxy, is overwritten by the next GetGov.
    ConfigurarSessao();
    return *FGov;
}

void TkvoNFSeGov::SetArquivoCAAdicional(const std::string& value) {
    // Blank text means no additional CA file and is stored as empty instead of being expanded into
    // a path. SetModuloPKCS11 follows the same rule.
    FArquivoCAAdicional = rtl::Trim(value).empty() ? std::string() : rtl::ExpandFileName(rtl::FixSlash(value));
}

void TkvoNFSeGov::SetModuloPKCS11(const std::string& value) {
    FModuloPKCS11 = rtl::Trim(value).empty() ? std::string() : rtl::ExpandFileName(rtl::FixSlash(value));
}

void TkvoNFSeGov::ConfigurarSessao() {
    // Without a transport there is nothing to update; GetGov pushes the fields itself right after
    // creating one.
    if (!FGov) return;
    HttpSettings& http = FGov->Http();
    SignerSettings& signer = FGov->Signer();
    // Signer and HTTP settings receive the same certificate name, kind, path and passwords, so
    // documents and connections use one certificate. A new certificate setting has to be assigned
    // to both.
    const std::string certificateName = CertificateNameText(*FNomeCertificado);
    http.PinCode = FPinCode;
    signer.PinCode = FPinCode;
    http.Proxy = FProxy;
    signer.CertificateKind = FTipoCertificado;
    http.CertificateKind = FTipoCertificado;
    signer.AllowedElementsFile = FDiretorioTemplates;
    http.IgnoreInvalidCertificates = FIgnoreInvalidCertificates;
    http.ExtraCaFile = FArquivoCAAdicional;
    http.SmartCardModule = FModuloPKCS11;
    http.SecureConnection = FConexaoSegura;
    http.TimeOutMs = FTimeOut;
    http.MaxAnswerBytes = FTamanhoMaximoResposta;
    http.ProxyPassword = FSenha;
    http.ProxyUser = FUsuario;
    signer.CertificateName = certificateName;
    http.CertificateName = certificateName;
    // An empty path is not pushed, so a certificate file the host set directly on the transport
    // stays in effect and WriteConfig can save it.
    if (!FCaminhoCertificado.empty()) {
        http.CertificatePath = FCaminhoCertificado;
        signer.CertificatePath = FCaminhoCertificado;
    }
    // Pushed even when empty: a password the host cleared must not stay in the signer.
    http.CertificatePassword = FSenhaCertificado;
    signer.CertificatePassword = FSenhaCertificado;
}

void TkvoNFSeGov::DoCheckCertificate(const std::string& aCertificateName) {
    if (!FOnCheckCertificate) return;
    // The handler works on a local copy, so a change it makes to the name goes no further.
    std::string name = aCertificateName;
    FOnCheckCertificate(name);
}

void TkvoNFSeGov::CheckCertificateIfConfigured() {
    // With neither a name nor a path there is nothing to check, and returning here also avoids
    // creating the transport for it.
    if (CertificateNameText(*FNomeCertificado).empty() && FCaminhoCertificado.empty()) return;
    try {
        GetGov().CheckCertificate();
    } catch (const std::exception& e) {
        throw EkvoCertStoreException(rtl::ExceptionMessage(e));
    }
}

void TkvoNFSeGov::ListarCertificados(rtl::TStringList* aList) {
    // Tested outside the try block, so a null list is reported as a parameter error and not as a
    // failure of the certificate store.
    if (!aList) throw EkvoNFSeCheckParams("A lista do certificado não foi instanciada. ");
    try {
        // The certificates are listed before SetText replaces the content, so the caller's list
        // keeps its old lines if listing throws.
        aList->SetText(GetGov().ListCertificates());
    } catch (const std::exception& e) {
        throw EkvoCertStoreException(rtl::ExceptionMessage(e));
    }
}

bool TkvoNFSeGov::RemoverCertificado(const std::string& CertificateName) {
    try {
        return GetGov().RemoveCertificate(CertificateName);
    } catch (const std::exception& e) {
        throw EkvoCertStoreException(rtl::ExceptionMessage(e));
    }
}

rtl::TDateTime TkvoNFSeGov::GetVencimentoCertificado() {
    try {
        // GetGov has pushed the current certificate settings just before, so the date belongs to
        // the certificate configured now, not to one used earlier.
        return GetGov().CertificateExpiration();
    } catch (const std::exception& e) {
        throw EkvoCertStoreException(rtl::ExceptionMessage(e));
    }
}

}  // namespace kvo
