// The JoinvilleSC collection: its table and refusals, the asynchronous batch (signed, its
// homologation address rewritten in production), the batch query's city codes, the
// cancellation code, the print link and the PDF made by a local HTTPS double of the remote
// HTML-to-PDF print service, against the fake municipality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoJoinvilleSCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::testing {
namespace {

// Selects the JoinvilleSC collection in a test engine, runs its commands by name and checks their
// answers, the requests they send or the exceptions they raise. The fixture writes these two
// addresses into the configuration, and the batch text uses the same constants, so a rewrite from
// one to the other shows up in the signed XML. Tests that need more keys call UsarJoinville again
// before running a command. The print tests also depend on the static address of the print
// service, which outlives a test object and is therefore reset in TearDown.
const std::string kHomologacao = "https://homologacao.joinville.test/nfse";
const std::string kProducao = "https://nfse.joinville.test/nfse";
// The smallest invoice that serves the print link: it holds the number and the verification code.
// The CNPJ that the link also carries is not in it, so that value has to come from elsewhere than
// this XML.
const std::string kNota =
    "<CompNfse><Nfse><InfNfse><Numero>321</Numero><CodigoVerificacao>X9Z</CodigoVerificacao></InfNfse></Nfse>"
    "</CompNfse>";

// A form-encoded value decoded: "+" as a blank, "%xx" as its byte.
std::string DecodificarFormulario(const std::string& aTexto) {
    std::string texto;
    for (std::size_t i = 0; i < aTexto.size(); ++i) {
        if (aTexto[i] == '+') {
            // The bound makes sure two digits follow the percent sign; one closer to the end falls
            // to the last branch and is copied as it stands.
            texto += ' ';
        } else if (aTexto[i] == '%' && i + 2 < aTexto.size()) {
            // The two digits are read in base 16, so "%26" gives 38, the byte for "&". Digits that
            // are not hexadecimal at all make std::stoi throw, which fails the test.
            texto += static_cast<char>(std::stoi(aTexto.substr(i + 1, 2), nullptr, 16));
            // Together with the loop's own increment this moves three characters on, past the sign
            // and both digits.
            i += 2;
        } else {
            texto += aTexto[i];
        }
    }
    return texto;
}

class JoinvilleSCTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarJoinville();
    }
    void TearDown() override {
        // The address is static, so without this reset a test that runs later would start with the
        // service already configured, and the check for a missing address would depend on test
        // order.
        TkvoObterPDFImpressao::SetEnderecoServicoImpressao("");
        CollectionCaseTest::TearDown();
    }

    // The configuration is text with one Name=value pair per line. Extra keys go after the two
    // addresses, and a caller passing several has to separate them with line breaks itself.
    void UsarJoinville(const std::string& aChaves = "") {
        UsarColecao("JoinvilleSC", "UrlWebServiceHomologacao=" + kHomologacao + "\nUrlWebServiceProducao=" +
                                       kProducao + "\n" + aChaves);
    }

    // Puts the homologation address inside text that gets signed. The search text is in its
    // escaped form because the replacement works on raw XML; if the fixture lost that description,
    // nothing would be replaced and the address checks on the signed batch would fail.
    static std::string LoteComEndereco() {
        return rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"), "Manutenção &amp; suporte",
                                  "Consulte " + kHomologacao + "/nota", rtl::rfReplaceAll);
    }
};

TEST_F(JoinvilleSCTest, TheTableIsTheAbrasf22OneWithItsTwelveRowsInOrder) {
    // The lists are compared whole, so a row that is missing, added or moved fails the test.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"RetornaStringQuebraDeLinha", "ConsultarLote_ViaProxy", "GerarRegisterXml",
                                   "CorrigirCaracteresXml", "CancelarNFSe", "ObterLinkImpressaoNfse", "ObterPdfExporta",
                                   "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "EnviarSincrono_ViaProxy",
                                   "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy"}));
    // The expected value is two characters, a backslash and an "n", not a line feed.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "\\n");
}

TEST_F(JoinvilleSCTest, TheCaseTable) {
    const auto lote = [](const std::string& mensagens) {
        return "<ConsultarLoteRpsResposta xmlns=\"" + std::string(kAbrasf204Ns) + "\">" + mensagens +
               "</ConsultarLoteRpsResposta>";
    };
    // The returned checker runs after this lambda has ended, so it has to capture by copy;
    // references to the parameters would dangle. The pointers it copies refer to string literals,
    // which live for the whole program.
    const auto cabecalho = [](const char* tipo, const char* situacao) {
        return [=](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), tipo) << r;
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), situacao) << r;
        };
    };
    // The Extras value asks for the answer with its header, the part in which the checker above
    // reads TipoRetorno and SituacaoLote.
    const std::vector<std::pair<std::string, std::string>> consulta{{"Protocolo", "P1"},
                                                                    {"Extras", "Cabecalho=true"}};
    const std::string erro = "<ListaMensagemRetorno><MensagemRetorno><Codigo>%s</Codigo><Mensagem>m</Mensagem>"
                             "</MensagemRetorno></ListaMensagemRetorno>";
    // Without the replace-all flag only the first "%s" is filled, which is enough because the
    // template has just one.
    const auto comCodigo = [&](const char* c) { return rtl::StringReplace(erro, "%s", c, rtl::rfNone); };
    // Matching on local-name() keeps the path independent of namespace prefixes. The code must sit
    // directly under InfPedidoCancelamento, so an element of the same name elsewhere would not
    // count.
    const std::string codigo = "//*[local-name()='InfPedidoCancelamento']/*[local-name()='CodigoCancelamento']";
    // The refusal rows have an empty answer and operation and end with the expected exception and
    // its exact message. The batch query rows fix the status rules: invoices give 4, A999 alone
    // gives 2, other errors give 3, and an answer with neither gives 1. A MensagemRetornoLote
    // outranks A999, so the two together give 3. In cancellations only code 0 is translated, to 2,
    // while 4 goes out unchanged.
    const std::vector<CasoColecao> casos{
        {"synchronous send refused", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, "Envio Síncrono de NFS-e não disponível para o padrão Joinville - SC"},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Consulta de NFSe não disponível para Jonville - SC."},
        {"synchronous generation refused", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", "x.rq4"}, {"Extras", "envioSincrono=TRUE"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Geração de Xml Síncrono não suportada para Joinville - SC, utilize o modo Assíncrono."},
        {"batch query: A999 is a batch in process", "ConsultarLote_ViaProxy", consulta, lote(comCodigo("A999")),
         "ConsultarLoteRps", {{"//*[local-name()='Protocolo']", "P1"}}, cabecalho("ListaErros", "2")},
        {"batch query: the city's batch message", "ConsultarLote_ViaProxy", consulta,
         lote("<MensagemRetornoLote><Codigo>L10</Codigo><Mensagem>m</Mensagem></MensagemRetornoLote>" +
              comCodigo("A999")),
         "ConsultarLoteRps", {}, cabecalho("ListaErros", "3")},
        {"batch query: another code", "ConsultarLote_ViaProxy", consulta, lote(comCodigo("E4")), "ConsultarLoteRps",
         {}, cabecalho("ListaErros", "3")},
        {"batch query: invoices", "ConsultarLote_ViaProxy", consulta, lote("<ListaNfse>" + kNota + "</ListaNfse>"),
         "ConsultarLoteRps", {}, cabecalho("LoteNotas", "4")},
        {"batch query: nothing known", "ConsultarLote_ViaProxy", consulta, lote("<Situacao>2</Situacao>"),
         "ConsultarLoteRps", {}, cabecalho("undefined", "1")},
        {"cancellation: code 0 goes out as 2", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "0"}},
         "<CancelarNfseResposta/>", "CancelarNfse", {{codigo, "2"}}},
        {"cancellation: another code unchanged", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "4"}},
         "<CancelarNfseResposta/>", "CancelarNfse", {{codigo, "4"}}},
        {"unified cancellation: failure and its reason", "CancelarNota_ViaProxy",
         {{"ChaveNota", "9"}, {"Extras", "Cabecalho=true"}},
         "<CancelarNfseResposta xmlns=\"" + std::string(kAbrasf204Ns) + "\">" + comCodigo("E79") +
             "</CancelarNfseResposta>",
         "CancelarNfse", {},
         [](const std::string& r) {
             // The canned answer carries code E79 with the message "m". The header must report the
             // cancellation as not done and give the message, not the code, as its reason.
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "false") << r;
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), "m") << r;
         }},
    };
    RodarTodos(casos);
}

// Production: the homologation address inside the batch is the production one before the
// signatures, which verify (xmlsec1 and in place by the test municipality).
TEST_F(JoinvilleSCTest, TheAsynchronousBatchIsSignedWithTheAddressOfItsEnvironment) {
    // No environment has been set at this point, so the checks below rely on the fixture starting
    // in production.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteComEndereco()}});
    // All three signatures must verify, which they would not if the address were rewritten after
    // signing, since the signed text would have changed. ASSERT stops here so that an invalid
    // batch is not sent on.
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_EQ(assinado.find(kHomologacao), std::string::npos);
    // The check above would also pass if the description had been dropped altogether. This one
    // shows that the address was replaced in place, with the "/nota" after it kept.
    EXPECT_NE(assinado.find(kProducao + "/nota"), std::string::npos);
    // The signed text is sent exactly as it was returned. With empty Extras the command answers
    // with the bare protocol, P88, and not with the batch number 7 or the whole XML.
    Rodar({"asynchronous send", "Enviar_ViaProxy", {{"XML", assinado}, {"Extras", ""}},
           "<EnviarLoteRpsResposta xmlns=\"" + std::string(kAbrasf204Ns) + "\"><NumeroLote>7</NumeroLote>"
           "<DataRecebimento>2024-05-02T10:00:00</DataRecebimento><Protocolo>P88</Protocolo></EnviarLoteRpsResposta>",
           "RecepcionarLoteRps", {{"//*[local-name()='LoteRps']/@Id", "L1"}},
           [](const std::string& r) { EXPECT_EQ(r, "P88"); }});

    // The engine keeps this setting, so the step has to follow the production checks. A fresh
    // batch is signed, because the earlier result no longer holds the homologation address.
    engine_->SetAmbiente(akHomologacao);
    EXPECT_NE(Run("AssinarXML_ViaProxy", {{"XML", LoteComEndereco()}}).find(kHomologacao), std::string::npos);
}

TEST_F(JoinvilleSCTest, ThePrintLink) {
    struct Caso {
        const char* nome;
        std::string chaves;
        std::string xml;
        std::string link;
        // False by default, so only the rows that expect an exception need to set it; their link
        // stays empty and is not compared.
        bool erro = false;
    };
    // The pattern's three "%s" are filled in a fixed order: verification code, number, CNPJ. The
    // pattern "%s/%s/%s" therefore gives X9Z/321/11222333000181. In the last row the replacement
    // renames both the opening and the closing tag, so the XML stays well formed and the missing
    // code is the only reason for the error.
    for (const Caso& c : std::vector<Caso>{
             {"code, number and CNPJ", "LinkImpressao=https://nfse.joinville.test/imprimir?c=%s&n=%s&d=%s\n", kNota,
              "https://nfse.joinville.test/imprimir?c=X9Z&n=321&d=11222333000181"},
             {"escaped inside an answer", "LinkImpressao=%s/%s/%s\n", "<r>" + XmlEscape(kNota) + "</r>",
              "X9Z/321/11222333000181"},
             {"no pattern, no link", "", kNota, ""},
             {"not well formed", "LinkImpressao=%s%s%s\n", "<CompNfse>", "", true},
             {"no verification code", "LinkImpressao=%s%s%s\n",
              rtl::StringReplace(kNota, "CodigoVerificacao", "Outro", rtl::rfReplaceAll), "", true},
         }) {
        SCOPED_TRACE(c.nome);
        // Each row configures the collection afresh with its own keys; otherwise the row without a
        // pattern could still see the pattern of the row before it.
        UsarJoinville(c.chaves);
        if (c.erro) {
            EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", c.xml}}); }),
                      "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
        } else {
            EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", c.xml}}), c.link);
        }
    }
}

// The print page is fetched from the link, adapted and posted to the print service double
// (HTTPS on loopback), whose PDF is written and checked; the service is used only when its
// address is configured and only over https.
TEST_F(JoinvilleSCTest, ThePdfComesFromThePrintServiceOverHttpsOnly) {
    UsarJoinville("LinkImpressao=" + server_.Url("/nota") + "?c=%s&n=%s&d=%s\nUrlPortalNfse=https://portal.test/\n");
    const std::string pdf = "%PDF-1.4\n" + std::string(4096, 'x');
    // Clears the recorded requests as well as the routes, so each export is counted from zero.
    // Without that the second pass of the loop would find four requests instead of two.
    const auto rotas = [&] {
        server_.ClearRoutes();
        server_.ClearRequests();
        server_.Route("GET", "/nota", "",
                      CannedAnswer::Html("<form><input type=\"SUBMIT\"/><input type=\"Button\"/>"
                                         "<img src=\"../Imagens/logo_prefeitura.png\"/>a &amp; b</form>"));
        server_.Route("POST", "/pdf", "", CannedAnswer::Success(pdf, "application/pdf"));
    };
    const std::string arquivo = dir_ + "nota.pdf";
    const auto exportar = [&](const std::string& parametros) {
        return Run("ObterPdfExporta",
                   {{"XML", kNota}, {"CaminhoCompletoArquivo", arquivo}, {"ParametrosApiPrinter", parametros}});
    };

    // The routes are in place before the refusals are tried, so an export that wrongly went ahead
    // would be answered and recorded.
    rotas();
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { exportar(""); }),
              "Endereço do serviço de impressão de PDF não configurado.");
    // Only the scheme differs from the working address, so the refusal can be put down to http
    // alone.
    TkvoObterPDFImpressao::SetEnderecoServicoImpressao(rtl::StringReplace(server_.Url("/pdf"), "https://", "http://",
                                                                          rtl::rfNone));
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { exportar(""); }),
              "O serviço de impressão de PDF deve ser acessado por https.");
    // Covers both refusals: the address has to be checked before the print page is fetched, not
    // just before the page is posted.
    EXPECT_TRUE(server_.Requests().empty());

    TkvoObterPDFImpressao::SetEnderecoServicoImpressao(server_.Url("/pdf"));
    // Each pair is the parameter passed in and the tail the posted form must end with. A blank
    // gets the default zoom, encoding and margin, while "&zoom=2" takes the place of all those
    // defaults instead of being added to them.
    for (const auto& [parametros, fim] : std::vector<std::pair<std::string, std::string>>{
             {" ", "&zoom=1.17&encoding=UTF-8&margin_top=5"}, {"&zoom=2", "&zoom=2"}}) {
        rotas();
        EXPECT_EQ(exportar(parametros), arquivo);
        EXPECT_EQ(rtl::ReadFileBytes(arquivo), pdf);
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        // Has to be an ASSERT, because the lines below index both requests: the page first, then
        // the post to the service.
        ASSERT_EQ(pedidos.size(), 2u);
        EXPECT_EQ(pedidos[0].path, "/nota");
        const std::string corpo = pedidos[1].body;
        EXPECT_TRUE(rtl::StartsText("html=", corpo)) << corpo;
        EXPECT_TRUE(rtl::EndsText(fim, corpo)) << corpo;
        // The body is "html=", the encoded page and the parameter tail. Five characters go from
        // the front and the tail's length from the end; for "&zoom=2" that is 5 + 7, or 12
        // characters fewer than the body.
        const std::string pagina = DecodificarFormulario(corpo.substr(5, corpo.size() - 5 - fim.size()));
        // Both inputs become hidden although their types were written "SUBMIT" and "Button", so
        // case must not matter. The entity in the page's text arrives as a plain ampersand.
        EXPECT_EQ(pagina,
                  "<form><input type=\"hidden\"/><input type=\"hidden\"/>"
                  "<img src=\"https://portal.test/Imagens/logo_prefeitura.png\"/>a & b</form>");
    }

    rotas();
    // The service reports success here but delivers HTML, so a good status alone must not be
    // enough for the file to be accepted as a PDF.
    server_.Route("POST", "/pdf", "", CannedAnswer::Success("<html>erro</html>", "text/html"));
    EXPECT_FALSE(MessageOf<EkvoNFSeImpressaoException>([&] { exportar(""); }).empty());
}

// Every NFS-e of the register gets the first RPS of the send request passed in, its line
// breaks ("\\n", the two characters) as bars.
TEST_F(JoinvilleSCTest, TheRegisterTakesTheRpsOfTheSendRequestPassedIn) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    // Only the first occurrence is replaced, so the expected text cannot have come from a later
    // RPS of the batch. The inserted break is a backslash and an "n", not a real line feed.
    const std::string log = rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"), "Manutenção &amp; suporte",
                                               "linha 1\\nlinha 2", rtl::rfNone);
    const std::string registro = RegistroComRps(log);
    // The path goes through Rps, so a Discriminacao that stands elsewhere in the register does not
    // satisfy the check.
    EXPECT_EQ(NodeText(registro, "//*[local-name()='Rps']//*[local-name()='Discriminacao']"), "linha 1|linha 2")
        << registro;
}

}  // namespace
}  // namespace kvo::testing
