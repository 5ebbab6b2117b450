// The XML and SOAP command bases: a SOAP command's pipeline against the local test
// municipality (envelope, SOAP action, logs, answer), its failures, the template fillers, the
// print pointer files and the preparation of the print register.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/kvoCollection.h"
#include "engine/kvoXMLItem.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "test_kvoNFSeAbrasf_fixture.h"

namespace kvo::testing {
namespace {

// Changes the request visibly, as a provider's correction would.
class TCorrigirTeste : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TCorrigirTeste)

protected:
    // The base runs first, so the response set afterwards is the one that stands. Only requests
    // holding a Corrigir element change; kPedido has one, and finding Corrigido in the sent body
    // shows that this command took part in the pipeline.
    void InternalExecute(TkvoCustomNFSe* Visitor) override {
        TkvoXMLItem::InternalExecute(Visitor);
        SetResponse(rtl::StringReplace(Parametros().LoadParam("XML", false, ""), "<Corrigir/>",
                                       "<Corrigido/>", rtl::rfReplaceAll));
    }
};

// Answers with a line break marker of the city's own. The register test puts the same marker, in
// lower case, into T3 and expects a bar there.
class TQuebraTeste : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TQuebraTeste)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override {
        TkvoCollectionItem::InternalExecute(Visitor);
        SetResponse("#QL#");
    }
};

// A query through the default request builder; "Falha" makes a step raise.
class TConsultaTeste : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TConsultaTeste)

    std::string RetornaNomeServico() const override { return "ConsultarLoteRps"; }
    // Log names are built from the identifier, this prefix and the direction, as in
    // "_77_consultar_lote_envio.xml".
    std::string RetornaPrefixoLog() const override { return "consultar_lote_"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnConsultarLoteRps; }
    // local-name() finds the Protocolo element whatever its namespace or prefix. For kPedido it
    // gives 77, the number the log names carry.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override {
        std::string protocolo;
        TryGetXPathValue(Xml, "//*[local-name()='Protocolo']", protocolo);
        return protocolo;
    }
    // The two failures differ in kind: one is a plain standard exception, the other already
    // belongs to the system's own family. The failure test needs both, since only the first is to
    // be wrapped.
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override {
        const std::string falha = Parametros().GetParametroByName("Falha");
        if (falha == "estrangeira-montagem") throw std::runtime_error("modelo corrompido");
        if (falha == "familia-montagem")
            throw EkvoNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
        // The source has to be set before the base method is called, because the base builds the
        // envelope around it.
        SetSourceXML(Parametros().GetParametroByName("XML"));
        return TkvoSOAPItem::MontarXMLEnvio(Visitor);
    }
    // Raises before the base method can open a connection, so a failed send leaves no request at
    // the server.
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override {
        if (Parametros().GetParametroByName("Falha") == "estrangeira-envio")
            throw std::runtime_error("soquete fechado");
        return TkvoSOAPItem::EnviarSOAP(Visitor, Xml);
    }

protected:
    // Adds Falha to the parameters the base registers, so that the fixture can set it by name like
    // XML.
    void RegisterParams() override {
        TkvoSOAPItem::RegisterParams();
        Parametros().Add("Falha");
    }
};

// Each mode marks its output with its own prefix, so a test can tell which method was chosen. The
// NFS-e mode also shows the log parameter it was handed; the RPS mode receives none.
class TRegistroTeste : public TkvoGerarRegisterXmlNFSeItem {
public:
    KVO_CLASS_NAME(TRegistroTeste)
    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe&, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override {
        return "NFSE:" + RpsLogEnvio + ":" + Xml;
    }
    std::string GerarRegisterXmlModoRps(TkvoCustomNFSe&, const std::string& Xml) override {
        return "RPS:" + Xml;
    }
};

// The names given here are the ones used with Comando and Executar. CorrigirXml is never executed
// by name in these tests; it runs as a step of ConsultarLote.
class TColecaoSoapTeste : public TkvoNFSeCollection {
protected:
    void RegisterItems() override {
        AddItem<TCorrigirTeste>("CorrigirXml");
        AddItem<TQuebraTeste>("RetornaStringQuebraDeLinha");
        AddItem<TConsultaTeste>("ConsultarLote");
        AddItem<TRegistroTeste>("Registro");
    }
};

// The section ties the city to the collection registered as TesteSoap. It stays open at the end,
// so a test can append a setting such as "EscapeXml=1" and have it land under the same city.
constexpr const char* kLocais = "[CURITIBA]\nCollectionName=TesteSoap\n";
// The request replaces the %s. The line breaks and indentation are deliberate: the bodies compared
// in the tests have none between elements, which shows that the layout is removed before sending.
constexpr const char* kEnvelopeCidade =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "  <s:Body>%s</s:Body>\n"
    "</s:Envelope>\n";
constexpr const char* kPedido =
    "<ConsultarLoteRpsEnvio>\n  <Protocolo>77</Protocolo>\n  <Corrigir/>\n</ConsultarLoteRpsEnvio>";
constexpr const char* kPrefixoComunicacao = "Ocorreu um erro durante a comunicação com o servidor: ";


class SoapItemTest : public NFSeAbrasfTest {
protected:
    void SetUp() override {
        NFSeAbrasfTest::SetUp();
        // SetUp runs for every test but the factory is shared by the whole process, so the
        // collection is registered only once.
        static std::once_flag once;
        std::call_once(once, [] { CollectionFactory().RegisterCollection<TColecaoSoapTeste>("TesteSoap"); });
        Write("Templates/CURITIBA/envelope_soap.xml", kEnvelopeCidade);
        UseCity("CURITIBA", kLocais);
        // SalvarXmlImpressao is given no engine while CaminhoArquivoPonteiroImpressao is, so the
        // default folder and the engine's own are pointed at the same place.
        TkvoCustomNFSe::SetDiretorioXmlImpressaoPadrao(dir_ + "XmlImpressao");
        engine_->SetDiretorioXmlImpressao(dir_ + "XmlImpressao");
    }

    // Sets the parameters on the command object the engine itself holds, so a later Executar uses
    // them. Both are written on each call, which keeps a failure chosen by one case from leaking
    // into the next. The cast relies on ConsultarLote being registered as TConsultaTeste.
    TConsultaTeste& Consulta(const std::string& xml, const std::string& falha = "") {
        auto& consulta = static_cast<TConsultaTeste&>(engine_->Comando("ConsultarLote"));
        consulta.Parametros().SetParametroByName("XML", xml);
        consulta.Parametros().SetParametroByName("Falha", falha);
        return consulta;
    }

    std::vector<std::string> Logs() const { return rtl::ListFiles(dir_ + "Log"); }
    // A missing log reads as empty text, so a test expecting an entry fails on its own comparison
    // instead of on reading the file.
    std::string ErrorLog() const {
        return Exists("LogErro/nfse_exception.log") ? Read("LogErro/nfse_exception.log") : "";
    }
};

// ---- the pipeline against the test municipality --------------------------------------------

TEST_F(SoapItemTest, SendsTheCorrectedEnvelopeLogsBothSidesAndKeepsTheAnswer) {
    FakeMunicipality server;
    const std::string answer = SoapEnvelope(
        "<ConsultarLoteRpsResposta><Situacao>4</Situacao></ConsultarLoteRpsResposta>");
    // The route names the full SOAP action: the service name from the command behind the ABRASF
    // namespace.
    server.Route("POST", "/ws", "http://nfse.abrasf.org.br/ConsultarLoteRps",
                 CannedAnswer::Success(answer));
    UseServer(server, "CURITIBA");

    TConsultaTeste& consulta = Consulta(kPedido);
    EXPECT_EQ(engine_->Executar("ConsultarLote"), answer);

    const std::string sent =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<ConsultarLoteRpsEnvio><Protocolo>77</Protocolo><Corrigido/></ConsultarLoteRpsEnvio>"
        "</s:Body></s:Envelope>";
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, sent);
    EXPECT_EQ(requests[0].SoapAction(), "http://nfse.abrasf.org.br/ConsultarLoteRps");

    const std::vector<std::string> logs = Logs();
    ASSERT_EQ(logs.size(), 2u);
    // The two files are told apart by name, so the test does not depend on the order in which they
    // are listed.
    const std::string envio = logs[0].find("envio") != std::string::npos ? logs[0] : logs[1];
    const std::string resposta = envio == logs[0] ? logs[1] : logs[0];
    EXPECT_TRUE(rtl::EndsStr("_77_consultar_lote_envio.xml", envio)) << envio;
    EXPECT_TRUE(rtl::EndsStr("_77_consultar_lote_resposta.xml", resposta)) << resposta;
    EXPECT_EQ(Read("Log/" + envio), sent);  // the corrected request, as sent
    EXPECT_EQ(Read("Log/" + resposta), answer);
    EXPECT_EQ(consulta.EnvioLogFileName(), dir_ + "Log/" + envio);
    EXPECT_EQ(consulta.RetornoLogFileName(), dir_ + "Log/" + resposta);
}

// What decides is the namespace of the root element, not its name or prefix: an Envelope in
// "urn:outro" is wrapped like any other body, while one with prefix "e" in the SOAP 1.1 namespace
// goes out as it is, even behind a declaration and a comment. With EscapeXml=1 only the body is
// escaped, never the envelope around it.
TEST_F(SoapItemTest, TheBodyGetsTheCitysEnvelopeUnlessItIsASoap11EnvelopeAlready) {
    struct Case {
        const char* what;
        const char* locais;
        std::string xml;
        std::string sent;
    };
    FakeMunicipality server;
    server.Route("POST", "/ws", "", CannedAnswer::Success(SoapEnvelope("<ok/>")));
    UseServer(server, "CURITIBA");
    const std::string soap11 = SoapEnvelope("<ConsultarLoteRpsEnvio><Protocolo>1</Protocolo></ConsultarLoteRpsEnvio>");
    for (const Case& c : std::vector<Case>{
             {"SOAP 1.1 envelope", "", soap11, soap11},
             {"after a comment, another prefix", "",
              "<?xml version=\"1.0\"?>\n<!-- a -->\n<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "<e:Body><x/></e:Body></e:Envelope>",
              "<?xml version=\"1.0\"?><!-- a --><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "<e:Body><x/></e:Body></e:Envelope>"},
             {"Envelope of another namespace", "",
              "<Envelope xmlns=\"urn:outro\"><Protocolo>1</Protocolo></Envelope>",
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
              "<Envelope xmlns=\"urn:outro\"><Protocolo>1</Protocolo></Envelope></s:Body></s:Envelope>"},
             {"city that escapes its XML", "EscapeXml=1\n", "<Protocolo>1</Protocolo>",
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
              "&lt;Protocolo&gt;1&lt;/Protocolo&gt;</s:Body></s:Envelope>"},
         }) {
        // The settings change between cases without an explicit reload, so Executar has to pick up
        // the new file by itself.
        Write("nfseLocais.ini", std::string(kLocais) + c.locais);
        server.ClearRequests();
        Consulta(c.xml);
        engine_->Executar("ConsultarLote");
        // Stops the test when nothing was sent, because the next line reads the first request.
        ASSERT_EQ(server.Requests().size(), 1u) << c.what;
        EXPECT_EQ(server.Requests()[0].body, c.sent) << c.what;
    }
}

TEST_F(SoapItemTest, ASoapFaultIsTheAnswerAndAnHtmlPageACommunicationFailure) {
    FakeMunicipality server;
    server.Route("POST", "/ws", "", CannedAnswer::SoapFault("Lote inválido"));
    UseServer(server, "CURITIBA");
    Consulta(kPedido);
    // A fault is a valid SOAP answer: it is returned rather than raised, and both sides are
    // logged.
    const std::string fault = engine_->Executar("ConsultarLote");
    EXPECT_TRUE(rtl::ContainsStr(fault, "<faultstring>Lote inválido</faultstring>")) << fault;
    EXPECT_EQ(Logs().size(), 2u);

    server.Route("POST", "/ws", "", CannedAnswer::Html("<html><title>Manutenção</title></html>"));
    // Runs with the parameters set before the first call. The page arrives with a successful
    // exchange, so it is the content that makes it a communication failure.
    const std::string message = FailureOf([&] { engine_->Executar("ConsultarLote"); });
    EXPECT_TRUE(rtl::StartsStr(std::string("EkvoNFSeComunicationServerErrorException: ") +
                                   kPrefixoComunicacao,
                               message))
        << message;
    EXPECT_TRUE(rtl::ContainsStr(message, "HTML")) << message;
    EXPECT_EQ(Logs().size(), 3u);  // the request only: there was no answer to log
}

// A foreign exception is wrapped according to the step it came from: building the request gives
// the unknown error, sending it gives the communication error with its prefix. An exception of the
// system's own family passes through with its class and text unchanged.
TEST_F(SoapItemTest, FailuresOfTheStepsReachTheCallerAsTheSystemsExceptions) {
    struct Case {
        const char* falha;
        std::string expected;
    };
    FakeMunicipality server;
    server.Route("POST", "/ws", "", CannedAnswer::Success(SoapEnvelope("<ok/>")));
    UseServer(server, "CURITIBA");
    for (const Case& c : std::vector<Case>{
             {"estrangeira-montagem",
              "EkvoNFSeUnknownException: Ocorreu um erro inesperado: modelo corrompido"},
             {"familia-montagem",
              "EkvoNFSeOperacaoIndisponivelException: Essa operação não é suportada para esta "
              "cidade."},
             {"estrangeira-envio", std::string("EkvoNFSeComunicationServerErrorException: ") +
                                       kPrefixoComunicacao + "soquete fechado"},
         }) {
        TConsultaTeste& consulta = Consulta(kPedido, c.falha);
        // Straight through the command too, not only through Executar.
        EXPECT_EQ(FailureOf([&] { consulta.Execute(engine_.get()); }), c.expected) << c.falha;
    }
    // None of the three cases reaches the network: two fail while the request is built and one
    // before the base method sends it.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SoapItemTest, AnAnswerLogThatCannotBeWrittenIsRecordedAndTheAnswerKept) {
    FakeMunicipality server;
    const std::string answer = SoapEnvelope("<Protocolo>123</Protocolo>");
    // Once the request was logged and sent, the log folder turns into a file.
    server.Route("POST", "/ws", "", CannedAnswer::Handler([&](const RecordedRequest&) {
                     // Runs while the client waits for its answer, after the request log was
                     // written. With a plain file where the folder was, the answer log cannot be
                     // created.
                     rtl::RemoveTree(dir_ + "Log");
                     rtl::WriteFileBytes(dir_ + "Log", "não é uma pasta");
                     return CannedAnswer::Success(answer);
                 }));
    UseServer(server, "CURITIBA");

    TConsultaTeste& consulta = Consulta(kPedido);
    EXPECT_EQ(engine_->Executar("ConsultarLote"), answer);
    // The name stays empty when the write fails, so callers are not pointed to a log that does not
    // exist. The failure itself goes to the exception log.
    EXPECT_EQ(consulta.RetornoLogFileName(), "");
    EXPECT_TRUE(rtl::ContainsStr(ErrorLog(), "O log de resposta não pôde ser gravado")) << ErrorLog();
}

// ---- decoding ------------------------------------------------------------------------------

TEST_F(SoapItemTest, DecodificarUtf8RepairsOnlyAnswersWhoseUtf8WasReadByteByByte) {
    struct Case {
        const char* setting;
        const char* answer;
        const char* expected;
    };
    TConsultaTeste& consulta = Consulta(kPedido);
    for (const Case& c : std::vector<Case>{
             {"DecodificarUtf8=1\n", "<r>servi\xC3\x83\xC2\xA7o</r>", "<r>serviço</r>"},
             {"DecodificarUtf8=1\n", "<r>serviço</r>", "<r>serviço</r>"},
             {"DecodificarUtf8=2\n", "<r>servi\xC3\x83\xC2\xA7o</r>", "<r>servi\xC3\x83\xC2\xA7o</r>"},
             {"", "<r>servi\xC3\x83\xC2\xA7o</r>", "<r>servi\xC3\x83\xC2\xA7o</r>"},
         }) {
        Write("nfseLocais.ini", std::string(kLocais) + c.setting);
        EXPECT_EQ(consulta.DecodificarResposta(*engine_, c.answer), c.expected) << c.setting;
    }
}

// ---- templates ----------------------------------------------------------------------------

TEST_F(SoapItemTest, TemplatesAreFilledWithTheirOneValueNeverUsedAsFormats) {
    Write("Templates/CURITIBA/Corpo.xml", "<Corpo>\n  <V>%s</V>\n</Corpo>\n");
    Write("Templates/CURITIBA/Cpf.xml", "<Cpf>%s</Cpf>");
    Write("Templates/CURITIBA/Cnpj.xml", "<Cnpj>%s</Cnpj>");
    // A template with %d instead of %s has no place for the value, so it is refused, and the
    // message must name the file.
    Write("Templates/CURITIBA/Ruim.xml", "<R>%d</R>");
    auto& item = static_cast<TkvoXMLItem&>(engine_->Comando("CorrigirXml"));

    EXPECT_EQ(item.AplicarTemplateXML(*engine_, "<a>1</a>", "Corpo.xml"), "<Corpo><V><a>1</a></V></Corpo>");
    // The value holds format marks of its own. They must come out literally, which fails if the
    // filled text is ever passed through a formatter again.
    EXPECT_EQ(item.AplicarTemplateXML(*engine_, "100%s%d", "Corpo.xml"), "<Corpo><V>100%s%d</V></Corpo>");
    EXPECT_TRUE(rtl::ContainsStr(
        MessageOf<EkvoNFSeLoadTemplateException>([&] { item.AplicarTemplateXML(*engine_, "1", "Ruim.xml"); }),
        "\"Ruim.xml\""));

    // Punctuation is removed first and the length then picks the template: 11 characters give the
    // CPF one, 14 the CNPJ one.
    EXPECT_EQ(item.AplicarTemplateCpfCnpj(*engine_, "123.456.789-09"), "<Cpf>12345678909</Cpf>");
    EXPECT_EQ(item.AplicarTemplateCpfCnpj(*engine_, "12.345.678/0001-99"), "<Cnpj>12345678000199</Cnpj>");
    // Thirteen characters fit neither document, so the result is empty rather than an exception.
    EXPECT_EQ(item.AplicarTemplateCpfCnpj(*engine_, "1234567890123"), "");
    // The ampersand is not among the punctuation removed, so this value has 14 characters and
    // takes the CNPJ template. The length is counted before escaping, which makes the text longer.
    EXPECT_EQ(item.AplicarTemplateCpfCnpj(*engine_, "1234567890123&"), "<Cnpj>1234567890123&amp;</Cnpj>");

    Write("nfseLocais.ini", std::string(kLocais) + "EscapeXml=1\n");
    // The item is called directly here and not through Executar, so the test reloads the changed
    // settings itself.
    engine_->LoadLocaisConfig();
    EXPECT_EQ(item.AplicarTemplateXML(*engine_, "<a>1</a>", "Corpo.xml"),
              "<Corpo><V>&lt;a&gt;1&lt;/a&gt;</V></Corpo>");
}

// ---- print pointer files ------------------------------------------------------------------

TEST_F(SoapItemTest, PointerFilesHoldTheLogPathAndStayInsideTheirFolder) {
    // The punctuation of the CNPJ and blanks around the other parts do not count, so the same
    // document finds its pointer file however its numbers were typed.
    EXPECT_EQ(NomeArquivoPonteiroImpressao("12.345.678/0001-99", " 1", "A", "1"),
              NomeArquivoPonteiroImpressao("12345678000199", "1", "A", "1 "));

    rtl::TStringList nomes;
    nomes.Add(NomeArquivoPonteiroImpressao("12.345.678/0001-99", "1", "A", "1"));
    // Taken literally, this name would climb from XmlImpressao to the parent of the test folder.
    nomes.Add("../../fora");
    Consulta(kPedido).SalvarXmlImpressao("Log/envio.xml", nomes);

    // The relative log path is stored as a full path, so a reader does not depend on the current
    // directory.
    EXPECT_EQ(Read("XmlImpressao/12345678000199_1_A_1.txt"), dir_ + "Log/envio.xml\n");
    struct stat arquivo {}, pasta {};
    ASSERT_EQ(::stat((dir_ + "XmlImpressao/12345678000199_1_A_1.txt").c_str(), &arquivo), 0);
    ASSERT_EQ(::stat((dir_ + "XmlImpressao").c_str(), &pasta), 0);
    // The file and its folder are open to their owner alone. The mask drops the file type bits
    // that stat returns in the same field.
    EXPECT_EQ(arquivo.st_mode & 0777, 0600u);
    EXPECT_EQ(pasta.st_mode & 0777, 0700u);
    // Two files in the folder and none at the climbed path mean that the second name was kept
    // under a harmless form, not skipped.
    EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao").size(), 2u);
    EXPECT_FALSE(rtl::FileExists(rtl::ExpandFileName(dir_ + "../fora.txt")));
    EXPECT_EQ(CaminhoArquivoPonteiroImpressao(*engine_, nomes[0]),
              dir_ + "XmlImpressao/12345678000199_1_A_1.txt");
}

TEST_F(SoapItemTest, PointerFilesThatCannotBeWrittenAreRecordedNotRaised) {
    // A regular file stands where a parent folder is needed, so creating the directory fails
    // whatever rights the user running the tests has.
    Write("arquivo", "não é uma pasta");
    // Changes only the default folder, which is enough to redirect SalvarXmlImpressao. The value
    // outlives this test, and SetUp sets it again for the next one.
    TkvoCustomNFSe::SetDiretorioXmlImpressaoPadrao(dir_ + "arquivo/XmlImpressao");
    rtl::TStringList nomes;
    nomes.Add("12345678000199_1_A_1");
    EXPECT_NO_THROW(Consulta(kPedido).SalvarXmlImpressao("Log/envio.xml", nomes));
    EXPECT_TRUE(rtl::ContainsStr(ErrorLog(), "Diretório de XMLs de Impressão não pode ser criado: " +
                                                 dir_ + "arquivo/XmlImpressao/"))
        << ErrorLog();
}

// ---- print register ------------------------------------------------------------------------

TEST_F(SoapItemTest, TheRegisterTurnsEveryLineBreakOfTheTextsIntoABar) {
    auto& registro = static_cast<TRegistroTeste&>(engine_->Comando("Registro"));
    const std::string out = registro.PrepararXmlRegistro(
        *engine_,
        "<Nota a=\"x&lt;br /&gt;y\"><T1>um&lt;BR /&gt;dois</T1><T2>um&amp;lt;Br&amp;gt;dois</T2>"
        "<G><T3>um#ql#dois</T3></G><T4>um\\ndois</T4><T5>um\r\ndois</T5><T6/></Nota>");
    for (const char* expected : {"a=\"x&lt;br /&gt;y\"", "<T1>um|dois</T1>", "<T2>um|dois</T2>",
                                 "<G><T3>um|dois</T3></G>", "<T4>um|dois</T4>", "<T5>um|dois</T5>",
                                 "<T6/>"})
        EXPECT_TRUE(rtl::ContainsStr(out, expected)) << expected << " in " << out;
    // Blank input gives an empty result instead of an XML parsing error.
    EXPECT_EQ(registro.PrepararXmlRegistro(*engine_, "  "), "");
    // The test class overrides neither of these, so the two values checked are the defaults of the
    // base.
    EXPECT_EQ(registro.RegisterXmlNode(), "/Registro[]");
    EXPECT_EQ(registro.ObterNomeNoRaiz(), "Impressao");
}

TEST_F(SoapItemTest, ThePrintModeChoosesTheRegisterAndTheCityMayRemoveAccents) {
    auto& registro = engine_->Comando("Registro");
    registro.Parametros().SetParametroByName("XML", "<N>Ação</N>");
    registro.Parametros().SetParametroByName("RpsLogEnvio", "log");

    engine_->ConfiguracoesImpressao().SetModoImpressao(smiNFSe);
    // The mode is checked when the command runs, not when it is set: the setter accepts smiNFSe
    // and Executar refuses it.
    EXPECT_EQ(MessageOf<EkvoNFSeImpressaoException>([&] { engine_->Executar("Registro"); }),
              "Modo não suportado para essa rotina");
    engine_->ConfiguracoesImpressao().SetModoImpressao(printRPS);
    EXPECT_TRUE(rtl::StartsStr("RPS:", engine_->Executar("Registro")));
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string nfse = engine_->Executar("Registro");
    // The prefix is followed by "log", which shows that the RpsLogEnvio parameter reaches the
    // NFS-e mode.
    EXPECT_TRUE(rtl::StartsStr("NFSE:log:", nfse)) << nfse;
    EXPECT_TRUE(rtl::ContainsStr(nfse, "Ação")) << nfse;

    Write("nfseLocais.ini", std::string(kLocais) + "RemoverAcentosNoRTM=1\n");
    // The mode and both parameters are unchanged since the previous run, so the city's setting
    // alone turns "Ação" into "Acao".
    EXPECT_TRUE(rtl::ContainsStr(engine_->Executar("Registro"), "<N>Acao</N>"));
}

}  // namespace
}  // namespace kvo::testing
