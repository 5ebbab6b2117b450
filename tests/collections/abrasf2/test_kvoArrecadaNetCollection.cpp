// The ArrecadaNet collection: its table and refusals, the twelve long/short element names
// around signing (the signature verified in place), the Discriminacao kept escaped in answers,
// the synchronous send of the signed long-name text, the query by RPS and the pointer files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoArrecadaNetCollection.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::testing {
namespace {

using kvo::kvoArrecadaNetCollection::TkvoArrecadaNetUtils;

// Drives the collection's commands through the engine and checks what it refuses, signs, posts and
// writes to disk. The fixture runs the base set-up and then selects the collection, so each
// fixture test starts from the same state, with Rps() as the common input document. A test that
// expects a post queues the reply with Responder, calls Run and then reads what the server
// recorded. The tag name conversion and the search in a logged request are called directly on
// their own classes instead of through a command.
class ArrecadaNetTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("ArrecadaNet");
    }

    // Several tests depend on details of this document: the table case strips the text Id="R1"
    // from it, and the pointer file expected after the send ends in _1.
    static std::string Rps() { return Fixture("Abrasf22/GerarNfseEnvio.xml"); }
};

// The order matters as well as the content, because the whole list is compared. Thirteen commands
// come first and the twelve appended by the loop must close the list, 25 in all, so a command
// added, dropped or moved in the collection has to be reflected here.
TEST_F(ArrecadaNetTest, TheTableIsTheAbrasf22OneWithItsTwelveRowsInOrder) {
    std::vector<std::string> esperado{"CorrigirXml", "ConsultarNFSeServicoPrestado", "ConsultarNfseServicoTomado",
                                      "RetornaChave", "RetornaCampoComum", "RetornaStringQuebraDeLinha",
                                      "CorrigirCaracteresXml", "ConsultarNotasTomadas", "AtualizarArquivosNFSe",
                                      "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy",
                                      "ConsultarNFSePorRPS_ViaProxy", "ConsultarNotasTomadas_ViaProxy"};
    for (const char* a : {"GerarXMLPorRQ4", "EnviarLoteRPS", "CancelarNFSe", "ConsultarLoteRPS", "ConsultarNFSePorRPS",
                          "GerarRegisterXml", "ExtractEscapedContent", "AssinarXML_ViaProxy", "Enviar_ViaProxy",
                          "ConsultarNota_ViaProxy", "EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy"})
        esperado.push_back(a);
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
}

// Every row must end in an exception of the given type with the given text, and none of them
// queues an answer or names an operation. The last two rows separate two failures of signing:
// "<a>" is refused as invalid XML, while a well-formed RPS that merely lacks its Id raises the
// signature exception.
TEST_F(ArrecadaNetTest, TheCaseTable) {
    // Two INCLUIRRPS/SALVARRPS pairs make this a file with two RPS, the smallest input that
    // triggers the refusal of batch inclusion.
    Write("dois.rq4", "INCLUIRRPS\nSALVARRPS\nINCLUIRRPS\nSALVARRPS\n");
    const char* indisponivel = "Essa operação não é suportada para esta cidade.";
    const auto recusa = &Eh<EkvoNFSeOperacaoIndisponivelException>;
    // A row gives a description, the command, its parameters, the canned answer, the expected
    // operation, the XPath checks on the request and, at the end, the exception check and its
    // message.
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", Rps()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"cancellation refused", "CancelarNFSe", {{"NumeroNFSe", "1"}, {"CodigoCancelamento", "1"}}, "", "", {},
         nullptr, recusa, indisponivel},
        {"batch query refused", "ConsultarLoteRPS", {{"Protocolo", "P1"}}, "", "", {}, nullptr, recusa, indisponivel},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr, recusa,
         indisponivel},
        {"unified cancellation refused", "CancelarNota_ViaProxy", {{"ChaveNota", "1"}}, "", "", {}, nullptr, recusa,
         indisponivel},
        {"generation of a file with two RPS refused", "GerarXMLPorRQ4", {{"ArquivoRQ4", dir_ + "dois.rq4"}}, "", "",
         {}, nullptr, &Eh<EkvoNFSeException>, "Padrão ArrecadaNet não aceita inclusão em lote."},
        {"signing a text that is no XML", "AssinarXML_ViaProxy", {{"XML", "<a>"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "XML inválido"},
        {"signing an RPS without its Id", "AssinarXML_ViaProxy",
         {{"XML", rtl::StringReplace(Rps(), " Id=\"R1\"", "", rtl::rfNone)}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeSignatureException>, "Id do RPS (parâmetro IdRps) não foi localizado"},
    };
    RodarTodos(casos);
}

// Each row is checked in both directions, so a conversion must be exactly reversible. The rows
// cover an element with content, a self-closing one, two adjacent ones and one with an attribute,
// which has to survive the renaming. The prefixed p:TipoCST must come back unchanged both ways,
// because only unprefixed names are converted.
TEST_F(ArrecadaNetTest, TheTwelveNamesAreConvertedWithoutBreakingTheDocument) {
    const std::vector<std::pair<std::string, std::string>> casos{
        {"<TipoCST>1</TipoCST>",
         "<CodigoDaSituacaoTributariaPisCofinsCsll>1</CodigoDaSituacaoTributariaPisCofinsCsll>"},
        {"<ValorCPP/>", "<ValorRetidoContribuicaoPrevidenciaria/>"},
        {"<MotivoNaoNifFornecedor>2</MotivoNaoNifFornecedor><CodigoCIB>3</CodigoCIB>",
         "<CodigoNaoInformacaoNifFornecedor>2</CodigoNaoInformacaoNifFornecedor>"
         "<CodigoCadastroImobiliarioBrasileiro>3</CodigoCadastroImobiliarioBrasileiro>"},
        {"<TipoCST a=\"1\">1</TipoCST>",
         "<CodigoDaSituacaoTributariaPisCofinsCsll a=\"1\">1</CodigoDaSituacaoTributariaPisCofinsCsll>"},
        {"<p:TipoCST>1</p:TipoCST>", "<p:TipoCST>1</p:TipoCST>"},
    };
    for (const auto& [curto, longo] : casos) {
        // The flag picks the direction: true turns short names into long ones, false turns them
        // back.
        EXPECT_EQ(TkvoArrecadaNetUtils::ConverterNomesTags(curto, true), longo) << curto;
        EXPECT_EQ(TkvoArrecadaNetUtils::ConverterNomesTags(longo, false), curto) << longo;
    }
}

// The tags arrive escaped and must come out as real elements, but the text of Discriminacao has to
// keep the form it had in the answer. Unescaping everything once would turn "A &amp;amp; B" into
// "A &amp; B" and fail the first check. Numero shows that the elements around it are still
// unpacked.
TEST_F(ArrecadaNetTest, TheDiscriminacaoStaysEscapedOnce) {
    const std::string resposta =
        "&lt;CompNfse&gt;&lt;Discriminacao&gt;A &amp;amp; B&lt;/Discriminacao&gt;&lt;Numero&gt;9&lt;/Numero&gt;"
        "&lt;/CompNfse&gt;";
    const std::string r = Run("ExtractEscapedContent", {{"XML", "<x>" + resposta + "</x>"}});
    EXPECT_NE(r.find("<Discriminacao>A &amp;amp; B</Discriminacao>"), std::string::npos) << r;
    EXPECT_NE(r.find("<Numero>9</Numero>"), std::string::npos) << r;
}

// The RPS signed (xmlsec1 and the test municipality check the signature in place) and not
// signed twice; the single RPS's pointer file is named by CNPJ and number, even for a "0"
// invoice number.
TEST_F(ArrecadaNetTest, TheSignedRpsIsSentSynchronously) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 1));
    // Signing an already signed document yields an empty string rather than a second signature, so
    // a caller must not take the empty result for the document to send.
    EXPECT_EQ(Run("AssinarXML_ViaProxy", {{"XML", assinado}}), "");

    // The answer's invoice number is 0 on purpose: the _1 in the file name checked below therefore
    // cannot have come from it.
    Responder("<GerarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse><CompNfse><Nfse><InfNfse>"
              "<Numero>0</Numero></InfNfse></Nfse></CompNfse></ListaNfse></GerarNfseResposta>");
    Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}});
    // This has to be an ASSERT, since the next line indexes the first request and would read past
    // the end if nothing had been posted.
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_TRUE(rtl::EndsText("/GerarNfse", server_.Requests()[0].SoapAction())) << server_.Requests()[0].SoapAction();
    EXPECT_TRUE(rtl::FileExists(dir_ + "XmlImpressao/11222333000181_1.txt"));
}

// The command receives only the RPS number, so the CNPJ found under Prestador must have been
// filled in from outside its parameters.
TEST_F(ArrecadaNetTest, TheQueryByRpsCarriesTheNumberAndThePrestador) {
    Responder("<ConsultarNfseRpsResposta/>");
    Run("ConsultarNFSePorRPS", {{"NumeroRPS", "12"}});
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_TRUE(rtl::EndsText("/ConsultarNfsePorRps", server_.Requests()[0].SoapAction()));
    const std::string dados = DataPart(server_.Requests()[0].body);
    // The path goes through IdentificacaoRps so that no other Numero can satisfy the check, and
    // local-name() makes it independent of the namespace prefix.
    EXPECT_EQ(NodeText(dados, "//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']"), "12");
    EXPECT_EQ(NodeText(dados, "//*[local-name()='Prestador']//*[local-name()='Cnpj']"), "11222333000181");
}

}  // namespace
}  // namespace kvo::testing

namespace kvo::testing {
namespace {

// The search returns the RPS text, or an empty string when nothing matches. Both number and CNPJ
// have to agree: 007 in the log matches 7, and 11.222.333/0001-81 matches the bare digits, while a
// different number or a different CNPJ finds nothing.
TEST(ArrecadaNetRegister, TheLoggedRpsIsFoundByCnpjAndNumberAlsoWithLeadingZeros) {
    auto registro = TkvoCollectionItem::Create<kvoArrecadaNetCollection::TkvoGerarRegisterXmlNFSeArrecadaNet>();
    // The Numero and Cnpj searched for sit at different depths of the declaration. The leading
    // std::string is needed because adding a const char* to a string literal would not compile.
    const auto log = [](const char* numero) {
        return std::string("<GerarNfseEnvio><Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>") +
               numero +
               "</Numero></IdentificacaoRps></Rps><Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
               "</Prestador></InfDeclaracaoPrestacaoServico></Rps></GerarNfseEnvio>";
    };
    struct Caso {
        std::string log;
        const char* numero;
        const char* cnpj;
        bool achado;
    };
    const std::vector<Caso> casos{
        {log("7"), "7", "11.222.333/0001-81", true},
        {log("007"), "7", "11222333000181", true},
        {log("8"), "7", "11222333000181", false},
        {log("7"), "7", "99888777000166", false},
    };
    for (const Caso& c : casos) {
        // The logged text has no element for the "A" and "1" passed here, and the first two rows
        // must be found all the same.
        const std::string rps = registro->ObterRpsDoArquivoDeLog(c.log, c.numero, "A", "1", c.cnpj);
        EXPECT_EQ(!rps.empty(), c.achado) << c.log << " " << c.numero << " " << c.cnpj;
    }
}

}  // namespace
}  // namespace kvo::testing
