// The Simpliss20 collection: its table, the refused unified commands, the query of services
// provided in the provider's shape, the cancellation's default code, the batch-query situations
// and the print link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSimpliss20Collection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

using namespace kvo::kvoSimpliss20Collection;

// Runs the Simpliss20 collection's commands against a fake service and checks both what is posted
// and what the caller gets back. Most behaviour sits in case rows that pair a command and its
// parameters with a canned answer, the expected action and XPath values of the request, or with an
// exception and its message when the command refuses. The fixture picks the collection after the
// base SetUp, so every test starts from the same engine, company and server. Tests that need
// another company or answer change it before they run the command.
class Simpliss20Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Simpliss20");
    }
};

TEST_F(Simpliss20Test, TheTableIsTheAbrasf22OneWithItsTwelveRowsInOrder) {
    std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNfseServicoTomado",
        "GerarRegisterXml", "RetornaChave", "RetornaCampoComum", "CorrigirCaracteresXml", "ConsultarNotasTomadas",
        "AtualizarArquivosNFSe", "Enviar_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy",
        "ConsultarNotasTomadas_ViaProxy"};
    // The collection's twelve rows are expected after the fifteen names above, 27 in all. The
    // vectors are compared whole, so a command that is added, dropped or merely moved fails the
    // test.
    for (const char* a : {"ConsultarNFSePorRPS", "CancelarNFSe", "RetornaStringQuebraDeLinha",
                          "ConsultarNFSeServicoPrestado", "ExtractEscapedContent", "AssinarXML_ViaProxy",
                          "GerarXMLPorRQ4_ViaProxy", "ConsultarNota_ViaProxy", "EnviarSincrono_ViaProxy",
                          "ConsultarLote_ViaProxy", "ObterLinkImpressaoNfse", "ObterPdfExporta"})
        esperado.push_back(a);
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The comparison is of text, so the lower-case "d" counts: "&#xD;" is the same character to an
    // XML parser but would fail here.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&#xd;");
}

TEST_F(Simpliss20Test, TheCaseTable) {
    const std::string prestador = "//*[local-name()='Prestador']";
    const std::string tomador = "//*[local-name()='Tomador']";
    // Rows are positional: name, command, parameters, canned answer, action, request values,
    // answer check, exception check, message. Refused rows leave the answer and action empty. The
    // print link is unescaped twice: reading the envelope turns "&amp;amp;b=2" into "&amp;b=2"
    // inside the recovered CompNfse, and reading that gives "&b=2".
    const std::vector<CasoColecao> casos{
        {"synchronous send refused", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Envio Síncrono de NFS-e não disponível para este padrão."},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Consulta de NFSe não disponível para o padrão Simpliss20."},
        {"services provided, with a taker", "ConsultarNFSeServicoPrestado",
         {{"TomadorCPFCNPJ", "12345678909"}, {"TomadorIM", "998"}, {"DataInicial", "2026-01-01"},
          {"DataFinal", "2026-01-31"}, {"Pagina", "2"}},
         "<ConsultarNfseServicoPrestadoResposta/>", "ConsultarNfseServicoPrestado",
         {{prestador + "//*[local-name()='Cnpj']", "11222333000181"},
          {prestador + "/*[local-name()='InscricaoMunicipal']", "12345"},
          {"//*[local-name()='PeriodoCompetencia']/*[local-name()='DataFinal']", "2026-01-31"},
          {tomador + "//*[local-name()='Cpf']", "12345678909"},
          {tomador + "/*[local-name()='InscricaoMunicipal']", "998"},
          {"//*[local-name()='Pagina']", "2"}}},
        {"services provided, a 12-character taker document is left out", "ConsultarNFSeServicoPrestado",
         {{"TomadorCPFCNPJ", "123456789012"}, {"TomadorIM", ""}, {"DataInicial", "2026-01-01"},
          {"DataFinal", "2026-01-31"}, {"Pagina", "1"}},
         "<ConsultarNfseServicoPrestadoResposta/>", "ConsultarNfseServicoPrestado", {{tomador, "<none>"}}},
        {"cancellation code 0 is sent as 2", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}, {"Extras", ""}}, "<CancelarNfseResposta/>",
         "CancelarNfse", {{"//*[local-name()='CodigoCancelamento']", "2"}}},
        {"query by RPS", "ConsultarNFSePorRPS", {{"NumeroRPS", "6"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "6"}}},
        {"print link from an escaped answer", "ObterLinkImpressaoNfse",
         {{"XML", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><R><outputXML>"
                  "&lt;CompNfse&gt;&lt;UrlNota&gt;https://nota.example/v?a=1&amp;amp;b=2&lt;/UrlNota&gt;"
                  "&lt;/CompNfse&gt;</outputXML></R></s:Body></s:Envelope>"}},
         "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "https://nota.example/v?a=1&b=2"); }},
    };
    RodarTodos(casos);
}

// Without a company CNPJ the taker consults for itself: its document takes the prestador's place.
TEST_F(Simpliss20Test, WithoutACompanyCnpjTheTakerTakesThePrestadorsPlace) {
    // This must come before the command runs: with the fixture's CNPJ in place the Prestador
    // carries 11222333000181, as the case table shows.
    engine_->SetCNPJ("");
    // The taker's 14-character document and its registration 77 must appear under Prestador, and
    // the document must still appear under Tomador, so it is repeated rather than moved.
    const CasoColecao caso{"services provided without a company CNPJ", "ConsultarNFSeServicoPrestado",
                           {{"TomadorCPFCNPJ", "22333444000190"}, {"TomadorIM", "77"}, {"DataInicial", "2026-01-01"},
                            {"DataFinal", "2026-01-31"}, {"Pagina", "1"}},
                           "<ConsultarNfseServicoPrestadoResposta/>", "ConsultarNfseServicoPrestado",
                           {{"//*[local-name()='Prestador']//*[local-name()='Cnpj']", "22333444000190"},
                            {"//*[local-name()='Prestador']/*[local-name()='InscricaoMunicipal']", "77"},
                            {"//*[local-name()='Tomador']//*[local-name()='Cnpj']", "22333444000190"}}};
    Rodar(caso);
}

// The mask is ignored for counting but kept in the output. "123.456.789-09" is 14 characters long,
// the length of a bare CNPJ, yet has 11 digits and so becomes a Cpf; counting the raw text would
// pick the wrong element.
TEST_F(Simpliss20Test, TheDocumentFragmentIsChosenByTheUnmaskedLength) {
    // Twelve digits and an empty document both give an empty fragment, not an empty element or an
    // exception.
    const std::vector<std::pair<std::string, std::string>> casos{
        {"11.222.333/0001-81", "<Cnpj>11.222.333/0001-81</Cnpj>"},
        {"123.456.789-09", "<Cpf>123.456.789-09</Cpf>"},
        {"123456789012", ""},
        {"", ""},
    };
    for (const auto& [documento, esperado] : casos)
        EXPECT_EQ(FragmentoDocumento(*engine_, documento), esperado) << documento;
}

TEST_F(Simpliss20Test, TheBatchQueryGivesTheProvidersSituations) {
    struct Caso {
        const char* nome;
        std::string resposta;
        const char* tipo;
        const char* situacao;
    };
    // Builds an answer in which only the code varies, so the different situations of E178 (2) and
    // E10 (3) can come from nothing but the code.
    const auto erro = [](const char* codigo) {
        return std::string("<ConsultarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>") + codigo +
               "</Codigo><Mensagem>m</Mensagem></MensagemRetorno></ListaMensagemRetorno></ConsultarLoteRpsResposta>";
    };
    // The fault row has no message list, so its situation 2 has to be recognised from the text
    // alone. An answer with neither notes, messages nor that text gives "undefined" and 1.
    const std::vector<Caso> casos{
        {"invoices", "<ConsultarLoteRpsResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>8</Numero></InfNfse>"
                     "</Nfse></CompNfse></ListaNfse></ConsultarLoteRpsResposta>", "LoteNotas", "4"},
        {"batch still in process", erro("E178"), "ListaErros", "2"},
        {"other error", erro("E10"), "ListaErros", "3"},
        {"service fault text", "<ConsultarLoteRpsResposta><Falha>O servidor não pôde processar a solicitação."
                               "</Falha></ConsultarLoteRpsResposta>", "ListaErros", "2"},
        {"nothing known", "<ConsultarLoteRpsResposta/>", "undefined", "1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The answer has to be in place before the query is run, since the command posts and reads
        // it within the same call.
        Responder(c.resposta);
        const std::string r = Run("ConsultarLote_ViaProxy", {{"Protocolo", "P9"}, {"Extras", "Cabecalho=true"}});
        // Stops the test before index 0 is read from an empty list. It also demands exactly one
        // request in each round, so requests may not pile up across the loop.
        ASSERT_EQ(server_.Requests().size(), 1u);
        EXPECT_TRUE(server_.Requests()[0].refusal.empty());
        EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), c.tipo) << r;
        EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), c.situacao) << r;
    }
}

}  // namespace
}  // namespace kvo::testing
