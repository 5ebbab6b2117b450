// The NFSeBrasil collection: its table, the city's namespaces and addresses in every request, the
// synchronous send by layout version (an unknown one refused), the pointer-file keys, the "A8"
// answer, the homologation guard, the print link and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoNFSeBrasilCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// A city whose addresses are the ABRASF ones, so the test municipality checks every request in
// full; no Versao key when aVersao is empty.
std::string ChavesCidade(const std::string& aVersao, const std::string& aChaves = "") {
    // aChaves is appended as it stands, so callers end each key with its own newline. An empty
    // aVersao drops the whole line instead of writing "Versao=", which is how the version test
    // reaches a city without that key.
    return "NameSpaceCidadeProducao=http://nfse.abrasf.org.br\nNameSpaceCidadeHomologacao=http://nfse.abrasf.org.br\n"
           "WsdlCidadeProducao=http://www.abrasf.org.br/nfse.xsd\nWsdlCidadeHomologacao=http://www.abrasf.org.br/"
           "nfse.xsd\nNameSpaceCidade=teste\nTagDocumentoPrestador=1\n" +
           (aVersao.empty() ? std::string() : "Versao=" + aVersao + "\n") + aChaves;
}

class NFSeBrasilTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("NFSeBrasil", ChavesCidade("2.04"));
        engine_->SetInscricaoMunicipal("4455");
    }

    // Returns the request of the last command, which must be the only one recorded. EXPECT is used
    // because a function that returns a value cannot hold an ASSERT. With no request an empty
    // record comes back, so the test fails without reading past the end of the vector.
    const RecordedRequest Pedido() {
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        EXPECT_EQ(pedidos.size(), 1u);
        return pedidos.empty() ? RecordedRequest{} : pedidos[0];
    }

    // aExtra goes after NumeroLote, inside a root whose default namespace is the ABRASF one, so
    // kNota and the text of Erro inherit that namespace here.
    std::string RespostaSincrona(const std::string& aExtra = "") {
        return "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>" +
               aExtra + "</EnviarLoteRpsSincronoResposta>";
    }
};

const std::string kNota = "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse></CompNfse></ListaNfse>";

std::string Erro(const std::string& aCodigo) {
    return "<ListaMensagemRetorno><MensagemRetorno><Codigo>" + aCodigo +
           "</Codigo><Mensagem>m</Mensagem></MensagemRetorno></ListaMensagemRetorno>";
}

// Both sides are lists compared in order, so a command that is missing, added or moved fails the
// test.
TEST_F(NFSeBrasilTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "GerarRegisterXml", "RetornaStringQuebraDeLinha",
                                   "ConsultarNFSeServicoPrestado", "ConsultarNFSePorRPS", "CancelarNFSe",
                                   "AssinarXML_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy",
                                   "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy",
                                   "ConsultarLote_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "ObterLinkImpressaoNfse",
                                   "ObterPdfExporta"}));
}

TEST_F(NFSeBrasilTest, TheCaseTable) {
    // Refused operations leave the answer, the action and the XPath checks empty and give the
    // exception with its exact message. The query's answer arrives in an escaped CDATA section,
    // which must be gone from the result. The cancellation gets CodigoCancelamento=0 in its Extras
    // and must send 1, in an order whose Id is C1.
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão"},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"asynchronous generation refused", "GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", "x.rq4"}, {"Extras", ""}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeEnvioAssincronoInexistente>,
         "Geração de Xml Assíncrono não suportado pelo padrão NFSeBrasil."},
        {"query by RPS in the city's namespaces", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "12"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", ""}},
         "<ConsultarNfseRpsResposta>&lt;![CDATA[<CompNfse/>]]&gt;</ConsultarNfseRpsResposta>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "12"},
          {"//*[local-name()='Prestador']//*[local-name()='Cnpj']", "11222333000181"},
          {"//*[local-name()='InscricaoMunicipal']", "4455"}},
         [](const std::string& r) { EXPECT_EQ(r.find("CDATA"), std::string::npos) << r; }},
        {"cancellation: code 0 sent as 1, signed pedido", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55"}, {"Extras", "CodigoCancelamento=0"}}, "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "55"},
          {"//*[local-name()='CpfCnpj']/*[local-name()='Cnpj']", "11222333000181"},
          {"//*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='CodigoCancelamento']", "1"}}},
        {"print link without an address setting", "ObterLinkImpressaoNfse",
         {{"XML", "<CompNfse><Nfse><InfNfse Id=\"N7\"/></Nfse></CompNfse>"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCheckParams>, "Erro ao obter o link da nfse. Verifique o parâmetro Xml."},
    };
    RodarTodos(casos);
    // The city word and the path word travel beside the operation.
    Responder("<CancelarNfseResposta/>");
    Run("CancelarNFSe", {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "2"}, {"CodigoMunicipioIBGE", ""}});
    // The word teste is the NameSpaceCidade of ChavesCidade. The pair is searched as plain text
    // because it travels in an XML comment, which the table's element checks do not see.
    EXPECT_NE(Pedido().body.find("<!--teste/nfseserv-->"), std::string::npos) << Pedido().body;
}

// The range of the query of services provided is our shape (no schema of the provider ships), so
// it is checked for its parts only.
TEST_F(NFSeBrasilTest, TheUnifiedQueryAsksForTheNumberAsARange) {
    server_.CheckAbrasfRequests(false);
    Responder("<ConsultarNfseServicoPrestadoResposta>" + kNota + "</ConsultarNfseServicoPrestadoResposta>");
    // One number becomes a range with equal ends: NumeroNota=31 must give NumeroNfseInicial 31 and
    // NumeroNfseFinal 31, on page 1.
    const std::string r = Run("ConsultarNota_ViaProxy", {{"NumeroNota", "31"}, {"Extras", ""}});
    EXPECT_NE(r.find("<Numero>101</Numero>"), std::string::npos) << r;
    const std::string dados = DataPart(Pedido().body);
    EXPECT_EQ(NodeText(dados, "//*[local-name()='NumeroNfseInicial']"), "31") << dados;
    EXPECT_EQ(NodeText(dados, "//*[local-name()='NumeroNfseFinal']"), "31");
    EXPECT_EQ(NodeText(dados, "//*[local-name()='Pagina']"), "1");
    EXPECT_EQ(NodeText(dados, "//*[local-name()='Prestador']//*[local-name()='Cnpj']"), "11222333000181");
    // A count of 1 on the root step means that the root itself is in this namespace. The value
    // comes from the Wsdl keys of ChavesCidade; its NameSpace keys hold another address.
    EXPECT_EQ(CountNodes(dados, "/*[namespace-uri()='http://www.abrasf.org.br/nfse.xsd']"), 1);
}

// Without its keys a city gets its lower-case name everywhere: placeholders and the generic
// addresses of a ready-made batch alike.
TEST_F(NFSeBrasilTest, ACityWithoutItsKeysGetsItsNameEverywhere) {
    UsarColecao("NFSeBrasil", "Versao=2.04\n");
    server_.CheckAbrasfRequests(false);
    // This form is two letters shorter than the testenfsebrasil that the version refusal quotes
    // for a city without Versao, so the two literals cannot be swapped.
    const std::string cidade = "testenfsebras";
    Responder("<ConsultarNfseRpsResposta/>");
    Run("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}});
    const RecordedRequest consulta = Pedido();
    // The name has to appear in three places: the namespace of the operation element, the comment
    // with the path word, and the root of the document carried inside.
    EXPECT_EQ(CountNodes(consulta.body, "//*[namespace-uri()='" + cidade + "' and local-name()='ConsultarNfsePorRpsRequest']"),
              1) << consulta.body;
    EXPECT_NE(consulta.body.find("<!--" + cidade + "/nfseserv-->"), std::string::npos) << consulta.body;
    EXPECT_EQ(CountNodes(DataPart(consulta.body), "/*[namespace-uri()='" + cidade + "']"), 1);

    // With both signing switches off, the result shows the change of namespace alone: the batch's
    // generic address must have become the city's name on the root.
    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    MudarChave("GerarAssinaturaXml=1", "GerarAssinaturaXml=0");
    const std::string lote = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    EXPECT_EQ(CountNodes(lote, "/*[namespace-uri()='" + cidade + "']/*[local-name()='LoteRps']"), 1) << lote;
}

TEST_F(NFSeBrasilTest, TheSynchronousSendByLayoutVersion) {
    // cabecalho tells whether the envelope must carry nfseCabecMsg: 2.01 and 2.04 do, 2.02 does
    // not.
    const struct {
        const char* versao;
        bool cabecalho;
    } casos[] = {{"2.01", true}, {"2.04", true}, {"2.02", false}};
    // Signed once under the keys of SetUp and sent under each version below. The three signatures
    // fit the batch's two RPS plus the batch itself. ASSERT stops here on a bad signature, since
    // the later signature checks would then say nothing about the send.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    for (const auto& c : casos) {
        SCOPED_TRACE(c.versao);
        UsarColecao("NFSeBrasil", ChavesCidade(c.versao, "TargetNamespace=http://nfse.abrasf.org.br\n"));
        // The provider's header (versao 1.00, or none in 2.02) is not the ABRASF 2.04 one.
        server_.CheckAbrasfRequests(false);
        Responder(RespostaSincrona(kNota));
        const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", "Cabecalho=true"}});
        EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
        const RecordedRequest pedido = Pedido();
        EXPECT_EQ(pedido.SoapAction(), "http://nfse.abrasf.org.br/RecepcionarLoteRpsSincrono");
        EXPECT_EQ(CountNodes(pedido.body, "//*[local-name()='RecepcionarLoteRpsSincronoRequest']"), 1) << pedido.body;
        EXPECT_EQ(CountNodes(pedido.body, "//*[local-name()='nfseCabecMsg']"), c.cabecalho ? 1 : 0) << pedido.body;
        // The signatures must still verify once the document is out of the envelope, so wrapping
        // it may not alter the signed content. The 2.04 schema serves for all three versions, as
        // the same batch is sent in each.
        EXPECT_TRUE(AssinaturasValidas(DataPart(pedido.body), 3));
        EXPECT_TRUE(UltimoPedidoNoEsquema("ABRASF204/nfse_v2-04.xsd"));
        // The unified send must not leave EnvioSincrono switched on in the engine's EnviarLoteRPS
        // command, or a later direct call could inherit the synchronous mode.
        EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("EnvioSincrono"), "false");
    }

    // An unknown version and a missing one are both refused, but the message quotes different
    // words: 2.03 for the first, the city's name for the second.
    for (const char* versao : {"2.03", ""}) {
        SCOPED_TRACE(versao);
        UsarColecao("NFSeBrasil", ChavesCidade(versao));
        Responder(RespostaSincrona(kNota));
        const std::string chave = *versao ? versao : "testenfsebrasil";
        EXPECT_EQ(MessageOf<EkvoNFSeException>(
                      [&] { Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}}); }),
                  "Versão \"" + chave +
                      "\" do padrão NFSeBrasil não suportada: informe Versao=2.01, 2.02 ou 2.04 nas configurações "
                      "da cidade.");
        // An accepted answer was ready, so the empty list shows that the version is checked before
        // anything is sent.
        EXPECT_TRUE(server_.Requests().empty());
    }
}

TEST_F(NFSeBrasilTest, TheSynchronousActionIsTheCitysOrItsNamespaceAndEnvioSincronoIgnoresCase) {
    // Both keys are set to show which one wins: an action built from TargetNamespace would be
    // x/RecepcionarLoteRpsSincrono, yet the city's own urn:acao must go out.
    UsarColecao("NFSeBrasil",
                ChavesCidade("2.04", "TargetNamespace=x\nSoapActionRecepcionarLoteRpsSincrono=urn:acao\n"));
    server_.CheckAbrasfRequests(false);
    Responder(RespostaSincrona(kNota));
    Run("EnviarLoteRPS", {{"XML", LoteSincrono()}, {"EnvioSincrono", "TRUE"}});
    EXPECT_EQ(Pedido().SoapAction(), "urn:acao");
}

TEST_F(NFSeBrasilTest, AnA8AnswerWithItsInvoiceIsASuccess) {
    server_.CheckAbrasfRequests(false);
    // Code A8 and an invoice are needed together. A8 alone stays an error, and an invoice beside
    // another code, such as E1, does not turn the answer into a success.
    const struct {
        const char* nome;
        std::string resposta;
        bool sucesso;
    } casos[] = {
        {"A8 with CompNfse", RespostaSincrona(Erro("A8") + kNota), true},
        {"A8 without CompNfse", RespostaSincrona(Erro("A8")), false},
        {"another code with CompNfse", RespostaSincrona(Erro("E1") + kNota), false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(c.resposta);
        const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}, {"Extras", "Cabecalho=true"}});
        // rfind with position 0 can match only at the start of the text, so a result of 0 means
        // that the answer begins with "-1;", the form of an error.
        if (c.sucesso)
            EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
        else
            EXPECT_EQ(r.rfind("-1;", 0), 0u) << r;
    }
}

TEST_F(NFSeBrasilTest, PointerFilesAreKeyedByDocumentNumberAndType) {
    // A cast to a reference throws std::bad_cast if the registered command is of another class,
    // which fails the test. The concrete class gives access to AntesEnvio alone, without a send.
    auto& envio = dynamic_cast<kvoNFSeBrasilCollection::TkvoEnviarLoteRPSNFSeBrasil&>(engine_->Comando("EnviarLoteRPS"));
    const std::string lote = LoteSincrono();
    rtl::TStringList chaves;
    envio.AntesEnvio(lote, chaves);
    // There is one key for each RPS of the batch: document, number and type, without the series.
    // 11222333000181_1_1 is therefore number 1 of type 1.
    ASSERT_EQ(chaves.Count(), 2);
    EXPECT_EQ(chaves[0], "11222333000181_1_1");

    const std::string comCpf = rtl::StringReplace(lote, "<Cnpj>11222333000181</Cnpj>", "<Cpf>12345678909</Cpf>",
                                                  rtl::rfReplaceAll);
    // The same list goes in again and position 0 must hold the new key, so the call may not simply
    // append to what the list already had.
    envio.AntesEnvio(comCpf, chaves);
    EXPECT_EQ(chaves[0], "12345678909_1_1");

    const struct {
        const char* nome;
        std::string lote;
        std::string mensagem;
    } falhas[] = {
        {"neither CNPJ nor CPF",
         rtl::StringReplace(lote, "<Cnpj>11222333000181</Cnpj>", "", rtl::rfReplaceAll),
         "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ ou CPF do Prestador no XML de envio"},
        {"no type", rtl::StringReplace(lote, "<Tipo>1</Tipo>", "", rtl::rfReplaceAll),
         "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"Tipo\""},
    };
    for (const auto& f : falhas)
        EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { envio.AntesEnvio(f.lote, chaves); }), f.mensagem) << f.nome;
}

// The send writes the pointer files by document, number and type; the register finds the RPS
// through them without a send log.
TEST_F(NFSeBrasilTest, TheRegisterFindsTheSentRpsThroughThePointerFiles) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    server_.CheckAbrasfRequests(false);
    Responder(RespostaSincrona(kNota));
    Run("EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}, {"Extras", ""}});
    // The file name is the key that AntesEnvio builds, with .txt added. The register below gets an
    // empty log name, so this file is its way to the RPS.
    EXPECT_TRUE(rtl::FileExists(dir_ + "XmlImpressao/11222333000181_1_1.txt"));
    const std::string registro = RegistroComRps("");
    EXPECT_EQ(NodeText(registro, "//Rps//IdentificacaoRps/Numero"), "1") << registro;
}

TEST_F(NFSeBrasilTest, TheHomologationGuard) {
    engine_->SetAmbiente(akHomologacao);
    // The new text repeats the old one, so the key is added on the line after Versao and the
    // version stays in force.
    MudarChave("Versao=2.04", "Versao=2.04\nAmbienteHomologacaoHabilitado=0");
    const std::string mensagem =
        "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as "
        "seguintes configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> comandos{
        {"EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}, {"Extras", ""}}},
        {"ConsultarNota_ViaProxy", {{"NumeroNota", "1"}, {"Extras", ""}}},
        {"ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", ""}}},
        {"CancelarNota_ViaProxy", {{"ChaveNota", "55"}, {"Extras", ""}}},
    };
    Responder("<Nada/>");
    for (const auto& [alias, parametros] : comandos)
        EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { Run(alias, parametros); }), mensagem)
            << alias;
    EXPECT_TRUE(server_.Requests().empty());

    // AmbienteHomologacaoHabilitado=0 is still set here; the same query now goes out, so the key
    // blocks a city in homologation but not in production.
    engine_->SetAmbiente(akProducao);
    Run("ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", ""}});
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(NFSeBrasilTest, ThePrintLinkAndTheLineBreak) {
    const std::string nota = "<CompNfse><Nfse><InfNfse Id=\"N 7\"/></Nfse></CompNfse>";
    MudarChave("Versao=2.04", "Versao=2.04\nCampoImpressao_QRCode=https://h/imprimir?x=1");
    // The configured address already has a query string, so the identifier is joined with an
    // ampersand, and its blank is encoded: "N 7" becomes ID=N+7.
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", nota}}), "https://h/imprimir?x=1&ID=N+7");
    EXPECT_THROW(Run("ObterLinkImpressaoNfse", {{"XML", "<CompNfse/>"}}), EkvoNFSeCheckParams);

    MudarChave("Versao=2.04", "Versao=2.04\nTemQuebraDeLinha=0");
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "");
}

}  // namespace
}  // namespace kvo::testing
