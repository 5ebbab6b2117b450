// SIGCORP20 against a fake service: the signed DPS posted as plain XML (schema and xmlsec1)
// with HTTP Basic from the municipal registration and "Senha" and the provider headers, the
// batch query by protocol, the translation of the provider's JSON answers (also those sent
// with HTTP error statuses) into the unified message list or invoice, the print link and the
// operations not offered.
#include <gtest/gtest.h>

#include "collections/abrasf2/kvoSigCorp20Collection.h"
#include "collections/abrasf2/nacional_colecao_fixture.h"

namespace kvo::testing {
namespace {

using kvoNFSeException::EkvoNFSeCheckParams;
using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;

class SigCorp20Test : public NacionalColecaoTest {
protected:
    void SetUp() override {
        NacionalColecaoTest::SetUp();
        UsarColecao("SIGCORP20");
    }
    std::string ConsultarLote(const CannedAnswer& aResposta) {
        server_.Route("GET", "/lote/77", "", aResposta);
        return Run("ConsultarLoteRPS", {{"PROTOCOLO", "77"}, {"Extras", "Senha=s"}});
    }
    static std::string Lista(const std::string& aCodigo, const std::string& aDescricao,
                             const std::string& aProtocolo = "-") {
        return "<XmlRetorno><ListaMensagemRetorno><MensagemRetorno><Codigo>" + aCodigo + "</Codigo><Descricao>" +
               aDescricao + "</Descricao></MensagemRetorno>" +
               (aProtocolo == "-" ? "" : "<Protocolo>" + aProtocolo + "</Protocolo>") +
               "</ListaMensagemRetorno></XmlRetorno>";
    }
};

TEST_F(SigCorp20Test, TableAndTheOperationsNotOffered) {
    const std::pair<const char*, const char*> linhas[] = {
        {"EnviarLoteRPS", "TkvoEnviarDpsSigCorp20"},
        {"ConsultarLoteRPS", "TkvoConsultarLoteSigCorp20"},
        {"ObterLinkImpressaoNfse", "TkvoObterLinkImpressaoSigCorp20"},
    };
    for (const auto& [alias, classe] : linhas) EXPECT_STREQ(engine_->Comando(alias).ClassName(), classe) << alias;
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> recusados[] = {
        {"ConsultarNFSe", {{"NumeroNFSe", kChaveTeste}}},
        {"ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "1"}}},
        {"CancelarNFSe", {{"NumeroNFSe", kChaveTeste}}},
    };
    for (const auto& [alias, parametros] : recusados)
        EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { Run(alias, parametros); }),
                  "Essa operação não é suportada para esta cidade.")
            << alias;
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SigCorp20Test, SendPostsTheSignedDpsWithBasicAndTheProviderHeaders) {
    const std::string dps = DpsAssinada();
    const std::string nfse = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + NfseTeste();
    nlohmann::ordered_json aprovado = {{"status", " APROVADO "}, {"protocolo", "P1"}, {"nfse", nfse}};
    server_.Route("POST", "/dps", "", CannedAnswer::Json(aprovado.dump()));
    EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}, {"Extras", "Senha= segredo "}}),
              rtl::StringReplace(NfseTeste(), "</NFSe>",
                                 "<Status>aprovado</Status><Protocolo>P1</Protocolo><LinkImpressao></LinkImpressao></NFSe>",
                                 rtl::rfNone));
    const RecordedRequest pedido = UnicoPedido();
    EXPECT_EQ(pedido.Header("Content-Type"), "application/xml");
    EXPECT_EQ(pedido.Header("Authorization"), "Basic MTIzNDU6c2VncmVkbw==");
    EXPECT_EQ(pedido.Header("X-NFSe-Prestador-CNPJ"), "11222333000181");
    EXPECT_EQ(pedido.Header("X-NFSe-nNFSe"), "25");
    EXPECT_TRUE(VerificarAssinatura(pedido.body, "infDPS").ok) << pedido.body;
    const CommandResult esquema = ValidarEsquema(pedido.body, "DPS_v1.01.xsd");
    EXPECT_TRUE(esquema.ok) << esquema.output;

    // Without the password nothing is posted.
    server_.ClearRequests();
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("EnviarLoteRPS", {{"XML", dps}, {"Extras", "Outra=1"}}); }),
              "Parâmetro Extra \"Senha\" não possui valor");
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SigCorp20Test, TheBasicUserIsTheRegistrationWithOrWithoutItsMask) {
    engine_->SetInscricaoMunicipal("12.345-6");
    for (const auto& [chaves, esperado] : {std::pair{"SemMascaraIM=1", "Basic MTIzNDU2OnM="},
                                           std::pair{"SemMascaraIM=0", "Basic MTIuMzQ1LTY6cw=="}}) {
        Chaves(chaves);
        EXPECT_EQ(kvoSigCorp20Collection::TkvoSigCorp20Item::MontarAuthorizationBasic(*engine_, "Senha=s"), esperado) << chaves;
    }
}

TEST_F(SigCorp20Test, BatchQueryTranslatesTheProvidersAnswers) {
    struct Caso {
        const char* nome;
        CannedAnswer resposta;
        std::string esperado;
    };
    const Caso casos[] = {
        {"blank answer of a refused login", CannedAnswer::Empty(401),
         Lista("RESPOSTA_VAZIA",
               "O webservice retornou uma resposta vazia -- normalmente indica falha de autenticacao HTTP Basic "
               "(Login/Senha) ou IM do cabecalho divergente do IM do prestador informado na DPS (HTTP 401/403).")},
        {"no JSON", CannedAnswer::Html("<html>erro</html>", 502), "<html>erro</html>"},
        {"plain message", CannedAnswer::Json(R"({"statusCode":401,"error":"Unauthorized","message":"bad credentials"})", 401),
         Lista("401", "Unauthorized - bad credentials")},
        {"message list",
         CannedAnswer::Json(R"({"message":[{"mensagem_erro":"Campo <nDPS> inválido & vazio"},)"
                            R"({"codigo_erro":"E12","mensagem_erro":"cnpj"}]})", 400),
         Lista("E12", "Campo nDPS inválido e vazio | [E12] cnpj")},
        {"problem details", CannedAnswer::Json(R"({"type":"about:blank","errors":{}})", 400),
         Lista("ERRO_VALIDACAO",
               "XML malformado, Content-Type invalido ou cabecalho obrigatorio ausente/invalido (HTTP 400).")},
        {"empty error node", CannedAnswer::Json(R"({"erro":{}})", 400),
         Lista("E999", "Erro desconhecido retornado pelo webservice (HTTP 400).")},
        {"no status, a protocol", CannedAnswer::Json(R"({"protocolo":"123"})"),
         Lista("EM_PROCESSAMENTO", "NFS-e aceita para processamento pela ADN.", "123")},
        {"in processing without protocol", CannedAnswer::Json(R"({"status":"em_processamento"})"),
         Lista("EM_PROCESSAMENTO", "", "")},
        {"rejected without reasons", CannedAnswer::Json(R"({"status":"rejeitado","protocolo":"9"})"),
         Lista("REJEITADO", "Nota rejeitada sem motivo no retorno.", "9")},
        {"rejected with reasons",
         CannedAnswer::Json(R"({"status":"rejeitado","motivos":[{"codigo":"R1","campo":"nDPS","mensagem":"a"},)"
                            R"({"mensagem":"b"}]})"),
         Lista("R1", "[nDPS] a | b", "")},
        {"refused", CannedAnswer::Json(R"({"status":"recusada"})"),
         Lista("RECUSADA", "Nota recusada pelo Ambiente Nacional (ADN)", "")},
        {"internal error", CannedAnswer::Json(R"({"status":"erro_interno","protocolo":"5","mensagem":"x"})"),
         Lista("ERRO_INTERNO", "x", "5")},
        {"approved without the invoice", CannedAnswer::Json(R"({"status":"aprovado"})"),
         Lista("RESPOSTA_NAO_RECONHECIDA",
               "O webservice retornou status \"aprovado\" sem o campo \"nfse\" com o XML da nota. Entre em contato "
               "com o suporte técnico")},
        {"cancelled", CannedAnswer::Json(R"({"status":"x","error":{"data":{"status":"cancelado"}}})"),
         Lista("NFSE_CANCELADA", "NFS-e cancelada.")},
        {"unknown status", CannedAnswer::Json(R"({"status":"Pendente"})"),
         Lista("RESPOSTA_NAO_RECONHECIDA",
               "O webservice do SIGCORP20 devolveu o status \"pendente\", nao documentado no manual.")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        server_.ClearRequests();
        EXPECT_EQ(ConsultarLote(c.resposta), c.esperado);
        const RecordedRequest pedido = UnicoPedido();
        EXPECT_EQ(pedido.path, "/lote/77");
        EXPECT_EQ(pedido.Header("Authorization"), "Basic MTIzNDU6cw==");
        EXPECT_EQ(pedido.Header("X-NFSe-Prestador-CNPJ"), "11222333000181");
    }

    EXPECT_TRUE(rtl::StartsStr("Ocorreu um erro ao consultar o protocolo: ",
                               MessageOf<EkvoNFSeException>([&] { ConsultarLote(CannedAnswer::Json("{x", 200)); })));
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("ConsultarLoteRPS", {{"PROTOCOLO", "77"}, {"Extras", ""}}); }),
              "Ocorreu um erro ao consultar o protocolo: Parâmetro Extra \"Senha\" não possui valor");
}

TEST_F(SigCorp20Test, PrintLinkComesFromTheUnifiedInvoice) {
    const std::string nota = rtl::StringReplace(
        NfseTeste(), "</NFSe>", "<Status>aprovado</Status><LinkImpressao> https://x/1.pdf</LinkImpressao></NFSe>",
        rtl::rfNone);
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", nota}}), " https://x/1.pdf");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>(
                  [&] { Run("ObterLinkImpressaoNfse", {{"XML", Lista("RECUSADA", "x", "")}}); }),
              "Erro ao obter o link de impressao.");
}

}  // namespace
}  // namespace kvo::testing
