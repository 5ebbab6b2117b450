// The national layout through the API object, end to end: the sample RQ4 is sent to a fake
// national service (HTTPS with a client certificate), which receives the DPS packed in its JSON
// body (schema and signature checked by xmllint and xmlsec1); its answers, the query by DPS and
// by access key, and the cancellation event become the unified return records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>


#include "api/api_fixture.h"
#include "api/kvoNFSe.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalEventos.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"

namespace kvo {
namespace {

using testing::CannedAnswer;
using testing::FakeMunicipality;
using testing::RecordedRequest;
using testing::TestPki;

constexpr const char* kFixtures = TRIVELA_SOURCE_DIR "/tests/api/fixtures/nacional/";
// Schemas in the form used with xmllint; the tests append the schema's file name directly after
// the slash.
constexpr const char* kEsquemas = TRIVELA_SOURCE_DIR "/data/Esquemas/NACIONAL/libxml2/";
const std::string kChave = "42024042211222333000181000000000001724050000000017";
// Ends in the series 1 and number 25, padded with zeros to 00001 and 000000000000025. Queries pass
// just "25" and "1", and the program has to arrive at this identifier for the /dps path.
const std::string kIdDps = "DPS420240421122233300018100001000000000000025";

std::string Ler(const std::string& aArquivo) {
    std::ifstream in(aArquivo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample DPS, marked as the unified layout the send flow takes.
std::string DpsDeExemplo() {
    // The match is exact and case-sensitive in intent: if the sample no longer held
    // "Padrao=Nacional", the replacement would leave it untouched and the send tests would run on
    // the original layout.
    return rtl::StringReplace(Ler(TRIVELA_SOURCE_DIR "/docs/exemplos/dps-nacional.rq4"), "Padrao=Nacional",
                              "padrao=Orfeno", rtl::rfNone);
}

// Reads the file on each call, so a test that alters the result works on its own copy.
std::string Nfse() { return Ler(std::string(kFixtures) + "nfse.xml"); }
std::string Evento() { return Ler(std::string(kFixtures) + "evento-cancelamento.xml"); }

// Each test gets its own service, because server_ is a member of the fixture. It is built before
// SetUp runs, so its address is known when the server settings are written.
class NacionalApiTest : public testing::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // The fake national service checks each DPS and event as a real service does.
        server_.CheckNacionalRequests();
        // The same number is expected back in InscricaoMunicipal of the send record.
        api_->SetInscricaoMunicipal("12345");
        api_->SetAmbiente(akHomologacao);
        api_->SetCidade("NACIONALAPI");
        std::string servidores;
        // Both cities point at the same service, with separate base addresses for invoices and for
        // lookups by DPS. Tests can therefore switch city without starting another server.
        for (const char* cidade : {"NACIONALAPI", "NACIONALANALISE"})
            servidores += "[" + std::string(cidade) + "]\nNFSe=" + server_.Url("/nfse") +
                          "\nNFSeConsultarNfsePorRps=" + server_.Url("/dps") + "\n";
        EscreverServidores(servidores);
    }

    // Runs aComando on aXml written to a file; its output when it fails.
    ::testing::AssertionResult Aceito(const std::string& aComando, const std::string& aXml) {
        // The scratch files are reused by each check, so they show the latest one; the failure
        // message carries the tool's output and the XML because of that.
        const std::string arquivo = dir_ + "verificar.xml";
        rtl::WriteFileBytes(arquivo, aXml);
        const std::string saida = dir_ + "verificar.out";
        // An exit status of zero is what counts as acceptance, for xmllint and xmlsec1 alike.
        if (std::system((aComando + " '" + arquivo + "' >'" + saida + "' 2>&1").c_str()) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << aComando << "\n" << Ler(saida) << "\n" << aXml;
    }
    ::testing::AssertionResult EsquemaAceita(const std::string& aEsquema, const std::string& aXml) {
        // With --nonet xmllint does not go to the network, so whatever the schema imports must be
        // found locally.
        return Aceito("xmllint --noout --nonet --schema '" + std::string(kEsquemas) + aEsquema + "'", aXml);
    }
    ::testing::AssertionResult AssinaturaAceita(const std::string& aElemento, const std::string& aXml) {
        // Without a DTD, xmlsec1 does not know that Id is an identifier. Naming the attribute and
        // its element lets it resolve the signature's reference; trust rests on the test
        // authority's certificate.
        return Aceito("xmlsec1 --verify --trusted-pem '" + TestPki::Shared().CaPem() + "' --id-attr:Id " +
                          kNamespaceNacional + ":" + aElemento,
                      aXml);
    }
    // The paths the service was asked for, in order.
    std::vector<std::string> Caminhos() const {
        // Entries have the form "GET /dps/...", so a single comparison checks the methods, the
        // paths and their order.
        std::vector<std::string> caminhos;
        for (const RecordedRequest& pedido : server_.Requests()) caminhos.push_back(pedido.method + " " + pedido.path);
        return caminhos;
    }

    // With Required, the connection itself depends on the program presenting its client
    // certificate.
    FakeMunicipality server_{{.clientCert = FakeMunicipality::ClientCert::Required}};
};

// ---- send ------------------------------------------------------------------------------------

TEST_F(NacionalApiTest, SendPostsTheSignedDpsAndTheIssuedNfseBecomesTheRecord) {
    // The service answers with the issued invoice compressed and encoded inside a JSON member, so
    // the record below also proves that the answer was unpacked.
    server_.Route("POST", "/nfse", "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", Nfse()));
    // The extra parameter's value is expected unchanged in the Authorization header.
    api_->SetParametrosExtras("Senha=token-do-portal");
    // An empty return says nothing about acceptance: the refused sends in the next test return it
    // too. The outcome is in RetornoWS.
    EXPECT_EQ(api_->Enviar(DpsDeExemplo()), "");

    const std::vector<RecordedRequest> pedidos = server_.Requests();
    // Guards the indexing below and shows that a send takes exactly one request.
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].method + " " + pedidos[0].path, "POST /nfse");
    EXPECT_EQ(pedidos[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(pedidos[0].Header("Authorization"), "token-do-portal");
    EXPECT_NE(pedidos[0].clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);
    // Takes the DPS back out of the JSON body, so the schema and signature are checked on what was
    // really sent rather than on an intermediate copy.
    const std::string dps = testing::UnpackJsonMember(pedidos[0].body, kMembroDpsNacional);
    EXPECT_TRUE(EsquemaAceita("DPS_v1.01.xsd", dps));
    EXPECT_TRUE(AssinaturaAceita("infDPS", dps));

    ASSERT_EQ(api_->RetornoWS.Count(), 1);
    const TconverterX& r = api_->RetornoWS.Items(0);
    EXPECT_EQ(r.Status, "SUCESSO");
    EXPECT_EQ(r.NumeroNFSe, "17");
    EXPECT_EQ(r.CodVerificacao, kChave);
    EXPECT_EQ(r.Situacao, "AUTORIZADA");
    EXPECT_EQ(r.CNPJ, TestPki::kClientCnpj);
    EXPECT_EQ(r.InscricaoMunicipal, "12345");
    EXPECT_EQ(r.NumeroRps, "25");
    EXPECT_EQ(r.SerieRps, "1");
    // The access key is what the cancellation takes.
    EXPECT_EQ(r.ChaveCancelamento, kChave + "|17_25_1_");
    EXPECT_EQ(r.DataEmissaoNFSe, "2024-05-10T09:30:00");
    // Five seconds after the issue time above: the two fields come from different moments and must
    // not be mixed up.
    EXPECT_EQ(r.DataAutorizacao, "2024-05-10T09:30:05");
    EXPECT_NE(r.XmlImpressao.find("NFS" + kChave), std::string::npos);
    EXPECT_EQ(api_->RetornoCSV(), r.CSV);
    // The DPS as generated, for the host to keep with the record.
    EXPECT_NE(r.XmlRps.find(kIdDps), std::string::npos) << r.XmlRps;
}

TEST_F(NacionalApiTest, ARefusedDpsBecomesAnErrorRecordWithTheServicesCodeAndText) {
    struct Caso {
        const char* nome;
        std::string resposta;
        int status;
        const char* motivo;
    };
    // The two rows differ in shape: a list under erros with capitalised member names, and a single
    // object under erro with lower-case ones. Both must become "code - text", as in "E0312 - DPS
    // já utilizada".
    for (const Caso& c : std::vector<Caso>{
             {"error list", R"({"erros":[{"Codigo":"E0001","Descricao":"Assinatura inválida"}]})", 400,
              "E0001 - Assinatura inválida"},
             {"one error", R"({"erro":{"codigo":"E0312","descricao":"DPS já utilizada"}})", 409,
              "E0312 - DPS já utilizada"}}) {
        // Removes the previous row's answer, so the same path gives this row's refusal.
        server_.ClearRoutes();
        server_.Route("POST", "/nfse", "", CannedAnswer::Json(c.resposta, c.status));
        EXPECT_EQ(api_->Enviar(DpsDeExemplo()), "") << c.nome;
        ASSERT_EQ(api_->RetornoWS.Count(), 1) << c.nome;
        const TconverterX& r = api_->RetornoWS.Items(0);
        EXPECT_EQ(r.Status, "ERRO") << c.nome;
        EXPECT_EQ(r.Motivo, c.motivo) << c.nome;
        // A refused send must leave the number and the cancellation key empty, or the host could
        // take the record for an issued invoice.
        EXPECT_EQ(r.NumeroNFSe, "") << c.nome;
        EXPECT_EQ(r.ChaveCancelamento, "") << c.nome;
    }
}

TEST_F(NacionalApiTest, ADpsTheSchemaRefusesIsNotPosted) {
    // Shortens the code from nine digits to five, which the schema refuses for cNBS.
    const std::string rq4 = rtl::StringReplace(DpsDeExemplo(), "CodigoNBS=115013000", "CodigoNBS=11501", rtl::rfNone);
    try {
        api_->Enviar(rq4);
        // Reached when the send returns normally. It records the failure without throwing, so the
        // check on the requests still runs.
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("cNBS"), std::string::npos) << e.what();
    }
    // Validation has to come before the network, so a refused document leaves no trace at the
    // service.
    EXPECT_TRUE(server_.Requests().empty());
}

// ---- query -----------------------------------------------------------------------------------

TEST_F(NacionalApiTest, QueriesByDpsAndByAccessKeyGiveTheNfseAndItsSituation) {
    const std::string nfse = "/nfse/" + kChave;
    // The path names the event type 101101 and the request number 1, below the invoice's own
    // address.
    const std::string eventos = nfse + "/eventos/101101/1";
    // First step of a query by DPS: the identifier is exchanged for the access key, which the
    // following requests use.
    server_.Route("GET", "/dps/" + kIdDps, "", CannedAnswer::Json(R"({"chaveAcesso":")" + kChave + "\"}"));
    server_.Route("GET", nfse, "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", Nfse()));
    struct Caso {
        const char* nome;
        const char* numeroNFSe;
        const char* numeroRps;
        CannedAnswer eventos;
        std::vector<std::string> caminhos;
        const char* situacao;
        const char* dataCancelamento;
    };
    // A query by DPS takes three requests: key, invoice, events. A 404 for the events means there
    // is none, so the invoice stays AUTORIZADA and the query succeeds. By access key just the
    // invoice is fetched, so that row's events answer is not used.
    const std::vector<Caso> casos{
        {"by DPS, cancelled", "", "25",
         CannedAnswer::Json(R"({"eventos":[{"tipoEvento":"101101","numeroPedidoRegistroEvento":"1",)"
                            R"("dataHoraRecebimento":"2024-05-11T08:00:00-03:00"}]})"),
         {"GET /dps/" + kIdDps, "GET " + nfse, "GET " + eventos}, "CANCELADA", "2024-05-11T08:00:00"},
        {"by DPS, no event", "", "25", CannedAnswer::Json(R"({"erro":{"codigo":"E404"}})", 404),
         {"GET /dps/" + kIdDps, "GET " + nfse, "GET " + eventos}, "AUTORIZADA", ""},
        {"by access key", kChave.c_str(), "", CannedAnswer::Json("{}"), {"GET " + nfse}, "AUTORIZADA", ""},
    };
    for (const Caso& c : casos) {
        // The path is registered again for each row, and the new answer has to take the place of
        // the earlier one: the second row needs its 404, not the first row's cancellation.
        server_.Route("GET", eventos, "", c.eventos);
        // Forgets the earlier rows' requests, since Caminhos is compared with the complete list.
        server_.ClearRequests();
        EXPECT_EQ(api_->Consultar(c.numeroNFSe, c.numeroRps, "1", "", ""), "") << c.nome;
        EXPECT_EQ(Caminhos(), c.caminhos) << c.nome;
        ASSERT_EQ(api_->RetornoWS.Count(), 1) << c.nome;
        const TconverterX& r = api_->RetornoWS.Items(0);
        EXPECT_EQ(r.Status, "SUCESSO") << c.nome;
        EXPECT_EQ(r.NumeroNFSe, "17") << c.nome;
        // After the bar come the invoice number 17, the DPS number 25 and the series 1, joined by
        // underscores with a closing one. The form is the same however the invoice was found.
        EXPECT_EQ(r.ChaveCancelamento, kChave + "|17_25_1_") << c.nome;
        EXPECT_EQ(r.Situacao, c.situacao) << c.nome;
        // The service sends 2024-05-11T08:00:00-03:00 and the record is expected without the
        // offset, unlike the record of a cancellation, which keeps it.
        EXPECT_EQ(r.DataCancelamento, c.dataCancelamento) << c.nome;
    }
}

TEST_F(NacionalApiTest, AQueryTheServiceCannotAnswerIsAnErrorRecord) {
    // This answer has a code but no text, so the wording expected in the first row must be
    // supplied by the program. In the second row the text comes from the service.
    server_.Route("GET", "/dps/" + kIdDps, "", CannedAnswer::Json(R"({"erro":{"codigo":"E2404"}})", 404));
    server_.Route("GET", "/nfse/" + kChave, "",
                  CannedAnswer::Json(R"({"erros":[{"Codigo":"E2220","Descricao":"NFS-e não encontrada"}]})", 404));
    struct Caso {
        const char* nome;
        const char* numeroNFSe;
        const char* numeroRps;
        const char* motivo;
    };
    for (const Caso& c : std::vector<Caso>{
             {"DPS without NFS-e", "", "25",
              "E2404 - Nao foi gerada uma NFS-e com o identificador de DPS informado"},
             {"unknown access key", kChave.c_str(), "", "E2220 - NFS-e não encontrada"}}) {
        EXPECT_EQ(api_->Consultar(c.numeroNFSe, c.numeroRps, "1", "", ""), "") << c.nome;
        ASSERT_EQ(api_->RetornoWS.Count(), 1) << c.nome;
        EXPECT_EQ(api_->RetornoWS.Items(0).Status, "ERRO") << c.nome;
        EXPECT_EQ(api_->RetornoWS.Items(0).Motivo, c.motivo) << c.nome;
    }
}

// ---- cancel ----------------------------------------------------------------------------------

TEST_F(NacionalApiTest, CancelPostsASignedEventRequestToTheKeysEventsAddress) {
    // Builds the analysis event from the cancellation one. Matching "e101101>" without the opening
    // bracket changes both the start and the end tag, which is why all occurrences are replaced;
    // the description is changed once.
    const std::string analise = rtl::StringReplace(
        rtl::StringReplace(Evento(), "e101101>", "e101103>", rtl::rfReplaceAll), "Cancelamento de NFS-e",
        "Solicitacao de Analise Fiscal para Cancelamento de NFS-e", rtl::rfNone);
    struct Caso {
        const char* nome;
        const char* cidade;
        CannedAnswer resposta;
        const char* evento;  // the event element the request carries
        const char* status;
        const char* motivo;
        const char* dataCancelamento;
    };
    // The city decides which event is sent. NACIONALANALISE asks for an analysis, so an accepted
    // request ends as EMPROCESSAMENTO with no cancellation date, because the invoice is not
    // cancelled yet.
    const std::vector<Caso> casos{
        {"cancelled", "NACIONALAPI", CannedAnswer::GzipBase64Json("eventoXmlGZipB64", Evento()), "e101101",
         "SUCESSO", "", "2024-05-11T08:00:00-03:00"},
        {"refused", "NACIONALAPI",
         CannedAnswer::Json(R"({"erro":{"codigo":"E0840","descricao":"NFS-e já cancelada"}})", 400), "e101101",
         "ERRO", "E0840 - NFS-e já cancelada", ""},
        {"fiscal analysis requested", "NACIONALANALISE", CannedAnswer::GzipBase64Json("eventoXmlGZipB64", analise),
         "e101103", "EMPROCESSAMENTO", "Solicitação de análise fiscal do cancelamento registrada", ""},
    };
    for (const Caso& c : casos) {
        // Has to come before CancelarNota, as the event element expected below depends on the
        // selected city.
        api_->SetCidade(c.cidade);
        server_.ClearRoutes();
        server_.ClearRequests();
        server_.Route("POST", "/nfse/" + kChave + "/eventos", "", c.resposta);
        // A refusal by the service must come back as a record, not as an exception. Of the
        // argument, the part before the bar is what appears in the path and in chNFSe.
        EXPECT_NO_THROW(api_->CancelarNota(kChave + "|17_25_1_")) << c.nome;

        const std::vector<RecordedRequest> pedidos = server_.Requests();
        ASSERT_EQ(pedidos.size(), 1u) << c.nome;
        EXPECT_EQ(pedidos[0].method + " " + pedidos[0].path, "POST /nfse/" + kChave + "/eventos") << c.nome;
        EXPECT_NE(pedidos[0].clientCertSubject.find(TestPki::kClientCnpj), std::string::npos) << c.nome;
        const std::string pedido = testing::UnpackJsonMember(pedidos[0].body, kMembroEventoNacional);
        EXPECT_TRUE(EsquemaAceita("pedRegEvento_v1.01.xsd", pedido)) << c.nome;
        EXPECT_TRUE(AssinaturaAceita("infPedReg", pedido)) << c.nome;
        EXPECT_NE(pedido.find("<chNFSe>" + kChave + "</chNFSe>"), std::string::npos) << c.nome;
        EXPECT_NE(pedido.find(std::string("<") + c.evento + ">"), std::string::npos) << c.nome;

        ASSERT_EQ(api_->RetornoWS.Count(), 1) << c.nome;
        const TconverterX& r = api_->RetornoWS.Items(0);
        EXPECT_EQ(r.Status, c.status) << c.nome;
        // The reason is compared for refused and pending rows; a successful cancellation may carry
        // a text that the row does not fix.
        if (r.Status != "SUCESSO") {
            EXPECT_EQ(r.Motivo, c.motivo) << c.nome;
        }
        EXPECT_EQ(r.DataCancelamento, c.dataCancelamento) << c.nome;
    }
}

// The shipped event templates, which the national-layout collections other than "Nacional"
// build their requests from, give requests the schema and xmlsec1 accept.
TEST_F(NacionalApiTest, ShippedEventTemplatesMakeSchemaValidSignedRequests) {
    for (const auto& [cidade, evento] : std::vector<std::pair<const char*, const char*>>{
             {"NACIONALAPI", "<e101101>"}, {"NACIONALANALISE", "<e101103>"}}) {
        // The request is built directly and nothing is posted, so the city must be selected and
        // the operation prepared here before MontarCancela is called.
        api_->SetCidade(cidade);
        api_->PrepararOperacao();
        const std::string pedido =
            MontarCancela(api_->ComponenteNFSe(), kChave, "1", "Serviço não foi prestado ao tomador");
        EXPECT_TRUE(EsquemaAceita("pedRegEvento_v1.01.xsd", pedido)) << cidade;
        EXPECT_TRUE(AssinaturaAceita("infPedReg", pedido)) << cidade;
        EXPECT_NE(pedido.find(evento), std::string::npos) << cidade << pedido;
    }
}

}  // namespace
}  // namespace kvo
