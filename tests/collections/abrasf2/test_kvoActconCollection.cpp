// The Actcon collection as its case table against the fake municipality, plus the cases that
// need code: the table order, the city's addresses in the signed batch (xmlsec1, the 2.04
// schema), the header by layout version, the "A8" success, the register and the print link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoActconCollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// Checks that the Actcon collection replaces the provider's generic addresses by those of the
// city, and that refusals, answers, register and print link follow the city's settings. The
// constants here are the addresses that must appear in a request or must be gone from it. SetUp
// writes the settings, MudarChave edits their text during a test, and the next command works with
// the edited text. A batch is signed first and sent afterwards; the tests then read the posted
// body from the server's record and verify schema and signatures on it.
constexpr const char* kNsCidade = "http://cidade.test/nfse";
constexpr const char* kWsdlGenerico = "http://provedor/webservices/2.04/nfse.wsdl";
constexpr const char* kEsquemaGenerico = "http://provedor/webservices/2.04/nfse_v204.xsd";

class ActconTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        // The data documents are in the ABRASF namespace (the city's "WSDL" address), so the
        // schema and the signatures are checked as a service does; the operation element is in
        // the city's own namespace, which no published ABRASF description has.
        UsarColecao("Actcon", std::string("NameSpaceCidadeProducao=") + kNsCidade + "\nWsdlCidadeProducao=" +
                                  kAbrasf204Ns + "\nNameSpaceCidade=cidadeteste\nVersao=2.04\n" +
                                  "CampoImpressao_QRCode=https://nfse.cidade.test/imprimir?x=1\n");
        server_.CheckAbrasfRequests(false);
    }

    // The fixture batch as the provider's generation writes it: the generic schema address.
    static std::string LoteGenerico() {
        // All occurrences are replaced, because the ABRASF address is also the city's configured
        // one: any left over would already look converted, and the signing step would have less to
        // prove.
        return rtl::StringReplace(LoteSincrono(), kAbrasf204Ns, kEsquemaGenerico, rtl::rfReplaceAll);
    }

    std::string UltimoPedido() {
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        // With nothing posted the result is an empty string, so an assertion that looks for
        // content fails normally; back() on an empty vector would be undefined behaviour.
        return pedidos.empty() ? std::string() : pedidos.back().body;
    }
};

TEST_F(ActconTest, TheTableIsTheAbrasf22OneWithItsSixteenRowsInOrder) {
    // Eleven commands stay in their base order and the sixteen of this collection follow, 27 in
    // all. The list is compared whole, so an extra or moved command fails.
    std::vector<std::string> esperado{"GerarXMLPorRQ4",       "CorrigirXml",
                                      "ConsultarLoteRPS",     "ConsultarNfseServicoTomado",
                                      "RetornaChave",         "RetornaCampoComum",
                                      "ExtractEscapedContent", "CorrigirCaracteresXml",
                                      "ConsultarNotasTomadas", "AtualizarArquivosNFSe",
                                      "ConsultarNotasTomadas_ViaProxy"};
    for (const char* a :
         {"EnviarLoteRPS", "GerarRegisterXml", "RetornaStringQuebraDeLinha", "ConsultarNFSeServicoPrestado",
          "ConsultarNFSePorRPS", "CancelarNFSe", "AssinarXML_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy",
          "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy", "ConsultarLote_ViaProxy",
          "GerarXMLPorRQ4_ViaProxy", "ObterLinkImpressaoNfse", "ObterPdfExporta"})
        esperado.push_back(a);
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
}

TEST_F(ActconTest, TheCaseTable) {
    // A path prefix to which the rows append a condition. For invoice 55 both NumeroNfseInicial
    // and NumeroNfseFinal must be 55, a range of one invoice.
    const std::string faixa = "//*[local-name()='Faixa']/*";
    // In the refused generation row EnvioSincrono stands second in the Extras, after a semicolon,
    // and must still be found. In the cancellation row the code " 0 " has to lose its blanks
    // before it can be recognised as 0 and turned into 1, and the empty CodigoMunicipioIBGE gives
    // way to 3131307 from the Extras.
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão"},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"asynchronous generation refused", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", "x.rq4"}, {"Extras", "Outro=1;EnvioSincrono=false"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Geração de Xml Assíncrono não suportado pelo padrão Actcon."},
        {"query by number: the range of one number, page 1, the city's namespace", "ConsultarNFSeServicoPrestado",
         {{"NumeroNFSe", "55"}}, "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa",
         {{faixa + "[local-name()='NumeroNfseInicial']", "55"},
          {faixa + "[local-name()='NumeroNfseFinal']", "55"},
          {"//*[local-name()='Pagina']", "1"},
          {"//*[local-name()='Prestador']//*[local-name()='Cnpj']", "11222333000181"}}},
        {"query by RPS", "ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "3"},
          {"//*[local-name()='Prestador']//*[local-name()='Cnpj']", "11222333000181"}}},
        {"query by RPS: the escaped answer opened, an entity escaped twice kept as one", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "3"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta>&lt;![CDATA[&lt;Nota&gt;A &amp;amp; B&lt;/Nota&gt;]]&gt;</ConsultarNfseRpsResposta>",
         "ConsultarNfsePorRps", {},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "//*[local-name()='Nota']"), "A & B") << r; }},
        {"cancellation: code 0 becomes 1, municipality from the Extras", "CancelarNFSe",
         {{"NumeroNFSe", "77"}, {"CodigoCancelamento", " 0 "}, {"CodigoMunicipioIBGE", ""},
          {"Extras", "CodigoMunicipio=3131307"}},
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='CodigoCancelamento']", "1"},
          {"//*[local-name()='CodigoMunicipio']", "3131307"},
          {"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='Cnpj']", "11222333000181"}}},
    };
    // The escaped answer row needs exactly one decoding: it turns the doubly escaped ampersand
    // into a singly escaped one inside the CDATA, and the parse of Nota then reads "A & B". A
    // second decoding would leave a bare ampersand, which is not well-formed.
    RodarTodos(casos);
}

// Every query and the cancellation go out in the city's namespace with the environment word, their
// data valid against the 2.04 schema; the cancellation's signature verifies where it stands.
TEST_F(ActconTest, QueriesAndTheCancellationCarryTheCityAddresses) {
    // Adds a key by replacing the text "Versao=" with the new line followed by "Versao=" again,
    // which leaves the value 2.04 in place. Later tests add their keys in the same way.
    MudarChave("Versao=", "TagDocumentoPrestador=1\nVersao=");
    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe", {{"NumeroNFSe", "77"}, {"CodigoCancelamento", "2"}, {"Extras", ""}});
    const std::string pedido = UltimoPedido();
    // The namespace is part of the path because the local name alone would also match an operation
    // in the ABRASF namespace. The two attributes checked next carry the environment word and the
    // value of the NameSpaceCidade key.
    EXPECT_EQ(CountNodes(pedido, "//*[local-name()='CancelarNfseRequest' and namespace-uri()='" + std::string(kNsCidade) + "']"), 1);
    EXPECT_EQ(NodeText(pedido, "//*[local-name()='CancelarNfseRequest']/@*[local-name()='ambiente']"), "nfseserv");
    EXPECT_EQ(NodeText(pedido, "//*[local-name()='CancelarNfseRequest']/@*[local-name()='cidade']"), "cidadeteste");
    EXPECT_TRUE(UltimoPedidoNoEsquema("ABRASF204/nfse_v2-04.xsd"));
    EXPECT_TRUE(AssinaturasValidas(DataPart(pedido), 1));

    Run("ConsultarNFSeServicoPrestado", {{"NumeroNFSe", "55"}});
    EXPECT_TRUE(UltimoPedidoNoEsquema("ABRASF204/nfse_v2-04.xsd"));
    Run("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}});
    EXPECT_TRUE(UltimoPedidoNoEsquema("ABRASF204/nfse_v2-04.xsd"));
}

// The signing puts the city's addresses in before signing, so what is posted verifies; the
// 2.04 and 2.01 layouts carry the provider header with the city's WSDL address, 2.02 none.
TEST_F(ActconTest, TheSignedSynchronousBatchGoesOutWithTheHeaderOfItsLayout) {
    // The batch starts with the generic schema address. Namespaces belong to the canonical form
    // that is digested, so replacing the address after signing would break the signatures. Valid
    // signatures together with the absence of the old address show that the replacement came
    // first.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteGenerico()}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_EQ(assinado.find(kEsquemaGenerico), std::string::npos);

    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
        "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse>"
        "</EnviarLoteRpsSincronoResposta>";
    struct Caso {
        const char* versao;
        bool comCabecalho;
    };
    for (const Caso& c : {Caso{"2.04", true}, Caso{"2.01", true}, Caso{"2.02", false}}) {
        SCOPED_TRACE(c.versao);
        // MudarChave works on the text, and "Versao=2.04" begins with "Versao=2.0". For 2.01 the
        // line becomes "Versao=2.01", and a new line "X=4" takes the leftover digit. The call at
        // the end of the round turns this back into "Versao=2.04", so each round starts from the
        // same text.
        MudarChave("Versao=2.0", std::string("Versao=") + c.versao + "\nX=");
        Responder(resposta);
        Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}});
        const std::string pedido = UltimoPedido();
        EXPECT_EQ(CountNodes(pedido, "//*[local-name()='RecepcionarLoteRpsRequest' and namespace-uri()='" +
                                         std::string(kNsCidade) + "']"),
                  1);
        EXPECT_EQ(pedido.find(kWsdlGenerico), std::string::npos);
        EXPECT_EQ(pedido.find("nfseCabecMsg") != std::string::npos, c.comCabecalho);
        if (c.comCabecalho) {
            EXPECT_NE(pedido.find(std::string("xmlns=\"") + kAbrasf204Ns), std::string::npos);
        }
        EXPECT_TRUE(UltimoPedidoNoEsquema("ABRASF204/nfse_v2-04.xsd"));
        EXPECT_TRUE(AssinaturasValidas(DataPart(pedido), 3));
        MudarChave(std::string("Versao=") + c.versao + "\nX=", "Versao=2.0");
    }
}

TEST_F(ActconTest, AnUnknownLayoutVersionPostsNothing) {
    MudarChave("Versao=2.04", "Versao=3.00");
    // Signing still works with version 3.00; the send is what examines the version. The empty
    // request list afterwards shows that it does so before the post.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteGenerico()}});
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("EnviarSincrono_ViaProxy", {{"XML", assinado}}); }),
              "Versão do layout da cidade não suportada pelo padrão Actcon: \"3.00\". Verifique a chave Versao da "
              "cidade (2.01, 2.02 ou 2.04).");
    EXPECT_TRUE(server_.Requests().empty());
}

// "A8" with the issued invoice is a success; "A8" alone, or "a8", stays a failure.
TEST_F(ActconTest, ErrorA8WithAnIssuedInvoiceIsASuccess) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteGenerico()}});
    const auto resposta = [](const char* codigo, bool comNota) {
        return std::string("<EnviarLoteRpsSincronoResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>") + codigo +
               "</Codigo><Mensagem>m</Mensagem></MensagemRetorno></ListaMensagemRetorno>" +
               (comNota ? "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>9</Numero></InfNfse></Nfse></CompNfse>"
                          "</ListaNfse>"
                        : "") +
               "</EnviarLoteRpsSincronoResposta>";
    };
    struct Caso {
        const char* codigo;
        bool comNota;
        bool sucesso;
    };
    // The three cases separate the conditions: code and invoice together give success, the code
    // without an invoice does not, and "a8" with an invoice does not either, so the code is
    // compared with its letter case.
    for (const Caso& c : {Caso{"A8", true, true}, Caso{"A8", false, false}, Caso{"a8", true, false}}) {
        SCOPED_TRACE(std::string(c.codigo) + (c.comNota ? " with invoice" : ""));
        Responder(resposta(c.codigo, c.comNota));
        const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", "Cabecalho=true"}});
        if (c.sucesso) {
            EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
        } else {
            // A failed send returns a text starting with "-1" even though Cabecalho=true was asked
            // for, so this branch compares text and does not look for a header.
            EXPECT_TRUE(rtl::StartsStr("-1", r)) << r;
        }
    }
}

TEST_F(ActconTest, TheTestEnvironmentIsRefusedUnlessTheCityHasTestServers) {
    // In production the key is not read: a value that is no Boolean does not matter.
    MudarChave("Versao=", "AmbienteHomologacaoHabilitado=talvez\nVersao=");
    Responder("<ConsultarNfseRpsResposta/>");
    EXPECT_NO_THROW(Run("ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}));

    MudarChave("AmbienteHomologacaoHabilitado=talvez", "AmbienteHomologacaoHabilitado=0");
    engine_->SetAmbiente(akHomologacao);
    // The query above has already posted. Clearing the record lets the final check mean that none
    // of the four refused commands sent anything.
    server_.ClearRequests();
    for (const char* alias : {"EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNota_ViaProxy",
                              "ConsultarNFSePorRPS_ViaProxy"}) {
        SCOPED_TRACE(alias);
        // The commands get no parameters at all and must still give the environment message, so
        // the refusal comes before any complaint about missing parameters.
        EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { Run(alias, {}); }),
                  "Não existem servidores de Homologação para esse município.\r\n"
                  "Para testar a comunicação, utilize as seguintes configurações:\r\n"
                  "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao");
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ActconTest, ThePrintLinkIsTheCityBaseWithTheInvoiceId) {
    const std::string nota = "<CompNfse><Nfse><InfNfse Id=\"N 1\"><Numero>9</Numero></InfNfse></Nfse></CompNfse>";
    // The base address already has a query, so the Id is joined with an ampersand, and the blank
    // in "N 1" becomes a plus sign.
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", nota}}), "https://nfse.cidade.test/imprimir?x=1&ID=N+1");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] {
                  Run("ObterLinkImpressaoNfse", {{"XML", "<CompNfse><Nfse><InfNfse/></Nfse></CompNfse>"}});
              }),
              "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    // An ftp address is refused although the XML is good, with the same message as for an invoice
    // without an Id.
    MudarChave("CampoImpressao_QRCode=https://", "CampoImpressao_QRCode=ftp://");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", nota}}); }),
              "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
}

TEST_F(ActconTest, TheLineBreakIsSwitchedOffByTheCity) {
    MudarChave("Versao=", "TemQuebraDeLinha=0\nVersao=");
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "");
}

// The register finds the RPS without its series, and renames the cancellation elements.
TEST_F(ActconTest, TheRegisterFindsTheRpsWithoutItsSeriesAndRenamesTheCancellation) {
    // The logged batch loses its series while the answer still has series A, so a search by number
    // and series would find nothing. The declaration in the answer has no Id, so the R2 expected
    // in the register can come from the log alone, which proves that RPS number 2 was matched
    // there.
    const std::string log = rtl::StringReplace(LoteSincrono(), "<Serie>A</Serie>", "", rtl::rfReplaceAll);
    const std::string consulta =
        "<ConsultarNfseRpsResposta><CompNfse><Nfse><InfNfse Id=\"N1\"><Numero>101</Numero>"
        "<PrestadorServico><IdentificacaoPrestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
        "</IdentificacaoPrestador></PrestadorServico><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>2</Numero>"
        "<Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps><Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj>"
        "</CpfCnpj></Prestador></InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico></InfNfse></Nfse>"
        "<NfseCancelamento><Confirmacao><PedidoCancelamento><InfPedidoCancelamento/></PedidoCancelamento>"
        "</Confirmacao></NfseCancelamento></CompNfse></ConsultarNfseRpsResposta>";
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string registro = Run("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", log}});
    EXPECT_EQ(NodeText(registro, "//*[local-name()='Rps']//*[local-name()='InfDeclaracaoPrestacaoServico']/@Id"),
              "R2")
        << registro;
    // The angle brackets matter: the answer also has InfPedidoCancelamento, which contains the old
    // name and must not trip this check.
    EXPECT_EQ(registro.find("<PedidoCancelamento>"), std::string::npos) << registro;
    EXPECT_NE(registro.find("<Pedido>"), std::string::npos) << registro;
}

}  // namespace
}  // namespace kvo::testing
