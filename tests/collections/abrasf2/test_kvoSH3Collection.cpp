// The SH3 collection as its case table against the fake municipality, plus the cases that need
// code: the table order, the signed batch (xmlsec1, the 2.04 schema) and the synchronous send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSH3Collection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// Holds the SH3 collection to its command table, its refusals and its signed traffic. Refusals,
// cancellations and the query by RPS run as rows of one case table, while signing and the
// synchronous send form a chain in which the signed output becomes the posted input. The aliases
// below are the ones expected ahead of SH3's own rows, in table order. The table test erases the
// first entry by position, so GerarXMLPorRQ4 must stay at the head of this list.
const std::vector<std::string> kAbrasf22Mantidos{
    "GerarXMLPorRQ4", "CorrigirXml", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado",
    "ConsultarNfseServicoTomado", "RetornaChave", "RetornaCampoComum", "ExtractEscapedContent",
    "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "ConsultarNFSePorRPS_ViaProxy",
    "ConsultarNotasTomadas_ViaProxy"};

class SH3Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("SH3");
    }
};

TEST_F(SH3Test, TheTableIsTheAbrasf22OneWithItsFourteenRowsInOrder) {
    // Worked through: 12 kept aliases plus 14 rows make 26, and erasing the first entry leaves 25.
    // GerarXMLPorRQ4 is then expected once, as the seventh of SH3's rows, and no longer at the
    // head.
    std::vector<std::string> esperado = kAbrasf22Mantidos;
    for (const char* a : {"EnviarLoteRPS", "CancelarNFSe", "RetornaStringQuebraDeLinha", "ConsultarLote_ViaProxy",
                          "GerarRegisterXml", "CorrigirCaracteresXml", "GerarXMLPorRQ4", "ConsultarNFSePorRPS",
                          "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy", "AssinarXML_ViaProxy",
                          "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy"})
        esperado.push_back(a);
    // "GerarXMLPorRQ4" is replaced too, so it leaves the kept list.
    esperado.erase(esperado.begin());
    // Whole vectors are compared, so an extra, missing or moved alias fails just as a renamed one
    // does.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The expected text is two characters, a backslash and an n, not a line feed.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "\\n");
}

TEST_F(SH3Test, TheCaseTable) {
    // The content after nfseCabecMsg is escaped, so to an XML parser ListaMensagemRetorno is plain
    // text here and not an element. The message can be read as a node only once that text has been
    // unescaped.
    const std::string cabecalho =
        "<CancelarNfseResposta><nfseCabecMsg>&lt;cabecalho/&gt;</nfseCabecMsg>&lt;ListaMensagemRetorno&gt;"
        "&lt;MensagemRetorno&gt;&lt;Codigo&gt;E79&lt;/Codigo&gt;&lt;Mensagem&gt;Nota já cancelada&lt;/Mensagem&gt;"
        "&lt;/MensagemRetorno&gt;&lt;/ListaMensagemRetorno&gt;</CancelarNfseResposta>";
    // A row gives, in order: name, alias, parameters, canned answer, expected action, XPath values
    // expected in the request, check on the result, then exception and message. Refusals leave
    // answer and action empty. In the duplicate row the RPS number 2 is rewritten to 1, so two RPS
    // of the batch carry the number 1.
    const std::vector<CasoColecao> casos{
        {"asynchronous generation refused", "GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", "x.rq4"}, {"Extras", ""}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Geração de Xml Assíncrono não suportado para SH3, utilize o modo Síncrono."},
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para o padrão SH3"},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"duplicate RPS number refused before the post", "EnviarSincrono_ViaProxy",
         {{"XML", rtl::StringReplace(LoteSincrono(), "<Numero>2</Numero>", "<Numero>1</Numero>", rtl::rfNone)}},
         "", "", {}, nullptr, &Eh<EkvoNFSeException>,
         "O XML de Envio possui mais de um RPS com o mesmo número informado."},
        {"one RPS by GerarNfse refused under the batch action", "EnviarLoteRPS",
         {{"XML", Fixture("Abrasf22/GerarNfseEnvio.xml")}, {"EnvioSincrono", "true"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Envio síncrono por GerarNfse não disponível para este padrão: o envio síncrono é feito em lote "
         "(RecepcionarLoteRpsSincrono). Verifique a chave OperacaoEnvioSincrono da cidade."},
        {"cancellation: header cleaned, failure read from ListaMensagemRetorno", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55"}, {"Extras", "Cabecalho=true"}}, cabecalho, "CancelarNfse",
         {{"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "55"}},
         [](const std::string& r) {
             // A cancellation the provider rejects is a result and not an exception: Cancelada is
             // false and Obs carries the provider's message.
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "false") << r;
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), "Nota já cancelada") << r;
         }},
        {"cancellation without Cabecalho: the plain answer", "CancelarNota_ViaProxy",
         {{"ChaveNota", "56"}, {"Extras", ""}}, "<CancelarNfseResposta/>", "CancelarNfse", {},
         [](const std::string& r) { EXPECT_EQ(r.find("<CancelarNota>"), std::string::npos) << r; }},
        {"query by RPS: header cleaned", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta><nfseCabecMsg><![CDATA[<c v=\"1\"/>]]></nfseCabecMsg></ConsultarNfseRpsResposta>",
         "ConsultarNfsePorRps", {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "1"}},
         [](const std::string& r) {
             EXPECT_EQ(r.find("<![CDATA["), std::string::npos) << r;
             // The header really was CDATA: the answer is still XML, the header markup in place.
             EXPECT_TRUE(IsWellFormedXml(r)) << r;
             EXPECT_EQ(NodeText(r, "//*[local-name()='nfseCabecMsg']/*[local-name()='c']/@v"), "1") << r;
         }},
    };
    RodarTodos(casos);
}

// Ids rewritten as RPS_<number>, the batch Id kept; every signature verified by xmlsec1 and in
// place by the test municipality; the synchronous batch action whatever EnvioSincrono says.
TEST_F(SH3Test, TheSignedSynchronousBatchIsPostedAndAnsweredWithItsHeader) {
    const std::string lote = rtl::StringReplace(LoteSincrono(), " Id=\"L1\"", "", rtl::rfNone);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", lote}});
    // Three signatures fit two RPS plus the batch around them. ASSERT ends the test on failure, so
    // the send below does not run with a document whose signatures do not verify.
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    // The parentheses matter: they take the second declaration of the whole document, whereas
    // without them [2] would look for a second sibling under one parent, and each declaration may
    // have its own.
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[2]/@Id"), "RPS_2");
    EXPECT_EQ(NodeText(assinado, "//*[local-name()='LoteRps']/@Id"), "L1");

    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
        "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse>"
        "</EnviarLoteRpsSincronoResposta>";
    const CasoColecao envio{"synchronous send", "EnviarSincrono_ViaProxy",
                            {{"XML", assinado}, {"Extras", "Cabecalho=true"}}, resposta,
                            "RecepcionarLoteRpsSincrono",
                            {{"//*[local-name()='LoteRps']/@Id", "L1"}},
                            [](const std::string& r) {
                                EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
                            }};
    Rodar(envio);
    // The canned answer holds a single CompNfse, yet two text files are expected, so the count is
    // not simply the number of notes returned.
    EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").size(), 2u);
    // Read after the send: the parameter still says false although the action posted was the
    // synchronous one, so the choice of action cannot rest on it.
    EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("EnvioSincrono"), "false");
}

TEST_F(SH3Test, ASignedBatchWithoutLoteRpsIsRefused) {
    // The document has the right root and namespace but Outro in place of LoteRps. With
    // GerarAssinaturaRps=1 the failure is reported as a missing node to sign.
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] {
                  Run("AssinarXML_ViaProxy", {{"XML", "<EnviarLoteRpsSincronoEnvio xmlns=\"" +
                                                          std::string(kAbrasf204Ns) +
                                                          "\"><Outro/></EnviarLoteRpsSincronoEnvio>"}});
              }),
              "Não foi possível encontrar o nó XML a ser assinado");
    // With the RPS signature switched off, the same document fails with a different message, the
    // one naming the LoteRps tag. Both settings are tried because each leads to its own error.
    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] {
                  Run("AssinarXML_ViaProxy", {{"XML", "<EnviarLoteRpsSincronoEnvio xmlns=\"" +
                                                          std::string(kAbrasf204Ns) +
                                                          "\"><Outro/></EnviarLoteRpsSincronoEnvio>"}});
              }),
              "Não foi possível localizar a tag do lote (LoteRps) no XML");
}

// The input mixes an entity already escaped with a bare ampersand. Only the bare one may change;
// escaping the first again would give &amp;amp; and alter the text a reader of the XML gets.
TEST_F(SH3Test, TheCharacterCorrectionEscapesEveryAmpersandOnce) {
    EXPECT_EQ(Run("CorrigirCaracteresXml", {{"XML", "<a>x &amp; y & z</a>"}}), "<a>x &amp; y &amp; z</a>");
}

}  // namespace
}  // namespace kvo::testing
