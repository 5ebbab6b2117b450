// The GovDigital collection as its case table against the fake municipality (the published
// ABRASF 2.x shape, the 2.04 schema and the signature checked in place): the cancellation's
// code mapping, motive and municipality code, the refused unified commands, the refused CNPJ in
// a synchronous answer and the fixed line break.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collections/abrasf2/kvoGovDigitalCollection.h"
#include "collections/collection_cases.h"
#include "support/abrasf_service_check.h"

namespace kvo::testing {
namespace {

// The service's checks, but for one thing: the provider takes the cancellation code "9", which
// the 2.04 schema's pattern (1 to 5) lacks. Only that one schema message is let through.
bool CodigoNoveDoProvedor(const ErrorMessage& aMensagem) {
    // Both the code and the text must match. The value '9' is part of the searched text, so a
    // cancellation code such as '8' is still refused. The match depends on the validator's exact
    // wording: if that changes, the row that sends 9 starts to fail.
    return aMensagem.codigo == kAbrasfCodigoEsquema &&
           aMensagem.mensagem.find("CodigoCancelamento': [facet 'pattern'] The value '9'") != std::string::npos;
}

// Fixture that selects GovDigital and swaps the double's own request check for one that filters
// the messages before deciding.
class GovDigitalTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("GovDigital");
        // The built-in check has to be off, because it would refuse code 9 without passing through
        // the filter registered next.
        server_.CheckAbrasfRequests(false);
        server_.SetRequestCheck("govdigital", [](RecordedRequest& r) -> std::optional<CannedAnswer> {
            // A request that maps to no ABRASF operation has no schema to be held against and
            // passes unchecked.
            if (AbrasfOperationOf(r).empty()) return std::nullopt;
            r.refusal = CheckAbrasfRequest(r);
            // The list is filtered in place on the recorded request, so what remains there is also
            // what decides the refusal: empty lets the request through, anything else is sent back
            // as the answer.
            std::erase_if(r.refusal, CodigoNoveDoProvedor);
            if (r.refusal.empty()) return std::nullopt;
            return AbrasfRefusal(r, r.refusal);
        });
    }
};

constexpr const char* kCodigo = "//*[local-name()='CodigoCancelamento']";
// The two comments in the cancellation are told apart by position alone: the informed code comes
// first and the motive second, so swapping them in the collection breaks these paths.
constexpr const char* kCodigoInformado = "(//*[local-name()='InfPedidoCancelamento']/comment())[1]";
// XML allows neither "--" inside a comment nor a hyphen right before its end. That is why the
// motive "valor -- errado <x>-" is expected as "valor - - errado &lt;x&gt;- ", with the pair split
// and a blank after the last hyphen.
constexpr const char* kMotivo = "(//*[local-name()='InfPedidoCancelamento']/comment())[2]";
constexpr const char* kMunicipio = "//*[local-name()='IdentificacaoNfse']/*[local-name()='CodigoMunicipio']";

TEST_F(GovDigitalTest, TheCaseTable) {
    // Signed once through the engine and shared by the three send rows below, which need a batch
    // that already carries its signatures.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    // Builds the parameters of the cancellation rows, where just the code, the motive and the
    // Extras vary. CodigoMunicipioIBGE is left empty on purpose: with empty Extras the message
    // carries 4202404, and with "CodigoMunicipio= 3550308 " it carries 3550308, trimmed.
    const auto cancelar = [](const char* codigo, const char* motivo, const char* extras) {
        return std::vector<std::pair<std::string, std::string>>{{"NumeroNFSe", "55"},
                                                                {"CodigoCancelamento", codigo},
                                                                {"MotivoCancelamento", motivo},
                                                                {"CodigoMunicipioIBGE", ""},
                                                                {"Extras", extras}};
    };
    // A row gives its name, command, parameters, canned answer, expected operation and expected
    // values by XPath, then optionally a check of the result, or the exception and its message.
    // Rows that end in an exception leave the answer and the operation empty.
    const std::vector<CasoColecao> casos{
        {"code 3 is sent as 9, the given code and the standard motive go along", "CancelarNFSe",
         cancelar("3", "", ""), "<CancelarNfseResposta/>", "CancelarNfse",
         {{kCodigo, "9"},
          {kCodigoInformado, "CodigoCancelamentoInformado 3"},
          {kMotivo, "MotivoCancelamento NFSe cancelada a pedido do prestador."},
          {kMunicipio, "4202404"},
          {"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"}}},
        {"code 0 is taken as 1", "CancelarNFSe", cancelar("0", "Emitida em duplicidade", ""),
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{kCodigo, "1"}, {kCodigoInformado, "CodigoCancelamentoInformado 1"},
          {kMotivo, "MotivoCancelamento Emitida em duplicidade"}}},
        {"code 2 as given; the municipality from the Extras; a motive cannot break its comment", "CancelarNFSe",
         cancelar("2", "valor -- errado <x>-", "CodigoMunicipio= 3550308 "), "<CancelarNfseResposta/>",
         "CancelarNfse",
         {{kCodigo, "2"}, {kMunicipio, "3550308"}, {kMotivo, "MotivoCancelamento valor - - errado &lt;x&gt;- "}}},
        {"cancellation without a number", "CancelarNFSe",
         {{"NumeroNFSe", ""}, {"CodigoCancelamento", "1"}}, "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>,
         "Parâmetro \"NumeroNFSe\" não possui valor"},
        {"unified batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCollectionException>, "Essa operação não é suportada para esta cidade."},
        {"unified asynchronous send refused", "Enviar_ViaProxy", {{"XML", assinado}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCollectionException>, "Essa operação não é suportada para esta cidade."},
        {"a synchronous answer refusing the CNPJ, in capitals, is a failed send", "EnviarSincrono_ViaProxy",
         {{"XML", assinado}, {"Extras", "Cabecalho=true"}},
         std::string("<EnviarLoteRpsSincronoResposta xmlns=\"") + kAbrasf204Ns +
             "\"><NumeroLote>7</NumeroLote><Mensagem>O CNPJ NÃO ESTÁ AUTORIZADO A EMITIR</Mensagem>"
             "</EnviarLoteRpsSincronoResposta>",
         "RecepcionarLoteRpsSincrono", {{"//*[local-name()='LoteRps']/@Id", "L1"}},
         [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; }},
        {"a synchronous answer without the refusal is the answer", "EnviarSincrono_ViaProxy",
         {{"XML", assinado}, {"Extras", "Cabecalho=true"}},
         std::string("<EnviarLoteRpsSincronoResposta xmlns=\"") + kAbrasf204Ns +
             "\"><NumeroLote>7</NumeroLote><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse>"
             "</CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>",
         "RecepcionarLoteRpsSincrono", {},
         [](const std::string& r) {
             // The request is the same as in the row before, and here the invoice list in the
             // answer leads to the unified result instead of the "-1;" text.
             EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
         }},
    };
    RodarTodos(casos);
    // The result is the text of the Pascal notation for CR LF, six characters, and not the two
    // control characters themselves.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "#$D#$A");
}

}  // namespace
}  // namespace kvo::testing
