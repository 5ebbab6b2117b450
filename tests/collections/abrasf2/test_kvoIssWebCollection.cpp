// The ISSWEB collection: the credentials block in the send, the query by RPS and the
// cancellation (on the wire, masked in the request log), its length checks, the unsigned
// cancellation with its defaults, the unified commands and the print link.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "collections/abrasf2/kvoIssWebCollection.h"
#include "collections/collection_cases.h"
#include "support/abrasf_provider_extensions.h"

namespace kvo::testing {
namespace {

// The password contains an ampersand so that escaping is put to the test on the way to the
// service. It has 9 characters, above the minimum of 8, while the private key has exactly its
// minimum of 7.
constexpr const char* kCredenciais = "Senha=s&gredo12;ChavePrivada=chave77";
// Shared by the query by RPS and the cancellation; the send refuses a missing registration with
// another text.
constexpr const char* kSemInscricao = "Para o padrão IssWeb é obrigatório informar a inscrição Municipal do Prestador.";

// Prepares an engine with a municipal registration, which becomes part of the user name when the
// provider has a CNPJ.
class IssWebTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("ISSWEB");
        engine_->SetInscricaoMunicipal("123");
        // The provider's schema adds the credentials block and the cancellation's own elements.
        CheckAbrasfRequestsWithExtensions(
            server_, {"credenciais", "usuario", "senha", "chavePrivada", "CodigoVerificacao", "MotivoCancelamento",
                      "Tipo"});
    }

    // The credentials went out in the data part and the secrets stayed out of the request log.
    void ConferirCredenciais(const std::string& aUsuario) {
        // The assertion guards the indexing below. It leaves only this helper, so a calling test
        // goes on after it.
        ASSERT_EQ(server_.Requests().size(), 1u);
        const std::string dados = DataPart(server_.Requests()[0].body);
        EXPECT_EQ(NodeText(dados, "//*[local-name()='credenciais']/*[local-name()='usuario']"), aUsuario);
        // NodeText gives the value as an XML parser reads it, so the ampersand is expected plain
        // here although it is escaped in the body.
        EXPECT_EQ(NodeText(dados, "//*[local-name()='credenciais']/*[local-name()='senha']"), "s&gredo12");
        EXPECT_EQ(NodeText(dados, "//*[local-name()='credenciais']/*[local-name()='chavePrivada']"), "chave77");
        // Only the part of the password after the ampersand is searched for. The whole password
        // would not be found if the log held it in escaped form, and the check would then pass for
        // the wrong reason.
        EXPECT_TRUE(ForaDoLogDeEnvio("gredo12"));
        EXPECT_TRUE(ForaDoLogDeEnvio("chave77"));
    }
};

// The whole list is compared, so a row added, removed or moved fails the test.
TEST_F(IssWebTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado",
        "ConsultarNfseServicoTomado", "RetornaChave", "RetornaCampoComum", "ExtractEscapedContent",
        "CorrigirCaracteresXml", "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "GerarXMLPorRQ4_ViaProxy",
        "ConsultarNotasTomadas_ViaProxy", "EnviarLoteRPS", "ConsultarNFSePorRPS", "AssinarXML_ViaProxy",
        "CancelarNFSe", "RetornaStringQuebraDeLinha", "GerarRegisterXml", "ObterLinkImpressaoNfse",
        "ObterPdfExporta", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy",
        "ConsultarNFSePorRPS_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The delimiter is the character reference written out as text, five characters long, not a
    // carriage return itself.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&#xd;");
}

// Calls the two helper functions directly, with no command or request involved.
TEST_F(IssWebTest, TheUserAndTheCredentialLengths) {
    // The length of the document decides: 14 digits give the document, a hyphen and the
    // registration, and 11 digits give the document alone. The 3 digits of the last call fit
    // neither and give an empty user.
    EXPECT_EQ(kvoIssWebCollection::UsuarioIssWeb("11222333000181", "123"), "11222333000181-123");
    EXPECT_EQ(kvoIssWebCollection::UsuarioIssWeb("12345678909", "123"), "12345678909");
    EXPECT_EQ(kvoIssWebCollection::UsuarioIssWeb("123", "123"), "");
    // An empty message marks a row that must be accepted. The key of the second row has 8
    // characters as written but 6 once its blanks are trimmed, which is below 7. The last row sits
    // exactly on both minimums, 8 and 7.
    const struct {
        const char* extras;
        const char* mensagem;
    } casos[] = {
        {"Senha=1234567;ChavePrivada=1234567", "Parâmetro Extras Senha deve ter o tamanho mínimo de 8 caracteres."},
        {"Senha=12345678;ChavePrivada= 123456 ",
         "Parâmetro Extras ChavePrivada deve ter o tamanho mínimo de 7 caracteres."},
        {"Senha=12345678;ChavePrivada=1234567", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.extras);
        try {
            kvoIssWebCollection::LerCredenciaisIssWeb(c.extras, true);
            // Reached only if the call returned, so it fails for any row that expects a message.
            // In the other direction, the handler below fails a row whose message is empty.
            EXPECT_STREQ("", c.mensagem);
        } catch (const EkvoNFSeCheckParams& e) {
            EXPECT_STREQ(e.what(), c.mensagem);
        }
    }
}

// Covers the commands the collection refuses, the checks made before sending, and the content of
// the cancellations and the query by RPS.
TEST_F(IssWebTest, TheCaseTable) {
    const std::string gerar = Fixture("Abrasf22/GerarNfseEnvio.xml");
    // Cancellation code 0 is sent as EE, also when the unified command gets no code, while 1 is
    // kept. Without a motive a default one is sent, and a given one loses its accents. The unified
    // key is split at the underscore: 56_XY9 gives note 56 and verification code XY9, but a code
    // in Extras, here QQ1, replaces the one from the key. The value expected for Signature means
    // that the element must be absent. Rows that end in an exception leave the answer and the
    // operation empty.
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", gerar}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"send with a short password", "EnviarLoteRPS", {{"XML", gerar}, {"Extras", "Senha=1234567;ChavePrivada=1234567"}},
         "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>,
         "Parâmetro Extras Senha deve ter o tamanho mínimo de 8 caracteres."},
        {"query by RPS without the password", "ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"Extras", ""}}, "", "",
         {}, nullptr, &Eh<EkvoNFSeException>, "Parâmetro Extras Senha deve ter o tamanho mínimo de 8 caracteres."},
        {"cancellation: code 0 is EE, default motive, unsigned", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}, {"CodigoVerificacao", "AB12"}, {"Extras", kCredenciais}},
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='CodigoCancelamento']", "EE"},
          {"//*[local-name()='MotivoCancelamento']", "ERRO NA EMISSAO."},
          {"//*[local-name()='CodigoVerificacao']", "AB12"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "55"},
          {"//*[local-name()='Signature']", "<none>"}}},
        {"cancellation: the motive without accents", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "1"}, {"CodigoVerificacao", "AB12"},
          {"Extras", std::string(kCredenciais) + ";MotivoCancelamento=Emissão errada"}},
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='CodigoCancelamento']", "1"},
          {"//*[local-name()='MotivoCancelamento']", "Emissao errada"}}},
        {"unified cancellation: number and verification code from the key", "CancelarNota_ViaProxy",
         {{"ChaveNota", "56_XY9"}, {"Extras", kCredenciais}}, "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "56"},
          {"//*[local-name()='CodigoVerificacao']", "XY9"},
          {"//*[local-name()='CodigoCancelamento']", "EE"}}},
        {"unified cancellation: the Extras verification code wins", "CancelarNota_ViaProxy",
         {{"ChaveNota", "56_XY9"}, {"Extras", std::string(kCredenciais) + ";CodigoVerificacao=QQ1"}},
         "<CancelarNfseResposta/>", "CancelarNfse", {{"//*[local-name()='CodigoVerificacao']", "QQ1"}}},
        {"query by RPS through the unified command, Extras passed on", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", kCredenciais}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "9"},
          {"//*[local-name()='credenciais']/*[local-name()='usuario']", "11222333000181-123"}}},
    };
    RodarTodos(casos);
}

// Each command has to stop before sending when the registration is empty, but the exception type
// and the wording differ between the send and the other two.
TEST_F(IssWebTest, AMissingRegistrationIsRefusedWithTheMessageOfEachCommand) {
    engine_->SetInscricaoMunicipal("");
    Responder("<Nada/>");
    // Two checks are nested here. The inner handler compares the message and throws the exception
    // on, because the outer macro needs to see it to confirm its type; without the second throw it
    // would report that nothing was thrown.
    EXPECT_THROW(
        {
            try {
                Run("EnviarLoteRPS", {{"XML", Fixture("Abrasf22/GerarNfseEnvio.xml")}, {"Extras", kCredenciais}});
            } catch (const EkvoNFSeCheckParams& e) {
                EXPECT_STREQ(e.what(), "O campo Inscrição Municipal é obrigatório.");
                throw;
            }
        },
        EkvoNFSeCheckParams);
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> comandos{
        {"ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"Extras", kCredenciais}}},
        {"CancelarNFSe",
         {{"NumeroNFSe", "1"}, {"CodigoCancelamento", "1"}, {"CodigoVerificacao", "A"}, {"Extras", kCredenciais}}}};
    for (const auto& [alias, parametros] : comandos) {
        SCOPED_TRACE(alias);
        try {
            Run(alias, parametros);
            // Without this line a command that went through would pass unnoticed, since the
            // message is compared only in the handler.
            ADD_FAILURE() << "no exception";
        } catch (const EkvoNFSeException& e) {
            EXPECT_STREQ(e.what(), kSemInscricao);
        }
    }
    // Covers all three commands at once: none of them may have posted anything.
    EXPECT_TRUE(server_.Requests().empty());
}

// The cancellation goes out unsigned, yet it carries the same credentials block as the send and
// the query, with the CNPJ, a hyphen and the registration as its user.
TEST_F(IssWebTest, TheCredentialsGoOutButStayOutOfTheLog) {
    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe",
        {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "1"}, {"CodigoVerificacao", "A"}, {"Extras", kCredenciais}});
    ConferirCredenciais("11222333000181-123");
}

// The registration from SetUp is still in place, which shows that with 11 digits it is left out
// because of the document's length, not because it is missing.
TEST_F(IssWebTest, ACpfIsTheUserAlone) {
    engine_->SetCNPJ("12345678909");
    Responder("<ConsultarNfseRpsResposta/>");
    Run("ConsultarNFSePorRPS", {{"NumeroRPS", "9"}, {"TipoRPS", "1"}, {"Extras", kCredenciais}});
    ConferirCredenciais("12345678909");
    // The same length also decides the element that identifies the provider: Cpf instead of Cnpj.
    EXPECT_EQ(NodeText(DataPart(server_.Requests()[0].body), "//*[local-name()='Cpf']"), "12345678909");
}

// Checks the unified synchronous send from its answer back to the request it made.
TEST_F(IssWebTest, TheSynchronousSendCarriesTheBlockFirstInsideGerarNfseEnvio) {
    Responder("<GerarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse><CompNfse><Nfse><InfNfse>"
              "<Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse></GerarNfseResposta>");
    const std::string resposta = Run("EnviarSincrono_ViaProxy",
                                     {{"XML", Fixture("Abrasf22/GerarNfseEnvio.xml")}, {"Extras", kCredenciais}});
    EXPECT_NE(resposta.find("<Numero>101</Numero>"), std::string::npos) << resposta;
    ASSERT_EQ(server_.Requests().size(), 1u);
    // The send goes to the GerarNfse operation, although the unified command is named after a
    // synchronous batch.
    EXPECT_TRUE(rtl::EndsText("/GerarNfse", server_.Requests()[0].SoapAction())) << server_.Requests()[0].SoapAction();
    const std::string dados = DataPart(server_.Requests()[0].body);
    // The path takes the first child of the root and accepts it only if it is the credentials
    // block, so a block placed after the RPS would yield no match.
    EXPECT_EQ(NodeText(dados, "/*/*[1][local-name()='credenciais']/*[local-name()='usuario']"), "11222333000181-123")
        << dados;
    // The fixture's element has an Id, and it must be gone from the request. Namespace
    // declarations do not count as attributes in XPath, so they cannot disturb the zero.
    EXPECT_EQ(CountNodes(dados, "//*[local-name()='InfDeclaracaoPrestacaoServico']/@*"), 0) << dados;
    ConferirCredenciais("11222333000181-123");
}

// A batch may arrive already escaped as text; the block then has to be inserted at the same level
// of escaping, or the service would get a mixture of markup and text.
TEST_F(IssWebTest, AnEscapedBatchGetsAnEscapedBlock) {
    Responder("<GerarNfseResposta/>");
    const std::string escapado = XmlEscape(Fixture("Abrasf22/GerarNfseEnvio.xml"));
    // Taken by reference, because the parameters set below and the secrets read at the end belong
    // to the same command object.
    auto& envio = engine_->Comando("EnviarLoteRPS");
    // Builds the request text without sending it. The cast is made on a reference, so it throws
    // std::bad_cast if the alias stands for another class, instead of giving a null pointer.
    const std::string pedido = [&] {
        envio.Parametros().SetParametroByName("XML", escapado);
        envio.Parametros().SetParametroByName("Extras", kCredenciais);
        return dynamic_cast<kvoIssWebCollection::TkvoEnviarLoteRPSIssWeb&>(envio).MontarXMLEnvio(*engine_);
    }();
    // The searched text begins with the end of the root's opening tag, which proves both the
    // position of the block, directly after it, and its escaping.
    EXPECT_NE(pedido.find("nfse.xsd&quot;&gt;&lt;credenciais&gt;&lt;usuario&gt;11222333000181-123"),
              std::string::npos)
        << pedido;
    // The password is looked for in the text that Revelar returns from the command's own Segredos,
    // not in the request as built.
    const std::string segredo =
        dynamic_cast<kvoIssWebCollection::TkvoEnviarLoteRPSIssWeb&>(envio).Segredos().Revelar(pedido);
    // The password is escaped twice, once as element content and once more with the batch around
    // it. A single unescape therefore still leaves its ampersand in escaped form, and that is what
    // is expected here.
    EXPECT_NE(XmlUnescape(segredo).find("<senha>s&amp;gredo12</senha>"), std::string::npos) << segredo;
}

// Runs the same note without a configured prefix and with one, then a note that has no link.
TEST_F(IssWebTest, ThePrintLinkIsTheCityPrefixAndTheUrlNfse) {
    // The note is wrapped in a CDATA section, so the command has to find UrlNfse inside what a
    // parser would treat as plain text.
    const std::string nfse = "<![CDATA[<CompNfse><Nfse><InfNfse><UrlNfse>nota?id=5</UrlNfse></InfNfse></Nfse>"
                             "</CompNfse>]]>";
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", nfse}}), "nota?id=5");
    UsarColecao("ISSWEB", "LinkImpressao=http://h/\n");
    // The prefix and the value are joined as they are, with nothing between them; the slash comes
    // from the configured prefix.
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", nfse}}), "http://h/nota?id=5");
    // A note without UrlNfse is refused, so the caller never gets the bare prefix as a link.
    EXPECT_THROW(Run("ObterLinkImpressaoNfse", {{"XML", "<CompNfse/>"}}), EkvoNFSeCheckParams);
}

}  // namespace
}  // namespace kvo::testing
