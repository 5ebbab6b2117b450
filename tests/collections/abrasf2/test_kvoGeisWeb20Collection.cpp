// The GeisWeb20 collection: its table and refusals, the city's namespace in every request, the
// per-Rps signatures (xmlsec1, where they stand in the posted document), the synchronous send
// with its pointer files and answer escaping, the print link, the PDF made by a local double of
// the HTML-to-PDF print service, and the register of query and send answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collections/abrasf2/kvoGeisWeb20Collection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::testing {
namespace {

using kvoGeisWeb20Collection::AjustarImagensGeisWeb20;
using kvoGeisWeb20Collection::MontarFormularioImpressaoGeisWeb20;

// Namespace of the batch document itself. It differs from the city's namespace set in SetUp, so
// the checks can tell the signed batch from the SOAP elements around it.
const std::string kNs = "http://geisweb.test/lote";

// Two Rps in the provider's layout, under a default namespace and an unused declaration on the
// root, as a canonicaliser sees them in scope of each Rps.
std::string Lote(const std::string& aSegundoNumero = "8") {
    // The ampersand and the accents in the description are there to show whether signing and
    // posting keep the text as it was. The first Rps is always number 7; the caller may give the
    // second the same number to provoke equal Ids.
    const auto rps = [](const std::string& numero) {
        return "<Rps><IdentificacaoRps><NumeroRps>" + numero +
               "</NumeroRps></IdentificacaoRps><PrestadorServico><IdentificacaoPrestador><CnpjCpf>11222333000181"
               "</CnpjCpf></IdentificacaoPrestador></PrestadorServico><Discriminacao>Suporte &amp; manutenção"
               "</Discriminacao></Rps>";
    };
    return "<EnviaLoteRps xmlns=\"" + kNs + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<CnpjCpf>11222333000181</CnpjCpf>" + rps("7") + rps(aSegundoNumero) + "</EnviaLoteRps>";
}

// Returns the document carried as text inside the request's xml element, ready to be parsed again.
// A request without that element gives an empty string, so the caller's check fails instead of
// reading through an empty node.
std::string CData(const std::string& aXml) {
    const xml::Document doc(aXml);
    const xml::Node no = doc.SelectSingleNode("//*[local-name()='xml']");
    return no ? no.Text() : std::string();
}

// Fixture for the GeisWeb20 collection, with a city namespace, one SOAP action per service and the
// ABRASF checks switched off. Signing goes through Assinar, and AssinaturasNoLugar verifies the
// result as it stands in the document.
class GeisWeb20Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("GeisWeb20", "NameSpace=http://geisweb.test/cidade\n"
                                 "TargetNamespace=http://geisweb.test\nSoapActionRecepcionarLoteRps=http://geisweb.test/EnviaLoteRps\n"
                                 "SoapActionConsultarNfsePorRps=http://geisweb.test/ConsultaRps\n"
                                 "SoapActionCancelarNfse=http://geisweb.test/CancelaNfse\n");
        // Schema validation of outgoing documents is off in these tests; the shape of each request
        // is judged by the XPath checks instead.
        MudarChave("ValidarEsquemaXmlEnvio=1", "ValidarEsquemaXmlEnvio=0");
        // The provider's dialect is not the ABRASF service's: the tests check its shape.
        server_.CheckAbrasfRequests(false);
    }
    void TearDown() override {
        // The print service address is set through a static function, so it outlives the engine of
        // one test. Left in place, it would break the PDF test's first step, which expects no
        // address to be configured.
        TkvoObterPDFImpressao::SetEnderecoServicoImpressao("");
        CollectionCaseTest::TearDown();
    }

    std::string Assinar(const std::string& aXml) { return Run("AssinarXML_ViaProxy", {{"XML", aXml}}); }

    ::testing::AssertionResult AssinaturasNoLugar(const std::string& aXml, int aQuantas) {
        // The verifier has to be told which element carries the Id that the signature refers to,
        // named here by namespace and local name, because without a DTD a plain Id attribute is
        // not known as an XML identifier.
        return AssinaturasVerificam(dir_ + "verificar.xml", aXml, aQuantas, {kNs + ":Rps"});
    }
};

TEST_F(GeisWeb20Test, TheTableIsTheAbrasf22OneWithItsFifteenRowsInOrder) {
    // The helper builds the expected table from the fifteen names given, in the order in which the
    // collection adds them.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "ConsultarNFSePorRPS", "CancelarNFSe", "CorrigirCaracteresXml",
                                   "GerarXMLPorRQ4", "ObterLinkImpressaoNfse", "ObterPdfExporta", "GerarRegisterXml",
                                   "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy", "AssinarXML_ViaProxy",
                                   "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
                                   "CancelarNota_ViaProxy"}));
}

TEST_F(GeisWeb20Test, TheRefusals) {
    // Two complete RPS in one file, used by the batch refusal. That case also sets
    // EnvioSincrono=true, so the asynchronous refusal cannot be the one it meets.
    Write("dois.rq4", "INCLUIRRPS\nSALVARRPS\nINCLUIRRPS\nSALVARRPS\n");
    // The last case passes the RQ4 content itself in place of a path. It has two markers as well,
    // but with empty Extras the message is about the asynchronous mode and not about the batch.
    RodarTodos({
        {"asynchronous send", "Enviar_ViaProxy", {{"XML", Lote()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para o padrão GeisWeb20."},
        {"note query", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"batch query", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"a file of two RPS", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", dir_ + "dois.rq4"}, {"Extras", "EnvioSincrono=true"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "Padrão GeisWeb20 não aceita inclusão em lote."},
        {"asynchronous generation", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", "formato=rq4\nINCLUIRRPS\nINCLUIRRPS\n"}, {"Extras", ""}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Geração de XML Assíncrono não disponível para o padrão GeisWeb20."},
    });
}

// The query and the cancellation: the city's namespace in place of every marker, the values in
// the provider's documents; a city without a namespace sends nothing.
TEST_F(GeisWeb20Test, EveryRequestCarriesTheCitysNamespace) {
    // The template has the marker twice, once as an XML namespace and once inside the CDATA text,
    // so replacing just the first would be noticed. The three %s are filled in order with the
    // CNPJ, the CNPJ again and the invoice number.
    Write("Templates/GeisWeb20/CancelarNfse.xml",
          "<geis:CancelaNfse xmlns:geis=\"##NAMESPACE##\"><geis:xml><![CDATA[<CancelaNfse ns=\"##NAMESPACE##\">"
          "<CnpjCpf>%s</CnpjCpf><Cancela><CnpjCpfPrestador>%s</CnpjCpfPrestador><NumeroNfse>%s</NumeroNfse>"
          "</Cancela></CancelaNfse>]]></geis:xml></geis:CancelaNfse>");
    struct Caso {
        const char* alias;
        std::vector<std::pair<std::string, std::string>> parametros;
        const char* acao;
        const char* xpathNumero;
        const char* numero;
    };
    for (const Caso& c : std::vector<Caso>{
             {"ConsultarNFSePorRPS", {{"NumeroRPS", "7"}}, "/ConsultaRps", "//NumeroRps", "7"},
             {"CancelarNFSe", {{"NumeroNFSe", "55"}}, "/CancelaNfse", "//NumeroNfse", "55"}}) {
        SCOPED_TRACE(c.alias);
        // The answer is set anew in each pass, and the count of exactly one request below holds
        // only because the record of requests starts afresh with it.
        Responder("<Resposta/>");
        Run(c.alias, c.parametros);
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        ASSERT_EQ(pedidos.size(), 1u);
        EXPECT_TRUE(rtl::EndsText(c.acao, pedidos[0].SoapAction()));
        EXPECT_EQ(pedidos[0].body.find("##NAMESPACE##"), std::string::npos) << pedidos[0].body;
        // The two elements are the operation and its xml child. What stands inside the CDATA is
        // text to this parser, so it is not counted and has to be read separately.
        EXPECT_EQ(CountNodes(pedidos[0].body, "//*[namespace-uri()='http://geisweb.test/cidade']"), 2);
        const std::string dados = CData(pedidos[0].body);
        EXPECT_EQ(NodeText(dados, c.xpathNumero), c.numero) << dados;
        EXPECT_EQ(NodeText(dados, "/*/CnpjCpf"), "11222333000181");
    }
    // The recorded request is that of the last pass, the cancellation, so changing the order of
    // the cases would break this line. It covers the marker inside the CDATA.
    EXPECT_EQ(NodeText(CData(server_.Requests()[0].body), "/CancelaNfse/@ns"), "http://geisweb.test/cidade");

    // The key is replaced by an unrelated one, which leaves the city without a namespace. The
    // exception has to come before anything is posted, hence the empty list of requests.
    MudarChave("NameSpace=http://geisweb.test/cidade", "Outra=1");
    Responder("<Resposta/>");
    EXPECT_FALSE(MessageOf<EkvoNFSeException>([&] { Run("CancelarNFSe", {{"NumeroNFSe", "55"}}); }).empty());
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(GeisWeb20Test, EachRpsIsSignedOnItsOwnWhereItStands) {
    const std::string assinado = Assinar(Lote());
    // The signatures are verified in the whole batch, not on an Rps cut out of it, because the
    // namespaces declared on the root belong to what is signed.
    EXPECT_TRUE(AssinaturasNoLugar(assinado, 2));
    // Each signature closes its Rps; no batch signature although the city asks for one.
    EXPECT_EQ(CountNodes(assinado, "//*[local-name()='Rps']/*[last()][local-name()='Signature']"), 2);
    EXPECT_EQ(CountNodes(assinado, "/*/*[local-name()='Signature']"), 0);
    // The Id is RPS_ followed by the number of the Rps, here 7.
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='Rps'])[1]/@Id"), "RPS_7");
    // The description keeps its accents after signing, and its ampersand is escaped only once.
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='Discriminacao'])[1]"), "Suporte & manutenção");

    // Two Rps of the same text: both signed, each by an Id of its own.
    const std::string iguais = Assinar(Lote("7"));
    EXPECT_TRUE(AssinaturasNoLugar(iguais, 2));
    // RPS_7 is already taken by the first Rps, so the second gets RPS_2, which matches its place
    // in the batch. With two equal Ids a signature's reference would be ambiguous.
    EXPECT_EQ(NodeText(iguais, "(//*[local-name()='Rps'])[2]/@Id"), "RPS_2");

    // Nothing to sign raises; without the RPS signature the batch goes as corrected.
    EXPECT_FALSE(MessageOf<EkvoNFSeSignatureException>([&] { Assinar("<EnviaLoteRps><CnpjCpf>1</CnpjCpf></EnviaLoteRps>"); })
                     .empty());
    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    // With the RPS signature turned off, Assinar still returns the batch and raises nothing,
    // unlike the document that has no Rps to sign.
    EXPECT_EQ(CountSignatures(Assinar(Lote())), 0);
}

TEST_F(GeisWeb20Test, TheSynchronousSend) {
    // Signed once and posted in each pass below, so the differences between the passes come from
    // the answers alone.
    const std::string assinado = Assinar(Lote());
    const std::string pasta = rtl::IncludeTrailingPathDelimiter(engine_->DiretorioXmlImpressao());
    struct Caso {
        const char* nome;
        std::string resposta;
        bool ponteiros;
    };
    // An invoice number of 0 means that no invoice was issued, even though the answer has an Nfse
    // element. Only the second case, with number 101, may leave pointer files.
    for (const Caso& c : std::vector<Caso>{
             {"number 0: no pointer file",
              "<EnviaLoteRpsResposta><Nfse><IdentificacaoNfse><NumeroNfse>0</NumeroNfse></IdentificacaoNfse></Nfse>"
              "</EnviaLoteRpsResposta>",
              false},
             {"an invoice: one pointer file per Rps",
              "<EnviaLoteRpsResposta><Nfse><IdentificacaoNfse><NumeroNfse>101</NumeroNfse></IdentificacaoNfse>"
              "<Obs>a &amp; b &amp;lt;c&amp;gt;</Obs></Nfse></EnviaLoteRpsResposta>",
              true}}) {
        SCOPED_TRACE(c.nome);
        // Files from an earlier pass would satisfy or spoil the existence checks below, so the
        // folder is emptied before each send.
        std::filesystem::remove_all(engine_->DiretorioXmlImpressao());
        Responder(c.resposta);
        const std::string resposta = Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}});
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        ASSERT_EQ(pedidos.size(), 1u);
        EXPECT_TRUE(rtl::EndsText("/EnviaLoteRps", pedidos[0].SoapAction()));
        // Counts the SOAP element in the city's namespace. The signed batch has a root of the same
        // name, but it is under its own namespace and travels as text, so it does not add to the
        // count.
        EXPECT_EQ(CountNodes(pedidos[0].body, "//*[local-name()='EnviaLoteRps' and "
                                              "namespace-uri()='http://geisweb.test/cidade']"),
                  1);
        // The batch is taken out of the posted request before it is verified, which shows that
        // packing it into the envelope changed nothing that the signatures cover.
        EXPECT_TRUE(AssinaturasNoLugar(CData(pedidos[0].body), 2));
        // The file name is the CNPJ and the number of the Rps; these documents have no series or
        // type to add. Both files depend on the one invoice in the answer.
        EXPECT_EQ(rtl::FileExists(pasta + "11222333000181_7.txt"), c.ponteiros);
        EXPECT_EQ(rtl::FileExists(pasta + "11222333000181_8.txt"), c.ponteiros);
        if (c.ponteiros) {
            // The two kinds of ampersand are treated differently: a plain &amp; is escaped once
            // more to &amp;amp;, while &amp;lt; and &amp;gt; are already at that level and stay as
            // they are.
            EXPECT_NE(resposta.find("a &amp;amp; b &amp;lt;c&amp;gt;"), std::string::npos) << resposta;
        }
    }

    // An Msg with an Erro in place of an Nfse is a failure, reported with the -1; prefix.
    Responder("<EnviaLoteRpsResposta><Msg><Erro>E1</Erro><Status>Falha</Status></Msg></EnviaLoteRpsResposta>");
    EXPECT_TRUE(rtl::StartsText("-1;", Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}})));
}

TEST_F(GeisWeb20Test, TheUnifiedCancellation) {
    struct Caso {
        const char* resposta;
        const char* cancelada;
        const char* obs;
    };
    // An Nfse in the answer means cancelled, with an empty Obs. An Msg means not cancelled, and
    // its Status text, not the code E9, becomes the Obs.
    for (const Caso& c : std::vector<Caso>{
             {"<CancelaNfseResposta><Nfse><NumeroNfse>55</NumeroNfse></Nfse></CancelaNfseResposta>", "true", ""},
             {"<CancelaNfseResposta><Msg><Erro>E9</Erro><Status>Nota inexistente</Status></Msg>"
              "</CancelaNfseResposta>",
              "false", "Nota inexistente"}}) {
        SCOPED_TRACE(c.resposta);
        Responder(c.resposta);
        // Cabecalho=true is needed for the Header that both checks read.
        const std::string r = Run("CancelarNota_ViaProxy", {{"ChaveNota", "55"}, {"Extras", "Cabecalho=true"}});
        EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), c.cancelada) << r;
        EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), c.obs) << r;
    }
}

TEST_F(GeisWeb20Test, ThePrintLink) {
    struct Caso {
        const char* nome;
        std::string xml;
        std::string link;
    };
    // The first three rows must end in the same link, whatever the level of escaping. The bare
    // ampersand in the CDATA row is not valid XML once taken out, so a strict parse of that
    // content would lose the link.
    for (const Caso& c : std::vector<Caso>{
             {"escaped once", "<R><Nfse><LinkConsulta>https://p.test/n?a=1&amp;b=2</LinkConsulta></Nfse></R>",
              "https://p.test/n?a=1&b=2"},
             {"escaped twice, as the answers come back",
              "<R><LinkConsulta>https://p.test/n?a=1&amp;amp;b=2</LinkConsulta></R>", "https://p.test/n?a=1&b=2"},
             {"bare, in CDATA", "<R><![CDATA[<LinkConsulta>https://p.test/n?a=1&b=2</LinkConsulta>]]></R>",
              "https://p.test/n?a=1&b=2"},
             {"no link", "<R><Nfse/></R>", ""}}) {
        SCOPED_TRACE(c.nome);
        // An empty expected link marks the row that must raise, since no link is never returned as
        // an empty string.
        if (c.link.empty()) {
            EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", c.xml}}); }),
                      "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
        } else {
            EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", c.xml}}), c.link);
        }
    }
}

TEST_F(GeisWeb20Test, ThePageForThePrintService) {
    // Three relative forms found in the pages. The first already contains nfse and the others do
    // not, yet all have to end in one nfse folder.
    const std::string pagina = "<img src=\"../../nfse/a.png\"/><img src=\"../../b.png\"/><img src=\"../c.png\"/>";
    EXPECT_EQ(AjustarImagensGeisWeb20(pagina, "https://portal.test/", "cidade"),
              "<img src=\"https://portal.test/cidade/nfse/a.png\"/><img src=\"https://portal.test/cidade/nfse/b.png\"/>"
              "<img src=\"https://portal.test/cidade/nfse/c.png\"/>");
    // The declared charset becomes UTF-8, the word LIXO disappears both between head and body and
    // inside the body, and &amp; is undone to a plain ampersand. The page is URL-encoded only
    // after that, or these replacements would no longer find their text.
    EXPECT_EQ(MontarFormularioImpressaoGeisWeb20(
                  "<html><head><meta charset=\"iso-8859-1\"/></head>LIXO<body>a &amp; b LIXO</body></html>", ""),
              "html=" + UrlEncode("<html><head><meta charset=\"UTF-8\"/></head><body>a & b </body></html>") +
                  "&margin_top=10");
    // Parameters given by the caller go at the end of the form, with their own leading ampersand.
    EXPECT_TRUE(rtl::EndsText("&zoom=2", MontarFormularioImpressaoGeisWeb20("<p/>", "&zoom=2")));
}

TEST_F(GeisWeb20Test, ThePdfComesFromThePrintService) {
    // The namespace is now a plain word because it serves as the city's folder in the image
    // addresses, next to the portal address from the added key.
    MudarChave("NameSpace=http://geisweb.test/cidade", "NameSpace=cidade\nUrlPortal=https://portal.test/");
    const std::string nota = "<R><LinkConsulta>" + server_.Url("/nota") + "?n=1&amp;c=2</LinkConsulta></R>";
    const std::string arquivo = dir_ + "nota.pdf";
    // One full export with fresh routes and an empty request record, so the requests inspected
    // later belong to the last call alone. The local server plays both the invoice page and the
    // print service.
    const auto exportar = [&](const std::string& pdf) {
        server_.ClearRoutes();
        server_.ClearRequests();
        server_.Route("GET", "/nota", "",
                      CannedAnswer::Html("<html><head></head>\n  <body>\n<img src=\"../x.png\"/>\n</body></html>"));
        server_.Route("POST", "/pdf", "", CannedAnswer::Success(pdf, "application/pdf"));
        return Run("ObterPdfExporta", {{"XML", nota}, {"CaminhoCompletoArquivo", arquivo}, {"ParametrosApiPrinter", ""}});
    };
    // Filled to more than 4 KB because very short answers are refused, as the last step shows.
    const std::string pdf = "%PDF-1.4\n" + std::string(4096, 'x');
    // This must run before the address is set below: it checks that a missing address gives its
    // own message.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { exportar(pdf); }),
              "Endereço do serviço de impressão de PDF não configurado.");
    TkvoObterPDFImpressao::SetEnderecoServicoImpressao(server_.Url("/pdf"));

    EXPECT_EQ(exportar(pdf), arquivo);
    EXPECT_EQ(rtl::ReadFileBytes(arquivo), pdf);
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    // One request fetches the page and the next posts it to the print service, in that order; the
    // indexes below rely on it.
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].path, "/nota");
    // The line breaks and blanks between the tags are gone, and the image points to the portal, as
    // the print service could not resolve a relative address.
    EXPECT_EQ(pedidos[1].body,
              "html=" + UrlEncode("<html><head></head><body><img src=\"https://portal.test/cidade/nfse/x.png\"/></body></html>") +
                  "&margin_top=10");

    // Nine bytes that begin like a PDF are still refused, so the header alone does not make an
    // answer acceptable.
    const std::string mensagem = MessageOf<EkvoNFSeImpressaoException>([&] { exportar("%PDF-1.4\n"); });
    EXPECT_NE(mensagem.find("é diferente do esperado"), std::string::npos) << mensagem;
}

// A query answer is read as a send answer: both give the same register.
TEST_F(GeisWeb20Test, TheRegisterReadsAQueryAnswerAsASendAnswer) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string envio =
        "<EnviaLoteRPSResposta><Nfse><IdentificacaoNfse><NumeroNfse>101</NumeroNfse></IdentificacaoNfse>"
        "<LinkConsulta>https://p.test/n</LinkConsulta></Nfse></EnviaLoteRPSResposta>";
    // The same invoice as above, but under Rps/IdentificacaoRps where the send answer has
    // Nfse/IdentificacaoNfse.
    const std::string consulta =
        "<ConsultaRpsResposta><Rps><IdentificacaoRps><NumeroNfse>101</NumeroNfse></IdentificacaoRps>"
        "<LinkConsulta>https://p.test/n</LinkConsulta></Rps></ConsultaRpsResposta>";
    const std::string registro = Run("GerarRegisterXml", {{"XML", envio}});
    EXPECT_EQ(Run("GerarRegisterXml", {{"XML", consulta}}), registro);
    // Equality alone would also hold for two registers without an invoice, so the number is
    // checked as well.
    EXPECT_EQ(NodeText(registro, "//Registro/Nfse//NumeroNfse"), "101") << registro;
}

}  // namespace
}  // namespace kvo::testing
