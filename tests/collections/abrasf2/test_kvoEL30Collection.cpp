// EL30 against a fake national-style service: the token in every address (URL-encoded, never in
// a message), the packed DPS and template event posted as JSON whatever the payload setting,
// the answer post-processor (packed invoice with its cancellation event found over the event
// types, in-processing and cancelled answers, errors with the answer's header), the NFS-e
// query's pointer to the query by protocol and the unified batch query's character references.
#include <gtest/gtest.h>

#include "collections/abrasf2/kvoEL30Collection.h"
#include "collections/abrasf2/nacional_colecao_fixture.h"
#include "engine/kvoCustomNFSe.h"

namespace kvo::testing {
namespace {

using kvoNFSeException::EkvoException;
using kvoNFSeException::EkvoNFSeCheckParams;

// The value has blanks at both ends, one inside and an ampersand, so that trimming and encoding
// are both put to the test.
constexpr const char* kToken = "Senha= t0k&n 1 ";
// This is the same token as a query: outer blanks removed, "&" as %26 so that it does not start a
// new parameter, and the inner blank as "+".
constexpr const char* kTokenNaUrl = "token=t0k%26n+1";

// SetUp selects EL30 after the base preparation. The tests pass the token through Extras on each
// run, so a test can leave it out to see the refusal.
class EL30Test : public NacionalColecaoTest {
protected:
    void SetUp() override {
        NacionalColecaoTest::SetUp();
        UsarColecao("EL30");
    }
};

TEST_F(EL30Test, TableReplacesTheNationalCommands) {
    const std::pair<const char*, const char*> linhas[] = {
        {"EnviarLoteRPS", "TkvoEnviarDPSNFSeEL30"},
        {"CancelarNFSe", "TkvoCancelarNFSeEL30"},
        {"ConsultarNFSe", "TkvoConsultarNFSeEL30"},
        {"ConsultarNFSePorRPS", "TkvoConsultarNFSePorRpsEL30"},
        {"ConsultarNFSePorRPS_ViaProxy", "TkvoConsultarNFSePorRpsProxyEL30"},
        {"ConsultarLoteRPS", "TkvoConsultarLoteNFSeEL30"},
        {"Enviar_ViaProxy", "TkvoEnviarProtocolo_ProxyNFSeEL30"},
        {"ConsultarLote_ViaProxy", "TkvoConsultarLoteProtocolo_ProxyNFSeEL30"},
    };
    // The reported class name shows which command answers the alias, and the alias in the message
    // tells which row failed.
    for (const auto& [alias, classe] : linhas) EXPECT_STREQ(engine_->Comando(alias).ClassName(), classe) << alias;
}

TEST_F(EL30Test, EveryRestCommandNeedsTheTokenBeforeAnythingIsSent) {
    // The parameters are the least each command takes. A bare <DPS/> is enough, because the
    // missing token has to be noticed before the document is used.
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> comandos[] = {
        {"EnviarLoteRPS", {{"XML", "<DPS/>"}}},
        {"ConsultarNFSe", {{"NumeroNFSe", kChaveTeste}}},
        {"ConsultarNFSePorRPS", {{"NumeroRPS", "25"}, {"SerieRPS", "1"}}},
        {"ConsultarLoteRPS", {{"PROTOCOLO", kIdDpsTeste}}},
        {"CancelarNFSe", {{"NumeroNFSe", kChaveTeste}}},
    };
    for (const auto& [alias, parametros] : comandos) {
        // The table is const, so each row is copied before Extras is added.
        auto comParametros = parametros;
        // Extras is present but holds another key, so the error must come from the missing Senha
        // and not from empty Extras.
        comParametros.emplace_back("Extras", "Outra=1");
        EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run(alias, comParametros); }),
                  "Parâmetro Extra \"Senha\" não possui valor")
            << alias;
    }
    // Checked after the loop, this covers all the commands at once: not one of them may reach the
    // service before its token check fails.
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(EL30Test, SendPostsThePackedDpsWithTheTokenAndReportsTheDpsIdAsProtocol) {
    const std::string dps = DpsAssinada();
    // The answer has an empty invoice and a DPS id, as for a document that has been accepted but
    // not yet issued. The unified send then returns the id alone, which the caller can use as the
    // protocol for later queries.
    server_.Route("POST", "/dps", "", CannedAnswer::Json("{\"idDPS\":\"" + kIdDpsTeste + "\",\"nfseXmlGZipB64\":\"\"}"));
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", dps}, {"Extras", kToken}}), kIdDpsTeste);
    const RecordedRequest pedido = UnicoPedido();
    EXPECT_EQ(pedido.query, kTokenNaUrl);
    // The token belongs in the address, so the Authorization header must stay empty.
    EXPECT_EQ(pedido.Header("Authorization"), "");
    EXPECT_EQ(pedido.Header("Content-Type"), "application/json");
    EXPECT_TRUE(VerificarAssinatura(UnpackJsonMember(pedido.body, kMembroDpsNacional), "infDPS").ok);

    // JSON whatever the payload setting says.
    Chaves("Nacional_FormatoPayload=xml");
    // The first send is still recorded; clearing it lets UnicoPedido find just the second.
    server_.ClearRequests();
    Run("EnviarLoteRPS", {{"XML", dps}, {"Extras", kToken}});
    EXPECT_EQ(UnicoPedido().Header("Content-Type"), "application/json");
}

TEST_F(EL30Test, ATransportFailureNeverShowsTheToken) {
    // The error body repeats the token both plain and encoded, so a message that quotes the body
    // would expose it in one form or the other.
    server_.Route("GET", "/nfse/" + kChaveTeste, "", CannedAnswer::Html("t0k&n 1 t0k%26n+1", 500));
    const std::string erro =
        MessageOf<EkvoException>([&] { Run("ConsultarNFSe", {{"NumeroNFSe", kChaveTeste}, {"Extras", kToken}}); });
    // Without this check a run that threw nothing would pass the next line, since "<no exception>"
    // does not contain the token either.
    EXPECT_NE(erro, "<no exception>");
    // Both forms start with "t0k", so one search covers the plain and the encoded token.
    EXPECT_EQ(erro.find("t0k"), std::string::npos) << erro;
}

TEST_F(EL30Test, AnswersAreBroughtIntoTheProvidersShape) {
    // The fragment ends in a comma so that rows can put it in front of further JSON members.
    const std::string cabecalho = "\"tipoAmbiente\":\"2\",\"versaoAplicativo\":\"v1\",";
    // Two rows share this result: the in-processing text in mixed case with brackets and blanks,
    // and an empty invoice next to a DPS id, must look the same to the caller.
    const std::string emProcessamento = "<XmlRetorno><tipoAmbiente>2</tipoAmbiente><versaoAplicativo>v1</versaoAplicativo>"
                                        "<idDPS>" + kIdDpsTeste + "</idDPS><descricao>em processamento adn nacional"
                                        "</descricao></XmlRetorno>";
    struct Caso {
        const char* nome;
        std::string json;
        std::string esperado;
    };
    // An empty member means different things by name: an empty nfseXmlGZipB64 with an id is an
    // invoice in processing, an empty eventoXmlGZipB64 a completed cancellation. An error list
    // keeps its codes behind the header fields, with a line break after the entry that must match
    // exactly. A lone "mensagem" becomes error P9999.
    const Caso casos[] = {
        {"in processing, any case and blanks",
         "{" + cabecalho + "\"idDPS\":\"" + kIdDpsTeste + "\",\"nfseXmlGZipB64\":\" <EM processamento ADN Nacional> \"}",
         emProcessamento},
        {"no invoice yet", "{" + cabecalho + "\"idDPS\":\"" + kIdDpsTeste + "\",\"nfseXmlGZipB64\":\"\"}", emProcessamento},
        {"cancelled event", R"({"eventoXmlGZipB64":""})", "<XmlRetorno><Cancelado>true</Cancelado></XmlRetorno>"},
        {"errors with the header",
         "{" + cabecalho + R"("erros":[{"codigo":"E1","descricao":"a"}]})",
         "<XmlRetorno><tipoAmbiente>2</tipoAmbiente><versaoAplicativo>v1</versaoAplicativo><erros><codigo>E1</codigo>"
         "<descricao>a</descricao></erros>\r\n</XmlRetorno>"},
        {"anything else", R"({"mensagem":"falhou"})",
         "<XmlRetorno><erros><codigo>P9999</codigo><descricao>falhou</descricao></erros></XmlRetorno>"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The address stays the same for all rows, so setting it again swaps in the next answer.
        server_.Route("GET", "/dps/" + kIdDpsTeste, "", CannedAnswer::Json(c.json));
        EXPECT_EQ(Run("ConsultarNFSePorRPS", {{"NumeroRPS", "25"}, {"SerieRPS", "1"}, {"Extras", kToken}}), c.esperado);
    }
}

TEST_F(EL30Test, APackedInvoiceGetsItsCancellationEventFromTheFirstTypeThatHasOne) {
    server_.Route("GET", "/nfse/" + kChaveTeste, "",
                  CannedAnswer::Json("{\"chaveAcesso\":\"" + kChaveTeste + "\",\"nfseXmlGZipB64\":\"" +
                                     GzipBase64(NfseTeste()) + "\"}"));
    // The lookup addresses continue with the event type and the number 1, as in 101101/1.
    const std::string eventos = "/eventos/" + kChaveTeste + "/eventos/";
    // The first type has no event and says so with a status inside the JSON, so the search has to
    // go on to 101102, which has one.
    server_.Route("GET", eventos + "101101/1", "", CannedAnswer::Json(R"({"status":404})"));
    server_.Route("GET", eventos + "101102/1", "",
                  CannedAnswer::Json(R"({"eventos":[{"tipoEvento":"101102","numeroPedidoRegistroEvento":"1",)"
                                     R"("dataHoraRecebimento":"2024-05-11T10:00:00-03:00"}]})"));
    // The expected element carries the type, number and time of the event found, copied from the
    // members of the JSON answer.
    const std::string evento =
        "<EventoCancelamento><TipoEvento>101102</TipoEvento><NumeroEvento>1</NumeroEvento>"
        "<DataHoraEvento>2024-05-11T10:00:00-03:00</DataHoraEvento></EventoCancelamento>";
    // The event goes in just before the closing NFSe tag. The expected text passes through
    // CompressXML as well, because the command returns its XML in that form.
    EXPECT_EQ(Run("ConsultarNFSe", {{"NumeroNFSe", kChaveTeste}, {"Extras", kToken}}),
              TkvoCustomNFSe::CompressXML(rtl::StringReplace(NfseTeste(), "</NFSe>", evento + "</NFSe>", rtl::rfNone)));
    const auto pedidos = server_.Requests();
    // ASSERT guards the indexing below. Three requests are the invoice, 101101 and 101102; a
    // fourth would mean that the search went on after finding an event.
    ASSERT_EQ(pedidos.size(), 3u);
    EXPECT_EQ(pedidos[0].query, kTokenNaUrl);
    EXPECT_EQ(pedidos[1].query, "") << "the events lookup carries no token";

    // An invoice still in processing points to the query by protocol.
    server_.Route("GET", "/nfse/" + kChaveTeste, "", CannedAnswer::Json("{\"idDPS\":\"X\",\"nfseXmlGZipB64\":\"\"}"));
    // The RPS query reports such an answer as in processing, with its id. The query by invoice key
    // turns it into error P9999, which tells the user to query by protocol.
    EXPECT_EQ(Run("ConsultarNFSe", {{"NumeroNFSe", kChaveTeste}, {"Extras", kToken}}),
              "<XmlRetorno><erros><codigo>P9999</codigo><descricao>Nota ainda nao processada pelo Ambiente Nacional. "
              "Utilize a consulta por protocolo.</descricao></erros></XmlRetorno>");
}

TEST_F(EL30Test, CancellationPostsTheSignedTemplateEventPacked) {
    const std::string caminho = "/cancel/" + kChaveTeste + "/eventos";
    // The empty event member is what the result below is built from: it must come back as
    // Cancelado true.
    server_.Route("POST", caminho, "", CannedAnswer::Json(R"({"eventoXmlGZipB64":""})"));
    EXPECT_EQ(Run("CancelarNFSe", {{"NumeroNFSe", kChaveTeste}, {"CodigoCancelamento", "1"}, {"Extras", kToken}}),
              "<XmlRetorno><Cancelado>true</Cancelado></XmlRetorno>");
    const RecordedRequest pedido = UnicoPedido();
    EXPECT_EQ(pedido.path, caminho);
    EXPECT_EQ(pedido.query, kTokenNaUrl);
    // The signature and the schema are checked on the unpacked event, because the posted body is
    // JSON around the packed text.
    const std::string enviado = UnpackJsonMember(pedido.body, kMembroEventoNacional);
    EXPECT_TRUE(VerificarAssinatura(enviado, "infPedReg").ok) << enviado;
    const CommandResult esquema = ValidarEsquema(enviado, "pedRegEvento_v1.01.xsd");
    EXPECT_TRUE(esquema.ok) << esquema.output << enviado;
}

TEST_F(EL30Test, BatchQueryReadsTheDpsByProtocolAndWritesCharacterReferences) {
    // The message contains markup characters to show how they are escaped: "a<b>" must come out as
    // a&#60;b&#62;, with numeric references and not &lt; and &gt;.
    server_.Route("GET", "/dps/" + kIdDpsTeste, "", CannedAnswer::Json(R"({"mensagem":"a<b>"})"));
    EXPECT_EQ(Run("ConsultarLote_ViaProxy", {{"Protocolo", kIdDpsTeste}, {"Extras", kToken}}),
              "<XmlRetorno><erros><codigo>P9999</codigo><descricao>a&#60;b&#62;</descricao></erros></XmlRetorno>");
    EXPECT_EQ(UnicoPedido().query, kTokenNaUrl);

    // The batch query's request has been checked, so it is cleared before the next command sends
    // its own.
    server_.ClearRequests();
    server_.Route("GET", "/dps/" + kIdDpsTeste, "", CannedAnswer::Json(R"({"mensagem":"ok"})"));
    // Number 25 and series 1 must lead to the same DPS address that the protocol gave above. The
    // result is dropped, as this part checks that the unified query also sends the token.
    Run("ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "25"}, {"SerieRPS", "1"}, {"Extras", kToken}});
    EXPECT_EQ(UnicoPedido().query, kTokenNaUrl);
}

}  // namespace
}  // namespace kvo::testing
