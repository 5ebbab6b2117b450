// The converter: RQ4 batches through the shipped ABRASF 1.0 mapping, and ABRASF 1.0 answers
// through the shipped answer scripts into the CSV layout of docs/CSV.md and typed answers.
#include "converter/kvoConverterX.h"

#include <gtest/gtest.h>

#include "converter/converter_fixture.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

using testing::ConverterFolder;

// GoogleTest builds a new fixture for each test, so scripts written by one test are not seen by
// the next. The folder is declared before the converter and is therefore destroyed after it.
class Converter : public ::testing::Test {
protected:
    void SetUp() override { pasta_.Configure(conv_); }
    ConverterFolder pasta_;
    TkvoConverterX conv_;
};

TEST_F(Converter, BatchXmlCarriesTheDelimiterBeforeEachRpsAndAfterTheLast) {
    const std::string rq4 = rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf100.rq4");
    // Without DelimitadorRPS in the extra parameters the batch has no marks. This text is also the
    // reference for the last check.
    const std::string semDelimitador = conv_.ConverterEnvioNFSe(rq4, "Ambiente=2;");
    ASSERT_NE(semDelimitador.find("EnviarLoteRpsEnvio"), std::string::npos);
    EXPECT_EQ(semDelimitador.find("§"), std::string::npos);

    const std::string xml = conv_.ConverterEnvioNFSe(rq4, "Ambiente=2;DelimitadorRPS=§");
    // With n RPS there is a mark before each and one after the last, n + 1 in all, which cut the
    // text into n + 2 pieces. Two RPS give header, Rps, Rps and footer: four pieces.
    const std::vector<std::string> pecas = rtl::SplitString(xml, "§");
    // Splitting on a word gives one piece more than its occurrences, hence the minus one. Upper
    // case makes the count independent of how the batch file spells the command.
    const size_t rps = rtl::SplitString(rtl::UpperCase(rq4), "INCLUIRRPS").size() - 1;
    ASSERT_EQ(pecas.size(), rps + 2) << xml;
    // Skips the first and last pieces, the batch header and footer, which are not RPS.
    for (size_t i = 1; i + 1 < pecas.size(); ++i) {
        EXPECT_TRUE(rtl::StartsStr("<Rps", pecas[i])) << pecas[i];
        EXPECT_TRUE(rtl::EndsStr("</Rps>", rtl::Trim(pecas[i]))) << pecas[i];
    }
    // The marks must be the sole difference, so taking them out gives back the unmarked batch byte
    // for byte.
    EXPECT_EQ(rtl::StringReplace(xml, "§", "", rtl::rfReplaceAll), semDelimitador);
}

// Golden CSV lines of the ABRASF 1.0 answers (columns of docs/CSV.md, "¢" between fields).
TEST_F(Converter, AbrasfAnswersGiveTheDocumentedCsv) {
    EXPECT_EQ(conv_.ConverterRetEnvioNFSe(testing::kAbrasfLote, ""),
              "0¢¢Lote recebido com sucesso¢PROT-77¢¢¢¢¢¢¢¢¢¢¢¢¢2020-01-05T10:20:30¢0¢");
    // The code column holds the first message's code only, while the reason joins all messages
    // with " | ". Inside a message the parts are joined with " - ", and E11, having no correction,
    // ends without a dangling separator.
    EXPECT_EQ(conv_.ConverterRetEnvioNFSe(testing::kAbrasfErro, ""),
              "2¢E10¢E10 - RPS já informado - Informe outro número | E11 - Valor \"inválido\"; "
              "confira¢¢¢¢¢¢¢¢¢¢¢¢¢¢¢0¢");

    // A protocol "0" or blank is no protocol: the batch is not reported received.
    for (const char* semProtocolo : {"0", " 0 ", ""}) {
        SCOPED_TRACE(std::string("protocol \"") + semProtocolo + "\"");
        // The receipt date stays in the answer, so the line below shows that the date is still
        // reported while the status becomes 2.
        const std::string resposta = rtl::StringReplace(
            testing::kAbrasfLote, "PROT-77", semProtocolo, rtl::rfReplaceAll);
        EXPECT_EQ(conv_.ConverterRetEnvioNFSe(resposta, ""),
                  "2¢¢O servidor não informou o protocolo do lote¢¢¢¢¢¢¢¢¢¢¢¢¢¢"
                  "2020-01-05T10:20:30¢0¢");
    }

    const std::string csv = conv_.ConverterRetConsultarLoteNFSe(testing::ConsultaLote(), "");
    const std::vector<std::string> linhas = rtl::SplitString(csv, "\r\n");
    // Two notes give two lines and no empty third one, so the last line has no line delimiter
    // after it. The assertion also guards the indexing below.
    ASSERT_EQ(linhas.size(), 2u);
    const std::vector<std::string> campos = rtl::SplitString(linhas[1], "¢");
    ASSERT_EQ(campos.size(), 19u);
    // Compares the first 18 columns exactly. The last one holds the note's XML and is checked only
    // by how it starts.
    EXPECT_EQ(rtl::JoinStrings({campos.begin(), campos.begin() + 18}, "¢"),
              "0¢¢¢¢11222333000181¢123¢16¢CV16¢8¢A¢CANCELADA¢1¢16¢2020-01-05T08:00:00¢"
              "2020-01-05T08:00:00¢2020-02-01T09:00:00¢¢1");
    EXPECT_TRUE(rtl::StartsStr("<CompNfse", campos[18])) << campos[18];
    // Column 10, counted from zero, is the situation. The first note has no cancellation block and
    // so comes out as authorised.
    EXPECT_EQ(rtl::SplitString(linhas[0], "¢")[10], "AUTORIZADA");
}

TEST_F(Converter, TypedAnswersReadTheCsvOrTheXml) {
    // The ConteudoCSV= prefix says that the text is already converted CSV. Without it, as in the
    // next call, the typed method takes the XML answer itself.
    const auto lote = conv_.ConverterRetEnvioNFSeTipo("ConteudoCSV=" + conv_.ConverterRetEnvioNFSe(testing::kAbrasfLote, ""));
    EXPECT_EQ(lote->Status, 0);
    EXPECT_EQ(lote->Protocolo, "PROT-77");
    const auto erro = conv_.ConverterRetEnvioNFSeTipo(testing::kAbrasfErro);
    EXPECT_EQ(erro->Status, 2);
    EXPECT_EQ(erro->Codigo, "E10");
    EXPECT_TRUE(rtl::StartsStr("E10 - RPS já informado", erro->Motivo));

    const auto consulta = conv_.ConverterRetConsultarLoteNFSeTipo(testing::ConsultaLote());
    ASSERT_EQ(consulta->Lista.Count(), 2);
    EXPECT_EQ(consulta->Lista.Items(1).NumeroNFSe, "16");
    EXPECT_EQ(consulta->Lista.Items(1).Situacao, "CANCELADA");
    EXPECT_EQ(consulta->Lista.Items(0).NumeroRps, "7");
    // An error answer to a query gives status 1 here, unlike the 2 of a refused batch above, and
    // leaves the list empty.
    const auto semItens = conv_.ConverterRetConsultarLoteNFSeTipo(
        "<ConsultarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E92</Codigo>"
        "<Mensagem>Lote ainda não processado</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
        "</ConsultarLoteRpsResposta>");
    EXPECT_EQ(semItens->Status, 1);
    EXPECT_EQ(semItens->Lista.Count(), 0);
}

TEST_F(Converter, UnusableAnswersRaiseTheirMessages) {
    struct Caso { const char* retorno; const char* inicio; };
    // The first answer is not XML at all. The second is well formed but has a root the script does
    // not know, so it must get a different message.
    const Caso casos[] = {
        {"Service Unavailable", "O retorno recebido não é um XML válido"},
        {"<html><body>erro</body></html>", "O retorno recebido não foi reconhecido pelo script de conversão"},
    };
    for (const Caso& c : casos) {
        try {
            conv_.ConverterRetConsultarNFSe(c.retorno, "");
            // Reached only when the conversion did not raise. An exception of another type is not
            // caught below and also fails the test.
            ADD_FAILURE() << c.retorno;
        } catch (const EkvoNFSeException& e) {
            // Only the beginning is compared, so the message may go on with details of the answer.
            EXPECT_TRUE(rtl::StartsStr(c.inicio, e.what())) << e.what();
        }
    }
}

TEST_F(Converter, EscapedAnswerInsideAnEnvelopeIsRead) {
    const std::string envelope =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<RecepcionarLoteRpsResponse><return>" +
        rtl::StringReplace(rtl::StringReplace(testing::kAbrasfLote, "<", "&lt;", rtl::rfReplaceAll), ">", "&gt;", rtl::rfReplaceAll) +
        "</return></RecepcionarLoteRpsResponse></soap:Body></soap:Envelope>";
    EXPECT_EQ(conv_.ConverterRetEnvioNFSeTipo(envelope)->Protocolo, "PROT-77");
}

TEST_F(Converter, CityAndCollectionScriptsOverrideTheFamily) {
    // The scripts give constants and read nothing from the answer, so a bare <x/> is enough and
    // the reason tells which script ran.
    pasta_.Write("Scripts/ABRASF/RetCancelarNFSe.ini",
                 "[Resposta]\nStatus=const:1\nMotivo=const:da coleção\n");
    pasta_.Write("Scripts/OUTRA/RetCancelarNFSe.ini",
                 "[Resposta]\nStatus=const:0\nMotivo=const:da cidade\n");
    // CIDADE has no script folder of its own, so the one of its collection applies.
    EXPECT_EQ(conv_.ConverterRetCancelarNFSeTipo("<x/>")->Motivo, "da coleção");
    // OUTRA belongs to the same collection, so both scripts now qualify and the city's must win.
    pasta_.Configure(conv_, "OUTRA");
    EXPECT_EQ(conv_.ConverterRetCancelarNFSeTipo("<x/>")->Motivo, "da cidade");
}

}  // namespace
}  // namespace kvo
