// The ModPublica collection: its table, answers re-serialised or repaired when a bare ampersand
// keeps them from parsing, the unified batch-query status rules, the unsigned cancellation with
// its reason (checked against the provider's 2.02 schema), the NFS-e query and the default RPS
// Id of generated batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collections/abrasf2/kvoModPublicaCollection.h"
#include "collections/collection_cases.h"
#include "support/abrasf_provider_extensions.h"

namespace kvo::testing {
namespace {

// Runs the ModPublica commands against the fake municipality, which gives canned answers and
// records what it is sent. SetUp selects the collection and maps the NFS-e query to the
// ConsultarNfsePorFaixa operation, which the query case expects to be called. One table checks how
// answers are read, and another checks the content of requests. ValidoNoEsquemaDoProvedor looks
// only at the most recent request, so it has to be called straight after the case it judges.
class ModPublicaTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("ModPublica", "SoapActionConsultarNfse=ConsultarNfsePorFaixa\n");
    }

    // The data document of the last request against the provider's published schema.
    ::testing::AssertionResult ValidoNoEsquemaDoProvedor() {
        return UltimoPedidoNoEsquema("ModPublica/nfse v2 02.xsd");
    }
};

TEST_F(ModPublicaTest, TheTableIsTheAbrasf22OneWithItsTwelveRowsInOrder) {
    // The whole table is written out: fourteen rows first, then the twelve of the test's name,
    // starting at RetornaStringQuebraDeLinha. The comparison covers order as well as content, so a
    // new command has to be entered here at its exact position.
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarNFSeServicoPrestado", "ConsultarNfseServicoTomado", "RetornaChave",
        "RetornaCampoComum", "ExtractEscapedContent", "CorrigirCaracteresXml", "ConsultarNotasTomadas",
        "AtualizarArquivosNFSe", "AssinarXML_ViaProxy", "Enviar_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
        "ConsultarNotasTomadas_ViaProxy",
        "RetornaStringQuebraDeLinha", "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSePorRPS", "ConsultarNFSe",
        "CancelarNFSe", "GerarRegisterXml", "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy",
        "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy", "CancelarNota_ViaProxy"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The expected text is four characters long, two backslash pairs, and contains no real line
    // break.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "\\s\\n");
}

TEST_F(ModPublicaTest, TheCaseTable) {
    const auto cabecalho = [](const char* tipo, const char* situacao) {
        // Captures by copy because the checker is called only when its case runs, after this
        // lambda has returned.
        return [=](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), tipo) << r;
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), situacao) << r;
        };
    };
    const std::vector<std::pair<std::string, std::string>> lote{{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}};
    // The first two rows belong together: a bare ampersand inside CDATA must be repaired, while an
    // answer that already parses must not be escaped a second time, or "A &amp; B" would no longer
    // read as "A & B". For batches, an invoice gives 4 and E178 gives 2, even in lower case and
    // with text after it. Situacao 2 with another error gives 3, its blanks ignored, and the same
    // error E10 without Situacao leaves the type undefined with 1.
    const std::vector<CasoColecao> casos{
        {"an answer with a bare ampersand is repaired before it is read", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta><![CDATA[<CompNfse><Discriminacao>A & B</Discriminacao></CompNfse>]]>"
         "</ConsultarNfseRpsResposta>",
         "ConsultarNfsePorRps", {},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "//Discriminacao"), "A & B") << r; }},
        {"a well-formed answer keeps its entities", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta><Discriminacao>A &amp; B &lt;C&gt;</Discriminacao></ConsultarNfseRpsResposta>",
         "ConsultarNfsePorRps", {},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "//*[local-name()='Discriminacao']"), "A & B <C>") << r; }},
        {"batch query: an invoice", "ConsultarLote_ViaProxy", lote,
         "<ConsultarLoteRpsResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>9</Numero></InfNfse></Nfse>"
         "</CompNfse></ListaNfse></ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", {}, cabecalho("LoteNotas", "4")},
        {"batch query: error E178", "ConsultarLote_ViaProxy", lote,
         "<ConsultarLoteRpsResposta><Erro><ErroMensagem>e178 - lote em processamento</ErroMensagem></Erro>"
         "</ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", {}, cabecalho("ListaErros", "2")},
        {"batch query: situation 2 without E178", "ConsultarLote_ViaProxy", lote,
         "<ConsultarLoteRpsResposta><Situacao> 2 </Situacao><Erro><ErroMensagem>E10</ErroMensagem></Erro>"
         "</ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", {}, cabecalho("ListaErros", "3")},
        {"batch query: another error alone is undefined", "ConsultarLote_ViaProxy", lote,
         "<ConsultarLoteRpsResposta><Erro><ErroMensagem>E10</ErroMensagem></Erro></ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", {}, cabecalho("undefined", "1")},
        {"synchronous send: an ErroMensagem is the failure form", "EnviarSincrono_ViaProxy",
         {{"XML", LoteSincrono()}},
         "<EnviarLoteRpsSincronoResposta><Erro><ErroMensagem>Falhou</ErroMensagem></Erro>"
         "</EnviarLoteRpsSincronoResposta>",
         "RecepcionarLoteRpsSincrono", {}, [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; }},
    };
    RodarTodos(casos);
}

TEST_F(ModPublicaTest, TheRequestsFollowTheProvidersSchema) {
    // The 2.02 cancellation has a reason, which the 2.04 documents of the test municipality lack.
    CheckAbrasfRequestsWithExtensions(server_, {"MotivoCancelamento"});
    // In the first row Extras is empty, so the default reason is sent, code 0 goes out as 2, and
    // no Signature may be present. In the second, MotivoCancelamento holds only a blank, which
    // counts as empty, so the reason comes from Motivo. A query for number 41 sends it as both the
    // start and the end of the range.
    const std::vector<CasoColecao> casos{
        {"cancellation without a reason key: the default reason, code 0 becomes 2, unsigned", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}, {"Extras", ""}}, "<CancelarNfseResposta/>",
         "CancelarNfse",
         {{"//*[local-name()='MotivoCancelamento']", "NFSe cancelada a pedido do prestador."},
          {"//*[local-name()='CodigoCancelamento']", "2"},
          {"//*[local-name()='Signature']", "<none>"}}},
        {"cancellation: the Motivo key when MotivoCancelamento is empty", "CancelarNFSe",
         {{"NumeroNFSe", "56"}, {"CodigoCancelamento", "1"}, {"Extras", "MotivoCancelamento= ;Motivo=Duplicada"}},
         "<CancelarNfseResposta/>", "CancelarNfse", {{"//*[local-name()='MotivoCancelamento']", "Duplicada"}}},
        {"NFS-e query: the number is both ends of the range", "ConsultarNFSe", {{"NumeroNFSe", "41"}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa",
         {{"//*[local-name()='NumeroNfseInicial']", "41"}, {"//*[local-name()='NumeroNfseFinal']", "41"}}},
    };
    // The cases run one at a time instead of through RodarTodos, because each request has to be
    // validated before the next one replaces it as the last.
    for (const CasoColecao& c : casos) {
        Rodar(c);
        EXPECT_TRUE(ValidoNoEsquemaDoProvedor()) << c.nome;
    }
    // Relies on the query for number 41 being the last case of the table; a case added after it
    // would change the last send log and break this check.
    EXPECT_NE(engine_->UltimoLogEnvio().find("_41_"), std::string::npos) << engine_->UltimoLogEnvio();
}

TEST_F(ModPublicaTest, GeneratedRpsWithoutIdGetROfTheirNumber) {
    const std::string xml = Run("GerarXMLPorRQ4_ViaProxy",
                                {{"ArquivoRQ4", TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf204.rq4"},
                                 {"Extras", "DelimitadorRPS=|"}});
    // The delimiters are taken out before the XML is read. The parentheses make [2] choose the
    // second Rps of the whole document; without them it would mean a second Rps within one parent
    // element.
    EXPECT_EQ(NodeText(rtl::StringReplace(xml, "|", "", rtl::rfReplaceAll),
                       "(//*[local-name()='InfDeclaracaoPrestacaoServico']/*[local-name()='Rps'])[2]/@Id"),
              "R2")
        << xml;
    // Counts in the original text, not in the stripped copy used above, and over the whole
    // document, so a bar within any field of the example file would change the result.
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '|'), 4) << xml;
}

}  // namespace
}  // namespace kvo::testing
