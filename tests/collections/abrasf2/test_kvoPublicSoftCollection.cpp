// The PublicSoft collection against the fake municipality's token service: the RPC envelope
// with production flag, token and password around the ABRASF 2.x document (escaped text, valid
// against the 2.04 schema, its signature verifying as the service reads it), the token from
// the Extras or from "GerarToken", the RPS-number rule, the unified cancel's answers, the
// refusals, and no password, login or token in any file the run wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoPublicSoftCollection.h"
#include "collections/token_collection_cases.h"

namespace kvo::testing {
namespace {

constexpr const char* kLogin = "contribuinte";
// The password has characters that XML must escape, so the checks show that it is escaped on the
// way out and reads back unchanged. It has no semicolon, which separates the Extras.
constexpr const char* kSenha = "Pub<S&nha>9";

std::string Login() { return std::string("Login=") + kLogin + ";Senha=" + kSenha; }
// The urn:index part must match the TargetNamespace set in SetUp. Acao("GerarToken") would give
// urn:index.GerarToken#GerarToken.
std::string Acao(const std::string& aOperacao) { return "urn:index." + aOperacao + "#" + aOperacao; }

std::string RespostaCancelamento(const std::string& aConteudo) {
    return "<CancelarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" + aConteudo + "</CancelarNfseResposta>";
}

// Adds a token service to the ordinary collection test: a command given a login first asks for a
// token and then sends its own request. Checks on the command therefore read the last request, not
// the first.
class PublicSoftTest : public TokenCollectionTest {
protected:
    void SetUp() override {
        TokenCollectionTest::SetUp();
        // The actions go out as the provider names them.
        UsarColecao("PublicSoft", "TargetNamespace=urn:index\n");
        // An RPC service: its token service checks the calls; the ABRASF document inside is
        // checked by the cases (schema, signature).
        server_.CheckAbrasfRequests(false);
        // Both environments use the same server file, so the homologation test reaches the fake
        // municipality as well.
        engine_->SetArquivoServidoresHom(engine_->ArquivoServidoresProd());
        // These settings tell the fake service which operation grants a token, which elements
        // carry the login and password there, and which element must carry the token in later
        // calls.
        UsarServicoDeToken({
            .tokenOperation = "GerarToken",
            .loginElement = "login",
            .passwordElement = "senha",
            .login = kLogin,
            .password = kSenha,
            .answer =
                [](const std::string& token) {
                    return CannedAnswer::Success(SoapEnvelope(
                        "<ns1:GerarTokenResponse xmlns:ns1=\"urn:index\" "
                        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><return xsi:type=\"xsd:string\">" +
                        token + "</return></ns1:GerarTokenResponse>"));
                },
            .tokenElements = {"token"},
        });
    }

    // The ABRASF document the call carries as the text of its "xml" part.
    std::string DadosDoPedido(const RecordedRequest& aPedido) override {
        // The text comes back unescaped, as a document of its own. If the part is absent, a small
        // well-formed element takes its place, so the checks on its content fail instead of
        // stopping at a parse error.
        return ElementText(aPedido.body, "xml").value_or("<none/>");
    }

    ::testing::AssertionResult DocumentoNoEsquema() {
        // Writes the document of the last request to the test's directory and lets xmllint
        // validate it, with network access turned off. What xmllint prints becomes the failure
        // message. At least one request must have been recorded, as back() on an empty vector is
        // undefined.
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        const std::string arquivo = dir_ + "documento.xml";
        rtl::WriteFileBytes(arquivo, DadosDoPedido(pedidos.back()));
        const CommandResult r = RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR
                                           "/data/Esquemas/ABRASF204/nfse_v2-04.xsd' '" + arquivo + "'");
        if (!r.ok) return ::testing::AssertionFailure() << r.output;
        return ::testing::AssertionSuccess();
    }
};

TEST_F(PublicSoftTest, TheTableEndsWithTheCollectionsRowsInOrder) {
    EXPECT_TRUE(TabelaTerminaCom({
        "EnviarLoteRPS", "ConsultarNFSePorRPS", "CancelarNFSe", "RetornaStringQuebraDeLinha",
        "ConsultarLote_ViaProxy", "CorrigirCaracteresXml", "GerarRegisterXml", "GerarXMLPorRQ4_ViaProxy",
        "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy",
        "ConsultarNFSePorRPS_ViaProxy", "AssinarXML_ViaProxy"}));
}

TEST_F(PublicSoftTest, TheCaseTable) {
    const std::string lote = LoteSincrono();
    // The returned check looks at the request rather than at the command's result. The blank after
    // the operation name keeps a longer name with the same beginning from matching, and reading
    // senha back through XPath undoes the escaping. The pointer is captured, so callers pass
    // string literals.
    const auto rpc = [&](const char* aOperacao) -> std::function<void(const std::string&)> {
        return [this, aOperacao](const std::string&) {
            const RecordedRequest pedido = server_.Requests().back();
            EXPECT_NE(pedido.body.find(std::string("<urn:") + aOperacao + " "), std::string::npos) << pedido.body;
            EXPECT_EQ(NodeText(pedido.body, "//*[local-name()='senha']"), kSenha);
            EXPECT_EQ(NodeText(pedido.body, "//*[local-name()='producao']"), "true");
        };
    };
    // The inner lambda copies both pointers, because it runs after this call has returned.
    const auto cabecalho = [](const char* aCancelada, const char* aObs) {
        return [=](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), aCancelada) << r;
            EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), aObs) << r;
        };
    };
    const auto extras = &Eh<EkvoNFSeCheckParams>;
    // The RPS number goes out as the year and the number padded to 11 digits: 123 with Ano=2024
    // gives 2024 and 00000000123, hence 202400000000123. A number of 15 characters that already
    // starts with the year passes unchanged, while 13 characters are refused. The unified query
    // must hand Ano on, or number 5 would not go out under 2023. For the unified cancel, an error
    // list and a fault both give Cancelada false, and the provider's internal fault text is
    // replaced by a plain not-found message.
    const std::vector<CasoColecao> casos{
        {"send: the batch as the xml part of EnviarLoteRpsSincronoEnvio", "EnviarLoteRPS",
         {{"XML", lote}, {"Extras", Login()}}, "<EnviarLoteRpsSincronoResposta/>", Acao("EnviarLoteRpsSincronoEnvio"),
         {{"/*[local-name()='EnviarLoteRpsSincronoEnvio']/*[local-name()='LoteRps']/*[local-name()='QuantidadeRps']", "2"}}, rpc("EnviarLoteRpsSincronoEnvio")},
        {"send without the password", "EnviarLoteRPS", {{"XML", lote}, {"Extras", std::string("Login=") + kLogin}}, "",
         "", {}, nullptr, extras, "Parâmetro Extra \"Senha\" não possui valor"},
        {"send without a token or a login", "EnviarLoteRPS",
         {{"XML", lote}, {"Extras", std::string("Senha=") + kSenha}}, "", "", {}, nullptr, extras,
         "Parâmetro Extra \"Login\" não possui valor"},
        {"query by RPS: year and number on 11 digits", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "123"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Login() + ";Ano=2024"}},
         "<ConsultarNfseRpsResposta/>", Acao("ConsultarNfseRpsEnvio"),
         {{"//*[local-name()='Numero']", "202400000000123"},
          {"//*[local-name()='Cnpj']", "11222333000181"},
          {"//*[local-name()='InscricaoMunicipal']", "12345"}},
         rpc("ConsultarNfseRpsEnvio")},
        {"query by RPS: a 15-character number of the year goes unchanged", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "202400000000777"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Login() + ";Ano=2024"}},
         "<ConsultarNfseRpsResposta/>", Acao("ConsultarNfseRpsEnvio"), {{"//*[local-name()='Numero']", "202400000000777"}}},
        {"query by RPS: a 13-character number is refused", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "2024000000077"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Login() + ";Ano=2024"}}, "", "",
         {}, nullptr, &Eh<EkvoNFSeException>,
         "O número do RPS deve possuir até 11 carácteres, e deverá ser informado o ANO/EXERCICIO por parâmetro extra caso "
         "seja diferente do atual. Exemplo: Login=usuario;Senha=senha;Ano=2018"},
        {"unified query by RPS passes the Extras on", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "5"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Login() + ";Ano=2023"}},
         "<ConsultarNfseRpsResposta/>", Acao("ConsultarNfseRpsEnvio"), {{"//*[local-name()='Numero']", "202300000000005"}}},
        {"cancellation: the signed order of the city", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "1"}, {"Extras", Login()}}, RespostaCancelamento(""),
         Acao("CancelarNfseEnvio"),
         {{"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "55"},
          {"//*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"}},
         rpc("CancelarNfseEnvio")},
        {"unified cancel: the provider's error list", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55"}, {"Extras", Login() + ";Cabecalho=true"}},
         RespostaCancelamento("<ListaMensagemRetorno><MensagemRetorno><Codigo>E1</Codigo><Mensagem>Nota já cancelada"
                              "</Mensagem></MensagemRetorno></ListaMensagemRetorno>"),
         Acao("CancelarNfseEnvio"), {}, cabecalho("false", "Nota já cancelada")},
        {"unified cancel: the provider cannot find the NFS-e", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55"}, {"Extras", Login() + ";Cabecalho=true"}},
         "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Argument 1 passed must be an instance of "
         "Domain\\Model\\NotaFiscal\\NotaFiscal or null</faultstring></soap:Fault>",
         Acao("CancelarNfseEnvio"), {}, cabecalho("false", "NFSe não encontrada na base de dados.")},
        {"unified cancel: accepted", "CancelarNota_ViaProxy", {{"ChaveNota", "55"}, {"Extras", Login() + ";Cabecalho=true"}},
         RespostaCancelamento("<RetCancelamento><NfseCancelamento><Confirmacao><Pedido><InfPedidoCancelamento/></Pedido>"
                              "</Confirmacao></NfseCancelamento></RetCancelamento>"),
         Acao("CancelarNfseEnvio"), {}, cabecalho("true", "")},
        {"synchronous unified send refused", "EnviarSincrono_ViaProxy", {{"XML", lote}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, "Envio Síncrono de NFS-e não disponível para o padrão PublicSoft."},
        {"unified note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"unified batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"synchronous generation refused", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", "x.rq4"}, {"Extras", "EnvioSincrono=TRUE"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Geração de Xml Síncrono não suportado para PublicSoft, utilize o modo Assíncrono."},
    };
    RodarTodosComToken(casos);
    // This runs after the whole table, so the files left by its cases are there to be searched for
    // the password and the login.
    EXPECT_TRUE(SegredosForaDosArquivos({kSenha, kLogin}));
}

TEST_F(PublicSoftTest, TheDocumentsInsideAreWhatTheLayoutAccepts) {
    RodarComToken({"query", "ConsultarNFSePorRPS",
                   {{"NumeroRPS", "123"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Login() + ";Ano=2024"}},
                   "<ConsultarNfseRpsResposta/>", Acao("ConsultarNfseRpsEnvio"), {}});
    EXPECT_TRUE(DocumentoNoEsquema());
    RodarComToken({"cancellation", "CancelarNFSe", {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "1"}, {"Extras", Login()}},
                   RespostaCancelamento(""), Acao("CancelarNfseEnvio"), {}});
    EXPECT_TRUE(DocumentoNoEsquema());
    // One signature is expected, and it is checked on the document after unescaping, since that is
    // the text that was signed.
    EXPECT_TRUE(AssinaturasValidas(DadosDoPedido(server_.Requests().back()), 1));
}

TEST_F(PublicSoftTest, ATokenInTheExtrasIsUsedWithoutAskingForOne) {
    Responder("<EnviarLoteRpsSincronoResposta/>");
    // The token is granted beforehand so that the service accepts a token it did not hand out
    // during the run. The single request below then proves that GerarToken was not called, and
    // Used() that the call carried this very token.
    tokens_->Grant("Tk-do-contribuinte-55");
    Run("EnviarLoteRPS", {{"XML", LoteSincrono()}, {"Extras", std::string("Token=Tk-do-contribuinte-55;Senha=") + kSenha}});
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_TRUE(server_.Requests()[0].refusal.empty());
    EXPECT_EQ(tokens_->Used(), std::vector<std::string>{"Tk-do-contribuinte-55"});
    EXPECT_TRUE(SegredosForaDosArquivos({kSenha, "Tk-do-contribuinte-55"}));
    // The password is still required: the envelope carries it.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>(
                  [&] { Run("EnviarLoteRPS", {{"XML", LoteSincrono()}, {"Extras", "Token=Tk-do-contribuinte-55"}}); }),
              "Parâmetro Extra \"Senha\" não possui valor");
}

TEST_F(PublicSoftTest, HomologationSendsNoProductionFlag) {
    engine_->SetAmbiente(akHomologacao);
    RodarComToken({"homologation", "EnviarLoteRPS", {{"XML", LoteSincrono()}, {"Extras", Login()}},
                   "<EnviarLoteRpsSincronoResposta/>", Acao("EnviarLoteRpsSincronoEnvio"), {}});
    // The loop covers the token request as well as the send. The flag must be absent altogether in
    // homologation, not present with the value false.
    for (const RecordedRequest& pedido : server_.Requests())
        EXPECT_EQ(pedido.body.find("producao"), std::string::npos) << pedido.body;
}

TEST_F(PublicSoftTest, AFailedTokenRequestRaisesItsCause) {
    Responder("<EnviarLoteRpsSincronoResposta/>");
    // The fault text must reach the caller behind the collection's own prefix. The one request
    // recorded is the token request itself, so the batch was never sent and no token was used.
    tokens_->AnswerTokenRequests(CannedAnswer::SoapFault("Usuario bloqueado"));
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("EnviarLoteRPS", {{"XML", LoteSincrono()}, {"Extras", Login()}}); }),
              "Não foi possível obter o token de acesso: Usuario bloqueado");
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_TRUE(tokens_->Used().empty());
}

TEST_F(PublicSoftTest, TheAsynchronousUnifiedSendRefusesARepeatedRps) {
    // With schema validation of the send off, the refusal in the second case has to come from the
    // check for repeated numbers.
    MudarChave("ValidarEsquemaXmlEnvio=1", "ValidarEsquemaXmlEnvio=0");
    const std::string lote = Fixture("Abrasf22/EnviarLoteRpsEnvio.xml");
    const std::string rps = ElementXml(lote, "InfDeclaracaoPrestacaoServico");
    const std::size_t segunda = lote.rfind("<InfDeclaracaoPrestacaoServico");
    // The closing tag is 32 characters long; adding that moves the position from its start to just
    // past its end.
    const std::size_t fim = lote.find("</InfDeclaracaoPrestacaoServico>", segunda) + 32;
    std::string repetido = lote;
    // The last declaration is replaced by a copy of the first, so the batch still holds two RPS
    // and its QuantidadeRps still agrees, but both have the same number.
    repetido.replace(segunda, fim - segunda, lote.substr(lote.find("<InfDeclaracaoPrestacaoServico"),
                                                         lote.find("</InfDeclaracaoPrestacaoServico>") + 32 -
                                                             lote.find("<InfDeclaracaoPrestacaoServico")));
    ASSERT_FALSE(rps.empty());
    // The document keeps its asynchronous root, EnviarLoteRpsEnvio, although it goes out under the
    // EnviarLoteRpsSincronoEnvio action. Without Cabecalho in the Extras the result is the bare
    // protocol, P-77. The repeated batch must be refused with no request expected.
    RodarTodosComToken({
        {"two different RPS go out", "Enviar_ViaProxy", {{"XML", lote}, {"Extras", Login()}},
         "<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Protocolo>P-77</Protocolo>"
         "</EnviarLoteRpsResposta>",
         Acao("EnviarLoteRpsSincronoEnvio"), {{"/*[local-name()='EnviarLoteRpsEnvio']/*[local-name()='LoteRps']/*[local-name()='QuantidadeRps']", "2"}},
         [](const std::string& r) { EXPECT_EQ(r, "P-77"); }},
        {"the same RPS twice", "Enviar_ViaProxy", {{"XML", repetido}, {"Extras", Login()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "O XML de Envio possui mais de um RPS com o mesmo número informado."},
    });
}

TEST_F(PublicSoftTest, SmallCommands) {
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "|");
    // Just the lone ampersand is escaped; &lt; and &amp; are already entities and must not be
    // escaped a second time.
    EXPECT_EQ(Run("CorrigirCaracteresXml", {{"XML", "<a>x & y &lt; z &amp; w</a>"}}), "<a>x &amp; y &lt; z &amp; w</a>");
}

}  // namespace
}  // namespace kvo::testing
