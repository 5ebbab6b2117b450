// The GovBR20 collection as its case table against the fake municipality, plus the cases that
// need code: the table order, the layouts of VersaoAbrasf, the 2.02 envelope, the answer
// classifications and the JSON print-link service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoGovBR20Collection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

namespace gb = kvoGovBR20Collection;

// Exercises the GovBR20 commands against the fake server, with most variation coming from the city
// settings. SetUp configures a single key, and tests that need more insert lines in front of it
// with MudarChave, using that key as an anchor. The usual path is Responder, Run, then a look at
// the recorded request, the returned XML or the files left on disk. The print-link test sets up
// its own routes in place of Responder, since it talks to a JSON service.
class GovBR20Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        // Besides naming the action the query cases expect, this line is the text MudarChave
        // searches for later. Renaming the key here would leave those replacements without a
        // match.
        UsarColecao("GovBR20", "SoapActionConsultarNfse=ConsultarNfsePorFaixa\n");
        engine_->SetInscricaoMunicipal("12345");
    }

    // Gives the body of the latest request, or an empty string when none was posted. The check on
    // an empty list is needed because back() on an empty vector is undefined.
    std::string UltimoPedido() {
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        return pedidos.empty() ? std::string() : pedidos.back().body;
    }
};

TEST_F(GovBR20Test, TheCollectionsRowsComeLastInOrder) {
    const std::vector<std::string> linhas{"EnviarLoteRPS",          "CancelarNFSe",          "ConsultarNFSe",
                                          "RetornaStringQuebraDeLinha", "GerarRegisterXml",   "AssinarXML_ViaProxy",
                                          "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
                                          "CancelarNota_ViaProxy",   "ObterLinkImpressaoNfse", "ObterPdfExporta"};
    const std::vector<std::string> obtido = rtl::SplitString(engine_->ListarComandos(), ",");
    // The size has to be settled first: the next line steps back 12 from the end. The 16 rows
    // before those are only counted, not compared by name.
    ASSERT_EQ(obtido.size(), 28u);
    EXPECT_EQ(std::vector<std::string>(obtido.end() - 12, obtido.end()), linhas);
}

TEST_F(GovBR20Test, TheCaseTable) {
    // Shaped like a failure, with a message list, yet CA1 must be read as a successful
    // cancellation.
    const std::string cancelada = "<CancelarNfseResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>CA1</Codigo>"
                                  "<Mensagem>Cancelada</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
                                  "</CancelarNfseResposta>";
    // Builds the same batch answer around a given code, so the code is the only difference between
    // the two batch cases.
    const auto lote = [](const char* codigo) {
        return std::string("<ConsultarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>") + codigo +
               "</Codigo><Mensagem>m</Mensagem></MensagemRetorno></ListaMensagemRetorno></ConsultarLoteRpsResposta>";
    };
    // Returns a checker that keeps its own copy of the pointer. The callers pass string literals,
    // so the text is still there when the table runs later.
    const auto situacao = [](const char* esperada) {
        return [esperada](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), esperada) << r;
        };
    };
    const std::vector<CasoColecao> casos{
        {"query by number: the same number twice", "ConsultarNFSe", {{"NumeroNFSe", "41"}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa",
         {{"//*[local-name()='NumeroNfseInicial']", "41"}, {"//*[local-name()='NumeroNfseFinal']", "41"}}},
        {"unified note query runs ConsultarNFSe", "ConsultarNota_ViaProxy", {{"NumeroNota", "42"}, {"Extras", ""}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa", {{"//*[local-name()='NumeroNfseInicial']", "42"}}},
        {"cancellation on a 2.x city: code 0 is sent as 2, unsigned", "CancelarNFSe",
         {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "0"}, {"Extras", ""}}, "<CancelarNfseResposta/>",
         "CancelarNfse",
         {{"//*[local-name()='CodigoCancelamento']", "2"}, {"//*[local-name()='Signature']", "<none>"}}},
        {"CA1 is a cancellation", "CancelarNota_ViaProxy", {{"ChaveNota", "55"}, {"Extras", "Cabecalho=true"}},
         cancelada, "CancelarNfse", {},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "true") << r; }},
        {"batch query CE95: not processed yet", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}}, lote("CE95"), "ConsultarLoteRps", {}, situacao("2")},
        {"batch query with another code: errors", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}}, lote("E10"), "ConsultarLoteRps", {}, situacao("3")},
    };
    RodarTodos(casos);
}

// On a 1.0 city the default code is CE37 unless the cancellation goes in the 2.02 envelope.
TEST_F(GovBR20Test, TheDefaultCancellationCodeAndEnvelopeFollowTheCity) {
    // The body changes with the city's version here, so the server's ABRASF check is switched off
    // and only the code and the envelope are judged.
    server_.CheckAbrasfRequests(false);
    struct Caso {
        // Whole setting lines, each ending in a line break, because they are pasted directly in
        // front of the anchor key.
        const char* chaves;
        const char* codigo;
        bool envelope202;
    };
    // VersaoAbrasf=1.00 alone gives CE37. Adding VersaoCancelar=2.02 gives 2 in the other
    // envelope, and so does VersaoCancelar without VersaoAbrasf.
    for (const Caso& c : {Caso{"VersaoAbrasf=1.00\n", "CE37", false}, Caso{"VersaoAbrasf=1.00\nVersaoCancelar=2.02\n", "2", true},
                          Caso{"VersaoCancelar=2.02\n", "2", true}}) {
        SCOPED_TRACE(c.chaves);
        MudarChave("SoapActionConsultarNfse=", std::string(c.chaves) + "SoapActionConsultarNfse=");
        Responder("<CancelarNfseResposta/>");
        // The leading space is deliberate: " 0" must still count as the code that asks for the
        // default.
        Run("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", " 0"}, {"Extras", ""}});
        const std::string pedido = UltimoPedido();
        EXPECT_EQ(NodeText(DataPart(pedido), "//*[local-name()='CodigoCancelamento']"), c.codigo);
        // This namespace belongs to SOAP 1.2, so finding it in the raw body tells the two
        // envelopes apart. The search uses the full request because DataPart would drop the
        // envelope.
        EXPECT_EQ(pedido.find("http://www.w3.org/2003/05/soap-envelope") != std::string::npos, c.envelope202) << pedido;
        // Takes the inserted lines out again. Otherwise the next round would pile its settings on
        // top of these.
        MudarChave(std::string(c.chaves) + "SoapActionConsultarNfse=", "SoapActionConsultarNfse=");
    }
}

TEST_F(GovBR20Test, TheLineBreakMarker) {
    // The marker is four literal characters, backslash s backslash n, not a real line break. It is
    // returned when the key is absent; a value of 0 turns it into an empty string.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "\\s\\n");
    MudarChave("SoapActionConsultarNfse=", "TemQuebraDeLinha=0\nSoapActionConsultarNfse=");
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "");
}

// The ABRASF default namespace is taken off the batch root written exactly so, then the RPSs and
// the batch are signed and verify (xmlsec1).
TEST_F(GovBR20Test, SigningTakesTheNamespaceOffTheBatchRoot) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml")}});
    EXPECT_EQ(assinado.find(std::string("xmlns=\"") + kAbrasf204Ns), std::string::npos);
    EXPECT_EQ(CountSignatures(assinado), 3);
    // These are the elements whose Id the signatures refer to. With no DTD, xmlsec1 cannot know
    // which attributes are Ids unless it is told.
    const std::vector<std::string> ids{"InfDeclaracaoPrestacaoServico", "LoteRps"};
    EXPECT_TRUE(AssinaturasVerificam(dir_ + "verificar.xml", assinado, 3, ids));

    // A root with another attribute keeps its namespace.
    const std::string outro = rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"), "<EnviarLoteRpsEnvio ",
                                                 "<EnviarLoteRpsEnvio a=\"1\" ", rtl::rfNone);
    // The extra attribute sits between the element name and xmlns, so the root no longer matches
    // the exact text that is removed.
    EXPECT_NE(Run("AssinarXML_ViaProxy", {{"XML", outro}}).find(kAbrasf204Ns), std::string::npos);
}

// An accepted synchronous batch leaves one pointer file per RPS, read in the city's layout.
TEST_F(GovBR20Test, PointerFilesFollowTheLayout) {
    server_.CheckAbrasfRequests(false);
    // The answer holds a single note, yet the first case expects two files: the count follows the
    // RPSs of the batch that was sent, not the notes returned.
    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse>"
        "</CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>";
    // In this layout InfRps sits directly under Rps and holds the identification itself, with the
    // Cnpj straight under Prestador.
    const std::string lote10 =
        "<EnviarLoteRpsEnvio><LoteRps><ListaRps><Rps><InfRps><IdentificacaoRps><Numero>3</Numero><Serie>A</Serie>"
        "<Tipo>1</Tipo></IdentificacaoRps><Prestador><Cnpj>11222333000181</Cnpj></Prestador></InfRps></Rps>"
        "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    struct Caso {
        const char* chave;
        std::string lote;
        std::size_t ponteiros;
    };
    // An empty chave replaces the anchor with itself, so the first round runs on the settings from
    // SetUp.
    for (const Caso& c : {Caso{"", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"), 2u}, Caso{"VersaoAbrasf=1.00\n", lote10, 1u}}) {
        SCOPED_TRACE(c.ponteiros);
        MudarChave("SoapActionConsultarNfse=", std::string(c.chave) + "SoapActionConsultarNfse=");
        // Clears the files of the previous round, so the count below belongs to this batch alone.
        rtl::RemoveTree(dir_ + "XmlImpressao");
        Responder(resposta);
        Run("EnviarLoteRPS", {{"XML", c.lote}, {"EnvioSincrono", "true"}});
        // EnvioSincrono=true is what sends EnviarLoteRPS to the synchronous action. at(0) throws
        // if nothing was posted, which fails the test cleanly.
        EXPECT_TRUE(rtl::EndsText("/INFSEGeracao/EnviarLoteRpsSincrono", server_.Requests().at(0).SoapAction()));
        EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").size(), c.ponteiros);
    }
}

TEST_F(GovBR20Test, TheRegisterFindsTheRpsOfThe2xLayout) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string consulta =
        "<ConsultarNfseRpsResposta><CompNfse><Nfse><InfNfse Id=\"N1\"><Numero>101</Numero><PrestadorServico>"
        "<IdentificacaoPrestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></IdentificacaoPrestador>"
        "</PrestadorServico><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps>"
        "<Numero>2</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico>"
        "</DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse></ConsultarNfseRpsResposta>";
    // The answer names its RPS only by number 2, series A and type 1, and its declaration has no
    // Id. The R2 expected below can therefore come only from the logged batch, found through that
    // identification.
    const std::string registro = Run("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", LoteSincrono()}});
    EXPECT_EQ(NodeText(registro, "//*[local-name()='Rps']//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id"), "R2")
        << registro;
}

TEST_F(GovBR20Test, ThePrintLinkComesFromTheJsonService) {
    // The quote inside the verification code is there to force JSON escaping; it must appear as \"
    // in the posted body.
    const std::string nota = "<CompNfse><Nfse><InfNfse><Numero>12</Numero><CodigoVerificacao>AB\"C</CodigoVerificacao>"
                             "</InfNfse></Nfse></CompNfse>";
    // Neither LinkProtocolo nor LinkImpressao is set at this point, so the command has no service
    // to ask and no template to fill.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", nota}}); }),
              "Erro ao obter o link da nfse. Verifique as configurações da cidade.");

    MudarChave("SoapActionConsultarNfse=", "LinkProtocolo=" + server_.Url("/protocolo") +
                                               "\nLinkImpressao=https://nfse.cidade.test/imprimir/%s\n"
                                               "SoapActionConsultarNfse=");
    // Drops the routes set before, so that only the protocol address answers.
    server_.ClearRoutes();
    server_.Route("POST", "/protocolo", "", CannedAnswer::Json(R"({"IdentificadorCriptografado":"x/y"})"));
    // The slash of the returned identifier is escaped as %2f, in lower-case hex, before it goes
    // into the template.
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", nota}}), "https://nfse.cidade.test/imprimir/x%2fy");
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    // Compared as exact text, so field order and spacing count too. The note names no provider;
    // the document number comes from the engine.
    EXPECT_EQ(pedidos[0].body,
              R"({"NumeroNota":"12","CodigoVerificador":"AB\"C","NumeroDocumentoPrestador":"11222333000181"})");

    server_.ClearRoutes();
    // A valid JSON reply without IdentificadorCriptografado ends in the same message as missing
    // settings, not in a link with an empty identifier.
    server_.Route("POST", "/protocolo", "", CannedAnswer::Json(R"({"Outro":1})"));
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", nota}}); }),
              "Erro ao obter o link da nfse. Verifique as configurações da cidade.");
}

}  // namespace
}  // namespace kvo::testing
