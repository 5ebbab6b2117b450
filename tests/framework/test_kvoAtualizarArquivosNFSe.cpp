// The file updater against a local HTTPS storage serving ZIP packages made at test time: the
// pieces of both modes, the package name probes, the restore of a failing piece, the refusals
// of unsafe addresses and archives, and two objects updating the same folders at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/kvoAtualizarArquivosNFSe.h"
#include "framework_fixture.h"
#include "support/zip_archive.h"

namespace kvo::testing {
namespace {

namespace fs = std::filesystem;

// The leading "; novo" line tells this file from the installed one, which otherwise has the same
// text. The city section comes last on purpose: TheCitySettingsChooseThePieces appends keys to
// this string, and they must land in [ABRASFTESTE].
constexpr const char* kLocaisNovo =
    "; novo\n[LOCAIS]\nABRASFTESTE=4202404\n[ABRASFTESTE]\nCollectionName=ABRASF\n";
// Served for both servers files. It needs the NFSe line as well as the section: the failure table
// serves a bare "[ABRASFTESTE]" and expects the update to be aborted.
constexpr const char* kServidoresNovo = "; novo\n[ABRASFTESTE]\nNFSe=https://exemplo.invalid/ws\n";
// The XML body that Negar sends with a 403, the storage's way of saying that a package does not
// exist.
constexpr const char* kNegado =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code>"
    "<Message>Access Denied</Message></Error>";

// Paired by index with kPacotesImpressao, so both arrays must keep the same length and order. The
// order is also the one in which the updater fetches them: the case that breaks MODELORPS, the
// fifth, expects the files before it to be new and those after it to be old.
constexpr const char* kArquivosImpressao[] = {
    "ListaUF.txt",         "LogoEmit.jpg",   "ModeloImpressao.rtm", "ModeloNFSe.rtm",
    "ModeloRPS.rtm",       "municipios.txt", "Paises.txt",          "TabelaCNAE.txt",
    "tabelaCNAE_2.01.txt", "TabelaSIAFI.txt"};
// The package of each print file: its name in upper case without the extension. Index 8, for
// example, pairs "tabelaCNAE_2.01.txt" with "TABELACNAE_2.01".
constexpr const char* kPacotesImpressao[] = {
    "LISTAUF",    "LOGOEMIT", "MODELOIMPRESSAO", "MODELONFSE",      "MODELORPS",
    "MUNICIPIOS", "PAISES",   "TABELACNAE",      "TABELACNAE_2.01", "TABELASIAFI"};

// Gives each test a private installed tree, an engine pointed at it and an HTTPS storage that
// answers for a partial update. A test then overrides single routes, runs the update, and compares
// the files in dir_ and the recorded requests.
class AtualizarArquivosTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterAllCollections();
        // The trailing delimiter is required: Write, Read and Exists append relative paths to dir_
        // by plain concatenation.
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("atualizar-arquivos"));
        rtl::SetHostProgramDirForTesting(dir_);
        // The tree comes before the engine, because NovoMotor loads the city settings right after
        // pointing the engine at dir_.
        MontarArvore();
        engine_ = NovoMotor();
        ServirTudo();
    }

    void TearDown() override {
        // The engine goes before the folder it works in. The program folder and the error log
        // folder are not members of the fixture, so they are reset here to keep them from leaking
        // into the next test.
        engine_.reset();
        rtl::SetHostProgramDirForTesting("");
        kvoNFSeException::SetErrorLogFolder("");
        rtl::RemoveTree(dir_);
    }

    // Builds an engine for the current tree and storage. It keeps no reference in the fixture, so
    // the concurrency test can call it again for a second object over the same dir_.
    std::unique_ptr<TFrameworkNFSe> NovoMotor() {
        auto engine = TkvoNFSeGov::Create<TFrameworkNFSe>();
        PointEngineAt(*engine, dir_);
        engine->SetCidade("ABRASFTESTE");
        engine->LoadLocaisConfig();
        engine->SetCaminhoArquivosS3(server_.Url("/s3"));
        // Makes the engine accept the certificate of server_, which comes from the test PKI.
        // Without it every download would fail in the TLS handshake, as the untrusted server case
        // shows.
        engine->SetArquivoCAAdicional(TestPki::Shared().CaPem());
        return engine;
    }

    // The installed files before the update: every file says "antigo".
    void MontarArvore() {
        // Templates/ABRASFTESTE/sobra.xml plays the leftover of an earlier update in which the
        // city still had its own templates. Whether it survives is what the package name tests
        // look at.
        for (const char* arquivo :
             {"Templates/ABRASF/antigo.xml", "Templates/ABRASFTESTE/sobra.xml",
              "Templates/ElementosPermitidos.bin", "Templates/ElementosPermitidos.txt",
              "Esquemas/ABRASFTESTE/antigo.xsd", "Esquemas/Orfeno/nfseCustomizadosImpressao.ini",
              "Scripts/ABRASF/antigo.txt", "Scripts/COMUNS/antigo.txt",
              "Templates/Impressao/ABRASF/antigo.rtm",
              "Templates/Impressao/Brasoes/ABRASFTESTE.jpg"})
            Write(arquivo, "antigo");
        for (const char* arquivo : kArquivosImpressao)
            Write(std::string("Templates/Impressao/") + arquivo, "antigo");
        // Unlike its neighbours this file must be real settings, since NovoMotor loads it: it maps
        // the city to the collection ABRASF, the name used when the city has no package of its
        // own.
        Write("nfseLocais.ini",
              "[LOCAIS]\nABRASFTESTE=4202404\n[ABRASFTESTE]\nCollectionName=ABRASF\n");
        Write("nfseServidoresHom.ini", "antigo");
        Write("nfseServidoresProd.ini", "antigo");
    }

    // Returns to the state after SetUp between the cases of a table. The engine is new, so a mode
    // or address set on the old one is lost and has to be set after this call.
    void Reiniciar() {
        engine_.reset();
        rtl::RemoveTree(dir_);
        rtl::ForceDirectories(dir_);
        MontarArvore();
        engine_ = NovoMotor();
        // Dropping the routes removes the overrides of the previous case, and dropping the
        // requests makes Pedidos and Pediu speak only of the current one. ServirTudo must follow,
        // or nothing would be served.
        server_.ClearRoutes();
        server_.ClearRequests();
        ServirTudo();
    }

    // Answers the package with a ZIP built from the entries: "Templates/ABRASF" becomes
    // /s3/Templates/ABRASF.zip. A later call for the same package replaces the earlier answer,
    // which is how tests override ServirTudo.
    void Servir(const std::string& aPacote, const std::vector<ZipEntry>& aEntradas) {
        server_.Route("GET", "/s3/" + aPacote + ".zip", "",
                      CannedAnswer::Success(Zip(aEntradas, dir_), "application/zip"));
    }
    // A 403 means "no such package": a name probe moves on to the next candidate. Compare Falhar,
    // whose 500 makes the whole piece fail.
    void Negar(const std::string& aPacote) {
        server_.Route("GET", "/s3/" + aPacote + ".zip", "",
                      CannedAnswer::Success(kNegado, "application/xml", 403));
    }
    // A server error rather than an absent package, used to break a piece at a chosen file. The
    // piece's message then contains "HTTP 500".
    void Falhar(const std::string& aPacote) {
        server_.Route("GET", "/s3/" + aPacote + ".zip", "",
                      CannedAnswer::Success("", "text/plain", 500));
    }

    // The storage of every package of a partial update of ABRASFTESTE: no templates, scripts
    // or print package of its own (its collection's instead), its own schemas.
    void ServirTudo() {
        Servir("nfseLocais", {{"nfseLocais.ini", kLocaisNovo}});
        Servir("nfseServidoresHom", {{"nfseServidoresHom.ini", kServidoresNovo}});
        Servir("nfseServidoresProd", {{"nfseServidoresProd.ini", kServidoresNovo}});
        for (const char* pasta : {"Templates", "Scripts", "Impressao"}) {
            // The city's name is denied and the collection's is served, so these three pieces
            // exercise the fallback from ABRASFTESTE to ABRASF.
            Negar(std::string(pasta) + "/ABRASFTESTE");
            // The archive holds an explicit folder entry and a file below it, so unpacking has to
            // cope with both kinds.
            Servir(std::string(pasta) + "/ABRASF", {{"sub/", ""}, {"sub/novo.txt", "novo"}});
        }
        Servir("Templates/ElementosPermitidos", {{"ElementosPermitidos.bin", "novo"}});
        Servir("Templates/ElementosPermitidosTxt", {{"ElementosPermitidos.txt", "novo"}});
        Servir("Esquemas/ABRASFTESTE", {{"nfse.xsd", "novo"}});
        Servir("Scripts/COMUNS", {{"comum.txt", "novo"}});
        // The package name is ORFENO, but its file belongs in the folder Esquemas/Orfeno.
        Servir("Esquemas/ORFENO", {{"nfseCustomizadosImpressao.ini", "novo"}});
        Servir("Brasoes/ABRASFTESTE", {{"ABRASFTESTE.jpg", "novo"}});
        for (size_t i = 0; i < std::size(kArquivosImpressao); ++i)
            Servir(std::string("Impressao/") + kPacotesImpressao[i],
                   {{kArquivosImpressao[i], "novo"}});
    }

    // Returns the requested paths in arrival order with repeats kept, without the "/s3/" prefix:
    // "/s3/Scripts/COMUNS.zip" gives "Scripts/COMUNS.zip". On the way it checks that each request
    // used TLS and asked for versionId=null, so every test that reads the requests checks this
    // too.
    std::vector<std::string> Pedidos() const {
        std::vector<std::string> caminhos;
        for (const RecordedRequest& r : server_.Requests()) {
            EXPECT_TRUE(r.tls) << r.path;
            EXPECT_EQ(r.query, "versionId=null") << r.path;
            caminhos.push_back(r.path.substr(std::string("/s3/").size()));
        }
        return caminhos;
    }
    // Compares the whole name, so Pediu("Scripts") matches "Scripts.zip" but not
    // "Scripts/COMUNS.zip".
    bool Pediu(const std::string& aPacote) const {
        const std::vector<std::string> pedidos = Pedidos();
        return std::find(pedidos.begin(), pedidos.end(), aPacote + ".zip") != pedidos.end();
    }

    // Backups and scratch folders left anywhere in the tree.
    std::vector<std::string> Sobras() const {
        // Returns paths instead of a count, so a failed comparison with the empty list prints what
        // was left behind.
        std::vector<std::string> sobras;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            const std::string nome = e.path().filename().string();
            if (rtl::EndsStr("Bkp", nome) || rtl::StartsStr(".trivela-pacote", nome) ||
                rtl::StartsStr(".trivela-troca", nome))
                sobras.push_back(e.path().string());
        }
        return sobras;
    }

    void Write(const std::string& relative, const std::string& text) {
        rtl::ForceDirectories(rtl::ExtractFilePath(dir_ + relative));
        rtl::WriteFileBytes(dir_ + relative, text);
    }
    // A missing file reads as "<ausente>", so the comparison in the test fails with a clear value
    // instead of stopping on a read error.
    std::string Read(const std::string& relative) const {
        return rtl::FileExists(dir_ + relative) ? rtl::ReadFileBytes(dir_ + relative) : "<ausente>";
    }
    bool Exists(const std::string& relative) const { return fs::exists(dir_ + relative); }

    // Gives the tests the command object itself, for calling ObterNomePacote and a single piece
    // directly. The cast to a reference throws std::bad_cast if the engine holds another type
    // under that name.
    TkvoAtualizarAquivosNFSe& Comando() {
        return dynamic_cast<TkvoAtualizarAquivosNFSe&>(engine_->Comando("AtualizarArquivosNFSe"));
    }

    // Declared first and so destroyed last: the storage outlives the engine that downloads from
    // it.
    FakeMunicipality server_;
    std::string dir_;
    std::unique_ptr<TFrameworkNFSe> engine_;
};

TEST_F(AtualizarArquivosTest, APartialUpdateReplacesEveryPieceOfTheCityInOrder) {
    engine_->AtualizarArquivosNFSe();

    // A piece with a name probe asks for the chosen package twice, once to probe and once to
    // download. Templates therefore shows the denied city, then ABRASF two times, while Esquemas
    // finds the city's package at once and shows it two times. Fixed names such as Scripts/COMUNS
    // or Brasoes/ABRASFTESTE are fetched once, without a probe.
    std::vector<std::string> esperados = {"nfseLocais.zip",
                                          "nfseServidoresHom.zip",
                                          "nfseServidoresProd.zip",
                                          "Templates/ABRASFTESTE.zip",
                                          "Templates/ABRASF.zip",
                                          "Templates/ABRASF.zip",
                                          "Templates/ElementosPermitidos.zip",
                                          "Templates/ElementosPermitidosTxt.zip",
                                          "Esquemas/ABRASFTESTE.zip",
                                          "Esquemas/ABRASFTESTE.zip",
                                          "Scripts/ABRASFTESTE.zip",
                                          "Scripts/ABRASF.zip",
                                          "Scripts/ABRASF.zip",
                                          "Scripts/COMUNS.zip",
                                          "Esquemas/ORFENO.zip",
                                          "Impressao/ABRASFTESTE.zip",
                                          "Impressao/ABRASF.zip",
                                          "Impressao/ABRASF.zip",
                                          "Brasoes/ABRASFTESTE.zip"};
    // The ten print files close the sequence, one request each, which makes 29 requests in all.
    for (const char* pacote : kPacotesImpressao)
        esperados.push_back(std::string("Impressao/") + pacote + ".zip");
    EXPECT_EQ(Pedidos(), esperados);

    EXPECT_EQ(Read("nfseLocais.ini"), kLocaisNovo);
    EXPECT_EQ(Read("nfseServidoresProd.ini"), kServidoresNovo);
    for (const char* pasta :
         {"Templates/ABRASF/", "Scripts/ABRASF/", "Templates/Impressao/ABRASF/"}) {
        EXPECT_EQ(Read(std::string(pasta) + "sub/novo.txt"), "novo") << pasta;
        // The one entry allowed is "sub": the folder is replaced, not merged with the old files.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + pasta), fs::directory_iterator()), 1)
            << pasta << " keeps nothing of the old folder";
    }
    // The city has no templates package any more: its old folder goes.
    EXPECT_FALSE(Exists("Templates/ABRASFTESTE"));
    EXPECT_EQ(Read("Esquemas/ABRASFTESTE/nfse.xsd"), "novo");
    EXPECT_FALSE(Exists("Esquemas/ABRASFTESTE/antigo.xsd"));
    for (const char* arquivo :
         {"Templates/ElementosPermitidos.bin", "Templates/ElementosPermitidos.txt",
          "Scripts/COMUNS/comum.txt", "Esquemas/Orfeno/nfseCustomizadosImpressao.ini",
          "Templates/Impressao/Brasoes/ABRASFTESTE.jpg"})
        EXPECT_EQ(Read(arquivo), "novo") << arquivo;
    for (const char* arquivo : kArquivosImpressao)
        EXPECT_EQ(Read(std::string("Templates/Impressao/") + arquivo), "novo") << arquivo;
    EXPECT_EQ(Sobras(), std::vector<std::string>{});
}

TEST_F(AtualizarArquivosTest, ACompleteUpdateReplacesTheSettingsAndTheThreeWholeFolders) {
    engine_->SetModoAtualizarArquivos(mkCompleto);
    // In this mode each folder comes from one archive at the root of the storage, and ServirTudo
    // does not serve those three.
    Servir("Templates", {{"ABRASF/novo.xml", "novo"}});
    Servir("Esquemas", {{"Orfeno/nfseCustomizadosImpressao.ini", "novo"}});
    Servir("Scripts", {{"COMUNS/novo.txt", "novo"}});

    engine_->AtualizarArquivosNFSe();

    // No name is probed here, so each package appears exactly once.
    EXPECT_EQ(Pedidos(), (std::vector<std::string>{"nfseLocais.zip", "nfseServidoresHom.zip",
                                                   "nfseServidoresProd.zip", "Templates.zip",
                                                   "Esquemas.zip", "Scripts.zip"}));
    EXPECT_EQ(Read("nfseLocais.ini"), kLocaisNovo);
    EXPECT_EQ(Read("Templates/ABRASF/novo.xml"), "novo");
    EXPECT_FALSE(Exists("Templates/ABRASF/antigo.xml"));
    // The served archive has no Impressao folder, so the installed one disappears with the rest of
    // the old Templates. The same holds for Esquemas/ABRASFTESTE below.
    EXPECT_FALSE(Exists("Templates/Impressao"));
    EXPECT_EQ(Read("Esquemas/Orfeno/nfseCustomizadosImpressao.ini"), "novo");
    EXPECT_FALSE(Exists("Esquemas/ABRASFTESTE"));
    EXPECT_EQ(Read("Scripts/COMUNS/novo.txt"), "novo");
    EXPECT_EQ(Sobras(), std::vector<std::string>{});
}

TEST_F(AtualizarArquivosTest, AFailingPieceIsPutBackAndReportedWithItsMessage) {
    // One way to break an update and what must be seen afterwards. The "depois" files cover the
    // failing piece and, in some cases, an earlier piece that must stay updated.
    struct Case {
        const char* what;
        std::function<void()> quebrar;
        const char* mensagem;                                     // the start of the message
        const char* causa;                                        // found in the rest
        std::vector<std::pair<const char*, const char*>> depois;  // file, content afterwards
    };
    const std::string antigo = "antigo", novo = "novo";
    const std::vector<Case> casos = {
        {"city settings without their marker",
         [&] {
             // The section [LOCAIS] is missing. This is the first file of the first piece, so the
             // installed settings must remain untouched.
             Servir("nfseLocais", {{"nfseLocais.ini", "[ABRASFTESTE]\nIdTag=id\n"}});
         },
         "EkvoException: Erro ao atualizar os Arquivos Inis, Erro: Operation aborted",
         "",
         {{"nfseLocais.ini",
           "[LOCAIS]\nABRASFTESTE=4202404\n[ABRASFTESTE]\nCollectionName=ABRASF\n"},
          {"nfseServidoresHom.ini", "antigo"}}},
        {"servers file without its marker",
         [&] {
             // The third settings file is the bad one. The three files form one piece, so
             // nfseServidoresHom.ini, already downloaded by then, must go back to "antigo" too.
             Servir("nfseServidoresProd", {{"nfseServidoresProd.ini", "[ABRASFTESTE]\n"}});
         },
         "EkvoException: Erro ao atualizar os Arquivos Inis, Erro: Operation aborted",
         "",
         {{"nfseServidoresHom.ini", "antigo"}, {"nfseServidoresProd.ini", "antigo"}}},
        {"templates: a later file of the piece is missing",
         [&] { Falhar("Templates/ElementosPermitidosTxt"); },
         "EkvoException: Erro ao atualizar os Templates, Erro: ",
         "HTTP 500",
         {{"Templates/ABRASF/antigo.xml", "antigo"},
          {"Templates/ElementosPermitidos.bin", "antigo"},
          {"nfseLocais.ini", kLocaisNovo}}},
        {"schemas: an entry leaving the folder",
         [&] {
             // The name climbs out of the target folder. Earlier pieces are complete by then, so
             // the templates stay new while the schemas go back.
             Servir("Esquemas/ABRASFTESTE", {{"../../fora.txt", "x"}});
         },
         "EkvoException: Erro ao atualizar os Esquemas, Erro: ",
         "entrada não permitida: ../../fora.txt",
         {{"Esquemas/ABRASFTESTE/antigo.xsd", "antigo"},
          {"Templates/ABRASF/sub/novo.txt", "novo"}}},
        {"scripts: an absolute entry",
         [&] {
             // An absolute name would ignore the target folder altogether. The piece has already
             // handled Scripts/ABRASF at this point, so that folder has to be restored as well.
             Servir("Scripts/COMUNS", {{"/tmp/fora.txt", "x"}});
         },
         "EkvoException: Erro ao atualizar os Scripts, Erro: ",
         "entrada não permitida",
         {{"Scripts/ABRASF/antigo.txt", "antigo"}, {"Scripts/COMUNS/antigo.txt", "antigo"}}},
        {"orfeno: a link entry",
         [&] {
             // The third member marks the entry as a link, with the second as its target. The name
             // is the expected one, so only the kind of entry can cause the refusal.
             Servir("Esquemas/ORFENO", {{"nfseCustomizadosImpressao.ini", "/etc/passwd", true}});
         },
         "EkvoException: Erro ao atualizar os arquivos do Orfeno, Erro: ",
         "entrada não permitida",
         {{"Esquemas/Orfeno/nfseCustomizadosImpressao.ini", "antigo"}}},
        {"orfeno: a drive letter",
         [&] {
             // On a POSIX system "C:/fora.txt" is an ordinary relative path, so it must be refused
             // by its form and not because it leads outside.
             Servir("Esquemas/ORFENO", {{"C:/fora.txt", "x"}});
         },
         "EkvoException: Erro ao atualizar os arquivos do Orfeno, Erro: ",
         "entrada não permitida",
         {{"Esquemas/Orfeno/nfseCustomizadosImpressao.ini", "antigo"}}},
        {"print: the fifth print file",
         [&] { Falhar("Impressao/MODELORPS"); },
         "EkvoException: Erro ao atualizar os arquivos de impressão, Erro: ",
         "HTTP 500",
         {{"Templates/Impressao/ABRASF/antigo.rtm", "antigo"},
          {"Templates/Impressao/Brasoes/ABRASFTESTE.jpg", "antigo"},
          {"Templates/Impressao/ListaUF.txt", "novo"},
          {"Templates/Impressao/ModeloNFSe.rtm", "novo"},
          {"Templates/Impressao/ModeloRPS.rtm", "antigo"},
          {"Templates/Impressao/Paises.txt", "antigo"}}},
        {"not a ZIP archive",
         [&] {
             // The download itself succeeds and only the content is wrong, as when a maintenance
             // page answers in place of the storage.
             server_.Route("GET", "/s3/Esquemas/ORFENO.zip", "",
                           CannedAnswer::Html("<html><title>Manutenção</title></html>"));
         },
         "EkvoException: Erro ao atualizar os arquivos do Orfeno, Erro: ",
         "não é um ZIP válido",
         {{"Esquemas/Orfeno/nfseCustomizadosImpressao.ini", "antigo"}}},
    };
    for (const Case& c : casos) {
        Reiniciar();
        c.quebrar();
        // FailureOf turns the exception into "class: message" text, so the expected strings begin
        // with the class name. It gives "<no exception>" when nothing is thrown, which fails the
        // prefix check.
        const std::string falha = FailureOf([&] { engine_->AtualizarArquivosNFSe(); });
        EXPECT_TRUE(rtl::StartsStr(c.mensagem, falha)) << c.what << ": " << falha;
        EXPECT_TRUE(rtl::ContainsStr(falha, c.causa)) << c.what << ": " << falha;
        // The print case shows a finer grain than the other pieces. The collection's folder and
        // the city's crest go back to "antigo", but print files replaced before the failing one
        // stay new: ListaUF.txt and ModeloNFSe.rtm are "novo", ModeloRPS.rtm and Paises.txt are
        // "antigo".
        for (const auto& [arquivo, conteudo] : c.depois)
            EXPECT_EQ(Read(arquivo), conteudo) << c.what << ": " << arquivo;
        EXPECT_EQ(Sobras(), std::vector<std::string>{}) << c.what;
        // The first parent_path only drops the trailing slash of dir_ and the second goes up a
        // level: "/tmp/x/" gives "/tmp/x", then "/tmp".
        EXPECT_FALSE(fs::exists(fs::path(dir_).parent_path().parent_path() / "fora.txt")) << c.what;
    }
    // A failing piece stops the pieces after it.
    Reiniciar();
    Falhar("Scripts/COMUNS");
    // The result is ignored on purpose: the call only keeps the expected exception from ending the
    // test before the requests are checked.
    FailureOf([&] { engine_->AtualizarArquivosNFSe(); });
    EXPECT_FALSE(Pediu("Esquemas/ORFENO"));
    EXPECT_FALSE(Pediu("Impressao/ABRASF"));
}

TEST_F(AtualizarArquivosTest, TheCompleteModeRestoresTheFailingFolderAndKeepsTheOnesBefore) {
    engine_->SetModoAtualizarArquivos(mkCompleto);
    Servir("Templates", {{"novo.xml", "novo"}});
    // A valid folder entry comes before the refused one, so the old schemas must return even
    // though the archive starts out acceptable.
    Servir("Esquemas", {{"novo/", ""}, {"../fora.xsd", "x"}});
    const std::string falha = FailureOf([&] { engine_->AtualizarArquivosNFSe(); });
    // The message of this mode has another shape: the folder name and a colon, without the ",
    // Erro: " of the partial pieces.
    EXPECT_TRUE(rtl::StartsStr("EkvoException: Erro ao atualizar Esquemas: ", falha)) << falha;
    EXPECT_TRUE(rtl::ContainsStr(falha, "entrada não permitida: ../fora.xsd")) << falha;
    EXPECT_EQ(Read("Templates/novo.xml"), "novo");
    EXPECT_EQ(Read("Esquemas/ABRASFTESTE/antigo.xsd"), "antigo");
    // The folders are handled in the order Templates, Esquemas, Scripts, so a failure in the
    // second means the third is not even requested.
    EXPECT_FALSE(Pediu("Scripts"));
    EXPECT_EQ(Sobras(), std::vector<std::string>{});
}

TEST_F(AtualizarArquivosTest, ThePackageNameIsTheCityTheCollectionOrNone) {
    const std::string base = server_.Url("/s3/Templates/");
    const std::string pasta = dir_ + "Templates/";
    struct Case {
        const char* what;
        std::function<void()> servir;
        std::string nome;
        bool sobraFica;  // the city's folder of an earlier update is kept
    };
    for (const Case& c : std::vector<Case>{
             {"the city's own package",
              [&] {
                  Servir("Templates/ABRASFTESTE", {{"a", "b"}});
              },
              "ABRASFTESTE", true},
             {"the collection's package", [] {}, "ABRASF", false},
             {"neither has a package", [&] { Negar("Templates/ABRASF"); }, "", true},
             {"the city probe gets no answer",
              [&] {
                  // A reset connection does not prove that the package is absent. The collection's
                  // name is still returned, but the city's old folder is kept.
                  server_.Route("GET", "/s3/Templates/ABRASFTESTE.zip", "",
                                CannedAnswer::ConnectionReset());
                  Negar("Templates/ABRASF");  // not examined after a failed city probe
              },
              "ABRASF", true},
         }) {
        Reiniciar();
        c.servir();
        // The call does more than return a name: when the city is denied and the collection
        // answers, it also deletes the city's folder under "pasta". In the other three cases
        // sobra.xml must survive, including when neither package exists.
        EXPECT_EQ(Comando().ObterNomePacote(*engine_, pasta, base), c.nome) << c.what;
        EXPECT_EQ(Exists("Templates/ABRASFTESTE/sobra.xml"), c.sobraFica) << c.what;
    }

    Reiniciar();
    // Now both probes are reset. With no answer for the collection either, there is no name to
    // fall back on and the call throws.
    for (const char* pacote : {"Templates/ABRASFTESTE", "Templates/ABRASF"})
        server_.Route("GET", std::string("/s3/") + pacote + ".zip", "",
                      CannedAnswer::ConnectionReset());
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { Comando().ObterNomePacote(*engine_, pasta, base); }),
              "Erro ao realizar download do arquivo: " + base + "ABRASF.zip");
    // Through a piece the same failure carries the piece's message.
    EXPECT_EQ(FailureOf([&] { Comando().AtualizarTemplates(*engine_); }),
              "EkvoException: Erro ao atualizar os Templates, Erro: Erro ao realizar download do "
              "arquivo: " +
                  base + "ABRASF.zip");
    EXPECT_EQ(Read("Templates/ABRASF/antigo.xml"), "antigo");
}

TEST_F(AtualizarArquivosTest, TheCitySettingsChooseThePieces) {
    // The keys in "chaves" reach the engine only through the downloaded nfseLocais.ini. The cases
    // therefore also show that the pieces are chosen by the new settings, not by those loaded when
    // the engine was made.
    struct Case {
        const char* what;
        const char* chaves;  // of the downloaded city section
        std::function<void()> preparar;
        std::vector<const char*> pedidos, ausentes;
        // Tells a plain download from a probe followed by a download: 1 means NACIONAL was fetched
        // beside the city's schemas, 2 that it was probed and then fetched as the chosen package.
        // A 3 would mean the same schemas were downloaded again.
        long pedidosNacional;  // fetches of Esquemas/NACIONAL.zip
    };
    for (const Case& c : std::vector<Case>{
             {"an upload-only city: neither templates nor print files",
              "FluxoEnviar=EnviarRemessa\n",
              [] {},
              {"Esquemas/ABRASFTESTE", "Scripts/COMUNS", "Esquemas/ORFENO"},
              {"Templates/ABRASFTESTE", "Templates/ElementosPermitidos", "Impressao/ABRASFTESTE",
               "Brasoes/ABRASFTESTE", "Impressao/LISTAUF"},
              0},
             {"the national print models",
              "Nacional_UsarRtm=1\n",
              [] {},
              {"Impressao/NACIONAL", "Brasoes/ABRASFTESTE"},
              {"Impressao/ABRASFTESTE", "Impressao/ABRASF"},
              1},
             {"the national layout beside a city's own schemas",
              "Nacional_VersaoLayout=1.00\n",
              [&] {
                  // Under the national layout NACIONAL takes the place of ABRASF as the fallback
                  // name, so templates and scripts need packages under it.
                  for (const char* pasta : {"Templates", "Scripts"})
                      Servir(std::string(pasta) + "/NACIONAL", {{"n.txt", "novo"}});
              },
              {"Esquemas/ABRASFTESTE"},
              {},
              1},
             {"the national layout's own package: its schemas once",
              "Nacional_VersaoLayout=1.00\n",
              [&] {
                  // Without the city's package the name probe itself ends at NACIONAL, which gives
                  // the two requests expected below.
                  Negar("Esquemas/ABRASFTESTE");
                  for (const char* pasta : {"Templates", "Scripts"})
                      Servir(std::string(pasta) + "/NACIONAL", {{"n.txt", "novo"}});
              },
              {},
              {},
              2},
         }) {
        Reiniciar();
        Servir("nfseLocais", {{"nfseLocais.ini", std::string(kLocaisNovo) + c.chaves}});
        // Served in every case, so a package missing from the requests was left out by choice and
        // not for want of an answer.
        Servir("Impressao/NACIONAL", {{"n.rtm", "novo"}});
        Servir("Esquemas/NACIONAL", {{"n.xsd", "novo"}});
        c.preparar();
        engine_->AtualizarArquivosNFSe();
        for (const char* pacote : c.pedidos) EXPECT_TRUE(Pediu(pacote)) << c.what << ": " << pacote;
        for (const char* pacote : c.ausentes)
            EXPECT_FALSE(Pediu(pacote)) << c.what << ": " << pacote;
        const std::vector<std::string> pedidos = Pedidos();
        EXPECT_EQ(std::count(pedidos.begin(), pedidos.end(), "Esquemas/NACIONAL.zip"),
                  c.pedidosNacional)
            << c.what;
    }
    // The last case: the collection "Nacional" names the schemas folder itself.
    EXPECT_EQ(Read("Esquemas/NACIONAL/n.xsd"), "novo");
    // This needs a file system that distinguishes case; elsewhere NACIONAL and Nacional would be
    // the same folder.
    EXPECT_FALSE(Exists("Esquemas/Nacional"));
}

TEST_F(AtualizarArquivosTest, PackagesComeOnlyOverVerifiedHttps) {
    // Two more storages: one without TLS, and one whose certificate the engine has no reason to
    // accept. Reiniciar touches only server_, so their routes and requests last through all the
    // cases.
    FakeMunicipality http({.transport = FakeMunicipality::Transport::Http});
    FakeMunicipality estranho({.serverCert = FakeMunicipality::ServerCert::Untrusted});
    // A valid package waits on the plain HTTP server, so an updater that went there would succeed
    // and the test would notice.
    http.Route("GET", "/s3/nfseLocais.zip", "",
               CannedAnswer::Success(Zip({{"nfseLocais.ini", kLocaisNovo}}, dir_)));
    struct Case {
        const char* what;
        std::string base;
        std::function<void()> preparar;
        const char* falha;
    };
    // The first two cases fail in the parameter check, before any piece starts, and so carry
    // EkvoNFSeCheckParams without a piece message. The other two fail while downloading the first
    // file and carry the message of the settings piece.
    for (const Case& c : std::vector<Case>{
             {"no download location", "", [] {},
              "EkvoNFSeCheckParams: O endereço dos arquivos do componente (CaminhoArquivosS3) não "
              "está configurado"},
             {"a plain HTTP location", http.Url("/s3/"), [] {},
              "EkvoNFSeCheckParams: O endereço dos arquivos do componente (CaminhoArquivosS3) deve "
              "usar HTTPS"},
             {"an untrusted server", estranho.Url("/s3/"), [] {},
              "EkvoException: Erro ao atualizar os Arquivos Inis, Erro: Falha na conexão segura"},
             {"a redirect to plain HTTP", server_.Url("/s3/"),
              [&] {
                  server_.Route("GET", "/s3/nfseLocais.zip", "",
                                CannedAnswer::Success("", "text/plain", 302)
                                    .WithHeader("Location", http.Url("/s3/nfseLocais.zip")));
              },
              "EkvoException: Erro ao atualizar os Arquivos Inis, Erro: Falha no download"},
         }) {
        Reiniciar();
        // Must come after Reiniciar, whose new engine points at server_ again.
        engine_->SetCaminhoArquivosS3(c.base);
        c.preparar();
        const std::string falha = FailureOf([&] { engine_->AtualizarArquivosNFSe(); });
        EXPECT_TRUE(rtl::StartsStr(c.falha, falha)) << c.what << ": " << falha;
        EXPECT_EQ(Read("nfseServidoresHom.ini"), "antigo") << c.what;
        EXPECT_EQ(Read("nfseLocais.ini"),
                  "[LOCAIS]\nABRASFTESTE=4202404\n[ABRASFTESTE]\nCollectionName=ABRASF\n")
            << c.what;
    }
    // Covers the redirect as well: its target must not be contacted at all, rather than fetched
    // and then discarded.
    EXPECT_TRUE(http.Requests().empty());
}

TEST_F(AtualizarArquivosTest, TwoObjectsUpdatingAtOnceNeverInterleaveTheirSwaps) {
    // Every package answers slowly and counts the fetches in flight: pieces that run one at a
    // time never have two.
    std::atomic<int> emCurso{0}, maximo{0};
    auto lento = [&](std::string corpo) {
        // The body is captured by copy because the handler runs after lento has returned. The
        // counters are captured by reference and stay valid, since both updates end before the
        // test does.
        return CannedAnswer::Handler([&, corpo](const RecordedRequest&) {
            const int agora = ++emCurso;
            int anterior = maximo.load();
            // Raises the maximum without a lock. When another thread changes it first, the failed
            // exchange reloads "anterior" and the loop tries again, ending once the stored value
            // is at least "agora". With 1 stored and a second fetch in flight, 2 is written.
            while (agora > anterior && !maximo.compare_exchange_weak(anterior, agora)) {
            }
            // Holds each fetch open long enough for an overlapping one from the other object to be
            // counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --emCurso;
            return CannedAnswer::Success(corpo, "application/zip");
        });
    };
    const std::map<std::string, std::vector<ZipEntry>> pacotes = {
        {"nfseLocais", {{"nfseLocais.ini", kLocaisNovo}}},
        {"nfseServidoresHom", {{"nfseServidoresHom.ini", kServidoresNovo}}},
        {"nfseServidoresProd", {{"nfseServidoresProd.ini", kServidoresNovo}}},
        {"Templates", {{"ABRASF/novo.xml", "novo"}}},
        {"Esquemas", {{"Orfeno/nfseCustomizadosImpressao.ini", "novo"}}},
        {"Scripts", {{"COMUNS/novo.txt", "novo"}}}};
    for (const auto& [nome, entradas] : pacotes)
        server_.Route("GET", "/s3/" + nome + ".zip", "", lento(Zip(entradas, dir_)));

    // Built over the same dir_ and the same storage, so both objects swap the very same folders.
    std::unique_ptr<TFrameworkNFSe> outro = NovoMotor();
    engine_->SetModoAtualizarArquivos(mkCompleto);
    outro->SetModoAtualizarArquivos(mkCompleto);
    std::string falhaOutro;
    // An exception leaving a std::thread would end the whole program, so it is turned into text
    // inside the thread and checked later.
    std::thread paralelo([&] { falhaOutro = FailureOf([&] { outro->AtualizarArquivosNFSe(); }); });
    const std::string falha = FailureOf([&] { engine_->AtualizarArquivosNFSe(); });
    // The join must come before falhaOutro is read, since the other thread writes it.
    paralelo.join();

    EXPECT_EQ(falha, "<no exception>");
    EXPECT_EQ(falhaOutro, "<no exception>");
    // Six packages for each of the two objects: neither skips its work because the other has just
    // done it.
    EXPECT_EQ(server_.Requests().size(), 12u);
    EXPECT_EQ(maximo.load(), 1);
    EXPECT_EQ(Read("Templates/ABRASF/novo.xml"), "novo");
    EXPECT_EQ(Sobras(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kvo::testing
