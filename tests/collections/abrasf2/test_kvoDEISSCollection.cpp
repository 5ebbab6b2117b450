// The DEISS collection: its table, the stripped CDATA and declarations of its answers, the
// range query and the cancellation codes, the substitution signed three times and reached by
// the unified send of an RPS that names the NFS-e it replaces (the element, never the text),
// and the refused unified commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collections/abrasf2/kvoDEISSCollection.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::testing {
namespace {

// Selects the DEISS collection and supplies the RPS documents from which the substitution tests
// start.
class DEISSTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("DEISS");
    }

    // The document's RPS declaration carries the Id R1, which the signing test removes to get its
    // case without an Id.
    static std::string Rps() { return Fixture("Abrasf22/GerarNfseEnvio.xml"); }
    // The RPS document with the number of the NFS-e it replaces beside its declaration.
    static std::string RpsSubstituto(const std::string& aElemento) {
        // The element goes right after the closing tag, so it lies outside the declaration. Only
        // the first occurrence is replaced.
        return rtl::StringReplace(Rps(), "</InfDeclaracaoPrestacaoServico>",
                                  "</InfDeclaracaoPrestacaoServico>" + aElemento, rtl::rfNone);
    }
};

TEST_F(DEISSTest, TheTableEndsWithTheCollectionsRowsInOrder) {
    const std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    const std::vector<std::string> proprios{
        "EnviarLoteRPS", "AssinarXML", "ConsultarNFSePorRPS", "ConsultarNFSe", "CancelarNFSe",
        "ExtractEscapedContent", "SubstituirNFSe", "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy",
        "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "Enviar_ViaProxy",
        "EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy"};
    // Asserted first, because stepping back further than the list's length from its end would be
    // undefined.
    ASSERT_GE(comandos.size(), proprios.size());
    // The tail length comes from proprios itself, so a new row needs only its name added there.
    // The cast keeps the iterator arithmetic signed.
    EXPECT_EQ(std::vector<std::string>(comandos.end() - static_cast<std::ptrdiff_t>(proprios.size()), comandos.end()),
              proprios);
    // The escaped content comes back exactly as it went in: this command does not unescape it.
    EXPECT_EQ(Run("ExtractEscapedContent", {{"XML", "<a>&lt;b/&gt;</a>"}}), "<a>&lt;b/&gt;</a>");
}

TEST_F(DEISSTest, TheCaseTable) {
    // Both inputs are signed by the collection itself before the cases run, because some of them
    // expect the rewritten Ids, such as RPS_1 and RPS_2, in what is posted.
    const std::string lote = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    const std::string rps = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    // Numero must be a direct child of IdentificacaoNfse, so the number of an RPS elsewhere in the
    // document cannot match.
    const std::string numeroSubstituido = "//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']";
    const auto indisponivel = &Eh<EkvoNFSeOperacaoIndisponivelException>;
    // The values to watch are the derived ones. A query for 42 becomes the range 42 to 42,
    // cancellation code 0 is sent as 2, and an empty code in a substitution becomes 1. The two-RPS
    // case renames the root of the signed batch to get a GerarNfseEnvio with two RPS. When the
    // unified send finds the replaced number it posts a substitution: " 124 " is trimmed to 124,
    // and the element itself is gone from the request. An element with an empty number is refused
    // instead of being sent as an ordinary RPS.
    const std::vector<CasoColecao> casos{
        {"batch signed with the RPS Ids rewritten", "EnviarSincrono_ViaProxy", {{"XML", lote}, {"Extras", ""}},
         "<EnviarLoteRpsSincronoResposta/>", "RecepcionarLoteRpsSincrono",
         {{"(//*[local-name()='InfDeclaracaoPrestacaoServico'])[2]/@Id", "RPS_2"},
          {"//*[local-name()='LoteRps']/@Id", "L1"}}},
        {"NFS-e query: the number as both ends of the range", "ConsultarNFSe", {{"NumeroNFSe", "42"}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa",
         {{"//*[local-name()='NumeroNfseInicial']", "42"}, {"//*[local-name()='NumeroNfseFinal']", "42"}}},
        {"query by RPS", "ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "3"}}},
        {"cancellation: code 0 sends 2", "CancelarNFSe", {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "0"}},
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='CodigoCancelamento']", "2"}, {numeroSubstituido, "9"}}},
        {"substitution with its defaults, the provider by the engine's CNPJ", "SubstituirNFSe",
         {{"XML", rps}, {"NumeroNFSe", "55"}, {"CodigoCancelamento", ""}}, "<SubstituirNfseResposta/>",
         "SubstituirNfse",
         {{numeroSubstituido, "55"},
          {"//*[local-name()='IdentificacaoNfse']//*[local-name()='Cnpj']", "11222333000181"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='CodigoCancelamento']", "1"},
          {"//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id", "RPS_1"}}},
        {"substitution with two RPS", "SubstituirNFSe",
         {{"XML", rtl::StringReplace(lote, "EnviarLoteRpsSincronoEnvio", "GerarNfseEnvio", rtl::rfReplaceAll)},
          {"NumeroNFSe", "55"}},
         "", "", {}, nullptr, &Eh<EkvoNFSeXmlInvalidoServico>, "Não é permitido mais de um RPS no XML de substituição"},
        {"substitution without RPS", "SubstituirNFSe",
         {{"XML", "<Outro xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>"}, {"NumeroNFSe", "55"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeXmlInvalidoServico>, "Não foi encontrado RPS no XML de substituição"},
        {"unified send of an RPS that names the NFS-e it replaces", "EnviarSincrono_ViaProxy",
         {{"XML", RpsSubstituto("<NumeroNfseSubstituida>123</NumeroNfseSubstituida>")}, {"Extras", ""}},
         "<SubstituirNfseResposta/>", "SubstituirNfse",
         {{numeroSubstituido, "123"}, {"//*[local-name()='NumeroNfseSubstituida']", "<none>"}}},
        {"... named with attributes: the element counts", "EnviarSincrono_ViaProxy",
         {{"XML", RpsSubstituto("<NumeroNfseSubstituida a=\"1\"> 124 </NumeroNfseSubstituida>")}, {"Extras", ""}},
         "<SubstituirNfseResposta/>", "SubstituirNfse", {{numeroSubstituido, "124"}}},
        {"... the name inside a text is no substitution", "EnviarSincrono_ViaProxy",
         {{"XML", Run("AssinarXML_ViaProxy",
                      {{"XML", rtl::StringReplace(LoteSincrono(), "Manutenção &amp; suporte",
                                                  "&lt;NumeroNfseSubstituida&gt;5&lt;/NumeroNfseSubstituida&gt;",
                                                  rtl::rfNone)}})},
          {"Extras", ""}},
         "<EnviarLoteRpsSincronoResposta/>", "RecepcionarLoteRpsSincrono", {}},
        {"... with an empty number it fails before anything is sent", "EnviarSincrono_ViaProxy",
         {{"XML", RpsSubstituto("<NumeroNfseSubstituida/>")}, {"Extras", ""}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCheckParams>, "Parâmetro \"NumeroNFSe\" não possui valor"},
        {"unified batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         indisponivel, "Essa operação não é suportada para esta cidade."},
        {"asynchronous unified send refused", "Enviar_ViaProxy", {{"XML", lote}}, "", "", {}, nullptr, indisponivel,
         "Envio Assíncrono de NFS-e não disponível para este padrão."},
    };
    RodarTodos(casos);
}

// The order (C1), the RPS and the substitution element (S1) each signed and verified in the
// posted request; an RPS without an Id is signed as "RPS_" + its identification, also when
// its start tag carries more than the default namespace declaration.
TEST_F(DEISSTest, TheSubstitutionIsSignedThreeTimes) {
    struct Caso {
        const char* nome;
        std::string xml;
        const char* idRps;
    };
    // The replacement names the exact attribute with its leading space, so the start tag becomes a
    // bare one. The third case below searches for that bare tag and would change nothing if it
    // started from Rps().
    const std::string semId = rtl::StringReplace(Rps(), " Id=\"R1\"", "", rtl::rfNone);
    const Caso casos[] = {
        {"RPS with its Id", Rps(), "R1"},
        {"RPS without an Id", semId, "RPS_1_A_1"},
        {"RPS without an Id, another declaration on its tag",
         rtl::StringReplace(semId, "<InfDeclaracaoPrestacaoServico>",
                            "<InfDeclaracaoPrestacaoServico xmlns:x=\"urn:x\">", rtl::rfNone),
         "RPS_1_A_1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each pass expects exactly one recorded request, so this depends on Responder starting
        // the record afresh.
        Responder("<SubstituirNfseResposta/>");
        Run("SubstituirNFSe", {{"XML", c.xml}, {"NumeroNFSe", "55"}});
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        ASSERT_EQ(pedidos.size(), 1u);
        // The faults that the fake municipality found in the request are reported one by one, so a
        // failure shows the code and message of each.
        for (const ErrorMessage& e : pedidos[0].refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
        const std::string dados = DataPart(pedidos[0].body);
        // The Id is read from the posted data, not from the input, since for the last two cases it
        // exists only after the command has added it.
        EXPECT_EQ(NodeText(dados, "//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id"), c.idRps);
        // All three signatures are verified inside the final request. An Id added or text changed
        // after its part was signed would make one of them fail.
        EXPECT_TRUE(AssinaturasValidas(dados, 3));
    }
}

// The provider's answers come in CDATA with a UTF-8 declaration: both go before the answer is
// read, so the protocol is found and the unified send returns the document.
TEST_F(DEISSTest, TheAnswersLoseTheirCDataAndDeclaration) {
    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
        "<Protocolo>P9</Protocolo></EnviarLoteRpsSincronoResposta>";
    // The inner declaration would be illegal in the middle of a document if only the CDATA markers
    // were removed, so both have to go.
    Responder("<outputXML><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + resposta + "]]></outputXML>");
    const std::string resultado =
        Run("EnviarSincrono_ViaProxy", {{"XML", Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}})}, {"Extras", ""}});
    // The protocol can be found as an element only if the CDATA content was turned into real
    // markup; left as text, it would not match.
    EXPECT_EQ(NodeText(resultado, "//*[local-name()='Protocolo']"), "P9") << resultado;
    EXPECT_EQ(resultado.find("CDATA"), std::string::npos) << resultado;
    // The unified send also leaves a print file, whose name begins with the engine's CNPJ.
    EXPECT_TRUE(rtl::FileExists(dir_ + "XmlImpressao/11222333000181_2_A_1.txt"));
}

// The batch signer removes accents as the engine's switch says, and the signatures verify either way.
TEST_F(DEISSTest, TheBatchSignerRemovesAccentsAsTheEngineSays) {
    // The same batch is signed under both settings. The ampersand must survive in either case,
    // since only accents are to be replaced.
    for (const auto& [remover, texto] :
         {std::pair{true, "Manutencao & suporte"}, std::pair{false, "Manutenção & suporte"}}) {
        // The switch has to be set before signing: removing accents from a signed text would
        // invalidate its signature.
        engine_->SetRemoverAcentos(remover);
        const std::string assinado = Run("AssinarXML", {{"XML", LoteSincrono()}});
        EXPECT_EQ(NodeText(assinado, "(//*[local-name()='Discriminacao'])[1]"), texto);
        // Three signatures are expected: one for each of the two RPS and one for the batch.
        EXPECT_TRUE(AssinaturasValidas(assinado, 3));
    }
}

// The function is static and needs neither engine nor server, so the test has no fixture.
TEST(DEISSNumeroSubstituida, TheElementIsReadFromTheParsedDocument) {
    struct Caso {
        const char* xml;
        // No value means that the element is absent, which differs from an element with empty
        // text. The unified send depends on that: without the element it sends normally, and with
        // an empty one it refuses.
        std::optional<std::string> numero;
    };
    // The element counts with or without a prefix, and its text is trimmed, so " 7 " gives "7".
    // The same name in escaped text, in an attribute, in plain text or as the start of a longer
    // name does not count. Input that is not XML gives no value instead of an exception.
    const Caso casos[] = {
        {"<R><NumeroNfseSubstituida> 7 </NumeroNfseSubstituida></R>", "7"},
        {"<R><x:NumeroNfseSubstituida xmlns:x=\"urn:x\">8</x:NumeroNfseSubstituida></R>", "8"},
        {"<R><D>&lt;NumeroNfseSubstituida&gt;9&lt;/NumeroNfseSubstituida&gt;</D></R>", std::nullopt},
        {"<R><NumeroNfseSubstituidaX>7</NumeroNfseSubstituidaX></R>", std::nullopt},
        {"<R a=\"NumeroNfseSubstituida\">NumeroNfseSubstituida</R>", std::nullopt},
        {"NumeroNfseSubstituida", std::nullopt},
    };
    for (const Caso& c : casos) EXPECT_EQ(kvoDEISSCollection::ObterNumeroNfseSubstituida(c.xml), c.numero) << c.xml;
}

}  // namespace
}  // namespace kvo::testing
