// The El collection against the fake municipality: its table, the provider's plain requests as
// a case table, the send with the password or the obtained hash (kept out of the logs), its
// CNPJ_number pointer files read back by the print register, and the print link.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "collections/abrasf2/kvoElCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"
#include "platform/rtl/paths.h"

namespace kvo::testing {
namespace {

using Partes = std::vector<std::pair<std::string, std::string>>;

// Lines for the city's section of the settings, one key to a line. The two %s of the print link
// are filled by position, first the CNPJ and then the invoice's id, so swapping them would still
// give a link, but a wrong one.
constexpr const char* kAcoes =
    "SoapActionRecepcionarLoteRps=RecepcionarLoteRps\nSoapActionConsultarLoteRps=ConsultarLoteRps\n"
    "SoapActionConsultarSituacaoLoteRps=ConsultarSituacaoLoteRps\nSoapActionConsultarNfsePorRps=ConsultarNfsePorRps\n"
    "SoapActionConsultarNfse=ConsultarNfse\nSoapActionCancelarNfse=CancelarNfse\n"
    "LinkImpressao=https://nfse.example/imprimir?cnpj=%s&id=%s\n";

// The fixture pairs the El settings with two helpers: one checks the posted request instead of the
// command's result, the other plays a service that answers both the authentication and the batch.
class ElTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("El", kAcoes);
        // The provider's requests are of its own layout; the batch inside is checked below.
        server_.CheckAbrasfRequests(false);
    }

    // Each part of the request as posted (the SOAP body: El has no data part).
    std::function<void(const std::string&)> Pedido(Partes aPartes) {
        // The returned function has the shape of a case's result check but ignores the result and
        // reads the first recorded request. It copies the expected parts because it runs after
        // this call has returned. If nothing was posted, at(0) throws instead of reading past the
        // end.
        return [this, aPartes](const std::string&) {
            const std::string corpo = server_.Requests().at(0).body;
            for (const auto& [xpath, texto] : aPartes) EXPECT_EQ(NodeText(corpo, xpath), texto) << xpath << corpo;
        };
    }

    // The fake service's answers: the hash for "AutenticarContribuinte", the protocol for a batch.
    void ResponderEnvio(const std::string& aHash) {
        // Routes and requests are both cleared, so a test can call this again and count the
        // requests of its next send from zero.
        server_.ClearRoutes();
        server_.ClearRequests();
        // The hash is captured by value, since the handler answers requests after this method has
        // returned and its parameter may be gone.
        server_.Route("POST", "/ws", "", CannedAnswer::Handler([aHash](const RecordedRequest& r) {
                          // Both operations arrive at the same address, so the body decides which
                          // one it is. Whatever does not mention autenticarContribuinte is
                          // answered as a batch.
                          if (r.body.find("autenticarContribuinte") != std::string::npos)
                              return CannedAnswer::Success(SoapEnvelope("<r><return>" + aHash + "</return></r>"));
                          return CannedAnswer::Success(SoapEnvelope(
                              "<el:EnviarLoteRpsResposta xmlns:el=\"urn:x\"><numeroProtocolo>PR-9</numeroProtocolo>"
                              "</el:EnviarLoteRpsResposta>"));
                      }));
    }

    static std::string Lote() { return Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"); }
};

TEST_F(ElTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "ConsultarLoteRPS", "GerarXMLPorRQ4", "ConsultarSituacaoLoteRPS",
                                   "ConsultarNFSePorRPS", "ConsultarNFSeServicoPrestado", "CancelarNFSe",
                                   "GerarRegisterXml", "CorrigirCaracteresXml", "ObterLinkImpressaoNfse",
                                   "ObterPdfExporta", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy",
                                   "CancelarNota_ViaProxy"}));
}

TEST_F(ElTest, TheCaseTable) {
    // The space in the id is there to show the encoding: "ab 7" must appear in the link as ab+7.
    const std::string nota = "<notasFiscais><idNota>ab 7</idNota><rpsNumero>1</rpsNumero></notasFiscais>";
    // Several values carry characters that XML reserves, such as the protocol P&1 or the motive
    // with angle brackets. Read back through a parser, they match only if the request escaped them
    // exactly once. The period of a query needs both dates: with the final one empty, the initial
    // one must be left out as well.
    const std::vector<CasoColecao> casos{
        {"batch query: CNPJ and protocol", "ConsultarLoteRPS", {{"Protocolo", "P&1"}}, "<r/>", "ConsultarLoteRps", {},
         Pedido({{"//identificacaoPrestador", "11222333000181"}, {"//numeroProtocolo", "P&1"}})},
        {"batch situation", "ConsultarSituacaoLoteRPS", {{"Protocolo", "P2"}}, "<r/>", "ConsultarSituacaoLoteRps", {},
         Pedido({{"//numeroProtocolo", "P2"}})},
        {"batch query without a protocol", "ConsultarLoteRPS", {{"Protocolo", ""}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "Parâmetro \"Protocolo\" não possui valor"},
        {"query by RPS: the number alone", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "31"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}, "<r/>", "ConsultarNfsePorRps", {},
         Pedido({{"//identificacaoRps", "31"}, {"//identificacaoPrestador", "11222333000181"},
                 {"//*[text()='A']", "<none>"}})},
        {"invoice query: one date alone gives no period", "ConsultarNFSeServicoPrestado",
         {{"NumeroNFSe", "12"}, {"DataInicial", "2024-01-01"}, {"DataFinal", ""}, {"TomadorCPFCNPJ", "12345678909"}},
         "<r/>", "ConsultarNfse", {},
         Pedido({{"//numeroNfse", "12"}, {"//dataInicial", "<none>"}, {"//identificacaoTomador", "12345678909"},
                 {"//identificacaoIntermediario", "<none>"}})},
        {"invoice query by period and intermediary", "ConsultarNFSeServicoPrestado",
         {{"NumeroNFSe", ""}, {"DataInicial", "2024-01-01"}, {"DataFinal", "2024-01-31"}, {"TomadorCPFCNPJ", ""},
          {"IntermediarioCPFCNPJ", "99888777000166"}},
         "<r/>", "ConsultarNfse", {},
         Pedido({{"//numeroNfse", "<none>"}, {"//dataFinal", "2024-01-31"},
                 {"//identificacaoIntermediario", "99888777000166"}})},
        {"cancellation without a motive: unsigned, no password", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"Senha", "s3gr3d0"}, {"MotivoCancelamento", ""}}, "<r/>", "CancelarNfse", {},
         [&](const std::string& r) {
             // Pedido returns a function, which is called at once so that the absence of the
             // password can be checked in the same case.
             Pedido({{"//numeroNfse", "55"}, {"//motivoCancelamento", "<none>"},
                     {"//*[local-name()='Signature']", "<none>"}})(r);
             // The whole body is searched, not one element, so the password may not turn up under
             // any name.
             EXPECT_EQ(server_.Requests().at(0).body.find("s3gr3d0"), std::string::npos);
         }},
        {"unified cancellation: number of the key, motive of the Extras", "CancelarNota_ViaProxy",
         {{"ChaveNota", "56_X"}, {"Extras", "Senha=s3gr3d0;MotivoCancelamento=Erro <de> valor"}}, "<r/>",
         "CancelarNfse", {},
         [&](const std::string& r) {
             // The invoice number is the part of the key before the underscore, so 56_X cancels
             // 56.
             Pedido({{"//numeroNfse", "56"}, {"//motivoCancelamento", "Erro <de> valor"}})(r);
             EXPECT_EQ(server_.Requests().at(0).body.find("s3gr3d0"), std::string::npos);
         }},
        {"synchronous send refused", "EnviarSincrono_ViaProxy", {{"XML", Lote()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, "Envio Síncrono de NFS-e não disponível para este padrão"},
        {"print link: CNPJ first, the id second, encoded", "ObterLinkImpressaoNfse", {{"XML", nota}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "https://nfse.example/imprimir?cnpj=11222333000181&id=ab+7"); }},
        {"print link without an id", "ObterLinkImpressaoNfse", {{"XML", "<notasFiscais/>"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "Erro ao obter o Id da Nota"},
        {"character fix: an escaped document unwrapped, its free texts kept escaped", "CorrigirCaracteresXml",
         {{"XML", "<r>&lt;Rps&gt;&lt;RazaoSocial&gt;A &amp;lt;B&amp;gt;&lt;/RazaoSocial&gt;&lt;Numero&gt;1&lt;/Numero&gt;"
                  "&lt;/Rps&gt;</r>"}},
         "", "", {},
         [](const std::string& r) {
             // The document was the escaped text of the r element. After the fix it is the
             // document itself, with Rps as its root.
             EXPECT_EQ(NodeText(r, "/Rps/Numero"), "1") << r;
             // The input holds A &amp;lt;B&amp;gt;, which unwrapping turns into A &lt;B&gt;. Left
             // like that, a parser would read A <B>. The expected text still shows the references,
             // so the fix has to escape this field once more after unwrapping it.
             EXPECT_EQ(NodeText(r, "/Rps/RazaoSocial"), "A &lt;B&gt;") << r;
         }},
        {"character fix of a broken document gives nothing", "CorrigirCaracteresXml", {{"XML", "<Rps><Numero>1"}},
         "", "", {}, [](const std::string& r) { EXPECT_EQ(r, ""); }},
    };
    RodarTodos(casos);
}

TEST_F(ElTest, ThePrintLinkNeedsTheCitysPatternAndTheCnpj) {
    // Renaming the key leaves its value in the file but makes the lookup of LinkImpressao fail.
    MudarChave("LinkImpressao=", "SemLink=");
    EXPECT_THROW(
        {
            try {
                // EXPECT_THROW checks the type alone, so the inner handler compares the message
                // first and then throws again. Without the second throw the outer check would see
                // no exception and fail.
                Run("ObterLinkImpressaoNfse", {{"XML", "<idNota>1</idNota>"}});
            } catch (const EkvoNFSeException& e) {
                EXPECT_STREQ(e.what(), "Campo \"LinkImpressao\" não informado para esse Município no NFSeLocais.ini");
                throw;
            }
        },
        EkvoNFSeException);
}

TEST_F(ElTest, TheSendCarriesThePasswordOutOfTheLogsAndLeavesCnpjNumberPointers) {
    // Without UsarHashAutenticacao no authentication is expected, so the hash passed here plays no
    // part.
    ResponderEnvio("");
    const std::string r = Run("Enviar_ViaProxy", {{"XML", Lote()}, {"Extras", "Senha=pw&7x"}});
    // The command returns the bare protocol number taken from the service's answer, not the
    // answer's XML.
    EXPECT_EQ(r, "PR-9");
    ASSERT_EQ(server_.Requests().size(), 1u) << "no AutenticarContribuinte without UsarHashAutenticacao";
    const std::string corpo = server_.Requests()[0].body;
    // With no hash in use the password itself travels in this element. Its ampersand has to be
    // escaped in the request to be read back whole.
    EXPECT_EQ(NodeText(corpo, "//hashIdentificador"), "pw&7x") << corpo;
    EXPECT_EQ(NodeText(corpo, "//identificacaoPrestador"), "11222333000181");
    // The batch travels as text and is the document the schema takes.
    const std::string lote = NodeText(corpo, "//arquivo");
    // Reading the arquivo element has already undone one level of escaping, so its text can be
    // parsed as a document of its own.
    EXPECT_EQ(NodeText(lote, "//*[local-name()='NumeroLote']"), "7") << lote;
    // The batch is expected without signatures, hence the count of zero and the empty list of
    // signed elements.
    EXPECT_TRUE(DocumentoDoProvedorValido(dir_, lote, "ABRASF204/nfse_v2-04.xsd", 0, {}));
    EXPECT_TRUE(ForaDoLogDeEnvio("pw&7x"));
    // Inside an XML log the password would stand in its escaped form, which a search for the raw
    // text alone would miss.
    EXPECT_TRUE(ForaDoLogDeEnvio("pw&amp;7x"));
    EXPECT_NE(engine_->UltimoLogEnvio().find("_7_"), std::string::npos) << "logs named by the batch number";

    // One pointer file per RPS, CNPJ_number, holding the request log; the print register reads it back.
    for (const char* numero : {"1", "2"}) {
        const std::string ponteiro = dir_ + "XmlImpressao/11222333000181_" + numero + ".txt";
        ASSERT_TRUE(rtl::FileExists(ponteiro)) << ponteiro;
        // The pointer's content is the path of a log, trimmed before use because of possible white
        // space around it.
        EXPECT_TRUE(rtl::FileExists(rtl::Trim(rtl::ReadFileBytes(ponteiro))));
    }
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    // No request log is passed in, so the register has to find it through the pointer named by the
    // CNPJ and the answer's rpsNumero, here 11222333000181_2.txt.
    const std::string registro =
        Run("GerarRegisterXml",
            {{"XML", "<resposta><notasFiscais><numeroNfse>301</numeroNfse><rpsNumero>2</rpsNumero></notasFiscais>"
                     "</resposta>"},
             {"RpsLogEnvio", ""}});
    // The second RPS of the batch is expected, which shows that the register matches by number and
    // does not simply take the first.
    EXPECT_EQ(NodeText(registro, "//Registro/Rps/IdentificacaoRps/Numero"), "2") << registro;
    // The provider's notasFiscais element appears in the register as Nfse, and the check after
    // this one makes sure that no copy is left under the old name.
    EXPECT_EQ(NodeText(registro, "//Registro/Nfse/numeroNfse"), "301") << registro;
    EXPECT_EQ(CountNodes(registro, "//notasFiscais"), 0) << registro;
}

TEST_F(ElTest, TheHashComesFromTheProviderFirst) {
    // Replacing the collection's line with itself plus a second line adds the setting right next
    // to it.
    MudarChave("CollectionName=El", "CollectionName=El\nUsarHashAutenticacao=true");
    struct Caso {
        const char* nome;
        const char* extras;
        const char* senha;  // the "senha" element of the authentication; nullptr: none
    };
    // An empty Senha in the Extras is accepted when the hash comes from the provider. The
    // authentication then leaves the senha element out instead of sending it empty.
    for (const Caso& c : {Caso{"with a password", "Senha=pw1", "pw1"}, Caso{"without one", "Senha=", nullptr}}) {
        SCOPED_TRACE(c.nome);
        ResponderEnvio("H4SH-1");
        EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", Lote()}, {"Extras", c.extras}}), "PR-9");
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        // The order matters: the authentication has to come first because the batch carries the
        // hash that it returns.
        ASSERT_EQ(pedidos.size(), 2u);
        EXPECT_EQ(NodeText(pedidos[0].body, "//identificacaoPrestador"), "11222333000181");
        EXPECT_EQ(CountNodes(pedidos[0].body, "//senha"), c.senha ? 1 : 0);
        // A null pointer cannot be compared as text, so the password is read only in the case that
        // has one.
        if (c.senha) {
            EXPECT_EQ(NodeText(pedidos[0].body, "//senha"), c.senha);
        }
        // The hash takes the place in hashIdentificador that the password has when no hash is
        // used.
        EXPECT_EQ(NodeText(pedidos[1].body, "//hashIdentificador"), "H4SH-1");
        EXPECT_TRUE(ForaDoLogDeEnvio("H4SH-1"));
    }
    // A hash made of one space counts as none. The send must stop after the authentication, so one
    // request is recorded and the batch stays at home.
    ResponderEnvio(" ");
    EXPECT_THROW(Run("Enviar_ViaProxy", {{"XML", Lote()}, {"Extras", "Senha=pw1"}}), EkvoNFSeException);
    EXPECT_EQ(server_.Requests().size(), 1u) << "no batch without a hash";
}

TEST_F(ElTest, TheSendIsRefusedWithoutAPasswordOrInHomologation) {
    ResponderEnvio("");
    // With no Senha in the Extras and no hash setting there is nothing to identify the sender
    // with, so the parameter check refuses the send.
    EXPECT_THROW(Run("Enviar_ViaProxy", {{"XML", Lote()}, {"Extras", ""}}), EkvoNFSeCheckParams);
    engine_->SetAmbiente(akHomologacao);
    // The explicit failure is needed because a send that went through would otherwise leave the
    // test passing. An exception of another type is not caught here and fails the test by itself.
    try {
        Run("Enviar_ViaProxy", {{"XML", Lote()}, {"Extras", "Senha=pw"}});
        ADD_FAILURE() << "sent in homologation";
    } catch (const EkvoNFSeProxyException& e) {
        // Searching backwards from position 0 can match only at the start, so this compares the
        // first line of the message and leaves the rest open.
        EXPECT_EQ(std::string(e.what()).rfind("Não existem servidores de Homologação para esse município.\r\n", 0), 0u);
    }
    // The refusal has to come before any contact with the service, the authentication included.
    EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace kvo::testing
