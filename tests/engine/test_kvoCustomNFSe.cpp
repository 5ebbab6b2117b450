// The engine component: start values, per-city lookups, resources, print entry points and
// the certificate list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/paths.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"
#include "support/test_pki.h"
#include "test_kvoCustomNFSe_fixture.h"

namespace kvo::testing {
namespace {

// The engine comes straight from Create instead of the fixture, so settings made on engine_ cannot
// hide a start value.
TEST_F(CustomNFSeTest, StartValues) {
    auto engine = TkvoNFSeGov::Create<TTestNFSe>();
    EXPECT_EQ(engine->Ambiente(), akHomologacao);
    EXPECT_EQ(engine->SectionINI(), "NFSE");
    EXPECT_FALSE(engine->IsComponenteNacional());
    EXPECT_EQ(engine->GetConfigFileName(), "nfseConfig.ini");
    EXPECT_TRUE(engine->SalvarLogsEmDisco());
    EXPECT_TRUE(engine->RemoverAcentos());
    EXPECT_FALSE(engine->ValidarEsquemaAntesEnvio());
    EXPECT_EQ(engine->Cidade(), "");
    EXPECT_EQ(engine->MappingFileName(), "Mapping.txt");
    EXPECT_EQ(engine->ModoAtualizarArquivos(), mkParcial);
    EXPECT_EQ(engine->ConfiguracoesWebService().SoapURI(), kSoapURIPadrao);
    // CollectionName stays empty until city settings are loaded. The resource lookup test further
    // down depends on that empty value to trigger a load.
    EXPECT_EQ(engine->ConfiguracoesWebService().CollectionName(), "");
}

TEST_F(CustomNFSeTest, CityKeysReadOnDemand) {
    Load("BLUMENAU");
    EXPECT_TRUE(engine_->isValidarEsquemaXmlEnvio());
    struct Case {
        const char* informado;
        const char* expected;
    };
    // The last argument, "9", is the caller's own default and loses to the city's value "1". An
    // informed code that is empty, or "0" once trimmed, counts as not given and yields "1". Other
    // codes win and come back untouched, so " 3" keeps its blank: trimming serves the comparison,
    // not the result.
    for (const Case& c : std::vector<Case>{{" 0 ", "1"}, {"", "1"}, {"2", "2"}, {" 3", " 3"}}) {
        EXPECT_EQ(engine_->ObterCodigoCancelamentoDefault("", "", c.informado, "9"), c.expected)
            << "[" << c.informado << "]";
    }
    Load("CURITIBA");
    EXPECT_FALSE(engine_->isValidarEsquemaXmlEnvio());
    // For CURITIBA the same "0" falls through to the caller's "9", since no city value takes its
    // place.
    EXPECT_EQ(engine_->ObterCodigoCancelamentoDefault("", "", "0", "9"), "9");
}

TEST_F(CustomNFSeTest, ResourcesAreFoundForTheCityAndTemplatesHonourTheirCustomVariant) {
    Load("BLUMENAU");
    EXPECT_EQ(engine_->ObterNomeCompletoArquivoDeRecurso("EnviarLoteRps.xml", strTemplate),
              dir_ + "Templates/BLUMENAU/EnviarLoteRps.xml");
    // A blank name gives an empty path, not the path of the template folder itself.
    EXPECT_EQ(engine_->ObterNomeCompletoArquivoDeRecurso("  ", strTemplate), "");
    EXPECT_EQ(engine_->LoadTemplate("EnviarLoteRps.xml"), "<EnviarLoteRpsEnvio>%s</EnviarLoteRpsEnvio>");
    // The text returned shows which file was read: here the custom variant takes the place of the
    // standard template.
    EXPECT_EQ(engine_->LoadTemplate("Cancelar.xml"), "<CancelarCustom/>");
    EXPECT_NE(MessageOf<EkvoNFSeFileNotFoundException>([&] { engine_->LoadTemplate("Nenhum.xml"); })
                  .find("Arquivo de template não encontrado"),
              std::string::npos);
    EXPECT_EQ(engine_->ObterDiretorioTemplatesCidade(), dir_ + "Templates/BLUMENAU/");
}

TEST_F(CustomNFSeTest, ResourceLookupLoadsTheCitySettingsWhenNoCollectionIsKnownYet) {
    // Load is deliberately not called. With only the environment and city set, the lookup itself
    // has to read the city settings, and the collection name checked at the end proves that it
    // did.
    engine_->SetAmbiente(akProducao);
    engine_->SetCidade("BLUMENAU");
    EXPECT_EQ(engine_->ObterNomeCompletoArquivoDeRecurso("EnviarLoteRps.xml", strTemplate),
              dir_ + "Templates/BLUMENAU/EnviarLoteRps.xml");
    EXPECT_EQ(engine_->ConfiguracoesWebService().CollectionName(), "ABRASF");
}

TEST_F(CustomNFSeTest, CaminhoArquivosS3HasNoBuiltInAddress) {
    EXPECT_EQ(engine_->GetCaminhoArquivosS3(), "");
    // Blanks alone count as unset and read back as empty. A value with content is returned as
    // given, leading blank included, so only the emptiness test trims.
    engine_->SetCaminhoArquivosS3("   ");
    EXPECT_EQ(engine_->GetCaminhoArquivosS3(), "");
    engine_->SetCaminhoArquivosS3(" https://arquivos.example/nfse/");
    EXPECT_EQ(engine_->GetCaminhoArquivosS3(), " https://arquivos.example/nfse/");
}

TEST_F(CustomNFSeTest, DiretorioXmlImpressaoIsEachEnginesOwnStartingFromTheProcessDefault) {
    // The default must be set before the second engine is created, because a new engine takes its
    // starting folder from it.
    TkvoCustomNFSe::SetDiretorioXmlImpressaoPadrao(dir_ + "Padrao");
    auto other = NewEngine();
    EXPECT_EQ(other->DiretorioXmlImpressao(), dir_ + "Padrao/");
    engine_->SetDiretorioXmlImpressao(dir_ + "Impressao");
    EXPECT_EQ(other->DiretorioXmlImpressao(), dir_ + "Padrao/");
    // Emptying an engine's own folder leads to XmlImpressao under the engine's files, not back to
    // the process default "Padrao".
    other->SetDiretorioXmlImpressao("");
    EXPECT_EQ(other->DiretorioXmlImpressao(), dir_ + "XmlImpressao/");
    EXPECT_EQ(engine_->DiretorioXmlImpressao(), dir_ + "Impressao/");
    EXPECT_FALSE(rtl::DirectoryExists(dir_ + "XmlImpressao"));  // not created here
    // The default is static and outlives this test, so it is cleared to keep later tests in the
    // same process from starting with it.
    TkvoCustomNFSe::SetDiretorioXmlImpressaoPadrao("");
}

TEST_F(CustomNFSeTest, PrintingWithoutATemplateFailsBeforeAnythingElseAndTheDriverIsNotAvailable) {
    // No print settings yet: the template is missing, and that is the first thing checked.
    for (auto action : {&TkvoCustomNFSe::Imprimir, &TkvoCustomNFSe::Visualizar,
                        &TkvoCustomNFSe::Editar, &TkvoCustomNFSe::Exportar}) {
        // The two blanks in the message are where the template name would stand; it is empty here.
        // The raw pointer is taken with get() because the standard smart pointers do not overload
        // the ->* operator.
        EXPECT_EQ(MessageOf<kvoNFSeException::EkvoException>([&] { (engine_.get()->*action)("<Nfse/>"); }),
                  "Arquivo  não encontrado.");
    }
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>(
                  [&] { engine_->ImprimirPorDriver("", "Visualizar", "<Nfse/>"); }),
              "Driver de impressão não está configurado.");
    // With a driver name given, the check for an empty one is passed and the call gets as far as
    // the platform error. Only the fixed part of that text is compared.
    EXPECT_NE(MessageOf<EkvoNFSeImpressaoException>(
                  [&] { engine_->ImprimirPorDriver("driver", "visualizar", "<Nfse/>"); })
                  .find("não está disponível nesta plataforma"),
              std::string::npos);
}

TEST_F(CustomNFSeTest, ListarCertificadosSerialJoinsNameAndSerial) {
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { engine_->ListarCertificadosSerial(nullptr, ""); }),
              "A lista do certificado não foi instanciada. ");
    engine_->SetCaminhoCertificado(TestPki::Shared().ClientPfx());
    engine_->SetSenhaCertificado(TestPki::Shared().PfxPassword());
    // The list starts with an old line so that the later IndexOf check can show it is emptied
    // before being filled.
    rtl::TStringList list("linha antiga");
    engine_->ListarCertificadosSerial(&list, "");
    ASSERT_GE(list.Count(), 1);
    EXPECT_EQ(list.IndexOf("linha antiga"), -1);
    // The serial is searched together with its separator, which pins the "name | serial" layout
    // without depending on the certificate's name or on how many others are listed.
    EXPECT_TRUE(rtl::ContainsStr(list.Text(), " | " + TestPki::Shared().ClientSerialHex()))
        << list.Text();
}

}  // namespace
}  // namespace kvo::testing
