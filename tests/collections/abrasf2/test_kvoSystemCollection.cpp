// The System collection: its table, the synchronous service name without a SOAP action, the
// batch signer's single-RPS step, the substitution reached by an Extras entry "NumeroNFSe" (the
// entry, never the text) and signed by that signer, the unified answer that is a success when
// it carries an NFS-e, the register reading a logged send, and the refused unified commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf22_tabela.h"
#include "collections/abrasf2/kvoSystemCollection.h"
#include "collections/collection_cases.h"
#include "collections/registro_envio.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::testing {
namespace {

constexpr const char* kMensagemNumero =
    "Para realizar a Substituição de NFSe é necessário informar o Numero da NFSe a ser substituída como parâmetro "
    "extra. Ex: NumeroNFSe=999";

class SystemTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("System");
    }

    static std::string Rps() { return Fixture("Abrasf22/GerarNfseEnvio.xml"); }

    // The root element's local name of the one request's data part, checked as the service
    // checks it where its action names an operation, and against the schema in any case.
    std::string RaizDoUnicoPedido() {
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        EXPECT_EQ(pedidos.size(), 1u);
        if (pedidos.size() != 1) return {};
        for (const ErrorMessage& e : pedidos[0].refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
        EXPECT_TRUE(UltimoPedidoNoEsquema("ABRASF204/nfse_v2-04.xsd"));
        const std::string dados = DataPart(pedidos[0].body);
        EXPECT_TRUE(AssinaturasValidas(dados, CountSignatures(dados)));
        return xml::Document(dados).DocumentElement().LocalName();
    }
};

TEST_F(SystemTest, TheTableIsTheAbrasf22OneWithTheCollectionsRowsInOrder) {
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "AssinarXML", "ConsultarNFSePorRPS", "ConsultarNFSe",
                                   "CancelarNFSe", "ExtractEscapedContent", "SubstituirNFSe", "GerarRegisterXml",
                                   "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy",
                                   "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "Enviar_ViaProxy",
                                   "EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy"}));
}

TEST_F(SystemTest, TheBatchServiceNameFollowsEnvioSincronoAndNoActionIsItsOwn) {
    auto& envio = dynamic_cast<kvoSystemCollection::TkvoEnviarLoteRPSSystem&>(engine_->Comando("EnviarLoteRPS"));
    for (const auto& [valor, nome] : std::vector<std::pair<std::string, std::string>>{
             {"true", "EnviarLoteRpsSincronoRequest"}, {"TRUE", "EnviarLoteRpsSincronoRequest"}, {"1", ""}, {"", ""}}) {
        envio.Parametros().SetParametroByName("EnvioSincrono", valor);
        EXPECT_EQ(envio.RetornaNomeServico(), nome) << valor;
        EXPECT_EQ(envio.RetornaSoapActionName(), "") << valor;
    }
}

// Only an Extras entry named NumeroNFSe (any letter case) makes the send a substitution; the
// name inside another entry's name or value does not.
TEST_F(SystemTest, TheExtrasEntryNumeroNFSeTurnsTheSendIntoASubstitution) {
    struct Caso {
        const char* extras;
        const char* raiz;
        const char* numero;
    };
    const std::string rps = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    const Caso casos[] = {
        {"NumeroNFSe=55", "SubstituirNfseEnvio", "55"},
        {"Cabecalho=false;numeronfse=56", "SubstituirNfseEnvio", "56"},
        {"Obs=NumeroNFSe=3", "GerarNfseEnvio", nullptr},
        {"OutroNumeroNFSe=4", "GerarNfseEnvio", nullptr},
        {"", "GerarNfseEnvio", nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.extras);
        Responder("<Resposta/>");
        Run("EnviarSincrono_ViaProxy", {{"XML", rps}, {"Extras", c.extras}});
        EXPECT_EQ(RaizDoUnicoPedido(), c.raiz);
        if (c.numero != nullptr) {
            EXPECT_EQ(NodeText(DataPart(server_.Requests()[0].body),
                               "//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']"),
                      c.numero);
        }
    }
    for (const char* extras : {"NumeroNFSe=", "NumeroNFSe= ;Outro=1"}) {
        Responder("<Resposta/>");
        EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>(
                      [&] { Run("EnviarSincrono_ViaProxy", {{"XML", rps}, {"Extras", extras}}); }),
                  kMensagemNumero)
            << extras;
        EXPECT_TRUE(server_.Requests().empty()) << extras;
    }
}

// The substitution: the 2.1 defaults, the prestador's document fragment, the order signed and
// the RPS signed again by the batch signer (the signature it came with taken out, so it carries
// one), every signature verifying where it stands.
TEST_F(SystemTest, TheSubstitutionIsSignedByTheBatchSigner) {
    for (const std::string& rps : {Rps(), Run("AssinarXML_ViaProxy", {{"XML", Rps()}})}) {
        Responder("<SubstituirNfseResposta/>");
        Run("SubstituirNFSe", {{"XML", rps}, {"NumeroNFSe", "55"}, {"CodigoCancelamento", ""}});
        ASSERT_EQ(RaizDoUnicoPedido(), "SubstituirNfseEnvio");
        EXPECT_TRUE(rtl::EndsText("/SubstituirNfse", server_.Requests()[0].SoapAction()));
        const std::string dados = DataPart(server_.Requests()[0].body);
        EXPECT_EQ(CountSignatures(dados), 2) << dados;
        EXPECT_EQ(NodeText(dados, "//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id"), "RPS_1");
        EXPECT_EQ(NodeText(dados, "//*[local-name()='CodigoCancelamento']"), "1");
        EXPECT_EQ(NodeText(dados, "//*[local-name()='IdentificacaoNfse']/*[local-name()='CodigoMunicipio']"),
                  "4202404");
    }
}

// A request of one RPS without LoteRps: the batch step signs that RPS under its own Id unless
// the RPS step already did; with neither element the batch step refuses.
TEST_F(SystemTest, TheBatchStepSignsASingleRpsWithoutBatch) {
    const std::string semLote =
        rtl::StringReplace(Rps(), "GerarNfseEnvio", "SubstituirNfseEnvio", rtl::rfReplaceAll);
    struct Caso {
        const char* nome;
        const char* de;
        const char* para;
        const char* id;
    };
    const Caso casos[] = {
        {"RPS and batch steps", "", "", "RPS_1"},
        {"batch step alone", "GerarAssinaturaRps=1", "GerarAssinaturaRps=0", "R1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        if (*c.de != '\0') MudarChave(c.de, c.para);
        const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", semLote}});
        EXPECT_EQ(CountSignatures(assinado), 1) << assinado;
        EXPECT_EQ(NodeText(assinado, "//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id"), c.id);
        EXPECT_TRUE(AssinaturasValidas(assinado, 1));
    }
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] {
                  Run("AssinarXML_ViaProxy",
                      {{"XML", "<SubstituirNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Outro/>"
                               "</SubstituirNfseEnvio>"}});
              }),
              "Não foi possível localizar a tag do lote (LoteRps) no XML");
}

TEST_F(SystemTest, AnAnswerWithAnIssuedNfseIsASuccessDespiteItsMessages) {
    const std::string mensagens =
        "<ListaMensagemRetorno><MensagemRetorno><Codigo>A1</Codigo><Mensagem>Aviso</Mensagem></MensagemRetorno>"
        "</ListaMensagemRetorno>";
    const std::string nfse =
        "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse>";
    const std::string lote = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    struct Caso {
        std::string corpo;
        bool falha;
    };
    const Caso casos[] = {
        {nfse + mensagens, false},
        {mensagens, true},
    };
    for (const Caso& c : casos) {
        Responder("<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" + c.corpo +
                  "</EnviarLoteRpsSincronoResposta>");
        const std::string resposta = Run("EnviarSincrono_ViaProxy", {{"XML", lote}, {"Extras", "Cabecalho=true"}});
        EXPECT_EQ(rtl::StartsText("-1;", resposta), c.falha) << resposta;
        if (!c.falha) {
            EXPECT_EQ(NodeText(resposta, "//*[local-name()='TipoRetorno']"), "LoteNotas") << resposta;
        }
    }
}

// The logged send holds its data part in CDATA with a single-quoted declaration: the register
// still finds the RPS in it, as its outer Rps element with the signature.
TEST_F(SystemTest, TheRegisterFindsTheRpsOfALogWithASingleQuotedDeclaration) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string rps = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    const std::string log = "<Envelope><Body><nfseDadosMsg><![CDATA[<?xml version='1.0' encoding='UTF-8'?>" + rps +
                            "]]></nfseDadosMsg></Body></Envelope>";
    const std::string registro = Run("GerarRegisterXml", {{"XML", RespostaNfseDoRps()}, {"RpsLogEnvio", log}});
    EXPECT_EQ(NodeText(registro, "//Registro/Rps/Rps/InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps/Numero"), "1")
        << registro;
    EXPECT_EQ(CountNodes(registro, "//Registro/Rps/Rps/Signature"), 1) << registro;
}

TEST_F(SystemTest, TheUnavailableUnifiedCommandsRefuseBeforeAnythingIsSent) {
    const auto indisponivel = &Eh<EkvoNFSeOperacaoIndisponivelException>;
    RodarTodos({
        {"unified query by RPS", "ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}}, "", "", {}, nullptr,
         indisponivel, "Essa operação não é suportada para esta cidade."},
        {"unified batch query", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr, indisponivel,
         "Essa operação não é suportada para esta cidade."},
        {"asynchronous unified send", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         indisponivel, "Envio Assíncrono de NFS-e não disponível para este padrão."},
    });
}

}  // namespace
}  // namespace kvo::testing
