// The Abase collection as its case table against the fake municipality, plus the cases that
// need code: the signed asynchronous batch, the numeric Situacao of the unified batch query, the
// cancellation signed in place, and the PDF made by the print service from the cleaned page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoAbaseCollection.h"
#include "collections/collection_cases.h"
#include "collections/provider_schema_check.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::testing {
namespace {

using kvoAbaseCollection::LimparHtmlImpressaoAbase;

// Drives the Abase collection by command name through the shared fixture and checks both sides of
// each exchange: what the fake municipality received and what the caller gets back. SetUp selects
// the city before anything runs; a test then loads an answer, runs a command and reads the
// recorded request. Schema validity is asserted by the tests themselves, since the server's own
// layout check is switched off. Batches are generated first and signed afterwards. The page
// cleaner is a free function and is tested without the fixture.
class AbaseTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Abase");
        engine_->SetInscricaoMunicipal("12345");
        // The test municipality checks the ABRASF 2.04 layout; Abase's requests are in the
        // provider's own namespace and are checked against its published schema below.
        server_.CheckAbrasfRequests(false);
    }

    ::testing::AssertionResult DocumentoAbaseValido(const std::string& aXml, int aAssinaturas) {
        return DocumentoDoProvedorValido(dir_, aXml, "Abase/nfse.xsd", aAssinaturas,
                                         {"http://nfse.abase.com.br/nfse.xsd:InfPedidoCancelamento"});
    }
    // The print service address is static, so it outlives the fixture. Clearing it here keeps the
    // address of a test's local server, which is gone by then, out of the next test. The framework
    // runs TearDown after a failed ASSERT too.
    void TearDown() override {
        TkvoObterPDFImpressao::SetEnderecoServicoImpressao("");
        CollectionCaseTest::TearDown();
    }
};

TEST_F(AbaseTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    const std::vector<std::string> esperado{
        "EnviarLoteRPS", "AssinarXML", "ConsultarLoteRPS", "ConsultarNFSePorRPS", "ConsultarNFSe", "CancelarNFSe",
        "ExtractEscapedContent", "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy",
        "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy",
        "CancelarNota_ViaProxy", "ObterLinkImpressaoNfse", "ObterPdfExporta"};
    // Without this guard the subtraction below would step before the first element when the table
    // has fewer than 17 commands. Comparing the last 17 entries leaves whatever stands in front
    // free to change, but fixes the names and the order of these.
    ASSERT_GE(comandos.size(), esperado.size());
    EXPECT_EQ(std::vector<std::string>(comandos.end() - static_cast<long>(esperado.size()), comandos.end()), esperado);
}

// The payload sits in CDATA, so the outer document sees plain text until the collection opens it.
// Obs has escaped characters of its own, and they must stay escaped while the CDATA is opened:
// unescaping them in the same step would leave a bare less-than sign and break the later parse.
std::string RespostaLote(const std::string& aSituacao) {
    return "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><![CDATA[<Situacao>" + aSituacao +
           "</Situacao><Obs>a &lt; b &amp; c</Obs>]]></ConsultarLoteRpsResposta>";
}

// The capture is by value because the check runs after this call has returned, when the argument
// strings built from literals no longer exist.
std::function<void(const std::string&)> Cabecalho(const std::string& aTipo, const std::string& aSituacao) {
    return [=](const std::string& r) {
        EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), aTipo) << r;
        EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), aSituacao) << r;
        EXPECT_EQ(NodeText(r, "//*[local-name()='Obs']"), "a < b & c") << r;
    };
}

TEST_F(AbaseTest, TheCaseTable) {
    const std::vector<std::pair<std::string, std::string>> lote{{"Protocolo", "2024/77"}, {"Extras", "Cabecalho=true"}};
    const std::vector<std::pair<std::string, std::string>> pedido{
        {"//*[local-name()='Protocolo']", "2024/77"},
        {"//*[local-name()='Prestador']/*[local-name()='CpfCnpj']/*[local-name()='Cnpj']", "11222333000181"},
        {"//*[local-name()='Prestador']/*[local-name()='InscricaoMunicipal']", "12345"}};
    const std::string consulta = "Consulta de NFSe não disponível para o padrão Abase.";
    const std::string sincrono = "Envio Síncrono de NFS-e não disponível para o padrão Abase. Utilize o envio Assíncrono.";
    // A refused row leaves the answer and the operation empty and gives an exception type and its
    // message instead. The generation row writes "EnvioSincrono= true" with a blank after the
    // equals sign and still expects the refusal. In the batch rows Situacao 4 gives LoteNotas, 2
    // and 3 both give ListaErros but keep their own number in the header, and 1 gives "undefined".
    const std::vector<CasoColecao> casos{
        {"NFS-e query refused", "ConsultarNFSe", {{"NumeroNFSe", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, consulta},
        {"unified NFS-e query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, consulta},
        {"synchronous send refused", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, sincrono},
        {"synchronous generation refused", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", "x.rq4"}, {"Extras", "EnvioSincrono= true"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, sincrono},
        {"Situacao 4: notes", "ConsultarLote_ViaProxy", lote, RespostaLote("4"), "ConsultarLoteRps", pedido,
         Cabecalho("LoteNotas", "4")},
        {"Situacao 2: errors, 2", "ConsultarLote_ViaProxy", lote, RespostaLote("2"), "ConsultarLoteRps", pedido,
         Cabecalho("ListaErros", "2")},
        {"Situacao 3: errors, 3", "ConsultarLote_ViaProxy", lote, RespostaLote("3"), "ConsultarLoteRps", pedido,
         Cabecalho("ListaErros", "3")},
        {"Situacao 1: undefined", "ConsultarLote_ViaProxy", lote, RespostaLote("1"), "ConsultarLoteRps", pedido,
         Cabecalho("undefined", "1")},
        {"without Cabecalho the cleaned answer only", "ConsultarLote_ViaProxy",
         {{"Protocolo", "2024/77"}, {"Extras", ""}}, RespostaLote("4"), "ConsultarLoteRps", pedido,
         [](const std::string& r) {
             // The header wrapper must be absent, and the Situacao of the opened payload must
             // still read 4. The second check tells a cleaned answer from an empty one, which
             // would pass the first.
             EXPECT_EQ(r.find("<ConsultarLote>"), std::string::npos) << r;
             EXPECT_EQ(NodeText(r, "//*[local-name()='Situacao']"), "4") << r;
         }},
        {"a fault is not transformed", "ConsultarLote_ViaProxy", {{"Protocolo", "2024/77"}, {"Extras", ""}},
         "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>falhou</faultstring></soap:Fault>",
         "ConsultarLoteRps", pedido,
         [](const std::string& r) { EXPECT_NE(r.find("<soap:Fault>"), std::string::npos) << r; }},
        {"cancellation signed under C1, success needs text", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55"}, {"Extras", "Cabecalho=true"}},
         "<CancelarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><RetCancelamento><NfseCancelamento>"
         "<Confirmacao><Pedido><InfPedidoCancelamento>x</InfPedidoCancelamento></Pedido></Confirmacao>"
         "</NfseCancelamento></RetCancelamento></CancelarNfseResposta>",
         "CancelarNfse", {{"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"}},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "true") << r; }},
        {"cancellation: an empty error list says nothing", "CancelarNota_ViaProxy",
         {{"ChaveNota", "56"}, {"Extras", "Cabecalho=true"}},
         "<CancelarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaMensagemRetorno/>"
         "</CancelarNfseResposta>",
         "CancelarNfse", {},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "undefined") << r; }},
    };
    // The two cancellation rows fix how Cancelada is decided: a confirmation whose
    // InfPedidoCancelamento holds the text "x" gives "true", while an answer with nothing but an
    // empty message list gives "undefined", neither success nor failure.
    RodarTodos(casos);
}

TEST_F(AbaseTest, RequestsAreAbaseDocumentsWithTheirSignaturesInPlace) {
    for (const PedidoDoProvedor& c : PedidosDeConsultaECancelamento()) {
        Responder("<Resposta/>");
        Run(c.alias, c.parametros);
        ASSERT_EQ(server_.Requests().size(), 1u) << c.alias;
        EXPECT_TRUE(DocumentoAbaseValido(DataPart(server_.Requests()[0].body), c.assinaturas)) << c.alias;
        EXPECT_NE(server_.Requests()[0].body.find("versaoDados>2.01<"), std::string::npos) << c.alias;
    }
}

// The generation writes the provider's layout; once signed, the batch is a valid Abase document.
TEST_F(AbaseTest, TheGeneratedBatchIsAnAbaseDocumentOnceSigned) {
    const std::string gerado = Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", RQ4SemCampos204()}, {"Extras", ""}});
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", gerado}});
    const int rps = static_cast<int>(CountNodes(assinado, "//*[local-name()='InfDeclaracaoPrestacaoServico']"));
    ASSERT_GT(rps, 0) << assinado;
    // Each RPS declaration carries a signature and the batch adds one of its own, so a batch of
    // two RPS must have 2 + 1 = 3. The count comes from the signed document, which is why a batch
    // without RPS is ruled out first.
    EXPECT_TRUE(DocumentoDoProvedorValido(dir_, assinado, "Abase/nfse.xsd", rps + 1,
                                          {"http://nfse.abase.com.br/nfse.xsd:InfDeclaracaoPrestacaoServico",
                                           "http://nfse.abase.com.br/nfse.xsd:LoteRps"}));
}

// The generated batch signed (RPS Ids rewritten as RPS_<number>), checked against the schema on
// its way out and sent asynchronously: the answer is the protocol and the pointer files are
// written.
TEST_F(AbaseTest, TheSignedBatchIsSentAsynchronously) {
    const std::string gerado = Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", RQ4SemCampos204()}, {"Extras", ""}});
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", gerado}});
    // The expected Id is built from the number of the first RPS in the document: number 12 would
    // need "RPS_12".
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[1]/@Id"),
              "RPS_" + NodeText(assinado, "(//*[local-name()='IdentificacaoRps'])[1]/*[local-name()='Numero']"));

    // The carriage return reference inside the protocol is literal text within CDATA, so the outer
    // parse does not resolve it. The collection has to drop it: "P-", the reference and "88" come
    // out as "P-88", without the batch number that stands beside it.
    const CasoColecao envio{
        "asynchronous send", "Enviar_ViaProxy", {{"XML", assinado}},
        "<EnviarLoteRpsResposta xmlns=\"http://nfse.abase.com.br/nfse.xsd\"><![CDATA[<NumeroLote>7</NumeroLote>"
        "<Protocolo>P-&#xD;88</Protocolo>]]></EnviarLoteRpsResposta>",
        "RecepcionarLoteRps", {},
        [](const std::string& r) { EXPECT_EQ(r, "P-88"); }};
    Rodar(envio);
    EXPECT_FALSE(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").empty());
    // The document checked is the one posted, not the one handed in, and its signature count must
    // equal that of the input, so a signature lost or added on the way fails here.
    EXPECT_TRUE(DocumentoDoProvedorValido(dir_, DataPart(server_.Requests()[0].body), "Abase/nfse.xsd",
                                          CountSignatures(assinado),
                                          {"http://nfse.abase.com.br/nfse.xsd:InfDeclaracaoPrestacaoServico",
                                           "http://nfse.abase.com.br/nfse.xsd:LoteRps"}));
}

TEST_F(AbaseTest, TheLinkIsReadOnlyFromWellFormedXml) {
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", "<r>&lt;Nfse&gt;&lt;Link&gt;https://n/1&lt;/Link&gt;&lt;/Nfse&gt;</r>"}}),
              "https://n/1");
    // The text holds a complete Link element, yet the stray "<" at the end makes it malformed. A
    // plain text search would find the address, so this case holds the reader to parsing first.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", "x <Link>https://n/1</Link> <"}}); }),
              "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
}

TEST(AbasePrintPage, ScriptsButtonsAndTheGreyBackgroundGo) {
    struct Caso {
        const char* nome;
        std::string pagina;
        std::string limpa;
    } casos[] = {
        {"scripts, every copy of each", "<p>a<SCRIPT>x()</script>b<script>x()</script>c</p>", "<p>abc</p>"},
        {"button spans", "<span id=\"btn-print\">P</span><span id=\"outro\">k</span>", "<span id=\"outro\">k</span>"},
        {"first grey only", "<body style=\"background:#525659\">#525659</body>",
         "<body style=\"background:white\">#525659</body>"},
        {"nothing to clean", "<p>nota</p>", "<p>nota</p>"},
    };
    // The rows hold the edge cases. The opening script tag is in capitals and its closing tag is
    // not, so matching ignores letter case; a span with another id stays; the second #525659 stays
    // because the first alone is replaced.
    for (const Caso& c : casos) EXPECT_EQ(LimparHtmlImpressaoAbase(c.pagina), c.limpa) << c.nome;
}

TEST_F(AbaseTest, ThePdfIsMadeFromTheCleanedPageByThePrintService) {
    FakeMunicipality portal;
    const std::string pagina = "<html><script>s()</script><p>Nota &amp; cia</p></html>";
    portal.Route("GET", "/nota", "", CannedAnswer::Html(pagina));
    portal.Route("POST", "/", "", CannedAnswer::Success("%PDF-1.4\n" + std::string(4096, 'x'), "application/pdf"));
    TkvoObterPDFImpressao::SetEnderecoServicoImpressao(portal.Url("/"));
    const std::string alvo = dir_ + "nota.pdf";
    const std::string xml = "<Nfse><Link>" + portal.Url("/nota") + "</Link></Nfse>";

    EXPECT_EQ(Run("ObterPdfExporta", {{"XML", xml}, {"CaminhoCompletoArquivo", alvo}, {"ParametrosApiPrinter", ""}}),
              alvo);
    const std::vector<RecordedRequest> pedidos = portal.Requests();
    ASSERT_EQ(pedidos.size(), 2u);
    // Request 0 fetched the page and request 1 is the print job. The script is gone and the
    // ampersand entity is already a plain character before the URL encoding. An empty
    // ParametrosApiPrinter still yields the zoom, encoding and margin fields.
    EXPECT_EQ(pedidos[1].body, "html=" + UrlEncode("<html><p>Nota & cia</p></html>") +
                                   "&zoom=1.22&encoding=UTF-8&margin_top=5");

    // An answer under the city's minimum is a print failure.
    portal.Route("POST", "/", "", CannedAnswer::Success("%PDF-1.4\n", "application/pdf"));
    const std::string mensagem = MessageOf<EkvoNFSeImpressaoException>(
        [&] { Run("ObterPdfExporta", {{"XML", xml}, {"CaminhoCompletoArquivo", alvo}, {"ParametrosApiPrinter", "&z=1"}}); });
    EXPECT_TRUE(rtl::StartsStr("O tamanho do arquivo: ", mensagem)) << mensagem;
    // A link that is not there fails in the link step, unchanged.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>(
                  [&] { Run("ObterPdfExporta", {{"XML", "<Nfse/>"}, {"CaminhoCompletoArquivo", alvo}}); }),
              "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
}

}  // namespace
}  // namespace kvo::testing
