// The send, query, cancel and taken-invoice flows of the API object, with the real engine,
// collection and converter, against the local test municipality: what is posted (schema and
// signatures checked by xmllint and xmlsec1), the return records, and the flows' refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.h"
#include "api/kvoNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/regex.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"
#include "support/abrasf_service_check.h"
#include "support/fake_municipality.h"
#include "support/signature_oracles.h"
#include "support/test_pki.h"

namespace kvo {
namespace {

namespace fs = std::filesystem;
using testing::CannedAnswer;
using testing::FakeMunicipality;
using testing::SoapEnvelope;
using testing::TestPki;

// Used in two ways: as the default namespace of the canned answers, and as the prefix of the
// element names the signature check needs, as in kNs + ":InfRps".
constexpr const char* kNs = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";

// Binary mode keeps the bytes as they are, so line breaks in samples and logs reach the tests
// unchanged. A file that cannot be opened reads as an empty string, with no error raised.
std::string Ler(const std::string& aArquivo) {
    std::ifstream in(aArquivo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample batch of three RPS, marked as the unified layout the send flow takes.
std::string LoteDeExemplo() {
    // Only the first marker is replaced, the one that names the layout. The rest of the sample
    // goes to Enviar as it stands on disk.
    return rtl::StringReplace(Ler(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf100.rq4"),
                              "Padrao=ABRASF", "padrao=Orfeno", rtl::rfNone);
}

// One invoice without its ListaNfse, which the callers add around one or more of them. The
// verification code is derived from the number, so "15" gives AB15. Series A and type 1 are fixed,
// and the cancellation key expected in the batch query test depends on them.
std::string Nfse(const std::string& aNumero, const std::string& aRps) {
    return "<CompNfse><Nfse><InfNfse><Numero>" + aNumero +
           "</Numero><CodigoVerificacao>AB" + aNumero +
           "</CodigoVerificacao><DataEmissao>2024-05-10T10:00:00</DataEmissao>"
           "<IdentificacaoRps><Numero>" + aRps +
           "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
           "<PrestadorServico><IdentificacaoPrestador><Cnpj>11222333000181</Cnpj>"
           "<InscricaoMunicipal>123456</InscricaoMunicipal></IdentificacaoPrestador>"
           "</PrestadorServico></InfNfse></Nfse></CompNfse>";
}

// The content is joined in as raw text, so it must already be well-formed XML with its special
// characters escaped. Its elements carry no prefix and so inherit kNs from the root; the root name
// tells the API object which operation is being answered.
std::string Resposta(const std::string& aRaiz, const std::string& aConteudo) {
    return SoapEnvelope("<" + aRaiz + " xmlns=\"" + kNs + "\">" + aConteudo + "</" + aRaiz + ">");
}

// A SOAP 1.1 fault whose header is longer than the start of an answer an error message quotes.
CannedAnswer FaultComCabecalhoLongo() {
    // The 300 filler characters go in front of the body, which pushes the fault's reason past the
    // part of the answer that gets quoted. The replacement relies on the exact text "<soap:Body>"
    // in the canned fault; with another prefix the answer would stay short and the case would test
    // nothing.
    CannedAnswer fault = CannedAnswer::SoapFault("Protocolo inexistente");
    fault.body = rtl::StringReplace(fault.body, "<soap:Body>",
                                    "<soap:Header>" + std::string(300, 'h') + "</soap:Header><soap:Body>",
                                    rtl::rfNone);
    return fault;
}

// Goes inside Resposta as the whole content of an answer. Code and message are separate elements,
// and the tests look for them in the Motivo of the resulting record.
std::string ListaErros(const std::string& aCodigo, const std::string& aMensagem) {
    return "<ListaMensagemRetorno><MensagemRetorno><Codigo>" + aCodigo + "</Codigo><Mensagem>" +
           aMensagem + "</Mensagem></MensagemRetorno></ListaMensagemRetorno>";
}

// Each test runs on a fresh fixture, so routes, recorded requests and settings do not pass from
// one test to the next. Within one test they do persist, which is why several tests clear routes
// or requests between steps.
class FluxosTest : public testing::ApiTest {
protected:
    // The base set-up runs before anything here touches api_. No route is set at this point: each
    // test that expects an answer adds its own, through Responder or directly on server_.
    void SetUp() override {
        ApiTest::SetUp();
        // The fake municipality checks each request as a real service does.
        server_.CheckAbrasfRequests();
        api_->SetInscricaoMunicipal("123456");
        api_->SetCidade("ABRASFAPI");
        std::string servidores;
        // All the cities share one address, so the answer depends on the route a test sets and not
        // on the city. ABRASFSEMFLUXO has an address too, which leaves its missing flow as the
        // reason for its refusals.
        for (const char* cidade : {"ABRASFAPI", "ABRASFSINCRONO", "ABRASFSEMFLUXO", "ABRASFTHEMA", "ABRASFTOMADAS",
                                   "ABRASF22SINC", "ABRASF22GERAR"}) {
            // The taken-invoice query's provider speaks its own service, not an ABRASF one.
            const bool tomadas = std::string(cidade) == "ABRASFTHEMA" || std::string(cidade) == "ABRASFTOMADAS";
            servidores += "[" + std::string(cidade) + "]\nNFSe=" + server_.Url("/ws") + "\n" +
                          (tomadas ? "SoapURI=http://tomadas.test\n" : "");
        }
        EscreverServidores(servidores);
    }

    // Old routes are dropped first, so the new answer is the only one left. Recorded requests are
    // kept: a test that counts them after a second call either counts the total or calls
    // ClearRequests itself.
    void Responder(const std::string& aResposta) {
        server_.ClearRoutes();
        server_.Route("POST", "/ws", "", CannedAnswer::Success(aResposta));
    }
    // The name is built from the current date at each call, and the folder must already end in a
    // separator because nothing is added between the two. The file gathers the entries of all the
    // operations a test has run so far.
    std::string LogDoDia() {
        return Ler(api_->DiretorioLogAplicacao() + rtl::FormatDateTime("yyyy-mm-dd", rtl::Now()) +
                   ".log");
    }
    // The batch as the service reads it: the data part of the request, a document of its own.
    static std::string LotePostado(const testing::RecordedRequest& aPedido) {
        // Matching on the local name accepts the root whatever its prefix. Another root gives an
        // empty string, which lets the caller stop and print the request body.
        const xml::Document doc(testing::AbrasfDataPart(aPedido));
        const xml::Node lote = doc.SelectSingleNode("/*[local-name()='EnviarLoteRpsEnvio']");
        return lote ? lote.Xml() : std::string();
    }

    // Built together with the fixture, so its address is already known when SetUp writes the
    // cities' sections.
    FakeMunicipality server_;
};

// ---- send ------------------------------------------------------------------------------------

TEST_F(FluxosTest, AsynchronousSendPostsOneSignedValidBatchAndKeepsTheProtocol) {
    // An asynchronous answer carries only a protocol and no invoice, so the record is expected to
    // stay at EMPROCESSAMENTO.
    Responder(Resposta("EnviarLoteRpsResposta",
                       "<NumeroLote>1</NumeroLote><DataRecebimento>2024-05-10T10:00:00"
                       "</DataRecebimento><Protocolo>PROT-778</Protocolo>"));
    // The password is planted here only to be searched for in the day's log at the end of the
    // test.
    api_->SetParametrosExtras("Senha=segredo-do-portal");
    EXPECT_EQ(api_->Enviar(LoteDeExemplo()), "");

    const std::vector<testing::RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    const std::string lote = LotePostado(pedidos[0]);
    ASSERT_FALSE(lote.empty()) << pedidos[0].body;
    const std::string arquivo = dir_ + "lote.xml";
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before xmllint opens the file.
    std::ofstream(arquivo) << lote;
    // The exit code is the result: zero means the document is valid against the schema. The tool's
    // own output is thrown away, so a failure prints the batch instead. The single quotes keep
    // paths with spaces in one piece, and --nonet stops the tool from fetching anything over the
    // network.
    const std::string xmllint = "xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR
                                "/data/Esquemas/ABRASF100/nfse.xsd' '" + arquivo + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(xmllint.c_str()), 0) << lote;
    const testing::SignatureOracles oraculos;
    // Without a DTD a verifier does not know that the "id" attribute is an identifier, and a
    // signature's reference to "#..." would find nothing. These pairs name the attribute and the
    // elements that carry it.
    const std::vector<testing::SignatureOracles::IdAttr> ids{
        {"id", std::string(kNs) + ":InfRps"}, {"id", std::string(kNs) + ":LoteRps"}};
    const int assinaturas =
        xml::Document(lote).SelectNodes("//*[local-name()='Signature']").Count();
    EXPECT_GE(assinaturas, 1);
    // The oracle numbers signatures from 1, so the loop runs up to and including the count. The
    // check above for at least one keeps an unsigned batch from passing through an empty loop.
    for (int i = 1; i <= assinaturas; ++i)
        EXPECT_TRUE(oraculos.XmlSignatureVerifies(lote, i, ids)) << i;

    ASSERT_EQ(api_->RetornoWS.Count(), 1);
    EXPECT_EQ(api_->RetornoWS.Items(0).Status, "EMPROCESSAMENTO");
    EXPECT_EQ(api_->RetornoWS.Items(0).Protocolo, "PROT-778");
    ASSERT_EQ(api_->LoteEnvioRps.Count(), 3);
    // Indexes start at 0, so this is the third and last RPS of the sample.
    EXPECT_EQ(api_->LoteEnvioRps.Items(2).NumeroRps(), "3");
    // Three RPS joined by line breaks: the host reprints from the record.
    EXPECT_NE(api_->RetornoWS.Items(0).XmlRps.find("rps3"), std::string::npos);
    EXPECT_EQ(LogDoDia().find("segredo-do-portal"), std::string::npos);
}

// The Envio pair in the extras overrides the city's own flow in both directions, and with no
// extras the city's flow stands. The third case shows that key and value are matched without
// regard to case and that other pairs, such as x=1, do no harm. Nothing is sent, since
// ObterFluxoEnviar only gives the flow's text.
TEST_F(FluxosTest, SendFlowRewrittenByTheExtras) {
    struct Caso {
        const char* cidade;
        const char* extras;
        const char* fluxo;
    };
    for (const Caso& c : std::vector<Caso>{
             {"ABRASFAPI", "", "GerarXmlAssincrono,Assinar,EnviarAssincrono"},
             {"ABRASFAPI", "Envio=Sincrono", "GerarXmlSincrono,Assinar,EnviarSincrono"},
             {"ABRASFAPI", "envio=SINCRONO;x=1", "GerarXmlSincrono,Assinar,EnviarSincrono"},
             {"ABRASFSINCRONO", "Envio=Assincrono", "GerarXmlAssincrono,Assinar,EnviarAssincrono"},
             {"ABRASFSINCRONO", "", "GerarXmlSincrono,Assinar,EnviarSincrono"}}) {
        api_->SetCidade(c.cidade);
        // Set in each case, even when empty, because the object is shared and would otherwise keep
        // the previous case's extras.
        api_->SetParametrosExtras(c.extras);
        EXPECT_EQ(api_->ObterFluxoEnviar(), c.fluxo) << c.cidade << " " << c.extras;
    }
}

// The first case fails for lack of a flow, the second because its text is marked with another
// layout and holds an empty record. The messages are compared whole, since they are what the user
// reads.
TEST_F(FluxosTest, SendRefusesBeforePostingAnything) {
    struct Caso {
        const char* cidade;
        std::string rq4;
        const char* mensagem;
    };
    for (const Caso& c : std::vector<Caso>{
             {"ABRASFSEMFLUXO", LoteDeExemplo(),
              "Fluxo de envia não foi definido no nfseLocais.ini, entre em contato com o suporte "
              "técnico."},
             {"ABRASFAPI", "formato=rq4\r\nPadrao=ABRASF\r\nINCLUIR\r\nSALVAR\r\n",
              "Erro ao Converter o Rq4 para Xml. O Rq4 informado não está no formato Orfeno "
              "(padrão único) ou está vazio."}}) {
        api_->SetCidade(c.cidade);
        try {
            api_->Enviar(c.rq4);
            ADD_FAILURE() << c.cidade;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.mensagem);
        }
    }
    EXPECT_TRUE(server_.Requests().empty());
    // The step name between the quotes is empty because the failure came before a step of the flow
    // had a name to log.
    EXPECT_NE(LogDoDia().find("Erro ao realizar o fluxo: \"\""), std::string::npos);
}

// The text is cut just before the last SALVARRPS, which leaves the third RPS opened but not saved.
// The first two are complete, so a lenient loader could send a batch of two and lose the third
// without a word.
TEST_F(FluxosTest, ATextCutAfterARecordWasOpenedIsNeverSent) {
    const std::string lote = LoteDeExemplo();
    const size_t ultimo = lote.rfind("SALVARRPS");
    ASSERT_NE(ultimo, std::string::npos);
    // An answer that would accept the batch is in place, so a text that got through would reach
    // the failure line below instead of stopping on a connection problem.
    Responder(Resposta("EnviarLoteRpsResposta", "<NumeroLote>1</NumeroLote><Protocolo>9</Protocolo>"));
    try {
        api_->Enviar(lote.substr(0, ultimo));
        ADD_FAILURE() << "sent";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Registro do Rq4 aberto e não salvo: INCLUIRRPS"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(server_.Requests().empty());
}

// Once the service has accepted the batch, an error raised locally would invite the host to send
// it again. The protocol must therefore reach the caller even when the log cannot be written.
TEST_F(FluxosTest, AnAcceptedBatchIsNotFailedByALogThatCannotBeWritten) {
    Responder(Resposta("EnviarLoteRpsResposta", "<NumeroLote>1</NumeroLote><Protocolo>9</Protocolo>"));
    // The log folder is replaced by a file once the request is on its way.
    const std::string pasta = api_->DiretorioLogAplicacao();
    server_.ClearRoutes();
    // The handler runs between the arrival of the request and its answer, so the logs written
    // before the send succeed and the later ones fail. Removing the folder would not be enough, as
    // it could be created again. A plain file with the same name prevents that, and substr drops
    // the final separator to get that name.
    server_.Route("POST", "/ws", "", CannedAnswer::Handler([pasta](const testing::RecordedRequest&) {
                      fs::remove_all(pasta);
                      std::ofstream(pasta.substr(0, pasta.size() - 1)) << "x";
                      return CannedAnswer::Success(Resposta(
                          "EnviarLoteRpsResposta", "<NumeroLote>1</NumeroLote><Protocolo>9</Protocolo>"));
                  }));
    EXPECT_NO_THROW(api_->Enviar(LoteDeExemplo()));
    ASSERT_EQ(api_->RetornoWS.Count(), 1);
    EXPECT_EQ(api_->RetornoWS.Items(0).Protocolo, "9");
    // The next operation writes its log strictly again.
    EXPECT_THROW(api_->LogAplicacao("x"), std::exception);
}

// The request is built while the conversion files are present, and its answer is read after one of
// them is gone. The protocol must still be taken from the answer, with a reason that tells the
// user to query the batch. Both the asynchronous and the synchronous send are tried, each without
// the scripts and without the city list.
TEST_F(FluxosTest, AnAcceptedBatchIsNotFailedByAnswerFilesThatCannotBeRead) {
    struct Caso {
        const char* cidade;
        const char* rq4;
        const char* raiz;      // of the answer
        const char* removido;  // below Arquivos, removed once the request is on its way
    };
    const std::vector<Caso> casos{
        {"ABRASFAPI", "lote-abrasf100.rq4", "EnviarLoteRpsResposta", "Scripts"},
        {"ABRASFAPI", "lote-abrasf100.rq4", "EnviarLoteRpsResposta", "nfseLocais.ini"},
        {"ABRASF22SINC", "lote-abrasf204.rq4", "EnviarLoteRpsSincronoResposta", "Scripts"},
        {"ABRASF22SINC", "lote-abrasf204.rq4", "EnviarLoteRpsSincronoResposta", "nfseLocais.ini"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.cidade) + " " + c.removido);
        api_->SetCidade(c.cidade);
        const std::string removido = arquivos_ + c.removido;
        const std::string copia = dir_ + "copia";
        // The recursive option covers both kinds of case: Scripts is a folder, nfseLocais.ini a
        // single file.
        fs::copy(removido, copia, fs::copy_options::recursive);
        const std::string raiz = c.raiz;
        server_.ClearRoutes();
        // The two strings are captured by value, so the handler does not depend on variables of
        // this loop turn.
        server_.Route("POST", "/ws", "", CannedAnswer::Handler([removido, raiz](const testing::RecordedRequest&) {
                          fs::remove_all(removido);
                          return CannedAnswer::Success(
                              Resposta(raiz, "<NumeroLote>1</NumeroLote><Protocolo>9</Protocolo>"));
                      }));
        // The longer marker has to go first: if "Padrao=ABRASF" were replaced first in an ABRASF22
        // sample, "padrao=Orfeno22" would be left. In the 1.00 sample the inner call finds nothing
        // and the outer one does the work.
        const std::string rq4 = rtl::StringReplace(
            rtl::StringReplace(Ler(std::string(TRIVELA_SOURCE_DIR "/docs/exemplos/") + c.rq4),
                               "Padrao=ABRASF22", "padrao=Orfeno", rtl::rfNone),
            "Padrao=ABRASF", "padrao=Orfeno", rtl::rfNone);
        // An exception is turned into a recorded failure here so that the case goes on to the
        // checks and to the restoring of the removed files.
        try {
            api_->Enviar(rq4);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        // One request even for the synchronous city: with an answer that could not be converted,
        // no confirming query follows. A normal synchronous send posts two.
        EXPECT_EQ(server_.Requests().size(), 1u);
        ASSERT_EQ(api_->RetornoWS.Count(), 1);
        EXPECT_EQ(api_->RetornoWS.Items(0).Status, "EMPROCESSAMENTO");
        EXPECT_EQ(api_->RetornoWS.Items(0).Protocolo, "9");
        EXPECT_NE(api_->RetornoWS.Items(0).Motivo.find("Consulte o lote"), std::string::npos)
            << api_->RetornoWS.Items(0).Motivo;
        EXPECT_NE(LogDoDia().find("o retorno não pôde ser lido"), std::string::npos);
        // Whatever is left at the path is cleared before the copy is renamed into place, because a
        // rename onto a folder that still has files fails. The next case then starts from a
        // complete Arquivos.
        fs::remove_all(removido);
        fs::rename(copia, removido);
        // The count of one request is checked in each case, so the record starts empty again.
        server_.ClearRequests();
    }
}

// The connection is dropped with no answer, so the failure is logged with the text that was being
// sent. That text is over 200,000 characters, while the whole day's log must stay under 20,000 and
// point to the file that holds the request.
TEST_F(FluxosTest, AFailedSendLogsBoundedExcerptsAndNamesTheLogsThatHoldTheRest) {
    server_.ClearRoutes();
    server_.Route("POST", "/ws", "", CannedAnswer::ConnectionReset());
    // A header line the loader skips: the text is large, the request is not.
    const std::string rq4 = "formato=rq4\r\nComentario=" + std::string(200'000, 'x') + "\r\n" +
                            LoteDeExemplo();
    EXPECT_ANY_THROW(api_->Enviar(rq4));

    const std::string log = LogDoDia();
    EXPECT_LT(log.size(), 20'000u);
    // A short run of the filler may appear as an excerpt; a run of 1000 would mean that the text
    // was copied in bulk.
    EXPECT_EQ(log.find(std::string(1000, 'x')), std::string::npos);
    // The excerpt states the size of the full text, and only its first digit is checked: a little
    // over 200,000 begins with 2 whatever the exact length of the sample.
    EXPECT_NE(log.find("(trecho de 2"), std::string::npos) << log.substr(0, 2000);
    // Checked first, because an empty path would turn the next search into one for an empty pair
    // of quotes.
    ASSERT_FALSE(api_->UltimoLogEnvio().empty());
    EXPECT_NE(log.find("log de envio: \"" + api_->UltimoLogEnvio() + "\""), std::string::npos);
}

TEST_F(FluxosTest, EnvioSincronoInTheExtrasTakesTheSynchronousRoad) {
    // ABRASF 1.00 has no synchronous batch: the rewritten flow stops at its generation step.
    api_->SetParametrosExtras("Envio=Sincrono");
    try {
        api_->Enviar(LoteDeExemplo());
        ADD_FAILURE();
    } catch (const std::exception& e) {
        // The city's own flow is asynchronous, so an error that names the synchronous mapping
        // shows that the extras did rewrite it.
        EXPECT_NE(std::string(e.what()).find("MappingEnvioSincrono.txt"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(server_.Requests().empty());
}

// The city's OperacaoEnvioSincrono picks the published operation: the synchronous batch
// reception, or GerarNfse with the one-RPS document its own mapping makes from the RQ4 text.
TEST_F(FluxosTest, SynchronousSendIsConfirmedByTheQueryTheCityAsksFor) {
    // For each city: the sample sent, the operation it must call, the root of the document it must
    // post and the root of the answer it gets.
    struct Caso {
        const char* cidade;
        const char* rq4;
        const char* operacao;
        const char* documento;
        const char* resposta;
    };
    const std::vector<Caso> casos{
        {"ABRASF22SINC", "lote-abrasf204.rq4", "RecepcionarLoteRpsSincrono", "EnviarLoteRpsSincronoEnvio",
         "EnviarLoteRpsSincronoResposta"},
        {"ABRASF22GERAR", "rps-abrasf204-gerarnfse.rq4", "GerarNfse", "GerarNfseEnvio", "GerarNfseResposta"},
    };
    // The 2.x layouts have a namespace of their own, so this test wraps its answers with a local
    // lambda instead of Resposta, which is tied to kNs.
    const std::string ns = "http://www.abrasf.org.br/nfse.xsd";
    // In this layout the RPS identification sits inside the service declaration, unlike the flat
    // form that Nfse builds. RPS 1, series A, type 1 is what the confirming query must ask for.
    const std::string nota =
        "<CompNfse><Nfse><InfNfse><Numero>15</Numero><CodigoVerificacao>AB15</CodigoVerificacao>"
        "<DataEmissao>2024-05-10T10:00:00</DataEmissao><DeclaracaoPrestacaoServico>"
        "<InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>1</Numero><Serie>A</Serie>"
        "<Tipo>1</Tipo></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico>"
        "</DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse>";
    const auto resposta = [&](const std::string& aRaiz, const std::string& aConteudo) {
        return SoapEnvelope("<" + aRaiz + " xmlns=\"" + ns + "\">" + aConteudo + "</" + aRaiz + ">");
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.cidade);
        server_.ClearRoutes();
        server_.ClearRequests();
        api_->SetCidade(caso.cidade);
        const std::string raiz = caso.resposta;
        // One route serves both posts and tells them apart by the body: the confirming query gets
        // the invoice alone, the send gets it in a ListaNfse. The root name is copied because it
        // belongs to one turn of the loop.
        server_.Route("POST", "/ws", "", CannedAnswer::Handler([&, raiz](const testing::RecordedRequest& r) {
                          return CannedAnswer::Success(
                              r.body.find("ConsultarNfseRpsEnvio") != std::string::npos
                                  ? resposta("ConsultarNfseRpsResposta", nota)
                                  : resposta(raiz, "<ListaNfse>" + nota + "</ListaNfse>"));
                      }));
        const std::string rq4 =
            rtl::StringReplace(Ler(std::string(TRIVELA_SOURCE_DIR "/docs/exemplos/") + caso.rq4), "Padrao=ABRASF22",
                               "padrao=Orfeno", rtl::rfNone);
        EXPECT_EQ(api_->Enviar(rq4), "");
        const std::vector<testing::RecordedRequest> pedidos = server_.Requests();
        ASSERT_EQ(pedidos.size(), 2u);
        // The slash makes the whole last segment match, so an operation whose longer name merely
        // ends the same way is not accepted.
        EXPECT_TRUE(rtl::EndsStr(std::string("/") + caso.operacao, pedidos[0].SoapAction())) << pedidos[0].SoapAction();
        const xml::Document corpo(pedidos[0].body);
        // The body wraps the document in an element named after the operation, for example
        // GerarNfseRequest, and there must be exactly one.
        EXPECT_EQ(corpo.SelectNodes("//*[local-name()='" + std::string(caso.operacao) + "Request']").Count(), 1);
        const xml::Document dados(testing::AbrasfDataPart(pedidos[0]));
        EXPECT_EQ(dados.DocumentElement().LocalName(), caso.documento);
        EXPECT_NE(pedidos[1].body.find("ConsultarNfseRpsEnvio"), std::string::npos);
        // The confirming query names the RPS whole, its type included.
        EXPECT_NE(pedidos[1].body.find("<Tipo>1</Tipo>"), std::string::npos) << pedidos[1].body;
        EXPECT_TRUE(pedidos[1].refusal.empty());
        ASSERT_EQ(api_->RetornoWS.Count(), 1);
        EXPECT_EQ(api_->RetornoWS.Items(0).Status, "SUCESSO");
        EXPECT_EQ(api_->RetornoWS.Items(0).NumeroNFSe, "15");
    }
}

// ---- query -----------------------------------------------------------------------------------

TEST_F(FluxosTest, BatchQueryGivesTheInvoicesOrTheProvidersError) {
    Responder(Resposta("ConsultarLoteRpsResposta",
                       "<ListaNfse>" + Nfse("15", "1") + Nfse("16", "2") + "</ListaNfse>"));
    // The protocol is the last argument; the empty ones leave the batch query as the step that can
    // run.
    EXPECT_EQ(api_->Consultar("", "", "", "", "PROT-778"), "");
    ASSERT_EQ(api_->RetornoWS.Count(), 2);
    EXPECT_EQ(api_->RetornoWS.Items(0).Status, "SUCESSO");
    EXPECT_EQ(api_->RetornoWS.Items(1).NumeroNFSe, "16");
    // FluxoCancelar confirms through the batch: the key carries the protocol.
    EXPECT_TRUE(rtl::EndsStr("15_1_A_1_PROT-778", api_->RetornoWS.Items(0).ChaveCancelamento))
        << api_->RetornoWS.Items(0).ChaveCancelamento;

    // The provider's refusal arrives in a normal answer, so it becomes one ERRO record and not an
    // exception. That record replaces the two of the query before.
    Responder(Resposta("ConsultarLoteRpsResposta", ListaErros("E10", "Lote não encontrado")));
    api_->Consultar("", "", "", "", "PROT-1");
    ASSERT_EQ(api_->RetornoWS.Count(), 1);
    EXPECT_EQ(api_->RetornoWS.Items(0).Status, "ERRO");
    EXPECT_NE(api_->RetornoWS.Items(0).Motivo.find("E10"), std::string::npos);
    EXPECT_NE(api_->RetornoWS.Items(0).Motivo.find("Lote não encontrado"), std::string::npos);
}

// The city's flow lists the batch, the RPS and then the invoice number. With only the number 15
// given, the first two steps are passed over and a single request goes out.
TEST_F(FluxosTest, QueryWalksTheFlowToTheFirstIdentifierGiven) {
    Responder(Resposta("ConsultarNfseResposta", "<ListaNfse>" + Nfse("15", "1") + "</ListaNfse>"));
    api_->Consultar("15", "", "", "", "");
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_NE(server_.Requests()[0].body.find("ConsultarNfseEnvio"), std::string::npos);
    try {
        api_->Consultar("", "", "", "", "");
        ADD_FAILURE();
    } catch (const EkvoNFSeCheckParams& e) {
        // The message lists each query of the flow with what it needs. Every entry ends in a bare
        // carriage return, the last one included, and the comparison covers them.
        EXPECT_EQ(std::string(e.what()),
                  "Não foi informado nenhum parâmetro válido para esta consulta. Para a cidade "
                  "ABRASFAPI as seguintes consultas estão disponíveis: \r"
                  "ConsultarLote, onde deve ser informado o Protocolo.\r"
                  "ConsultarNFSePorRps, onde deve ser informado o Numero, a Série e o Tipo do RPS.\r"
                  "ConsultarNFSe, onde deve ser informado o Numero da NFSe.\r");
    }
    api_->SetCidade("ABRASFSEMFLUXO");
    EXPECT_THROW(api_->Consultar("15", "", "", "", ""), EkvoNFSeOperacaoIndisponivelException);
    // Still the one request of the first query: neither the call without identifiers nor the city
    // without a flow posted anything.
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(FluxosTest, FailedQueriesReportTheirCauseAndKeepTheirMessages) {
    struct Caso {
        const char* nome;
        CannedAnswer resposta;
        std::string numeroRps;  // empty: the query by protocol
        const char* mensagem;
        int registros;  // RetornoWS afterwards, from a list of two records
    };
    const std::vector<Caso> casos{
        {"not XML", CannedAnswer::Success("isto não é xml"), "",
         "O retorno recebido não é um XML válido", 0},
        {"not recognised", CannedAnswer::Success(SoapEnvelope("<OutraResposta/>")), "",
         "O retorno recebido não foi reconhecido pelo script de conversão", 0},
        // The quoted start of the answer ends before the fault's reason: the reason follows.
        {"SOAP 1.1 fault after a long header", FaultComCabecalhoLongo(), "",
         "\": Protocolo inexistente", 0},
        {"SOAP 1.2 fault after a long code",
         CannedAnswer::Success(
             "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
             "<env:Fault><env:Code><env:Value>env:Receiver</env:Value><env:Subcode><env:Value>" +
             std::string(300, 'c') +
             "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"pt\">"
             "Protocolo inexistente</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>",
             "application/soap+xml; charset=utf-8", 500),
         "", "\": Protocolo inexistente", 0},
        // Refused before anything is sent: the records of the last query stay.
        {"RPS number too long", CannedAnswer::Success(""), "1234567890123456",
         "Número do RPS não deve ter mais do que 15 caracteres", 2},
    };
    // A good query first fills the list with two records. The count after the failure then tells
    // the outcomes apart: 0 when the failed query had cleared the list, 2 when it was refused
    // before touching it.
    for (const Caso& c : casos) {
        Responder(Resposta("ConsultarLoteRpsResposta",
                           "<ListaNfse>" + Nfse("15", "1") + Nfse("16", "2") + "</ListaNfse>"));
        api_->Consultar("", "", "", "", "PROT-778");
        ASSERT_EQ(api_->RetornoWS.Count(), 2);
        server_.ClearRoutes();
        // The route is set directly because these answers bring their own status and content type,
        // while Responder takes only a text and sends it as a success.
        server_.Route("POST", "/ws", "", c.resposta);
        try {
            // A case without an RPS number queries by protocol. The other passes 16 digits, one
            // more than the limit of 15, and no protocol.
            api_->Consultar("", c.numeroRps, "", "", c.numeroRps.empty() ? "PROT-1" : "");
            ADD_FAILURE() << c.nome;
        } catch (const std::exception& e) {
            // For the two faults the expected text starts with the quote that closes the excerpt,
            // which proves that the reason is given after it and not just contained in it.
            EXPECT_NE(std::string(e.what()).find(c.mensagem), std::string::npos)
                << c.nome << ": " << e.what();
        }
        EXPECT_EQ(api_->RetornoWS.Count(), c.registros) << c.nome;
    }
    EXPECT_NE(LogDoDia().find("Erro ao realizar o fluxo: \"ConsultarLote\""), std::string::npos);
    EXPECT_NE(LogDoDia().find("Erro ao realizar o fluxo: \"ConsultarNFSePorRps\""),
              std::string::npos);
}

// ---- cancel ----------------------------------------------------------------------------------

TEST_F(FluxosTest, CancelSendsTheKeyAndConfirmsByTheBatchQuery) {
    const std::string confirmacao = Resposta(
        "CancelarNfseResposta",
        "<Cancelamento><Confirmacao><Pedido><InfPedidoCancelamento><IdentificacaoNfse><Numero>15"
        "</Numero></IdentificacaoNfse></InfPedidoCancelamento></Pedido><DataHoraCancelamento>"
        "2024-05-11T08:00:00</DataHoraCancelamento></Confirmacao></Cancelamento>");
    // The cancellation is inserted after the only "</Nfse>" in the text, which places it beside
    // the invoice within the same CompNfse. This is how the batch query shows the invoice as
    // cancelled.
    const std::string lote = Resposta(
        "ConsultarLoteRpsResposta",
        "<ListaNfse>" +
            rtl::StringReplace(Nfse("15", "1"), "</Nfse>",
                               "</Nfse><NfseCancelamento><Confirmacao><DataHoraCancelamento>"
                               "2024-05-11T08:00:00</DataHoraCancelamento></Confirmacao>"
                               "</NfseCancelamento>",
                               rtl::rfNone) +
            "</ListaNfse>");
    // Both posts reach the same route: the cancellation gets its confirmation, anything else gets
    // the batch with the cancelled invoice.
    server_.Route("POST", "/ws", "", CannedAnswer::Handler([&](const testing::RecordedRequest& r) {
                      return CannedAnswer::Success(
                          r.body.find("CancelarNfseEnvio") != std::string::npos ? confirmacao : lote);
                  }));
    // The argument is the invoice number, a bar and the record's cancellation key. The protocol at
    // the end of that key is what the second request uses to query the batch.
    api_->CancelarNota("15|15_1_A_1_PROT-778");
    const std::vector<testing::RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_NE(pedidos[0].body.find("CancelarNfseEnvio"), std::string::npos);
    EXPECT_NE(pedidos[1].body.find("PROT-778"), std::string::npos);
    ASSERT_EQ(api_->RetornoWS.Count(), 1);
    EXPECT_EQ(api_->RetornoWS.Items(0).Status, "SUCESSO");

    // Without the record's key the city cannot confirm: nothing is sent.
    server_.ClearRequests();
    EXPECT_THROW(api_->CancelarNota("15"), EkvoNFSeCheckParams);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FluxosTest, ARejectedCancellationIsAnErrorRecordNotAnException) {
    Responder(Resposta("CancelarNfseResposta", ListaErros("E79", "Nota já cancelada")));
    EXPECT_NO_THROW(api_->CancelarNota("15|15_1_A_1_PROT-778"));
    ASSERT_EQ(api_->RetornoWS.Count(), 1);
    EXPECT_EQ(api_->RetornoWS.Items(0).Status, "ERRO");
    EXPECT_NE(api_->RetornoWS.Items(0).Motivo.find("Nota já cancelada"), std::string::npos);
    // A rejected cancellation leaves nothing to confirm, so the batch query is not made.
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(FluxosTest, CancellationCodeIsTranslatedForTheProvider) {
    // The temporary stream closes the file at once, so the table is complete before the API object
    // reads it.
    std::ofstream(dir_ + "Arquivos/Esquemas/Orfeno/nfseCodigoCancelamento.ini")
        << "[ABRASF]\n1=E001\n";
    api_->PrepararOperacao();  // the city's collection names the section
    // Code 1 is in the table and becomes E001. The extras come back as a list, one pair per line
    // with CRLF, instead of the semicolons of the input.
    EXPECT_EQ(api_->AtribuirCodigoCancelamento("CodigoCancelamento=1;Motivo=x"),
              "CodigoCancelamento=E001\r\nMotivo=x\r\n");
    // Code 2 has no entry, and the text below has no code at all. In both cases the input comes
    // back exactly as given, semicolons included.
    EXPECT_EQ(api_->AtribuirCodigoCancelamento("CodigoCancelamento=2;Motivo=x"),
              "CodigoCancelamento=2;Motivo=x");
    EXPECT_EQ(api_->AtribuirCodigoCancelamento("Motivo=x"), "Motivo=x");
}

// ---- taken invoices ------------------------------------------------------------------------

TEST_F(FluxosTest, TakenInvoicesProbeTheNextPageFirst) {
    const std::string nota =
        "<CompNfse><Nfse><InfNfse><Numero>77</Numero><CodigoVerificacao>XY</CodigoVerificacao>"
        "<DataEmissao>2024-01-10T10:00:00</DataEmissao><DeclaracaoPrestacaoServico>"
        "<InfDeclaracaoPrestacaoServico><Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj>"
        "</CpfCnpj></Prestador><OptanteSimplesNacional>1</OptanteSimplesNacional>"
        "</InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse>";
    const std::string pagina = Resposta("ConsultarNfseServicoTomadoResposta",
                                        "<ListaNfse>" + nota + "</ListaNfse>");
    Responder(pagina);
    api_->SetCidade("ABRASFTOMADAS");
    // The last argument is the page. Left empty it means page 1, so page 2 is asked for first to
    // learn whether more follows, and then page 1 itself.
    EXPECT_EQ(api_->ConsultarNotasTomadas("ABRASFTHEMA", "33444555000166", "", "11222333000181",
                                          "", "2024-01-01", "2024-01-31", ""),
              "");
    const std::vector<testing::RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_NE(pedidos[0].body.find("<Pagina>2</Pagina>"), std::string::npos) << pedidos[0].body;
    EXPECT_NE(pedidos[1].body.find("<Pagina>1</Pagina>"), std::string::npos);
    EXPECT_TRUE(api_->RetornoWSNotasTomadas.NextPage());
    // Both requests were answered with one invoice, yet only one record is kept: the probe of the
    // next page adds nothing to the result.
    ASSERT_EQ(api_->RetornoWSNotasTomadas.Count(), 1);
    // This reference points into the result list, so it is read only before the next query below
    // changes that list.
    const TconverterXNotasTomadas& r = api_->RetornoWSNotasTomadas.Items(0);
    EXPECT_EQ(r.Status, "SUCESSO");
    EXPECT_EQ(r.NumeroNFSe, "77");
    EXPECT_EQ(r.OptanteSimples, "1");
    EXPECT_EQ(r.DataEmissaoNFSe, "2024-01-10T10:00:00");
    EXPECT_EQ(api_->RetornoCSVTomadas(), r.CSV);

    // An error answer on the next page: no further page.
    server_.ClearRequests();
    server_.ClearRoutes();
    // Page 3 is asked for, so the probe goes to page 4 and gets the error answer, while page 3
    // gets the invoice. The error on the probe only turns NextPage off; the requested page is
    // still fetched, which makes two requests.
    server_.Route("POST", "/ws", "", CannedAnswer::Handler([&](const testing::RecordedRequest& p) {
                      return CannedAnswer::Success(
                          p.body.find("<Pagina>4</Pagina>") != std::string::npos
                              ? Resposta("ConsultarNfseServicoTomadoResposta",
                                         ListaErros("E112", "Nenhuma NFS-e encontrada"))
                              : pagina);
                  }));
    api_->ConsultarNotasTomadas("ABRASFTHEMA", "33444555000166", "", "11222333000181", "",
                                "2024-01-01", "2024-01-31", "3");
    EXPECT_FALSE(api_->RetornoWSNotasTomadas.NextPage());
    EXPECT_EQ(server_.Requests().size(), 2u);
}

// With both tags present the value of OptanteSimplesNacional is taken. A tag with a namespace
// prefix is not recognised and gives an empty string.
TEST_F(FluxosTest, OptanteSimplesTakesEitherTag) {
    EXPECT_EQ(TkvoNFSe::ExtrairOptanteSimples("<a><OpcaoSimples>2</OpcaoSimples></a>"), "2");
    EXPECT_EQ(TkvoNFSe::ExtrairOptanteSimples(
                  "<a><OptanteSimplesNacional>1</OptanteSimplesNacional><OpcaoSimples>2</OpcaoSimples></a>"),
              "1");
    EXPECT_EQ(TkvoNFSe::ExtrairOptanteSimples("<a><x:OpcaoSimples>2</x:OpcaoSimples></a>"), "");
}

// ---- objects on threads ---------------------------------------------------------------------

// The batch number a request or log text carries (escaped or not); "" when none.
std::string NumeroLoteDe(const std::string& aTexto) {
    // A log may hold the request escaped inside its envelope, so the tag may end in "&gt;" as well
    // as ">". "NumeroLote>5<" gives "5". A closing tag has no digits after it and does not match.
    // Index 0 holds the whole match and index 1 the digits.
    const auto grupos = rtl::RegexGroups(R"(NumeroLote(?:>|&gt;)(\d+))", aTexto);
    return grupos ? (*grupos)[1] : std::string();
}

// Eight objects, each with its own folders and RPS numbers, send on eight threads at once: each
// gets back its own protocol, and its logs and pointer files land only in its own folders.
TEST_F(FluxosTest, EightObjectsOnEightThreadsKeepTheirReturnsAndFilesApart) {
    constexpr int kObjetos = 8;
    server_.ClearRoutes();
    // The handler captures nothing and builds each answer from the request alone, so simultaneous
    // posts share no state. The protocol repeats the batch number, PROT-3 for batch 3, and a
    // return given to the wrong object would show.
    server_.Route("POST", "/ws", "", CannedAnswer::Handler([](const testing::RecordedRequest& r) {
                      const std::string lote = NumeroLoteDe(r.body);
                      return CannedAnswer::Success(Resposta(
                          "EnviarLoteRpsResposta", "<NumeroLote>" + lote +
                                                       "</NumeroLote><Protocolo>PROT-" + lote +
                                                       "</Protocolo>"));
                  }));
    // The objects are created and configured here, before any thread starts. They share the
    // Arquivos folder, while log, error log and print folders are separate for each.
    std::vector<std::unique_ptr<TkvoNFSe>> objetos;
    for (int k = 0; k < kObjetos; ++k) {
        const std::string pasta = dir_ + "empresa" + std::to_string(k) + "/";
        auto o = std::make_unique<TkvoNFSe>();
        o->SetDiagnosticMode(false);
        o->SetArquivos(arquivos_);
        o->SetDiretorioLog(pasta + "Log");
        o->SetDiretorioLogErro(pasta + "LogErro");
        o->SetDiretorioXmlImpressao(pasta + "XmlImpressao");
        o->SetTipoCertificado(ckFile);
        o->SetCaminhoCertificado(TestPki::Shared().ClientPfx());
        o->SetSenhaCertificado(TestPki::Shared().PfxPassword());
        o->SetCNPJ(TestPki::kClientCnpj);
        o->ComponenteNFSe().SetArquivoCAAdicional(TestPki::Shared().CaPem());
        o->SetInscricaoMunicipal("123456");
        o->SetCidade("ABRASFAPI");
        objetos.push_back(std::move(o));
    }
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed.
    std::vector<std::string> erros(kObjetos);
    std::vector<std::thread> linhas;
    for (int k = 0; k < kObjetos; ++k) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. The other variables are captured by reference and outlive the threads, which are
        // joined below.
        linhas.emplace_back([&, k] {
            const std::string lote = std::to_string(k + 1);
            // The numbers are made unique per object: for k = 2 the batch becomes 3, and RPS 1, 2
            // and 3 become 301, 302 and 303, since "30" is put in front of each.
            const std::string rq4 = rtl::StringReplace(
                rtl::StringReplace(LoteDeExemplo(), "NumeroLote=1", "NumeroLote=" + lote, rtl::rfNone),
                "NumeroRps=", "NumeroRps=" + lote + "0", rtl::rfReplaceAll);
            // An exception that left the thread's function would end the whole test program, so
            // its text is kept and compared after the join.
            try {
                objetos[k]->Enviar(rq4);
            } catch (const std::exception& e) {
                erros[k] = e.what();
            }
        });
    }
    // All threads are joined before anything is read, so the checks below run on finished objects
    // and closed files.
    for (std::thread& t : linhas) t.join();

    for (int k = 0; k < kObjetos; ++k) {
        SCOPED_TRACE(k);
        const std::string lote = std::to_string(k + 1);
        const std::string pasta = dir_ + "empresa" + std::to_string(k) + "/";
        EXPECT_EQ(erros[k], "");
        ASSERT_EQ(objetos[k]->RetornoWS.Count(), 1);
        EXPECT_EQ(objetos[k]->RetornoWS.Items(0).Protocolo, "PROT-" + lote);
        EXPECT_TRUE(rtl::StartsStr(pasta + "Log/", objetos[k]->UltimoLogResposta()));
        const std::vector<std::string> logs = rtl::ListFiles(pasta + "Log", "*.xml");
        EXPECT_FALSE(logs.empty());
        for (const std::string& log : logs) {
            const std::string texto = Ler(pasta + "Log/" + log);
            // A log without a batch number gives an empty string and fails too, so each file in
            // the folder has to carry this object's number.
            EXPECT_EQ(NumeroLoteDe(texto), lote) << log;
        }
        const std::vector<std::string> ponteiros = rtl::ListFiles(pasta + "XmlImpressao", "*.txt");
        const std::string cnpj = TestPki::kClientCnpj;
        // The list is compared whole and in order, so a file from another object or a missing one
        // fails. For the first object the names end in 101, 102 and 103, followed by series and
        // type.
        EXPECT_EQ(ponteiros, (std::vector<std::string>{cnpj + "_" + lote + "01_A_1.txt",
                                                       cnpj + "_" + lote + "02_A_1.txt",
                                                       cnpj + "_" + lote + "03_A_1.txt"}));
    }
}

}  // namespace
}  // namespace kvo
