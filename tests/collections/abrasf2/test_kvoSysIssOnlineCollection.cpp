// The SysIssOnline collection: its table, the refusals, the fixed action of the synchronous
// batch (escaped into its operation), the batch signature on LoteRps in its three forms, the
// unsigned cancellation and the print link from the URL element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSysIssOnlineCollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// Checks the SysIssOnline collection, whose city takes only the synchronous batch and wants a
// signature on the batch alone. Commands run against a fake service, and the tests read the posted
// body, the signed XML and the returned text. Signing is exercised by editing configuration
// switches between calls, and those edits stay in force for the rest of the test. The send test
// first signs a batch, posts it, and then verifies the signature again from the recorded request.
class SysIssOnlineTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("SysIssOnline");
    }
};

TEST_F(SysIssOnlineTest, TheTableIsTheAbrasf22OneWithItsFifteenRowsInOrder) {
    // The first twelve names come from the ABRASF 2.2 table and the last fifteen are the
    // collection's own rows. Both the order and the total of 27 are fixed by the comparison.
    const std::vector<std::string> esperado{
        "CorrigirXml", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado", "ConsultarNFSePorRPS",
        "ConsultarNfseServicoTomado", "RetornaChave", "RetornaCampoComum", "ExtractEscapedContent",
        "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "ConsultarNFSePorRPS_ViaProxy",
        "ConsultarNotasTomadas_ViaProxy",
        "EnviarLoteRPS", "CancelarNFSe", "RetornaStringQuebraDeLinha", "ConsultarLote_ViaProxy", "GerarRegisterXml",
        "CorrigirCaracteresXml", "GerarXMLPorRQ4", "ObterLinkImpressaoNfse", "ObterPdfExporta",
        "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy", "AssinarXML_ViaProxy", "EnviarSincrono_ViaProxy",
        "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The capital "D" is part of the expected text, since the strings are compared exactly and not
    // as XML characters.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&#xD;");
}

// The duplicate row renames RPS 2 to 1, so the batch holds number 1 twice; it expects no action
// because the refusal comes before posting. The cancellation turns code 0 into 1 and carries the
// Id C1 even though no Signature may be present.
TEST_F(SysIssOnlineTest, TheCaseTable) {
    // The two link rows take different paths. In well-formed XML, parsing turns "&amp;amp;" into
    // "&amp;", a further unescape gives "&", and the trailing space is dropped. The text with the
    // unclosed "aberto" element cannot be parsed, so the link is cut out as text, unescaped once,
    // and "b= 2" loses its inner space to become "b=2".
    const std::vector<CasoColecao> casos{
        {"asynchronous generation refused", "GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", "x.rq4"}, {"Extras", ""}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Geração de Xml Assíncrono não suportado para SysIssOnline, utilize o modo Síncrono."},
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para o padrão SysIssOnline."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"duplicate RPS number refused before the post", "EnviarSincrono_ViaProxy",
         {{"XML", rtl::StringReplace(LoteSincrono(), "<Numero>2</Numero>", "<Numero>1</Numero>", rtl::rfNone)}},
         "", "", {}, nullptr, &Eh<EkvoNFSeException>,
         "O XML de Envio possui mais de um RPS com o mesmo número informado."},
        {"print link from XML", "ObterLinkImpressaoNfse",
         {{"XML", "<Nfse><URL>https://nota.teste.invalid/ver?a=1&amp;amp;b=2 </URL></Nfse>"}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "https://nota.teste.invalid/ver?a=1&b=2"); }},
        {"print link from text that is no XML", "ObterLinkImpressaoNfse",
         {{"XML", "<URL>https://nota.teste.invalid/ver?a=1&amp;b= 2</URL><aberto>"}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "https://nota.teste.invalid/ver?a=1&b=2"); }},
        {"print link missing", "ObterLinkImpressaoNfse", {{"XML", "<Nfse/>"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCheckParams>, "Erro ao obter o link da nfse. Verifique o parâmetro Xml."},
        {"cancellation unsigned, code 0 becomes 1", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}, {"Extras", ""}}, "<CancelarNfseResposta/>",
         "CancelarNfse",
         {{"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"},
          {"//*[local-name()='CodigoCancelamento']", "1"},
          {"//*[local-name()='Signature']", "<none>"}}},
    };
    RodarTodos(casos);
}

TEST_F(SysIssOnlineTest, OnlyTheBatchIsSignedAsTheCityAsks) {
    // Takes the Id off the batch, so that an Id found later must have been put there by the
    // signer.
    const std::string semId = rtl::StringReplace(LoteSincrono(), " Id=\"L1\"", "", rtl::rfNone);
    const std::string novo = Run("AssinarXML_ViaProxy", {{"XML", semId}});
    ASSERT_TRUE(AssinaturasValidas(novo, 1));
    // A batch without an Id receives L1, which gives the signature something to refer to.
    EXPECT_EQ(NodeText(novo, "//*[local-name()='LoteRps']/@Id"), "L1");

    // The space in the search text limits the match to the LoteRps start tag and keeps the new
    // attribute apart from those after it.
    const std::string proprio = Run("AssinarXML_ViaProxy", {{"XML", rtl::StringReplace(semId, "<LoteRps ",
                                                                                       "<LoteRps Id=\"Lx9\" ", rtl::rfNone)}});
    ASSERT_TRUE(AssinaturasValidas(proprio, 1));
    // The reference follows the batch's own Id: Lx9 is neither replaced by L1 nor ignored.
    EXPECT_EQ(NodeText(proprio, "//*[local-name()='Signature']//*[local-name()='Reference']/@URI"), "#Lx9");

    // The batch Id is used whenever RPS are signed too: both switches off.
    MudarChave("UsarIdLoteRps=1", "UsarIdLoteRps=0");
    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    // The input again has no Id. With both switches off none is needed, because an empty reference
    // URI means the whole document in XML Signature.
    const std::string documento = Run("AssinarXML_ViaProxy", {{"XML", semId}});
    ASSERT_TRUE(AssinaturasValidas(documento, 1));
    EXPECT_EQ(NodeText(documento, "//*[local-name()='Signature']//*[local-name()='Reference']/@URI"), "");
    // A missing LoteRps is refused even in the whole-document form, where the reference itself
    // would not need it. The namespace is right here, so only the absent element can be the cause.
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] {
                  Run("AssinarXML_ViaProxy", {{"XML", "<EnviarLoteRpsSincronoEnvio xmlns=\"" + std::string(kAbrasf204Ns) +
                                                          "\"><Outro/></EnviarLoteRpsSincronoEnvio>"}});
              }),
              "Não foi possível localizar a tag do lote (LoteRps) no XML");

    // Kept for last because the change lasts: with this switch off the command returns the batch
    // with no signature at all, and the checks above would have nothing to verify.
    MudarChave("GerarAssinaturaXml=1", "GerarAssinaturaXml=0");
    EXPECT_EQ(CountSignatures(Run("AssinarXML_ViaProxy", {{"XML", semId}})), 0);
}

TEST_F(SysIssOnlineTest, TheSynchronousBatchGoesEscapedUnderTheFixedAction) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
        "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse>"
        "</EnviarLoteRpsSincronoResposta>";
    // The expected action is this fixed upper-case name, not the operation name that the
    // cancellation row uses.
    const CasoColecao envio{"synchronous send", "EnviarSincrono_ViaProxy",
                            {{"XML", assinado}, {"Extras", "Cabecalho=true"}}, resposta,
                            "AWS.ENVIARLOTERPSSINCRONO", {{"//*[local-name()='LoteRps']/@Id", "L1"}},
                            [](const std::string& r) {
                                EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
                            }};
    Rodar(envio);
    // Guards the index below and shows that the batch was posted once.
    ASSERT_EQ(server_.Requests().size(), 1u);
    const std::string corpo = server_.Requests()[0].body;
    // Looks at the raw body, because the data part must travel as escaped text; a CDATA section
    // would carry the same content but is not the form expected here.
    EXPECT_EQ(corpo.find("<![CDATA["), std::string::npos) << corpo;
    // Recovers the batch from the body and verifies its one signature, so escaping and unescaping
    // may not alter the signed content.
    EXPECT_TRUE(AssinaturasValidas(DataPart(corpo), 1));
}

}  // namespace
}  // namespace kvo::testing
