// CittaWeb20 against a fake national-style service: the answer post-processor (the invoice
// fetched from the address in the answer, only over HTTPS from the city's own service hosts,
// with its status text; the whole answer; the two error shapes), the send that answers the
// sent DPS on success, the signed cancellation event (schema and xmlsec1), the print link and
// the two operations not offered.
#include <gtest/gtest.h>

#include "collections/abrasf2/kvoCittaWeb20Collection.h"
#include "collections/abrasf2/nacional_colecao_fixture.h"
#include "engine/kvoCustomNFSe.h"

namespace kvo::testing {
namespace {

using kvoNFSeException::EkvoNFSeEnvioAssincronoInexistente;
using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;

// Each test starts with the inherited setup, then selects the CittaWeb20 collection, so the
// commands run through Run are that collection's and server_ stands in for the city's service.
class CittaWeb20Test : public NacionalColecaoTest {
protected:
    void SetUp() override {
        NacionalColecaoTest::SetUp();
        // The cancellation test unpacks the posted event from a member of this same name, so the
        // two must change together.
        membroEvento_ = "eventoXmlGZipB64";
        UsarColecao("CittaWeb20");
    }
    // Installs aJson as the service's answer to the query for kChaveTeste and runs that query, so
    // what comes back is the answer after post-processing. The loops below call it again and again
    // with different answers, so they depend on the latest registration for a path being the one
    // served.
    std::string Consultar(const std::string& aJson) {
        server_.Route("GET", "/nfse/" + kChaveTeste, "", CannedAnswer::Json(aJson));
        return Run("ConsultarNFSe", {{"NumeroNFSe", kChaveTeste}});
    }
};

TEST_F(CittaWeb20Test, TableAndTheOperationsNotOffered) {
    // Comparing class names shows which implementation an alias resolves to. An alias that fell
    // back to another collection's command would fail here even if that command could run.
    const std::pair<const char*, const char*> linhas[] = {
        {"EnviarLoteRPS", "TkvoEnviarLoteRPSCittaWeb20"},
        {"CancelarNFSe", "TkvoCancelarNFSeCittaWeb20"},
        {"ConsultarNFSe", "TkvoConsultarNFSeCittaWeb20"},
        {"ObterLinkImpressaoNfse", "TkvoObterLinkImpressaoNFSeCittaWeb20"},
        {"EnviarSincrono_ViaProxy", "TkvoEnviarSincrono_ProxyNFSeCittaWeb20"},
    };
    for (const auto& [alias, classe] : linhas) EXPECT_STREQ(engine_->Comando(alias).ClassName(), classe) << alias;

    // The two refusals differ in exception type as well as in text, so each is caught by its own
    // type.
    EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>(
                  [&] { Run("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "1"}}); }),
              "Essa operação não é suportada para esta cidade.");
    EXPECT_EQ(MessageOf<EkvoNFSeEnvioAssincronoInexistente>([&] { Run("Enviar_ViaProxy", {{"XML", "<DPS/>"}}); }),
              "Envio Assíncrono de NFS-e não disponível para este padrão.");
    // Nothing recorded means that both refusals came before any request left the engine.
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CittaWeb20Test, AnIssuedInvoiceIsFetchedFromTheAddressInTheAnswer) {
    server_.Route("GET", "/xml/25", "", CannedAnswer::Success(NfseTeste()));
    // The answer carries only a status and an address, so the invoice compared below can only have
    // come from the second request.
    const std::string resposta = Consultar("{\"status\":\"Emitida\",\"url\":\"" + server_.Url("/xml/25") + "\"}");
    // The status text of the answer is added to the fetched invoice as xStat, directly after the
    // first closing cStat tag, and the result is then compressed. With status "Emitida" the text
    // becomes </cStat><xStat>Emitida</xStat>. The expected value repeats those steps in the same
    // order.
    EXPECT_EQ(resposta, TkvoCustomNFSe::CompressXML(
                            rtl::StringReplace(NfseTeste(), "</cStat>", "</cStat><xStat>Emitida</xStat>", rtl::rfNone)));
    const auto pedidos = server_.Requests();
    // Request 0 is the query and request 1 the fetch. The assertion stops the test before the
    // indexing below could run past the end.
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[1].path, "/xml/25");
    // The fetch must present the client certificate too, which is recognised by the CNPJ in its
    // subject.
    EXPECT_NE(pedidos[1].clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);
}

TEST_F(CittaWeb20Test, AnAddressOffTheCitysHostsOrWithoutTlsIsNeverFetched) {
    const std::string alheios[] = {
        "http://127.0.0.1:" + std::to_string(server_.Port()) + "/xml/25",
        "https://localhost:" + std::to_string(server_.Port()) + "/xml/25",
        "https://user@127.0.0.1:" + std::to_string(server_.Port()) + "/xml/25",
    };
    for (const std::string& url : alheios) {
        SCOPED_TRACE(url);
        // Cleared on each pass so that the count below covers this address alone.
        server_.ClearRequests();
        const std::string json = "{\"status\":\"EMITIDA\",\"url\":\"" + url + "\"}";
        // The answer is kept as it came, and the failure goes to the error log.
        EXPECT_EQ(Consultar(json), "<XmlRetorno><status>EMITIDA</status><url>" + url + "</url></XmlRetorno>");
        // The one request is the query itself; a second one would be the fetch.
        EXPECT_EQ(server_.Requests().size(), 1u);
    }
}

TEST_F(CittaWeb20Test, AnswersWithoutAnAddressOrWithErrors) {
    struct Caso {
        const char* nome;
        std::string json;
        std::string esperado;
    };
    // Without an error, each JSON member becomes an element in its original order. With an Erros
    // member only that branch is kept, followed by a line break, and the status is dropped.
    // Otherwise a description is built from the message, a space and the detail: "a & b" and "c"
    // give "a &amp; b c", while "falhou" without a detail keeps its trailing space. The stack
    // trace is left out, and a missing code becomes E9999.
    const Caso casos[] = {
        {"processed, the whole answer", R"({"statusProcessamento":"Lote processado","numero":"7"})",
         "<XmlRetorno><statusProcessamento>Lote processado</statusProcessamento><numero>7</numero></XmlRetorno>"},
        {"error list", R"({"status":"ERRO","Erros":{"Codigo":"E1","Descricao":"x"}})",
         "<XmlRetorno><Erros><Codigo>E1</Codigo><Descricao>x</Descricao></Erros>\r\n</XmlRetorno>"},
        {"code, message and stack trace", R"({"code":"500","message":"falhou","stackTrace":"at x.y"})",
         "<XmlRetorno><Erros><Codigo>500</Codigo><Descricao>falhou </Descricao></Erros></XmlRetorno>"},
        {"no code", R"({"mensagem":"a & b","detalhe":"c"})",
         "<XmlRetorno><Erros><Codigo>E9999</Codigo><Descricao>a &amp; b c</Descricao></Erros></XmlRetorno>"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(Consultar(c.json), c.esperado);
    }
}

TEST_F(CittaWeb20Test, ASuccessfulSendAnswersTheDpsItSent) {
    const std::string dps = DpsAssinada();
    // The status holds more than the word PROCESSADO, so success cannot depend on the whole text
    // being equal to it.
    server_.Route("POST", "/dps", "", CannedAnswer::Json(R"({"statusProcessamento":"PROCESSADO com sucesso"})"));
    const std::string resposta = Run("EnviarLoteRPS", {{"XML", dps}});
    // The service's JSON holds no DPS, so a signed document in the result has to be the one that
    // was sent. Its signature would no longer verify if the signed content had changed on the way.
    EXPECT_TRUE(VerificarAssinatura(resposta, "infDPS").ok) << resposta;
    EXPECT_NE(resposta.find("<nDPS>25</nDPS>"), std::string::npos) << resposta;
    // The posted copy is unpacked and verified as well, since packing it into the JSON member must
    // leave the signed content intact.
    EXPECT_TRUE(VerificarAssinatura(UnpackJsonMember(UnicoPedido().body, kMembroDpsNacional), "infDPS").ok);

    // The word SUCESSO alone does not count as success. The answer has no code, so the error takes
    // E9999 and the status text as its description, and the DPS is not returned.
    server_.Route("POST", "/dps", "", CannedAnswer::Json(R"({"statusProcessamento":"SUCESSO parcial"})"));
    EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}}),
              "<XmlRetorno><Erros><Codigo>E9999</Codigo><Descricao>SUCESSO parcial</Descricao></Erros></XmlRetorno>");
}

TEST_F(CittaWeb20Test, CancellationIsASignedEventTheSchemaAccepts) {
    server_.Route("POST", "/cancel/" + kChaveTeste, "", CannedAnswer::Json(R"({"status":"CANCELADA"})"));
    // The motive contains angle brackets and quotes on purpose: put into the event unescaped, they
    // would break the XML or add an element.
    EXPECT_EQ(Run("CancelarNFSe", {{"NumeroNFSe", kChaveTeste}, {"CodigoCancelamento", "1"},
                                   {"MotivoCancelamento", "Erro <de> \"emissao\""}}),
              "<XmlRetorno><status>CANCELADA</status></XmlRetorno>");
    const std::string evento = UnpackJsonMember(UnicoPedido().body, "eventoXmlGZipB64");
    const CommandResult assinatura = VerificarAssinatura(evento, "infEvento");
    EXPECT_TRUE(assinatura.ok) << assinatura.output << evento;
    const CommandResult esquema = ValidarEsquema(evento, "evento_v1.01.xsd");
    EXPECT_TRUE(esquema.ok) << esquema.output << evento;
    // The Id is EVT, then the invoice key, then 101101001, which ties the event to the invoice
    // named in the command.
    EXPECT_EQ(NodeText(evento, "//*[local-name()='infEvento']/@Id"), "EVT" + kChaveTeste + "101101001");
    // NodeText gives the text after parsing, so equality with the raw motive means that it was
    // escaped exactly once. Escaped twice, it would read back with &lt; in it.
    EXPECT_EQ(NodeText(evento, "//*[local-name()='xMotivo']"), "Erro <de> \"emissao\"");
    // The moment changes from run to run, so only the offset at its end is compared.
    EXPECT_TRUE(rtl::EndsText("-03:00", NodeText(evento, "//*[local-name()='dhEvento']")));
}

TEST_F(CittaWeb20Test, PrintLinkIsTheProvidersPdfAddress) {
    // The invoice starts with an XML declaration, which must not hinder reading it. Its key, 123,
    // is what ends up in the path /nfse/123/pdf.
    const std::string nfse = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + NfseTeste("123");
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", nfse}}), server_.Url("/nfse/123/pdf"));
    // A document without an invoice raises an error whose text joins the general failure and its
    // cause, and the whole text is compared.
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("ObterLinkImpressaoNfse", {{"XML", "<Erros/>"}}); }),
              "Ocorreu um erro ao obter link de impressao: Erro ao obter o link da nfse. Verifique o parametro Xml.");
}

}  // namespace
}  // namespace kvo::testing
