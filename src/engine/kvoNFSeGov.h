// The root of the invoice engine: environment, taxpayer, certificate and proxy settings,
// folders, the servers file, the configuration file, e-mail settings, templates, schema
// validation and the transport-and-signing objects created on first use. The engine class
// TkvoCustomNFSe derives from it; the class itself is abstract.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeTypes.h"
#include "platform/baltrix/settings.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

class TkvoBaltrix;
class TkvoGovUtils;

// (aNome, aID, aFileName) of a log file just written.
using TOnLogEvent = std::function<void(const std::string& aNome, const std::string& aID,
                                       const std::string& aFileName)>;
// Receives the certificate name being checked; what the handler writes back is not used.
using TOnCheckCertificateEvent = std::function<void(std::string& CertificateName)>;
using TOnSetTextEvent = std::function<void(const std::string& aText)>;

// The certificate-name list: a string list whose whole-text replacement also fires OnSetText.
// Use it through this class: SetText reached through an rtl::TStringList reference does not
// fire the event.
class TkvoCertStrings : public rtl::TStringList {
public:
    TkvoCertStrings() = default;
    virtual ~TkvoCertStrings() = default;

    void SetText(std::string_view text);

    virtual void SetOnSetText(TOnSetTextEvent value) { FOnSetText = std::move(value); }
    virtual const TOnSetTextEvent& OnSetText() const { return FOnSetText; }

protected:
    virtual void DoSetText(const std::string& aText);

private:
    TOnSetTextEvent FOnSetText;
};

// The e-mail settings of the component; the configuration file's section "MAIL".
// Constructed empty: the configuration file supplies the defaults.
class TkvoEmailSettings {
public:
    TkvoEmailSettings() = default;
    virtual ~TkvoEmailSettings() = default;
    TkvoEmailSettings(const TkvoEmailSettings&) = default;
    TkvoEmailSettings& operator=(const TkvoEmailSettings&) = default;

    virtual std::string Assunto() const { return FAssunto; }
    virtual bool Autenticacao() const { return FAutenticacao; }
    virtual std::string CC() const { return FCC; }
    virtual std::string CCo() const { return FCCo; }
    virtual std::string EmailDestinatario() const { return FEmailDestinatario; }
    virtual std::string EmailRemetente() const { return FEmailRemetente; }
    virtual std::string Mensagem() const { return FMensagem; }
    virtual int Porta() const { return FPorta; }
    virtual std::string Senha() const { return FSenha; }
    virtual std::string ServidorSmtp() const { return FServidorSmtp; }
    virtual std::string Usuario() const { return FUsuario; }
    virtual int TimeOut() const { return FTimeOut; }
    virtual int QtdeTentativasEmail() const { return FQtdeTentativasEmail; }
    virtual int UseTLS() const { return FUseTLS; }

    virtual void SetAssunto(const std::string& v) { FAssunto = v; }
    virtual void SetAutenticacao(bool v) { FAutenticacao = v; }
    virtual void SetCC(const std::string& v) { FCC = v; }
    virtual void SetCCo(const std::string& v) { FCCo = v; }
    virtual void SetEmailDestinatario(const std::string& v) { FEmailDestinatario = v; }
    virtual void SetEmailRemetente(const std::string& v) { FEmailRemetente = v; }
    virtual void SetMensagem(const std::string& v) { FMensagem = v; }
    virtual void SetPorta(int v) { FPorta = v; }
    virtual void SetSenha(const std::string& v) { FSenha = v; }
    virtual void SetServidorSmtp(const std::string& v) { FServidorSmtp = v; }
    virtual void SetUsuario(const std::string& v) { FUsuario = v; }
    virtual void SetTimeOut(int v) { FTimeOut = v; }
    virtual void SetQtdeTentativasEmail(int v) { FQtdeTentativasEmail = v; }
    virtual void SetUseTLS(int v) { FUseTLS = v; }

    bool IsContentHTML() const { return FIsContentHTML; }
    void SetIsContentHTML(bool v) { FIsContentHTML = v; }
    bool UseSecureBlackBox() const { return FUseSecureBlackBox; }
    void SetUseSecureBlackBox(bool v) { FUseSecureBlackBox = v; }

private:
    std::string FEmailRemetente;
    std::string FEmailDestinatario;
    std::string FServidorSmtp;
    std::string FUsuario;
    std::string FSenha;
    std::string FAssunto;
    std::string FMensagem;
    int FPorta = 0;
    bool FAutenticacao = false;
    std::string FCCo;
    std::string FCC;
    int FTimeOut = 0;
    bool FIsContentHTML = false;
    bool FUseSecureBlackBox = false;
    int FQtdeTentativasEmail = 0;
    // utNoTLSSupport .. utUseExplicitTLS (platform/baltrix/settings.h).
    int FUseTLS = utNoTLSSupport;
};

class TkvoNFSeGov {
public:
    virtual ~TkvoNFSeGov();
    TkvoNFSeGov(const TkvoNFSeGov&) = delete;
    TkvoNFSeGov& operator=(const TkvoNFSeGov&) = delete;

    // Builds a component of class T and runs its second construction phase (LoadLocalList),
    // which the constructor cannot run because it is virtual.
    template <class T, class... Args>
    static std::unique_ptr<T> Create(Args&&... args) {
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        static_cast<TkvoNFSeGov*>(component.get())->Initialize();
        return component;
    }

    virtual const char* ClassName() const noexcept { return "TkvoNFSeGov"; }

    // ---- properties ------------------------------------------------------------------
    TAmbienteKind Ambiente() const { return FAmbiente; }
    virtual void SetAmbiente(TAmbienteKind value) { FAmbiente = value; }
    // Default "nfseServidoresHom.ini"; resolved against the host program's folder.
    virtual std::string ArquivoServidoresHom();
    virtual void SetArquivoServidoresHom(const std::string& value);
    // Default "nfseServidoresProd.ini"; resolved against the host program's folder.
    virtual std::string ArquivoServidoresProd();
    virtual void SetArquivoServidoresProd(const std::string& value);
    virtual std::string CNPJ() const { return FCNPJ; }
    virtual void SetCNPJ(const std::string& value) { FCNPJ = value; }
    virtual bool ConexaoSegura() const { return FConexaoSegura; }
    virtual void SetConexaoSegura(bool value);
    // The configuration INI while a load or save runs, or one the host attached.
    virtual rtl::TMemIniFile* ConfigINI() const { return FConfigINI; }
    // Attaches an INI the caller keeps owning (nullptr detaches); an INI the component
    // opened itself is freed first.
    virtual void SetConfigINI(rtl::TMemIniFile* value);
    // Schemas folder with a trailing "/"; "Esquemas/" (relative, not resolved) while unset.
    virtual std::string DiretorioEsquemas();
    virtual void SetDiretorioEsquemas(const std::string& value);
    // Request and response log folder; "Log/" while unset.
    virtual std::string DiretorioLog();
    virtual void SetDiretorioLog(const std::string& value);
    // Templates folder with a trailing "/"; the setter stores the path of the file
    // "ElementosPermitidos.bin" inside it (the signer's allowed-elements file).
    virtual std::string DiretorioTemplates();
    virtual void SetDiretorioTemplates(const std::string& value);
    // Created on first read.
    virtual TkvoEmailSettings& EmailSettings();
    // Takes ownership; the object held before is freed.
    virtual void SetEmailSettings(std::unique_ptr<TkvoEmailSettings> value);
    virtual rtl::TStringList& ErrosValidador() { return *FErrosValidador; }
    // Takes ownership; the list held before is freed. nullptr gives an empty list.
    virtual void SetErrosValidador(std::unique_ptr<rtl::TStringList> value);
    virtual bool IgnoreInvalidCertificates() const { return FIgnoreInvalidCertificates; }
    virtual void SetIgnoreInvalidCertificates(bool value) { FIgnoreInvalidCertificates = value; }
    // A PEM file of extra trusted authorities (ICP-Brasil chains) added to the system's for
    // every TLS connection; a host setting (configuration key "ArquivoCAAdicional"), never
    // read from the downloaded city settings. Relative paths resolve against the host
    // program's folder.
    const std::string& ArquivoCAAdicional() const { return FArquivoCAAdicional; }
    void SetArquivoCAAdicional(const std::string& value);
    // The PKCS#11 module (a shared library) of the smart card or token that holds the
    // certificate of the smart-card kind; a host setting (configuration key "ModuloPKCS11").
    const std::string& ModuloPKCS11() const { return FModuloPKCS11; }
    void SetModuloPKCS11(const std::string& value);
    virtual TkvoCertStrings& NomeCertificado() { return *FNomeCertificado; }
    virtual TOnCheckCertificateEvent OnCheckCertificate() const { return FOnCheckCertificate; }
    virtual void SetOnCheckCertificate(TOnCheckCertificateEvent value);
    virtual TOnLogEvent OnLog() const { return FOnLog; }
    virtual void SetOnLog(TOnLogEvent value) { FOnLog = std::move(value); }
    virtual std::string Proxy() const { return FProxy; }
    virtual void SetProxy(const std::string& value) { FProxy = value; }
    // Main section of the configuration file (no default here).
    virtual std::string SectionINI() const { return FSectionINI; }
    virtual void SetSectionINI(const std::string& value) { FSectionINI = value; }
    // Proxy password.
    virtual std::string Senha() const { return FSenha; }
    virtual void SetSenha(const std::string& value) { FSenha = value; }
    virtual int TimeOut() const { return FTimeOut; }
    virtual void SetTimeOut(int value) { FTimeOut = value; }
    // Largest SOAP answer kept, in bytes after inflation; 0: the transport's default (64 MiB).
    long long TamanhoMaximoResposta() const { return FTamanhoMaximoResposta; }
    void SetTamanhoMaximoResposta(long long value) { FTamanhoMaximoResposta = value < 0 ? 0 : value; }
    virtual TCertificadoKind TipoCertificado() const { return FTipoCertificado; }
    virtual void SetTipoCertificado(TCertificadoKind value);
    // Proxy user.
    virtual std::string Usuario() const { return FUsuario; }
    virtual void SetUsuario(const std::string& value) { FUsuario = value; }
    // Always false: the setter ignores its value.
    virtual bool ValidarEsquemaAntesEnvio() const { return FValidarEsquemaAntesEnvio; }
    virtual void SetValidarEsquemaAntesEnvio(bool value);
    virtual std::string PinCode() const { return FPinCode; }
    virtual void SetPinCode(const std::string& value) { FPinCode = value; }
    // The city key (published by the engine class; its setter resolves aliases).
    virtual std::string Cidade() const { return FLocal; }
    virtual void SetCidade(const std::string& value) = 0;
    virtual rtl::TStringList& GetLocalList() { return *FLocalList; }
    virtual void SetLocalList(const rtl::TStringList& value) { FLocalList->Assign(value); }
    // The servers file of the current environment, opened (or kept open) first.
    virtual rtl::TMemIniFile& GetServersIni();
    virtual std::string CaminhoCertificado() const { return FCaminhoCertificado; }
    // An empty value changes nothing; a missing file raises EkvoNFSeFileNotFoundException
    // "Caminho do certificado não existe"; an existing one is stored and clears
    // NomeCertificado.
    virtual void SetCaminhoCertificado(const std::string& value);
    virtual std::string SenhaCertificado() const { return FSenhaCertificado; }
    virtual void SetSenhaCertificado(const std::string& value) { FSenhaCertificado = value; }
    virtual std::string ParametrosExtras() const { return FParametrosExtras; }
    virtual void SetParametrosExtras(const std::string& value) { FParametrosExtras = value; }
    virtual std::string LogoTipoEmitente() const { return FLogoTipoEmitente; }
    virtual void SetLogoTipoEmitente(const std::string& value) { FLogoTipoEmitente = value; }
    virtual std::string Arquivos() const { return FArquivos; }
    virtual void SetArquivos(const std::string& value) { FArquivos = value; }

    // Error-log folder with a trailing "/" ("LogErro/" beside the host program while unset);
    // reading creates it. Setting it also sets the process-wide error-log folder.
    std::string DiretorioLogErro();
    void SetDiretorioLogErro(const std::string& value);
    std::string HttpLibs() const { return FHttpLibs; }
    void SetHttpLibs(const std::string& value) { FHttpLibs = value; }
    std::string ArquivoCamposCustomizados() const;
    void SetArquivoCamposCustomizados(const std::string& value) {
        FArquivoCamposCustomizados = value;
    }

    // ---- servers file, configuration file --------------------------------------------
    // Opens FileName (its folder expanded) as the servers INI unless it is open already.
    virtual void LoadServersFile(const std::string& FileName);
    virtual void LoadServersFileForAmbiente();
    // Reads the main section and "MAIL" of ConfigINI into the properties.
    virtual void ReadConfig();
    // Writes the properties back into ConfigINI (saved to its file by SaveConfig).
    virtual void WriteConfig();
    virtual std::string GetConfigFileName() = 0;
    virtual void FreeConfigINI();
    // Opens the configuration file (the default file of the layout when FileName is blank).
    // A file that exists is checked first: unreadable, too large, garbage lines or unknown
    // sections raise EkvoConfigINIException naming the file.
    virtual void OpenConfigINI(const std::string& FileName, bool AllowMissing);
    virtual void LoadLocalList() = 0;
    virtual std::string GetSignatureInfo();
    virtual std::string GetConfigINIFileName();
    // Base checks around WriteConfig; a ConfigINI with a file name is then written to it
    // with mode 0600. Derived classes that override one overload add
    // `using TkvoNFSeGov::SaveConfig;` (likewise for LoadConfig).
    virtual void SaveConfig(const std::string& FileName);
    virtual void SaveConfig(rtl::TMemIniFile* Ini);
    // Base checks around ReadConfig.
    virtual void LoadConfig(const std::string& FileName);
    virtual void LoadConfig(rtl::TMemIniFile* Ini);
    // The certificate store kind of a configuration word (ckFile for anything unknown).
    static TCertificadoKind StrToTipoCertificado(std::string_view Text);

    // ---- logs, schemas, templates ----------------------------------------------------
    virtual void Log(const std::string& Content, const std::string& aNome, const std::string& aID,
                     const std::string& aFileName);
    virtual void DoLog(const std::string& aNome, const std::string& aID,
                       const std::string& aFileName);
    virtual std::string GetLogFileName(const std::string& aNome, const std::string& aID);
    // Validate against the schemas folder / one schema file; the validator's error text is
    // returned and left in ErrosValidador. Failures raise EkvoSchemaValidationException.
    virtual std::string ValidarEsquemaPorDiretorio(const std::string& Xml);
    virtual std::string ValidarEsquema(const std::string& Xml, const std::string& SchemaFile);
    // Sends through the transport object with the e-mail settings; aAnexos may be nullptr
    // (no attachments).
    virtual bool EnviarEmail(const std::string& aEmailDestinatario,
                             const rtl::TStringList* aAnexos);
    virtual void Imprimir(const std::string& aXml) = 0;
    virtual void Visualizar(const std::string& aXml) = 0;
    virtual void Editar(const std::string& aXml) = 0;
    virtual void Exportar(const std::string& aXml) = 0;
    virtual void AssinarXml(std::string& aXml) = 0;
    virtual void AssinarXml(std::string& aXml, const std::string& aIdAssinatura) = 0;
    // The file's text, or that of its customer variant (every "." of the file name replaced
    // by "custom.") when that exists.
    virtual std::string LoadTemplate(const std::string& FileName);

    // ---- certificates, transport object ----------------------------------------------
    virtual bool RemoverCertificado(const std::string& CertificateName);
    // Replaces aList's lines with the certificates found.
    virtual void ListarCertificados(rtl::TStringList* aList);
    virtual rtl::TDateTime GetVencimentoCertificado();
    // Checks the certificate when a name or a path is configured; nothing otherwise.
    void CheckCertificateIfConfigured();

    // The transport-and-signing object, created on first use; every call pushes the
    // settings again (ConfigurarSessao).
    TkvoBaltrix& GetGov();
    TkvoGovUtils& GetUtils();
    void ConfigurarSessao();

    // ---- configuration-file limits -----------------------------------------------------
    static constexpr long long kMaxConfigFileSize = 1024 * 1024;
    static constexpr size_t kMaxConfigValueLength = 64 * 1024;

    // The transport object's certificate-check handler: calls OnCheckCertificate.
    virtual void DoCheckCertificate(const std::string& aCertificateName);

    // Print settings as Name=Value lines, filled by the engine's print configuration and
    // by the print object's document actions.
    rtl::TStringList& PrintSettings() { return *FPrintSettings; }

protected:
    TkvoNFSeGov();

    // A file below the Arquivos folder: Arquivos (the host program's folder when empty,
    // resolved against it when relative) joined with name ("\" fixed).
    std::string ArquivosFile(std::string_view name) const;
    // Reads a secret of the configuration file: enciphered values are deciphered, clear ones
    // (older files) are taken as they are. Failures name the key, never the value.
    std::string ReadSecret(std::string_view section, std::string_view key);
    // Writes a secret enciphered with the installation's key file.
    void WriteSecret(std::string_view section, std::string_view key, const std::string& value);
    // Text of a key with its length checked (EkvoConfigINIException naming the key).
    std::string ReadConfigString(std::string_view section, std::string_view key,
                                 std::string_view def) const;
    // Writes a text value; one the file could not hold (several lines, too long) raises
    // EkvoConfigINIException naming the key.
    void WriteConfigText(std::string_view section, std::string_view key, std::string_view value);

    // The city key behind Cidade(), kept by the engine class.
    std::string FLocal;

private:
    void Initialize();
    void CheckCNPJ();
    // EkvoConfigINIException when a load or save runs without a ConfigINI.
    rtl::TMemIniFile& RequireConfigINI(bool loading) const;
    // The file ConfigINI came from, for messages.
    std::string ConfigFileForMessages() const;
    // Runs aValidar (a schema check of the utilities) and keeps the utilities' error list in
    // ErrosValidador; returns that list, or raises EkvoSchemaValidationException with the cause.
    std::string ValidarComErros(const std::function<void()>& aValidar);

    bool FValidarEsquemaAntesEnvio = false;
    std::string FDiretorioTemplates;
    std::string FDiretorioEsquemas;
    std::string FDiretorioLogErro;
    std::string FCNPJ;
    std::string FSectionINI;
    TAmbienteKind FAmbiente = akProducao;
    std::string FArquivoServidoresProd;
    std::string FArquivoServidoresHom;
    TOnLogEvent FOnLog;
    std::unique_ptr<TkvoEmailSettings> FEmailSettings;
    std::unique_ptr<TkvoCertStrings> FNomeCertificado;
    TOnCheckCertificateEvent FOnCheckCertificate;
    std::unique_ptr<rtl::TStringList> FErrosValidador;
    bool FConexaoSegura = false;
    std::string FCaminhoCertificado;
    std::string FSenhaCertificado;
    std::string FUsuario;
    std::string FSenha;
    int FTimeOut = 0;
    long long FTamanhoMaximoResposta = 0;
    bool FIgnoreInvalidCertificates = false;
    std::string FArquivoCAAdicional;
    std::string FModuloPKCS11;
    std::string FProxy;
    TCertificadoKind FTipoCertificado = ckMemory;
    std::string FPinCode;
    std::string FHttpLibs;
    std::string FParametrosExtras;
    std::string FLogoTipoEmitente;
    std::string FArquivos;
    std::string FArquivoCamposCustomizados;
    std::unique_ptr<TkvoBaltrix> FGov;
    std::unique_ptr<TkvoGovUtils> FUtils;
    std::unique_ptr<rtl::TStringList> FLocalList;
    std::unique_ptr<rtl::TMemIniFile> FServersIni;
    std::string FDiretorioLog;
    // Attached (not owned) or FOwnedConfigINI.get().
    rtl::TMemIniFile* FConfigINI = nullptr;
    std::unique_ptr<rtl::TMemIniFile> FOwnedConfigINI;
    std::unique_ptr<rtl::TStringList> FPrintSettings;
    // The first GetGov gives these two their transport defaults only when the host (or the
    // configuration file) never set them.
    bool FTipoCertificadoSet = false;
    bool FConexaoSeguraSet = false;
};

}  // namespace kvo
