// The SIAPPA collection against the fake municipality's token service: a token requested with
// the test login before every send, query and cancellation and carried by the call; the login
// and token failures; the unified cancel key; the refused commands; and no password, login or
// token in any file the run wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collections/abrasf2/kvoSIAPPACollection.h"
#include "collections/token_collection_cases.h"

namespace kvo::testing {
namespace {

// Drives the SIAPPA collection through its two-step exchange: a token is requested with the login
// from Extras, and the business request then carries login, password and token. The helpers build
// the provider's answers and the send document, and SetUp tells the fake token service which
// elements to read and how to answer. Most tests run cases through the token-aware runners; the
// failure tests call the command directly and count the requests that reached the server. The
// constants below serve both as the credentials sent and as the ones the token service accepts, so
// they must agree across both uses.
constexpr const char* kInscricao = "778899";
// The ampersand is useful: written unescaped it would make the request malformed XML, so a case
// that reads this value back from the password node also covers the escaping. A semicolon would
// not do here, since it separates the entries of Extras.
constexpr const char* kSenha = "S3nh@&Siappa";
constexpr const char* kMensagemLogin =
    "Parâmetros login e senha são obrigatórios, (InscricaoSequencial e Senha). consulte a documentação do padrão "
    "Siappa para maiores informações.";
// Default namespace of the provider's documents. Elements inside it are not matched by a bare name
// in XPath, which is why the lookups go through X().
constexpr const char* kNs = "issqnwebev3v2";

// Ends without a semicolon, so callers add further entries by appending ";Name=value", as the
// query and the Cabecalho cases do.
std::string Login() { return std::string("InscricaoSequencial=") + kInscricao + ";Senha=" + kSenha; }

// The provider's answer element aOperacao of the service aSdt with the given children.
std::string Resposta(const std::string& aOperacao, const std::string& aSdt, const std::string& aFilhos) {
    // The xmlns on the outer element also covers the service element and the children, so callers
    // need not declare it. The children are inserted as raw markup, without escaping.
    return "<" + aOperacao + " xmlns=\"" + kNs + "\"><" + aSdt + ">" + aFilhos + "</" + aSdt + "></" + aOperacao + ">";
}

// The number is used twice, as the NFS-e number and as the tail of the issue link: for "55" the
// link ends in "?55", which the printing test reads back. Callers pass "0" for both number and
// validation code when no note was issued.
std::string RespostaEnvio(const std::string& aCodigoRetorno, const std::string& aNumero, const std::string& aValidacao) {
    return Resposta("ws_gera_nfse_token.ExecuteResponse", "Sdt_ws_001_out_gera_nfse_token",
                    "<ws_001_out_codigo_retorno>" + aCodigoRetorno + "</ws_001_out_codigo_retorno><ws_001_out_nfse_numero>" +
                        aNumero + "</ws_001_out_nfse_numero><ws_001_out_nfse_cod_validacao>" + aValidacao +
                        "</ws_001_out_nfse_cod_validacao><ws_001_out_nfse_url_emissao>https://nfse.example/n?" + aNumero +
                        "</ws_001_out_nfse_url_emissao>");
}

// The cases use code "0" for a cancellation that went through and "12" for a refusal, whose
// message is then expected in Obs.
std::string RespostaCancelamento(const std::string& aCodigo, const std::string& aMensagem) {
    return Resposta("ws_canc_nfse_token.ExecuteResponse", "Sdt_ws_002_out_canc_nfse_token",
                    "<ws_002_out_codigo_retorno>" + aCodigo + "</ws_002_out_codigo_retorno><ws_002_out_msg_retorno>" +
                        aMensagem + "</ws_002_out_msg_retorno>");
}

// The send document as the generation writes it: login and token places hold "?".
std::string DocumentoEnvio(const std::string& aDescricao = "Servi\xc3\xa7o de manuten\xc3\xa7\xc3\xa3o") {
    // The execution option is written as T, so the production case that expects D shows that the
    // send rewrites it. The token element must keep this exact text, because one case cuts it out
    // by string replacement to provoke the missing tag error.
    return std::string("<ws_gera_nfse_token.Execute xmlns=\"") + kNs +
           "\"><Sdt_ws_001_in_gera_nfse_token><ws_001_in_prest_insc_seq>?</ws_001_in_prest_insc_seq>"
           "<ws_001_in_prest_cnpj>11222333000181</ws_001_in_prest_cnpj><ws_001_in_prest_ws_senha>?"
           "</ws_001_in_prest_ws_senha><ws_001_in_prest_ws_token>?</ws_001_in_prest_ws_token>"
           "<ws_001_in_opcao_execucao>T</ws_001_in_opcao_execucao><ws_001_in_nfse_desc>" +
           aDescricao + "</ws_001_in_nfse_desc></Sdt_ws_001_in_gera_nfse_token></ws_gera_nfse_token.Execute>";
}

// Matches an element by local name at any depth, whatever its namespace. The name goes straight
// into a quoted XPath literal, so it must not contain an apostrophe.
std::string X(const std::string& aLocal) { return "//*[local-name()='" + aLocal + "']"; }

// Adds to the token fixture what is particular to SIAPPA: the collection itself, the servers file
// and the description of the token service. The base SetUp goes first, and the collection is
// selected before the rest is configured.
class SIAPPATest : public TokenCollectionTest {
protected:
    void SetUp() override {
        TokenCollectionTest::SetUp();
        UsarColecao("SIAPPA");
        // The provider's services are not ABRASF-shaped: its token service checks the calls.
        server_.CheckAbrasfRequests(false);
        // Homologation gets the same servers file as production, so a test that switches the
        // environment still reaches the fake server and differs only in what is sent.
        engine_->SetArquivoServidoresHom(engine_->ArquivoServidoresProd());
        // The login and password elements are those of the token request, while tokenElements
        // lists where the token travels afterwards: ws_001 for the send, ws_002 for the
        // cancellation and ws_003 for the query. A new operation with its own token element needs
        // an entry here.
        UsarServicoDeToken({
            .tokenOperation = "ws_000_gera_token.Execute",
            .loginElement = "ws_000_in_prest_insc_seq",
            .passwordElement = "ws_000_in_prest_ws_senha",
            .login = kInscricao,
            .password = kSenha,
            .answer =
                [](const std::string& token) {
                    // Ws_000_out_token starts with a capital W, unlike the other element names.
                    // XML names are case-sensitive, and the error for an answer without a token
                    // quotes this same spelling.
                    return CannedAnswer::Success(SoapEnvelope(Resposta(
                        "ws_000_gera_token.ExecuteResponse", "Sdt_ws_000_out_gera_token",
                        "<Ws_000_out_token>" + token + "</Ws_000_out_token>")));
                },
            .tokenElements = {"ws_001_in_prest_ws_token", "ws_002_in_prest_ws_token", "ws_003_in_prest_ws_token"},
        });
    }
};

TEST_F(SIAPPATest, TheTableEndsWithTheCollectionsRowsInOrder) {
    EXPECT_TRUE(TabelaTerminaCom({
        "GerarXMLPorRQ4", "EnviarLoteRPS", "ConsultarNFSe", "CancelarNFSe", "ConsultarLoteRPS",
        "ObterLinkImpressaoNfse", "ObterPdfExporta", "GerarRegisterXml", "ExtractEscapedContent", "Enviar_ViaProxy",
        "AssinarXML_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy",
        "EnviarSincrono_ViaProxy"}));
}

TEST_F(SIAPPATest, TheCaseTable) {
    // The send raises EkvoNFSeCheckParams for a missing login, while the query reports the same
    // message as EkvoNFSeException, so only the send rows use this shorthand.
    const auto login = &Eh<EkvoNFSeCheckParams>;
    // AnoNFSe comes last so that the row without the year can cut ";AnoNFSe=2024" and leave a
    // well-formed list behind.
    const std::string consulta = Login() + ";CodigoPreNota=4;EnvioEmail=N;CodigoAtividade=7;MesNFSe=05;AnoNFSe=2024";
    const std::string cancelada = RespostaCancelamento("0", "Cancelada");
    // Builds a result check from the two expected header values. The inner lambda captures by
    // value because it is called after this one has returned; the pointers it copies refer to
    // string literals and stay valid.
    const auto cabecalho = [](const char* aCancelada, const char* aObs) {
        return [=](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), aCancelada) << r;
            EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), aObs) << r;
        };
    };
    // The unified key 123_7_99_05_2024 splits into number 123, activity 7, note code 99, month 05
    // and year 2024. CancelarNFSe lists the note code before the activity, so the parts must be
    // matched by name and not by position. Refused rows leave answer and action empty and give the
    // exception with its message.
    const std::vector<CasoColecao> casos{
        {"send: login, password and token filled, production option, accents removed", "EnviarLoteRPS",
         {{"XML", DocumentoEnvio()}, {"Extras", Login()}}, RespostaEnvio("0", "55", "AB12"), "RecepcionarLoteRps",
         {{X("ws_001_in_prest_insc_seq"), kInscricao},
          {X("ws_001_in_prest_ws_senha"), kSenha},
          {X("ws_001_in_opcao_execucao"), "D"},
          {X("ws_001_in_nfse_desc"), "Servico de manutencao"}}},
        {"send without the password", "EnviarLoteRPS",
         {{"XML", DocumentoEnvio()}, {"Extras", std::string("InscricaoSequencial=") + kInscricao}}, "", "", {}, nullptr,
         login, kMensagemLogin},
        {"send with a blank inscrição sequencial", "EnviarLoteRPS",
         {{"XML", DocumentoEnvio()}, {"Extras", std::string("InscricaoSequencial= ;Senha=") + kSenha}}, "", "", {},
         nullptr, login, kMensagemLogin},
        {"send of a document without the token's place", "EnviarLoteRPS",
         {{"XML", rtl::StringReplace(DocumentoEnvio(), "<ws_001_in_prest_ws_token>?</ws_001_in_prest_ws_token>", "",
                                     rtl::rfNone)},
          {"Extras", Login()}},
         "", "", {}, nullptr, &Eh<EkvoNFSeException>,
         "Não foi possível incluir o token na requisição: a tag <ws_001_in_prest_ws_token> não foi encontrada."},
        {"query: the Extras values in the ws_003 request", "ConsultarNFSe",
         {{"NumeroNFSe", "123"}, {"Extras", consulta}},
         Resposta("ws_cons_nfse_token.ExecuteResponse", "Sdt_ws_003_out_cons_nfse_token", "<ws_003_out_nfse_numero>123"
                  "</ws_003_out_nfse_numero>"),
         "ConsultarNfse",
         {{X("ws_003_in_prest_insc_seq"), kInscricao},
          {X("ws_003_in_prest_cnpj"), "11222333000181"},
          {X("ws_003_in_prest_ws_senha"), kSenha},
          {X("ws_003_in_nfse_ano"), "2024"},
          {X("ws_003_in_nfse_mes"), "05"},
          {X("ws_003_in_nfse_numero"), "123"},
          {X("ws_003_in_nfse_modelo"), "10"},
          {X("ws_003_in_atividade_codigo"), "7"},
          {X("ws_003_in_nfse_cod_pre_nota"), "4"},
          {X("ws_003_in_envio_email"), "N"},
          {X("ws_003_in_opcao_execucao"), "D"}}},
        {"query without the login: the login message as a request error", "ConsultarNFSe",
         {{"NumeroNFSe", "123"}, {"Extras", "AnoNFSe=2024"}}, "", "", {}, nullptr, &Eh<EkvoNFSeException>,
         kMensagemLogin},
        {"query without a number", "ConsultarNFSe", {{"NumeroNFSe", ""}, {"Extras", consulta}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "Parâmetro \"NumeroNFSe\" não possui valor"},
        {"query without the year", "ConsultarNFSe",
         {{"NumeroNFSe", "1"}, {"Extras", rtl::StringReplace(consulta, ";AnoNFSe=2024", "", rtl::rfNone)}}, "", "", {},
         nullptr, &Eh<EkvoNFSeException>, "Parâmetro Extra \"AnoNFSe\" não possui valor"},
        {"cancellation", "CancelarNFSe",
         {{"NumeroNFSe", "123"}, {"CodigoNota", "99"}, {"CodigoAtividade", "7"}, {"Mes", "05"}, {"Ano", "2024"},
          {"Extras", Login()}},
         cancelada, "CancelarNfse",
         {{X("ws_002_in_nfse_numero"), "123"}, {X("ws_002_in_nfse_cod_nota"), "99"},
          {X("ws_002_in_prest_ws_senha"), kSenha}, {X("ws_002_in_opcao_execucao"), "D"}}},
        {"cancellation without the note code", "CancelarNFSe",
         {{"NumeroNFSe", "123"}, {"CodigoNota", ""}, {"CodigoAtividade", "7"}, {"Mes", "05"}, {"Ano", "2024"},
          {"Extras", Login()}},
         "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, "Parâmetro \"CodigoNota\" não possui valor"},
        {"unified cancel: the five parts of the key", "CancelarNota_ViaProxy",
         {{"ChaveNota", "123_7_99_05_2024"}, {"Extras", Login() + ";Cabecalho=true"}}, cancelada, "CancelarNfse",
         {{X("ws_002_in_nfse_numero"), "123"},
          {X("ws_002_in_atividade_codigo"), "7"},
          {X("ws_002_in_nfse_cod_nota"), "99"},
          {X("ws_002_in_nfse_mes"), "05"},
          {X("ws_002_in_nfse_ano"), "2024"}},
         cabecalho("true", "")},
        {"unified cancel refused by the provider", "CancelarNota_ViaProxy",
         {{"ChaveNota", "123_7_99_05_2024"}, {"Extras", Login() + ";Cabecalho=true"}},
         RespostaCancelamento("12", "Nota inexistente"), "CancelarNfse", {}, cabecalho("false", "Nota inexistente")},
        {"unified note query escapes the detailed description", "ConsultarNota_ViaProxy",
         {{"NumeroNota", "123"}, {"Extras", consulta}},
         Resposta("ws_cons_nfse_token.ExecuteResponse", "Sdt_ws_003_out_cons_nfse_token",
                  "<ws_003_out_nfse_desc_detalhada>Diz \"ok\"</ws_003_out_nfse_desc_detalhada>"),
         "ConsultarNfse", {{X("ws_003_in_nfse_numero"), "123"}},
         [](const std::string& r) {
             // Searched as raw text on purpose: a parser would decode &quot; back to a quotation
             // mark, and the escaped and unescaped forms would look the same through XPath.
             EXPECT_NE(r.find("<ws_003_out_nfse_desc_detalhada>Diz &quot;ok&quot;</ws_003_out_nfse_desc_detalhada>"),
                       std::string::npos)
                 << r;
         }},
        {"asynchronous unified send refused", "Enviar_ViaProxy", {{"XML", DocumentoEnvio()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"batch query refused", "ConsultarLoteRPS", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"unified query by RPS refused", "ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
    };
    RodarTodosComToken(casos);
    // Has to follow the cases, since it looks at the files they wrote. Both the password and the
    // login number must be absent.
    EXPECT_TRUE(SegredosForaDosArquivos({kSenha, kInscricao}));
}

TEST_F(SIAPPATest, UnifiedSynchronousSendReadsTheReturnCode) {
    // Changed before the first case runs, so that the outcome of both sends turns on the
    // provider's return code and not on schema validation.
    MudarChave("ValidarEsquemaXmlEnvio=1", "ValidarEsquemaXmlEnvio=0");
    const std::string extras = Login() + ";Cabecalho=true";
    // The two rows share document and Extras and differ in the answer. Code 0 with note 55 gives
    // the XML header with LoteNotas; code 7 gives text beginning with "-1;", even though
    // Cabecalho=true was asked for.
    const std::vector<CasoColecao> casos{
        {"an issued NFS-e", "EnviarSincrono_ViaProxy", {{"XML", DocumentoEnvio()}, {"Extras", extras}},
         RespostaEnvio("0", "55", "AB12"), "RecepcionarLoteRps", {{X("ws_001_in_prest_insc_seq"), kInscricao}},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r; }},
        {"a return code other than 0", "EnviarSincrono_ViaProxy", {{"XML", DocumentoEnvio()}, {"Extras", extras}},
         RespostaEnvio("7", "0", "0"), "RecepcionarLoteRps", {},
         [](const std::string& r) { EXPECT_TRUE(rtl::StartsText("-1;", r)) << r; }},
    };
    RodarTodosComToken(casos);
}

TEST_F(SIAPPATest, HomologationSendsTheTestOption) {
    // The document already holds T, so together with the production case this shows that the
    // option follows the environment: D there, T here.
    engine_->SetAmbiente(akHomologacao);
    RodarComToken({"homologation", "EnviarLoteRPS", {{"XML", DocumentoEnvio()}, {"Extras", Login()}},
                   RespostaEnvio("0", "55", "AB12"), "RecepcionarLoteRps", {{X("ws_001_in_opcao_execucao"), "T"}}});
    // Request 0 is the token request, which precedes the send. It has an execution option of its
    // own, and that must agree with the environment too.
    EXPECT_EQ(NodeText(server_.Requests()[0].body, X("ws_000_in_opcao_execucao")), "T");
}

TEST_F(SIAPPATest, APointerFileOnlyForAValidationCode) {
    // The file is named after the provider's CNPJ as it stands in the send document, so changing
    // that number in DocumentoEnvio means changing this path.
    const std::string ponteiro = dir_ + "XmlImpressao/11222333000181.txt";
    RodarComToken({"code 0", "EnviarLoteRPS", {{"XML", DocumentoEnvio()}, {"Extras", Login()}},
                   RespostaEnvio("0", "0", "0"), "RecepcionarLoteRps", {}});
    // The order of the two sends matters: the one with a validation code leaves the file behind,
    // and this check would fail after it. Both answers have return code 0, so success alone is not
    // enough to write the pointer.
    EXPECT_FALSE(std::filesystem::exists(ponteiro));
    RodarComToken({"a code", "EnviarLoteRPS", {{"XML", DocumentoEnvio()}, {"Extras", Login()}},
                   RespostaEnvio("0", "55", "AB12"), "RecepcionarLoteRps", {}});
    // The pointer holds the same text as UltimoLogEnvio; Trim takes off surrounding white space
    // such as a final line break.
    EXPECT_EQ(rtl::Trim(rtl::ReadFileBytes(ponteiro)), engine_->UltimoLogEnvio());
}

TEST_F(SIAPPATest, AMissingLoginPostsNothing) {
    const std::string semSenha = std::string("InscricaoSequencial=") + kInscricao;
    // Each entry fills in the other parameters of its command, so the missing password is what
    // stops it. The values need not name a real note, as nothing is posted.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> comandos{
        {"EnviarLoteRPS", {{"XML", DocumentoEnvio()}, {"Extras", semSenha}}},
        {"ConsultarNFSe", {{"NumeroNFSe", "1"}, {"Extras", semSenha}}},
        {"CancelarNFSe",
         {{"NumeroNFSe", "1"}, {"CodigoNota", "2"}, {"CodigoAtividade", "3"}, {"Mes", "4"}, {"Ano", "5"}, {"Extras", semSenha}}},
    };
    for (const auto& [alias, parametros] : comandos) {
        SCOPED_TRACE(alias);
        // Clears what the previous command may have left, so the empty list below speaks for this
        // command alone.
        server_.ClearRequests();
        // Compared by message, because the exception types in the case table are not the same for
        // the send and the query.
        EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run(alias, parametros); }), kMensagemLogin);
        // No request at all, not even for a token: the login is checked before the token service
        // is contacted.
        EXPECT_TRUE(server_.Requests().empty());
    }
}

TEST_F(SIAPPATest, ATokenRequestThatFailsRaisesItsCauseAndNoCallIsMade) {
    // One way for the token request to fail: the Extras sent, the answer prepared for the token
    // service and the message expected from the command.
    struct Caso {
        const char* nome;
        std::string extras;
        CannedAnswer resposta;
        const char* mensagem;
    };
    // The wrong password row has an empty prepared answer, so its "Login ou senha inválidos" does
    // not come from this table. The fault row puts the cause in the answer, and in the last row
    // the answer is a valid envelope that merely lacks the token element.
    const std::vector<Caso> casos{
        {"wrong password", std::string("InscricaoSequencial=") + kInscricao + ";Senha=outra",
         CannedAnswer::Success(""), "Não foi possível obter o token de acesso: Login ou senha inválidos"},
        {"a fault", Login(), CannedAnswer::SoapFault("Servico indisponivel"),
         "Não foi possível obter o token de acesso: Servico indisponivel"},
        {"an answer without a token", Login(), CannedAnswer::Success(SoapEnvelope("<Outro/>")),
         "Não foi possível obter o token de acesso: a resposta do serviço de token não contém Ws_000_out_token."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Set before the command runs, as it decides how the token request made inside Run is
        // answered.
        tokens_->AnswerTokenRequests(c.resposta);
        server_.ClearRequests();
        EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("EnviarLoteRPS", {{"XML", DocumentoEnvio()}, {"Extras", c.extras}}); }),
                  c.mensagem);
        // The single request is the one for the token; a second would mean the send went out
        // without one. The list was cleared for this row, so earlier rows do not count.
        EXPECT_EQ(server_.Requests().size(), 1u);
        EXPECT_TRUE(tokens_->Used().empty());
    }
}

TEST_F(SIAPPATest, AnUnreachableTokenServiceRaisesTheCommunicationError) {
    // NFSe still points to the running fake server and only the token address leads to a local
    // port where no service is expected. The failure therefore belongs to the token step, and a
    // send made in spite of it would show up in the server's requests.
    Write("servidores-token.ini",
          "[" + cidade_ + "]\nNFSe=" + server_.Url("/ws") + "\nNFSeObterToken=http://127.0.0.1:1/token\n");
    engine_->SetArquivoServidoresProd(dir_ + "servidores-token.ini");
    const std::string mensagem = MessageOf<EkvoNFSeComunicationServerErrorException>(
        [&] { Run("EnviarLoteRPS", {{"XML", DocumentoEnvio()}, {"Extras", Login()}}); });
    // Only the prefix is fixed, because what follows describes the connection error and can vary
    // with the platform.
    EXPECT_TRUE(rtl::StartsText("Ocorreu um erro durante a comunicação com o servidor: ", mensagem)) << mensagem;
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SIAPPATest, SigningOnlyCompactsAndPrintingReadsTheQueryAnswer) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    // Signing here returns the document without line breaks and indentation between elements and
    // adds no Signature element. The text inside b must survive.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", "<a>\r\n  <b>x</b>\r\n</a>"}});
    EXPECT_EQ(assinado.find("Signature"), std::string::npos);
    EXPECT_NE(assinado.find("<a><b>x</b></a>"), std::string::npos) << assinado;
    // The link is read from ws_001_out_nfse_url_emissao in a send answer and from
    // ws_003_out_nfse_url_emissao in a query answer, so both shapes are tried.
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", RespostaEnvio("0", "55", "AB12")}}), "https://nfse.example/n?55");
    const std::string consulta = Resposta("ws_cons_nfse_token.ExecuteResponse", "Sdt_ws_003_out_cons_nfse_token",
                                          "<ws_003_out_nfse_url_emissao>https://nfse.example/c</ws_003_out_nfse_url_emissao>");
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", consulta}}), "https://nfse.example/c");
    const std::string registro = Run("GerarRegisterXml", {{"XML", consulta}});
    // The path uses bare names, which in XPath 1.0 match only elements without a namespace, so the
    // provider's default namespace must not remain on the copied nodes.
    EXPECT_EQ(NodeText(registro, "//Nfse//ws_003_out_nfse_url_emissao"), "https://nfse.example/c") << registro;
    // The send answer that yielded a link above is refused here: the register XML is built from a
    // query answer only.
    EXPECT_EQ(MessageOf<EkvoNFSeImpressaoException>(
                  [&] { Run("GerarRegisterXml", {{"XML", RespostaEnvio("0", "55", "AB12")}}); }),
              "Não é possível imprimir uma NFSe utilizando o xml de retorno do envio, utilize o xml da consulta de NFSe "
              "por RPS");
}

}  // namespace
}  // namespace kvo::testing
