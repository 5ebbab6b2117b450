// The WebIss20 collection against the fake municipality, whose checks are the published WebISS
// service description's (operation elements and parts, actions, the 2.04 schemas, signatures in
// place): its table, the requests as a case table, the synchronous answer rule, the line break,
// the delimiter, the print link in both formats and the PDF made by the print service.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "collections/abrasf2/kvoWebIss20Collection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"
#include "framework/kvoCollectionUtils.h"
#include "support/engine_fixture_helpers.h"

namespace kvo::testing {
namespace {

using namespace kvo::kvoWebIss20Collection;

// The text is one key=value per line and ends with a line break, which lets tests append further
// keys straight after it. The synchronous send, the range query and the services query have no
// entry here, yet the case table still expects their operations.
constexpr const char* kAcoes =
    "SoapActionRecepcionarLoteRps=RecepcionarLoteRps\nSoapActionConsultarLoteRps=ConsultarLoteRps\n"
    "SoapActionConsultarNfsePorRps=ConsultarNfsePorRps\nSoapActionCancelarNfse=CancelarNfse\n";

// The registration 7788 differs on purpose from the 12345 expected of the engine, so a print link
// shows which of the two was used. Number, code and CNPJ differ from each other too, which makes a
// swapped order in the link visible.
const std::string kNota =
    "<CompNfse><Nfse><InfNfse><Numero>321</Numero><CodigoVerificacao>X9Z</CodigoVerificacao>"
    "<PrestadorServico><IdentificacaoPrestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
    "<InscricaoMunicipal>7788</InscricaoMunicipal></IdentificacaoPrestador></PrestadorServico></InfNfse></Nfse>"
    "</CompNfse>";

// The print service address is set through a static call and is therefore shared by the whole
// process. This fixture is responsible for putting it back after each test.
class WebIss20Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("WebIss20", kAcoes);
    }
    void TearDown() override {
        // Without this reset a later test would inherit the address, and the case that expects the
        // service to be unconfigured would depend on the order in which tests run.
        TkvoObterPDFImpressao::SetEnderecoServicoImpressao("");
        CollectionCaseTest::TearDown();
    }

    // Signing goes through the public command, so the batches used below carry the signatures the
    // collection itself produces.
    std::string LoteAssinado(const std::string& aLote) { return Run("AssinarXML_ViaProxy", {{"XML", aLote}}); }
};

TEST_F(WebIss20Test, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    // The full list is compared, not just its tail: the helper merges these rows with the ABRASF
    // 2.2 base table, so a change in either the base or the rows shows up here.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "ConsultarNFSe", "ConsultarNFSePorRPS", "CancelarNFSe",
                                   "RetornaStringQuebraDeLinha", "ConsultarNFSeServicoPrestado", "GerarRegisterXml",
                                   "ObterLinkImpressaoNfse", "ObterPdfExporta", "AssinarXML_ViaProxy",
                                   "GerarXMLPorRQ4_ViaProxy", "ConsultarNota_ViaProxy", "ConsultarLote_ViaProxy",
                                   "EnviarSincrono_ViaProxy"}));
}

TEST_F(WebIss20Test, TheCaseTable) {
    // Both batches are signed before the table is built, because the rows hold the finished XML
    // and the signatures are verified once more after the runs.
    const std::string assincrono = LoteAssinado(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"));
    const std::string sincrono = LoteAssinado(LoteSincrono());
    // The path is left open after the quote on purpose. A row completes it, for example with
    // NumeroNfseInicial'] to reach the first number of the range.
    const std::string faixa = "//*[local-name()='Faixa']/*[local-name()='";
    const std::string prestador = "//*[local-name()='Prestador']";
    const std::string ns = std::string(" xmlns=\"") + kAbrasf204Ns + "\"";
    // The messages and the invoice list are kept as separate fragments so the synchronous rows can
    // combine them. Invoices plus messages must count as success with TipoRetorno LoteNotas, while
    // messages alone must give a result starting with -1;.
    const std::string mensagem =
        "<ListaMensagemRetorno><MensagemRetorno><Codigo>L1</Codigo><Mensagem>aviso</Mensagem></MensagemRetorno>"
        "</ListaMensagemRetorno>";
    const std::string nfse =
        "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse>";
    // Only the cancellation code varies between the two cancellation rows. Code 0 is replaced by
    // 2, and code 1 passes through unchanged.
    const auto cancelar = [](const char* codigo) {
        return std::vector<std::pair<std::string, std::string>>{
            {"NumeroNFSe", "55"}, {"CodigoCancelamento", codigo}, {"CodigoMunicipioIBGE", ""}, {"Extras", ""}};
    };
    // An invoice query for 77 is sent as a range that starts and ends at 77. The unified send
    // hands back the bare protocol PR1. In the services query the customer document has eleven
    // digits, so it must land in Cpf and not in Cnpj. A batch query answered with E178 is reported
    // as SituacaoLote 2, still processing, and not as a failure.
    const std::vector<CasoColecao> casos{
        {"asynchronous batch under its own operation's action", "Enviar_ViaProxy", {{"XML", assincrono}},
         "<EnviarLoteRpsResposta" + ns + "><Protocolo>PR1</Protocolo></EnviarLoteRpsResposta>",
         "RecepcionarLoteRps", {{"//*[local-name()='NumeroLote']", "7"}},
         [](const std::string& r) { EXPECT_EQ(r, "PR1"); }},
        {"synchronous answer with invoices and messages is a success", "EnviarSincrono_ViaProxy",
         {{"XML", sincrono}, {"Extras", "Cabecalho=true"}},
         "<EnviarLoteRpsSincronoResposta" + ns + ">" + nfse + mensagem + "</EnviarLoteRpsSincronoResposta>",
         "RecepcionarLoteRpsSincrono", {},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r; }},
        {"synchronous answer with messages alone failed", "EnviarSincrono_ViaProxy", {{"XML", sincrono}},
         "<EnviarLoteRpsSincronoResposta" + ns + ">" + mensagem + "</EnviarLoteRpsSincronoResposta>",
         "RecepcionarLoteRpsSincrono", {}, [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; }},
        {"invoice query: the published range over one invoice", "ConsultarNFSe", {{"NumeroNFSe", "77"}},
         "<ConsultarNfseFaixaResposta" + ns + "/>", "ConsultarNfsePorFaixa",
         {{faixa + "NumeroNfseInicial']", "77"},
          {faixa + "NumeroNfseFinal']", "77"},
          {prestador + "//*[local-name()='Cnpj']", "11222333000181"},
          {prestador + "/*[local-name()='InscricaoMunicipal']", "12345"}}},
        {"unified note query runs the range query", "ConsultarNota_ViaProxy", {{"NumeroNota", "78"}},
         "<ConsultarNfseFaixaResposta" + ns + "/>", "ConsultarNfsePorFaixa", {{faixa + "NumeroNfseFinal']", "78"}}},
        {"query by RPS", "ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta" + ns + "/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Serie']", "A"},
          {prestador + "/*[local-name()='InscricaoMunicipal']", "12345"}}},
        {"cancellation code 0 is sent as 2", "CancelarNFSe", cancelar("0"), "<CancelarNfseResposta" + ns + "/>",
         "CancelarNfse", {{"//*[local-name()='CodigoCancelamento']", "2"}}},
        {"cancellation code 1 as given", "CancelarNFSe", cancelar("1"), "<CancelarNfseResposta" + ns + "/>",
         "CancelarNfse", {{"//*[local-name()='CodigoCancelamento']", "1"}}},
        {"services provided: own request and envelope", "ConsultarNFSeServicoPrestado",
         {{"DataInicial", "2024-01-01"}, {"DataFinal", "2024-01-31"}, {"TomadorCPFCNPJ", "12345678909"},
          {"TomadorIM", ""}, {"Pagina", "2"}},
         "<ConsultarNfseServicoPrestadoResposta" + ns + "/>", "ConsultarNfseServicoPrestado",
         {{prestador + "//*[local-name()='Cnpj']", "11222333000181"},
          {"//*[local-name()='PeriodoCompetencia']/*[local-name()='DataFinal']", "2024-01-31"},
          {"//*[local-name()='Tomador']//*[local-name()='Cpf']", "12345678909"},
          {"//*[local-name()='Pagina']", "2"}}},
        {"batch still being processed (E178)", "ConsultarLote_ViaProxy", {{"Protocolo", "P9"}, {"Extras", "Cabecalho=true"}},
         "<ConsultarLoteRpsResposta" + ns +
             "><ListaMensagemRetorno><MensagemRetorno><Codigo>E178</Codigo><Mensagem>m</Mensagem></MensagemRetorno>"
             "</ListaMensagemRetorno></ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", {{"//*[local-name()='Protocolo']", "P9"}},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), "2") << r; }},
    };
    RodarTodos(casos);
    // Three signatures must verify, one more than the two RPSs of the batch.
    EXPECT_TRUE(AssinaturasValidas(assincrono, 3));
}

// The register finds the sent Rps by the prestador's CNPJ, number, series and type: RPS 1 of the
// two of the batch.
TEST_F(WebIss20Test, ThePrintRegisterTakesTheSentRpsOfTheInvoice) {
    // The print mode is set before the command runs, because the register is built for the mode in
    // force at that moment.
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    // A 2.04 answer: the prestador's CNPJ under PrestadorServico, the RPS under the declaration.
    const std::string consulta =
        "<ConsultarNfseRpsResposta><CompNfse><Nfse><InfNfse Id=\"N1\"><Numero>101</Numero>"
        "<PrestadorServico><IdentificacaoPrestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
        "</IdentificacaoPrestador></PrestadorServico><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico><Rps>"
        "<IdentificacaoRps><Numero>1</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps>"
        "</InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse>"
        "</ConsultarNfseRpsResposta>";
    // The query answer supplies the invoice and the signed batch stands in for the send log. The
    // answer names CNPJ 11222333000181, number 1, series A and type 1, and the batch has to yield
    // the one RPS that fits.
    const std::string registro = Run(
        "GerarRegisterXml",
        {{"XML", consulta}, {"RpsLogEnvio", LoteAssinado(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"))}});
    // The count guards against copying both RPSs of the batch. The Id check below it then shows
    // that the right one was kept.
    EXPECT_EQ(CountNodes(registro, "/Impressao/Registro/Rps/Rps"), 1) << registro;
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro/Rps/Rps/InfDeclaracaoPrestacaoServico/@Id"), "R1") << registro;
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro/Nfse//InfNfse/Numero"), "101") << registro;
}

TEST_F(WebIss20Test, TheInvoiceQueryLeavesTheRegistrationOutWhenTheCitySaysSo) {
    // MudarChave replaces text in the settings, so a key is added by replacing an existing line
    // with itself plus the new line.
    MudarChave("CollectionName=WebIss20", "CollectionName=WebIss20\nInscricaoMunicipalConsultaNfse=0");
    // The registration node must be missing altogether, not present and empty. The number range is
    // checked as well, so the setting is shown to drop that one element and nothing else of the
    // query.
    Rodar({"registration left out", "ConsultarNFSe", {{"NumeroNFSe", "77"}},
           std::string("<ConsultarNfseFaixaResposta xmlns=\"") + kAbrasf204Ns + "\"/>", "ConsultarNfsePorFaixa",
           {{"//*[local-name()='Prestador']/*[local-name()='InscricaoMunicipal']", "<none>"},
            {"//*[local-name()='NumeroNfseInicial']", "77"}}});
}

TEST_F(WebIss20Test, TheLineBreakDependsOnTheCity) {
    // The fixture's city gets an escaped HTML break. This is read before the settings are changed,
    // as the baseline for the second half.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
    // The same settings under Niterói's key.
    MudarChave(cidade_ + "=", "NiteroiRJ=");
    // Both the entry line and the section header carry the city key, so both are renamed. With
    // only one changed the settings for the new key would be split between two names.
    MudarChave("[" + cidade_ + "]", "[NiteroiRJ]");
    engine_->SetCidade("NiteroiRJ");
    // The settings were edited after the engine had loaded them, so they are read again once the
    // new city is set.
    engine_->LoadLocaisConfig();
    // The C++ literal stands for the four characters \s\n, a backslash escape left for a later
    // reader, and not for a real line break.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "\\s\\n");
}

TEST_F(WebIss20Test, TheGenerationDelimitsAdjacentRpsOnly) {
    // The item is created on its own, without the engine's command table, since only its
    // delimiting step is under test.
    auto gerar = TkvoCollectionItem::Create<TkvoGerarXMLPorRQ4_ProxyNFSeWebIss20>();
    const std::string lote = "<ListaRps><Rps>1</Rps><Rps>2</Rps></ListaRps>";
    // Without a delimiter the batch must come back unchanged. With | the mark appears at three
    // places for two RPSs: before the first, between them and after the last, always inside
    // ListaRps.
    const std::vector<std::pair<std::string, std::string>> casos{
        {"", lote},
        {"Delimitador=|", "<ListaRps>|<Rps>1</Rps>|<Rps>2</Rps>|</ListaRps>"},
    };
    for (const auto& [extras, esperado] : casos) {
        // The same item is reused, so each pass must overwrite Extras. After the loop the last
        // value, Delimitador=|, is still in force.
        gerar->Parametros().SetParametroByName("Extras", extras);
        EXPECT_EQ(gerar->RealizarDelimitacaoLoteRps(lote), esperado) << extras;
    }
    // With that delimiter still set, a blank between the tags is enough to leave the text alone,
    // because only directly adjacent tags are matched.
    const std::string espacado = "<ListaRps> <Rps>1</Rps> <Rps>2</Rps> </ListaRps>";
    EXPECT_EQ(gerar->RealizarDelimitacaoLoteRps(espacado), espacado);
}

TEST_F(WebIss20Test, ThePrintLinkInBothFormats) {
    struct Caso {
        const char* nome;
        const char* chaves;
        std::string xml;
        std::string link;
    };
    // Removing the registration from the invoice forces format 2 to fall back on the engine's own
    // number.
    const std::string semInscricao = rtl::StringReplace(kNota, "<InscricaoMunicipal>7788</InscricaoMunicipal>", "",
                                                        rtl::rfNone);
    // Format 1 appends CNPJ, code and number to the configured address, giving
    // /11222333000181/X9Z/321. Format 2 fills three %s in another order: registration, number,
    // code. The CDATA row holds an invoice that is escaped as well, so it has to be unwrapped
    // twice. An invoice that cannot be parsed gives the bare address instead of an error.
    const std::vector<Caso> casos{
        {"format 1: document, code, number after the pattern", "LinkImpressao=https://nfse.test/externo/nfse/visualizar/",
         kNota, "https://nfse.test/externo/nfse/visualizar/11222333000181/X9Z/321"},
        {"an escaped invoice in CDATA is read", "LinkImpressao=https://nfse.test/v/",
         "<r><![CDATA[" + XmlEscape(kNota) + "]]></r>", "https://nfse.test/v/11222333000181/X9Z/321"},
        {"a malformed invoice gives the pattern", "LinkImpressao=https://nfse.test/v/", "<CompNfse><Numero>",
         "https://nfse.test/v/"},
        {"format 2: registration, number, code", "LinkImpressao=https://nfse.test/i?im=%s&n=%s&c=%s\nFormatoLinkImpressao=2",
         kNota, "https://nfse.test/i?im=7788&n=321&c=X9Z"},
        {"format 2 without the registration takes the engine's", "LinkImpressao=https://nfse.test/i?im=%s&n=%s&c=%s\n"
                                                                 "FormatoLinkImpressao=2",
         semInscricao, "https://nfse.test/i?im=12345&n=321&c=X9Z"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The settings are rebuilt for each row, so FormatoLinkImpressao from one row cannot leak
        // into the next.
        UsarColecao("WebIss20", std::string(kAcoes) + c.chaves + "\n");
        EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", c.xml}}), c.link);
    }
    // With no LinkImpressao at all even a good invoice is refused. This differs from the malformed
    // invoice above, where the address alone is returned.
    UsarColecao("WebIss20", kAcoes);
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", kNota}}); }),
              "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
}

TEST_F(WebIss20Test, ThePageIsRewrittenToStandAlone) {
    // The sample has an outer wrapper that must go, an invoice part that must stay, three images
    // with site-relative addresses and an accented word.
    const std::string pagina =
        "<html><body><div class=\"conteudo\"><div id=\"nota-eletronica-html\" style=\"position:relative;\">"
        "<div class=\"impressao\"><img src=\"/logo.png\"><td id=\"tdQrcode\"><img src=\"/qr/1.png\"></td><h1>Nota "
        "é</h1><img class=\"img-polaroid preview-image\" src=\"/foto.png\"></div><div style=\"clear:both;\">"
        "</div></body></html>";
    const std::string site = "https://nfse.test";
    // The rewriting is a pure text step that takes the page and the site address, so it is tested
    // with no server involved.
    const std::string r = TkvoObterPDFImpressaoWebIss20::MontarPaginaImpressao(pagina, site);
    EXPECT_NE(r.find("<head><link rel=\"stylesheet\" type=\"text/css\" href=\"https://nfse.test/Content/css/interno/"
                     "nota-eletronica.css?v=5.0.16.142\"/></head>"),
              std::string::npos)
        << r;
    // Relative image addresses must become absolute, since the print service receives the HTML
    // alone and could not resolve /logo.png. The class impressao has to be emptied, which leaves
    // the div directly before its image, and the accent must come through intact.
    for (const char* parte : {"<img src=\"https://nfse.test/qr/1.png\">", "<img src=\"https://nfse.test/logo.png\">",
                              "src=\"https://nfse.test/foto.png\"", "<div class=\"\"><img", "Nota é"})
        EXPECT_NE(r.find(parte), std::string::npos) << parte << "\n" << r;
    EXPECT_EQ(r.find("conteudo"), std::string::npos) << "outside the invoice part";
}

// The page goes to the print service double (HTTPS on loopback) only when its address is
// configured and https; the PDF it answers is written and checked.
TEST_F(WebIss20Test, ThePdfComesFromThePrintServiceOverHttpsOnly) {
    // The body starts with the %PDF- signature that marks a PDF file, followed by filler. The file
    // on disk is later compared with it byte for byte.
    const std::string pdf = "%PDF-1.4\n" + std::string(4096, 'x');
    const std::string arquivo = dir_ + "nota.pdf";
    // Requests are cleared along with the routes, so the counts below cover just the export that
    // follows.
    const auto rotas = [&] {
        server_.ClearRoutes();
        server_.ClearRequests();
        server_.Route("GET", "/externo/nfse/visualizar/11222333000181/X9Z/321", "",
                      CannedAnswer::Html("<div id=\"nota-eletronica-html\" style=\"position:relative;\">Nota 321"
                                         "<div style=\"clear:both;\"></div>"));
        server_.Route("POST", "/pdf", "", CannedAnswer::Success(pdf, "application/pdf"));
    };
    const auto exportar = [&](const std::string& parametros) {
        return Run("ObterPdfExporta",
                   {{"XML", kNota}, {"CaminhoCompletoArquivo", arquivo}, {"ParametrosApiPrinter", parametros}});
    };
    // LinkImpressao points at the fake server, so the page is really fetched. It ends in
    // visualizar/ and a line break, the exact text the format 2 step below searches for.
    UsarColecao("WebIss20", std::string(kAcoes) + "LinkImpressao=" + server_.Url("/externo/nfse/visualizar/") + "\n");

    rotas();
    // The address has not been set in this test and TearDown clears it after the others, so the
    // first export meets an unconfigured service.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { exportar(""); }),
              "Endereço do serviço de impressão de PDF não configurado.");
    // Same host, port and path with only the scheme changed, which ties the refusal to http
    // itself.
    TkvoObterPDFImpressao::SetEnderecoServicoImpressao(
        rtl::StringReplace(server_.Url("/pdf"), "https://", "http://", rtl::rfNone));
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { exportar(""); }),
              "O serviço de impressão de PDF deve ser acessado por https.");
    // Both refusals must come before any traffic. If the address were checked only after fetching
    // the page, the GET would be recorded here.
    EXPECT_TRUE(server_.Requests().empty()) << "nothing fetched or posted";

    TkvoObterPDFImpressao::SetEnderecoServicoImpressao(server_.Url("/pdf"));
    rotas();
    EXPECT_EQ(exportar(""), arquivo);
    EXPECT_EQ(rtl::ReadFileBytes(arquivo), pdf);
    std::vector<RecordedRequest> pedidos = server_.Requests();
    // First the page is fetched, then it is posted. The order of the two entries is what the next
    // lines rely on.
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].method, "GET");
    // The page travels as a form field, so the blank in Nota 321 appears as a plus sign in the
    // body.
    EXPECT_TRUE(rtl::StartsText("html=", pedidos[1].body)) << pedidos[1].body;
    EXPECT_NE(pedidos[1].body.find("Nota+321"), std::string::npos) << pedidos[1].body;
    // An empty parameter string brings in the default zoom, encoding and margins at the end of the
    // form.
    EXPECT_TRUE(rtl::EndsText("&zoom=1.00&encoding=UTF-8&margin_top=5&margin_left=5&margin_right=5", pedidos[1].body));

    // Format 2: an image of the link, nothing fetched from the provider.
    MudarChave("CollectionName=WebIss20", "CollectionName=WebIss20\nFormatoLinkImpressao=2");
    // Format 2 needs placeholders, so three %s are added to the end of the address. The line break
    // is part of the search text to hit only the end of that line.
    MudarChave("visualizar/\n", "visualizar/%s/%s/%s\n");
    rotas();
    EXPECT_EQ(exportar("&zoom=2"), arquivo);
    pedidos = server_.Requests();
    // One request only, the post to the print service.
    ASSERT_EQ(pedidos.size(), 1u);
    // This is the form-encoded beginning of an image tag, <img src=", with lower-case hexadecimal
    // digits.
    EXPECT_NE(pedidos[0].body.find("%3cimg+src%3d%22"), std::string::npos) << pedidos[0].body;
    // Parameters given by the caller take the place of the defaults: the body ends with &zoom=2
    // and no margins follow it.
    EXPECT_TRUE(rtl::EndsText("&zoom=2", pedidos[0].body));

    // A page that is no PDF is refused.
    rotas();
    // This has to come after rotas(), which clears the routes. The status is still a success, so
    // the refusal must come from the content of the answer and not from the HTTP result.
    server_.Route("POST", "/pdf", "", CannedAnswer::Success("<html>erro</html>", "text/html"));
    EXPECT_THROW(exportar(""), EkvoNFSeException);
}

}  // namespace
}  // namespace kvo::testing
