// The COPLAN collection as its case table against the fake municipality, plus the cases that
// need code: the table order, the signed batch (xmlsec1, the 2.04 schema, signatures checked in
// place) and the send under the synchronous action.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoCOPLANCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// Put in front of the canned answers so that they arrive as whole documents with their own
// declaration. The query by RPS also searches its result for this exact text, to prove that the
// declaration was dropped.
const std::string kDeclaracao = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// A batch-query answer as the provider writes it: declaration first, content escaped.
std::string RespostaLote(const std::string& aMensagens) {
    // The messages go in as markup and in the order given, so they have to be built with Mensagem.
    // The order matters to the batch query, where the first code decides the situation.
    return kDeclaracao + "<ConsultarLoteRpsResposta xmlns=\"" + kAbrasf204Ns +
           "\"><ListaMensagemRetorno>" + aMensagens + "</ListaMensagemRetorno></ConsultarLoteRpsResposta>";
}
// The text is derived from the code, so a check can tell which message was picked: code E79
// carries the text "m E79", which the failed cancellation expects in Obs.
std::string Mensagem(const std::string& aCodigo) {
    return "<MensagemRetorno><Codigo>" + aCodigo + "</Codigo><Mensagem>m " + aCodigo + "</Mensagem></MensagemRetorno>";
}
// The header is looked for only in answers asked for with Cabecalho=true. From the cases below:
// e178 as the first code gives situation 2, so letter case does not count; E10 first with E178
// second gives 3; a list of invoices gives 4. The whole answer is printed when a check fails.
void ConfereCabecalho(const std::string& r, const char* tipo, const char* situacao) {
    EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), tipo) << r;
    EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), situacao) << r;
}

class COPLANTest : public CollectionCaseTest {
protected:
    // The base set-up runs before the collection is chosen. A test may call UsarColecao again with
    // extra settings, as the city default case does.
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("COPLAN");
    }
};

// Whole lists are compared, so a missing, added or moved command fails. A change to the order of
// the collection's table has to be repeated here.
TEST_F(COPLANTest, TheTableIsTheAbrasf22OneWithItsFifteenRowsInOrder) {
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "AssinarXML", "ConsultarLoteRPS", "ConsultarNFSePorRPS",
                                   "ConsultarNFSe", "CancelarNFSe", "ExtractEscapedContent", "AssinarXML_ViaProxy",
                                   "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
                                   "ConsultarNFSePorRPS_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy",
                                   "CancelarNota_ViaProxy"}));
}

TEST_F(COPLANTest, TheCaseTable) {
    const std::string faixa = "//*[local-name()='Faixa']/*[local-name()='NumeroNfse%s']";
    // Fills the single %s of the pattern: ponta("Inicial") ends in NumeroNfseInicial and
    // ponta("Final") in NumeroNfseFinal. One note number has to show up at both ends, since a
    // query for note 55 is sent as the range 55 to 55.
    const auto ponta = [&](const char* p) { return rtl::StringReplace(faixa, "%s", p, rtl::rfNone); };
    const std::string codigo = "//*[local-name()='InfPedidoCancelamento']/*[local-name()='CodigoCancelamento']";
    // A row reads: title, command, parameters, canned answer, expected operation, XPath and value
    // pairs looked up in the request, and an optional check of the result. Where the answer and
    // the operation are empty, as for ExtractEscapedContent, the command works on its parameter
    // alone.
    const std::vector<CasoColecao> casos{
        {"NFS-e query: the number is both ends of the range", "ConsultarNFSe", {{"NumeroNFSe", "55"}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa",
         {{ponta("Inicial"), "55"}, {ponta("Final"), "55"},
          {"//*[local-name()='Prestador']/*[local-name()='CpfCnpj']/*[local-name()='Cnpj']", "11222333000181"}}},
        {"unified note query runs the range query", "ConsultarNota_ViaProxy", {{"NumeroNota", "8"}},
         kDeclaracao + "<ConsultarNfseFaixaResposta><![CDATA[x]]></ConsultarNfseFaixaResposta>",
         "ConsultarNfsePorFaixa", {{ponta("Inicial"), "8"}},
         [](const std::string& r) { EXPECT_EQ(r.find("CDATA"), std::string::npos) << r; }},
        {"cancellation: code 0 becomes 2", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "0"}},
         "<CancelarNfseResposta/>", "CancelarNfse", {{codigo, "2"}}},
        {"cancellation: another code goes out as given", "CancelarNFSe",
         {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "3"}}, "<CancelarNfseResposta/>", "CancelarNfse",
         {{codigo, "3"}}},
        {"unified cancellation: failure and its reason", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55"}, {"Extras", "Cabecalho=true"}},
         kDeclaracao + "<CancelarNfseResposta xmlns=\"" + kAbrasf204Ns + "\"><ListaMensagemRetorno>" +
             Mensagem("E79") + "</ListaMensagemRetorno></CancelarNfseResposta>",
         "CancelarNfse", {},
         [](const std::string& r) {
             // An answer that holds a message instead of a cancellation counts as not cancelled,
             // and Obs receives the text of the message, "m E79", not its bare code.
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "false") << r;
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), "m E79") << r;
         }},
        {"batch query: E178 first is a batch in process", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}}, RespostaLote(Mensagem("e178") + Mensagem("E10")),
         "ConsultarLoteRps", {{"//*[local-name()='Protocolo']", "P1"}},
         [](const std::string& r) { ConfereCabecalho(r, "ListaErros", "2"); }},
        {"batch query: another error code", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}}, RespostaLote(Mensagem("E10") + Mensagem("E178")),
         "ConsultarLoteRps", {}, [](const std::string& r) { ConfereCabecalho(r, "ListaErros", "3"); }},
        {"batch query: invoices", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}},
         kDeclaracao + "<ConsultarLoteRpsResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero>"
                       "</InfNfse></Nfse></CompNfse></ListaNfse></ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", {}, [](const std::string& r) { ConfereCabecalho(r, "LoteNotas", "4"); }},
        {"batch query: a fault passes unchanged", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}, {"Extras", ""}},
         "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>erro</faultstring></soap:Fault>",
         "ConsultarLoteRps", {},
         [](const std::string& r) { EXPECT_NE(r.find("<soap:Envelope"), std::string::npos) << r; }},
        {"unified query by RPS keeps escaped markup escaped", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         kDeclaracao + "<ConsultarNfseRpsResposta><Obs>a &lt;b&gt;</Obs></ConsultarNfseRpsResposta>",
         "ConsultarNfsePorRps", {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "1"}},
         [](const std::string& r) {
             // The answer holds the tag b with one level of escaping and the result has to hold it
             // with two. A step that decoded the answer on the way would leave fewer levels, and
             // this search would then fail.
             EXPECT_NE(r.find("a &amp;lt;b&amp;gt;"), std::string::npos) << r;
             // XML allows a declaration only at the very start of a document, so the one that
             // headed the answer must not survive inside the result.
             EXPECT_EQ(r.find(kDeclaracao), std::string::npos) << r;
         }},
        {"escaped content is not unescaped", "ExtractEscapedContent", {{"XML", "<a>&lt;b/&gt;</a>"}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "<a>&lt;b/&gt;</a>"); }},
    };
    RodarTodos(casos);
}

TEST_F(COPLANTest, ACityDefaultCancellationCodeReplacesZero) {
    // The second argument adds a line to the city's settings. With it code 0 goes out as 4, where
    // the case table above, without the setting, expects 2. The code is given as " 0 " so that the
    // test also fails if the blanks are not ignored when it is compared with zero.
    UsarColecao("COPLAN", "CodigoCancelamentoDefault=4\n");
    Rodar({"city default", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", " 0 "}},
           "<CancelarNfseResposta/>", "CancelarNfse",
           {{"//*[local-name()='CodigoCancelamento']", "4"}}});
}

// Ids rewritten as RPS_<number>, the batch Id added as L1; both signing aliases agree; every
// signature verified by xmlsec1 and in place by the test municipality.
TEST_F(COPLANTest, TheSignedBatchGoesOutUnderTheSynchronousAction) {
    // The batch Id is taken out first, so that finding L1 after signing proves that the signing
    // added it.
    const std::string lote = rtl::StringReplace(LoteSincrono(), " Id=\"L1\"", "", rtl::rfNone);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", lote}});
    // Three signatures are expected: one on each of the two declarations and one on the batch. The
    // check is fatal because the rest of the test reads and sends this document.
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[2]/@Id"), "RPS_2");
    EXPECT_EQ(NodeText(assinado, "//*[local-name()='LoteRps']/@Id"), "L1");
    // Comparing the full text also requires that signing the same batch twice gives the same
    // result, so nothing that varies between runs, such as a time or a random Id, may enter the
    // document.
    EXPECT_EQ(Run("AssinarXML", {{"XML", lote}}), assinado);

    const std::string resposta =
        kDeclaracao + "<EnviarLoteRpsSincronoResposta xmlns=\"" + kAbrasf204Ns +
        "\"><NumeroLote>7</NumeroLote><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse>"
        "</CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>";
    // Sends the document signed above, so L1 in the request shows that the added Id reached the
    // wire.
    Rodar({"synchronous send", "EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", "Cabecalho=true"}},
           resposta, "RecepcionarLoteRpsSincrono", {{"//*[local-name()='LoteRps']/@Id", "L1"}},
           [](const std::string& r) {
               EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
           }});
    // The count is exact: this one send has to leave two .txt files in XmlImpressao, and any
    // further file written there with that extension breaks the test.
    EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").size(), 2u);
}

// The provider takes every batch under the synchronous action; the ABRASF 2.x service
// description pairs that action with the synchronous operation only, so the double's shape
// check is off for this one post.
TEST_F(COPLANTest, AnAsynchronousBatchStillPostsTheSynchronousAction) {
    server_.CheckAbrasfRequests(false);
    Responder(kDeclaracao + "<EnviarLoteRpsResposta><Protocolo>P77</Protocolo></EnviarLoteRpsResposta>");
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml")}});
    // With no Extras the result is the bare protocol number taken from the answer, not a document
    // around it.
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", assinado}, {"Extras", ""}}), "P77");
    // Fatal, because the next line indexes the first request.
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_TRUE(rtl::EndsText("/RecepcionarLoteRpsSincrono", server_.Requests()[0].SoapAction()));
}

TEST_F(COPLANTest, EveryGenerationChoosesItsMappingFile) {
    // The synchronous row comes first, so the second row also proves that the mapping name goes
    // back to Mapping.txt instead of staying from the run before. The blanks around "true" must
    // not matter.
    for (const auto& [extras, mapping] : std::vector<std::pair<std::string, std::string>>{
             {"EnvioSincrono= true ", "MappingEnvioSincrono.txt"}, {"", "Mapping.txt"}}) {
        // The test creates no nada.rq4, so the generation is expected to throw, whatever the
        // exception type. What counts is the mapping name, which has to be set before the failure
        // and still be readable after it.
        EXPECT_ANY_THROW(Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", dir_ + "nada.rq4"}, {"Extras", extras}}));
        EXPECT_EQ(engine_->MappingFileName(), mapping) << extras;
    }
}

}  // namespace
}  // namespace kvo::testing
