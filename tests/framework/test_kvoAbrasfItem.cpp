// The ABRASF 1.0 commands over plain HTTP: the same request as their SOAP parents, posted by
// the REST client with the engine's client certificate, and failures reported as
// communication errors.
#include "framework/kvoAbrasfItem.h"

#include <functional>
#include <memory>

#include "framework_fixture.h"

namespace kvo::testing {
namespace {

// The commands are created and executed directly here, without the engine's lookup by alias, so
// the tests do not depend on which collection a city uses.
class AbrasfItemTest : public FrameworkTest {
protected:
    // The server demands a client certificate, so a post made without one cannot reach the route
    // and the tests fail on it.
    FakeMunicipality server_{{.clientCert = FakeMunicipality::ClientCert::Required}};
};

using Parametros = std::vector<std::pair<std::string, std::string>>;

// Parameters are set by name before Execute and stay in the item afterwards. Running the same item
// again, as the error test does, simply overwrites them.
std::string Executar(TkvoCustomNFSe& engine, TkvoCollectionItem& item, const Parametros& parametros) {
    for (const auto& [nome, valor] : parametros) item.Parametros().SetParametroByName(nome, valor);
    item.Execute(&engine);
    return item.Response();
}

TEST_F(AbrasfItemTest, EachVariantPostsItsRequestWithTheClientCertificate) {
    UseServer(server_);
    // The letters ç and ã are the UTF-8 bytes C3 A7 and C3 A3. Read one byte per character they
    // become "Ã§" and "Ã£", which is what this answer holds. It also comes without a SOAP
    // envelope.
    server_.Route("POST", "/ws", "", CannedAnswer::Success("<Resposta>aÃ§Ã£o</Resposta>"));
    struct Caso {
        const char* nome;
        // A factory and not an instance, because the rows have different types and each run needs
        // a fresh item with no parameters left over.
        std::function<std::unique_ptr<TkvoCollectionItem>()> criar;
        Parametros parametros;
        const char* noPedido;
    };
    // Each fragment is a value the row itself supplies, so finding it in the body proves that the
    // parameters reached the request.
    const Caso casos[] = {
        {"situacao", [] { return TkvoCollectionItem::Create<TkvoConsultarSituacaoLoteRpsAbrasfItem>(); },
         {{"Protocolo", "998877"}}, "998877"},
        {"lote", [] { return TkvoCollectionItem::Create<TkvoConsultarLoteRpsAbrasfItem>(); },
         {{"Protocolo", "665544"}}, "665544"},
        {"por rps", [] { return TkvoCollectionItem::Create<TkvoConsultarNFSePorRpsAbrasfItem>(); },
         {{"NumeroRPS", "15"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}, "<Serie>A</Serie>"},
        {"nfse", [] { return TkvoCollectionItem::Create<TkvoConsultarNFSeAbrasfItem>(); },
         {{"NumeroNFSe", "42"}}, "42"},
        {"enviar", [] { return TkvoCollectionItem::Create<TkvoEnviarAbrasfItem>(); },
         {{"XML", "<EnviarLoteRpsEnvio><LoteRps><NumeroLote>7</NumeroLote></LoteRps></EnviarLoteRpsEnvio>"}},
         "<NumeroLote>7</NumeroLote>"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        server_.ClearRequests();
        auto item = caso.criar();
        const std::string resposta = Executar(*engine_, *item, caso.parametros);
        // An answer whose UTF-8 bytes arrived one per character is repaired.
        EXPECT_NE(resposta.find("ação"), std::string::npos) << resposta;
        // Stops the test before the first element is taken, since indexing an empty list would be
        // undefined behaviour.
        ASSERT_EQ(server_.Requests().size(), 1u);
        const RecordedRequest pedido = server_.Requests()[0];
        EXPECT_EQ(pedido.method, "POST");
        EXPECT_EQ(pedido.Header("Content-Type"), "text/xml");
        // The city's SOAP actions play no part: a 1.0 command names none.
        EXPECT_EQ(pedido.Header("SOAPAction"), "");
        // The subject is what the server saw in the handshake, so this shows the certificate was
        // really presented and was the engine's one.
        EXPECT_NE(pedido.clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);
        EXPECT_NE(pedido.body.find(caso.noPedido), std::string::npos) << pedido.body;
    }
}

TEST_F(AbrasfItemTest, AFailedPostIsACommunicationErrorAndAMissingAddressTheEnginesError) {
    UseServer(server_);
    server_.Route("POST", "/ws", "", CannedAnswer::Html("<html><title>Erro</title></html>", 503));
    auto item = TkvoCollectionItem::Create<TkvoConsultarLoteRpsAbrasfItem>();
    // Both the fixed opening of the message and the HTTP status are checked, so the caller learns
    // the kind of failure and its cause.
    const std::string falha = MessageOf<kvoNFSeException::EkvoNFSeComunicationServerErrorException>(
        [&] { Executar(*engine_, *item, {{"Protocolo", "1"}}); });
    EXPECT_TRUE(rtl::StartsStr("Ocorreu um erro durante a comunicação com o servidor: ", falha)) << falha;
    EXPECT_NE(falha.find("HTTP 503"), std::string::npos) << falha;

    // The file has the section of the current city but no address in it, so the lookup finds the
    // city and still has nothing to post to.
    Write("semEndereco.ini", "[" + engine_->Cidade() + "]\n");
    engine_->SetArquivoServidoresProd(dir_ + "semEndereco.ini");
    // The post answered with 503 was recorded too. Without clearing it, the final check for no
    // requests would fail.
    server_.ClearRequests();
    // Only the type of the exception is fixed: MessageOf gives "<no exception>" when nothing is
    // raised, and any other text passes.
    EXPECT_NE(MessageOf<kvoNFSeException::EkvoNFSeAddressException>(
                  [&] { Executar(*engine_, *item, {{"Protocolo", "1"}}); }),
              "<no exception>");
    EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace kvo::testing
