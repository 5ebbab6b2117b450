// The AstenNFSe collection: the token in every request (never sent without it, masked in the
// logs), the synchronous-only sends, the unsigned-order substitution and the unified send that
// turns into it, and the refused unified commands. The service's own schema adds <Token> to the
// 2.x documents: the test municipality checks each request against the schema with its token
// element taken out, and every signature with the token in place (the city signs the batch).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include <utility>

#include "collections/abrasf2/kvoAstenNFSeCollection.h"
#include "collections/abrasf_extra_elements.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::testing {
namespace {

// Checks how the token given as Senha in Extras travels: into the request at the place each
// operation needs, out in the post with its real value, and never into a file on disk. Documents
// are first signed through the engine, then passed bare to the _ViaProxy commands or wrapped in a
// template for the direct batch send, and the recorded request is inspected. The tests also cover
// the command table, the refusals and the signature after a substitution. This constant must equal
// the exception text exactly, including its \r separators.
constexpr const char* kMensagemToken =
    "A Prefeitura Municipal de Pelotas obrigará o uso de Token nos XML dos serviços disponíveis no Web Service da "
    "Nota Fiscal a partir de 12/05/2021.\rConsulte a documentação em: "
    "https://www.asten.com.br/repositorio/Suporte/NfseToken.pdf\rInforme o parâmetro extra \"Senha\" com o Token "
    "obtido. Exemplo: Senha=5730RtYuP913VW2kmnQo48xyz";
// Expected when a replacing RPS goes through the unified send and Extras has no NumeroNFSe entry.
constexpr const char* kMensagemNumero =
    "Para realizar a Substituição de NFSe é necessário informar o Numero da NFSe a ser substituída como parâmetro "
    "extra. Ex: NumeroNFSe=999";
// The & and < force the collection to escape the token, since unescaped they would break the
// request. The XPath checks read the parsed value, so they compare with this raw text. It must not
// contain a semicolon, which separates the entries of Extras.
constexpr const char* kToken = "Tk&9<x";

// Fixture that selects the collection and supplies the inputs its tests share: the Extras text
// with the token, a plain RPS, a replacing RPS and a filled request template.
class AstenNFSeTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("AstenNFSe");
        // What the server objects to is kept in each recorded request's refusal list, which the
        // later tests print. Without this exemption the added Token would itself count as a schema
        // error.
        CheckAbrasfWithout(server_, {"Token"});
    }

    // Extras("NumeroNFSe=77") gives "Senha=Tk&9<x;NumeroNFSe=77"; with no argument there is no
    // trailing semicolon.
    static std::string Extras(const std::string& aResto = "") {
        return std::string("Senha=") + kToken + (aResto.empty() ? "" : ";" + aResto);
    }
    static std::string Rps() { return Fixture("Abrasf22/GerarNfseEnvio.xml"); }
    // The one-RPS document of an RPS that replaces RPS 5.
    static std::string RpsSubstituto() {
        // The RpsSubstituido block is what makes the unified synchronous send choose substitution.
        // It is inserted after the Status text, which must appear in the fixture exactly as
        // written here, or the RPS would silently stay an ordinary one.
        return rtl::StringReplace(Rps(), "<Status>1</Status>",
                                  "<Status>1</Status><RpsSubstituido><Numero>5</Numero><Serie>A</Serie><Tipo>1</Tipo>"
                                  "</RpsSubstituido>",
                                  rtl::rfNone);
    }
    // Builds the complete request that EnviarLoteRPS takes, unlike the bare signed document given
    // to the unified commands. The template name is used twice: to find the file and to tell
    // FillDocumentTemplate which template it is filling.
    std::string Requisicao(const char* aTemplate, const std::string& aDocumento) {
        return FillDocumentTemplate(aTemplate, Read(std::string("Templates/ABRASF22/") + aTemplate), aDocumento);
    }
};

// Only the tail of the list is compared in order, so commands placed before it may change without
// failing this test. The two inherited ones are merely required to be present somewhere.
TEST_F(AstenNFSeTest, TheTableEndsWithTheCollectionsRowsInOrder) {
    const std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    const std::vector<std::string> proprios{
        "EnviarLoteRPS", "ConsultarNFSePorRPS", "RetornaStringQuebraDeLinha", "SubstituirNFSe", "GerarRegisterXml",
        "AssinarXML_ViaProxy", "ConsultarNota_ViaProxy", "ConsultarLote_ViaProxy", "CancelarNota_ViaProxy",
        "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarNFSePorRPS_ViaProxy"};
    // Guards the iterator arithmetic below: stepping back twelve places from the end of a shorter
    // vector would be undefined behaviour.
    ASSERT_GE(comandos.size(), proprios.size());
    EXPECT_EQ(std::vector<std::string>(comandos.end() - static_cast<std::ptrdiff_t>(proprios.size()), comandos.end()),
              proprios);
    for (const char* herdado : {"CancelarNFSe", "ConsultarLoteRPS"})
        EXPECT_NE(std::find(comandos.begin(), comandos.end(), herdado), comandos.end()) << herdado;
    // The line break is returned already escaped, ready to be placed inside XML text.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
}

// Rows with an operation name check the posted request; rows with an exception check expect a
// failure. The missing-token rows cover a blank value ("Senha= ") and an empty Extras, and both
// give the same message. EnvioSincrono is passed as TRUE and as true, so its letter case must not
// matter.
TEST_F(AstenNFSeTest, TheCaseTable) {
    const std::string lote = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    const std::string rps = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    const std::string substituto = Run("AssinarXML_ViaProxy", {{"XML", RpsSubstituto()}});
    // Adds a second, unsigned Rps to the signed document. The replacement finds its place only if
    // the two closing tags are adjacent in the signed text; otherwise the document would keep a
    // single RPS and the refusal would not be exercised.
    const std::string doisRps = rtl::StringReplace(
        rps, "</Rps></GerarNfseEnvio>",
        "</Rps><Rps>" + ElementXml(Rps(), "InfDeclaracaoPrestacaoServico") + "</Rps></GerarNfseEnvio>", rtl::rfNone);
    // Matches a Token anywhere in the request; the rows that care about its position use a longer
    // path.
    const std::string token = "//*[local-name()='Token']";
    const auto indisponivel = &Eh<EkvoNFSeOperacaoIndisponivelException>;
    // Some rows need a closer look. The first requires the element right after Token to be
    // QuantidadeRps with value 2. Substitution with empty CodigoCancelamento and
    // CodigoMunicipioIBGE must post 1 and 4202404. "Outro=NumeroNFSe" holds the name only as a
    // value, so a mere text search in Extras would wrongly accept it. The signed batch with
    // NumeroNFSe=77 still goes out as a batch, because the number alone does not turn a send into
    // a substitution.
    const std::vector<CasoColecao> casos{
        {"synchronous send: the token before QuantidadeRps, escaped", "EnviarLoteRPS",
         {{"XML", Requisicao("RecepcionarRpsSincrono.xml", lote)}, {"EnvioSincrono", "TRUE"}, {"Extras", Extras()}},
         "<EnviarLoteRpsSincronoResposta/>", "RecepcionarLoteRpsSincrono",
         {{token, kToken}, {"//*[local-name()='LoteRps']/*[local-name()='Token']/following-sibling::*[1]/"
                            "self::*[local-name()='QuantidadeRps']", "2"}}},
        {"a blank token is refused before anything is built", "EnviarLoteRPS",
         {{"XML", Requisicao("RecepcionarRpsSincrono.xml", lote)}, {"EnvioSincrono", "true"}, {"Extras", "Senha= "}},
         "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, kMensagemToken},
        {"a request without the token's place is refused, never sent without it", "EnviarLoteRPS",
         {{"XML", rtl::StringReplace(Requisicao("RecepcionarRpsSincrono.xml", lote), "<QuantidadeRps>2</QuantidadeRps>",
                                     "", rtl::rfNone)},
          {"EnvioSincrono", "true"}, {"Extras", Extras()}},
         "", "", {}, nullptr, &Eh<EkvoNFSeException>,
         "Não foi possível incluir o Token na requisição: a tag <QuantidadeRps> não foi encontrada."},
        {"query by RPS: the token closes Prestador", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Extras()}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='Prestador']/*[last()]", kToken}}},
        {"unified query by RPS passes the token on", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Extras()}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps", {{token, kToken}}},
        {"unified query by RPS without a token", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "1"}, {"Extras", ""}}, "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, kMensagemToken},
        {"substitution with its defaults, the RPS as signed, the token in the order", "SubstituirNFSe",
         {{"XML", rps}, {"NumeroNFSe", "55"}, {"CodigoCancelamento", ""}, {"CodigoMunicipioIBGE", ""},
          {"Extras", Extras()}},
         "<SubstituirNfseResposta/>", "SubstituirNfse",
         {{"//*[local-name()='IdentificacaoNfse']/*[local-name()='Token']", kToken},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "55"},
          {"//*[local-name()='IdentificacaoNfse']//*[local-name()='Cnpj']", "11222333000181"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='CodigoCancelamento']", "1"},
          {"//*[local-name()='SubstituicaoNfse']/*[local-name()='Rps']/*[local-name()='InfDeclaracaoPrestacaoServico']/@Id",
           "R1"}}},
        {"substitution with two RPS", "SubstituirNFSe", {{"XML", doisRps}, {"NumeroNFSe", "55"}, {"Extras", Extras()}},
         "", "", {}, nullptr, &Eh<EkvoNFSeXmlInvalidoServico>, "Não é permitido mais de um RPS no XML de substituição"},
        {"substitution without RPS", "SubstituirNFSe",
         {{"XML", "<Outro xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>"}, {"NumeroNFSe", "55"}, {"Extras", Extras()}},
         "", "", {}, nullptr, &Eh<EkvoNFSeXmlInvalidoServico>, "Não foi encontrado RPS no XML de substituição"},
        {"substitution without a number", "SubstituirNFSe", {{"XML", rps}, {"NumeroNFSe", ""}, {"Extras", Extras()}},
         "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, "Parâmetro \"NumeroNFSe\" não possui valor"},
        {"substitution without a token", "SubstituirNFSe", {{"XML", rps}, {"NumeroNFSe", "55"}, {"Extras", ""}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCheckParams>, kMensagemToken},
        {"unified synchronous send of a replacing RPS substitutes the NFS-e the Extras name",
         "EnviarSincrono_ViaProxy", {{"XML", substituto}, {"Extras", Extras("NumeroNFSe=77")}},
         "<SubstituirNfseResposta/>", "SubstituirNfse",
         {{"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "77"}, {token, kToken}}},
        {"... and without the Extras number it fails before anything is sent", "EnviarSincrono_ViaProxy",
         {{"XML", substituto}, {"Extras", Extras("Outro=NumeroNFSe")}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCheckParams>, kMensagemNumero},
        {"unified synchronous send of a batch: the token travels with it", "EnviarSincrono_ViaProxy",
         {{"XML", lote}, {"Extras", Extras("NumeroNFSe=77")}}, "<EnviarLoteRpsSincronoResposta/>",
         "RecepcionarLoteRpsSincrono", {{token, kToken}}},
        {"unified batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         indisponivel, "Consulta de Lote não disponível para o padrão AstenNFSe."},
        {"unified NFS-e query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr,
         indisponivel, "Consulta de NFSe não disponível para o padrão AstenNFSe."},
        {"unified cancel refused even with a key", "CancelarNota_ViaProxy", {{"ChaveNota", "1"}}, "", "", {}, nullptr,
         indisponivel, "Cancelamento de NFSe não disponível para o padrão AstenNFSe, Utilize o comando SubstituirNFSe"},
        {"asynchronous unified send refused", "Enviar_ViaProxy", {{"XML", lote}}, "", "", {}, nullptr, indisponivel,
         "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
    };
    RodarTodos(casos);
}

// The text inserted is a placeholder, ***1***, while the real token is kept in the
// TkvoSegredosRequisicao object; this is what lets a request be logged without the value. In the
// first row the second QuantidadeRps gets no token, and in the second row the lower-case tag is
// found and keeps its own spelling.
TEST_F(AstenNFSeTest, TheTokenGoesBeforeTheFirstMarkerWhateverItsLetterCase) {
    struct Caso {
        const char* xml;
        const char* esperado;
    };
    const Caso casos[] = {
        {"<L><QuantidadeRps>1</QuantidadeRps><QuantidadeRps/></L>",
         "<L><Token>***1***</Token><QuantidadeRps>1</QuantidadeRps><QuantidadeRps/></L>"},
        {"<L><quantidaderps>1</quantidaderps></L>", "<L><Token>***1***</Token><quantidaderps>1</quantidaderps></L>"},
    };
    for (const Caso& c : casos) {
        // Created anew for each row, so both rows expect the placeholder number 1.
        TkvoSegredosRequisicao segredos;
        // The spaces around T1 are deliberate: the revealed element must be exactly
        // <Token>T1</Token>, so the value has to be trimmed.
        const std::string xml = kvoAstenNFSeCollection::IncluirTokenAstenNFSe(c.xml, "Senha= T1 ", "<QuantidadeRps>",
                                                                               segredos);
        EXPECT_EQ(xml, c.esperado);
        EXPECT_EQ(segredos.Revelar(xml).find("<Token>T1</Token>") != std::string::npos, true) << xml;
    }
}

// The substitution carries the RPS with the one signature it came with, intact.
TEST_F(AstenNFSeTest, TheSubstitutedRpsKeepsItsSignature) {
    const std::string rps = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    Responder("<SubstituirNfseResposta/>");
    Run("SubstituirNFSe", {{"XML", rps}, {"NumeroNFSe", "55"}, {"Extras", Extras()}});
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    // Reports every objection of the fake municipality before the signature is checked, so a
    // failure shows its cause.
    for (const ErrorMessage& e : pedidos[0].refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
    // Exactly one valid signature is expected: the RPS keeps its own and the substitution order
    // adds none. Any change to the signed RPS text while it is placed in the order could
    // invalidate it.
    EXPECT_TRUE(AssinaturasValidas(DataPart(pedidos[0].body), 1));
}

// The token is a credential: the request log keeps it masked, the post carries the value; the
// signed batch too, whose signature is made with the token in.
TEST_F(AstenNFSeTest, TheTokenNeverReachesTheLogs) {
    // The raiz field is the root element name of the request, used below to recognise the files
    // that hold a logged copy of it.
    struct Caso {
        const char* comando;
        std::vector<std::pair<std::string, std::string>> parametros;
        const char* resposta;
        const char* raiz;
    };
    const std::string lote = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    // The token here has no character that XML escapes, so a plain text search finds it in the
    // body and would find it in any file, which would not hold for kToken.
    const Caso casos[] = {
        {"ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", "Senha=SEGREDO42"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfseRpsEnvio"},
        {"EnviarLoteRPS",
         {{"XML", Requisicao("RecepcionarRpsSincrono.xml", lote)}, {"EnvioSincrono", "true"},
          {"Extras", "Senha=SEGREDO42"}},
         "<EnviarLoteRpsSincronoResposta/>", "EnviarLoteRpsSincronoEnvio"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.comando);
        // Forgets the requests of the previous case, so that the count of one and the first entry
        // belong to the current command.
        server_.ClearRequests();
        Responder(c.resposta);
        Run(c.comando, c.parametros);
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        ASSERT_EQ(pedidos.size(), 1u);
        for (const ErrorMessage& e : pedidos[0].refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
        EXPECT_NE(pedidos[0].body.find("<Token>SEGREDO42</Token>"), std::string::npos);
        int logs = 0;
        // Searches the whole working directory, not just known log files, so a token written to
        // any other file also fails the test. Files left by the first case are searched again in
        // the second.
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir_)) {
            if (!f.is_regular_file()) continue;
            const std::string texto = rtl::ReadFileBytes(f.path().string());
            if (texto.find(c.raiz) != std::string::npos) ++logs;
            EXPECT_EQ(texto.find("SEGREDO42"), std::string::npos) << f.path();
        }
        // Without this check the test would pass trivially if no log were written, since there
        // would be no text in which to find the token.
        EXPECT_GT(logs, 0);
    }
}

}  // namespace
}  // namespace kvo::testing
