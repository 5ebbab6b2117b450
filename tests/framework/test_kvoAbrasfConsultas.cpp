// The ABRASF 1.0 queries and the signed cancellation against the fake municipality: the request
// each one sends (golden files, the official schema), the logs named after its identifier, the
// provider-document rule of one city, the errors, and the commands that refuse an operation.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "abrasf_consultas_fixture.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::testing {
namespace {

using Parametros = std::vector<std::pair<std::string, std::string>>;

// One failing command of a table: its alias and parameters, and what it raises.
struct Falha {
    // Name of the command as Run receives it. It also opens each failure text of Falhou, so a
    // failing row can be told apart without a SCOPED_TRACE.
    const char* alias;
    Parametros parametros;
    // Compared whole with ClassName(), so a parent or derived exception fails the row. The message
    // is only searched for, which lets a row give just the file name it expects.
    const char* classe;
    const char* mensagem;  // the message, or a part of it
};

// An empty NFS-e list in the ABRASF namespace. The tests reuse it for operations of every kind,
// the cancellation included, because they judge the request that went out and not the meaning of
// the answer.
const std::string kResposta = "<ConsultarLoteRpsResposta xmlns=\"" + std::string(kAbrasf100Ns) +
                              "\"><ListaNfse/></ConsultarLoteRpsResposta>";

// Adds a check that returns an AssertionResult instead of asserting, so a table loop can wrap it
// in EXPECT_TRUE and go on to the next row after a failure.
class ConsultasFalhaTest : public ConsultasTest {
protected:
    ::testing::AssertionResult Falhou(const Falha& aCaso) {
        // Only EkvoException and its descendants are caught. Anything else leaves the helper and
        // ends the whole test, so the remaining rows do not run.
        try {
            Run(aCaso.alias, aCaso.parametros);
        } catch (const kvoNFSeException::EkvoException& e) {
            // Both conditions must hold: the right class with the wrong text, or the reverse,
            // falls through to the failure below, which prints what was really raised.
            if (std::string(e.ClassName()) == aCaso.classe && std::string(e.what()).find(aCaso.mensagem) != std::string::npos)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << aCaso.alias << ": " << e.ClassName() << ": " << e.what();
        }
        // Reached only when Run returned normally, which for these tables means that a command
        // expected to refuse went through.
        return ::testing::AssertionFailure() << aCaso.alias << ": no exception";
    }
};

// Each row is checked from four sides: the golden file for the content, the SOAP action for the
// operation, the official schema for the structure, and the log names for the identifier.
TEST_F(ConsultasTest, EachQuerySendsItsRequestAndNamesItsLogsAfterItsIdentifier) {
    struct Caso {
        const char* alias;
        Parametros parametros;
        const char* golden;
        // Needed because the schema describes the ABRASF message alone. The body also holds the
        // envelope and the operation element, so ElementXml cuts the message out by this name.
        const char* envio;  // root of the ABRASF message inside the operation element
        const char* acao;
        // Completed with "envio.xml" and "resposta.xml" below. The RPS query joins number, series
        // and type, so 15, A and 1 give "_15-A-1_". Without a number the NFS-e query has no
        // identifier to show, and its last row expects "-consultar_nfse_".
        const char* log;  // identifier and prefix of the request log
    };
    // The two ConsultarNFSe rows are the full and the reduced form of one request. The full one
    // also carries "&", "<" and ">" in a name, so its golden file covers escaping as well.
    const std::vector<Caso> casos{
        {"ConsultarSituacaoLoteRPS", {{"Protocolo", "998877"}}, "consultar_situacao_lote_rps.xml",
         "ConsultarSituacaoLoteRpsEnvio", "ConsultarSituacaoLoteRps", "_998877_consultar_situacao_lote_rps_"},
        {"ConsultarLoteRPS", {{"Protocolo", "998877"}}, "consultar_lote_rps.xml", "ConsultarLoteRpsEnvio",
         "ConsultarLoteRps", "_998877_consultar_lote_rps_"},
        {"ConsultarNFSePorRPS", {{"NumeroRPS", "15"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "consultar_nfse_por_rps.xml", "ConsultarNfseRpsEnvio", "ConsultarNfsePorRps",
         "_15-A-1_consultar_nfse_rps_"},
        {"ConsultarNFSe",
         {{"NumeroNfse", "42"},
          {"DataInicial", "2024-03-01"},
          {"DataFinal", "2024-03-31"},
          {"TomadorCPFCNPJ", "99888777000166"},
          {"TomadorIM", "777"},
          {"IntermediarioRazaoSocial", "Souza & Filhos <Ltda>"},
          {"IntermediarioCPFCNPJ", "55444333000122"},
          {"IntermediarioIM", "888"}},
         "consultar_nfse_completa.xml", "ConsultarNfseEnvio", "ConsultarNfse", "_42_consultar_nfse_"},
        // A period needs both dates; a taker without registration has no empty element.
        {"ConsultarNFSe",
         {{"NumeroNfse", ""},
          {"DataInicial", "2024-03-01"},
          {"DataFinal", ""},
          {"TomadorCPFCNPJ", "99888777000166"},
          {"TomadorIM", ""},
          {"IntermediarioRazaoSocial", ""},
          {"IntermediarioCPFCNPJ", ""},
          {"IntermediarioIM", ""}},
         "consultar_nfse_parcial.xml", "ConsultarNfseEnvio", "ConsultarNfse", "-consultar_nfse_"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.golden);
        server_.ClearRequests();
        // The checks below ask for exactly one log of each kind, so the files of the earlier rows
        // have to go before the command runs.
        rtl::RemoveTree(dir_ + "Log");
        Responder(kResposta);

        // The plain queries hand back the whole envelope. Unwrapping the content belongs to the
        // unified commands, so a change here would alter what callers of the plain ones receive.
        EXPECT_EQ(Run(caso.alias, caso.parametros), SoapEnvelope(kResposta));

        const RecordedRequest pedido = Pedido();
        EXPECT_TRUE(MatchesGolden(caso.golden, DataPart(pedido.body)));
        EXPECT_EQ(pedido.SoapAction(), std::string("http://nfse.abrasf.org.br/") + caso.acao);
        // The schema result carries the validator's output, which is printed on failure because a
        // bare false would not say which element was refused.
        const CommandResult esquema = ValidateSchema(ElementXml(pedido.body, caso.envio));
        EXPECT_TRUE(esquema.ok) << esquema.output;
        EXPECT_EQ(Logs(std::string(caso.log) + "envio.xml").size(), 1u);
        EXPECT_EQ(Logs(std::string(caso.log) + "resposta.xml").size(), 1u);
    }
}

// The value holds all five characters that XML reserves. Put in raw, "1<2>" would break the
// request; escaped once, it is read back through the parser exactly as it was given, and escaped
// twice it would come back with entities in it.
TEST_F(ConsultasTest, ValuesGoIntoTheRequestAsText) {
    Responder(kResposta);
    Run("ConsultarLoteRPS", {{"Protocolo", "1<2>&\"3'"}});
    std::string protocolo;
    // An assertion that stops the test: without the element the comparison below would only report
    // an empty string and hide the real cause.
    ASSERT_TRUE(TryGetXPathValue(DataPart(Pedido().body), "//*[local-name()='Protocolo']", protocolo));
    EXPECT_EQ(protocolo, "1<2>&\"3'");
}

// The empty CodigoMunicipioIBGE is passed on purpose. The golden file fixes what is sent in its
// place, and the schema check shows that the filled request is still a valid one.
TEST_F(ConsultasTest, TheCancellationIsSignedAndSendsZeroForAMissingCityCode) {
    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe", {{"NumeroNFSe", "1234"}, {"CodigoMunicipioIBGE", ""}, {"CodigoCancelamento", "2"}});

    const RecordedRequest pedido = Pedido();
    EXPECT_EQ(pedido.SoapAction(), "http://nfse.abrasf.org.br/CancelarNfse");
    // Signatures are taken out before the comparison, so the golden file fixes only the business
    // content. The signature itself is verified separately, on the message as it was posted.
    EXPECT_TRUE(MatchesGolden("cancelar_nfse.xml", WithoutSignatures(DataPart(pedido.body))));
    const std::string envio = ElementXml(pedido.body, "CancelarNfseEnvio");
    // One signature is expected, and it must verify after the message has been cut out of the
    // envelope, so the signing may not depend on the elements around it.
    EXPECT_TRUE(VerifiesAll(envio, 1));
    const CommandResult esquema = ValidateSchema(envio);
    EXPECT_TRUE(esquema.ok) << esquema.output;
    EXPECT_EQ(Logs("_1234_cancelar_nfse_envio.xml").size(), 1u);
}

TEST_F(ConsultasTest, ACancellationWithoutIdSignsTheRequestAsAWhole) {
    // The city's own request template has no Id placeholder.
    Write("Templates/ABRASFSEMID/PedidoCancelamento.xml",
          std::string("<Pedido xmlns=\"") + kAbrasf100Ns +
              "\"><InfPedidoCancelamento><IdentificacaoNfse><Numero>%s</Numero><Cnpj>%s</Cnpj>"
              "<InscricaoMunicipal>%s</InscricaoMunicipal><CodigoMunicipio>%s</CodigoMunicipio>"
              "</IdentificacaoNfse><CodigoCancelamento>%s</CodigoCancelamento></InfPedidoCancelamento>%s"
              "</Pedido>");
    // The template above is written before the city is chosen and the command runs, so the request
    // is formed from it.
    Cidade("ABRASFSEMID");
    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe", {{"NumeroNFSe", "1234"}, {"CodigoMunicipioIBGE", "4202404"}, {"CodigoCancelamento", "1"}});

    const std::string pedido = ElementXml(Pedido().body, "Pedido");
    // Searches the whole element, children included, with a leading blank so that only an
    // attribute can match. This proves the precondition of the next check: there is no Id a
    // signature could refer to.
    EXPECT_EQ(ElementXml(pedido, "InfPedidoCancelamento").find(" id="), std::string::npos);
    // The verification takes the Pedido element as its document, since the signature covers the
    // request as a whole and not one inner node.
    EXPECT_TRUE(VerifiesAll(pedido, 1));
}

// The rows vary one condition at a time. The prefix appears only when the city is Fortaleza, the
// document has eleven digits and the command is a query; a CNPJ, a cancellation or another city
// each leave the document as it was set.
TEST_F(ConsultasTest, OnlyTheQueriesOfFortalezaSendAnElevenDigitDocumentAsCpf) {
    struct Caso {
        const char* cidade;
        const char* documento;
        const char* alias;
        Parametros parametros;
        // Expected text of the Cnpj element. The CPF travels in that same element, so 52998224725
        // becomes CPF52998224725 there.
        const char* enviado;
    };
    const Parametros lote{{"Protocolo", "1"}};
    const Parametros cancelamento{{"NumeroNFSe", "1"}};
    const std::vector<Caso> casos{
        {"FORTALEZA", "52998224725", "ConsultarLoteRPS", lote, "CPF52998224725"},
        {"FORTALEZA", "52998224725", "ConsultarNFSePorRPS", {{"NumeroRPS", "1"}}, "CPF52998224725"},
        {"FORTALEZA", kCnpj, "ConsultarLoteRPS", lote, kCnpj},
        {"FORTALEZA", "52998224725", "CancelarNFSe", cancelamento, "52998224725"},
        {"ABRASFTESTE", "52998224725", "ConsultarLoteRPS", lote, "52998224725"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string(caso.cidade) + " " + caso.alias + " " + caso.documento);
        server_.ClearRequests();
        Cidade(caso.cidade);
        // The provider's document is a property of the engine and not a parameter of the command,
        // so it has to be set in each row before Run.
        engine_->SetCNPJ(caso.documento);
        Responder(kResposta);
        Run(caso.alias, caso.parametros);
        std::string documento;
        // The return value can be ignored: documento starts empty in each row, so a missing
        // element shows up as a mismatch in the comparison.
        TryGetXPathValue(DataPart(Pedido().body), "//*[local-name()='Cnpj']", documento);
        EXPECT_EQ(documento, caso.enviado);
    }
}

TEST_F(ConsultasFalhaTest, ErrorsNameTheParameterOrReportTheFailureOfTheRequest) {
    // The template offers one placeholder while the query has a number, a series and a type to
    // place, so forming the request must fail and the error must name the template.
    Write("Templates/ABRASF/ConsultarNfsePorRps.xml", "<ConsultarNfseRpsEnvio>%s</ConsultarNfseRpsEnvio>");
    // Removes the template altogether, the second way of failing while the request is formed. Both
    // cases are prepared before the table runs.
    rtl::DeleteFile(dir_ + "Templates/ABRASF/ConsultarSituacaoLoteRps.xml");
    // A value of one blank counts as no value. The search is case sensitive, so the rows also fix
    // the spelling of the name in the message: PROTOCOLO in capitals for the query, NumeroNFSe in
    // mixed case for the cancellation.
    const std::vector<Falha> casos{
        {"ConsultarLoteRPS", {{"Protocolo", " "}}, "EkvoNFSeCheckParams", "Parâmetro \"PROTOCOLO\" não possui valor"},
        {"CancelarNFSe", {{"NumeroNFSe", ""}}, "EkvoNFSeCheckParams", "Parâmetro \"NumeroNFSe\" não possui valor"},
        // Whatever fails while the request is formed is reported as EkvoNFSeException.
        {"ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}, "EkvoNFSeException", "ConsultarSituacaoLoteRps.xml"},
        {"ConsultarNFSePorRPS", {{"NumeroRPS", "1"}}, "EkvoNFSeException", "ConsultarNfsePorRps.xml"},
    };
    Responder(kResposta);
    for (const Falha& caso : casos) EXPECT_TRUE(Falhou(caso));
    // Checked once after the loop. Nothing clears the requests in between, so a single post by any
    // row would be seen.
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ConsultasFalhaTest, RefusingCommandsRaiseTheirExceptionAndSendNothing) {
    const char* indisponivel = "Essa operação não é suportada para esta cidade.";
    const char* classe = "EkvoNFSeOperacaoIndisponivelException";
    // Every row gives a valid parameter, so the refusal cannot be mistaken for a missing value.
    // The two sends have their own classes and texts, while the queries and the cancellation share
    // one.
    const std::vector<Falha> casos{
        {"ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}, classe, indisponivel},
        {"ConsultarLoteRPS", {{"Protocolo", "1"}}, classe, indisponivel},
        {"ConsultarNFSe", {{"NumeroNfse", "1"}}, classe, indisponivel},
        {"ConsultarNFSePorRPS", {{"NumeroRPS", "1"}}, classe, indisponivel},
        {"CancelarNFSe", {{"NumeroNFSe", "1"}}, classe, indisponivel},
        {"ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, classe, indisponivel},
        {"Enviar_ViaProxy", {{"XML", "<Lote/>"}}, "EkvoNFSeEnvioAssincronoInexistente",
         "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"EnviarSincrono_ViaProxy", {{"XML", "<Lote/>"}}, "EkvoNFSeEnvioSincronoInexistente",
         "Envio Síncrono de NFS-e não disponível para este padrão."},
    };
    Cidade("ABRASFRECUSA");
    // An answer is ready although none should be needed: a command that did send would then return
    // normally, and Falhou would report that no exception came.
    Responder(kResposta);
    for (const Falha& caso : casos) EXPECT_TRUE(Falhou(caso));
    EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace kvo::testing
