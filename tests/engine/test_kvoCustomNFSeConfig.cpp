// The engine's configuration file: its keys, the files of each layout, and the load and save
// operations with their release of the INI and their one exception class.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kvoNFSeException.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "test_kvoCustomNFSe_fixture.h"

namespace kvo::testing {
namespace {

// The host program's folder is the Arquivos tree itself, as a host installs it; the engine is
// the one a host creates, with nothing set.
class CustomNFSeConfigTest : public CustomNFSeTest {
protected:
    // The base SetUp comes first because dir_ is used right after it, and the key file variable is
    // set before the engine is created.
    void SetUp() override {
        CustomNFSeTest::SetUp();
        ::setenv("TRIVELA_KEY_FILE", (dir_ + "keys/config.key").c_str(), 1);
        // Replaces the engine of the base fixture, so whatever the base set on it does not reach
        // these tests.
        engine_ = TkvoNFSeGov::Create<TTestNFSe>();
    }
    // An environment variable belongs to the whole process, so it is removed to keep it from
    // reaching tests of other fixtures.
    void TearDown() override {
        CustomNFSeTest::TearDown();
        ::unsetenv("TRIVELA_KEY_FILE");
    }
};

TEST_F(CustomNFSeConfigTest, LoadConfigReadsTheEngineKeysAndThenTheCitySettings) {
    // Most values differ from the engine's defaults, for example TimeOut 45000 against 0 and
    // RemoverAcentos 0 against true, so a key that was not read shows up as a failed check.
    Write("nfseConfig.ini",
          "[NFSE]\n"
          "CNPJ=11.222.333/0001-81\n"
          "Ambiente=1\n"
          "DiretorioXmlImpressao=Impressao\\Xml\n"
          "MappingFileName=MeuMapping.txt\n"
          "InscricaoMunicipal=12345-6\n"
          "TimeOut=45000\n"
          "RemoverAcentos=0\n"
          "ModoAtualizarArquivos=1\n"
          "RetornoLoteAssincronoLista=1\n"
          "CaminhoArquivosS3=https://arquivos.example/nfse/\n"
          "FusoHorario=-04:00\n"
          "CIDADE=BlumenauSC\n");
    // An empty name stands for the engine's own configuration file name, nfseConfig.ini for the
    // standard section, in the host program's folder.
    engine_->LoadConfig("");

    // LoadConfig holds the INI only while it runs; afterwards the engine must not keep a pointer
    // to it.
    EXPECT_EQ(engine_->ConfigINI(), nullptr);
    EXPECT_EQ(engine_->CNPJ(), "11.222.333/0001-81");
    EXPECT_EQ(engine_->Ambiente(), akProducao);
    // A relative folder is completed with the host's folder, its backslashes become slashes and a
    // closing slash is added: Impressao\Xml turns into dir_ + "Impressao/Xml/".
    EXPECT_EQ(engine_->DiretorioXmlImpressao(), dir_ + "Impressao/Xml/");
    EXPECT_EQ(engine_->MappingFileName(), "MeuMapping.txt");
    EXPECT_EQ(engine_->TimeOut(), 45000);
    EXPECT_FALSE(engine_->RemoverAcentos());
    EXPECT_EQ(engine_->ModoAtualizarArquivos(), mkCompleto);
    EXPECT_TRUE(engine_->RetornoLoteAssincronoLista());
    EXPECT_EQ(engine_->CaminhoArquivosS3(), "https://arquivos.example/nfse/");
    EXPECT_EQ(engine_->FusoHorario(), "-04:00");
    // None of these four paths is a key of the file written above; they are derived from the
    // folder and the component in use.
    EXPECT_EQ(engine_->ArquivoServidoresHom(), dir_ + "nfseServidoresHom.ini");
    EXPECT_EQ(engine_->ArquivoServidoresProd(), dir_ + "nfseServidoresProd.ini");
    EXPECT_EQ(engine_->ArquivoLocais(), dir_ + "nfseLocais.ini");
    EXPECT_EQ(engine_->ArquivoCamposCustomizados(),
              dir_ + "Esquemas/Orfeno/nfseCustomizadosImpressao.ini");
    // The city settings were read for the configured city, while the file was still open.
    EXPECT_EQ(engine_->Cidade(), "BLUMENAU");
    // ABRASF is the collection of BLUMENAU's production section, while its homologation section
    // has ABRASFHOM. Ambiente=1 therefore has to be in force before the city settings are read.
    EXPECT_EQ(engine_->ConfiguracoesWebService().CollectionName(), "ABRASF");
    EXPECT_EQ(engine_->InscricaoMunicipal(), "12345") << "BLUMENAU removes the check digit";
}

TEST_F(CustomNFSeConfigTest, AFileWithoutKeysGivesTheDefaults) {
    Write("nfseConfig.ini", "");
    // These values are set away from the defaults on purpose. A missing key must put the default
    // back, 9 becoming 0 and false becoming true, instead of leaving the earlier value.
    engine_->SetTimeOut(9);
    engine_->SetRemoverAcentos(false);
    // A full path is taken as it is, whereas bare names are resolved against the host's folder.
    engine_->LoadConfig(dir_ + "nfseConfig.ini");

    EXPECT_EQ(engine_->SectionINI(), "NFSE");
    EXPECT_EQ(engine_->Ambiente(), akHomologacao);
    EXPECT_EQ(engine_->DiretorioXmlImpressao(), dir_ + "XmlImpressao/");
    EXPECT_EQ(engine_->MappingFileName(), "Mapping.txt");
    EXPECT_EQ(engine_->InscricaoMunicipal(), "");
    EXPECT_EQ(engine_->TimeOut(), 0);
    EXPECT_TRUE(engine_->RemoverAcentos());
    EXPECT_EQ(engine_->ModoAtualizarArquivos(), mkParcial);
    EXPECT_FALSE(engine_->RetornoLoteAssincronoLista());
    EXPECT_EQ(engine_->CaminhoArquivosS3(), "");
    EXPECT_EQ(engine_->ArquivoLocais(), dir_ + "nfseLocais.ini");
    // Without a CIDADE key the load falls back to CURITIBA, so the city settings can still be
    // read.
    EXPECT_EQ(engine_->Cidade(), "CURITIBA");
}

TEST_F(CustomNFSeConfigTest, SaveThenLoadGivesBackEveryEngineKey) {
    engine_->SetAmbiente(akProducao);
    engine_->SetCidade("BLUMENAU");
    engine_->SetCNPJ("52998224725");
    engine_->SetInscricaoMunicipal("12345-6");
    engine_->SetTimeOut(30000);
    engine_->SetDiretorioXmlImpressao(dir_ + "MeuXml");
    // The relative name is resolved against the host's folder. No step of this test creates
    // "novo", so saving has to create it.
    engine_->SaveConfig("novo/nfseConfig.ini");

    // The file is read with a separate INI object, so an error that LoadConfig and SaveConfig had
    // in common could not hide here.
    const rtl::TMemIniFile saved(dir_ + "novo/nfseConfig.ini");
    EXPECT_EQ(saved.ReadString("NFSE", "DiretorioXmlImpressao", ""), dir_ + "MeuXml/");
    EXPECT_EQ(saved.ReadString("NFSE", "CIDADE", ""), "BLUMENAU");
    EXPECT_EQ(saved.ReadString("NFSE", "CNPJ", ""), "52998224725");
    // As given: the city's rule for the check digit applies when it is sent, not on disk.
    EXPECT_EQ(saved.ReadString("NFSE", "InscricaoMunicipal", ""), "12345-6");
    EXPECT_EQ(saved.ReadString("NFSE", "TimeOut", ""), "30000");
    EXPECT_EQ(engine_->ConfigINI(), nullptr);

    // With the process default cleared, the new engine can get the "MeuXml" folder only from the
    // saved file.
    TTestNFSe::SetDiretorioXmlImpressaoPadrao("");
    auto back = TkvoNFSeGov::Create<TTestNFSe>();
    back->LoadConfig("novo/nfseConfig.ini");
    EXPECT_EQ(back->Cidade(), "BLUMENAU");
    EXPECT_EQ(back->Ambiente(), akProducao);
    EXPECT_EQ(back->CNPJ(), "52998224725");
    EXPECT_EQ(back->TimeOut(), 30000);
    EXPECT_EQ(back->DiretorioXmlImpressao(), dir_ + "MeuXml/");
    // As with a direct load, ABRASF instead of ABRASFHOM shows that the saved production
    // environment was applied before the city settings.
    EXPECT_EQ(back->ConfiguracoesWebService().CollectionName(), "ABRASF");
}

TEST_F(CustomNFSeConfigTest, TheNationalComponentUsesItsOwnFiles) {
    // The national component keeps its servers in one file, so the homologation and production
    // properties both point to it.
    Write("nfseServidoresNacional.ini", "[PRODUCAO]\nNFSe=https://nacional.example/prod\n");
    Write("nfseLocaisNacional.ini", "[NACIONAL]\nVersaoManual=1.01\n");
    // An empty file is enough: the custom fields file has to exist for the load, but needs no
    // content.
    Write("Esquemas/Orfeno/nfseCustomizadosImpressaoNacional.ini", "");
    Write("nfseNacionalConfig.ini", "[NFSENACIONAL]\nAmbiente=1\nCIDADE=NACIONAL\n");
    // The section has to be chosen before the load, because it decides both the file behind the
    // empty name, nfseNacionalConfig.ini, and the section read from it.
    engine_->SetSectionINI("NFSENACIONAL");
    engine_->LoadConfig("");

    EXPECT_EQ(engine_->ArquivoServidoresHom(), dir_ + "nfseServidoresNacional.ini");
    EXPECT_EQ(engine_->ArquivoServidoresProd(), dir_ + "nfseServidoresNacional.ini");
    EXPECT_EQ(engine_->ArquivoLocais(), dir_ + "nfseLocaisNacional.ini");
    EXPECT_EQ(engine_->Ambiente(), akProducao);
    // The version is stored with a closing slash, "1.01" becoming "1.01/".
    EXPECT_EQ(engine_->ConfiguracoesWebService().VersaoManual(), "1.01/");
}

TEST_F(CustomNFSeConfigTest, EveryFailureArrivesAsEkvoNFSeExceptionAndReleasesTheIni) {
    // This is the number from the first test with its last digit changed from 1 to 0, so the
    // format is right and only the check digits fail.
    Write("cnpj.ini", "[NFSE]\nCNPJ=11.222.333/0001-80\n");
    Write("modo.ini", "[NFSE]\nModoAtualizarArquivos=7\n");
    // The file itself is valid. Its case fails only because nfseLocais.ini is deleted just before
    // the load.
    Write("semlocais.ini", "[NFSE]\nCIDADE=BLUMENAU\n");
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string message;
    };
    // The cases run in this order on one engine and one folder. The city settings case removes
    // nfseLocais.ini for good, so a new case that needs that file has to come before it; the two
    // null cases after it are refused without it.
    const std::vector<Case> cases = {
        {"missing file", [&] { engine_->LoadConfig("nenhum.ini"); },
         "Arquivo de configuração \"" + dir_ + "nenhum.ini\" não foi encontrado"},
        {"check digits", [&] { engine_->LoadConfig("cnpj.ini"); }, "CNPJ inválido."},
        {"update mode", [&] { engine_->LoadConfig("modo.ini"); },
         "Valor inválido para a chave \"ModoAtualizarArquivos\" do arquivo de configuração \"" +
             dir_ + "modo.ini\": 7"},
        {"city settings",
         [&] {
             rtl::DeleteFile(dir_ + "nfseLocais.ini");
             engine_->LoadConfig("semlocais.ini");
         },
         "Erro ao carregar ArquivoNFSeLocais: " + dir_ + "nfseLocais.ini - o arquivo não existe."},
        {"nil ini on load", [&] { engine_->LoadConfig(static_cast<rtl::TMemIniFile*>(nullptr)); },
         "Não foi possível carregar as configurações, pois o objeto ConfigINI não foi definido "
         "corretamente."},
        {"nil ini on save", [&] { engine_->SaveConfig(static_cast<rtl::TMemIniFile*>(nullptr)); },
         "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido "
         "corretamente."},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EkvoNFSeException& e) {
            // The catch would also accept a derived class, so the class name is compared to make
            // sure that the exception has exactly the common type.
            EXPECT_STREQ(e.ClassName(), "EkvoNFSeException") << c.name;
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
        // Checked after each case, because a pointer left behind by a failed load would refer to
        // an INI that is gone and would also supply the city to a later LoadLocaisConfig.
        EXPECT_EQ(engine_->ConfigINI(), nullptr) << c.name;
    }
}

TEST_F(CustomNFSeConfigTest, AHostIniIsReadAndWrittenButStaysTheHosts) {
    rtl::TMemIniFile ini = rtl::TMemIniFile::FromText("[NFSE]\nCIDADE=BLUMENAU\nTimeOut=15000\n");
    // An empty section name is not an error: the load puts "NFSE" back and then finds the keys
    // there.
    engine_->SetSectionINI("");
    engine_->LoadConfig(&ini);
    EXPECT_EQ(engine_->SectionINI(), "NFSE");
    EXPECT_EQ(engine_->Cidade(), "BLUMENAU");
    EXPECT_EQ(engine_->TimeOut(), 15000);
    // The engine lets go of the pointer but does not destroy the object, which is why the same ini
    // can be passed to SaveConfig below.
    EXPECT_EQ(engine_->ConfigINI(), nullptr);

    engine_->SetInscricaoMunicipal("777");
    engine_->SaveConfig(&ini);
    EXPECT_EQ(engine_->ConfigINI(), nullptr);
    // The values are read back from the host's own object, so the save wrote into it instead of a
    // copy.
    EXPECT_EQ(ini.ReadString("NFSE", "InscricaoMunicipal", ""), "777");
    EXPECT_EQ(ini.ReadString("NFSE", "CIDADE", ""), "BLUMENAU");
}

}  // namespace
}  // namespace kvo::testing
