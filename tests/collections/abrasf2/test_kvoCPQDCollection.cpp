// The CPQD collection: its table, the "xmlns:nfse=" declaration of every request it builds (the
// provider's templates declare "xmlns:ws="), the cancellation with its motive and the batch in
// process read from "L0", as a case table against the fake municipality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoCPQDCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

class CPQDTest : public CollectionCaseTest {
protected:
    // The collection is chosen after the base set-up, so every test below starts with CPQD
    // selected.
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("CPQD");
    }

    // The one request posted, whose body declares no "ws" prefix any more.
    std::string UnicoPedido() {
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        if (pedidos.size() != 1u) {
            // The fatal assertions of GoogleTest cannot be used in a function that returns a
            // value. The failure is recorded here and an empty text returned, which keeps the code
            // below from indexing a request that is not there.
            ADD_FAILURE() << pedidos.size() << " requests";
            return {};
        }
        // Searches the whole posted body, envelope included, and not only the data part.
        EXPECT_EQ(pedidos[0].body.find("xmlns:ws="), std::string::npos) << pedidos[0].body;
        return pedidos[0].body;
    }
};

// The lists are compared as a whole, so the position of each command counts as well as its
// presence.
TEST_F(CPQDTest, TheTableIsTheAbrasf22OneWithItsTwelveRowsInOrder) {
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "AssinarXML", "ConsultarLoteRPS", "ConsultarNFSePorRPS",
                                   "ConsultarNFSe", "CancelarNFSe", "ExtractEscapedContent", "AssinarXML_ViaProxy",
                                   "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
                                   "ConsultarNFSePorRPS_ViaProxy"}));
}

TEST_F(CPQDTest, TheCaseTable) {
    // Builds a batch answer with a single message, so its code is also the first one. "L001"
    // contains "L0" and gives situation 2, a batch in process. "E178", which the COPLAN collection
    // reads as in process, is just another error here and gives 3.
    const auto lote = [](const std::string& codigo) {
        return "<ConsultarLoteRpsResposta xmlns=\"" + std::string(kAbrasf204Ns) +
               "\"><ListaMensagemRetorno><MensagemRetorno><Codigo>" + codigo +
               "</Codigo><Mensagem>m</Mensagem></MensagemRetorno></ListaMensagemRetorno></ConsultarLoteRpsResposta>";
    };
    const auto cabecalho = [](const char* tipo, const char* situacao) {
        // The check runs after this lambda has returned, so it has to copy the two pointers;
        // captured by reference they would dangle. The pointers themselves stay valid because the
        // callers pass string literals.
        return [=](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), tipo) << r;
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), situacao) << r;
        };
    };
    const std::vector<CasoColecao> casos{
        {"batch query: L0 contained in the first code is a batch in process", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}}, lote("L001"), "ConsultarLoteRps",
         {{"//*[local-name()='Protocolo']", "P1"}}, cabecalho("ListaErros", "2")},
        {"batch query: another code", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}},
         lote("E178"), "ConsultarLoteRps", {}, cabecalho("ListaErros", "3")},
        {"query by RPS", "ConsultarNFSePorRPS", {{"NumeroRPS", "4"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta><![CDATA[<x/>]]></ConsultarNfseRpsResposta>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "4"}},
         [](const std::string& r) { EXPECT_EQ(r.find("CDATA"), std::string::npos) << r; }},
        {"unified note query: the one-number range", "ConsultarNota_ViaProxy", {{"NumeroNota", "12"}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa",
         {{"//*[local-name()='NumeroNfseInicial']", "12"}, {"//*[local-name()='NumeroNfseFinal']", "12"}}},
    };
    // The rows run one by one, not through RodarTodos, so that UnicoPedido can inspect the request
    // of each. Its result is dropped because only its checks are wanted. It expects one request
    // per row, which holds only while the recorded requests start afresh for every row.
    for (const CasoColecao& c : casos) {
        Rodar(c);
        UnicoPedido();
    }
}

// The motive is the provider's own element, absent from the ABRASF 2.04 schema: the double's
// service checks are off, and the request is checked here (shape, signature by xmlsec1).
TEST_F(CPQDTest, TheCancellationCarriesItsMotiveAndASignatureThatVerifies) {
    server_.CheckAbrasfRequests(false);
    const std::string motivo = "//*[local-name()='InfPedidoCancelamento']/*[local-name()='MotivoCancelamento']";
    const std::string codigo = "//*[local-name()='InfPedidoCancelamento']/*[local-name()='CodigoCancelamento']";
    struct Caso {
        std::string codigo, extras, codigoEnviado, motivoEnviado;
    };
    // The first row covers the defaults: code 0 goes out as 1, and a missing motive becomes the
    // standard sentence. The second covers given values: code 2 is kept, and the motive loses its
    // outer blanks.
    for (const Caso& c : std::vector<Caso>{{"0", "", "1", "NFSe cancelada a pedido do prestador."},
                                           {"2", "MotivoCancelamento= Emitida em duplicidade ", "2",
                                            "Emitida em duplicidade"}}) {
        Responder("<CancelarNfseResposta/>");
        Run("CancelarNFSe", {{"NumeroNFSe", "31"}, {"CodigoCancelamento", c.codigo}, {"Extras", c.extras}});
        const std::string pedido = UnicoPedido();
        // Fatal, as it also guards the next line: if UnicoPedido returned an empty text, the
        // search finds nothing and the test stops before it indexes the first request.
        ASSERT_NE(pedido.find("<nfse:CancelarNfseRequest xmlns:nfse="), std::string::npos) << pedido;
        EXPECT_TRUE(rtl::EndsText("/CancelarNfse", server_.Requests()[0].SoapAction()));
        const std::string dados = DataPart(pedido);
        EXPECT_EQ(NodeText(dados, codigo), c.codigoEnviado);
        EXPECT_EQ(NodeText(dados, motivo), c.motivoEnviado);
        // The signature is verified on the data part as it was posted, so any change made to the
        // signed content between signing and sending, the motive included, fails here.
        EXPECT_TRUE(AssinaturasValidas(dados, 1));
    }
}

TEST_F(CPQDTest, TheSignedBatchGoesOutUnderTheSynchronousAction) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    // Two declarations and the batch make three signatures. The document is sent further down, so
    // there is no point in going on if one of them is wrong.
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[1]/@Id"), "RPS_1");
    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta xmlns=\"" + std::string(kAbrasf204Ns) +
        "\"><NumeroLote>7</NumeroLote><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse>"
        "</CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>";
    // LoteSincrono already carries the Id L1, so unlike in the COPLAN test this check shows that
    // the Id is kept, not that it is added.
    Rodar({"synchronous send", "EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}}, resposta,
           "RecepcionarLoteRpsSincrono", {{"//*[local-name()='LoteRps']/@Id", "L1"}}});
}

}  // namespace
}  // namespace kvo::testing
