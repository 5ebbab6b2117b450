// The Smarapd collection: its table and refusals, the required RPS type, the cancellation code
// and the unified cancellation's reading of the provider's answers (script-engine errors
// included), as case tables against the fake municipality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSmarapdCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// Checks the Smarapd collection by running its commands against a fake municipality and reading
// both the posted request and the returned text. The case table covers refusals, defaults and the
// verdict drawn from each kind of cancellation answer, while separate tests cover log names and
// the two signing commands. The fixture selects the collection on top of the base SetUp. The
// synchronous send depends on an earlier step: its batch is signed by a command first and then
// posted.
class SmarapdTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Smarapd");
    }
};

TEST_F(SmarapdTest, TheTableIsTheAbrasf22OneWithItsThirteenRowsInOrder) {
    // Only the collection's own thirteen rows are listed, and the helper combines them with the
    // ABRASF 2.2 table. Their order in the list matters, because the resulting names are compared
    // position by position.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "AssinarXML", "ConsultarNFSePorRPS", "ConsultarNFSe",
                                   "CancelarNFSe", "ExtractEscapedContent", "GerarXMLPorRQ4_ViaProxy",
                                   "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
                                   "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy"}));
}

// Refused rows have no answer or action, only an exception type and its exact message. A TipoRPS
// of one space is refused as if it were missing. In the accepted query by RPS, "&lt;b&gt;" must
// reach the caller still escaped, so the answer may not be unescaped on the way.
TEST_F(SmarapdTest, TheCaseTable) {
    // Held as a std::string so that "+" can join it to the literals in the confirmation row; two
    // plain literals cannot be added.
    const std::string ns = kAbrasf204Ns;
    // Shared by the two code rows: 0 is replaced by 2, while 1 goes out unchanged, so the default
    // applies to 0 and not to every low code.
    const std::string codigo = "//*[local-name()='InfPedidoCancelamento']/*[local-name()='CodigoCancelamento']";
    // Makes an answer check for one expected verdict and remark. The inner lambda outlives this
    // call, so it captures by copy; the copied pointers stay valid because the rows pass string
    // literals.
    const auto cancelada = [](const char* valor, const char* obs) {
        return [=](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), valor) << r;
            EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), obs) << r;
        };
    };
    // The unified cancellation rows share these parameters, so their verdicts differ only through
    // the provider's answer.
    const std::vector<std::pair<std::string, std::string>> cancelar{{"ChaveNota", "55"}, {"Extras", "Cabecalho=true"}};
    // The remark expected from this list is the Mensagem text alone, "Nota inexistente", without
    // the code E1.
    const std::string lista =
        "<ListaMensagemRetorno><MensagemRetorno><Codigo>E1</Codigo><Mensagem>Nota inexistente</Mensagem>"
        "</MensagemRetorno></ListaMensagemRetorno>";
    // The date decides a cancellation: with DataHora the verdict is "true". An echoed
    // InfPedidoCancelamento without a date is not enough; it gives "false" with the message as
    // remark when messages follow, and "undefined" with an empty remark when none do. A script
    // error arrives as plain text in outputXML, with no message list, and must still give "false"
    // with that whole text as the remark.
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"note query runs the refused NFS-e query", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {},
         nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"query by RPS without its type", "ConsultarNFSePorRPS", {{"NumeroRPS", "15"}, {"SerieRPS", "A"},
                                                                  {"TipoRPS", " "}},
         "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>,
         "Valor inválido para o parâmetro TipoRPS, informe o TipoRPS na consulta de NFSe por RPS."},
        {"query by RPS", "ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "15"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta>&lt;b&gt;</ConsultarNfseRpsResposta>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Tipo']", "1"}},
         [](const std::string& r) { EXPECT_NE(r.find("&lt;b&gt;"), std::string::npos) << r; }},
        {"cancellation: code 0 becomes 2", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "0"}},
         "<CancelarNfseResposta/>", "CancelarNfse", {{codigo, "2"}}},
        {"cancellation: code 1 stays", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "1"}},
         "<CancelarNfseResposta/>", "CancelarNfse", {{codigo, "1"}}},
        {"cancelled: confirmation with its date", "CancelarNota_ViaProxy", cancelar,
         "<CancelarNfseResposta xmlns=\"" + ns + "\"><RetCancelamento><NfseCancelamento><Confirmacao><Pedido>"
             "<InfPedidoCancelamento/></Pedido><DataHora>2024-01-01T10:00:00</DataHora></Confirmacao>"
             "</NfseCancelamento></RetCancelamento></CancelarNfseResposta>",
         "CancelarNfse", {}, cancelada("true", "")},
        {"confirmation without date, with messages", "CancelarNota_ViaProxy", cancelar,
         "<CancelarNfseResposta><InfPedidoCancelamento/>" + lista + "</CancelarNfseResposta>", "CancelarNfse", {},
         cancelada("false", "Nota inexistente")},
        {"confirmation without date nor messages", "CancelarNota_ViaProxy", cancelar,
         "<CancelarNfseResposta><InfPedidoCancelamento/></CancelarNfseResposta>", "CancelarNfse", {},
         cancelada("undefined", "")},
        {"the provider's script engine failed", "CancelarNota_ViaProxy", cancelar,
         "<CancelarNfseResponse><outputXML>Erro ao executar o script: linha 3</outputXML></CancelarNfseResponse>",
         "CancelarNfse", {}, cancelada("false", "Erro ao executar o script: linha 3")},
    };
    RodarTodos(casos);
}

TEST_F(SmarapdTest, TheQueryByRpsNamesItsLogsByNumberSeriesAndType) {
    // The identifier method is reached through the SOAP item type. Casting to a reference throws
    // when the command is of another type, so the test fails here instead of going on with a null
    // pointer.
    auto& consulta = dynamic_cast<TkvoSOAPItem&>(engine_->Comando("ConsultarNFSePorRPS"));
    // The values lie inside a CDATA section behind a single-quoted XML declaration, so the inner
    // document has to be unwrapped before Numero, Serie and Tipo can be joined as "15-A-1".
    EXPECT_EQ(consulta.ObterIdentificadorEnvio(
                  "<x><![CDATA[<?xml version='1.0' encoding='UTF-8'?><C><Numero>15</Numero><Serie>A</Serie>"
                  "<Tipo>1</Tipo></C>]]></x>"),
              "15-A-1");
    // With number and type missing the identifier is empty, not a partial "-A-".
    EXPECT_EQ(consulta.ObterIdentificadorEnvio("<C><Serie>A</Serie></C>"), "");
}

// "AssinarXML" is the COPLAN signing family (Ids rewritten), "AssinarXML_ViaProxy" the ABRASF
// 2.x one (Ids kept); the synchronous send posts the synchronous action.
TEST_F(SmarapdTest, TheTwoSigningCommandsAndTheSynchronousSend) {
    const std::string familia = Run("AssinarXML", {{"XML", LoteSincrono()}});
    ASSERT_TRUE(AssinaturasValidas(familia, 3));
    // The parentheses make [1] pick the first declaration of the whole document. Without them it
    // would mean the first under each parent and could match one in every RPS.
    EXPECT_EQ(NodeText(familia, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[1]/@Id"), "RPS_1");
    // Signs a fresh batch rather than the result above, whose Id has already become RPS_1;
    // otherwise "R1" could not show that this command keeps Ids.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[1]/@Id"), "R1");

    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta xmlns=\"" + std::string(kAbrasf204Ns) +
        "\"><NumeroLote>7</NumeroLote><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse>"
        "</CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>";
    // Posts the batch with rewritten RPS Ids. Its LoteRps must still be L1, so the rewriting
    // leaves the batch's own Id alone.
    Rodar({"synchronous send", "EnviarSincrono_ViaProxy", {{"XML", familia}, {"Extras", "Cabecalho=true"}}, resposta,
           "RecepcionarLoteRpsSincrono", {{"//*[local-name()='LoteRps']/@Id", "L1"}},
           [](const std::string& r) {
               EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
           }});
}

}  // namespace
}  // namespace kvo::testing
