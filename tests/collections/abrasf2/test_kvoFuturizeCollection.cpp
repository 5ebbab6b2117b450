// The Futurize collection: its table, the refusals of the asynchronous flow and of batches in
// the unified generation, its own signer with Id regeneration, the synchronous one-RPS send
// with its cleaned answer and pointer file, the query by RPS and the cancellation, the
// ampersand repair and the answer clean-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoFuturizeCollection.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo::testing {
namespace {

using namespace kvo::kvoFuturizeCollection;

// Fixture that selects the Futurize collection on top of the common setup. The tests share no
// state beyond what SetUp prepares, so each one signs its own document before sending it.
class FuturizeTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Futurize");
    }

    // A document with a single RPS, number 1, whose description reads "Manutenção & suporte". The
    // accents tell the raw fixture from the signed text, which has "Manutencao".
    static std::string Rps() { return Fixture("Abrasf22/GerarNfseEnvio.xml"); }
};

TEST_F(FuturizeTest, TheTableIsTheAbrasf22OneWithItsFourteenRowsInOrder) {
    std::vector<std::string> esperado{"CorrigirXml", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado",
                                      "ConsultarNfseServicoTomado", "RetornaChave", "RetornaCampoComum",
                                      "ExtractEscapedContent", "ConsultarNotasTomadas", "AtualizarArquivosNFSe",
                                      "ConsultarNFSePorRPS_ViaProxy", "ConsultarNotasTomadas_ViaProxy"};
    // These fourteen names are appended after the inherited ones because the comparison below
    // depends on order: the collection's own rows come last, in this sequence.
    for (const char* a : {"EnviarLoteRPS", "ConsultarNFSePorRPS", "CancelarNFSe", "RetornaStringQuebraDeLinha",
                          "GerarRegisterXml", "CorrigirCaracteresXml", "GerarXMLPorRQ4", "GerarXMLPorRQ4_ViaProxy",
                          "Enviar_ViaProxy", "AssinarXML_ViaProxy", "EnviarSincrono_ViaProxy",
                          "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy"})
        esperado.push_back(a);
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The command returns the two character references as literal text, not an actual carriage
    // return and line feed.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&#xD;&#xA;");
}

TEST_F(FuturizeTest, TheCaseTable) {
    // This file has the INCLUIRRPS marker once in capitals and once in lower case, and its case is
    // refused for the asynchronous mode, not as a batch. The next file has the capital marker
    // twice and is refused as a batch even though its Extras ask for the synchronous mode.
    Write("um.rq4", "INCLUIRRPS\nSALVARRPS\nincluirrps\n");
    Write("dois.rq4", "INCLUIRRPS\nSALVARRPS\nINCLUIRRPS\nSALVARRPS\n");
    const char* indisponivel = "Essa operação não é suportada para esta cidade.";
    // In the cancellation, the empty CodigoMunicipioIBGE falls back to 4202404 and code 0 becomes
    // 2, while the signed element gets the Id C1. In the ampersand case only the bare one between
    // y and z changes; &amp;, &lt; and &#xD; are already entities, and escaping them again would
    // alter the text they stand for.
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", Rps()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para o padrão Futurize"},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, indisponivel},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, indisponivel},
        {"generation of a file with two RPS refused", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", dir_ + "dois.rq4"}, {"Extras", "EnvioSincrono=true"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "Padrão Futurize não aceita inclusão em lote."},
        {"asynchronous generation refused (the lower-case marker is not counted)", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", dir_ + "um.rq4"}, {"Extras", ""}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Geração de XML Assíncrono não disponível para o padrão Futurize."},
        {"query by RPS", "ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "3"},
          {"//*[local-name()='Prestador']//*[local-name()='Cnpj']", "11222333000181"}}},
        {"cancellation: signed, code 0 sent as 2", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}, {"CodigoMunicipioIBGE", ""}}, "<CancelarNfseResposta/>",
         "CancelarNfse",
         {{"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"},
          {"//*[local-name()='CodigoCancelamento']", "2"},
          {"//*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "55"}}},
        {"ampersand repair: bare ones escaped, entities kept", "CorrigirCaracteresXml",
         {{"XML", "<a>x &amp; y & z &lt; &#xD;</a>"}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "<a>x &amp; y &amp; z &lt; &#xD;</a>"); }},
    };
    RodarTodos(casos);
}

// The Id rewritten as RPS_<number> and the accents removed, verified by xmlsec1 and in place by the test municipality;
// the answer's escaped line breaks cleaned, its invoice number taken as the protocol (one
// pointer file).
TEST_F(FuturizeTest, TheSignedRpsIsIssuedSynchronously) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    // An assertion, not an expectation, because the send below posts this very document and its
    // results mean nothing if the signature does not verify.
    ASSERT_TRUE(AssinaturasValidas(assinado, 1));
    EXPECT_EQ(NodeText(assinado, "//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id"), "RPS_1");
    // Signed as it is posted: the send takes the accents out.
    EXPECT_NE(assinado.find("Manutencao"), std::string::npos);

    // The description carries a line break as escaped markup in capitals, and the invoice number
    // 101 is the value that makes this answer a success.
    const std::string resposta =
        "<GerarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse><CompNfse><Nfse><InfNfse>"
        "<Numero>101</Numero><Discriminacao>a&lt;BR /&gt;b</Discriminacao></InfNfse></Nfse></CompNfse></ListaNfse>"
        "</GerarNfseResposta>";
    // Cabecalho=true asks for the result wrapped in a Header, which the TipoRetorno check needs.
    // The expected Id shows that the signed reference reaches the server unchanged.
    const CasoColecao envio{"synchronous send", "EnviarSincrono_ViaProxy",
                            {{"XML", assinado}, {"Extras", "Cabecalho=true"}}, resposta, "GerarNfse",
                            {{"//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id", "RPS_1"}},
                            [](const std::string& r) {
                                EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
                                // The escaped BR comes back in lower case and still escaped, so
                                // reading the node's text yields the tag as characters and not as
                                // a child element.
                                EXPECT_EQ(NodeText(r, "//*[local-name()='Discriminacao']"), "a<br />b") << r;
                            }};
    Rodar(envio);
    // One RPS was sent, so one pointer file is expected. The register later uses such a file to
    // find the request that was sent.
    EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").size(), 1u);
}

TEST_F(FuturizeTest, AnEscapedErrorListIsAnError) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Rps()}});
    // The error list is escaped text inside outputXML, so a search for MensagemRetorno elements
    // finds nothing until that text is unescaped. Taken at face value, the answer would look free
    // of errors.
    Responder("<GerarNfseResponse><outputXML>" +
              XmlEscape("<GerarNfseResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E4</Codigo>"
                        "<Mensagem>x</Mensagem></MensagemRetorno></ListaMensagemRetorno></GerarNfseResposta>") +
              "</outputXML></GerarNfseResponse>");
    const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}});
    EXPECT_TRUE(rtl::StartsText("-1;", r)) << r;
    // A refused send leaves no pointer file, otherwise a later print could pick up an RPS that
    // never became an invoice.
    EXPECT_TRUE(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").empty());
}

TEST_F(FuturizeTest, TheAnswerCleanUps) {
    // Escaped br tags are put in lower case with their blank and slash kept, so &lt;Br /&gt;
    // becomes &lt;br /&gt;. The doubly escaped angle brackets are removed and the text between
    // them stays, which turns (&amp;lt;x&amp;gt;) into (x).
    const std::vector<std::pair<std::string, std::string>> quebras{
        {"a&lt;BR&gt;b&lt;Br /&gt;c&lt;/BR&gt;", "a&lt;br&gt;b&lt;br /&gt;c&lt;/br&gt;"},
        {"(&amp;lt;x&amp;gt;)", "(x)"},
        {"sem quebras", "sem quebras"},
    };
    for (const auto& [texto, esperado] : quebras) EXPECT_EQ(LimparQuebrasDeLinhaFuturize(texto), esperado) << texto;

    // The item is created on its own, without the engine, since the clean-up works only on the
    // string it is given.
    auto cancelar = TkvoCollectionItem::Create<TkvoCancelarNota_ProxyNFSeFuturize>();
    // The answer quotes a request cut off in the middle of its tag, which leaves XML that no
    // parser accepts. The fragment is removed only after this exact phrase; the next check has the
    // same fragment after other words and expects it untouched.
    EXPECT_EQ(cancelar->TratarXmlCancelamento("<R>Problema ao cancelar NFS-e <CancelarNfseEn...</R>"),
              "<R>Problema ao cancelar NFS-e </R>");
    EXPECT_EQ(cancelar->TratarXmlCancelamento("<R>outro <CancelarNfseEn...</R>"), "<R>outro <CancelarNfseEn...</R>");
}


// The print register of the provider's one-RPS documents: the RPS of a GerarNfseEnvio, which has
// no ListaRps, and the RPS as sent, found through its pointer file in the data part of the logged
// request; a pointer file naming a file outside the log folder is refused.
TEST_F(FuturizeTest, TheRegisterFindsTheRpsAsSent) {
    // In this mode the register is built from the RPS in the XML passed in, so the accents of the
    // fixture are still there.
    engine_->ConfiguracoesImpressao().SetModoImpressao(printRPS);
    EXPECT_EQ(NodeText(Run("GerarRegisterXml", {{"XML", Rps()}}), "//Registro//Discriminacao"), "Manutenção & suporte");
    EXPECT_EQ(MessageOf<EkvoNFSeImpressaoException>([&] { Run("GerarRegisterXml", {{"XML", "<GerarNfseEnvio/>"}}); }),
              "Não foi possível encontrar RPS na lista");

    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    Responder("<GerarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse><CompNfse><Nfse><InfNfse>"
              "<Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse></GerarNfseResposta>");
    // The inner Run signs first and the outer one then posts the result. The send is needed for
    // its side effects, the logged request and the pointer file, so its return value is ignored.
    Run("EnviarSincrono_ViaProxy", {{"XML", Run("AssinarXML_ViaProxy", {{"XML", Rps()}})}, {"Extras", ""}});
    // The name joins the provider's CNPJ and the key of the RPS with underscores: number 1, series
    // A, type 1.
    const std::string ponteiro = dir_ + "XmlImpressao/11222333000181_1_A_1.txt";
    ASSERT_TRUE(rtl::FileExists(ponteiro));
    // The unaccented text proves where the RPS came from: the logged request has "Manutencao",
    // while the fixture has "Manutenção".
    EXPECT_EQ(NodeText(RegistroComRps(""), "//Registro/Rps//*[local-name()='Discriminacao']"), "Manutencao & suporte");

    // The same request outside the log folder: not read.
    const std::string fora = dir_ + "fora.xml";
    // The pointer file holds the path of the logged request, trimmed here because of its line end.
    // Copying that request makes the outside file valid in content, so only its location can cause
    // the refusal.
    rtl::WriteFileBytes(fora, rtl::ReadFileBytes(rtl::Trim(rtl::ReadFileBytes(ponteiro))));
    // The second name starts with the log folder and leaves it through "..", so comparing the
    // beginning of the path is not enough: it has to be resolved before it is compared.
    for (const std::string& nome : {fora, dir_ + "Log/../fora.xml"}) {
        SCOPED_TRACE(nome);
        rtl::WriteFileBytes(ponteiro, nome + "\n");
        EXPECT_NE(MessageOf<EkvoNFSeImpressaoException>([&] { RegistroComRps(""); }).find("fora do diretório de logs"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace kvo::testing
