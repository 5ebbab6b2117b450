// The API object: its operation frame (telemetry events, the failure line of the daily
// application log with the Extras masked), the prologue's private temporary folder, the
// updater request and the engine object's print-number extraction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/kvoNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "framework/kvoCollectionRegistry.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/paths.h"

namespace kvo {
namespace {

namespace fs = std::filesystem;

// Records the telemetry events and the updater request instead of sending them.
class TTestNFSe : public TkvoNFSe {
public:
    // One "cnpj|acao" string per event, in the order sent; an event with an empty cnpj starts with
    // the bar.
    std::vector<std::string> Eventos;
    std::string Parametros;
    // What the replaced updater answers. A test clears it to see AtualizarVersao return false.
    std::string Resposta = "ok";

    void RequestAutoUpdaterLocal(const std::string&, const std::string&, const std::string& p,
                                 const std::string&, const std::string&, long long, long,
                                 std::string& r) override {
        Parametros = p;
        r = Resposta;
    }

protected:
    void TelemetryEvent(const std::string&, const std::string&, const std::string& cnpj,
                        const std::string&, const std::string&, const std::string& acao,
                        const std::string&, const std::string&, const std::string&) override {
        Eventos.push_back(cnpj + "|" + acao);
    }
};

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("api-test"));
        // Tests work on a copy because some of them add or delete files under it.
        fs::copy(TRIVELA_SOURCE_DIR "/tests/engine/fixtures/Arquivos", dir_ + "Arquivos",
                 fs::copy_options::recursive);
        // AtualizarVersao throws when this folder is absent, as its test shows by removing it.
        fs::create_directories(dir_ + "Arquivos/Scripts");
        rtl::SetHostProgramDirForTesting(dir_);
        api_ = std::make_unique<TTestNFSe>();
        // Telemetry needs a log folder that is not blank, so the tests that expect events depend
        // on this line.
        api_->SetDiretorioLog("Log\\");
        api_->SetDiretorioLogErro(dir_ + "erros");
        api_->SetArquivos(dir_ + "Arquivos");
    }
    void TearDown() override {
        // The API object goes first, while the folders it was given still exist.
        api_.reset();
        rtl::SetHostProgramDirForTesting("");
        rtl::RemoveTree(dir_);
    }
    // Reads the whole log of the current day. A file that does not exist reads as "", which lets a
    // test check that nothing was logged.
    std::string LogDoDia() {
        std::ifstream in(api_->DiretorioLogAplicacao() + rtl::FormatDateTime("yyyy-mm-dd", rtl::Now()) + ".log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
    std::unique_ptr<TTestNFSe> api_;
};

TEST_F(ApiTest, FrameSendsEventsAndLogsTheFailureWithMaskedExtras) {
    api_->SetCidade("BLUMENAU");  // a city without FluxoEnviar
    api_->SetParametrosExtras("Senha=segredo123;Lote=7");
    EXPECT_THROW(api_->Enviar("x"), rtl::Exception);
    // The failure event repeats the operation name followed by the class of the exception, here
    // Exception. The first event has an empty cnpj, the second fourteen zeros.
    EXPECT_EQ(api_->Eventos,
              (std::vector<std::string>{"|Enviar", "00000000000000|Enviar.Exception"}));
    const std::string log = LogDoDia();
    EXPECT_NE(log.find("Erro ao realizar o fluxo: \"\""), std::string::npos) << log;
    // Masking hides the password's value only: Lote=7 stays readable, while segredo123 must not
    // appear anywhere in the log.
    EXPECT_NE(log.find("Lote=7"), std::string::npos);
    EXPECT_EQ(log.find("segredo123"), std::string::npos);
}

TEST_F(ApiTest, AtualizarArquivosRunsTheEngineUpdaterInTheFrameWithoutALogLine) {
    RegisterAllCollections();
    api_->SetCidade("BLUMENAU");
    api_->SetAmbiente(akProducao);  // its section of the ABRASF 1.0 collection
    // The updater itself answers: there is no built-in download location.
    EXPECT_THROW(api_->AtualizarArquivos(), EkvoNFSeCheckParams);
    // The suffix is now EkvoNFSeCheckParams, the class actually thrown, and not the general
    // Exception of the test above.
    EXPECT_EQ(api_->Eventos,
              (std::vector<std::string>{"|AtualizarArquivos",
                                        "00000000000000|AtualizarArquivos.EkvoNFSeCheckParams"}));
    // This failure reaches telemetry but not the application log, unlike the failure of Enviar.
    EXPECT_EQ(LogDoDia(), "");
}

// Each condition is broken alone: X is sent with diagnostic mode off, Y with it on but a folder
// name made of spaces. One check at the end covers both, as neither may leave an event.
TEST_F(ApiTest, TelemetryNeedsDiagnosticModeAndALogFolder) {
    api_->SetDiagnosticMode(false);
    api_->RegistrarOperacao("X");
    api_->SetDiagnosticMode(true);
    api_->SetDiretorioLog("   ");
    api_->RegistrarOperacao("Y");
    EXPECT_TRUE(api_->Eventos.empty());
}

TEST_F(ApiTest, ApplicationLogGoesBesideTheProgramWithoutAnErrorFolder) {
    api_->SetDiretorioLogErro("");
    // With no error folder set, the log falls back to ApplicationLog under the program folder,
    // which SetUp points at dir_.
    EXPECT_EQ(api_->DiretorioLogAplicacao(), dir_ + "ApplicationLog/");
    api_->LogAplicacao("linha");
    EXPECT_NE(LogDoDia().find("] - linha"), std::string::npos);
}

TEST_F(ApiTest, PrologueEmptiesOnlyItsPrivateFolderWithoutFollowingLinks) {
    const std::string tmp = api_->DiretorioTemporario();
    // The mask drops the special bits, so this compares just the permission bits: full access for
    // the owner, none for group and others.
    EXPECT_EQ(fs::status(tmp).permissions() & fs::perms::all, fs::perms::owner_all);
    // rfind with position 0 tests for a prefix only, so npos means that tmp does not start with
    // dir_.
    EXPECT_EQ(tmp.rfind(dir_, 0), std::string::npos);  // never below the current or program folder
    const std::string fora = dir_ + "fora";
    fs::create_directories(fora);
    std::ofstream(fora + "/guardado.txt") << "x";
    std::ofstream(tmp + "/velho.txt") << "x";
    // The link leads out of the temporary folder. Cleaning must remove the link itself, so
    // guardado.txt in the target has to survive while velho.txt goes.
    fs::create_directory_symlink(fora, tmp + "/link");
    api_->SetCidade("BLUMENAU");
    api_->PrepararOperacao();
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_TRUE(fs::exists(fora + "/guardado.txt"));
    // PrepararOperacao is also expected to leave the servers file path pointing into the Arquivos
    // folder.
    EXPECT_EQ(api_->ArquivoServidoresHom(), dir_ + "Arquivos/nfseServidoresHom.ini");
}

TEST_F(ApiTest, AtualizarVersaoChecksAndBuildsTheRequest) {
    api_->SetCidade("BLUMENAU");
    struct Case {
        std::string versao;
        std::string erro;
    };
    // A blank version has its own message. The others share one: three parts instead of four, a
    // letter as the last part, and a signed number, which a plain integer conversion would accept.
    for (const Case& c : std::vector<Case>{{" ", "Favor preencher o parâmetro aVersao"},
                                           {"1.2.3", "Parâmetro aVersao com valor inválido."},
                                           {"1.2.3.x", "Parâmetro aVersao com valor inválido."},
                                           {"1.2.3.-4", "Parâmetro aVersao com valor inválido."}}) {
        try {
            api_->AtualizarVersao(c.versao, {});
            // Reached only when nothing was thrown; without it a version wrongly accepted would
            // pass unnoticed.
            ADD_FAILURE() << c.versao;
        } catch (const EkvoNFSeAutoUpdaterException& e) {
            EXPECT_EQ(std::string(e.what()), c.erro);
        }
    }
    EXPECT_TRUE(api_->AtualizarVersao("1.2.3.4", {auNFSeReiniciarAplicacao, auNFSeNaoMostrarProgresso}));
    // Each option given becomes 1 and the one left out is still written, as naoAtualizarRTMs=0.
    EXPECT_NE(api_->Parametros.find("reiniciarAplicacao=1\r\nnaoAtualizarRTMs=0\r\nnaoMostrarProgresso=1\r\n"),
              std::string::npos);
    // An empty answer from the updater is reported as false, not as an exception.
    api_->Resposta.clear();
    EXPECT_FALSE(api_->AtualizarVersao("1.2.3.4", {}));
    fs::remove_all(dir_ + "Arquivos/Scripts");
    // The answer is still empty here, so the throw comes from the deleted Scripts folder and not
    // from the reply.
    EXPECT_THROW(api_->AtualizarVersao("1.2.3.4", {}), EkvoNFSeAutoUpdaterException);
}

TEST_F(ApiTest, NoLocalUpdaterIsAClearError) {
    // A plain TkvoNFSe, because the fixture's class replaces the very method under test.
    TkvoNFSe api;
    std::string resposta;
    // Nothing listens on the updater's port here.
    EXPECT_THROW(api.RequestAutoUpdaterLocal("1.2.3.4", "NFSE", "", "GET",
                                             "http://127.0.0.1:1/atualizar", 1, 1, resposta),
                 EkvoNFSeAutoUpdaterException);
    EXPECT_THROW(api.RequestAutoUpdaterLocal("1.2.3.4", "NFSE", "", "GET",
                                             "http://example.com:3210/", 1, 1, resposta),
                 EkvoNFSeAutoUpdaterException);
}

TEST_F(ApiTest, SmallTextServices) {
    api_->SetAmbiente(akHomologacao);
    api_->SetParametrosExtras("A=1");
    // akHomologacao gives Ambiente=2, the argument true gives EnvioSincrono=True, and the extras
    // follow unchanged.
    EXPECT_EQ(api_->MontarParametrosConversao(true), "Ambiente=2;EnvioSincrono=True;A=1");
    // The marker is matched by case: the upper-case one becomes a line break and the lower-case
    // one stays as text.
    EXPECT_EQ(TkvoNFSe::DecodificarQuebrasLinha("a<!--CRLF-->b<!--crlf-->"), "a\r\nb<!--crlf-->");
    std::ofstream(dir_ + "lote.txt") << "formato=rq4\nx=1";
    // Given a file name, it returns the content with each line ended by CRLF, even the last, which
    // had no line end in the file.
    EXPECT_EQ(api_->CarregarRQ4(dir_ + "lote.txt"), "formato=rq4\r\nx=1\r\n");
    // Text that names no file is taken as the content itself and returned unchanged, without an
    // added line end.
    EXPECT_EQ(api_->CarregarRQ4("formato=rq4"), "formato=rq4");
    EXPECT_THROW(api_->ConsultarNFSePorRPSViaProxy("1234567890123456", "", "", ""),
                 EkvoNFSeCheckParams);
    EXPECT_THROW(api_->ConsultarNFSePorRPSViaProxy("12a", "", "", ""), EkvoNFSeCheckParams);
}

TEST_F(ApiTest, PrintNumbersFollowThePrintMode) {
    TkvoNFSeBase& engine = api_->ComponenteNFSe();
    const std::string xml =
        "<L><Nfse><InfNfse><Numero>10</Numero></InfNfse></Nfse>"
        "<Nfse><InfNfse><Numero>11</Numero></InfNfse></Nfse></L>";
    rtl::TStringList numeros;
    engine.ObterNumerosImpressao(xml, numeros);
    // One number per Nfse element, in document order.
    EXPECT_EQ(numeros.Text(), "10\r\n11\r\n");
    EXPECT_EQ(engine.ExtrairXmlParaImpressao(xml, "11"), "<Nfse><InfNfse><Numero>11</Numero></InfNfse></Nfse>");
    // The quotes count as part of the number sought, so neither note matches and the result is
    // empty.
    EXPECT_EQ(engine.ExtrairXmlParaImpressao(xml, "1' or '1'='1"), "");
    // The list still holds 10 and 11 from the first call, so a count of 0 shows that it is emptied
    // even when the text is not XML.
    engine.ObterNumerosImpressao("não é xml", numeros);
    EXPECT_EQ(numeros.Count(), 0);
    // The protocol is found although its markup is escaped text inside r and not an element of the
    // outer document.
    EXPECT_EQ(engine.ObterNumeroProtocolo("<r>&lt;a&gt;&lt;Protocolo&gt;99&lt;/Protocolo&gt;&lt;/a&gt;</r>"), "99");
}

}  // namespace
}  // namespace kvo
