// Service addresses, the SOAP post against the local test municipality, and the request and
// response logs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/kvoConfiguracoesWebService.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"
#include "test_kvoCustomNFSe_fixture.h"

namespace kvo::testing {
namespace {

using namespace std::chrono_literals;

// ---- GetEnviarAddress ----------------------------------------------------------------------

TEST_F(CustomNFSeTest, GetEnviarAddressTakesTheOperationsKeyElseTheGeneralOne) {
    struct Case {
        TkvoServicoNfse kind;
        const char* service;
        const char* url;
    };
    Load("BLUMENAU", akProducao);
    for (const Case& c : std::vector<Case>{
             {ssnRecepcionarLoteRps, "", "https://blumenau.example/prod/nfse"},
             {ssnConsultarLoteRps, "", "https://blumenau.example/prod/consultarlote"},
             {ssnCancelarNfse, "", "https://blumenau.example/prod/nfse"},
             {ssnConsultarNfseTomadas, "Tomadas", "https://blumenau.example/prod/nfse"},
             {ssnApi, "", "https://blumenau.example/prod/nfse"},
             {ssnOther, "Tomadas", "https://blumenau.example/prod/tomadas"},
             {ssnOther, "SemChave", "https://blumenau.example/prod/nfse"},
         }) {
        EXPECT_EQ(engine_->GetEnviarAddress(c.kind, c.service), c.url) << c.kind << c.service;
    }
    EXPECT_EQ(MessageOf<EkvoNFSeAddressException>([&] { engine_->GetEnviarAddress(ssnOther, ""); }),
              "Nome do serviço não definido.");

    Load("BLUMENAU", akHomologacao);  // the homologation section of the homologation file
    EXPECT_EQ(engine_->GetEnviarAddress(ssnConsultarLoteRps, ""), "https://blumenau.example/hom/nfse");

    Load("VAZIA", akProducao);
    EXPECT_EQ(MessageOf<EkvoNFSeAddressException>(
                  [&] { engine_->GetEnviarAddress(ssnRecepcionarLoteRps, ""); }),
              "Servidor para NFSe não definido no arquivo: " + dir_ + "nfseServidoresProd.ini");
}

TEST_F(CustomNFSeTest, InscricaoMunicipalAppliesTheCityRulesAtEveryRead) {
    struct Case {
        const char* keys;
        const char* expected;
    };
    engine_->SetInscricaoMunicipal("12.345-6");
    for (const Case& c : std::vector<Case>{{"", "12.345-6"},
                                           {"RemoveDigitoVerificadorIM=1\n", "12.345"},
                                           {"SemMascaraIM=1\n", "123456"},
                                           {"RemoveDigitoVerificadorIM=1\nSemMascaraIM=1\n", "12345"}}) {
        Write("nfseLocais.ini", std::string("[CURITIBA]\n") + c.keys);
        engine_->SetCidade("CURITIBA");
        EXPECT_EQ(engine_->InscricaoMunicipal(), c.expected) << c.keys;
    }
}

// ---- SendBySOAP ----------------------------------------------------------------------------

// An engine for CURITIBA whose servers file points at a local test municipality.
class SendBySoapTest : public CustomNFSeTest {
protected:
    void UseServer(const FakeMunicipality& server, const std::string& extraLocaisKeys = "") {
        // A file per server: the engine keeps a servers file open while its name stays.
        const std::string servers = "nfseServidoresProd-" + std::to_string(server.Port()) + ".ini";
        Write(servers, "[CURITIBA]\nNFSe=" + server.Url("/ws") + "\n");
        engine_->SetArquivoServidoresProd(dir_ + servers);
        Write("nfseLocais.ini", "[CURITIBA]\nCollectionName=ABRASF\n" + extraLocaisKeys);
        Load("CURITIBA", akProducao);
        engine_->SetCaminhoCertificado(TestPki::Shared().ClientPfx());
        engine_->SetSenhaCertificado(TestPki::Shared().PfxPassword());
        engine_->SetArquivoCAAdicional(TestPki::Shared().CaPem());
    }

    std::string Send(TkvoServicoNfse kind = ssnRecepcionarLoteRps, const std::string& token = "") {
        return engine_->SendBySOAP(*engine_, kind, kEnvelope, "", "AcaoDoChamador", token);
    }

    static constexpr const char* kEnvelope =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<EnviarLoteRpsEnvio/></soap:Body></soap:Envelope>";
};

TEST_F(SendBySoapTest, PostsTheEnvelopeWithTheClientCertificateAndReturnsTheAnswer) {
    FakeMunicipality server({.clientCert = FakeMunicipality::ClientCert::Required});
    const std::string answer = SoapEnvelope("<EnviarLoteRpsResposta><Protocolo>77</Protocolo>"
                                            "</EnviarLoteRpsResposta>");
    server.Route("POST", "/ws", "http://nfse.abrasf.org.br/RecepcionarLoteRps",
                 CannedAnswer::Success(answer));
    UseServer(server);

    EXPECT_EQ(Send(), answer);
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_NE(requests[0].clientCertSubject.find(TestPki::kClientCommonName), std::string::npos);
    EXPECT_EQ(requests[0].Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(requests[0].body, kEnvelope);
}

TEST_F(SendBySoapTest, TheActionComesFromTheCityOrTheCallerAndTheNamespaceFromTheCity) {
    FakeMunicipality server;
    server.Route("POST", "/ws", "", CannedAnswer::Success(SoapEnvelope("<ok/>")));
    UseServer(server, "SoapActionConsultarLoteRps=urn:ConsultarLote\n");

    Send(ssnConsultarLoteRps);
    Send(ssnRecepcionarLoteRpsLimitado);
    Write("nfseLocais.ini",
          "[CURITIBA]\nCollectionName=ABRASF\nTargetNamespace=http://curitiba.example/ns\n");
    Send(ssnRecepcionarLoteRps);
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].SoapAction(), "http://nfse.abrasf.org.br/urn:ConsultarLote");
    EXPECT_EQ(requests[1].SoapAction(), "http://nfse.abrasf.org.br/AcaoDoChamador");
    EXPECT_EQ(requests[2].SoapAction(), "RecepcionarLoteRps");  // with a target namespace
}

TEST_F(SendBySoapTest, ASoapFaultIsTheAnswer) {
    FakeMunicipality server;
    server.Route("POST", "/ws", "", CannedAnswer::SoapFault("Lote inválido"));
    UseServer(server);
    EXPECT_NE(Send().find("Lote inválido"), std::string::npos);
}

TEST_F(SendBySoapTest, TransportFailuresRaiseTheCommunicationErrorWithTheirCause) {
    const std::string prefix = "Ocorreu um erro durante a comunicação com o servidor: ";
    struct Case {
        const char* what;
        FakeMunicipality::ServerCert serverCert;
        CannedAnswer answer;
        const char* cause;  // how the transport names it
    };
    for (Case& c : std::vector<Case>{
             {"time-out", FakeMunicipality::ServerCert::Trusted,
              CannedAnswer::Slow(3000ms, CannedAnswer::Success(SoapEnvelope("<tarde/>"))),
              "tempo limite"},
             {"untrusted server", FakeMunicipality::ServerCert::Untrusted,
              CannedAnswer::Success(SoapEnvelope("<ok/>")), "não confiável"},
             {"wrong host name", FakeMunicipality::ServerCert::WrongHost,
              CannedAnswer::Success(SoapEnvelope("<ok/>")), "nome do servidor"},
             {"empty body", FakeMunicipality::ServerCert::Trusted, CannedAnswer::Empty(),
              "resposta vazia"},
         }) {
        FakeMunicipality server({.serverCert = c.serverCert});
        server.Route("POST", "/ws", "", c.answer);
        UseServer(server);
        // Only the time-out case waits for the time-out; the others must not hit it on a
        // loaded machine.
        engine_->SetTimeOut(std::string(c.what) == "time-out" ? 500 : 20000);
        const std::string message =
            MessageOf<EkvoNFSeComunicationServerErrorException>([&] { Send(); });
        EXPECT_TRUE(rtl::StartsStr(prefix, message)) << c.what << ": " << message;
        EXPECT_TRUE(rtl::ContainsText(message, c.cause)) << c.what << ": " << message;
    }
}

TEST_F(SendBySoapTest, TheAnswerCapOfTheConfigurationReachesTheTransport) {
    FakeMunicipality server;
    server.Route("POST", "/ws", "", CannedAnswer::Success(SoapEnvelope(std::string(5000, 'r'))));
    UseServer(server);
    EXPECT_NO_THROW(Send());
    engine_->SetTamanhoMaximoResposta(4096);
    EXPECT_TRUE(rtl::ContainsText(MessageOf<EkvoNFSeComunicationServerErrorException>([&] { Send(); }),
                                  "a resposta excede o limite de 4096 bytes"));
}

TEST_F(SendBySoapTest, AddressAndCityFileFailuresAlsoReachTheCallerAsCommunicationErrors) {
    Write("nfseLocais.ini", "[CURITIBA]\n");
    Write("nfseServidoresProd.ini", "[OUTRA]\n");
    Load("CURITIBA", akProducao);
    EXPECT_EQ(MessageOf<EkvoNFSeComunicationServerErrorException>([&] { Send(); }),
              "Ocorreu um erro durante a comunicação com o servidor: Servidor para NFSe não "
              "definido no arquivo: " + dir_ + "nfseServidoresProd.ini");

    rtl::DeleteFile(dir_ + "nfseLocais.ini");
    EXPECT_TRUE(rtl::StartsStr("Ocorreu um erro durante a comunicação com o servidor: ",
                               MessageOf<EkvoNFSeComunicationServerErrorException>([&] { Send(); })));
}

TEST_F(SendBySoapTest, TheTokenIsAppendedToTheAddressAndNeverShownInAMessage) {
    FakeMunicipality server;
    server.Route("POST", "/ws/", "", CannedAnswer::Success(SoapEnvelope("<ok/>")));
    UseServer(server, "UsaTokenAuth=1\n");

    EXPECT_EQ(MessageOf<EkvoNFSeComunicationServerErrorException>([&] { Send(ssnRecepcionarLoteRps, "  "); }),
              "Ocorreu um erro durante a comunicação com o servidor: Token de Autenciação não "
              "Informado");
    EXPECT_TRUE(server.Requests().empty());

    Send(ssnRecepcionarLoteRps, "/?tokenAuth=SEGREDO-42");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].query, "tokenAuth=SEGREDO-42");

    server.Stop();  // nobody answers now: the transport's error may show the address
    const std::string message = MessageOf<EkvoNFSeComunicationServerErrorException>(
        [&] { Send(ssnRecepcionarLoteRps, "/?tokenAuth=SEGREDO-42"); });
    EXPECT_TRUE(rtl::StartsStr("Ocorreu um erro durante a comunicação com o servidor: ", message));
    EXPECT_EQ(message.find("SEGREDO"), std::string::npos) << message;
}

// ---- Log -----------------------------------------------------------------------------------

class LogTest : public CustomNFSeTest {
protected:
    void SetUp() override {
        CustomNFSeTest::SetUp();
        Load("CURITIBA");  // collection CURITIBA: logs follow SalvarLogsEmDisco
    }
    void FixClock(int millisecond) {
        rtl::SetClockForTesting(
            [millisecond] { return rtl::EncodeDateTime(2024, 5, 3, 14, 7, 9, millisecond); });
    }
    std::string LogDir() const { return dir_ + "Log/"; }
};

TEST_F(LogTest, WritesTheRequestAndTheAnswerUnderTheirNames) {
    std::vector<std::string> events;
    engine_->SetOnLog([&](const std::string& nome, const std::string& id, const std::string& file) {
        events.push_back(nome + "|" + id + "|" + file);
    });
    FixClock(58);
    engine_->Log("<envio/>", "enviar_lote_rps_envio", "17", "");
    const std::string envio = LogDir() + "2024-05-03-14-07-09-58_17_enviar_lote_rps_envio.xml";
    FixClock(612);
    engine_->Log("<resposta/>", "enviar_lote_rps_resposta", "", "");
    const std::string resposta = LogDir() + "2024-05-03-14-07-09-612-enviar_lote_rps_resposta.xml";

    EXPECT_EQ(rtl::ReadFileBytes(envio), "<envio/>");
    EXPECT_EQ(rtl::ReadFileBytes(resposta), "<resposta/>");
    EXPECT_EQ(engine_->UltimoLogEnvio(), envio);
    EXPECT_EQ(engine_->UltimoLogResposta(), resposta);
    EXPECT_EQ(engine_->LogFileName(), resposta);
    EXPECT_EQ(engine_->LogXmlResposta(), "<resposta/>");
    EXPECT_EQ(events, (std::vector<std::string>{"enviar_lote_rps_envio|17|" + envio,
                                                "enviar_lote_rps_resposta||" + resposta}));
}

TEST_F(LogTest, WithoutSalvarLogsEmDiscoOnlyTheCollectionsThatAlwaysLogWrite) {
    FixClock(1);
    engine_->SetSalvarLogsEmDisco(false);
    engine_->ConfiguracoesWebService().SetCollectionName("ABRASF");
    engine_->Log("<a/>", "consultar_envio", "", "");
    EXPECT_EQ(engine_->UltimoLogEnvio(), "");  // nothing was written
    EXPECT_EQ(engine_->LogXmlResposta(), "<a/>");
    EXPECT_EQ(engine_->LogFileName(), "");

    engine_->ConfiguracoesWebService().SetCollectionName("CoTiA");
    engine_->Log("<b/>", "consultar_resposta", "", "");
    EXPECT_EQ(rtl::ReadFileBytes(engine_->UltimoLogResposta()), "<b/>");

    engine_->Log("<c/>", "consulta", "", "");  // no "_envio"/"_resposta": neither is set
    EXPECT_TRUE(rtl::EndsStr("-consulta.xml", engine_->LogFileName()));
    EXPECT_TRUE(rtl::EndsStr("-consultar_resposta.xml", engine_->UltimoLogResposta()));
}

TEST_F(LogTest, TwoExchangesInOneMillisecondNeverShareAFile) {
    FixClock(5);
    engine_->Log("<primeiro/>", "enviar_lote_rps_envio", "17", "");
    const std::string first = engine_->UltimoLogEnvio();
    auto other = NewEngine();
    other->Log("<segundo/>", "enviar_lote_rps_envio", "17", "");
    EXPECT_NE(other->UltimoLogEnvio(), first);
    EXPECT_TRUE(rtl::EndsStr("_17_enviar_lote_rps_envio.xml", other->UltimoLogEnvio()));
    EXPECT_EQ(rtl::ReadFileBytes(first), "<primeiro/>");
    EXPECT_EQ(rtl::ReadFileBytes(other->UltimoLogEnvio()), "<segundo/>");
}

TEST_F(LogTest, NamesBuiltFromRequestDataStayInsideTheLogFolder) {
    FixClock(7);
    engine_->Log("<x/>", "enviar_lote_rps_envio", "../../fora\n", "");
    EXPECT_EQ(engine_->UltimoLogEnvio(), LogDir() + "2024-05-03-14-07-09-7_____fora__enviar_lote_rps_envio.xml");
    engine_->Log("<y/>", "", "", "../sub/arquivo_resposta.xml");
    EXPECT_EQ(engine_->UltimoLogResposta(), LogDir() + "__sub_arquivo_resposta.xml");
    EXPECT_EQ(rtl::ListFiles(dir_, "*.xml"), std::vector<std::string>{});
}

TEST_F(LogTest, CredentialsOfAnAddressAreMaskedInTheFile) {
    const struct {
        const char* conteudo;
        const char* gravado;
    } casos[] = {
        {"<url>https://ws.example/?tokenAuth=SEGREDO-42&amp;x=1</url>",
         "<url>https://ws.example/?tokenAuth=***&amp;x=1</url>"},
        {"<a b=\"1\">SENHA=x1;pwd=2 access_token=3</a>", "<a b=\"1\">SENHA=***;pwd=*** access_token=***</a>"},
        {"<u>ftp://eu:minha@ws.example/a</u><e>contato@ws.example</e>",
         "<u>ftp://eu:***@ws.example/a</u><e>contato@ws.example</e>"},
        // Names and addresses that carry no credential stay as they are.
        {"<a senha=\"x\" Id=\"token\">xsenha=1 token= http://ws.example/a:b@c mailto:a@b</a>",
         "<a senha=\"x\" Id=\"token\">xsenha=1 token= http://ws.example/a:b@c mailto:a@b</a>"},
    };
    for (const auto& caso : casos) {
        engine_->Log(caso.conteudo, "api_envio", "", "");
        EXPECT_EQ(rtl::ReadFileBytes(engine_->UltimoLogEnvio()), caso.gravado) << caso.conteudo;
        rtl::DeleteFile(engine_->UltimoLogEnvio());
    }
}

TEST_F(LogTest, TheFolderIsCreatedAndOnlyTheIpmCollectionsRefuseAccents) {
    engine_->SetDiretorioLog("Registros/Ação");  // relative: the host program's folder
    EXPECT_EQ(engine_->DiretorioLog(), dir_ + "Registros/Ação/");
    engine_->ConfiguracoesWebService().SetCollectionName("ABRASF");
    engine_->Log("<a/>", "x_envio", "", "");
    EXPECT_TRUE(rtl::FileExists(engine_->UltimoLogEnvio()));

    engine_->ConfiguracoesWebService().SetCollectionName("ipm20");
    EXPECT_EQ(MessageOf<kvoNFSeGov::EkvoLogException>([&] { engine_->Log("<b/>", "y_envio", "", ""); }),
              "Diretório de log não pode conter acentos ou caractere especial. Diretório: " + dir_ +
                  "Registros/Ação/");
    EXPECT_EQ(engine_->UltimoLogEnvio(), "");
}

TEST_F(LogTest, ALinkPlantedAtTheLogsPathIsRefusedAndNeverNamed) {
    engine_->Log("<a/>", "x_resposta", "", "");
    ASSERT_TRUE(rtl::FileExists(engine_->UltimoLogResposta()));
    const std::string alvo = dir_ + "alvo.txt";
    rtl::WriteFileBytes(alvo, "intacto");
    ASSERT_EQ(::symlink(alvo.c_str(), (LogDir() + "plantado_resposta.xml").c_str()), 0);

    EXPECT_ANY_THROW(engine_->Log("<segredo/>", "", "", "plantado_resposta.xml"));
    EXPECT_EQ(rtl::ReadFileBytes(alvo), "intacto");
    EXPECT_EQ(engine_->UltimoLogResposta(), "");
}

TEST_F(LogTest, LogFilesAndTheirFolderAreKeptFromOtherUsers) {
    engine_->SetDiretorioLog(dir_ + "Novo/Log");
    engine_->Log("<a/>", "x_envio", "", "");
    struct stat file {}, folder {}, parent {};
    ASSERT_EQ(::stat(engine_->UltimoLogEnvio().c_str(), &file), 0);
    ASSERT_EQ(::stat((dir_ + "Novo/Log").c_str(), &folder), 0);
    ASSERT_EQ(::stat((dir_ + "Novo").c_str(), &parent), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(parent.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace kvo::testing
