// "EnviarLoteRPS" of the ABRASF 1.0 collection against the fake municipality: the post with
// the city's SOAP action, the logs, and the print pointer files of an accepted batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework_fixture.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::testing {
namespace {

constexpr const char* kSoapAction = "http://nfse.abrasf.org.br/RecepcionarLoteRps";

std::string Resposta(const std::string& aConteudo) {
    return std::string("<EnviarLoteRpsResposta xmlns=\"") + kAbrasf100Ns + "\">" + aConteudo +
           "</EnviarLoteRpsResposta>";
}

const std::string kAceito = Resposta(
    "<NumeroLote>7</NumeroLote><DataRecebimento>2024-03-01T10:20:00</DataRecebimento>"
    "<Protocolo>123</Protocolo>");

const std::vector<std::string> kPonteiros{"11222333000181_1_A_1.txt", "11222333000181_2_A_1.txt",
                                          "11222333000181_3_B_2.txt"};

class EnvioLoteTest : public FrameworkTest {
protected:
    std::string Enviar(const std::string& aCorpo) {
        return Run("EnviarLoteRPS", {{"XML", aCorpo}});
    }

    std::vector<std::string> Ponteiros() const {
        return rtl::ListFiles(dir_ + "XmlImpressao", "*");
    }
    std::vector<std::string> Logs(const std::string& aFim) const {
        return rtl::ListFiles(dir_ + "Log", "*" + aFim);
    }

    FakeMunicipality server_;
};

TEST_F(EnvioLoteTest, AcceptedBatchIsPostedLoggedAndLeavesOnePointerFilePerRps) {
    server_.Route("POST", "/ws", kSoapAction, CannedAnswer::Success(SoapEnvelope(kAceito)));
    UseServer(server_);
    const std::string corpo = SignedBatch();

    const std::string resposta = Enviar(corpo);

    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    const RecordedRequest& pedido = pedidos[0];
    EXPECT_EQ(pedido.SoapAction(), kSoapAction);
    // The signed batch goes out as it was signed, inside the city's envelope.
    const std::string enviado = ElementXml(pedido.body, "EnviarLoteRpsEnvio");
    EXPECT_FALSE(ElementXml(pedido.body, "Envelope").empty());
    EXPECT_TRUE(VerifiesAll(enviado, 4));
    EXPECT_NE(resposta.find("<Protocolo>123</Protocolo>"), std::string::npos);

    // The logs are named after the batch number.
    const std::vector<std::string> envio = Logs("_7_enviar_lote_rps_envio.xml");
    ASSERT_EQ(envio.size(), 1u);
    EXPECT_EQ(Logs("_7_enviar_lote_rps_resposta.xml").size(), 1u);
    EXPECT_NE(Read("Log/" + envio[0]).find("EnviarLoteRpsEnvio"), std::string::npos);

    ASSERT_EQ(Ponteiros(), kPonteiros);
    for (const std::string& ponteiro : kPonteiros)
        EXPECT_EQ(Read("XmlImpressao/" + ponteiro), dir_ + "Log/" + envio[0] + "\n");
}

TEST_F(EnvioLoteTest, OnlyAProtocolOtherThanZeroWritesPointerFiles) {
    struct Caso {
        const char* nome;
        CannedAnswer resposta;
        bool ponteiros;
    };
    const std::string sem = Resposta(
        "<ListaMensagemRetorno><MensagemRetorno><Codigo>E10</Codigo><Mensagem>RPS já informado"
        "</Mensagem></MensagemRetorno></ListaMensagemRetorno>");
    const std::vector<Caso> casos{
        {"protocol 123", CannedAnswer::Success(SoapEnvelope(kAceito)), true},
        {"lower-case element",
         CannedAnswer::Success(SoapEnvelope(
             rtl::StringReplace(kAceito, "Protocolo>", "protocolo>", rtl::rfReplaceAll))),
         true},
        {"answer in CDATA", CannedAnswer::CData(kAceito), true},
        {"answer escaped", CannedAnswer::Escaped(kAceito), true},
        {"protocol 0",
         CannedAnswer::Success(
             SoapEnvelope(rtl::StringReplace(kAceito, ">123<", ">0<", rtl::rfNone))),
         false},
        {"empty protocol",
         CannedAnswer::Success(
             SoapEnvelope(rtl::StringReplace(kAceito, ">123<", "><", rtl::rfNone))),
         false},
        {"no protocol", CannedAnswer::Success(SoapEnvelope(sem)), false},
        // A fault is the municipality's answer: it is returned, and nothing was accepted.
        {"SOAP fault", CannedAnswer::SoapFault("Lote inválido"), false},
    };
    UseServer(server_);
    const std::string corpo = SignedBatch();
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        rtl::RemoveTree(dir_ + "XmlImpressao");
        server_.ClearRoutes();
        server_.Route("POST", "/ws", "", caso.resposta);
        EXPECT_NO_THROW(Enviar(corpo));
        EXPECT_EQ(Ponteiros().size(), caso.ponteiros ? 3u : 0u);
    }
}

TEST_F(EnvioLoteTest, AnHtmlPageIsACommunicationFailure) {
    server_.Route("POST", "/ws", "", CannedAnswer::Html("<html><body>Manutenção</body></html>"));
    UseServer(server_);
    const std::string corpo = SignedBatch();
    const std::string mensagem =
        MessageOf<EkvoNFSeComunicationServerErrorException>([&] { Enviar(corpo); });
    EXPECT_TRUE(rtl::StartsStr("Ocorreu um erro durante a comunicação com o servidor: ", mensagem))
        << mensagem;
    EXPECT_TRUE(Ponteiros().empty());
}

// The municipality accepted the batch: a pointer file that cannot be named or written is
// recorded in the exception log, and the answer is still returned.
TEST_F(EnvioLoteTest, BookKeepingFailuresAfterAcceptanceKeepTheAnswer) {
    server_.Route("POST", "/ws", "", CannedAnswer::Success(SoapEnvelope(kAceito)));
    UseServer(server_);
    // A lenient service accepts batches a strict one refuses (a changed, no longer valid batch):
    // what matters is the book-keeping after the acceptance.
    server_.CheckAbrasfRequests(false);
    const std::string corpo = SignedBatch();
    struct Caso {
        const char* nome;
        std::string corpo;
        std::string pastaImpressao;
        std::string registro;  // in nfse_exception.log
    };
    Write("arquivo", "");
    const std::vector<Caso> casos{
        {"provider's CNPJ missing",
         rtl::StringReplace(corpo,
                            "<Cnpj>11222333000181</Cnpj><InscricaoMunicipal>12345</"
                            "InscricaoMunicipal></Prestador>",
                            "<InscricaoMunicipal>12345</InscricaoMunicipal></Prestador>",
                            rtl::rfNone),
         dir_ + "XmlImpressao", "não foi possível encontrar o CNPJ do Prestador"},
        {"RPS series missing", rtl::StringReplace(corpo, "<Serie>A</Serie>", "", rtl::rfNone),
         dir_ + "XmlImpressao", "não foi possível encontrar valor chave \"Serie\""},
        {"print folder cannot be made", corpo, dir_ + "arquivo/XmlImpressao",
         "Diretório de XMLs de Impressão não pode ser criado"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        engine_->SetDiretorioXmlImpressao(caso.pastaImpressao);
        std::string resposta;
        ASSERT_NO_THROW(resposta = Enviar(caso.corpo));
        EXPECT_NE(resposta.find("<Protocolo>123</Protocolo>"), std::string::npos);
        EXPECT_NE(Read("LogErro/nfse_exception.log").find(caso.registro), std::string::npos);
    }
}

// Names come from the request: they cannot leave the print folder.
TEST_F(EnvioLoteTest, PointerFileNamesStayInThePrintFolder) {
    server_.Route("POST", "/ws", "", CannedAnswer::Success(SoapEnvelope(kAceito)));
    UseServer(server_);
    // A lenient service that accepts a series no schema allows, as hostile data would have it.
    server_.CheckAbrasfRequests(false);
    const std::string corpo = rtl::StringReplace(SignedBatch(), "<Serie>B</Serie>",
                                                 "<Serie>../../x</Serie>", rtl::rfNone);
    Enviar(corpo);
    const std::vector<std::string> ponteiros = Ponteiros();
    ASSERT_EQ(ponteiros.size(), 3u);
    for (const std::string& nome : ponteiros) EXPECT_EQ(nome.find('/'), std::string::npos) << nome;
    EXPECT_FALSE(rtl::FileExists(dir_ + "x_2.txt"));
}

}  // namespace
}  // namespace kvo::testing
