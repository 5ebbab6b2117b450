// The Consist collection as its case table against the fake municipality, plus the unified
// synchronous send with its fallback to the validation service (two posts).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "collections/abrasf2/kvoConsistCollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// A send document of the provider's own layout: two registrations, an accented text.
const std::string kEmissao =
    "<EmiteNFe><nota><InsMunicipal>123</InsMunicipal><discriminacao>Serviço técnico</discriminacao></nota>"
    "<nota><InsMunicipal>456</InsMunicipal></nota></EmiteNFe>";

// Selects the Consist collection on top of the common case fixture, whose server_ records each
// request for the checks below.
class ConsistTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Consist");
        // The provider's documents are of its own layout, not ABRASF's.
        server_.CheckAbrasfRequests(false);
        // The query takes its registration from the engine, so 998877 must appear there. It
        // differs from the 123 and 456 inside kEmissao so that the two sources cannot be confused.
        engine_->SetInscricaoMunicipal("998877");
    }
};

TEST_F(ConsistTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    const std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    // Only the tail of the list is compared, since the inherited rows come before it. The 13 must
    // equal the number of names below, so a row added to the collection changes both.
    const std::vector<std::string> finais(comandos.end() - 13, comandos.end());
    EXPECT_EQ(finais, (std::vector<std::string>{"ConsultarNFSe", "CancelarNFSe", "EnviarLoteRPS", "ValidarNFSe",
                                                "ObterLinkImpressaoNfse", "GerarRegisterXml",
                                                "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy",
                                                "CancelarNota_ViaProxy", "AssinarXML_ViaProxy", "Enviar_ViaProxy",
                                                "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy"}));
    // This row must be absent from the whole list, not only from the tail.
    EXPECT_EQ(std::count(comandos.begin(), comandos.end(), "ObterPdfExporta"), 0);
}

TEST_F(ConsistTest, TheCaseTable) {
    const std::string indisponivel = "Essa operação não é suportada para esta cidade.";
    using Partes = std::vector<std::pair<std::string, std::string>>;
    // The provider's document is the SOAP body itself (no data part): the request checked whole,
    // and the password out of the request log.
    const auto pedido = [this](Partes aPartes, const char* aSenha) {
        return [this, aPartes, aSenha](const std::string&) {
            // at() throws when nothing was recorded, so a request that was never posted fails the
            // case instead of reading past the end.
            const std::string corpo = server_.Requests().at(0).body;
            for (const auto& [xpath, texto] : aPartes) EXPECT_EQ(NodeText(corpo, xpath), texto) << xpath << corpo;
            EXPECT_TRUE(ForaDoLogDeEnvio(aSenha));
        };
    };
    // A successful case gives the service's answer, the expected operation and a check; a refused
    // one leaves these empty and gives the exception and its message. In the first case " s3cr&t "
    // must arrive trimmed as the very next element after each registration. Its log check looks
    // only for "s3cr", which is found however the ampersand is written. A password of blanks
    // counts as missing.
    const std::vector<CasoColecao> casos{
        {"send: the password after each registration, accents removed", "EnviarLoteRPS",
         {{"XML", kEmissao}, {"Extras", "Senha= s3cr&t "}}, "<retorno>0</retorno>", "RecepcionarLoteRps", {},
         pedido({{"(//InsMunicipal)[1]/following-sibling::*[1][self::senha]", "s3cr&t"},
                 {"(//InsMunicipal)[2]/following-sibling::*[1][self::senha]", "s3cr&t"},
                 {"//discriminacao", "Servico tecnico"}},
                "s3cr")},
        {"send without a password is refused before the post", "EnviarLoteRPS",
         {{"XML", kEmissao}, {"Extras", "Senha=  "}}, "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>,
         "Parâmetro Senha é obrigatório."},
        {"query: registration, password, number", "ConsultarNFSe", {{"NumeroNFSe", "77"}, {"Extras", "Senha=pw9x7"}},
         "<ConsultaResposta/>", "ConsultarNfseServicoPrestado", {},
         pedido({{"//InsMunicipal", "998877"}, {"//senha", "pw9x7"}, {"//numeroNota", "77"}}, "pw9x7")},
        {"query without a number", "ConsultarNFSe", {{"NumeroNFSe", ""}, {"Extras", "Senha=pw"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "Parâmetro \"NumeroNFSe\" não possui valor"},
        {"cancellation unsigned, the default motive, the answer as received", "CancelarNFSe",
         {{"NumeroNFSe", "88"}, {"Extras", "Senha=pw9x7"}}, "<retorno>0</retorno>", "CancelarNfse", {},
         [&](const std::string& r) {
             // The result is checked here first, because the check made by pedido looks only at
             // the request.
             EXPECT_NE(r.find("<retorno>0</retorno>"), std::string::npos) << r;
             pedido({{"//numeroNota", "88"},
                     {"//motivo", "NFSe cancelada a pedido do prestador."},
                     {"//senha", "pw9x7"},
                     {"//*[local-name()='Signature']", "<none>"}},
                    "pw9x7")(r);
         }},
        {"unified cancellation: the motive from the Extras only", "CancelarNota_ViaProxy",
         {{"ChaveNota", "89"}, {"MotivoCancelamento", "ignorado"},
          {"Extras", "Senha=pw9x7;MotivoCancelamento=Erro de digitação"}},
         "<retorno>0</retorno>", "CancelarNfse", {},
         pedido({{"//numeroNota", "89"}, {"//motivo", "Erro de digitacao"}}, "pw9x7")},
        {"unified query runs the provider's query", "ConsultarNota_ViaProxy",
         {{"NumeroNota", "90"}, {"Extras", "Senha=pw9x7"}}, "<ConsultaResposta><x>1</x></ConsultaResposta>",
         "ConsultarNfseServicoPrestado", {},
         [&](const std::string& r) {
             // The provider's content must still be in the unified result. The request is then
             // checked for the number passed as NumeroNota.
             EXPECT_NE(r.find("<x>1</x>"), std::string::npos) << r;
             pedido({{"//numeroNota", "90"}}, "pw9x7")(r);
         }},
        {"signing hands the XML back", "AssinarXML_ViaProxy", {{"XML", ""}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, ""); }},
        {"print link from urlNota", "ObterLinkImpressaoNfse",
         {{"XML", "<nota xmlns:ax21=\"urn:x\"><ax21:urlNota>https://nfe.example/n?1</ax21:urlNota></nota>"}}, "", "",
         {}, [](const std::string& r) { EXPECT_EQ(r, "https://nfe.example/n?1"); }},
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", kEmissao}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, indisponivel},
        {"unified query by RPS refused", "ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, indisponivel},
        {"print register refused", "GerarRegisterXml", {{"XML", kEmissao}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Impressão de RPS não suportada. Para impressão de NFSe utilize o comando auxiliar ObterLinkImpressaoNfse"},
    };
    // Some checks hold references to pedido and other locals, so the cases have to run before this
    // function returns.
    RodarTodos(casos);
}

TEST_F(ConsistTest, TheUnifiedSendIssuedAnswersWithTheHeader) {
    // A retorno of 0 means that the send was accepted. The element has a namespace prefix, which
    // must not keep it from being recognised.
    Responder("<ns:EmiteNFeResponse xmlns:ns=\"urn:n\" xmlns:ax21=\"urn:x\"><ax21:retorno>0</ax21:retorno></ns:EmiteNFeResponse>");
    const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", kEmissao}, {"Extras", "Senha=pw;Cabecalho=true"}});
    // A single request shows that an accepted send does not go on to the validation service.
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
}

TEST_F(ConsistTest, ARejectedSendIsValidatedAndAnsweredWithTheValidationsFailure) {
    server_.ClearRoutes();
    server_.ClearRequests();
    // One route answers both posts, so the send and the validation that follows it both receive
    // retorno 1. The cleared routes and requests make sure that no earlier answer or count
    // interferes.
    server_.Route("POST", "/ws", "",
                  CannedAnswer::Success(SoapEnvelope(
                      "<r xmlns:ax21=\"urn:x\"><ax21:retorno>1</ax21:retorno></r>")));
    const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", kEmissao}, {"Extras", "Senha=pw"}});
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    // The first post is the send and the second the validation; the lines below index the second.
    ASSERT_EQ(pedidos.size(), 2u);
    // Only the end of the action is compared, so a namespace in front of the operation name does
    // not matter.
    EXPECT_TRUE(rtl::EndsText("ValidaNFe", pedidos[1].SoapAction())) << pedidos[1].SoapAction();
    const std::string validacao = pedidos[1].body;
    // The same notes are posted again under a ValidaNFe root. The first registration, 123, and the
    // password after it show that the content was carried over.
    EXPECT_EQ(NodeText(validacao, "//ValidaNFe/nota/InsMunicipal"), "123") << validacao;
    EXPECT_EQ(NodeText(validacao, "(//senha)[1]"), "pw");
    // The cast gives access to the log file name, which belongs to the SOAP item type, so it holds
    // only while ValidarNFSe is such a command.
    const std::string& log = static_cast<TkvoSOAPItem&>(engine_->Comando("ValidarNFSe")).RetornoLogFileName();
    // When validation fails too, the caller gets "-1;" followed by the path of the validation's
    // answer log, not an XML document.
    EXPECT_EQ(r, "-1;" + log);
}

}  // namespace
}  // namespace kvo::testing
