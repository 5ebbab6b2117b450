// DSF30 against a fake national-style service: the signed DPS posted packed (the service double
// checks its schema and signature) or as XML, the provider's answer builder ("erros" with
// "codigo"/"mensagem", the packed invoice or event), the national cancellation event and its
// address, the queries, and the RQ4 generation's one-RPS, synchronous-only rules.
#include <gtest/gtest.h>

#include "collections/abrasf2/kvoDSF30Collection.h"
#include "collections/abrasf2/nacional_colecao_fixture.h"

namespace kvo::testing {
namespace {

using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;

// SetUp runs before each test of this fixture, so a test body starts with DSF30 already selected
// by UsarColecao. A test that needs other settings calls Chaves afterwards, and routes are set on
// server_ in the test itself.
class DSF30Test : public NacionalColecaoTest {
protected:
    void SetUp() override {
        // An override does not run its base version by itself, so without this call the shared
        // preparation would be skipped.
        NacionalColecaoTest::SetUp();
        UsarColecao("DSF30");
    }
};

TEST_F(DSF30Test, TableReplacesTheNationalCommands) {
    // Each row pairs an alias with the class name the engine must report for it. A command
    // inherited unchanged from another table would report a different name and fail its row.
    const std::pair<const char*, const char*> linhas[] = {
        {"EnviarLoteRPS", "TkvoEnviarDpsDSF30"},
        {"CancelarNFSe", "TkvoCancelarNFSeDSF30"},
        {"ConsultarNFSe", "TkvoConsultarNFSeDSF30"},
        {"ConsultarNFSePorRPS", "TkvoConsultarNFSePorRpsDSF30"},
        {"ConsultarLoteRPS", "TkvoConsultarLoteRpsDSF30"},
        {"Enviar_ViaProxy", "TkvoEnviar_ProxyNFSeDSF30"},
        {"GerarXMLPorRQ4_ViaProxy", "TkvoGerarXMLPorRQ4_ProxyNFSeDSF30"},
        {"AssinarXML", "TkvoAssinar_NFSeNacional_SignerX"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses. The alias goes into the message because all rows fail on the same source line.
    for (const auto& [alias, classe] : linhas) EXPECT_STREQ(engine_->Comando(alias).ClassName(), classe) << alias;
}

TEST_F(DSF30Test, SendPostsThePackedSignedDpsAndReadsTheProvidersAnswers) {
    // The signature and the schema are checked on the input before it is sent, so a failure here
    // points at the DPS and not at the send command.
    const std::string dps = DpsAssinada();
    EXPECT_TRUE(VerificarAssinatura(dps, "infDPS").ok);
    const CommandResult esquema = ValidarEsquema(dps, "DPS_v1.01.xsd");
    EXPECT_TRUE(esquema.ok) << esquema.output;

    // The packed invoice starts with an XML declaration, while the result expected below is
    // NfseTeste() alone. Unpacking must therefore also drop the declaration.
    server_.Route("POST", "/dps", "",
                  CannedAnswer::GzipBase64Json("nfseXmlGZipB64", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + NfseTeste()));
    // The Senha value from Extras must turn up below in the Authorization header exactly as given,
    // with no scheme word before it.
    EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}, {"Extras", "Senha=chave-1"}}), NfseTeste());
    const RecordedRequest pedido = UnicoPedido();
    EXPECT_EQ(pedido.Header("Content-Type"), "application/json");
    EXPECT_EQ(pedido.Header("Authorization"), "chave-1");
    // The request must also carry the client certificate, recognised by the test CNPJ inside its
    // subject. The search allows other text around the number.
    EXPECT_NE(pedido.clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);

    struct Caso {
        const char* nome;
        CannedAnswer resposta;
        std::string esperado;
    };
    // The first row keeps the order E1, E2, moves "mensagem" into Descricao and escapes "a & b" as
    // "a &amp; b", although the status is 400. In the second row the single "erro" object is not
    // an "erros" list, so its code X and its text are dropped and the fixed E999 message takes
    // their place.
    const Caso casos[] = {
        {"two errors, in order",
         CannedAnswer::Json(R"({"erros":[{"codigo":"E1","mensagem":"a & b"},{"codigo":"E2","mensagem":"c"}]})", 400),
         "<DPSRetorno><ListaMensagemRetorno><MensagemRetorno><Codigo>E1</Codigo><Descricao>a &amp; b</Descricao>"
         "</MensagemRetorno><MensagemRetorno><Codigo>E2</Codigo><Descricao>c</Descricao></MensagemRetorno>"
         "</ListaMensagemRetorno></DPSRetorno>"},
        {"no error list",
         CannedAnswer::Json(R"({"erro":{"codigo":"X","descricao":"ignored"}})"),
         "<DPSRetorno><ListaMensagemRetorno><MensagemRetorno><Codigo>E999</Codigo><Descricao>Erro desconhecido, "
         "entre em contato com o suporte técnico.</Descricao></MensagemRetorno></ListaMensagemRetorno></DPSRetorno>"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Setting the same method and address again makes the next send receive this row's answer
        // in place of the previous one.
        server_.Route("POST", "/dps", "", c.resposta);
        EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}}), c.esperado);
    }

    // An HTML body is not JSON, so it must raise an exception and not become the E999 answer that
    // unknown JSON gets.
    server_.Route("POST", "/dps", "", CannedAnswer::Html("<html>erro</html>"));
    const std::string erro = MessageOf<EkvoNFSeException>([&] { Run("EnviarLoteRPS", {{"XML", dps}}); });
    // StartsStr takes the prefix first. Comparing the start alone leaves the detail after it free
    // to vary with the parser's message.
    EXPECT_TRUE(rtl::StartsStr("Ocorreu um erro inesperado ao obter o XML de Resposta. ", erro)) << erro;
}

TEST_F(DSF30Test, PlainXmlPayloadPostsTheDpsItselfAndTheAnswerIsStillJson) {
    // The blanks around the value are deliberate: " XML " must still select the XML body.
    Chaves("Nacional_FormatoPayload= XML ");
    const std::string dps = DpsAssinada();
    // The answer stays packed JSON, because the setting changes what is posted and not how the
    // reply is read.
    server_.Route("POST", "/dps", "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", NfseTeste()));
    EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}}), NfseTeste());
    const RecordedRequest pedido = UnicoPedido();
    EXPECT_EQ(pedido.Header("Content-Type"), "application/xml");
    // The body is verified directly, without UnpackJsonMember, since here it has to be the signed
    // DPS itself.
    EXPECT_TRUE(VerificarAssinatura(pedido.body, "infDPS").ok) << pedido.body;
}

TEST_F(DSF30Test, CancellationPostsTheSignedNationalEventToTheKeysEvents) {
    const std::string evento = "<evento xmlns=\"http://www.sped.fazenda.gov.br/nfse\"/>";
    struct Caso {
        const char* chaves;
        std::string caminho;
    };
    // With the setting absent or 0 the invoice key is part of the address; with 1 the address is
    // just /cancel/eventos. The last row's setting stays in force after the loop, and the final
    // check of this test depends on that, so keep it last.
    const Caso casos[] = {
        {"", "/cancel/" + kChaveTeste + "/eventos"},
        {"CancelamentoSemChaveNaUrl=0", "/cancel/" + kChaveTeste + "/eventos"},
        {"CancelamentoSemChaveNaUrl=1", "/cancel/eventos"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.chaves);
        Chaves(c.chaves);
        // Earlier rows have already sent requests. Clearing them leaves UnicoPedido with the
        // single one of this row.
        server_.ClearRequests();
        server_.Route("POST", c.caminho, "", CannedAnswer::GzipBase64Json("eventoXmlGZipB64", evento));
        EXPECT_EQ(Run("CancelarNFSe", {{"NumeroNFSe", kChaveTeste}, {"CodigoCancelamento", "1"}}), evento);
        const RecordedRequest pedido = UnicoPedido();
        EXPECT_EQ(pedido.path, c.caminho);
        // The event travels packed inside a JSON member, so the signature and the schema can be
        // checked only on the unpacked text.
        const std::string enviado = UnpackJsonMember(pedido.body, kMembroEventoNacional);
        EXPECT_TRUE(VerificarAssinatura(enviado, "infPedReg").ok) << enviado;
        const CommandResult esquema = ValidarEsquema(enviado, "pedRegEvento_v1.01.xsd");
        EXPECT_TRUE(esquema.ok) << esquema.output << enviado;
        // The run passes no reason text, so this sentence has to be supplied by the cancellation
        // command.
        EXPECT_NE(enviado.find("<xMotivo>NFSe cancelada a pedido do prestador.</xMotivo>"), std::string::npos);
    }

    // The address has no key because CancelamentoSemChaveNaUrl=1 remains from the last row. An
    // empty object holds neither event nor error list, which gives E999 again, this time under
    // EventoRetorno and not DPSRetorno.
    server_.Route("POST", "/cancel/eventos", "", CannedAnswer::Json("{}"));
    EXPECT_EQ(Run("CancelarNFSe", {{"NumeroNFSe", kChaveTeste}}),
              "<EventoRetorno><ListaMensagemRetorno><MensagemRetorno><Codigo>E999</Codigo><Descricao>Erro "
              "desconhecido, entre em contato com o suporte técnico.</Descricao></MensagemRetorno>"
              "</ListaMensagemRetorno></EventoRetorno>");
}

TEST_F(DSF30Test, QueriesReadTheInvoiceThroughTheProvidersBuilder) {
    // The key given as NumeroNFSe becomes the last part of the address, and the packed invoice
    // comes back unpacked.
    server_.Route("GET", "/nfse/" + kChaveTeste, "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", NfseTeste()));
    EXPECT_EQ(Run("ConsultarNFSe", {{"NumeroNFSe", kChaveTeste}}), NfseTeste());
    EXPECT_EQ(UnicoPedido().method, "GET");

    // Under these two settings the RPS query is answered from the DPS address. The caller gives
    // just number 25 and series 1, so the command has to work out the DPS id that the address
    // needs.
    Chaves("Nacional_ModoConsultaDps=2\nNacional_ConsultarEventos=0");
    server_.Route("GET", "/dps/" + kIdDpsTeste, "",
                  CannedAnswer::Json(R"({"erros":[{"codigo":"E404","mensagem":"DPS nao encontrada"}]})", 404));
    // Status 404 does not raise an exception here: the body has an "erros" list, which is turned
    // into the provider's XML like that of a refused send.
    EXPECT_EQ(Run("ConsultarNFSePorRPS", {{"NumeroRPS", "25"}, {"SerieRPS", "1"}}),
              "<DPSRetorno><ListaMensagemRetorno><MensagemRetorno><Codigo>E404</Codigo><Descricao>DPS nao "
              "encontrada</Descricao></MensagemRetorno></ListaMensagemRetorno></DPSRetorno>");
}

TEST_F(DSF30Test, UnifiedSendHandsTheSignedDpsOnUnchanged) {
    const std::string dps = DpsAssinada();
    server_.Route("POST", "/dps", "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", NfseTeste()));
    // The result is dropped on purpose, since this test looks at what was posted.
    Run("Enviar_ViaProxy", {{"XML", dps}});
    // No batch template around it: the DPS itself, its signature intact.
    const std::string enviado = UnpackJsonMember(UnicoPedido().body, kMembroDpsNacional);
    // LocalName leaves out a namespace prefix, so the check depends on the root element being a
    // DPS and not on how it is written.
    EXPECT_EQ(xml::Document(enviado).DocumentElement().LocalName(), "DPS");
    EXPECT_TRUE(VerificarAssinatura(enviado, "infDPS").ok) << enviado;
}

TEST_F(DSF30Test, Rq4GenerationTakesOneRpsAndOnlySynchronously) {
    const std::string sincrono = "EnvioSincrono=true";
    const std::string xml = Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", Amostra()}, {"Extras", sincrono}});
    // The first result is checked against the schema before it serves as the expected value of the
    // second run, so the two cannot merely agree on an invalid document.
    EXPECT_TRUE(ValidarEsquema(xml, "DPS_v1.01.xsd").ok) << xml;
    // The engine now generates with the synchronous mapping, which the collection ships.
    EXPECT_EQ(Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", Amostra()}, {"Extras", sincrono}}), xml);

    // Extras is filled but lacks EnvioSincrono=true, which shows that the refusal depends on that
    // key and not on Extras being empty.
    EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>(
                  [&] { Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", Amostra()}, {"Extras", "Delimitador=|"}}); }),
              "Geração de XML Assíncrono não disponível para o padrão DSF30.");

    // Two INCLUIRRPS lines are added to the sample, so the input asks for more than one RPS. It is
    // written to disk because the refusal expected next is for input given as a file path.
    const std::string lote = Amostra() + "\nINCLUIRRPS\nINCLUIRRPS\n";
    Write("lote.rq4", lote);
    EXPECT_EQ(MessageOf<EkvoNFSeException>(
                  [&] { Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", dir_ + "lote.rq4"}, {"Extras", sincrono}}); }),
              "Padrão DSF30 não aceita inclusão em lote.");
    // Text passed inline is not counted.
    EXPECT_NE(MessageOf<std::exception>(
                  [&] { Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", lote}, {"Extras", sincrono}}); }),
              "Padrão DSF30 não aceita inclusão em lote.");
}

}  // namespace
}  // namespace kvo::testing
