// The Siap collection as its case table against the fake municipality: the refused commands,
// the unified batch query's own classification, the RPS-only signing and the synchronous send
// under the provider's root element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSiapCollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

class SiapTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Siap");
    }

};

std::function<void(const std::string&)> Cabecalho(const std::string& aTipo, const std::string& aSituacao) {
    return [=](const std::string& r) {
        EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), aTipo) << r;
        EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), aSituacao) << r;
    };
}

std::string RespostaErros(const std::vector<std::string>& aCodigos, const std::string& aExtra = "") {
    std::string r = "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" + aExtra +
                    "<ListaMensagemRetorno>";
    for (const std::string& c : aCodigos)
        r += "<MensagemRetorno><Codigo>" + c + "</Codigo><Mensagem>m</Mensagem></MensagemRetorno>";
    return r + "</ListaMensagemRetorno></ConsultarLoteRpsResposta>";
}

TEST_F(SiapTest, TheCaseTable) {
    const std::string indisponivel = "Essa operação não é suportada para esta cidade.";
    const std::vector<std::pair<std::string, std::string>> lote{{"Protocolo", "P-9"}, {"Extras", "Cabecalho=TRUE"}};
    const std::vector<std::pair<std::string, std::string>> pedido{{"//*[local-name()='Protocolo']", "P-9"}};
    const std::string nota = "<CompNfse><Nfse><InfNfse><Numero>31</Numero></InfNfse></Nfse></CompNfse>";
    std::vector<CasoColecao> casos;
    for (const char* alias : {"CancelarNFSe", "ConsultarSituacaoLoteRPS", "ConsultarNFSe", "ConsultarNFSePorRPS",
                              "ConsultarNotasTomadas", "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
                              "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy"})
        casos.push_back({alias, alias, {}, "", "", {}, nullptr,
                         &Eh<EkvoNFSeOperacaoIndisponivelException>, indisponivel});
    casos.push_back({"generation refused", "GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", "x.rq4"}}, "", "", {}, nullptr,
                     &Eh<EkvoNFSeOperacaoIndisponivelException>,
                     "Geração de XML por Rq4 não disponível para este padrão. Utilize o Mutaris"});
    casos.push_back({"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
                     &Eh<EkvoNFSeEnvioAssincronoInexistente>,
                     "Envio Assíncrono de NFS-e não disponível para este padrão."});
    const std::vector<CasoColecao> consultas{
        {"E178: still processing", "ConsultarLote_ViaProxy", lote, RespostaErros({"E178"}), "ConsultarLoteRps", pedido,
         Cabecalho("ListaErros", "2")},
        {"E178 among other codes", "ConsultarLote_ViaProxy", lote, RespostaErros({"E4", "E178"}), "ConsultarLoteRps",
         pedido, Cabecalho("ListaErros", "2")},
        {"a code differing only in case", "ConsultarLote_ViaProxy", lote, RespostaErros({"e178"}),
         "ConsultarLoteRps", pedido, Cabecalho("ListaErros", "3")},
        {"a code beginning with E178", "ConsultarLote_ViaProxy", lote, RespostaErros({"E1780"}), "ConsultarLoteRps",
         pedido, Cabecalho("ListaErros", "3")},
        {"an invoice wins over error codes", "ConsultarLote_ViaProxy", lote,
         RespostaErros({"E178"}, "<ListaNfse>" + nota + "</ListaNfse>"), "ConsultarLoteRps", pedido,
         Cabecalho("LoteNotas", "4")},
        {"the server's processing failure", "ConsultarLote_ViaProxy", lote,
         "<ConsultarLoteRpsResposta><Mensagem>O servidor não pôde processar a solicitação.</Mensagem>"
         "</ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", pedido, Cabecalho("ListaErros", "2")},
        {"nothing known", "ConsultarLote_ViaProxy", lote, "<ConsultarLoteRpsResposta/>", "ConsultarLoteRps", pedido,
         Cabecalho("undefined", "1")},
        {"without Cabecalho: the unwrapped answer, an escaped ampersand not doubled", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P-9"}, {"Extras", ""}},
         "<ConsultarLoteRpsResposta><Mensagem>a &amp; b</Mensagem></ConsultarLoteRpsResposta>",
         "ConsultarLoteRps", pedido,
         [](const std::string& r) {
             EXPECT_EQ(r.find("<ConsultarLote>"), std::string::npos) << r;
             EXPECT_EQ(NodeText(r, "/ConsultarLoteRpsResposta/Mensagem"), "a & b") << r;
         }},
        {"a fault passes as received", "ConsultarLote_ViaProxy", {{"Protocolo", "P-9"}, {"Extras", "Cabecalho=true"}},
         "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>falhou</faultstring></soap:Fault>",
         "ConsultarLoteRps", pedido,
         [](const std::string& r) { EXPECT_NE(r.find("<faultstring>falhou</faultstring>"), std::string::npos) << r; }},
    };
    casos.insert(casos.end(), consultas.begin(), consultas.end());
    RodarTodos(casos);
}

TEST_F(SiapTest, TheBatchQueryLogIsNamedAfterTheProtocolWhateverThePrefixes) {
    auto& consulta = dynamic_cast<TkvoConsultarLoteRpsAbrasf22&>(engine_->Comando("ConsultarLoteRPS"));
    const struct {
        const char* pedido;
        const char* identificador;
    } casos[] = {
        {"<san:ConsultarLoteRpsEnvio><san:Protocolo>P1</san:Protocolo></san:ConsultarLoteRpsEnvio>", "P1"},
        {"<nfse:ConsultarLoteRpsEnvio><nfse:Protocolo>P2</nfse:Protocolo></nfse:ConsultarLoteRpsEnvio>", "P2"},
        {"<ConsultarLoteRpsEnvio><Prestador/></ConsultarLoteRpsEnvio>", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(consulta.ObterIdentificadorEnvio(c.pedido), c.identificador) << c.pedido;
    EXPECT_ANY_THROW(consulta.ObterIdentificadorEnvio("<a><san:b></a>"));
}

// Both RPS of the batch signed under their own Ids and verified by xmlsec1; the batch never, even while the city
// asks for the batch signature.
TEST_F(SiapTest, TheSigningSignsEachRpsAndNeverTheBatch) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 2));
    EXPECT_EQ(CountNodes(assinado, "//*[local-name()='LoteRps']/*[local-name()='Signature']"), 0);
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[2]/@Id"), "RPS_2");

    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    EXPECT_EQ(CountSignatures(Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}})), 0);
}

// A batch whose root element carries no attribute goes out as the provider's element in the
// ABRASF namespace; one with attributes, or escaped, keeps the element it came with. Each goes
// through the unified signing first, and both RPS signatures verify in the data part as posted.
TEST_F(SiapTest, TheSynchronousSendGoesOutUnderTheProviderRootElementWithItsSignaturesValid) {
    // The provider's root is no element of the ABRASF schema: the service check would refuse it.
    server_.CheckAbrasfRequests(false);
    MudarChave("ValidarEsquemaXmlEnvio=1", "ValidarEsquemaXmlEnvio=0");
    const std::string semAtributos = rtl::StringReplace(
        LoteSincrono(), "<EnviarLoteRpsSincronoEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">",
        "<EnviarLoteRpsSincronoEnvio>", rtl::rfNone);
    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
        "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse>"
        "</EnviarLoteRpsSincronoResposta>";
    const struct {
        const char* nome;
        std::string lote;
        const char* raiz;
    } casos[] = {
        {"renamed", semAtributos, "san:Enviarloterpssincronoenvio"},
        {"attributes keep the name", LoteSincrono(), "EnviarLoteRpsSincronoEnvio"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", c.lote}});
        Responder(resposta);
        const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", "Cabecalho=true"}});
        EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
        ASSERT_EQ(server_.Requests().size(), 1u);
        const std::string dados = DataPart(server_.Requests()[0].body);
        EXPECT_EQ(CountNodes(dados, std::string("/*[namespace-uri()='") + kAbrasf204Ns + "']/*[local-name()='LoteRps']"),
                  1) << dados;
        EXPECT_NE(dados.find(std::string("<") + c.raiz + " "), std::string::npos) << dados;
        EXPECT_TRUE(AssinaturasValidas(dados, 2));
    }

    MudarChave("ValidarEsquemaXmlEnvio=0", "ValidarEsquemaXmlEnvio=0\nEscapeXml=1");
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", semAtributos}});
    Responder(resposta);
    Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}});
    ASSERT_EQ(server_.Requests().size(), 1u);
    const std::string corpo = server_.Requests()[0].body;
    EXPECT_NE(corpo.find("&lt;EnviarLoteRpsSincronoEnvio&gt;"), std::string::npos) << corpo;
    EXPECT_EQ(corpo.find("Enviarloterpssincronoenvio"), std::string::npos);
}

}  // namespace
}  // namespace kvo::testing
