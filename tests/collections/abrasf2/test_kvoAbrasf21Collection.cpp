// The ABRASF 2.1 base collection: its table over the ABRASF 2.x one, the sends, the substitution
// (signed, in the published shape, verified in place and by xmlsec1), the textual success rule
// of the batch query, the print link and the register's cancellation tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::testing {
namespace {

// Exercises the ABRASF 2.1 collection from its command table to the posted envelope, with a city
// whose print address is this constant. The engine signs the fixture documents; the low-level send
// gets them wrapped in a request template, while the unified commands get them bare. The server
// records each post, and the tests read operation, data and signatures from that record. Tests on
// city settings change the key or the template first and run the command afterwards, since the
// outcome depends on that state.
constexpr const char* kLink = "https://impressao.teste.invalid/nfse";

class Abrasf21Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Abrasf21", std::string("LinkImpressao=") + kLink + "\n");
    }

    // The one-RPS fixture as the substitution's source document.
    static std::string Rps() { return Fixture("Abrasf22/GerarNfseEnvio.xml"); }

    // EnviarLoteRPS takes a complete request, unlike the _ViaProxy commands, so the document is
    // put into the ABRASF22 template of the operation. The template chosen also decides the case:
    // with EnvioSincrono on, RecepcionarRpsSincrono.xml is sent and GerarNfse.xml is refused.
    std::string Requisicao(const char* aTemplate, const std::string& aDocumento) {
        return FillDocumentTemplate(aTemplate, Read(std::string("Templates/ABRASF22/") + aTemplate), aDocumento);
    }
};

TEST_F(Abrasf21Test, TheTableIsTheAbrasf22OneWithItsNineRowsInOrder) {
    // The whole list is compared, so a command added to the base collection fails here too. The
    // first 20 names come from the base; the nine of this collection follow from AssinarXML on.
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado", "ConsultarNFSePorRPS",
        "ConsultarNfseServicoTomado", "CancelarNFSe", "RetornaChave", "RetornaCampoComum", "ExtractEscapedContent",
        "CorrigirCaracteresXml", "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "GerarXMLPorRQ4_ViaProxy",
        "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
        "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy",
        "AssinarXML", "AssinarXML_ViaProxy", "EnviarLoteRPS", "GerarRegisterXml", "RetornaStringQuebraDeLinha",
        "SubstituirNFSe", "ConsultarLote_ViaProxy", "ObterLinkImpressaoNfse", "ObterPdfExporta"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The line break is escaped twice: one decoding gives the escaped tag, a second gives the br
    // tag itself. It therefore survives being decoded once as XML text.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&amp;lt;br /&amp;gt;");
}

TEST_F(Abrasf21Test, TheCaseTable) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    const std::string assincrono = Run(
        "AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml")}});
    // A second Rps is made from a copy of the first declaration, Id included. The repeated Id
    // plays no part, because the substitution must refuse two RPS before it signs anything.
    const std::string doisRps =
        rtl::StringReplace(Rps(), "</Rps></GerarNfseEnvio>",
                           "</Rps><Rps>" + ElementXml(Rps(), "InfDeclaracaoPrestacaoServico") + "</Rps></GerarNfseEnvio>",
                           rtl::rfNone);
    const auto cabecalho = [](const char* tipo, const char* situacao) {
        return [=](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), tipo) << r;
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), situacao) << r;
        };
    };
    // The marker %s is filled by StringReplace, with nothing or with the error list. Together with
    // erro it shows the order of the tests: the sentence, alone or with error codes, means
    // LoteNotas and 4; codes alone mean ListaErros and 3; neither means "undefined" and 1.
    const std::string sucesso =
        "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Situacao>4</Situacao><Mensagem>"
        "todos os rps do arquivo foram convertidos em nfs-e com sucesso.</Mensagem>%s</ConsultarLoteRpsResposta>";
    const std::string erro =
        "<ListaMensagemRetorno><MensagemRetorno><Codigo>E10</Codigo><Mensagem>x</Mensagem></MensagemRetorno>"
        "</ListaMensagemRetorno>";
    // The table lists this command as SubstituirNFSe; the different letter case here checks that
    // the lookup ignores it. The string is declared before the rows because it has to outlive the
    // use of its c_str() pointer in them.
    const std::string substituir = "SubstituirNfse";
    // In the first substitution row the empty CodigoCancelamento becomes 1 and the empty
    // CodigoMunicipioIBGE becomes 4202404, the city's own code. The first synchronous row passes
    // "TRUE" in capitals and must still reach RecepcionarLoteRpsSincrono. Rows that expect an
    // exception name no operation.
    const std::vector<CasoColecao> casos{
        {"synchronous send: its own operation, letter case ignored", "EnviarLoteRPS",
         {{"XML", Requisicao("RecepcionarRpsSincrono.xml", assinado)}, {"EnvioSincrono", "TRUE"}},
         "<EnviarLoteRpsSincronoResposta/>", "RecepcionarLoteRpsSincrono",
         {{"//*[local-name()='LoteRps']/@Id", "L1"}}},
        {"synchronous send of one RPS by GerarNfse refused before the post", "EnviarLoteRPS",
         {{"XML", Requisicao("GerarNfse.xml", Rps())}, {"EnvioSincrono", "true"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Envio síncrono por GerarNfse não disponível para este padrão: o envio síncrono é feito em lote "
         "(RecepcionarLoteRpsSincrono). Verifique a chave OperacaoEnvioSincrono da cidade."},
        {"asynchronous send: the batch reception", "EnviarLoteRPS",
         {{"XML", Requisicao("RecepcionarLoteRps.xml", assincrono)}, {"EnvioSincrono", "false"}},
         "<EnviarLoteRpsResposta/>", "RecepcionarLoteRps", {{"//*[local-name()='NumeroLote']", "7"}}},
        {"substitution with its defaults: code 1 and the city's IBGE code", substituir.c_str(),
         {{"XML", Rps()}, {"NumeroNFSe", "55"}, {"CodigoCancelamento", ""}, {"CodigoMunicipioIBGE", ""}},
         "<SubstituirNfseResposta/>", "SubstituirNfse",
         {{"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "55"},
          {"//*[local-name()='IdentificacaoNfse']//*[local-name()='Cnpj']", "11222333000181"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='CodigoCancelamento']", "1"},
          {"//*[local-name()='SubstituicaoNfse']/*[local-name()='Rps']/*[local-name()='InfDeclaracaoPrestacaoServico']/@Id",
           "R1"}}},
        {"substitution with two RPS refused before signing", "SubstituirNFSe", {{"XML", doisRps}, {"NumeroNFSe", "55"}},
         "", "", {}, nullptr, &Eh<EkvoNFSeXmlInvalidoServico>, "Não é permitido mais de um RPS no XML de substituição"},
        {"substitution without RPS refused", "SubstituirNFSe",
         {{"XML", "<Outro xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>"}, {"NumeroNFSe", "55"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeXmlInvalidoServico>, "Não foi encontrado RPS no XML de substituição"},
        {"substitution without a number refused", "SubstituirNFSe", {{"XML", Rps()}, {"NumeroNFSe", ""}}, "", "", {},
         nullptr, &Eh<EkvoNFSeCheckParams>, "Parâmetro \"NumeroNFSe\" não possui valor"},
        {"batch query: the success sentence without an invoice is a batch of invoices", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}}, rtl::StringReplace(sucesso, "%s", "", rtl::rfNone),
         "ConsultarLoteRps", {{"//*[local-name()='Protocolo']", "P1"}}, cabecalho("LoteNotas", "4")},
        {"batch query: the sentence goes before the error codes", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}}, rtl::StringReplace(sucesso, "%s", erro, rtl::rfNone),
         "ConsultarLoteRps", {}, cabecalho("LoteNotas", "4")},
        {"batch query: error codes without the sentence", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}},
         "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" + erro + "</ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", {}, cabecalho("ListaErros", "3")},
        {"batch query: neither", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}},
         "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>", "ConsultarLoteRps", {},
         cabecalho("undefined", "1")},
        {"print link from the city's address", "ObterLinkImpressaoNfse",
         {{"XML", "<![CDATA[<CompNfse><Nfse><InfNfse><Numero>123</Numero><CodigoVerificacao>ABC</CodigoVerificacao>"
                  "<Outro><Numero>9</Numero></Outro></InfNfse></Nfse></CompNfse>]]>"}},
         "", "", {}, [](const std::string& r) { EXPECT_EQ(r, std::string(kLink) + "?key=ABC&num=123"); }},
        {"print link without a verification code", "ObterLinkImpressaoNfse",
         {{"XML", "<InfNfse><Numero>123</Numero></InfNfse>"}}, "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>,
         "Erro ao obter o link da nfse. Verifique o parâmetro Xml."},
        {"print link of text that is no XML", "ObterLinkImpressaoNfse",
         {{"XML", "<Numero>123</Numero><CodigoVerificacao>ABC"}}, "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>,
         "Erro ao obter o link da nfse. Verifique o parâmetro Xml."},
    };
    // In the first print link row the number must be read from InfNfse itself: the nested Outro
    // also has a Numero, 9, and the expected link carries num=123. The CDATA around that XML has
    // to be opened first. Without a verification code, or with a tag left open, no link is built.
    RodarTodos(casos);
}

// A city that asks for GerarNfse gets its one-RPS document generated, but the unified send
// refuses it: this layout posts its synchronous send only as the batch operation.
TEST_F(Abrasf21Test, ACityOnGerarNfseIsRefusedByTheUnifiedSynchronousSend) {
    UsarColecao("Abrasf21", "OperacaoEnvioSincrono=GerarNfse\n");
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 1));
    Rodar({"unified synchronous send on GerarNfse", "EnviarSincrono_ViaProxy", {{"XML", assinado}}, "", "", {},
           nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>,
           "Envio síncrono por GerarNfse não disponível para este padrão: o envio síncrono é feito em lote "
         "(RecepcionarLoteRpsSincrono). Verifique a chave OperacaoEnvioSincrono da cidade."});
    // Read after the exception: the refused send must not leave EnvioSincrono set on the
    // EnviarLoteRPS command object, where a later asynchronous send would find it.
    EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("EnvioSincrono"), "false");
}

// The data part the service reads: the schema and every signature checked in place by the test
// municipality, both signatures again by xmlsec1; both transforms in each signature.
TEST_F(Abrasf21Test, TheSubstitutionIsSignedTwiceInThePublishedShape) {
    Responder("<SubstituirNfseResposta/>");
    Run("SubstituirNFSe", {{"XML", Rps()}, {"NumeroNFSe", "55"}, {"CodigoCancelamento", "2"},
                           {"CodigoMunicipioIBGE", "3550308"}});
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    // The server notes what it refuses instead of stopping the test. ADD_FAILURE goes on after
    // each entry, so all refusals are printed together.
    for (const ErrorMessage& e : pedidos[0].refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
    EXPECT_EQ(CountNodes(pedidos[0].body, "//*[local-name()='Body']/*[local-name()='SubstituirNfseRequest']"), 1);
    const std::string dados = DataPart(pedidos[0].body);
    // The first child of SubstituicaoNfse must hold the cancellation request, so this path checks
    // the order as well as the value: with the RPS in front it would find nothing. The explicit
    // code 2 and municipality 3550308 must win over the defaults 1 and 4202404.
    EXPECT_EQ(NodeText(dados, "/*/*[local-name()='SubstituicaoNfse']/*[1]/*[local-name()='InfPedidoCancelamento']"
                              "/*[local-name()='CodigoCancelamento']"),
              "2");
    EXPECT_EQ(NodeText(dados, "//*[local-name()='IdentificacaoNfse']/*[local-name()='CodigoMunicipio']"), "3550308");
    ASSERT_TRUE(AssinaturasValidas(dados, 2));
    EXPECT_EQ(CountNodes(dados, "//*[local-name()='Reference']/*[local-name()='Transforms']/*[local-name()='Transform']"),
              4);
}

TEST_F(Abrasf21Test, TheSignerPutsBothTransformsWhateverTheCitysTemplateLists) {
    const std::string modelo = Read("Templates/ABRASF22/signature_info.xml");
    // The city's own template folder gets a copy that lacks the canonicalization transform. With
    // three signatures in the batch, the result must still have 3 of that transform and 3 of the
    // other, 6 in all, so the signer cannot be copying the list from the template.
    Write("Templates/Abrasf21/signature_info.xml",
          rtl::StringReplace(modelo, "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>", "",
                             rtl::rfNone));
    const std::string assinado = Run("AssinarXML", {{"XML", LoteSincrono()}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_EQ(CountNodes(assinado, "//*[local-name()='Transform'][@Algorithm='http://www.w3.org/TR/2001/"
                                   "REC-xml-c14n-20010315']"),
              3);
    EXPECT_EQ(CountNodes(assinado, "//*[local-name()='Transforms']/*"), 6);
}

TEST_F(Abrasf21Test, ACityWithoutAPrintAddressIsRefusedWhateverTheXml) {
    // The text "nada" is no XML, yet the message speaks of the city's settings: the address is
    // checked before the XML is judged.
    MudarChave(std::string("LinkImpressao=") + kLink, "");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", "nada"}}); }),
              "Erro ao obter o link da nfse. Verifique as configurações da cidade.");
}

// The PDF comes from the link this collection's "ObterLinkImpressaoNfse" builds.
TEST_F(Abrasf21Test, ThePdfExportDownloadsTheCollectionsPrintLink) {
    MudarChave(kLink, server_.Url("/imprimir"));
    // The print address now points at the fake server. It loses its routes and its record, so that
    // the print page is the one path it serves and the count of requests starts from zero.
    server_.ClearRoutes();
    server_.ClearRequests();
    const std::string pdf = "%PDF-1.4\n" + std::string(4096, 'x');
    server_.Route("GET", "/imprimir", "", CannedAnswer::Success(pdf, "application/pdf"));
    const std::string arquivo = dir_ + "nota.pdf";
    EXPECT_EQ(Run("ObterPdfExporta",
                  {{"XML", "<InfNfse><Numero>123</Numero><CodigoVerificacao>ABC</CodigoVerificacao></InfNfse>"},
                   {"CaminhoCompletoArquivo", arquivo}}),
              arquivo);
    EXPECT_EQ(rtl::ReadFileBytes(arquivo), pdf);
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    // A single request shows that the link is built from the invoice alone, with no extra query;
    // code and number then arrive in the order key, num.
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].query, "key=ABC&num=123");
}

TEST_F(Abrasf21Test, TheRegisterRenamesTheCancellationTags) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string resposta =
        "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse><CompNfse><Nfse>"
        "<InfNfse Id=\"N1\"><Numero>101</Numero></InfNfse></Nfse><NfseCancelamento><ConfirmacaoCancelamento>"
        "<PedidoCancelamento><CodigoCancelamento>1</CodigoCancelamento></PedidoCancelamento>"
        "</ConfirmacaoCancelamento></NfseCancelamento></CompNfse></ListaNfse></ConsultarLoteRpsResposta>";
    const std::string registro = Run("GerarRegisterXml", {{"XML", resposta}, {"RpsLogEnvio", ""}});
    // The search is for bare names, so closing tags are covered too. An InfPedidoCancelamento in
    // the answer would also match; this input has none, and adding one that reaches the register
    // would make the check fail.
    for (const char* velha : {"ConfirmacaoCancelamento", "PedidoCancelamento"})
        EXPECT_EQ(registro.find(velha), std::string::npos) << registro;
    EXPECT_EQ(CountNodes(registro, "//*[local-name()='Confirmacao']/*[local-name()='Pedido']/*"), 1) << registro;
}

}  // namespace
}  // namespace kvo::testing
