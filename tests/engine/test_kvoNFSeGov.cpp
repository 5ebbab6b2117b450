/*
 * Checks the base component through a small concrete subclass. Settings go from an INI file into
 * the properties and from there into the transport and signing object that GetGov returns; saving
 * takes them back to disk with the secrets sealed. Each fixture test runs in a private host
 * folder, against which relative paths resolve, with its own key file. The host folder, the error
 * log folder and the key file variable are process-wide, so the fixture clears them after each
 * test.
 */
#include <gtest/gtest.h>

#include "support/engine_fixture_helpers.h"
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/kvoNFSeGov.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoSecretBox.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

using testing::MessageOf;

// The base component as the engine class uses it: the engine's load and save open the file,
// default the section, run the base operation, read the city settings (load only) and release
// the INI in every case.
class TkvoTestGov : public TkvoNFSeGov {
public:
    const char* ClassName() const noexcept override { return "TkvoTestGov"; }
    std::string GetConfigFileName() override { return "nfseConfig.ini"; }
    void LoadLocalList() override { ++localListLoads; }
    void SetCidade(const std::string& value) override { FLocal = value; }
    void Imprimir(const std::string&) override {}
    void Visualizar(const std::string&) override {}
    void Editar(const std::string&) override {}
    void Exportar(const std::string&) override {}
    void AssinarXml(std::string&) override {}
    void AssinarXml(std::string&, const std::string&) override {}

    using TkvoNFSeGov::LoadConfig;
    using TkvoNFSeGov::SaveConfig;
    // The order matters: the INI must be open and the section named before the base operation
    // reads keys from it, and the city settings come after. Loading a missing file raises, while
    // saving to a new path creates the file; the second argument of OpenConfigINI is what differs
    // between the two.
    void LoadConfig(const std::string& FileName) override {
        Attached([&] {
            OpenConfigINI(FileName, false);
            if (SectionINI().empty()) SetSectionINI("NFSE");
            TkvoNFSeGov::LoadConfig(FileName);
            LoadLocaisConfig();
        });
    }
    // Opens the file before writing, so keys the base operation does not write keep the value they
    // had. The city settings are not read here.
    void SaveConfig(const std::string& FileName) override {
        Attached([&] {
            OpenConfigINI(FileName, true);
            if (SectionINI().empty()) SetSectionINI("NFSE");
            TkvoNFSeGov::SaveConfig(FileName);
        });
    }
    virtual void LoadLocaisConfig() { ++locaisConfigLoads; }

    int localListLoads = 0;
    int locaisConfigLoads = 0;

private:
    template <class F>
    void Attached(F&& f) {
        // FreeConfigINI must run on both ways out: on failure it runs in the handler and the
        // exception goes on unchanged, on success it runs at the end. Without the first, a failed
        // load would leave the INI attached; the test of bad files checks that ConfigINI is null
        // after each error.
        try {
            f();
        } catch (...) {
            FreeConfigINI();
            throw;
        }
        FreeConfigINI();
    }
};

// A host program folder with an Arquivos tree, and a key file of its own.
class NFSeGovTest : public ::testing::Test {
protected:
    // The host folder and the key variable are set before the component is created, so its paths
    // and its key resolve inside the temporary folder from the start. The folder keys is not made
    // here; sealing the first secret has to create it.
    void SetUp() override {
        host_ = rtl::MakePrivateTempDir("gov-test");
        ASSERT_FALSE(host_.empty());
        host_ = rtl::IncludeTrailingPathDelimiter(host_);
        rtl::SetHostProgramDirForTesting(host_);
        ::setenv("TRIVELA_KEY_FILE", (host_ + "keys/config.key").c_str(), 1);
        rtl::ForceDirectories(host_ + "Arquivos/Templates");
        rtl::ForceDirectories(host_ + "Arquivos/Esquemas");
        Write("Arquivos/nfseServidoresProd.ini", "[BLUMENAUSC]\nRecepcionarLoteRps=https://prod\n");
        Write("Arquivos/nfseServidoresHom.ini", "[BLUMENAUSC]\nRecepcionarLoteRps=https://hom\n");
        Write("certificado.pfx", "not read here");
        gov_ = TkvoNFSeGov::Create<TkvoTestGov>();
    }
    void TearDown() override {
        // The component goes first, while its folders still exist. The error log folder is static
        // and would otherwise point the next test at a deleted folder.
        gov_.reset();
        kvoNFSeException::SetErrorLogFolder("");
        rtl::SetHostProgramDirForTesting("");
        ::unsetenv("TRIVELA_KEY_FILE");
        rtl::RemoveTree(host_);
    }

    void Write(const std::string& name, std::string_view text) {
        rtl::ForceDirectories(rtl::ExtractFileDir(host_ + name));
        rtl::WriteFileBytes(host_ + name, text);
    }
    std::string Read(const std::string& name) { return rtl::ReadFileBytes(host_ + name); }

    std::string host_;
    std::unique_ptr<TkvoTestGov> gov_;
};

// The values differ from the defaults where it matters, so a key that was not read shows up:
// Ambiente=1 is production where the default is akHomologacao, and 5 mail attempts replace 3.
// Usuario and Senha occur in both sections with different values, which catches a mix-up of the
// proxy and mail accounts.
constexpr std::string_view kFullConfig =
    "[NFSE]\n"
    "TipoCertificado=smartCARD\n"
    "PINCODE=1234\n"
    "NomeCertificado=EMPRESA TESTE LTDA\n"
    "SenhaCertificado=senha-do-pfx\n"
    "CNPJ=11.222.333/0001-81\n"
    "Ambiente=1\n"
    "DiretorioLog=Logs\\Envio\n"
    "ValidarEsquema=1\n"
    "DiretorioLogErro=Erros\n"
    "HttpLibs=curl\n"
    "ParametrosExtras=Login=x;Senha=y\n"
    "LogoTipoEmitente=logo.png\n"
    "Arquivos=Arquivos\n"
    "Proxy=proxy.local:3128\n"
    "Usuario=proxyuser\n"
    "Senha=proxypass\n"
    "[MAIL]\n"
    "Servidor=smtp.local\n"
    "EmailRemetente=de@local\n"
    "EmailDestinatario=para@local\n"
    "Assunto=NFS-e\n"
    "Mensagem=Segue a nota\n"
    "Usuario=smtpuser\n"
    "Senha=smtppass\n"
    "Porta=587\n"
    "Autenticacao=1\n"
    "TimeOut=10000\n"
    "CCo=oculto@local\n"
    "CC=copia@local\n"
    "IsContentHTML=1\n"
    "UseSecureBlackBox=1\n"
    "UseTLS=3\n"
    "QtdeTentativasEmail=5\n";

TEST_F(NFSeGovTest, CreateRunsLoadLocalListOnce) { EXPECT_EQ(gov_->localListLoads, 1); }

TEST_F(NFSeGovTest, LoadConfigFillsEveryPropertyAndReadsTheCitySettings) {
    rtl::ForceDirectories(host_ + "Logs/Envio");
    Write("nfseConfig.ini", kFullConfig);
    gov_->LoadConfig("");

    EXPECT_EQ(gov_->locaisConfigLoads, 1);
    EXPECT_EQ(gov_->ConfigINI(), nullptr);
    EXPECT_EQ(gov_->SectionINI(), "NFSE");
    EXPECT_EQ(gov_->TipoCertificado(), ckSmartCard);
    EXPECT_EQ(gov_->PinCode(), "1234");
    EXPECT_EQ(gov_->NomeCertificado().Text(), "EMPRESA TESTE LTDA\r\n");
    EXPECT_EQ(gov_->SenhaCertificado(), "senha-do-pfx");
    EXPECT_EQ(gov_->CNPJ(), "11.222.333/0001-81");
    EXPECT_EQ(gov_->Ambiente(), akProducao);
    EXPECT_EQ(gov_->DiretorioLog(), host_ + "Logs/Envio/");
    EXPECT_FALSE(gov_->ValidarEsquemaAntesEnvio());
    EXPECT_EQ(gov_->DiretorioLogErro(), host_ + "Erros/");
    EXPECT_TRUE(rtl::DirectoryExists(host_ + "Erros"));
    EXPECT_EQ(kvoNFSeException::ErrorLogFolder(), host_ + "Erros/");
    EXPECT_EQ(gov_->HttpLibs(), "curl");
    EXPECT_EQ(gov_->ParametrosExtras(), "Login=x;Senha=y");
    EXPECT_EQ(gov_->LogoTipoEmitente(), "logo.png");
    EXPECT_EQ(gov_->Arquivos(), "Arquivos");
    // These paths are not keys in the file: they are built from Arquivos, here the folder of that
    // name below the host folder.
    EXPECT_EQ(gov_->ArquivoServidoresHom(), host_ + "Arquivos/nfseServidoresHom.ini");
    EXPECT_EQ(gov_->ArquivoServidoresProd(), host_ + "Arquivos/nfseServidoresProd.ini");
    EXPECT_EQ(gov_->DiretorioTemplates(), host_ + "Arquivos/Templates/");
    EXPECT_EQ(gov_->DiretorioEsquemas(), host_ + "Arquivos/Esquemas/");
    EXPECT_EQ(gov_->ArquivoCamposCustomizados(),
              host_ + "Arquivos/Esquemas/Orfeno/nfseCustomizadosImpressao.ini");
    EXPECT_EQ(gov_->Proxy(), "proxy.local:3128");
    EXPECT_EQ(gov_->Usuario(), "proxyuser");
    EXPECT_EQ(gov_->Senha(), "proxypass");

    const TkvoEmailSettings& mail = gov_->EmailSettings();
    EXPECT_EQ(mail.ServidorSmtp(), "smtp.local");
    EXPECT_EQ(mail.EmailRemetente(), "de@local");
    EXPECT_EQ(mail.EmailDestinatario(), "para@local");
    EXPECT_EQ(mail.Assunto(), "NFS-e");
    EXPECT_EQ(mail.Mensagem(), "Segue a nota");
    EXPECT_EQ(mail.Usuario(), "smtpuser");
    EXPECT_EQ(mail.Senha(), "smtppass");
    EXPECT_EQ(mail.Porta(), 587);
    EXPECT_TRUE(mail.Autenticacao());
    EXPECT_EQ(mail.TimeOut(), 10000);
    EXPECT_EQ(mail.CCo(), "oculto@local");
    EXPECT_EQ(mail.CC(), "copia@local");
    EXPECT_TRUE(mail.IsContentHTML());
    EXPECT_TRUE(mail.UseSecureBlackBox());
    EXPECT_EQ(mail.UseTLS(), utUseExplicitTLS);
    EXPECT_EQ(mail.QtdeTentativasEmail(), 5);
}

TEST_F(NFSeGovTest, AnEmptyFileGivesTheDefaultsBelowTheHostFolder) {
    Write("nfseConfig.ini", "");
    gov_->LoadConfig(host_ + "nfseConfig.ini");

    EXPECT_EQ(gov_->TipoCertificado(), ckFile);
    EXPECT_EQ(gov_->Ambiente(), akHomologacao);
    EXPECT_EQ(gov_->DiretorioLog(), host_ + "Log/");
    EXPECT_EQ(gov_->DiretorioLogErro(), host_);
    EXPECT_EQ(gov_->TimeOut(), 0);
    EXPECT_EQ(gov_->PinCode(), "");
    // An empty Arquivos is the host program's folder, never the root of the file system.
    EXPECT_EQ(gov_->ArquivoServidoresHom(), host_ + "nfseServidoresHom.ini");
    EXPECT_EQ(gov_->DiretorioTemplates(), host_ + "Templates/");
    EXPECT_EQ(gov_->DiretorioEsquemas(), host_ + "Esquemas/");
    const TkvoEmailSettings& mail = gov_->EmailSettings();
    EXPECT_EQ(mail.TimeOut(), 30000);
    EXPECT_EQ(mail.UseTLS(), utUseRequireTLS);
    EXPECT_EQ(mail.QtdeTentativasEmail(), 3);
    EXPECT_EQ(mail.Porta(), 0);
    EXPECT_EQ(gov_->locaisConfigLoads, 1);
}

TEST_F(NFSeGovTest, CertificatePathWinsOverTheName) {
    Write("nfseConfig.ini",
          "[NFSE]\nNomeCertificado=EMPRESA\nCaminhoCertificado=certificado.pfx\n");
    std::vector<std::string> texts;
    // The callback records each text the name list is given, in order. The name is read first and
    // then the path, whose setter clears it, so the records are EMPRESA and an empty text.
    gov_->NomeCertificado().SetOnSetText([&](const std::string& t) { texts.push_back(t); });
    gov_->LoadConfig("");
    EXPECT_EQ(gov_->CaminhoCertificado(), host_ + "certificado.pfx");
    EXPECT_EQ(gov_->NomeCertificado().Text(), "");
    EXPECT_EQ(texts, (std::vector<std::string>{"EMPRESA", ""}));
}

TEST_F(NFSeGovTest, SaveThenLoadGivesBackEveryKeyWrittenEncipheringTheSecrets) {
    TkvoTestGov& a = *gov_;
    a.SetCaminhoCertificado(host_ + "certificado.pfx");
    a.SetSenhaCertificado("senha-do-pfx");
    a.SetPinCode("4321");
    a.SetCNPJ("52998224725");
    a.SetAmbiente(akProducao);
    a.SetDiretorioLog(host_ + "MeusLogs/");
    a.SetDiretorioLogErro(host_ + "MeusErros");
    a.SetTimeOut(45000);
    a.SetHttpLibs("curl");
    a.SetArquivos("Arquivos");
    a.SetModuloPKCS11("/usr/lib/softhsm/libsofthsm2.so");
    a.SetParametrosExtras("Envio=Sincrono;Senha=senha-da-api;Token=abc");
    TkvoEmailSettings& mail = a.EmailSettings();
    mail.SetServidorSmtp("smtp.local");
    mail.SetEmailRemetente("de@local");
    mail.SetAssunto("Assunto");
    mail.SetMensagem("Mensagem");
    mail.SetUsuario("smtpuser");
    mail.SetSenha("smtppass");
    mail.SetTimeOut(20000);
    mail.SetEmailDestinatario("para@local");
    mail.SetCCo("cco@local");
    mail.SetCC("cc@local");
    mail.SetAutenticacao(true);
    mail.SetPorta(465);
    mail.SetIsContentHTML(true);
    mail.SetUseSecureBlackBox(true);
    mail.SetUseTLS(utUseImplicitTLS);
    mail.SetQtdeTentativasEmail(2);
    a.SaveConfig("novo/nfseConfig.ini");

    const std::string path = host_ + "novo/nfseConfig.ini";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file holds sealed passwords, so it must be readable and writable by its owner alone. The
    // mask keeps the permission bits and drops the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string disk = Read("novo/nfseConfig.ini");
    // Searching the raw bytes catches a secret under whatever key it was written. The text
    // senha-da-api sits inside ParametrosExtras, so that value has to be sealed as well.
    for (const char* secret : {"4321", "senha-do-pfx", "smtppass", "senha-da-api"})
        EXPECT_EQ(disk.find(secret), std::string::npos) << secret;
    EXPECT_NE(disk.find("PINCODE=enc:v1:"), std::string::npos);

    // A second component is used so that the values can only have come from the file, not from
    // what the first still holds in memory.
    auto b = TkvoNFSeGov::Create<TkvoTestGov>();
    b->LoadConfig(path);
    EXPECT_EQ(b->CaminhoCertificado(), host_ + "certificado.pfx");
    EXPECT_EQ(b->SenhaCertificado(), "senha-do-pfx");
    EXPECT_EQ(b->PinCode(), "4321");
    EXPECT_EQ(b->CNPJ(), "52998224725");
    EXPECT_EQ(b->Ambiente(), akProducao);
    EXPECT_EQ(b->DiretorioLog(), host_ + "MeusLogs/");
    EXPECT_EQ(b->DiretorioLogErro(), host_ + "MeusErros/");
    EXPECT_EQ(b->TimeOut(), 0) << "the engine class reads TimeOut";
    // The save writes TimeOut but the base load does not read it, so the file has 45000 while the
    // loaded component stays at 0.
    EXPECT_EQ(rtl::TMemIniFile(path).ReadInteger("NFSE", "TimeOut", 0), 45000);
    EXPECT_EQ(b->HttpLibs(), "curl");
    EXPECT_EQ(b->Arquivos(), "Arquivos");
    EXPECT_EQ(b->ModuloPKCS11(), "/usr/lib/softhsm/libsofthsm2.so");
    EXPECT_EQ(b->ParametrosExtras(), "Envio=Sincrono;Senha=senha-da-api;Token=abc");
    const TkvoEmailSettings& back = b->EmailSettings();
    EXPECT_EQ(back.ServidorSmtp(), "smtp.local");
    EXPECT_EQ(back.EmailRemetente(), "de@local");
    EXPECT_EQ(back.Assunto(), "Assunto");
    EXPECT_EQ(back.Mensagem(), "Mensagem");
    EXPECT_EQ(back.Usuario(), "smtpuser");
    EXPECT_EQ(back.Senha(), "smtppass");
    EXPECT_EQ(back.TimeOut(), 20000);
    EXPECT_EQ(back.EmailDestinatario(), "para@local");
    EXPECT_EQ(back.CCo(), "cco@local");
    EXPECT_EQ(back.CC(), "cc@local");
    EXPECT_TRUE(back.Autenticacao());
    EXPECT_EQ(back.Porta(), 465);
    EXPECT_TRUE(back.IsContentHTML());
    EXPECT_TRUE(back.UseSecureBlackBox());
    EXPECT_EQ(back.UseTLS(), utUseImplicitTLS);
    EXPECT_EQ(back.QtdeTentativasEmail(), 2);
}

TEST_F(NFSeGovTest, SaveKeepsUnwrittenKeysDropsDerivedPathsAndEnciphersOldClearSecrets) {
    // The passwords here are in clear text, and the five path keys hold a dummy x. Loading and
    // saving with no change in between must seal the passwords and remove the path keys.
    Write("nfseConfig.ini",
          "[NFSE]\nTipoCertificado=MEMORY\nProxy=p:1\nUsuario=u\nSenha=proxypass\n"
          "SenhaCertificado=pfxpass\nLogoTipoEmitente=l.png\nValidarEsquema=1\n"
          "ArquivoLocais=x\nArquivoServidoresProd=x\nArquivoServidoresHom=x\n"
          "DiretorioEsquemas=x\nDiretorioTemplates=x\nNomeCertificado=EMPRESA\n"
          "ParametrosExtras=Senha=antiga;Envio=Sincrono\n");
    gov_->LoadConfig("");
    gov_->SaveConfig("");

    const rtl::TMemIniFile saved(host_ + "nfseConfig.ini");
    for (const char* key : {"ArquivoLocais", "ArquivoServidoresProd", "ArquivoServidoresHom",
                            "DiretorioEsquemas", "DiretorioTemplates"})
        EXPECT_FALSE(saved.ValueExists("NFSE", key)) << key;
    // The spelling in the file survives: MEMORY stays in capitals, and ValidarEsquema stays 1
    // although the property itself reads false.
    EXPECT_EQ(saved.ReadString("NFSE", "TipoCertificado", ""), "MEMORY");
    EXPECT_EQ(saved.ReadString("NFSE", "Proxy", ""), "p:1");
    EXPECT_EQ(saved.ReadString("NFSE", "LogoTipoEmitente", ""), "l.png");
    EXPECT_EQ(saved.ReadString("NFSE", "ValidarEsquema", ""), "1");
    EXPECT_EQ(saved.ReadString("NFSE", "NomeCertificado", ""), "EMPRESA");
    EXPECT_TRUE(IsSealedSecret(saved.ReadString("NFSE", "Senha", "")));
    EXPECT_TRUE(IsSealedSecret(saved.ReadString("NFSE", "SenhaCertificado", "")));
    EXPECT_TRUE(IsSealedSecret(saved.ReadString("NFSE", "ParametrosExtras", "")));

    // Loading once more shows that the sealed values open to the same text, so no secret was lost
    // or sealed twice.
    auto again = TkvoNFSeGov::Create<TkvoTestGov>();
    again->LoadConfig("");
    EXPECT_EQ(again->Senha(), "proxypass");
    EXPECT_EQ(again->SenhaCertificado(), "pfxpass");
    EXPECT_EQ(again->ParametrosExtras(), "Senha=antiga;Envio=Sincrono");
    EXPECT_EQ(again->TipoCertificado(), ckMemory);
}

TEST_F(NFSeGovTest, SecretBoxSealsPerContextAndGuardsItsKeyFile) {
    // The second argument ties a sealed value to its key name: opened under SENHA instead of
    // PINCODE it raises, so a value moved to another key is refused. Clear text passes through
    // opening unchanged, which lets files with unsealed passwords load, and an empty secret stays
    // empty.
    const std::string sealed = SealSecret("1234", "PINCODE");
    EXPECT_TRUE(IsSealedSecret(sealed));
    EXPECT_NE(sealed, SealSecret("1234", "PINCODE")) << "a fresh nonce each time";
    EXPECT_EQ(OpenSealedSecret(sealed, "PINCODE"), "1234");
    EXPECT_EQ(OpenSealedSecret("clear", "PINCODE"), "clear");
    EXPECT_EQ(SealSecret("", "PINCODE"), "");

    struct stat st {};
    // The key file did not exist before the first seal, which created it with its folder: 32
    // bytes, with access for the owner only.
    ASSERT_EQ(::stat((host_ + "keys/config.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    EXPECT_THROW(OpenSealedSecret(sealed, "SENHA"), EkvoNFSeException);
    std::string damaged = sealed;
    // The replacement surely differs from the character it replaces: an A becomes B, and anything
    // else becomes A.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_THROW(OpenSealedSecret(damaged, "PINCODE"), EkvoNFSeException);

    ::chmod((host_ + "keys/config.key").c_str(), 0644);
    EXPECT_NE(
        MessageOf<EkvoNFSeException>([&] { OpenSealedSecret(sealed, "PINCODE"); }).find("0600"),
        std::string::npos);
    // With the key gone, opening must fail and name the absent file. Creating a new key at this
    // point would not help, since it could not open the old value.
    rtl::DeleteFile(host_ + "keys/config.key");
    EXPECT_NE(MessageOf<EkvoNFSeException>([&] {
                  OpenSealedSecret(sealed, "PINCODE");
              }).find(host_ + "keys/config.key"),
              std::string::npos);
}

struct BadConfig {
    const char* name;
    std::string text;
    std::string expected;  // part of the message
};

TEST_F(NFSeGovTest, BadConfigurationFilesRaiseNamingTheFileOrTheKey) {
    const std::string file = host_ + "nfseConfig.ini";
    // Where the fault has a place, the message gives the line or the key. The binary case passes
    // its length, 10, because the zero byte would otherwise end the text after the section line: 7
    // characters for that line and 3 control bytes. The huge file consists of semicolons, which
    // start a comment in an INI file, so its size is the fault to be reported.
    const std::vector<BadConfig> cases = {
        {"garbage line", "[NFSE]\nisto nao e ini\n", "linha inválida (linha 2)"},
        {"key outside a section", "CNPJ=1\n[NFSE]\n", "linha inválida (linha 1)"},
        {"unknown section", "[NFSE]\n[OUTRA]\nA=1\n", "seção desconhecida: [OUTRA]"},
        {"binary", std::string("[NFSE]\n\0\1\2", 10), "não é um arquivo INI"},
        {"huge value", "[NFSE]\nParametrosExtras=" + std::string(70000, 'x') + "\n",
         "\"ParametrosExtras\""},
        {"huge file", std::string(2 * 1024 * 1024, ';'), "grande demais"},
        {"environment", "[NFSE]\nAmbiente=3\n", "\"Ambiente\""},
        {"tls mode", "[MAIL]\nUseTLS=9\n", "\"UseTLS\""},
        {"damaged secret", "[NFSE]\nPINCODE=enc:v1:QUJDRA==\n", "\"PINCODE\""},
    };
    // One component goes through the cases in turn, so a failed load must not disturb the next
    // one. The message has to name the file as well as the fault but must not repeat the sealed
    // value, and the INI must be released.
    for (const BadConfig& c : cases) {
        Write("nfseConfig.ini", c.text);
        const std::string message =
            MessageOf<kvoNFSeException::EkvoException>([&] { gov_->LoadConfig(""); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(file), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(message.find("QUJDRA"), std::string::npos) << c.name;
        EXPECT_EQ(gov_->ConfigINI(), nullptr) << c.name;
    }
}

TEST_F(NFSeGovTest, UnreadableConfigurationFileNamesTheFile) {
    // A regular file whose reading fails, whoever runs the test (offset 0 is never mapped).
    const std::string unreadable = "/proc/self/mem";
    EXPECT_NE(MessageOf<EkvoConfigINIException>([&] {
                  gov_->LoadConfig(unreadable);
              }).find("Não foi possível ler o arquivo de configuração \"/proc/self/mem\""),
              std::string::npos);
}

TEST_F(NFSeGovTest, MissingFileAndMissingIniObjectHaveTheirMessages) {
    EXPECT_EQ(MessageOf<kvoNFSeException::EkvoException>([&] { gov_->LoadConfig("nada.ini"); }),
              "Arquivo de configuração \"" + host_ + "nada.ini\" não foi encontrado");
    TkvoNFSeGov& base = *gov_;
    // The qualified call goes past the override that opens the file, so the base operation runs
    // with no INI attached and reports that.
    EXPECT_EQ(
        MessageOf<EkvoConfigINIException>([&] { base.TkvoNFSeGov::LoadConfig("x"); }),
        "Não foi possível carregar as configurações, pois o objeto ConfigINI não foi definido "
        "corretamente.");
    EXPECT_EQ(MessageOf<EkvoConfigINIException>([&] { base.TkvoNFSeGov::SaveConfig("x"); }),
              "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido "
              "corretamente.");
    rtl::TMemIniFile ini;
    // With an INI attached, the null argument is what gets reported, not the absent object. It is
    // detached again below because it is a local that is destroyed before TearDown resets the
    // component.
    base.SetConfigINI(&ini);
    EXPECT_EQ(MessageOf<EkvoConfigINIException>(
                  [&] { base.LoadConfig(static_cast<rtl::TMemIniFile*>(nullptr)); }),
              "O parâmetro não pode ser nil para realizar o LoadConfig");
    EXPECT_EQ(MessageOf<EkvoConfigINIException>(
                  [&] { base.SaveConfig(static_cast<rtl::TMemIniFile*>(nullptr)); }),
              "O parâmetro não pode ser nil para realizar o SaveConfig");
    base.SetConfigINI(nullptr);
}

TEST_F(NFSeGovTest, HostAttachedIniIsReadAndWrittenButNotTaken) {
    rtl::TMemIniFile ini = rtl::TMemIniFile::FromText("[NFSE]\nCNPJ=11222333000181\nAmbiente=1\n");
    gov_->SetSectionINI("NFSE");
    gov_->SetConfigINI(&ini);
    gov_->LoadConfig(&ini);
    EXPECT_EQ(gov_->CNPJ(), "11222333000181");
    gov_->SetPinCode("9999");
    gov_->SaveConfig(&ini);
    // Sealing applies to an INI in memory too. The INI remains attached after both calls, since
    // the host owns it; the test detaches it before the local goes away.
    EXPECT_TRUE(IsSealedSecret(ini.ReadString("NFSE", "PINCODE", "")));
    EXPECT_EQ(gov_->ConfigINI(), &ini);
    gov_->SetConfigINI(nullptr);
}

TEST_F(NFSeGovTest, MultiLineCertificateNameIsRefusedOnSave) {
    // An INI value takes one line, so a name of two lines could not be read back whole; saving
    // raises and names the key instead.
    gov_->NomeCertificado().SetText("UM\r\nDOIS\r\n");
    EXPECT_NE(MessageOf<EkvoConfigINIException>([&] {
                  gov_->SaveConfig("");
              }).find("\"NomeCertificado\""),
              std::string::npos);
}

TEST_F(NFSeGovTest, CnpjIsMeasuredWithoutItsMaskAndCheckedAsStored) {
    // The digits left without the mask decide the check: 14 make a CNPJ, 11 a CPF, the 3 digits of
    // 123 match neither, and an empty value is accepted. 11222333000180 has the right length but
    // ends in 80 where the check digits require 81.
    const struct {
        const char* cnpj;
        const char* message;  // empty: accepted
    } cases[] = {
        {"11.222.333/0001-81", ""},       {"11222333000180", "CNPJ inválido."},
        {"529.982.247-25", ""},           {"52998224700", "CPF inválido."},
        {"123", "CPF ou CNPJ inválido."}, {"", ""},
    };
    for (const auto& c : cases) {
        Write("nfseConfig.ini", std::string("[NFSE]\nCNPJ=") + c.cnpj + "\n");
        EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { gov_->LoadConfig(""); }),
                  *c.message ? c.message : "<no exception>")
            << c.cnpj;
    }
}

TEST(NFSeGovWords, CertificateKindWords) {
    const struct {
        const char* word;
        TCertificadoKind kind;
    } cases[] = {{"memory", ckMemory},       {"LocalMachine", ckLocalMachine},
                 {"FILE", ckFile},           {"activeDirectory", ckActiveDiretory},
                 {"sMaRtCaRd", ckSmartCard}, {"", ckFile},
                 {"PKCS11", ckFile}};
    // Letter case is ignored. An empty or unknown word falls back to ckFile without an error, and
    // PKCS11 counts as unknown.
    for (const auto& c : cases)
        EXPECT_EQ(TkvoNFSeGov::StrToTipoCertificado(c.word), c.kind) << c.word;
}

TEST_F(NFSeGovTest, FirstGovGivesTransportDefaultsOnlyToWhatTheHostLeftUnset) {
    EXPECT_EQ(gov_->TipoCertificado(), ckMemory);
    gov_->GetGov();
    EXPECT_EQ(gov_->TipoCertificado(), ckFile);
    EXPECT_TRUE(gov_->ConexaoSegura());

    auto host = TkvoNFSeGov::Create<TkvoTestGov>();
    // ckMemory is also the starting value, as the first check shows, so the component has to
    // remember that the host set it and cannot judge by comparing values; otherwise GetGov would
    // turn it into ckFile.
    host->SetTipoCertificado(ckMemory);
    host->SetConexaoSegura(false);
    TkvoBaltrix& gov = host->GetGov();
    EXPECT_EQ(host->TipoCertificado(), ckMemory);
    EXPECT_FALSE(host->ConexaoSegura());
    EXPECT_EQ(gov.Http().CertificateKind, kCertificateKindMemory);
    EXPECT_FALSE(gov.Http().SecureConnection);
}

TEST_F(NFSeGovTest, GovReceivesTheSettingsAtEveryUse) {
    gov_->SetProxy("proxy:8080");
    gov_->SetUsuario("pu");
    gov_->SetSenha("pp");
    gov_->SetPinCode("77");
    gov_->SetModuloPKCS11("/opt/token/modulo.so");
    gov_->SetTimeOut(1500);
    gov_->SetIgnoreInvalidCertificates(true);
    gov_->SetDiretorioTemplates(host_ + "Arquivos/Templates");
    gov_->SetCaminhoCertificado(host_ + "certificado.pfx");
    gov_->SetSenhaCertificado("pfx");
    gov_->NomeCertificado().SetText("EMPRESA");  // after the path, which clears it
    // The reference is kept for the second half: the later GetGov call must update this same
    // object.
    TkvoBaltrix& gov = gov_->GetGov();
    EXPECT_EQ(gov.Componente(), "NFSE");
    EXPECT_EQ(gov.Signer().TransformSelection, 3);
    EXPECT_EQ(gov.Http().Proxy, "proxy:8080");
    EXPECT_EQ(gov.Http().ProxyUser, "pu");
    EXPECT_EQ(gov.Http().ProxyPassword, "pp");
    EXPECT_EQ(gov.Http().PinCode, "77");
    EXPECT_EQ(gov.Signer().PinCode, "77");
    EXPECT_EQ(gov.Http().SmartCardModule, "/opt/token/modulo.so");
    EXPECT_EQ(gov.Http().TimeOutMs, 1500);
    EXPECT_TRUE(gov.Http().IgnoreInvalidCertificates);
    EXPECT_EQ(gov.Http().CertificateName, "EMPRESA");
    EXPECT_EQ(gov.Signer().CertificateName, "EMPRESA");
    EXPECT_EQ(gov.Signer().AllowedElementsFile,
              host_ + "Arquivos/Templates/ElementosPermitidos.bin");
    EXPECT_EQ(gov.Http().CertificatePath, host_ + "certificado.pfx");
    EXPECT_EQ(gov.Signer().CertificatePassword, "pfx");

    // A cleared password goes too; the path, which cannot be cleared, stays.
    gov_->SetSenhaCertificado("");
    gov_->SetProxy("");
    // The changed settings are expected in the object after this call, emptied values included; if
    // blanks were skipped, the old password and proxy would remain in use.
    gov_->GetGov();
    EXPECT_EQ(gov.Http().CertificatePassword, "");
    EXPECT_EQ(gov.Signer().CertificatePassword, "");
    EXPECT_EQ(gov.Http().Proxy, "");
    EXPECT_EQ(gov.Http().CertificatePath, host_ + "certificado.pfx");
}

TEST_F(NFSeGovTest, PropertySetterRules) {
    // The setter does not take true, which agrees with ValidarEsquema=1 in a file loading as
    // false.
    gov_->SetValidarEsquemaAntesEnvio(true);
    EXPECT_FALSE(gov_->ValidarEsquemaAntesEnvio());
    EXPECT_EQ(gov_->DiretorioEsquemas(), "Esquemas/");
    // Backslashes become slashes and a closing delimiter is added; a path with a drive letter is
    // not put below the host folder.
    gov_->SetDiretorioEsquemas("C:\\x\\Esquemas");
    EXPECT_EQ(gov_->DiretorioEsquemas(), "C:/x/Esquemas/");
    gov_->SetDiretorioTemplates("/opt/nfse/Templates");
    EXPECT_EQ(gov_->DiretorioTemplates(), "/opt/nfse/Templates/");

    gov_->SetCaminhoCertificado("certificado.pfx");
    // An empty path is ignored and the earlier one stays, so a path once set can be replaced but
    // not cleared.
    gov_->SetCaminhoCertificado("");
    EXPECT_EQ(gov_->CaminhoCertificado(), host_ + "certificado.pfx");
    EXPECT_EQ(
        MessageOf<EkvoNFSeFileNotFoundException>([&] { gov_->SetCaminhoCertificado("nada.pfx"); }),
        "Caminho do certificado não existe");

    // No error folder was set, so this read gives the default LogErro below the host folder, and
    // the folder exists afterwards.
    EXPECT_EQ(gov_->DiretorioLogErro(), host_ + "LogErro/");
    EXPECT_TRUE(rtl::DirectoryExists(host_ + "LogErro"));
}

TEST_F(NFSeGovTest, ServersFileStaysOpenPerEnvironment) {
    gov_->SetArquivos("Arquivos");
    gov_->SetArquivoServidoresProd("Arquivos\\nfseServidoresProd.ini");
    gov_->SetArquivoServidoresHom("Arquivos\\nfseServidoresHom.ini");
    gov_->SetAmbiente(akProducao);
    rtl::TMemIniFile* first = &gov_->GetServersIni();
    EXPECT_EQ(&gov_->GetServersIni(), first);
    EXPECT_EQ(first->ReadString("BLUMENAUSC", "RecepcionarLoteRps", ""), "https://prod");
    gov_->SetAmbiente(akHomologacao);
    EXPECT_EQ(gov_->GetServersIni().ReadString("BLUMENAUSC", "RecepcionarLoteRps", ""),
              "https://hom");

    // Naming a file that does not exist is accepted here; the error comes from GetServersIni, with
    // the full path.
    gov_->SetArquivoServidoresHom("nada.ini");
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>([&] { gov_->GetServersIni(); }),
              "O arquivo de servidores informado não existe: " + host_ + "nada.ini");
}

TEST_F(NFSeGovTest, TemplateCustomVariantReplacesTheDotsOfTheFileNameOnly) {
    // The folder name v2.04 has a dot of its own. For Cancelar.xml the variant is
    // Cancelarcustom.xml in the same folder, so the word custom goes in before the dot of the file
    // name; a replacement over the whole path would look in v2custom.04.
    Write("Arquivos/Templates/v2.04/Cancelar.xml", "<padrao/>");
    const std::string name = host_ + "Arquivos/Templates/v2.04/Cancelar.xml";
    EXPECT_EQ(gov_->LoadTemplate(name), "<padrao/>");
    Write("Arquivos/Templates/v2.04/Cancelarcustom.xml", "<cliente/>");
    EXPECT_EQ(gov_->LoadTemplate(name), "<cliente/>");
    EXPECT_EQ(MessageOf<EkvoTemplateNotFoundException>(
                  [&] { gov_->LoadTemplate("Templates\\nada.xml"); }),
              "Arquivo de template não encontrado: \"Templates\\nada.xml\"");
}

TEST_F(NFSeGovTest, LogAppendsToTheLogFolderAndReportsTheFile) {
    std::string reported;
    gov_->SetOnLog(
        [&](const std::string&, const std::string&, const std::string& file) { reported = file; });
    gov_->SetDiretorioLog("Log");
    gov_->Log("<envio/>", "Enviar", "1", "lote_envio.xml");
    EXPECT_EQ(reported, host_ + "Log/lote_envio.xml");
    // The text gets a CRLF added after it; the bytes are read raw, so a bare line feed would fail
    // here.
    EXPECT_EQ(Read("Log/lote_envio.xml"), "<envio/>\r\n");

    auto unset = TkvoNFSeGov::Create<TkvoTestGov>();
    // Without a log folder the call raises instead of dropping the text, and the message ends with
    // the empty folder name.
    EXPECT_EQ(MessageOf<kvoNFSeGov::EkvoLogException>([&] { unset->Log("x", "n", "1", "f.xml"); }),
              "Diretório de log não pode ser criado ou está vazio: ");
}

TEST_F(NFSeGovTest, SchemaValidationWithoutNamespaceIsASchemaError) {
    // The test does not create x.xsd, yet the unsupported standard is what is reported, not the
    // absent file.
    EXPECT_EQ(
        MessageOf<EkvoSchemaValidationException>([&] { gov_->ValidarEsquema("<a/>", "x.xsd"); }),
        "Operação não suportada para o padrão atual");
}

TEST_F(NFSeGovTest, CertificateListNeedsAList) {
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { gov_->ListarCertificados(nullptr); }),
              "A lista do certificado não foi instanciada. ");
}

}  // namespace
}  // namespace kvo
