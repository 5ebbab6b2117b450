// The Saturno collection: its table, the password in <chave> (on the wire, masked in the request
// log), the month query that picks the invoice asked for, the print link and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "collections/abrasf2/kvoSaturnoCollection.h"
#include "collections/collection_cases.h"
#include "platform/rtl/datetime.h"

namespace kvo::testing {
namespace {

// A batch in the provider's layout: one nota per invoice.
constexpr const char* kLote =
    "<lote><nota><prestador><cnpj>11222333000181</cnpj><inscricao>4455</inscricao></prestador>"
    "<descricao>Servi&#231;o</descricao></nota></lote>";

class SaturnoTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Saturno");
        SemEsquema();
        engine_->SetInscricaoMunicipal("4455");
        // The provider's own layout is no ABRASF document.
        server_.CheckAbrasfRequests(false);
    }

    // The provider's layout has no schema here.
    void SemEsquema() {
        MudarChave("ValidarEsquemaXmlEnvio=1", "ValidarEsquemaXmlEnvio=0");
    }

    const RecordedRequest& Pedido() {
        EXPECT_EQ(server_.Requests().size(), 1u);
        pedidos_ = server_.Requests();
        return pedidos_.at(0);
    }

    // The password went out as given and stayed out of the request log.
    void ConferirSegredo(const std::string& aSenha) {
        const std::string corpo = Pedido().body;
        EXPECT_NE(corpo.find(aSenha), std::string::npos) << corpo;
        EXPECT_TRUE(ForaDoLogDeEnvio(aSenha));
    }

    // "ConsultarNota_ViaProxy" of aNumero answered by aResposta.
    std::string ConsultarNota(const std::string& aNumero, const std::string& aResposta) {
        Responder(aResposta);
        return Run("ConsultarNota_ViaProxy", {{"NumeroNota", aNumero}, {"Extras", "Senha=s3nha;Ano=2024;Mes=05"}});
    }

    std::vector<RecordedRequest> pedidos_;
};

TEST_F(SaturnoTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado", "ConsultarNFSePorRPS",
        "ConsultarNfseServicoTomado", "CancelarNFSe", "RetornaChave", "RetornaCampoComum",
        "ExtractEscapedContent", "CorrigirCaracteresXml", "ConsultarNotasTomadas", "AtualizarArquivosNFSe",
        "ConsultarNotasTomadas_ViaProxy", "RetornaStringQuebraDeLinha", "EnviarLoteRPS", "ConsultarNFSe",
        "ObterLinkImpressaoNfse", "GerarRegisterXml", "ObterPdfExporta", "ConsultarNota_ViaProxy",
        "EnviarSincrono_ViaProxy", "Enviar_ViaProxy", "AssinarXML_ViaProxy", "ConsultarLote_ViaProxy",
        "CancelarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "GerarXMLPorRQ4_ViaProxy"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
}

TEST_F(SaturnoTest, TheCaseTable) {
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", kLote}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"unified cancellation refused", "CancelarNota_ViaProxy", {{"ChaveNota", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"query by RPS refused", "ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"send without the password", "EnviarLoteRPS", {{"XML", kLote}, {"Extras", "Outro=1"}}, "", "", {},
         nullptr, &Eh<EkvoNFSeCheckParams>, "Parâmetro Extra \"Senha\" não possui valor"},
        {"nothing is signed", "AssinarXML_ViaProxy", {{"XML", kLote}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, kLote); }},
    };
    RodarTodos(casos);
}

TEST_F(SaturnoTest, TheSendPutsThePasswordAfterTheRegistrationAndDropsTheNotaTags) {
    Responder("<GerarNfseResponse><notas><nota><numero>31</numero></nota></notas></GerarNfseResponse>");
    Run("EnviarLoteRPS", {{"XML", kLote}, {"Extras", "Senha=s3&nha"}});
    const RecordedRequest& pedido = Pedido();
    EXPECT_TRUE(rtl::EndsText("GerarNfse", pedido.SoapAction())) << pedido.SoapAction();
    EXPECT_EQ(NodeText(pedido.body, "//*[local-name()='inscricao']/following-sibling::*[1][local-name()='chave']"),
              "s3&nha");
    EXPECT_EQ(CountNodes(pedido.body, "//*[local-name()='nota']"), 0) << pedido.body;
    ConferirSegredo("s3&amp;nha");
}

TEST_F(SaturnoTest, TheUnifiedSynchronousSendPassesTheExtrasOn) {
    Responder("<GerarNfseResponse><notas><nota><numero>31</numero></nota></notas></GerarNfseResponse>");
    const std::string resposta = Run("EnviarSincrono_ViaProxy", {{"XML", kLote}, {"Extras", "Senha=s3nha"}});
    EXPECT_NE(resposta.find("<numero>31</numero>"), std::string::npos) << resposta;
    EXPECT_EQ(NodeText(Pedido().body, "//*[local-name()='chave']"), "s3nha");
}

TEST_F(SaturnoTest, TheMonthQueryPicksTheInvoiceAskedFor) {
    const std::string mes = "<notas><nota><numero>9</numero></nota><nota><numero>11</numero></nota></notas>";
    const std::string erro = "<notas><nota><codigo>E4</codigo><mensagem>Senha invalida</mensagem></nota></notas>";
    const struct {
        const char* nome;
        std::string numero, resposta, esperado;
    } casos[] = {
        {"found", "11", mes, "<nota><numero>11</numero></nota>"},
        {"not in the month's list", "10", mes, kvoSaturnoCollection::RespostaNotaNaoEncontrada("10")},
        {"an empty month", "10", "<notas/>", kvoSaturnoCollection::RespostaNotaNaoEncontrada("10")},
        {"the provider's error answer, as it came", "10", erro, erro},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string resposta = ConsultarNota(c.numero, c.resposta);
        if (c.resposta == erro)
            EXPECT_NE(resposta.find(erro), std::string::npos) << resposta;
        else
            EXPECT_EQ(resposta, c.esperado);
        const std::string corpo = Pedido().body;
        EXPECT_EQ(NodeText(corpo, "//*[local-name()='ano']"), "2024");
        EXPECT_EQ(NodeText(corpo, "//*[local-name()='mes']"), "05");
        EXPECT_EQ(CountNodes(corpo, "//*[local-name()='numero']"), 0) << "the number is not sent";
        ConferirSegredo("s3nha");
    }
    EXPECT_NE(kvoSaturnoCollection::RespostaNotaNaoEncontrada("10").find("<codigo>-1</codigo>"), std::string::npos);
}

TEST_F(SaturnoTest, AQueryWithoutNumberOrMonthAsksForTheCurrentMonthAndAnswersItWhole) {
    const std::string mes = "<notas><nota><numero>9</numero><obs>a &amp;amp; b</obs></nota></notas>";
    Responder(mes);
    const std::string resposta = Run("ConsultarNFSe", {{"NumeroNFSe", ""}, {"Ano", ""}, {"Mes", ""}, {"Senha", "x"}});
    EXPECT_NE(resposta.find("a &amp;amp; b"), std::string::npos) << "not normalised: " << resposta;
    const rtl::DateParts hoje = rtl::DecodeDateTime(rtl::Now());
    const std::string corpo = Pedido().body;
    EXPECT_EQ(NodeText(corpo, "//*[local-name()='ano']"), std::to_string(hoje.year));
    EXPECT_EQ(NodeText(corpo, "//*[local-name()='mes']").size(), 2u);
    EXPECT_EQ(NodeText(corpo, "//*[local-name()='cnpj']"), "11222333000181");
}

TEST_F(SaturnoTest, TheQueryAnswerIsNormalised) {
    EXPECT_EQ(kvoSaturnoCollection::NormalizarRespostaConsulta(
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>&lt;a&gt;x &amp;amp; y &amp; z &amp;lt;&lt;/a&gt;"),
              "<a>x &amp; y &amp; z &lt;</a>");
}

TEST_F(SaturnoTest, ThePrintLink) {
    const std::string nota = "<nota><codigoverificacao>AB C</codigoverificacao><url>http://h/n?a=1&amp;b=2</url></nota>";
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", nota}}), "http://h/n?a=1&b=2");
    EXPECT_THROW(
        {
            try {
                Run("ObterLinkImpressaoNfse", {{"XML", "<nota><numero>1</numero></nota>"}});
            } catch (const EkvoNFSeCheckParams& e) {
                EXPECT_STREQ(e.what(), "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
                throw;
            }
        },
        EkvoNFSeCheckParams);
    UsarColecao("Saturno", "LinkImpressao=http://h/ver?c=%s\n");
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", nota}}), "http://h/ver?c=AB+C");
}

TEST_F(SaturnoTest, TheRegisterHoldsEveryNotaWithItsLineBreaksWrittenAsBars) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printRPS);
    const std::string registro =
        Run("GerarRegisterXml", {{"XML", "<notas><nota><obs>a&lt;br /&gt;b\nc</obs></nota><nota><obs>d</obs></nota>"
                                          "</notas>"},
                                 {"RpsLogEnvio", ""}});
    EXPECT_EQ(CountNodes(registro, "//*[local-name()='nota']"), 2) << registro;
    EXPECT_EQ(NodeText(registro, "(//*[local-name()='obs'])[1]"), "a|b|c") << registro;
}

}  // namespace
}  // namespace kvo::testing
