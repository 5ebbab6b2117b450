// The JGBaiao collection: Login and Senha beside the header of each outer request (the password
// only as a stand-in in the logs), the substitution signed three times, the unified signer's
// ampersand repair, the delimiter of generated batches and the refused unified commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "collections/abrasf2/kvoJGBaiaoCollection.h"
#include "collections/abrasf_extra_elements.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::testing {
namespace {

// The password holds an ampersand, so escaping it too often or not at all would show. It has no
// semicolon, since that character separates the entries of Extras.
constexpr const char* kExtras = "Login=usuario;Senha=S3nh@&x";

class JGBaiaoTest : public CollectionCaseTest {
protected:
    // The engine from the base fixture is needed before the collection is chosen. Login and Senha
    // are named to the request check because they are this collection's additions to the outer
    // request.
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("JGBaiao");
        CheckAbrasfWithout(server_, {"Login", "Senha"});
    }

    // The fixture has a single RPS with the Id R1; tests that need another form of it edit this
    // text.
    static std::string Rps() { return Fixture("Abrasf22/GerarNfseEnvio.xml"); }

    // The text of element aTag of the outer request (beside the header), as posted.
    static std::string Externo(const std::string& aCorpo, const std::string& aTag) {
        // The path goes from Body to the operation element and then to its direct children. A
        // Login deeper down, inside the data part, would not be matched, so this also checks where
        // the element stands.
        return NodeText(aCorpo, "//*[local-name()='Body']/*/*[local-name()='" + aTag + "']");
    }

    // Copies the requests into the member, so that the returned reference outlives this call; the
    // next call replaces the copy and ends it. EXPECT_EQ does not stop on an empty list, but at(0)
    // then throws. Each refusal recorded by the request check becomes a failure here.
    const RecordedRequest& UnicoPedido() {
        pedidos_ = server_.Requests();
        EXPECT_EQ(pedidos_.size(), 1u);
        for (const ErrorMessage& e : pedidos_.at(0).refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
        return pedidos_.at(0);
    }

    // Owns the requests that references returned by UnicoPedido point to.
    std::vector<RecordedRequest> pedidos_;
};

// Only the end of the list is compared: the 12 rows below have to be the last ones and in this
// order, while rows before them may vary.
TEST_F(JGBaiaoTest, TheTableEndsWithTheCollectionsRowsInOrder) {
    const std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    const std::vector<std::string> proprios{
        "ConsultarNFSePorRPS", "CancelarNFSe", "SubstituirNFSe", "RetornaStringQuebraDeLinha", "AssinarXML_ViaProxy",
        "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy",
        "ConsultarNFSePorRPS_ViaProxy", "ConsultarNota_ViaProxy", "EnviarLoteRPS"};
    // Must stop the test, because with a shorter list the subtraction below would form an iterator
    // before the beginning.
    ASSERT_GE(comandos.size(), proprios.size());
    EXPECT_EQ(std::vector<std::string>(comandos.end() - static_cast<std::ptrdiff_t>(proprios.size()), comandos.end()),
              proprios);
    // Here the delimiter is a real carriage return and line feed, two characters.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "\r\n");
}

// Besides the requests sent, the table covers the order of refusals: credentials are checked, and
// operations that are not offered are rejected, before anything is posted.
TEST_F(JGBaiaoTest, TheCaseTable) {
    const auto indisponivel = &Eh<EkvoNFSeOperacaoIndisponivelException>;
    // Signed before the table is built, as is the batch of the synchronous send, whose signing
    // runs while its row is being initialized. No case is running at that time, so the signer does
    // not mix with a case's expected answer.
    const std::string rps = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    // A login of one blank counts as missing. The cancellation code is trimmed first, so a 0
    // between blanks is recognized and sent as 1, while a substitution without a code sends 2. The
    // row with two RPS copies the declaration of the first into a second one, and the row without
    // any uses another root; both end in an invalid XML error even though their credentials are
    // complete. The refusal of the asynchronous send has a lone carriage return between its
    // sentences.
    const std::vector<CasoColecao> casos{
        {"query by RPS", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", kExtras}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "1"},
          {"//*[local-name()='Prestador']//*[local-name()='Cnpj']", "11222333000181"}}},
        {"unified query by RPS passes the credentials on", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", kExtras}}, "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps", {}},
        {"a blank login is missing", "ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"Extras", "Login= ;Senha=x"}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, "Parâmetro extra 'Login' é obrigatório."},
        {"no password", "CancelarNFSe",
         {{"NumeroNFSe", "9"}, {"CodigoCancelamento", "1"}, {"Extras", "Login=u"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCheckParams>, "Parâmetro extra 'Senha' é obrigatório."},
        {"cancellation: code 0 trimmed sends 1, the order signed", "CancelarNFSe",
         {{"NumeroNFSe", "9"}, {"CodigoCancelamento", " 0 "}, {"Extras", kExtras}}, "<CancelarNfseResposta/>",
         "CancelarNfse",
         {{"//*[local-name()='CodigoCancelamento']", "1"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "9"},
          {"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"}}},
        {"substitution: code 2 by default, the city's municipality", "SubstituirNFSe",
         {{"XML", rps}, {"NumeroNFSe", "55"}, {"Extras", kExtras}}, "<SubstituirNfseResposta/>", "SubstituirNfse",
         {{"//*[local-name()='CodigoCancelamento']", "2"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='SubstituicaoNfse']/@Id", "S1"}}},
        {"substitution with two RPS", "SubstituirNFSe",
         {{"XML", rtl::StringReplace(Rps(), "</Rps></GerarNfseEnvio>",
                                     "</Rps><Rps>" + ElementXml(Rps(), "InfDeclaracaoPrestacaoServico") +
                                         "</Rps></GerarNfseEnvio>",
                                     rtl::rfNone)},
          {"NumeroNFSe", "55"}, {"Extras", kExtras}},
         "", "", {}, nullptr, &Eh<EkvoNFSeXmlInvalidoServico>, "Não é permitido mais de um RPS no XML de substituição"},
        {"substitution without RPS", "SubstituirNFSe",
         {{"XML", "<Outro xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>"}, {"NumeroNFSe", "55"}, {"Extras", kExtras}},
         "", "", {}, nullptr, &Eh<EkvoNFSeXmlInvalidoServico>, "Não foi encontrado RPS no XML de substituição"},
        {"substitution without credentials", "SubstituirNFSe", {{"XML", rps}, {"NumeroNFSe", "55"}, {"Extras", ""}}, "", "", {},
         nullptr, &Eh<EkvoNFSeCheckParams>, "Parâmetro extra 'Login' é obrigatório."},
        {"unified synchronous send", "EnviarSincrono_ViaProxy",
         {{"XML", Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}})}, {"Extras", kExtras}},
         "<EnviarLoteRpsSincronoResposta/>", "RecepcionarLoteRpsSincrono",
         {{"//*[local-name()='LoteRps']/@Id", "L1"}}},
        {"unified synchronous send without credentials", "EnviarSincrono_ViaProxy",
         {{"XML", LoteSincrono()}, {"Extras", ""}}, "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>,
         "Parâmetro extra 'Login' é obrigatório."},
        {"asynchronous unified send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         indisponivel, "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
        {"unified batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         indisponivel, "Essa operação não é suportada para esta cidade."},
        {"unified NFS-e query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr,
         indisponivel, "Essa operação não é suportada para esta cidade."},
    };
    RodarTodos(casos);
}

// Beside the header: Login as given, the password escaped once on the wire; no log holds it.
TEST_F(JGBaiaoTest, TheCredentialsGoBesideTheHeaderAndThePasswordNeverReachesTheLogs) {
    // One command reaches the service directly and the other through the unified layer, so the
    // credentials are checked on both ways.
    for (const char* alias : {"ConsultarNFSePorRPS", "EnviarSincrono_ViaProxy"}) {
        SCOPED_TRACE(alias);
        Responder("<Resposta/>");
        // The alias is turned into a std::string first, because comparing two character pointers
        // with == would compare addresses instead of text.
        if (std::string(alias) == "ConsultarNFSePorRPS")
            Run(alias, {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", kExtras}});
        else
            Run(alias, {{"XML", Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}})}, {"Extras", kExtras}});
        const RecordedRequest& pedido = UnicoPedido();
        EXPECT_EQ(Externo(pedido.body, "Login"), "usuario");
        // The parser undoes one level of escaping. An ampersand escaped twice would still show its
        // entity here, so equality proves that it was escaped exactly once.
        EXPECT_EQ(Externo(pedido.body, "Senha"), "S3nh@&x");
    }
    // Runs after both sends, so it covers the files written by either of them, in subdirectories
    // too. The searched part of the password ends before its ampersand and is therefore found
    // whether or not the rest was escaped.
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir_)) {
        // Directories are visited as entries as well, and they have no content to read.
        if (!f.is_regular_file()) continue;
        EXPECT_EQ(rtl::ReadFileBytes(f.path().string()).find("S3nh@"), std::string::npos) << f.path();
    }
}

// The order (C1), the RPS and the substitution element (S1) each signed and verified; an RPS
// without an Id is signed under one built from its identification.
TEST_F(JGBaiaoTest, TheSubstitutionIsSignedThreeTimes) {
    // The last member is the Id expected on the signed declaration, whether it was given or had to
    // be built.
    struct Caso {
        const char* nome;
        std::string xml;
        const char* idRps;
    };
    // Removing the Id leaves the declaration with nothing for a signature to refer to. The parts
    // of the identification are then joined with underscores, which gives 1_A_1.
    const Caso casos[] = {
        {"RPS with its Id", Rps(), "R1"},
        {"RPS without an Id", rtl::StringReplace(Rps(), " Id=\"R1\"", "", rtl::rfNone), "1_A_1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder("<SubstituirNfseResposta/>");
        Run("SubstituirNFSe", {{"XML", c.xml}, {"NumeroNFSe", "55"}, {"Extras", kExtras}});
        // Taken from the posted body, so the signatures are checked after the three signed parts
        // have been put together; a later signing step that altered an earlier part would show
        // here.
        const std::string dados = DataPart(UnicoPedido().body);
        EXPECT_EQ(NodeText(dados, "//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id"), c.idRps);
        EXPECT_TRUE(AssinaturasValidas(dados, 3));
    }
}

// Input that was escaped once too often must be repaired, while entities that are correct stay as
// they are.
TEST_F(JGBaiaoTest, TheUnifiedSignerRepairsAmpersandsBeforeSigning) {
    // The fixture's ampersand becomes doubly escaped, and a correctly escaped less-than sign is
    // added behind it to show that the repair does not touch it.
    const std::string xml = rtl::StringReplace(Rps(), "Manutenção &amp; suporte", "Manutenção &amp;amp; suporte &lt;",
                                               rtl::rfNone);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", xml}});
    // Read through the parser, the text has one plain ampersand and one less-than sign, so the
    // extra level is gone. The accents of the first word have been removed too.
    EXPECT_EQ(NodeText(assinado, "//*[local-name()='Discriminacao']"), "Manutencao & suporte <");
    // The signature is valid over the repaired text, which is why the repair has to come first:
    // changing the content after signing would break the digest.
    EXPECT_TRUE(AssinaturasValidas(assinado, 1));
}

}  // namespace
}  // namespace kvo::testing
