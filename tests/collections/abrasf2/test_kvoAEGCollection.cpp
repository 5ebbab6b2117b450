// The AEG collection: its table, the credentials in every request (on the wire, masked in the
// request log), the registration with its hyphen, the synchronous send under its own address
// key, the CA1 cancellation code and the print register without the RPS declarations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoAEGCollection.h"
#include "collections/collection_cases.h"
#include "support/abrasf_provider_extensions.h"

namespace kvo::testing {
namespace {

// Runs the AEG commands through the engine against a fake service and checks the request that
// arrives as well as the result returned. The fixture selects the collection, sets a registration
// number and tells the request check which extra credential elements to accept. Refusals and
// single request checks sit in one case table. Separate tests cover what has to be looked at after
// a call: the request log, the parameter left on the plain send, and the print register. The
// credentials travel in the Extras parameter as "key=value" pairs split by semicolons.
constexpr const char* kCredenciais = "Login=contribuinte;Senha= s&gredo ";
// Expected whenever the password is missing or only spaces, even if a login was given.
constexpr const char* kSemCredenciais =
    "Parâmetros login e senha são obrigatórios, consulte a documentação do padrão AEG para maiores informações.";

class AEGTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("AEG");
        // Without punctuation this has eight digits, so the requests below carry it as 1234567-8.
        engine_->SetInscricaoMunicipal("1.234.567-8");
        // The provider's schema takes the credentials at the end of each data document.
        CheckAbrasfRequestsWithExtensions(server_, {"Login", "Senha", "Autenticacao"});
    }

    // The password went out as given and stayed out of the request log.
    void ConferirSegredo() {
        // Call this after exactly one command, since a second request would fail the count. The
        // assertion also guards the index into the list below.
        ASSERT_EQ(server_.Requests().size(), 1u);
        // The password was given as " s&gredo ". It arrives without the outer spaces and with its
        // ampersand escaped for XML.
        EXPECT_NE(DataPart(server_.Requests()[0].body).find("<Senha>s&amp;gredo</Senha>"), std::string::npos);
        // Searching for the part after the ampersand finds a leaked password whether or not it was
        // escaped.
        EXPECT_TRUE(ForaDoLogDeEnvio("gredo"));
    }
};

TEST_F(AEGTest, TheTableIsTheAbrasf22OneWithItsThirteenRowsInOrder) {
    // Order and count both matter, because the whole list is compared. The last thirteen names,
    // from EnviarLoteRPS on, are the rows the test's name counts.
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado",
        "ConsultarNfseServicoTomado", "RetornaChave", "RetornaCampoComum", "ExtractEscapedContent",
        "CorrigirCaracteresXml", "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "ConsultarNotasTomadas_ViaProxy",
        "EnviarLoteRPS", "CancelarNFSe", "ConsultarNFSePorRPS", "RetornaStringQuebraDeLinha", "GerarRegisterXml",
        "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
        "CancelarNota_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarNFSePorRPS_ViaProxy"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The expected value is four characters, a backslash before each letter, and not a real line
    // break.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "\\s\\n");
}

TEST_F(AEGTest, TheRegistrationGetsAHyphenBeforeItsLastDigitOnlyWithEightDigits) {
    // Punctuation is dropped before the digits are counted: "1.234.567/8" has eight and becomes
    // 1234567-8, while seven or nine digits come back without a hyphen.
    const std::vector<std::pair<std::string, std::string>> casos{
        {"12345678", "1234567-8"}, {"1.234.567/8", "1234567-8"}, {"1234567", "1234567"}, {"123456789", "123456789"}};
    for (const auto& [dado, esperado] : casos) EXPECT_EQ(kvoAEGCollection::InscricaoMunicipalAEG(dado), esperado);
}

TEST_F(AEGTest, TheCaseTable) {
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão"},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"send without the password", "EnviarLoteRPS", {{"XML", LoteSincrono()}, {"Extras", "Login=x"}}, "", "", {},
         nullptr, &Eh<EkvoNFSeCheckParams>, kSemCredenciais},
        {"cancellation without the password", "CancelarNFSe",
         {{"NumeroNFSe", "5"}, {"CodigoCancelamento", "1"}, {"Extras", "Login=x;Senha=  "}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCheckParams>, kSemCredenciais},
        {"query by RPS without the password", "ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"Extras", "Login=x"}},
         "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, kSemCredenciais},
        {"nothing is signed", "AssinarXML_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(CountSignatures(r), 0); }},
        {"cancellation: code 0 becomes 2, unsigned, with the credentials", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}, {"CodigoMunicipioIBGE", ""}, {"Extras", kCredenciais}},
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='CodigoCancelamento']", "2"},
          {"//*[local-name()='InscricaoMunicipal']", "1234567-8"},
          {"//*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='Login']", "contribuinte"},
          {"//*[local-name()='Signature']", "<none>"}}},
        {"query by RPS through the unified command, Extras passed on", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", kCredenciais}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "9"},
          {"//*[local-name()='Prestador']/*[local-name()='InscricaoMunicipal']", "1234567-8"},
          {"//*[local-name()='Login']", "contribuinte"}}},
        {"unified cancellation: code CA1 is a cancellation", "CancelarNota_ViaProxy",
         {{"ChaveNota", "56"}, {"Extras", std::string(kCredenciais) + ";Cabecalho=true"}},
         "<CancelarNfseResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>CA1</Codigo><Mensagem>Cancelada"
         "</Mensagem></MensagemRetorno></ListaMensagemRetorno></CancelarNfseResposta>",
         "CancelarNfse", {{"//*[local-name()='CodigoCancelamento']", "2"}},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "true") << r; }},
        {"unified cancellation: another code is a failure", "CancelarNota_ViaProxy",
         {{"ChaveNota", "57"}, {"Extras", std::string(kCredenciais) + ";Cabecalho=true"}},
         "<CancelarNfseResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E1</Codigo><Mensagem>Não"
         "</Mensagem></MensagemRetorno></ListaMensagemRetorno></CancelarNfseResposta>",
         "CancelarNfse", {},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "false") << r; }},
    };
    // The two unified cancellation rows get answers of the same shape, a message list with one
    // code. CA1 must give Cancelada "true" and E1 "false", so the code decides and not the mere
    // presence of a message. Neither row passes a cancellation code, and the CA1 row expects 2 in
    // the request.
    RodarTodos(casos);
}

TEST_F(AEGTest, TheCredentialsGoOutButStayOutOfTheLog) {
    // The answer has to be set before the command runs, as the command calls the service at once.
    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe", {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "1"}, {"Extras", kCredenciais}});
    ConferirSegredo();
}

// The unified synchronous send sets "EnvioSincrono" on the plain send, so the batch goes to the
// synchronous operation under its own address key, and sets it back afterwards.
TEST_F(AEGTest, TheSynchronousSendCarriesTheCredentialsAsTheBatchsLastChild) {
    // The XPath takes the last child under the request's root and expects Login inside it, so the
    // credential block must follow the batch. Its Documento child carries the name of the
    // request's root element.
    const CasoColecao envio{
        "synchronous send", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}, {"Extras", kCredenciais}},
        "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
        "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse>"
        "</EnviarLoteRpsSincronoResposta>",
        "RecepcionarLoteRpsSincrono",
        {{"/*/*[last()]/*[local-name()='Login']", "contribuinte"},
         {"/*/*[last()]/*[local-name()='Documento']", "EnviarLoteRpsSincronoEnvio"}},
        [](const std::string& r) { EXPECT_NE(r.find("<Numero>101</Numero>"), std::string::npos) << r; }};
    Rodar(envio);
    ConferirSegredo();
    // A cast to a reference throws if the alias is bound to another class, so this line also
    // checks the command table.
    auto& envioPlano = dynamic_cast<kvoAEGCollection::TkvoEnviarLoteRPSAEG&>(engine_->Comando("EnviarLoteRPS"));
    // This is the same command object the unified send worked through. A value left at "true"
    // would turn later plain sends into synchronous ones.
    EXPECT_EQ(envioPlano.Parametros().GetParametroByName("EnvioSincrono"), "false");
    // Upper case is accepted too, and the service name follows the parameter's current value
    // without another send.
    envioPlano.Parametros().SetParametroByName("EnvioSincrono", "TRUE");
    EXPECT_EQ(envioPlano.RetornaNomeServico(), "EnviarLoteRpsSincrono");
}

TEST_F(AEGTest, ABatchWithoutTheSynchronousElementGoesWithoutTheCredentialBlock) {
    Responder("<EnviarLoteRpsResposta/>");
    // The credentials are given here, yet the root is EnviarLoteRpsEnvio and not the synchronous
    // element, so no block is added.
    Run("EnviarLoteRPS", {{"XML", "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>"},
                          {"Extras", kCredenciais}});
    ASSERT_EQ(server_.Requests().size(), 1u);
    // The whole body is searched, so the block may not turn up outside the data document either.
    EXPECT_EQ(server_.Requests()[0].body.find("Autenticacao"), std::string::npos);
}

TEST_F(AEGTest, TheRegisterLeavesOutTheDeclarationOfItsOwnRps) {
    // The print mode is set on the engine, not passed to the command, so it must be in place
    // before GerarRegisterXml runs.
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string declaracao =
        "<DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>3</Numero>"
        "<Serie>1</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico>"
        "</DeclaracaoPrestacaoServico>";
    // The declaration sits inside InfNfse next to the invoice number, so removing it must leave
    // the sibling Numero 77 untouched.
    const std::string resposta = "<ConsultarNfseRpsResposta><CompNfse><Nfse><InfNfse><Numero>77</Numero>" +
                                 declaracao + "</InfNfse></Nfse></CompNfse></ConsultarNfseRpsResposta>";
    const std::string registro = Run("GerarRegisterXml", {{"XML", resposta}, {"RpsLogEnvio", ""}});
    EXPECT_NE(registro.find("<Numero>77</Numero>"), std::string::npos) << registro;
    EXPECT_EQ(registro.find("InfDeclaracaoPrestacaoServico"), std::string::npos) << registro;
}

}  // namespace
}  // namespace kvo::testing
