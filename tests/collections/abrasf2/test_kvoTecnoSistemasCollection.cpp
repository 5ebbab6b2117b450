// The TecnoSistemas collection as its case table against the fake municipality, plus the cases
// that need code: the table order, the provider's Ids and RPS-only signatures (xmlsec1), the
// pointer files through tcDeclaracaoPrestacaoServico and the print link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoTecnoSistemasCollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

namespace ts = kvoTecnoSistemasCollection;

// Every test in this fixture runs with the TecnoSistemas collection selected and the municipal
// registration 12345. The sequence query test later reads that number back from the posted
// request, so changing it here breaks that expectation.
class TecnoSistemasTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("TecnoSistemas");
        engine_->SetInscricaoMunicipal("12345");
    }

    // The fixture batch with each RPS's declaration inside tcDeclaracaoPrestacaoServico.
    static std::string LoteEmbrulhado() {
        // The wrapper is added by plain text replacement, so the fixture must have <Rps> directly
        // followed by <InfDeclaracao, with no blank or line break between them. Otherwise nothing
        // matches and the tests would run on an unwrapped batch. The search text stops before the
        // end of the tag name, so attributes such as Id stay untouched.
        std::string lote = rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"), "<Rps><InfDeclaracao",
                                              "<Rps><tcDeclaracaoPrestacaoServico><InfDeclaracao", rtl::rfReplaceAll);
        // The closing side has to match as many times as the opening side above. If only one of
        // the two replacements hits, the batch is no longer well-formed XML.
        return rtl::StringReplace(lote, "</InfDeclaracaoPrestacaoServico></Rps>",
                                  "</InfDeclaracaoPrestacaoServico></tcDeclaracaoPrestacaoServico></Rps>",
                                  rtl::rfReplaceAll);
    }
};

// Only the last twelve names are compared one by one. The sixteen names before them contribute
// through the total, 16 + 12 = 28, so a renamed base command passes here while an added or removed
// one fails.
TEST_F(TecnoSistemasTest, TheTableIsTheAbrasf22OneWithItsTwelveRowsInOrder) {
    std::vector<std::string> esperado{"GerarXMLPorRQ4",
                                      "CorrigirXml",
                                      "ConsultarNfseServicoTomado",
                                      "RetornaChave",
                                      "RetornaCampoComum",
                                      "ExtractEscapedContent",
                                      "CorrigirCaracteresXml",
                                      "RetornaStringQuebraDeLinha",
                                      "ConsultarNFSePorRPS",
                                      "ConsultarNotasTomadas",
                                      "AtualizarArquivosNFSe",
                                      "Enviar_ViaProxy",
                                      "GerarXMLPorRQ4_ViaProxy",
                                      "CancelarNota_ViaProxy",
                                      "ConsultarNFSePorRPS_ViaProxy",
                                      "ConsultarNotasTomadas_ViaProxy"};
    // These twelve are the collection's own rows, and their order matters because the tail of the
    // command list is compared position by position.
    for (const char* a : {"EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado", "CancelarNFSe",
                          "GerarRegisterXml", "ConsultaSequenciaLote", "ObterLinkImpressaoNfse", "ObterPdfExporta",
                          "AssinarXML_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
                          "EnviarSincrono_ViaProxy"})
        esperado.push_back(a);
    // The list comes back as one comma-separated string. The size assertion that follows must stay
    // ahead of the comparison, because end() - 12 on a shorter vector is undefined behaviour.
    const std::vector<std::string> obtido = rtl::SplitString(engine_->ListarComandos(), ",");
    // The kept base aliases keep their relative order; the collection's rows follow in order.
    ASSERT_GE(obtido.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(obtido.end() - 12, obtido.end()),
              std::vector<std::string>(esperado.end() - 12, esperado.end()));
    EXPECT_EQ(obtido.size(), esperado.size());
}

TEST_F(TecnoSistemasTest, TheCaseTable) {
    // The fake server's ABRASF request check is switched off here, so what is known about a
    // request is what the row's own node checks say.
    server_.CheckAbrasfRequests(false);
    // Matching on local-name() lets the path find the element whatever namespace or prefix the
    // request uses.
    const std::string prestador = "//*[local-name()='Prestador']/*[local-name()='RazaoSocial']";
    const std::vector<CasoColecao> casos{
        {"synchronous send refused", "EnviarSincrono_ViaProxy", {{"XML", LoteEmbrulhado()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, "Envio Síncrono de NFS-e não disponível para este padrão"},
        {"batch query without a company name refused", "ConsultarLoteRPS",
         {{"Protocolo", "P1"}, {"Extras", "RazaoSocial=  "}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCollectionException>, "Parâmetros Extras para Consulta: RazaoSocial=Razao Social Prestador"},
        {"batch query without a protocol refused", "ConsultarLoteRPS", {{"Protocolo", ""}, {"Extras", ""}}, "", "",
         {}, nullptr, &Eh<EkvoNFSeCheckParams>, "Parâmetro \"PROTOCOLO\" não possui valor"},
        {"batch query: an entity and a bare ampersand both arrive as one escaped ampersand", "ConsultarLoteRPS",
         {{"Protocolo", "P1"}, {"Extras", "RazaoSocial=A &amp; B & C <D>;Outro=1"}}, "<ConsultarLoteRpsResposta/>",
         "ConsultarLoteRps", {{prestador, "A & B & C <D>"}, {"//*[local-name()='Protocolo']", "P1"}}},
        {"query by number: the range of one number, the company name", "ConsultarNFSeServicoPrestado",
         {{"NumeroNFSe", "9"}, {"Extras", "RazaoSocial=Empresa"}}, "<ConsultarNfseServicoPrestadoResposta/>",
         "ConsultarNfseServicoPrestado",
         {{"//*[local-name()='NumeroNfseInicial']", "9"},
          {"//*[local-name()='NumeroNfseFinal']", "9"},
          {"//*[local-name()='Pagina']", "0"},
          {prestador, "Empresa"}}},
        {"query without a number sends no range", "ConsultarNFSeServicoPrestado",
         {{"NumeroNFSe", ""}, {"Extras", ""}}, "<ConsultarNfseServicoPrestadoResposta/>",
         "ConsultarNfseServicoPrestado", {{"//*[local-name()='Faixa']", "<none>"}, {prestador, ""}}},
        {"cancellation: MotivoCancelamento wins, code 0 becomes 1", "CancelarNFSe",
         {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "0"}, {"Extras", "Motivo=b;MotivoCancelamento=a"}},
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='MotivoCancelamento']", "a"},
          {"//*[local-name()='CodigoCancelamento']", "1"},
          {"//*[local-name()='CodigoMunicipio']", "4202404"}}},
        {"cancellation without a reason: the default text", "CancelarNFSe",
         {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "2"}, {"Extras", ""}}, "<CancelarNfseResposta/>",
         "CancelarNfse", {{"//*[local-name()='MotivoCancelamento']", "NFSe cancelada a pedido do prestador."}}},
        {"unified note query: the raw answer", "ConsultarNota_ViaProxy",
         {{"NumeroNota", "9"}, {"Extras", "RazaoSocial=E"}},
         "<ConsultarNfseServicoPrestadoResposta><X>1</X></ConsultarNfseServicoPrestadoResposta>",
         "ConsultarNfseServicoPrestado", {{"//*[local-name()='NumeroNfseInicial']", "9"}, {prestador, "E"}},
         [](const std::string& r) { EXPECT_NE(r.find("<X>1</X>"), std::string::npos) << r; }},
        {"unified batch query passes the Extras", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P2"}, {"Extras", "RazaoSocial=E"}}, "<ConsultarLoteRpsResposta/>", "ConsultarLoteRps",
         {{prestador, "E"}, {"//*[local-name()='Protocolo']", "P2"}}},
    };
    RodarTodos(casos);
}

// This looks at the raw post, which the case table does not: one SOAP envelope at the root with
// one Body, and a cancellation whose signature still verifies after it has travelled inside that
// envelope.
TEST_F(TecnoSistemasTest, TheCancellationIsSignedAndPostedAsItsTemplateWritesIt) {
    server_.CheckAbrasfRequests(false);
    // The answer has to be queued before the command runs, since Run performs the request at once.
    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe", {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "2"}, {"Extras", ""}});
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    // This is an assertion that stops the test, because the lines below index the first request
    // and would read past the end of an empty vector.
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(CountNodes(pedidos[0].body, "/*[local-name()='Envelope']/*[local-name()='Body']"), 1);
    // The signature is verified on the data part taken out of the envelope, and exactly one
    // signature is expected there.
    EXPECT_TRUE(AssinaturasValidas(DataPart(pedidos[0].body), 1));
}

TEST_F(TecnoSistemasTest, TheSequenceQueryAsksForThePrestador) {
    Responder("<mConsultaSequenciaLoteNotaRPSResponse/>");
    Run("ConsultaSequenciaLote", {});
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    // Only the end of the action is compared, so the namespace in front of the operation name can
    // differ without failing the test.
    EXPECT_TRUE(rtl::EndsText("/mConsultaSequenciaLoteNotaRPS", pedidos[0].SoapAction())) << pedidos[0].SoapAction();
    // The command gets no parameters, so the CNPJ here and the registration 12345 below can only
    // come from the engine's own settings.
    EXPECT_EQ(NodeText(pedidos[0].body, "//*[local-name()='Prestador']/*[local-name()='CpfCnpj']/*[local-name()='Cnpj']"), "11222333000181");
    EXPECT_EQ(NodeText(pedidos[0].body, "//*[local-name()='InscricaoMunicipal']"), "12345");
}

// The batch gets "1" + year + CNPJ + batch number, each RPS "1" + CNPJ + its number; only the
// RPSs are signed, and each signature verifies (xmlsec1).
TEST_F(TecnoSistemasTest, SigningGivesTheProviderIdsAndSignsTheRpsOnly) {
    // The batch Id is removed so that the command has to generate one. The second half of the test
    // leaves it in and expects it to survive.
    const std::string lote = rtl::StringReplace(LoteEmbrulhado(), " Id=\"L1\"", "", rtl::rfNone);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", lote}});
    // The number is padded to sixteen digits. Batch 7 of 2024 gives 1, 2024, 11222333000181, then
    // fifteen zeros and 7, which makes 35 characters.
    EXPECT_EQ(NodeText(assinado, "//*[local-name()='LoteRps']/@Id"), "1202411222333000181" + std::string(15, '0') + "7");
    // The RPS Id has no year: 1, the CNPJ, then RPS number 2 padded to sixteen digits, 31
    // characters in all. The second RPS is checked because its number differs from the leading 1.
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[2]/@Id"),
              "111222333000181" + std::string(15, '0') + "2");
    // Two signatures for two RPSs, and the next check makes sure that neither of them hangs
    // directly under LoteRps.
    EXPECT_TRUE(AssinaturasValidas(assinado, 2));
    EXPECT_EQ(CountNodes(assinado, "//*[local-name()='LoteRps']/*[local-name()='Signature']"), 0);

    // A batch Id already there is kept; with the RPS signature off nothing is signed.
    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    // Here the command runs on the batch with its Id still in place, under the changed setting.
    const std::string semAssinatura = Run("AssinarXML_ViaProxy", {{"XML", LoteEmbrulhado()}});
    EXPECT_EQ(NodeText(semAssinatura, "//*[local-name()='LoteRps']/@Id"), "L1");
    EXPECT_EQ(CountSignatures(semAssinatura), 0);
}

// The command object is called directly instead of through Run, so the keys collected before
// sending can be inspected without any request. The cast to a reference throws std::bad_cast if
// the table maps EnviarLoteRPS to another class, which fails the test.
TEST_F(TecnoSistemasTest, PointerFilesAreReadThroughTheWrapper) {
    auto& envio = dynamic_cast<ts::TkvoEnviarLoteRPSTecnoSistemas&>(engine_->Comando("EnviarLoteRPS"));
    rtl::TStringList chaves;
    envio.AntesEnvio(LoteEmbrulhado(), chaves);
    // One key per RPS of the batch. The count must be asserted before chaves[1] is read.
    ASSERT_EQ(chaves.Count(), 2);
    EXPECT_NE(chaves[1].find("11222333000181"), std::string::npos) << chaves[1];
    // With Tipo taken out of both RPSs the key cannot be built, and the error has to name the
    // missing field instead of leaving a partial key.
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] {
                  envio.AntesEnvio(rtl::StringReplace(LoteEmbrulhado(), "<Tipo>1</Tipo>", "", rtl::rfReplaceAll),
                                   chaves);
              }),
              "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"Tipo\"");
}

TEST_F(TecnoSistemasTest, ThePrintLinkIsReadFromLinkNota) {
    struct Caso {
        const char* nome;
        std::string xml;
        std::string link;
    };
    // The first row shows that &amp; in the element comes back as a plain ampersand. In the second
    // the whole element is escaped inside Dados, and the text \delimiter (one backslash once C++
    // has read the literal) must vanish from the link. The third has loose text and a bare
    // ampersand, so an XML parser would reject it and the link has to be found in the text.
    const std::vector<Caso> casos{
        {"element", "<Nfse><LinkNota>https://x.test/n?a=1&amp;b=2</LinkNota></Nfse>", "https://x.test/n?a=1&b=2"},
        {"escaped element", "<Nfse><Dados>&lt;LinkNota&gt;https://x.test/e\\delimiter?a=1&lt;/LinkNota&gt;</Dados></Nfse>",
         "https://x.test/e?a=1"},
        {"no XML", "texto <LinkNota>https://x.test/t</LinkNota> & mais", "https://x.test/t"},
    };
    for (const Caso& c : casos) EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", c.xml}}), c.link) << c.nome;
    // A well-formed invoice without LinkNota is an error, not an empty link.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", "<Nfse/>"}}); }),
              "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
}

TEST_F(TecnoSistemasTest, TheRegisterFindsTheWrappedRps) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    // The register is built from the wrapped batch, so the lookup of the sent RPS must see through
    // the extra element. R1 is the Id of the RPS it has to pick.
    const std::string registro = RegistroComRps(LoteEmbrulhado());
    EXPECT_EQ(NodeText(registro, "//*[local-name()='Rps']//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id"), "R1")
        << registro;
}

// Padding only ever adds zeros: a six-digit text asked for at width 5 comes back whole, not cut.
// The RPS index counts from zero, so index 1 gives the second number, 8, and index 2, past the
// end, gives an empty string instead of an error.
TEST(TecnoSistemasRotinas, PaddingAndRpsNumbers) {
    EXPECT_EQ(ts::PreencherZerosEsquerda("12", 5), "00012");
    EXPECT_EQ(ts::PreencherZerosEsquerda("123456", 5), "123456");
    const std::string xml = "<L><Rps><Numero>4</Numero></Rps><Rps><Numero>8</Numero></Rps></L>";
    EXPECT_EQ(ts::ObterNumeroRps(1, xml), "8");
    EXPECT_EQ(ts::ObterNumeroRps(2, xml), "");
}

}  // namespace
}  // namespace kvo::testing
