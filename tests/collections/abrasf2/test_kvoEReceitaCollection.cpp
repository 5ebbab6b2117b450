// The EReceita collection: its table over the ABRASF 2.x one, the substitution that a synchronous
// send turns into (three signatures verified in place by the test municipality and by xmlsec1),
// the ampersand repair of the synchronous answers and the E92 batch situation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoEReceitaCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

using kvoEReceitaCollection::CorrigirEntidadesXml;

// Each test starts with the EReceita collection selected and 12345 as the municipal registration.
// The helpers turn the ordinary one-RPS document into a substitution and wrap documents in the
// request templates.
class EReceitaTest : public CollectionCaseTest {
protected:
    // The inherited set-up comes first because the next two steps use the engine and the city
    // settings that belong to the base fixture.
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("EReceita");
        engine_->SetInscricaoMunicipal("12345");
    }

    // The one-RPS document as the host sends it for a substitution: the replaced invoice's number
    // closes the inner Rps.
    static std::string Substituicao(bool aComId = true) {
        // The pattern has to match the fixture to the letter, with Status directly before the
        // closing Rps tag. If the fixture gained a space there, the replacement would silently do
        // nothing and the tests would send an ordinary RPS instead of a substitution. A single
        // replacement is enough because the document holds one RPS.
        std::string xml = rtl::StringReplace(Fixture("Abrasf22/GerarNfseEnvio.xml"), "<Status>1</Status></Rps>",
                                             "<Status>1</Status><NumeroNfseSubstituida>55</NumeroNfseSubstituida></Rps>",
                                             rtl::rfNone);
        // Without the Id the signing has to make one up, which the tests expect to be 1_A_1, from
        // number 1, series A and type 1.
        if (!aComId) xml = rtl::StringReplace(xml, " Id=\"R1\"", "", rtl::rfNone);
        return xml;
    }

    // The template's name serves twice, to read the file from the ABRASF22 folder and to tell
    // FillDocumentTemplate which template it is filling.
    std::string Requisicao(const char* aTemplate, const std::string& aDocumento) {
        return FillDocumentTemplate(aTemplate, Read(std::string("Templates/ABRASF22/") + aTemplate), aDocumento);
    }
};

// The comparison is between whole vectors, so a command that is missing, added or merely moved
// makes it fail.
TEST_F(EReceitaTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    const std::vector<std::string> linhas{
        "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSePorRPS", "ConsultarNFSeServicoPrestado", "CancelarNFSe",
        "SubstituirNFSe", "GerarRegisterXml", "AssinarXML_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy",
        "ConsultarNota_ViaProxy", "ConsultarLote_ViaProxy"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), TabelaSobreAbrasf22(linhas));
}

TEST_F(EReceitaTest, CorrigirEntidadesXmlEscapesOnlyWhatIsNoReference) {
    // Each pair is an input and its expected repair. The five predefined XML names and the numeric
    // references with digits and a semicolon pass unchanged, so a correct text is not escaped
    // twice. Everything else has its ampersand escaped: &nbsp; is not predefined in XML, &#; and
    // &#x; have no digits, and the last &amp lacks its semicolon, which turns it into &amp;amp.
    const std::vector<std::pair<std::string, std::string>> casos{
        {"<a>P&D</a>", "<a>P&amp;D</a>"},
        {"<a>&amp; &lt; &gt;</a>", "<a>&amp; &lt; &gt;</a>"},
        {"<a b=\"&quot;x&apos;\">&#231;&#xE7;</a>", "<a b=\"&quot;x&apos;\">&#231;&#xE7;</a>"},
        {"<a>&nbsp;&#;&#x;&amp</a>", "<a>&amp;nbsp;&amp;#;&amp;#x;&amp;amp</a>"},
        {"&", "&amp;"},
    };
    for (const auto& [entrada, esperado] : casos) EXPECT_EQ(CorrigirEntidadesXml(entrada), esperado) << entrada;
}

TEST_F(EReceitaTest, TheCaseTable) {
    // The second Rps wraps a copy of the first one's declaration and is inserted just before the
    // end of the document. The result is well formed but holds two RPS, which the substitution
    // must refuse.
    const std::string doisRps =
        rtl::StringReplace(Substituicao(), "</Rps></GerarNfseEnvio>",
                           "</Rps><Rps>" + ElementXml(Substituicao(), "InfDeclaracaoPrestacaoServico") +
                               "</Rps></GerarNfseEnvio>",
                           rtl::rfNone);
    // Builds the check of a batch query's header. The inner lambda copies the two pointers because
    // it runs long after this call has returned, and they point to string literals, which outlive
    // it. The expected situations are 2 for E92, 3 for the same code in lower case, and 4 with
    // type LoteNotas when an invoice accompanies E92.
    const auto cabecalho = [](const char* tipo, const char* situacao) {
        return [=](const std::string& r) {
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), tipo) << r;
            EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), situacao) << r;
        };
    };
    // An error answer whose code is the one thing that varies, so that E92 and e92 differ in
    // nothing but their case.
    const auto erro = [](const char* codigo) {
        return std::string("<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaMensagemRetorno>"
                           "<MensagemRetorno><Codigo>") +
               codigo + "</Codigo><Mensagem>x</Mensagem></MensagemRetorno></ListaMensagemRetorno></ConsultarLoteRpsResposta>";
    };
    // The direct query and the unified command share this text, since both must end in the same
    // refusal.
    const std::string consulta = "Consulta de NFS-e não disponível para este padrão";
    // The path goes through SubstituicaoNfse to reach the replacing RPS. It tests local-name()
    // because the document is in a namespace, where a plain element name would select nothing.
    const std::string rpsSubstituto =
        "//*[local-name()='SubstituicaoNfse']/*[local-name()='Rps']/*[local-name()='InfDeclaracaoPrestacaoServico']";
    const std::vector<CasoColecao> casos{
        {"a synchronous send naming the replaced invoice is a substitution, its answer as it came",
         "EnviarSincrono_ViaProxy", {{"XML", Substituicao()}, {"Extras", "Cabecalho=true"}},
         "<SubstituirNfseResposta><x>P&amp;D</x></SubstituirNfseResposta>", "SubstituirNfse",
         {{"//*[local-name()='IdentificacaoNfse']/*[local-name()='Numero']", "55"},
          {"//*[local-name()='IdentificacaoNfse']/*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='CodigoCancelamento']", "2"},
          {"//*[local-name()='NumeroNfseSubstituida']", "<none>"},
          {rpsSubstituto + "/@Id", "R1"}},
         [](const std::string& r) {
             // The case asks for the header with Cabecalho=true, yet a substitution's answer must
             // come back without the EnviarLoteSincrono wrapper that an ordinary synchronous send
             // gets.
             EXPECT_EQ(r.find("<EnviarLoteSincrono>"), std::string::npos) << r;
             // The answer's reference was already correct and has to leave as it came, neither
             // decoded nor escaped again.
             EXPECT_NE(r.find("<x>P&amp;D</x>"), std::string::npos) << r;
         }},
        {"an RPS without Id is signed as Numero_Serie_Tipo", "EnviarSincrono_ViaProxy",
         {{"XML", Substituicao(false)}}, "<SubstituirNfseResposta/>", "SubstituirNfse",
         {{rpsSubstituto + "/@Id", "1_A_1"}}},
        {"the asynchronous send refuses a substitution", "Enviar_ViaProxy", {{"XML", Substituicao()}}, "", "", {},
         nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Substituição de NFSe disponível apenas pelo método de envio síncrono."},
        {"a substitution of two RPS is refused before anything is signed", "EnviarSincrono_ViaProxy",
         {{"XML", doisRps}}, "", "", {}, nullptr, &Eh<EkvoNFSeXmlInvalidoServico>,
         "Não é permitido mais de um RPS no XML de substituição"},
        {"a substitution without the number is refused", "SubstituirNFSe",
         {{"XML", Substituicao()}, {"NumeroNFSe", ""}}, "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>,
         "Parâmetro \"NumeroNFSe\" não possui valor"},
        {"the synchronous answer's bare ampersand is escaped before it is read", "EnviarSincrono_ViaProxy",
         {{"XML", Fixture("Abrasf22/GerarNfseEnvio.xml")}, {"Extras", "Cabecalho=true"}},
         "<GerarNfseResposta><![CDATA[<ListaNfse><CompNfse><Nfse><InfNfse><Numero>9</Numero>"
         "<Discriminacao>P&D &lt;1&gt;</Discriminacao></InfNfse></Nfse></CompNfse></ListaNfse>]]></GerarNfseResposta>",
         "GerarNfse", {},
         [this](const std::string& r) {
             // The bare ampersand is legal inside the CDATA section and breaks the inner document
             // only once that is unwrapped. The header can name LoteNotas only if the repair
             // happens before the inner document is parsed.
             EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
             // The repair turns P&D into P&amp;D and leaves &lt;1&gt; alone, so the parsed text
             // reads P&D <1>.
             EXPECT_EQ(NodeText(r, "//*[local-name()='Discriminacao']"), "P&D <1>") << r;
             // The send command reads the repaired answer too: the issued invoice's pointer file.
             EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").size(), 1u);
         }},
        {"an asynchronous batch keeps the base action", "EnviarLoteRPS",
         {{"XML", Requisicao("RecepcionarLoteRps.xml", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"))},
          {"EnvioSincrono", "false"}},
         "<EnviarLoteRpsResposta/>", "RecepcionarLoteRps", {}},
        {"batch query: E92 means still waiting", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}}, erro("E92"), "ConsultarLoteRps", {},
         cabecalho("ListaErros", "2")},
        {"batch query: the code compares exactly", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}}, erro("e92"), "ConsultarLoteRps", {},
         cabecalho("ListaErros", "3")},
        {"batch query: an issued invoice wins over E92", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P1"}, {"Extras", "Cabecalho=true"}},
         rtl::StringReplace(erro("E92"), "</ConsultarLoteRpsResposta>",
                            "<ListaNfse><CompNfse><Nfse><InfNfse><Numero>9</Numero></InfNfse></Nfse></CompNfse>"
                            "</ListaNfse></ConsultarLoteRpsResposta>",
                            rtl::rfNone),
         "ConsultarLoteRps", {}, cabecalho("LoteNotas", "4")},
        {"the invoice query is not offered", "ConsultarNFSeServicoPrestado", {}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, consulta},
        {"nor its unified command", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioSincronoInexistente>, consulta},
        {"signing removes the accents", "AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/GerarNfseEnvio.xml")}}, "",
         "", {}, [](const std::string& r) { EXPECT_EQ(NodeText(r, "//*[local-name()='Discriminacao']"), "Manutencao & suporte"); }},
    };
    RodarTodos(casos);
}

TEST_F(EReceitaTest, TheSubstitutionCarriesThreeSignaturesAndTheProvidersActions) {
    Responder("<SubstituirNfseResposta/>");
    // The document goes without an Id on purpose, so that the reference checked below has to be
    // the derived one.
    Run("EnviarSincrono_ViaProxy", {{"XML", Substituicao(false)}});
    // A copy of the recorded requests, which stays valid when the second send further down
    // replaces what the server has recorded.
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].SoapAction(), "http://nfse.abrasf.org.br/SubstituirNfse");
    const std::string dados = DataPart(pedidos[0].body);
    // A fatal assertion, because the checks of single references below mean little if the three
    // signatures are not there or do not verify.
    ASSERT_TRUE(AssinaturasValidas(dados, 3));
    EXPECT_TRUE(UltimoPedidoNoEsquema("ABRASF204/nfse_v2-04.xsd"));
    // The signature of the substitution block closes the document; the RPS's closes its Rps.
    EXPECT_EQ(NodeText(dados, "/*/*[local-name()='Signature']//*[local-name()='Reference']/@URI"), "#S1");
    // The signature must point to the Id made from number 1, series A and type 1, and it must be a
    // child of the Rps and not of the declaration it signs.
    EXPECT_EQ(NodeText(dados, "//*[local-name()='SubstituicaoNfse']/*[local-name()='Rps']/*[local-name()='Signature']"
                              "//*[local-name()='Reference']/@URI"),
              "#1_A_1");
    // Three references with two transforms each make six.
    EXPECT_EQ(CountNodes(dados, "//*[local-name()='Reference']/*[local-name()='Transforms']/*[local-name()='Transform']"),
              6);

    // The provider setting moves both actions; the city's own namespace comes back afterwards.
    Write("nfseProvedorescustom.ini", "[EReceita]\nNamespaceServico=http://servico.teste.invalid/ws\n");
    Responder("<GerarNfseResposta/>");
    // No reload stands between writing the file and this send, so the send itself has to pick up
    // the new setting.
    Run("EnviarSincrono_ViaProxy", {{"XML", Fixture("Abrasf22/GerarNfseEnvio.xml")}});
    // One request and not two, since the recording starts afresh after the substitution.
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].SoapAction(), "http://servico.teste.invalid/ws/GerarNfse");
    // The overriding namespace may hold during the send only. If it stayed in the configuration,
    // later calls would go out with the wrong action.
    EXPECT_EQ(engine_->ConfiguracoesWebService().SoapURI(), "http://nfse.abrasf.org.br");
}

// The print register picks the sent RPS by CNPJ, number and series: an RPS whose type the send
// spelled otherwise than the answer is still found.
TEST_F(EReceitaTest, TheRegisterPicksTheSentRpsWithoutItsType) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    // The log differs from the answer in its type, 2 against 1, and carries a description found
    // nowhere else, so finding that text proves that the RPS came from this log.
    const std::string log = rtl::StringReplace(
        rtl::StringReplace(LoteSincrono(), "<Tipo>1</Tipo>", "<Tipo>2</Tipo>", rtl::rfReplaceAll),
        "Manutenção &amp; suporte", "Sob medida", rtl::rfReplaceAll);
    // CNPJ, number 1 and series A agree with the log and the type does not. The answer has no
    // Discriminacao of its own that could satisfy the check below by accident.
    const std::string consulta =
        "<ConsultarNfseRpsResposta><CompNfse><Nfse><InfNfse Id=\"N1\"><Numero>101</Numero>"
        "<CodigoVerificacao>C</CodigoVerificacao><PrestadorServico><IdentificacaoPrestador><CpfCnpj>"
        "<Cnpj>11222333000181</Cnpj></CpfCnpj></IdentificacaoPrestador></PrestadorServico>"
        "<DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>1</Numero>"
        "<Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico>"
        "</DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse></ConsultarNfseRpsResposta>";
    const std::string registro = Run("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", log}});
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro/Rps//*[local-name()='Discriminacao']"), "Sob medida")
        << registro;
}

}  // namespace
}  // namespace kvo::testing
