// The built-in city list, the Cidade setter and LoadLocaisConfig.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvoConfiguracoesWebService.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/regex.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"
#include "test_kvoCustomNFSe_fixture.h"

namespace kvo::testing {
namespace {

// ---- built-in city list --------------------------------------------------------------------

TEST_F(CustomNFSeTest, BuiltInListHasOneCodeRowPerMunicipalityByTheKeyRuleThenTheOlderKeys) {
    const rtl::TStringList& list = engine_->GetListaRelacaoCidadeCodigoIBGE();
    // Both accessors lead to one list, so a change seen through one is seen through the other.
    EXPECT_EQ(&list, &engine_->GetLocalList());
    struct Row {
        const char* key;
        const char* value;
    };
    // Generated keys are the upper-case name without accents, blanks, apostrophes or hyphens,
    // followed by the state. A value is either a numeric code or, for an alias, another key:
    // BAURUSP gives BAURU, and BAURU gives 3506003.
    for (const Row& row : std::vector<Row>{
             {"AGUASDAPRATASP", "3500402"},       // accents and blanks
             {"ALEGREES", "3200201"},
             {"BALNEARIOCAMBORIUSC", "4202008"},
             {"ALTAFLORESTADOESTERO", "1100015"},  // apostrophe
             {"ENTREIJUISRS", "4306932"},         // hyphen
             {"XIQUEXIQUEBA", "2933604"},
             {"XIQUE-XIQUEBA", "2933604"},        // older key that keeps the hyphen
             {"ENTRE-IJUISRS", "ENTREIJUISRS"},
             {"BAURU", "3506003"},                // older keys without the state
             {"BELEM", "1501402"},
             {"CURITIBA", "4106902"},
             {"BAURUSP", "BAURU"},                // aliases replace the generated code
             {"BELEMPA", "BELEM"},
             {"BLUMENAUSC", "BLUMENAU"},
             {"CAMBE", "CAMBEPR"},
             {"CAMBEPR", "4103701"},
             {"BARUERISPWS", "3505708"},          // provider variants
             {"JOINVILLEUP", "4209102"},
         }) {
        EXPECT_EQ(list.Values(row.key), row.value) << row.key;
    }
    // The table's order: its first municipality comes first; the older keys follow the table.
    EXPECT_EQ(list[0], "ABADIADEGOIASGO=5200050");
    // An alias takes over the row of its municipality and keeps its place in the table, while the
    // key it names stands in the block after the table.
    EXPECT_LT(list.IndexOfName("BAURUSP"), list.IndexOfName("BAURU"));
    // 5571 rows come from the table and 9 are older keys added behind it. Aliases such as BAURUSP
    // replace a table row and so do not raise the count.
    EXPECT_EQ(list.Count(), 5571 + 9);
}

TEST_F(CustomNFSeTest, EachEngineHasItsOwnListWhileTheBuiltInRowsAreShared) {
    // Loading a city also merges the rows of the file's LOCAIS section, MINHACIDADESP among them,
    // into this engine's list.
    Load("BLUMENAU");
    // Created after that load, so a row that had slipped into the shared built-in data would show
    // up in this second list.
    auto other = NewEngine();
    EXPECT_EQ(engine_->GetLocalList().Values("MINHACIDADESP"), "3550308");
    EXPECT_EQ(other->GetLocalList().Values("MINHACIDADESP"), "");
    EXPECT_EQ(other->GetLocalList().Count(), 5571 + 9);
}

// ---- Cidade --------------------------------------------------------------------------------

TEST_F(CustomNFSeTest, CidadeResolvesAliasesAndAcceptsListedKeysAndSections) {
    struct Case {
        const char* value;
        const char* expected;
    };
    // The cases run in order on one engine: the empty value expects "Curitiba" because the case
    // before it set that. Aliases are followed for one step, and a code row leaves the key in the
    // letter case given.
    for (const Case& c : std::vector<Case>{
             {"BAURUSP", "BAURU"},     // an alias row: the key it names
             {"bauruSP", "BAURU"},     // names match without regard to case
             {"CAMBE", "CAMBEPR"},
             {"Curitiba", "Curitiba"},  // a code row: the key as given
             {"", "Curitiba"},          // empty: no change
             {"blumenau.abrasf20", "blumenau.abrasf20"},  // only a section of the file
         }) {
        engine_->SetCidade(c.value);
        EXPECT_EQ(engine_->Cidade(), c.expected) << c.value;
    }
}

TEST_F(CustomNFSeTest, CidadeRejectsAnUnknownKeyWithTheComponentsMessage) {
    // A valid city is set first, so the check after the rejected call can show that the old value
    // was kept.
    engine_->SetCidade("BLUMENAU");
    EXPECT_EQ(MessageOf<kvoNFSeException::EkvoException>([&] { engine_->SetCidade("SaoPaulo"); }),
              "Valor inválido para Local: SaoPaulo. A cidade deve ser configurada com "
              "NomeCidade+UF, sem acentos e/ou espaços. Por exemplo \"SaoPauloSP\" ou "
              "\"SalvadorBA\".");
    EXPECT_EQ(engine_->Cidade(), "BLUMENAU");

    engine_->SetSectionINI("nfsenacional");  // letter case counts: still the standard component
    EXPECT_FALSE(engine_->IsComponenteNacional());
    EXPECT_NE(MessageOf<kvoNFSeException::EkvoException>([&] { engine_->SetCidade("X"); })
                  .find("Valor inválido para Local: X."),
              std::string::npos);

    // The exact section name makes this the national component, and the same unknown key is then
    // refused with a different message.
    engine_->SetSectionINI("NFSENACIONAL");
    EXPECT_EQ(MessageOf<kvoNFSeException::EkvoException>([&] { engine_->SetCidade("X"); }),
              "A cidade \"X\" não está homologada no componente NFSe Nacional, verifique se a "
              "mesma está disponível utilizando o método ConsultarMunicipiosConveniados.");
}

// ---- LoadLocaisConfig ----------------------------------------------------------------------

// Every value LoadLocaisConfig sets, on one line.
std::string Settings(TTestNFSe& e) {
    const TConfiguracoesWebService& w = e.ConfiguracoesWebService();
    // Flags become single digits that are joined per group, so "Assinar=10" would mean that the
    // XML is signed and the RPS is not.
    auto b = [](bool v) { return v ? "1" : "0"; };
    // The chain has to begin with a std::string, since two character pointers cannot be added.
    // Labels and commas keep empty values visible: in "Consultar, Escapar" the cancel action is
    // empty.
    return std::string("SoapURI=") + w.SoapURI() + " IdTag=" + w.IdTag() +
           " Assinar=" + b(w.GerarAssinaturaXml()) + b(w.GerarAssinaturaRps()) +
           " Ids=" + b(w.IdRpsAutomatico()) + b(w.UsarIdLoteRps()) + b(w.UsarIdCancelamento()) +
           " Acoes=" + w.SoapActionRecepcionarLoteRps() + "," + w.SoapActionConsultarSituacaoLoteRps() +
           "," + w.SoapActionConsultarLoteRps() + "," + w.SoapActionConsultarNfsePorRps() + "," +
           w.SoapActionConsultarNfse() + "," + w.SoapActionCancelarNfse() +
           " Escapar=" + b(w.EscaparXml()) + " Encoding=" + w.WebserviceEncoding() +
           " Colecao=" + w.CollectionName() + " Quebra=" + w.StringQuebraDeLinha() +
           " Versao=" + w.VersaoManual() + " ConexaoSegura=" + b(e.ConexaoSegura()) +
           " HttpLibs=" + e.HttpLibs();
}

TEST_F(CustomNFSeTest, LoadLocaisConfigReadsTheSectionOfTheEnvironment) {
    // The part that both CURITIBA cases share: signing and automatic ids on, and each SOAP action
    // named after its operation.
    const std::string defaults =
        "Assinar=11 Ids=111 Acoes=RecepcionarLoteRps,ConsultarSituacaoLoteRps,ConsultarLoteRps,"
        "ConsultarNfsePorRps,ConsultarNfse,CancelarNfse Escapar=0 Encoding=";
    struct Case {
        const char* city;
        TAmbienteKind ambiente;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"BLUMENAU", akProducao,
              "SoapURI=http://blumenau.example/prod/ns IdTag=id Assinar=00 Ids=000 "
              "Acoes=tns:Enviar#Lote,ConsultarSituacao,ConsultarLote,ConsultarPorRps,Consultar, "
              "Escapar=1 Encoding=iso-8859-1 Colecao=ABRASF Quebra=&#xD;&#xA; Versao= "
              "ConexaoSegura=1 HttpLibs=curl"},
             // The homologation section replaces the city's: its missing keys take the
             // defaults, not the values of the production section; UsarIdLoteRps 0 with
             // GerarAssinaturaRps 1 stays true.
             {"BLUMENAU", akHomologacao,
              "SoapURI=http://blumenau.example/hom/ns IdTag=IdHom Assinar=11 Ids=111 "
              "Acoes=RecepcionarHom,ConsultarSituacaoLoteRps,ConsultarLoteRps,ConsultarNfsePorRps,"
              "ConsultarNfse,CancelarNfse Escapar=0 Encoding= Colecao=ABRASFHOM Quebra=| Versao= "
              "ConexaoSegura=0 HttpLibs="},
             // No keys at all (and no homologation section): the defaults, the city as the
             // collection; the engine's connection settings become the city's (none).
             {"CURITIBA", akHomologacao,
              "SoapURI=http://nfse.abrasf.org.br IdTag=Id " + defaults +
                  " Colecao=CURITIBA Quebra= Versao= ConexaoSegura=0 HttpLibs="},
             {"CURITIBA", akProducao,
              "SoapURI=http://nfse.abrasf.org.br IdTag=Id " + defaults +
                  " Colecao=CURITIBA Quebra= Versao= ConexaoSegura=0 HttpLibs="},
         }) {
        // The connection values are set before each load so that keeping them by mistake would be
        // noticed: the city's value or the default must replace them. The time-out is the opposite
        // case and has to survive, as these sections do not raise it.
        engine_->SetConexaoSegura(true);
        engine_->SetHttpLibs("wininet");
        engine_->SetTimeOut(1234);
        EXPECT_EQ(Settings(Load(c.city, c.ambiente)), c.expected)
            << c.city << " " << (c.ambiente == akProducao ? "produção" : "homologação");
        EXPECT_EQ(engine_->TimeOut(), 1234);
    }
}

TEST_F(CustomNFSeTest, LoadLocaisConfigFollowsTheCurrentFile) {
    Load("BLUMENAU");
    engine_->ConfiguracoesWebService().SetGerarAssinaturaXml(true);  // as provider commands do
    std::string text = Read("nfseLocais.ini");
    // Removes only the first match, which is the production section's key. The line with IdHom
    // does not match.
    text = rtl::StringReplace(text, "IdTag=id\n", "", rtl::rfNone);
    Write("nfseLocais.ini", text);
    Load("BLUMENAU");
    // "Id" is the default. The first load saw "id", so the second one must have read the changed
    // file and not kept anything from before.
    EXPECT_EQ(engine_->ConfiguracoesWebService().IdTag(), "Id");
    // The value set by hand is gone as well: a load puts back what the city's section says.
    EXPECT_FALSE(engine_->ConfiguracoesWebService().GerarAssinaturaXml());
}

TEST_F(CustomNFSeTest, NacionalVersaoLayoutChoosesTheNationalCollection) {
    Load("NACIONALTESTE");  // the keys CollectionName and VersaoManual are then not read
    // This spelling comes from the layout choice. It differs from "NACIONAL", the city name that
    // the national component uses as its collection in the next test.
    EXPECT_EQ(engine_->ConfiguracoesWebService().CollectionName(), "Nacional");
    EXPECT_EQ(engine_->ConfiguracoesWebService().VersaoManual(), "1.00/");
    Load("SEMVERSAONACIONAL");  // " 0" trimmed: as if absent
    EXPECT_EQ(engine_->ConfiguracoesWebService().CollectionName(), "ABRASF");
    EXPECT_EQ(engine_->ConfiguracoesWebService().VersaoManual(), "");
}

TEST_F(CustomNFSeTest, TheNationalComponentReadsItsOwnFilesAndCity) {
    Write("nfseLocaisNacional.ini", "[NACIONAL]\nVersaoManual=1.01\n");
    Write("Esquemas/Orfeno/nfseCustomizadosImpressaoNacional.ini", "");
    // Set before the load, because the section name decides which cities file and which custom
    // fields file are derived.
    engine_->SetSectionINI("NFSENACIONAL");
    engine_->SetAmbiente(akProducao);
    engine_->LoadLocaisConfig();
    EXPECT_EQ(engine_->ArquivoLocais(), dir_ + "nfseLocaisNacional.ini");
    EXPECT_EQ(engine_->ArquivoCamposCustomizados(),
              dir_ + "Esquemas/Orfeno/nfseCustomizadosImpressaoNacional.ini");
    // No city was set here; the national component supplies this one itself.
    EXPECT_EQ(engine_->Cidade(), "NACIONAL");
    // Without a CollectionName key the city's name is used, just as for CURITIBA.
    EXPECT_EQ(engine_->ConfiguracoesWebService().CollectionName(), "NACIONAL");
    EXPECT_EQ(engine_->ConfiguracoesWebService().VersaoManual(), "1.01/");
    EXPECT_EQ(engine_->GetConfigFileName(), "nfseNacionalConfig.ini");
}

TEST_F(CustomNFSeTest, TimeOutPadraoOnlyEverRaisesTheTimeOutAndSaysSo) {
    struct Case {
        const char* value;
        int before;
        int after;
    };
    int lines = 0;
    // Only the first case changes anything, 30000 rising to 60000. A time-out of 90000 is already
    // higher and stays, and text, zero and a negative number are passed over without an error.
    for (const Case& c : std::vector<Case>{{"60000", 30000, 60000},
                                           {" 60000 ", 90000, 90000},
                                           {"muito", 30000, 30000},
                                           {"0", 30000, 30000},
                                           {"-5", 30000, 30000}}) {
        // Each round replaces the whole file, so the section holds this one key and nothing from
        // the round before.
        Write("nfseLocais.ini", std::string("[CURITIBA]\nTimeOutPadrao=") + c.value + "\n");
        engine_->SetTimeOut(c.before);
        Load("CURITIBA");
        EXPECT_EQ(engine_->TimeOut(), c.after) << c.value;
        // The log is expected to have one line for each raised time-out and none for the others,
        // so the changes are counted here.
        if (c.after != c.before) ++lines;
    }
    const rtl::TStringList log(Read("LogErro/nfse_timeout_locais.log"));
    // An assertion instead of an expectation, because log[0] is read next and must exist.
    ASSERT_EQ(log.Count(), lines);
    // The time stamp and the number after it vary from run to run, so they are matched by pattern.
    // The class name, the city and both time-outs are fixed.
    EXPECT_TRUE(rtl::RegexIsMatch(
        R"(^\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] \d+ - TTestNFSe : TimeOutPadrao do )"
        R"(nfseLocais\.ini aplicado para "CURITIBA": 60000 ms \(anterior: 30000 ms\)\.$)",
        log[0]))
        << log[0];
}

TEST_F(CustomNFSeTest, TheCitySettingsNeverRelaxServerCertificateChecks) {
    Write("nfseLocais.ini", "[CURITIBA]\nIgnoreInvalidCertificates=1\n[VAZIA]\n[TALVEZ]\n"
                            "IgnoreInvalidCertificates=talvez\n");
    // The section asks for 1, yet the engine's value stays false, and the log names the key and
    // the city that were passed over.
    Load("CURITIBA");
    EXPECT_FALSE(engine_->IgnoreInvalidCertificates());
    const std::string log = Read("LogErro/nfse_locais_seguranca.log");
    EXPECT_NE(log.find("IgnoreInvalidCertificates do nfseLocais.ini ignorado para \"CURITIBA\""),
              std::string::npos);

    engine_->SetIgnoreInvalidCertificates(true);  // the host's decision survives the load
    Load("VAZIA");
    // Unlike ConexaoSegura, which a load resets when its key is missing, this setting keeps the
    // host's value.
    EXPECT_TRUE(engine_->IgnoreInvalidCertificates());

    // The key has no effect on the engine but is still read as a boolean, so text that is not one
    // stops the load.
    EXPECT_EQ(MessageOf<rtl::EConvertError>([&] { Load("TALVEZ"); }),
              "'talvez' is not a valid boolean value");
}

TEST_F(CustomNFSeTest, TheLocaisSectionExtendsReplacesAndRemovesListRows) {
    // One row for each effect: a new key is added, an empty value removes the row, and an existing
    // key gets a new value.
    Write("nfseLocais.ini",
          "[LOCAIS]\nNOVACIDADESP=3550308\nBAURUSP=\nBLUMENAU=9999999\n[CURITIBA]\n");
    Load("CURITIBA");
    const rtl::TStringList& list = engine_->GetLocalList();
    EXPECT_EQ(list.Values("NOVACIDADESP"), "3550308");
    // New rows go to the end, behind the built-in ones.
    EXPECT_EQ(list.IndexOfName("NOVACIDADESP"), list.Count() - 1);
    EXPECT_EQ(list.IndexOfName("BAURUSP"), -1);
    EXPECT_EQ(list.Values("BLUMENAU"), "9999999");
    // The total is unchanged because one row was added and one removed; replacing the value of
    // BLUMENAU does not count.
    EXPECT_EQ(list.Count(), 5571 + 9);
    // A removed key is no longer accepted as a city. MessageOf returns "<no exception>" when
    // nothing is thrown, so this comparison accepts any message but requires an exception.
    EXPECT_NE(MessageOf<kvoNFSeException::EkvoException>([&] { engine_->SetCidade("BAURUSP"); }),
              "<no exception>");
}

TEST_F(CustomNFSeTest, LoadLocaisConfigDerivesItsPathsReplacingEarlierValues) {
    // Both paths lie outside the engine's folder. The load derives them again from that folder, so
    // values set before it do not last.
    engine_->SetArquivoLocais("/em/outro/lugar.ini");
    engine_->SetArquivoCamposCustomizados("/em/outro/campos.ini");
    Load("BLUMENAU");
    EXPECT_EQ(engine_->Arquivos(), dir_);
    EXPECT_EQ(engine_->ArquivoLocais(), dir_ + "nfseLocais.ini");
    EXPECT_EQ(engine_->ArquivoCamposCustomizados(), dir_ + "Esquemas/Orfeno/nfseCustomizadosImpressao.ini");
    EXPECT_EQ(engine_->DiretorioEsquemas(), dir_ + "Esquemas/");
    EXPECT_EQ(engine_->DiretorioTemplates(), dir_ + "Templates/");
}

TEST_F(CustomNFSeTest, LoadLocaisConfigTakesTheCityOfAnOpenConfigurationFile) {
    rtl::TMemIniFile config = rtl::TMemIniFile::FromText("[NFSE]\nCIDADE=BlumenauSC\n");
    // The engine now points to a local variable, so the pointer has to be cleared before this test
    // ends and the variable goes away.
    engine_->SetConfigINI(&config);
    // BLUMENAU has one collection per environment, so production is set to make ABRASF the
    // expected one.
    engine_->SetAmbiente(akProducao);
    engine_->LoadLocaisConfig();
    // The name from the open file goes through the same alias step as the setter: BlumenauSC
    // matches BLUMENAUSC, which names BLUMENAU.
    EXPECT_EQ(engine_->Cidade(), "BLUMENAU");
    EXPECT_EQ(engine_->ConfiguracoesWebService().CollectionName(), "ABRASF");

    // Assigned into the same object, so the pointer held by the engine stays valid and sees the
    // new content.
    config = rtl::TMemIniFile::FromText("[NFSE]\n");
    engine_->LoadLocaisConfig();
    // An open file without the key means CURITIBA, not the BLUMENAU left from the load before.
    EXPECT_EQ(engine_->Cidade(), "CURITIBA");
    engine_->SetConfigINI(nullptr);
}

TEST_F(CustomNFSeTest, LoadLocaisConfigFailuresNameTheFileOrPropertyAndTheCause) {
    // Each step removes one thing, checks the failure and puts it back, so the next step fails
    // only for its own reason.
    rtl::DeleteFile(dir_ + "nfseLocais.ini");
    const std::string locais = MessageOf<EkvoNFSeLocaisIniException>([&] { Load("CURITIBA"); });
    const std::string prefix = "Erro ao carregar ArquivoNFSeLocais: " + dir_ + "nfseLocais.ini - ";
    EXPECT_TRUE(rtl::StartsStr(prefix, locais)) << locais;
    // The cause is not compared word for word; being more than four characters long is enough to
    // show that one is given.
    EXPECT_GT(locais.size(), prefix.size() + 4) << "the cause follows the file name";
    std::filesystem::copy(TRIVELA_SOURCE_DIR "/tests/engine/fixtures/Arquivos/nfseLocais.ini",
                          dir_ + "nfseLocais.ini");

    // Both servers files are required whatever the environment.
    rtl::DeleteFile(dir_ + "nfseServidoresHom.ini");
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>([&] { Load("CURITIBA", akProducao); }),
              "Arquivo configurado na propriedade \"ArquivoServidoresHom\" não foi encontrado: \"" +
                  dir_ + "nfseServidoresHom.ini\"");
    // The servers file only has to exist for this load, so an empty one is enough to get past the
    // check. The same goes for the custom fields file below.
    Write("nfseServidoresHom.ini", "");

    rtl::DeleteFile(dir_ + "Esquemas/Orfeno/nfseCustomizadosImpressao.ini");
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>([&] { Load("CURITIBA"); }),
              "Arquivo configurado na propriedade \"ArquivoCamposCustomizados\" não foi "
              "encontrado: \"" +
                  dir_ + "Esquemas/Orfeno/nfseCustomizadosImpressao.ini\"");
    Write("Esquemas/Orfeno/nfseCustomizadosImpressao.ini", "");

    // This comes last because the template tree is not put back. The expected message gives the
    // folder with its closing slash, as the property holds it.
    rtl::RemoveTree(dir_ + "Templates");
    EXPECT_EQ(MessageOf<EkvoNFSeFolderNotFoundException>([&] { Load("CURITIBA"); }),
              "Pasta configurada na propriedade \"DiretorioTemplates\" não foi encontrada: \"" +
                  dir_ + "Templates/\"");
}

}  // namespace
}  // namespace kvo::testing
