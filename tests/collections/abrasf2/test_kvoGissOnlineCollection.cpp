// The GissOnline collection: its table, the refusals, the queries and the cancellation signed
// element by element (xmlsec1 and the test municipality verify them in place), the unified
// asynchronous send, the print link from a city setting and the character correction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoGissOnlineCollection.h"
#include "collections/collection_cases.h"
#include "support/abrasf_service_check.h"

namespace kvo::testing {
namespace {

// Runs the commands of the GissOnline table against a local fake server and checks both sides: the
// request that was posted and the string that came back. SetUp selects the collection with a link
// template and a default cancellation code, and tests that need other settings select it again. A
// test that expects a post gives the server its answer with Responder, calls Run, then reads
// server_.Requests(). Plain input and output cases sit in one table played by RodarTodos;
// signatures, batches and text helpers have tests of their own.
constexpr const char* kLink = "https://impressao.teste.invalid/nfse?id=%s&codigo=%s";

class GissOnlineTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        // Both settings are read by later cases. The two %s of the link take the Id and the
        // verification code in that order, and the 3 is what a cancellation code of 0 turns into.
        UsarColecao("GissOnline", std::string("LinkImpressao=") + kLink + "\nCodigoCancelamentoDefault=3\n");
    }

    // The queries carry a signature the ABRASF 2.04 query documents do not declare (the
    // provider's own schema takes it): the one refusal allowed is that schema report; the shape
    // and the signature in place must pass.
    RecordedRequest PostadoAssinado(const std::string& aAlias,
                                    const std::vector<std::pair<std::string, std::string>>& aParametros) {
        // The answer must be in place before Run posts. An empty element is enough, because
        // callers look only at the request.
        Responder("<Resposta/>");
        Run(aAlias, aParametros);
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        // ASSERT_* cannot be used in a function that returns a value, so the failure is recorded
        // by hand. The empty request returned here also keeps pedidos[0] from being read when
        // nothing was posted.
        if (pedidos.size() != 1) {
            ADD_FAILURE() << pedidos.size() << " requests";
            return {};
        }
        for (const ErrorMessage& e : pedidos[0].refusal) {
            // Both conditions must hold. A schema report about another element, or a signature
            // problem under another code, still fails the test.
            const bool assinaturaNoEsquema =
                e.codigo == kAbrasfCodigoEsquema && e.mensagem.find("Signature") != std::string::npos;
            if (!assinaturaNoEsquema) ADD_FAILURE() << e.codigo << " " << e.mensagem;
        }
        return pedidos[0];
    }
};

TEST_F(GissOnlineTest, TheTableIsTheAbrasf22OneWithItsSixteenRowsInOrder) {
    // Eleven names come before EnviarLoteRPS, where the sixteen rows start. The whole list is
    // compared, so a row that is added, dropped or moved fails.
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarNfseServicoTomado", "RetornaChave", "RetornaCampoComum",
        "ExtractEscapedContent", "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "ConsultarNota_ViaProxy",
        "ConsultarNFSePorRPS_ViaProxy", "ConsultarNotasTomadas_ViaProxy",
        "EnviarLoteRPS", "ConsultarLoteRPS", "CancelarNFSe", "ConsultarNFSePorRPS", "ConsultarNFSeServicoPrestado",
        "RetornaStringQuebraDeLinha", "CorrigirCaracteresXml", "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy",
        "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy", "CancelarNota_ViaProxy",
        "ObterLinkImpressaoNfse", "ObterPdfExporta", "GerarRegisterXml"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
}

TEST_F(GissOnlineTest, TheCaseTable) {
    // The link cases read the Id and CodigoVerificacao from this note. Numero differs from the Id
    // on purpose: the expected link holds NF77, not 77.
    const std::string nota = "<CompNfse><Nfse><InfNfse Id=\"NF77\"><Numero>77</Numero>"
                             "<CodigoVerificacao>AB12</CodigoVerificacao></InfNfse></Nfse></CompNfse>";
    // Fields go by position: title, command, parameters, canned answer, expected action, XPath and
    // value pairs for the request, result check, exception type, message. Refused rows put nullptr
    // in the result slot so the exception lands in its own. In the rows, the space of "NF 8"
    // becomes %20 in the link, " 0 " counts as 0 and is sent as 3, and an empty
    // CodigoMunicipioIBGE lets the 3550308 from Extras through.
    const std::vector<CasoColecao> casos{
        {"synchronous generation refused", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", "x.rq4"}, {"Extras", "envioSincrono=TRUE"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Geração de Xml Síncrono não suportado para GissOnline, utilize o modo Assíncrono."},
        {"synchronous send refused", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, "Envio Síncrono de NFS-e não disponível para este padrão."},
        {"query of services provided refused", "ConsultarNFSeServicoPrestado", {{"NumeroNFSe", "1"}}, "", "", {},
         nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"query by RPS: a missing value is the builder's error", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", ""}, {"TipoRPS", "1"}}, "", "", {}, nullptr, &Eh<EkvoNFSeException>,
         "Parâmetro \"SerieRPS\" não possui valor"},
        {"print link from XML", "ObterLinkImpressaoNfse", {{"XML", nota}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "https://impressao.teste.invalid/nfse?id=NF77&codigo=AB12"); }},
        {"print link from text that is no XML, prefixed code", "ObterLinkImpressaoNfse",
         {{"XML", "<ns2:InfNfse Id=\"NF 8\"><Numero>8</Numero><ns2:CodigoVerificacao>Z9</ns2:CodigoVerificacao>"}},
         "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "https://impressao.teste.invalid/nfse?id=NF%208&codigo=Z9"); }},
        {"cancellation: code 0 becomes the city default, signed under C_<number>", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", " 0 "}, {"CodigoMunicipioIBGE", ""},
          {"Extras", "CodigoMunicipio=3550308"}},
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='InfPedidoCancelamento']/@Id", "C_55"},
          {"//*[local-name()='CodigoCancelamento']", "3"},
          {"//*[local-name()='CodigoMunicipio']", "3550308"}}},
        {"cancellation: any other code as given", "CancelarNFSe",
         {{"NumeroNFSe", "56"}, {"CodigoCancelamento", "2"}, {"Extras", ""}}, "<CancelarNfseResposta/>",
         "CancelarNfse", {{"//*[local-name()='CodigoCancelamento']", "2"}}},
        {"unified cancellation: failure read from ListaMensagemRetorno", "CancelarNota_ViaProxy",
         {{"ChaveNota", "57"}, {"Extras", "Cabecalho=true"}},
         "<CancelarNfseResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E1</Codigo><Mensagem>Nota já "
         "cancelada</Mensagem></MensagemRetorno></ListaMensagemRetorno></CancelarNfseResposta>",
         "CancelarNfse", {},
         [](const std::string& r) {
             // One returned message sets both fields: E1 makes Cancelada false, and its Mensagem
             // is carried into Obs as the reason.
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "false") << r;
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), "Nota já cancelada") << r;
         }},
    };
    RodarTodos(casos);
}

TEST_F(GissOnlineTest, ThePrintLinkNeedsTheCitySetting) {
    // Selecting the collection again without settings leaves the command with no LinkImpressao to
    // fill in.
    UsarColecao("GissOnline");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>(
                  [&] { Run("ObterLinkImpressaoNfse", {{"XML", "<InfNfse Id=\"1\"><Numero>1</Numero></InfNfse>"}}); }),
              "Erro ao obter o link da nfse. Verifique o parâmetro XML.");
}

TEST_F(GissOnlineTest, TheQueriesAreSignedWholeAndVerifyInPlace) {
    const RecordedRequest lote = PostadoAssinado("ConsultarLoteRPS", {{"PROTOCOLO", "P-1"}});
    const std::string dadosLote = DataPart(lote.body);
    EXPECT_EQ(NodeText(dadosLote, "/*/*[local-name()='Protocolo']"), "P-1");
    // In XML signatures an empty Reference URI means the whole enclosing document, so no Id is
    // involved here, unlike the cancellation with its C_55. The path also fixes the Signature as a
    // direct child of the root, beside Protocolo.
    EXPECT_EQ(NodeText(dadosLote, "/*/*[local-name()='Signature']/*/*[local-name()='Reference']/@URI"), "");
    EXPECT_TRUE(rtl::EndsText("/ConsultarLoteRps", lote.SoapAction())) << lote.SoapAction();
    EXPECT_TRUE(AssinaturasValidas(dadosLote, 1));

    // The helper accepts exactly one recorded request, so the first query must be gone from the
    // record by now. Reading Requests() does not empty it.
    const RecordedRequest rps =
        PostadoAssinado("ConsultarNFSePorRPS", {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}});
    const std::string dadosRps = DataPart(rps.body);
    EXPECT_EQ(NodeText(dadosRps, "//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']"), "9");
    // No parameter carries this CNPJ; it comes from the engine's own setup.
    EXPECT_EQ(NodeText(dadosRps, "//*[local-name()='Prestador']//*[local-name()='Cnpj']"), "11222333000181");
    EXPECT_TRUE(AssinaturasValidas(dadosRps, 1));
}

TEST_F(GissOnlineTest, TheCancellationSignatureVerifies) {
    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe", {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "1"}});
    // ASSERT stops the test before index 0 is read from an empty list.
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_TRUE(AssinaturasValidas(DataPart(server_.Requests()[0].body), 1));
}

// An 11-character document, or a CNPJ written with its mask, goes as a CPF (the length rule).
TEST_F(GissOnlineTest, ADocumentOfAnotherLengthGoesAsCpf) {
    // Neither text has the 14 characters of a bare CNPJ: the first has 11 and the masked one 18.
    for (const char* documento : {"12345678909", "11.222.333/0001-81"}) {
        SCOPED_TRACE(documento);
        engine_->SetCNPJ(documento);
        Responder("<CancelarNfseResposta/>");
        // Only the posted body matters here, so an exception from Run is swallowed. If nothing was
        // sent, the request count below still fails.
        try {
            Run("CancelarNFSe", {{"NumeroNFSe", "1"}, {"CodigoCancelamento", "1"}});
        } catch (const std::exception&) {
        }
        ASSERT_EQ(server_.Requests().size(), 1u);
        // The text is compared as given: the mask's dots, slash and dash are not stripped.
        EXPECT_EQ(NodeText(DataPart(server_.Requests()[0].body), "//*[local-name()='Cpf']"), documento);
    }
}

TEST_F(GissOnlineTest, TheAsynchronousBatchIsSignedOnceAndSent) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml")}});
    // Three signatures are the two RPSs of the fixture plus the batch around them. ASSERT is used
    // because the steps below reuse this signed text.
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    // A batch that already holds a signature, in any letter case, comes back as given.
    EXPECT_EQ(Run("AssinarXML_ViaProxy", {{"XML", assinado}}), assinado);
    // The element is empty and could not verify, so its name alone is enough to leave the batch
    // untouched.
    const std::string minusculas = "<EnviarLoteRpsEnvio><signature/></EnviarLoteRpsEnvio>";
    EXPECT_EQ(Run("AssinarXML_ViaProxy", {{"XML", minusculas}}), minusculas);

    // The batch goes in already signed. NumeroLote is looked up in the request, while the returned
    // PR-9 is the Protocolo of the answer.
    const CasoColecao envio{"asynchronous send in RecepcionarRps.xml", "Enviar_ViaProxy", {{"XML", assinado}},
                            "<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7"
                            "</NumeroLote><Protocolo>PR-9</Protocolo></EnviarLoteRpsResposta>",
                            "RecepcionarLoteRps", {{"//*[local-name()='NumeroLote']", "7"}},
                            [](const std::string& r) { EXPECT_EQ(r, "PR-9"); }};
    Rodar(envio);
}

TEST_F(GissOnlineTest, TheCharacterCorrectionUnwrapsAndEscapesEveryAmpersandOnce) {
    // The CDATA wrapper goes away, "&amp;" stays as it is and a bare "&" becomes "&amp;". Other
    // entities are not recognised, so "&lt;" turns into "&amp;lt;". The result is the same as
    // collapsing "&amp;" to "&" first and then escaping each "&".
    EXPECT_EQ(Run("CorrigirCaracteresXml", {{"XML", "<![CDATA[<a>x &amp; y & z &lt;</a>]]>"}}),
              "<a>x &amp; y &amp; z &amp;lt;</a>");
}

TEST_F(GissOnlineTest, TheIdOfInfNfseIsFoundByTextSearch) {
    // InfNfse is left unclosed in all three texts, so an XML parser would reject them. A prefix
    // and single quotes are accepted, and a missing Id gives an empty string, not an exception.
    const std::vector<std::pair<std::string, std::string>> casos{
        {"<InfNfse Id=\"A1\"><Numero>1</Numero>", "A1"},
        {"<ns2:InfNfse Id='B2'><ns2:Numero>", "B2"},
        {"<InfNfse><Numero>1</Numero>", ""},
    };
    for (const auto& [texto, id] : casos) EXPECT_EQ(kvoGissOnlineCollection::ObterIdInfNfse(texto), id) << texto;
}

}  // namespace
}  // namespace kvo::testing
