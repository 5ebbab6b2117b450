// The engine that runs commands: the city's collection through the factory, Comando and
// Executar with their pre-checks, the typed operations and the supported-cities download.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/kvoCollection.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "support/zip_archive.h"
#include "test_kvoNFSeAbrasf_fixture.h"

namespace kvo::testing {
namespace {

// Answers with its parameter lines joined by ";", so a test sees what was set.
class TComandoTeste : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TComandoTeste)
    explicit TComandoTeste(std::vector<std::string> aNomes) : FNomes(std::move(aNomes)) {}

protected:
    // The order of the names given to the constructor becomes the order of the parameters, and so
    // the order of the pairs in the answer.
    void RegisterParams() override {
        for (const std::string& nome : FNomes) Parametros().Add(nome);
    }
    // Runs the base step first, then builds the answer from the parameters. With XML unset and
    // Protocolo set to 5 it gives XML=;Protocolo=5, and a command without parameters answers with
    // an empty string.
    void InternalExecute(TkvoCustomNFSe* Visitor) override {
        TkvoCollectionItem::InternalExecute(Visitor);
        std::string resposta;
        for (int i = 0; i < Parametros().Count(); ++i)
            resposta += (i > 0 ? ";" : "") + Parametros().GetItem(i);
        SetResponse(resposta);
    }

private:
    std::vector<std::string> FNomes;
};

// Raises what its parameter "Tipo" names.
class TComandoFalha : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TComandoFalha)

protected:
    void RegisterParams() override { Parametros().Add("Tipo"); }
    // The value estrangeira throws a standard exception from outside the component's own family;
    // any other value, including an unset one, throws one of the family. Executar is expected to
    // treat the two differently.
    void InternalExecute(TkvoCustomNFSe* Visitor) override {
        TkvoCollectionItem::InternalExecute(Visitor);
        if (Parametros().GetParametroByName("Tipo") == "estrangeira")
            throw std::runtime_error("disco cheio");
        throw EkvoNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
    }
};

// Raised and lowered by the constructor and destructor of TColecaoTesteA, from which
// TColecaoTesteB derives, so it counts both kinds. A value of 1 after a switch shows that the
// previous collection was destroyed and not merely dropped from use.
int gColecoesVivas = 0;

class TColecaoTesteA : public TkvoNFSeCollection {
public:
    TColecaoTesteA() { ++gColecoesVivas; }
    ~TColecaoTesteA() override { --gColecoesVivas; }
    const char* ClassName() const noexcept override { return "TColecaoTesteA"; }

protected:
    void Registrar(const char* aAlias, std::vector<std::string> aParametros) {
        Items().Add(TkvoCollectionItem::Create<TComandoTeste>(std::move(aParametros)), aAlias);
    }
    // The aliases and parameter names here must match those the typed operations look up, or their
    // tests fail. The order matters too: ListarComandos lists the aliases as they were added.
    void RegisterItems() override {
        Registrar("Eco", {"XML", "Protocolo"});
        Registrar("RetornaStringQuebraDeLinha", {});
        Registrar("GerarXMLPorRQ4", {"ArquivoRQ4"});
        Registrar("AssinarXML", {"XML", "NumeroLote"});
        Registrar("EnviarLoteRPS", {"XML"});
        Registrar("ConsultarSituacaoLoteRPS", {"Protocolo"});
        Registrar("ConsultarLoteRPS", {"Protocolo"});
        Registrar("ConsultarNFSePorRPS", {"NumeroRPS", "SerieRPS", "TipoRPS"});
        Registrar("ConsultarNFSe", {"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ",
                                    "TomadorIM", "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ",
                                    "IntermediarioIM"});
        Registrar("CancelarNFSe", {"NumeroNFSe", "CodigoMunicipioIBGE", "CodigoCancelamento"});
        Registrar("ConsultarNotasTomadas", {"NomeCidade", "DocumentoTomador", "IMTomador",
                                            "DocumentoPrestador", "IMPrestador", "DataInicial",
                                            "DataFinal", "Pagina", "Extras"});
        Items().Add(TkvoCollectionItem::Create<TComandoFalha>(), "Falha");
    }
};

// The same commands, but a signing command without a batch number.
class TColecaoTesteB : public TColecaoTesteA {
public:
    const char* ClassName() const noexcept override { return "TColecaoTesteB"; }

protected:
    void RegisterItems() override {
        TColecaoTesteA::RegisterItems();
        // The alias is already taken by the base registration; with the third argument true this
        // command takes its place. It also moves to the end of the list, which the ListarComandos
        // test expects.
        Items().Add(TkvoCollectionItem::Create<TComandoTeste>(std::vector<std::string>{"XML"}),
                    "AssinarXML", true);
    }
};

// The factory is shared by the whole process while SetUp runs before each test, so call_once keeps
// the two names from being registered again.
void RegistrarColecoes() {
    static std::once_flag once;
    std::call_once(once, [] {
        CollectionFactory().RegisterCollection<TColecaoTesteA>("TesteMotorA");
        CollectionFactory().RegisterCollection<TColecaoTesteB>("TesteMotorB");
    });
}

constexpr const char* kLocaisA = "[CURITIBA]\nCollectionName=TesteMotorA\n";
constexpr const char* kLocaisB = "[CURITIBA]\nCollectionName=TesteMotorB\n";

class MotorTest : public NFSeAbrasfTest {
protected:
    void SetUp() override {
        NFSeAbrasfTest::SetUp();
        RegistrarColecoes();
    }
};

// ---- Comando and Executar ------------------------------------------------------------------

TEST_F(MotorTest, ComandoAndExecutarRunTheSameCommandOfTheCitysCollection) {
    UseCity("CURITIBA", kLocaisA);
    // The lookup ignores letter case and returns the collection's own command, not a copy: the
    // value set through this reference is what Executar uses, and a later lookup gives the same
    // address.
    TkvoCollectionItem& eco = engine_->Comando("eco");
    eco.Parametros().SetParametroByName("Protocolo", "5");

    EXPECT_EQ(engine_->Executar("ECO"), "XML=;Protocolo=5");
    EXPECT_EQ(&engine_->Comando("Eco"), &eco);
    EXPECT_EQ(eco.Visitor(), engine_.get());
    EXPECT_EQ(engine_->ColecaoAtiva().Name(), "TesteMotorA");
    EXPECT_EQ(gColecoesVivas, 1);
}

TEST_F(MotorTest, EveryLookupRereadsTheCitySettingsAndANewCollectionNameReplacesTheCollection) {
    UseCity("CURITIBA", kLocaisA);
    engine_->Comando("Eco").Parametros().SetParametroByName("Protocolo", "5");
    TkvoNFSeCollection* primeira = &engine_->ColecaoAtiva();

    // The same name in other letters keeps the collection and its parameter values.
    Write("nfseLocais.ini", "[CURITIBA]\nCollectionName=testemotora\n");
    EXPECT_EQ(engine_->Executar("Eco"), "XML=;Protocolo=5");
    EXPECT_EQ(&engine_->ColecaoAtiva(), primeira);

    // Between Comando and Executar the file names another collection: Executar runs the
    // command of a fresh collection, whose parameters were never set.
    engine_->Comando("Eco").Parametros().SetParametroByName("Protocolo", "6");
    // The Protocolo value 6 was set on the command of the old collection, so the answer of the new
    // one shows an empty Protocolo. References obtained before the switch point into the freed
    // collection and must not be used after it.
    Write("nfseLocais.ini", kLocaisB);
    EXPECT_EQ(engine_->Executar("Eco"), "XML=;Protocolo=");
    EXPECT_STREQ(engine_->ColecaoAtiva().ClassName(), "TColecaoTesteB");
    EXPECT_EQ(gColecoesVivas, 1);  // the old collection was freed

    // ColecaoAtiva and ListarComandos do not re-read the file; the next Comando does.
    Write("nfseLocais.ini", kLocaisA);
    EXPECT_EQ(engine_->ColecaoAtiva().Name(), "TesteMotorB");
    engine_->ListarComandos();
    EXPECT_EQ(engine_->ColecaoAtiva().Name(), "TesteMotorB");
    engine_->Comando("Eco");
    EXPECT_EQ(engine_->ColecaoAtiva().Name(), "TesteMotorA");
    EXPECT_EQ(gColecoesVivas, 1);
}

TEST_F(MotorTest, LookupFailuresNameWhatIsMissingAndTheNextLookupTriesAgain) {
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { engine_->Comando("Eco"); }),
              "É necessário selecionar uma Cidade antes de executar uma operação.");
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { engine_->Executar("Eco"); }),
              "É necessário selecionar uma Cidade antes de executar uma operação.");

    UseCity("CURITIBA", "[CURITIBA]\nCollectionName=NaoRegistrada\n");
    EXPECT_TRUE(rtl::StartsStr("Coleção \"NaoRegistrada\" não foi encontrada. Este padrão não está "
                               "implementado nesta versão do componente.",
                               MessageOf<EkvoNFSeCollectionException>([&] { engine_->Comando("Eco"); })));

    // The same engine recovers once the file names a registered collection: an unknown alias then
    // raises the command error, and Eco runs normally.
    Write("nfseLocais.ini", kLocaisA);
    EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>([&] { engine_->Executar("Nada"); }),
              "Comando \"Nada\" não foi encontrado");
    EXPECT_EQ(engine_->Executar("Eco"), "XML=;Protocolo=");
}

TEST_F(MotorTest, ExecutarRaisesAForeignFailureAsUnknownAndOneOfTheFamilyUnchanged) {
    UseCity("CURITIBA", kLocaisA);
    // This reference stays usable across the calls below because the city file is not changed, so
    // the collection is kept.
    TkvoParams& params = engine_->Comando("Falha").Parametros();

    params.SetParametroByName("Tipo", "estrangeira");
    // The foreign exception is wrapped: its text, disco cheio, appears after a fixed prefix. The
    // family's own exception keeps both its class and its message.
    EXPECT_EQ(MessageOf<EkvoNFSeUnknownException>([&] { engine_->Executar("Falha"); }),
              "Ocorreu um erro inesperado: disco cheio");
    params.SetParametroByName("Tipo", "familia");
    EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { engine_->Executar("Falha"); }),
              "Essa operação não é suportada para esta cidade.");
}

TEST_F(MotorTest, ExecutarRefusesCancellingWhereTheCityForbidsItWhateverTheLetterCase) {
    // The text of kLocaisA ends inside the CURITIBA section, so the added line becomes a setting
    // of that city.
    UseCity("CURITIBA", std::string(kLocaisA) + "CancelamentoHabilitado=0\n");
    // CANCELARNOTA_VIAPROXY is not registered in the collection, yet the answer is the refusal and
    // not the unknown command message: the check comes before the command is looked up.
    for (const char* alias : {"cancelarnfse", "CANCELARNOTA_VIAPROXY"})
        EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { engine_->Executar(alias); }),
                  "Essa operação não é suportada para esta cidade.")
            << alias;
    // The typed operation skips the checks of Executar.
    EXPECT_EQ(engine_->CancelarNfse("10", "4106902", "2"),
              "NumeroNFSe=10;CodigoMunicipioIBGE=4106902;CodigoCancelamento=2");
}

TEST_F(MotorTest, ExecutarChecksTheCertificateOfCitiesThatRequireItButNotForTheLineBreak) {
    UseCity("CURITIBA", kLocaisA);
    // The file exists, so setting its path succeeds, but its content is no certificate store. The
    // check therefore fails with EkvoCertStoreException when it is made, which lets the test see
    // whether it ran.
    Write("certificado.pfx", "não é um PKCS#12");
    engine_->SetCaminhoCertificado(dir_ + "certificado.pfx");
    // Writes the list with the given Certificado value for CURITIBA and a fixed False for
    // CURITIBAPR. A lookup that took the longer name would skip the check, and the True case below
    // would not raise.
    const auto homologadas = [&](const char* certificado) {
        // Beside the schemas folder; the element of the configured city name counts.
        Write("CidadesHomologadas.xml", std::string("<CidadesHomologadas><CURITIBAPR><Certificado>"
                                                    "False</Certificado></CURITIBAPR><CURITIBA>"
                                                    "<Certificado>") +
                                            certificado + "</Certificado></CURITIBA></CidadesHomologadas>");
    };

    homologadas("True");
    EXPECT_THROW(engine_->Executar("Eco"), kvoNFSeGov::EkvoCertStoreException);
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "");

    homologadas("False");
    EXPECT_EQ(engine_->Executar("Eco"), "XML=;Protocolo=");
}

// ---- typed operations ----------------------------------------------------------------------

TEST_F(MotorTest, TypedOperationsSetTheParametersOfTheirCommandByName) {
    struct Case {
        const char* what;
        std::function<std::string(TkvoNFSeAbrasf&)> call;
        const char* response;
    };
    UseCity("CURITIBA", kLocaisA);
    // Each answer shows under which name each argument was stored. Assinar also drops the line
    // breaks and spaces between the tags, so the indented input reaches the command as one line.
    for (const Case& c : std::vector<Case>{
             {"GerarXMLPorRQ4", [](auto& e) { return e.GerarXMLPorRQ4("lote.rq4"); },
              "ArquivoRQ4=lote.rq4"},
             {"Assinar", [](auto& e) { return e.Assinar("<a>\n  <b/>\n</a>", "7"); },
              "XML=<a><b/></a>;NumeroLote=7"},
             {"EnviarLoteRps", [](auto& e) { return e.EnviarLoteRps("<x/>"); }, "XML=<x/>"},
             {"ConsultarSituacaoLoteRps", [](auto& e) { return e.ConsultarSituacaoLoteRps("9"); },
              "Protocolo=9"},
             {"ConsultarLoteRps", [](auto& e) { return e.ConsultarLoteRps("8"); }, "Protocolo=8"},
             {"ConsultarNfsePorRps", [](auto& e) { return e.ConsultarNfsePorRps("1", "A", "2"); },
              "NumeroRPS=1;SerieRPS=A;TipoRPS=2"},
             {"ConsultarNfse",
              [](auto& e) { return e.ConsultarNfse("3", "01/01/2024", "31/01/2024", "1", "2", "I", "4", "5"); },
              "NumeroNFSe=3;DataInicial=01/01/2024;DataFinal=31/01/2024;TomadorCPFCNPJ=1;"
              "TomadorIM=2;IntermediarioRazaoSocial=I;IntermediarioCPFCNPJ=4;IntermediarioIM=5"},
             {"ConsultarNotasTomadas",
              [](auto& e) {
                  // The last argument contains an equals sign itself; the value must be kept
                  // whole, giving Extras=X=1.
                  return e.ConsultarNotasTomadas("Curitiba", "1", "2", "3", "4", "d1", "d2", "5", "X=1");
              },
              "NomeCidade=Curitiba;DocumentoTomador=1;IMTomador=2;DocumentoPrestador=3;"
              "IMPrestador=4;DataInicial=d1;DataFinal=d2;Pagina=5;Extras=X=1"},
         }) {
        EXPECT_EQ(c.call(*engine_), c.response) << c.what;
    }

    // Assinar leaves the number 7 out when the command has no NumeroLote, instead of failing on
    // the unknown name. The typed call also picks up the rewritten city file, with no reload by
    // the test.
    Write("nfseLocais.ini", kLocaisB);  // its signing command has no batch number
    EXPECT_EQ(engine_->Assinar("<a/>", "7"), "XML=<a/>");
}

// The refusal depends on the city and not on its collection: BLUMENAU uses the same TesteMotorA,
// which does have the command. Generating XML and running the alias through Executar still work.
// The final answer XML= shows that the refused call stored nothing in the parameter.
TEST_F(MotorTest, TypedOperationsOnInvoicesRefuseCitiesServedOnlyThroughCommands) {
    UseCity("BLUMENAU", "[BLUMENAU]\nCollectionName=TesteMotorA\n");
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { engine_->EnviarLoteRps("<x/>"); }),
              "O método utilizado não é compatível com BLUMENAU. Favor utilizar o componente "
              "ProxyNFSe ou Comandos.");
    EXPECT_EQ(engine_->GerarXMLPorRQ4("lote.rq4"), "ArquivoRQ4=lote.rq4");
    EXPECT_EQ(engine_->Executar("EnviarLoteRPS"), "XML=");
}

TEST_F(MotorTest, ListarComandosGivesTheAliasesInRegistrationOrder) {
    UseCity("CURITIBA", kLocaisB);
    engine_->LoadLocaisConfig();  // ListarComandos itself never reads the city settings
    EXPECT_EQ(engine_->ListarComandos(),
              "Eco,RetornaStringQuebraDeLinha,GerarXMLPorRQ4,EnviarLoteRPS,ConsultarSituacaoLoteRPS,"
              "ConsultarLoteRPS,ConsultarNFSePorRPS,ConsultarNFSe,CancelarNFSe,ConsultarNotasTomadas,"
              "Falha,AssinarXML");
}

// ---- supported cities ----------------------------------------------------------------------

using Entrada = ZipEntry;

constexpr const char* kLista =
    "<CidadesHomologadas><CURITIBA><Certificado>True</Certificado></CURITIBA></CidadesHomologadas>";

// Serves the package from a local server whose CA the engine is told to accept. The list on disk
// starts as the word antigo, so a test can tell a replaced file from an untouched one.
class CidadesHomologadasTest : public MotorTest {
protected:
    void SetUp() override {
        MotorTest::SetUp();
        Write("CidadesHomologadas.xml", "antigo");
        engine_->SetCaminhoArquivosS3(server_.Url("/dados"));
        engine_->SetArquivoCAAdicional(TestPki::Shared().CaPem());
    }

    // Calling it again changes what the same path answers, which the table of failures relies on.
    void Serve(const std::vector<Entrada>& entradas) {
        server_.Route("GET", "/dados/CidadesHomologadas.zip", "",
                      CannedAnswer::Success(Zip(entradas, dir_), "application/zip"));
    }

    FakeMunicipality server_;
};

// The wanted entry is found by its file name alone, whatever its letter case or folder inside the
// archive, and LEIAME.txt is passed over. The file on disk and the returned text must be the same,
// with no backup left behind.
TEST_F(CidadesHomologadasTest, TheListOfTheArchiveReplacesTheFileAndIsReturned) {
    Serve({{"LEIAME.txt", "outro arquivo"}, {"pasta/cidadeshomologadas.XML", kLista}});
    EXPECT_EQ(engine_->ConsultarCidadesHomologadas(), kLista);
    EXPECT_EQ(Read("CidadesHomologadas.xml"), kLista);
    EXPECT_FALSE(Exists("CidadesHomologadas.xmlBkp"));
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].method, "GET");
}

TEST_F(CidadesHomologadasTest, AFailedRefreshKeepsThePreviousListAndSaysWhy) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* cause;
    };
    // The cases share one engine and one server. Clearing the download location must stay last,
    // since it is not set again and a case after it would fail for that reason instead of its own.
    for (const Case& c : std::vector<Case>{
             {"entry leaving the folder", [&] { Serve({{"../CidadesHomologadas.xml", kLista}}); },
              "entrada não permitida: ../CidadesHomologadas.xml"},
             {"absolute entry", [&] { Serve({{"/tmp/CidadesHomologadas.xml", kLista}}); },
              "entrada não permitida"},
             {"link entry", [&] { Serve({{"CidadesHomologadas.xml", "/etc/passwd", true}}); },
              "entrada não permitida"},
             {"no list in the file", [&] { Serve({{"CidadesHomologadas.xml", "<Vazio/>"}}); },
              "Não foi possível estabelecer uma conexão com o servidor, tente novamente mais tarde."},
             {"not an archive",
              [&] {
                  server_.Route("GET", "/dados/CidadesHomologadas.zip", "",
                                CannedAnswer::Html("<html><title>Manutenção</title></html>"));
              },
              "não é um ZIP válido"},
             {"missing package", [&] { server_.ClearRoutes(); }, "respondeu HTTP 404"},
             {"no download location", [&] { engine_->SetCaminhoArquivosS3(""); }, "CaminhoArquivosS3"},
         }) {
        c.prepare();
        const std::string message = MessageOf<kvoNFSeException::EkvoException>(
            [&] { engine_->ConsultarCidadesHomologadas(); });
        EXPECT_TRUE(rtl::ContainsStr(message, c.cause)) << c.what << ": " << message;
        EXPECT_EQ(Read("CidadesHomologadas.xml"), "antigo") << c.what;
        EXPECT_FALSE(Exists("CidadesHomologadas.xmlBkp")) << c.what;
        // The first case tries to write one level above the folder, so the parent is checked as
        // well as the list itself.
        EXPECT_FALSE(Exists("../CidadesHomologadas.xml")) << c.what;
    }
}

}  // namespace
}  // namespace kvo::testing
