// The Embras collection as its case table against the fake municipality, plus the cases that
// need code: the table order, the synchronous send with its error rule and the batch action
// whatever EnvioSincrono says, and the log identifiers read from nfseDadosMsg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoEmbrasCollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

using namespace kvo::kvoEmbrasCollection;

// These commands have to come first in the table, in this order, and the collection's own eleven
// follow them.
const std::vector<std::string> kAbrasf22Mantidos{
    "GerarXMLPorRQ4", "CorrigirXml", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado",
    "ConsultarNfseServicoTomado", "GerarRegisterXml", "RetornaChave", "RetornaCampoComum",
    "ExtractEscapedContent", "CorrigirCaracteresXml", "ConsultarNotasTomadas", "AtualizarArquivosNFSe",
    "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy"};

// The fixture works with the Embras collection on its default settings. The send tests get their
// batch signed by the collection's own command, so a failure in signing shows up there too.
class EmbrasTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Embras");
    }

    std::string LoteAssinado() { return Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}}); }
};

TEST_F(EmbrasTest, TheTableIsTheAbrasf22OneWithItsElevenRowsInOrder) {
    std::vector<std::string> esperado = kAbrasf22Mantidos;
    // Appending in table order makes the comparison cover the positions as well as the names.
    for (const char* a : {"EnviarLoteRPS", "ConsultarNFSe", "ConsultarNFSePorRPS", "CancelarNFSe",
                          "RetornaStringQuebraDeLinha", "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy",
                          "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy",
                          "ConsultarLote_ViaProxy"})
        esperado.push_back(a);
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The line break comes back already escaped, ready to stand as text inside an XML document.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&lt;br /&gt;");
}

TEST_F(EmbrasTest, TheCaseTable) {
    // The path is deliberately left open after the quote. Each use closes it, as in
    // NumeroNfseInicial followed by '].
    const std::string faixa = "//*[local-name()='Faixa']/*[local-name()='";
    // The provider offers a query by range, so asking for invoice 77 has to send 77 as both the
    // first and the last number. The unified note query must arrive at the same request.
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"NFS-e query: a range of one invoice", "ConsultarNFSe", {{"NumeroNFSe", "77"}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa",
         {{faixa + "NumeroNfseInicial']", "77"},
          {faixa + "NumeroNfseFinal']", "77"},
          {"//*[local-name()='Prestador']//*[local-name()='Cnpj']", "11222333000181"},
          {"//*[local-name()='Prestador']/*[local-name()='InscricaoMunicipal']", "12345"}}},
        {"NFS-e query without a number", "ConsultarNFSe", {{"NumeroNFSe", ""}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "Parâmetro \"NumeroNFSe\" não possui valor"},
        {"note query through the plain NFS-e query", "ConsultarNota_ViaProxy", {{"NumeroNota", "78"}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa", {{faixa + "NumeroNfseFinal']", "78"}}},
        {"query by RPS", "ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "3"},
          {"//*[local-name()='Prestador']//*[local-name()='Cnpj']", "11222333000181"}}},
        {"cancellation", "CancelarNota_ViaProxy", {{"ChaveNota", "55"}, {"Extras", ""}}, "<CancelarNfseResposta/>",
         "CancelarNfse", {{"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "55"}}},
    };
    RodarTodos(casos);
}

// Embras answers schema failures as a MensagemRetorno without a code.
TEST_F(EmbrasTest, TheSynchronousAnswerIsAnErrorWithACodeOrASchemaMessage) {
    const std::string assinado = LoteAssinado();
    // Three signatures are the two declarations and the batch. The assertion is fatal because an
    // unsigned batch would make the sends below fail for another reason.
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    struct Caso {
        const char* nome;
        std::string resposta;
        bool erro;
    };
    const std::string ns = "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">";
    // A code makes the answer an error. Without one the text decides: "element 'Numero': invalid"
    // is a schema failure, whereas "aviso" is not, so the mere presence of a MensagemRetorno must
    // not count as an error.
    const std::vector<Caso> casos{
        {"code", ns + "<ListaMensagemRetorno><MensagemRetorno><Codigo>E4</Codigo><Mensagem>x</Mensagem>"
                      "</MensagemRetorno></ListaMensagemRetorno></EnviarLoteRpsSincronoResposta>", true},
        {"schema message without a code",
         ns + "<ListaMensagemRetorno><MensagemRetorno><Mensagem>element 'Numero': invalid</Mensagem>"
              "</MensagemRetorno></ListaMensagemRetorno></EnviarLoteRpsSincronoResposta>", true},
        {"MensagemRetorno alone",
         ns + "<ListaMensagemRetorno><MensagemRetorno><Mensagem>aviso</Mensagem></MensagemRetorno>"
              "</ListaMensagemRetorno></EnviarLoteRpsSincronoResposta>", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(c.resposta);
        const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", "Cabecalho=true"}});
        ASSERT_EQ(server_.Requests().size(), 1u);
        // An empty refusal shows that the fake municipality accepted the request, so the outcome
        // depends on the prepared answer alone.
        EXPECT_TRUE(server_.Requests()[0].refusal.empty());
        EXPECT_TRUE(rtl::EndsText("/RecepcionarLoteRpsSincrono", server_.Requests()[0].SoapAction()));
        // Errors come back in the form that begins with "-1;". The remaining case gets the normal
        // header, whose type is "undefined" because the answer contains neither an error nor an
        // invoice.
        if (c.erro)
            EXPECT_TRUE(rtl::StartsText("-1;", r)) << r;
        else
            EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "undefined") << r;
    }
    // After three synchronous sends the batch command must still show false, so choosing the
    // synchronous action may not depend on this parameter.
    EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("EnvioSincrono"), "false");
}

// Without EnvioSincrono the batch reception's address is used, with the synchronous action.
TEST_F(EmbrasTest, ThePlainSendCarriesTheSynchronousAction) {
    Responder("<EnviarLoteRpsSincronoResposta/>");
    // EnvioSincrono is left unset here, and the action checked below still has to be the
    // synchronous one.
    Run("EnviarLoteRPS", {{"XML", LoteAssinado()}});
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_TRUE(rtl::EndsText("/RecepcionarLoteRpsSincrono", server_.Requests()[0].SoapAction()))
        << server_.Requests()[0].SoapAction();
}

TEST_F(EmbrasTest, LogIdentifiersAreReadFromTheDataPart) {
    // The query travels as CDATA text inside nfseDadosMsg, so it has to be taken out and parsed
    // before its fields can be read. The identifier joins number, series and type, here 9-B-1.
    const std::string dados =
        "<x><nfseDadosMsg><![CDATA[<ConsultarNfseRpsEnvio><IdentificacaoRps><Numero>9</Numero><Serie>B</Serie>"
        "<Tipo>1</Tipo></IdentificacaoRps></ConsultarNfseRpsEnvio>]]></nfseDadosMsg></x>";
    // The same kind of query without the nfseDadosMsg wrapper. No identifier may be read from it,
    // although its number is plainly there.
    const std::string semDados = "<ConsultarNfseRpsEnvio><IdentificacaoRps><Numero>9</Numero></IdentificacaoRps>"
                                 "</ConsultarNfseRpsEnvio>";
    // The items are created directly, since this method needs nothing but the text it is given.
    auto porRps = TkvoCollectionItem::Create<TkvoConsultarNFSePorRpsEmbras>();
    EXPECT_EQ(porRps->ObterIdentificadorEnvio(dados), "9-B-1");
    EXPECT_EQ(porRps->ObterIdentificadorEnvio(semDados), "");
    auto consulta = TkvoCollectionItem::Create<TkvoConsultarNFSeEmbras>();
    EXPECT_EQ(consulta->ObterIdentificadorEnvio(semDados), "");
}

TEST_F(EmbrasTest, TheGenerationDelimitsTheRps) {
    auto gerar = TkvoCollectionItem::Create<TkvoGerarXMLPorRQ4_ProxyNFSeEmbras>();
    gerar->Parametros().SetParametroByName("Extras", "Delimitador=|");
    // The delimiter goes before each Rps and once more after the last, so two RPS get three
    // delimiters.
    EXPECT_EQ(gerar->RealizarDelimitacaoLoteRps("<ListaRps><Rps>1</Rps><Rps>2</Rps></ListaRps>"),
              "<ListaRps>|<Rps>1</Rps>|<Rps>2</Rps>|</ListaRps>");
}

}  // namespace
}  // namespace kvo::testing
