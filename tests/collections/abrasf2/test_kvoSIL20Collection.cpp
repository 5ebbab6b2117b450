// The SIL20 collection against the fake municipality: the table over the national one, the
// ABRASF batch (2.04 schema and signatures checked by the service double) and its pointer files
// read back by the print register, the national-emitter batch (its own signature kinds, the
// namespace swap, the answer merged into the sent NFSe), the no-homologation refusals, the DPS
// address and the REST batch reads, the optionally signed query by RPS and the signed
// cancellation event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSIL20Collection.h"
#include "collections/collection_cases.h"
#include "engine/kvoCustomNFSe.h"
#include "framework/kvoNacionalEventos.h"
#include "support/engine_fixture_helpers.h"

namespace kvo::testing {
namespace {

using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;
using kvoNFSeException::EkvoNFSeProxyException;
using kvoSIL20Collection::ChavePonteiroSIL20;
using kvoSIL20Collection::ObterUrlConsultaDps;

// The text is compared whole, so the CRLF breaks are part of it. The direct refusals expect it as
// it stands; the unified batch query puts its own prefix in front.
const std::string kSemHomologacao =
    "Não existem servidores de Homologação para esse município.\r\n"
    "Para testar a comunicação, utilize as seguintes configurações:\r\n"
    "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";
const std::string kNamespaceSilTeste = "http://sil.teste/nfse/";
// Fifty digits, of which the thirteen from index 23 hold the NFS-e number, here 0000000000025. The
// same key serves as the tail of the invoice's Id, as the note query's parameter and as the stem
// of the cancellation event's Ids, so a change here moves all of them together.
const std::string kChave = "42024042211222333000181000000000002524050000000001";

// A national NFS-e as a national-emitter city sends it: its number still 0, the DPS inside.
std::string NfseParaEnvio() {
    // The document is left unsigned, and tests that need signatures run AssinarXML_ViaProxy on it.
    // The literal <nNFSe>0< matters twice: the merge test expects the 0 to become 77, and the
    // print test replaces exactly that text. The DPS sits inside infNFSe, so whatever signs
    // infNFSe also covers the DPS.
    return "<NFSe xmlns=\"" + std::string(kNacionalNs) + "\" versao=\"1.01\"><infNFSe Id=\"NFS" + kChave +
           "\"><nNFSe>0</nNFSe><DPS versao=\"1.01\"><infDPS Id=\"DPS420240421122233300018100001000000000000025\">"
           "<nDPS>25</nDPS><serie>1</serie><prest><CNPJ>11222333000181</CNPJ></prest></infDPS></DPS></infNFSe></NFSe>";
}

// Fixture for a city served by SIL20 in its ordinary ABRASF mode. Tests change the city's settings
// with MudarChave and its addresses with a servers file, then look at what the service double
// recorded.
class SIL20Test : public CollectionCaseTest {
protected:
    // gtest runs only the most derived SetUp, so the base one is called by hand, and before the
    // collection is chosen for the city it prepares.
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("SIL20");
    }

    // The servers file of the city: every operation at /ws, plus aLinhas ("key=value" lines).
    void Servidores(const std::string& aLinhas) {
        // The counter gives each call a new file name, nfseServidoresProd-sil-1.ini and then -2,
        // so a second call in one test hands the engine a path it has not seen. aLinhas is
        // appended as it comes, so its lines bring their own line breaks.
        const std::string arquivo = "nfseServidoresProd-sil-" + std::to_string(++usos_) + ".ini";
        Write(arquivo, "[" + cidade_ + "]\nNFSe=" + server_.Url("/ws") + "\n" + aLinhas);
        engine_->SetArquivoServidoresProd(dir_ + arquivo);
    }

    // The batch is signed by the collection's own command, so the tests that send it with the
    // double's ABRASF check on cover signing and sending together.
    std::string LoteAssinado() {
        return Run("AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml")}});
    }

    ::testing::AssertionResult AssinaturasNacionais(const std::string& aXml, int aQuantas) {
        // A signature's Reference points at an Id, so the verifier is given the national elements
        // that carry one in these documents, each written as namespace:name. A further element
        // signed by its Id would need its name in this list.
        std::vector<std::string> ids;
        for (const char* el : {"infDPS", "infNFSe", "infEvento", "infPedReg"})
            ids.push_back(std::string(kNacionalNs) + ":" + el);
        return AssinaturasVerificam(dir_ + "verificar-nacional.xml", aXml, aQuantas, ids);
    }

    // Shared by Servidores and the DPS address test, which number their files from the same
    // counter.
    int usos_ = 0;
};

// Two halves prove the layering: the end of the command list must be the collection's own rows, in
// order, and a sample of aliases outside those rows must still resolve to the national classes.
TEST_F(SIL20Test, TheTableIsTheNationalOneWithItsNineteenRowsLastInOrder) {
    const std::vector<std::string> linhas{
        "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarSituacaoLoteRPS", "ConsultarNFSePorRPS",
        "RetornaStringQuebraDeLinha", "CorrigirXml", "ExtractEscapedContent", "RetornaChave", "GerarRegisterXml",
        "CorrigirCaracteresXml", "AtualizarArquivosNFSe", "CancelarNFSe", "AssinarXML_ViaProxy", "Enviar_ViaProxy",
        "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
        "ConsultarNota_ViaProxy", "GerarXMLPorRQ4_ViaProxy"};
    const std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    // This has to be an ASSERT: with a shorter list the iterator arithmetic below would step
    // before begin().
    ASSERT_GE(comandos.size(), linhas.size());
    // Only the tail is compared, so rows added to the national table do not disturb this test,
    // while a new, lost or moved row of the collection does.
    EXPECT_EQ(std::vector<std::string>(comandos.end() - static_cast<long>(linhas.size()), comandos.end()), linhas);
    // None of these six aliases appears among the nineteen rows above, so finding them at all
    // shows that the national table lies underneath.
    const std::pair<const char*, const char*> nacionais[] = {
        {"ConsultarNFSe", "TkvoConsultarNFSeNacional"},
        {"AssinarXML", "TkvoAssinar_NFSeNacional_SignerX"},
        {"CancelarNota_ViaProxy", "TkvoCancelarNota_ProxyNFSeNFSeNacional"},
        {"DescompactarXmlZip", "TkvoDescompactarXmlZip"},
        {"ObterLinkImpressaoNfse", "TkvoObterLinkImpressaoNFSeNacional"},
        {"ObterPdfExporta", "TkvoObterPDFNFSeNacional"},
    };
    for (const auto& [alias, classe] : nacionais) EXPECT_STREQ(engine_->Comando(alias).ClassName(), classe) << alias;
}

// Each row gives a title, a command, its parameters, the answer to serve, the operation expected
// on the wire, XPath checks on the request, a check of the result and, for refusals, the exception
// with its text. Rows with an empty answer and operation expect nothing to be posted.
TEST_F(SIL20Test, TheCaseTable) {
    const std::string protocolo =
        "<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
        "<DataRecebimento>2024-05-02T10:00:00</DataRecebimento><Protocolo>P77</Protocolo></EnviarLoteRpsResposta>";
    // Signed once ahead of the table, since the rows are built before any of them runs. The first
    // row sends it and expects the bare protocol P77 instead of the whole answer.
    const std::string lote = LoteAssinado();
    const std::vector<CasoColecao> casos{
        {"ABRASF batch in RecepcionarLoteRps, the unified answer is its protocol", "Enviar_ViaProxy",
         {{"XML", lote}, {"Extras", ""}}, protocolo, "RecepcionarLoteRps",
         {{"//*[local-name()='NumeroLote']", "7"}}, [](const std::string& r) { EXPECT_EQ(r, "P77"); }},
        {"query by RPS: a blank type goes as 1, unsigned", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "12"}, {"SerieRPS", "A"}, {"TipoRPS", " "}},
         "<ConsultarNfseRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "12"},
          {"//*[local-name()='IdentificacaoRps']/*[local-name()='Tipo']", "1"},
          {"//*[local-name()='Cnpj']", "11222333000181"}},
         [this](const std::string&) {
             // Index 0 must be this row's own request: the batch of the row before is signed and
             // would break the count of 0. The city has no PossuiAssinaturaConsulta key here;
             // QueriesAreSignedWhenTheCityAsks covers the other side.
             EXPECT_EQ(CountSignatures(DataPart(server_.Requests().at(0).body)), 0);
         }},
        {"batch situation not offered", "ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"note query without its NFSeConsultarNfse address", "ConsultarNota_ViaProxy", {{"NumeroNota", kChave}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeProxyException>,
         "Consulta por NFSe nao definida no arquivo de servidores para a cidade/ambiente configurado."},
    };
    RodarTodos(casos);
}

TEST_F(SIL20Test, TheNoHomologationRefusalsPostNothing) {
    // The city has no test environment configured, so switching to it is enough to have every
    // command below refused.
    engine_->SetAmbiente(akHomologacao);
    // The order of the checks is fixed here too. No NFSeConsultarNfse address is set, yet the note
    // query reports the missing environment, not the missing address it reports in production, so
    // the environment is looked at first. The batch query differs in its exception type and prefix
    // because its wrapper catches the refusal and raises its own.
    const std::vector<CasoColecao> casos{
        {"send", "EnviarLoteRPS", {{"XML", "<EnviarLoteRpsEnvio/>"}}, "", "", {}, nullptr, &Eh<EkvoNFSeProxyException>,
         kSemHomologacao},
        {"unified send", "Enviar_ViaProxy", {{"XML", "<EnviarLoteRpsEnvio/>"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeProxyException>, kSemHomologacao},
        {"unified query by RPS", "ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeProxyException>, kSemHomologacao},
        {"unified note query", "ConsultarNota_ViaProxy", {{"NumeroNota", kChave}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeProxyException>, kSemHomologacao},
        {"unified batch query, inside its wrapper", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {},
         nullptr, &Eh<EkvoNFSeException>, "Ocorreu um erro ao consultar lote: " + kSemHomologacao},
    };
    RodarTodos(casos);
}

// The path under test runs from sending to printing: EnviarLoteRPS leaves one pointer file per RPS
// of the accepted batch, and the register built later uses them to join an invoice with the RPS it
// came from.
TEST_F(SIL20Test, TheBatchsPointerFilesAreTheOnesThePrintRegisterReads) {
    Responder("<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
              "<DataRecebimento>2024-05-02T10:00:00</DataRecebimento><Protocolo>P77</Protocolo>"
              "</EnviarLoteRpsResposta>");
    Run("EnviarLoteRPS", {{"XML", LoteAssinado()}});
    ASSERT_EQ(server_.Requests().size(), 1u);
    // The double records why it turned a request down, so an empty refusal means that the schema
    // and the signatures were accepted.
    EXPECT_TRUE(server_.Requests()[0].refusal.empty());
    // The key is made of the provider's CNPJ, the RPS number, its series and its type. The batch
    // holds RPS 1 and 2 of series A, type 1, and each must have a file of its own.
    for (const char* numero : {"1", "2"})
        EXPECT_TRUE(rtl::FileExists(
            CaminhoArquivoPonteiroImpressao(*engine_, ChavePonteiroSIL20("11222333000181", numero, "A", "1"))))
            << numero;

    // The print mode is set before the register is generated, because it decides which kind of
    // record the register is built from.
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string registro = RegistroComRps("");
    // RPS 1 is one of the two sent above and 101 is the invoice's number. Both in one register
    // show that the invoice was matched to its RPS.
    EXPECT_EQ(NodeText(registro, "//Registro/Rps//IdentificacaoRps/Numero"), "1") << registro;
    EXPECT_EQ(NodeText(registro, "//Registro/Nfse//InfNfse/Numero"), "101") << registro;
}

TEST_F(SIL20Test, APrestadorWithCpfWritesNoPointerFileButTheAcceptedBatchStands) {
    Responder("<EnviarLoteRpsResposta><Protocolo>P9</Protocolo></EnviarLoteRpsResposta>");
    // The batch goes out unsigned and with its provider edited, so the ABRASF check is switched
    // off; the subject here is what happens after acceptance.
    server_.CheckAbrasfRequests(false);
    // The search text has to match the fixture character by character. Without a match
    // StringReplace returns the input unchanged, and the batch would still carry the Cnpj.
    const std::string comCpf = rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"),
                                                  "<Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj>",
                                                  "<Prestador><CpfCnpj><Cpf>11122233344</Cpf>", rtl::rfReplaceAll);
    // The protocol comes back as for any accepted batch: having no CNPJ for the pointer key must
    // not turn a batch the city has taken into an error.
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", comCpf}}), "P9");
    // The path is built from the CPF in the place of the CNPJ, the name the file would have if the
    // number were used as it is.
    EXPECT_FALSE(rtl::FileExists(
        CaminhoArquivoPonteiroImpressao(*engine_, ChavePonteiroSIL20("11122233344", "1", "A", "1"))));
}

TEST_F(SIL20Test, ABatchSignedOverTheElementTheCityNamesInAnyLetterCase) {
    // Without RPS signatures and batch Id the batch is signed as a whole, over the element of its kind.
    MudarChave("GerarAssinaturaRps=1", "GerarAssinaturaRps=0");
    // MudarChave replaces text in the city's settings, so a new key is added by putting it behind
    // the replaced line. Both switches must be off: the RPS signatures and the batch Id would each
    // lead away from a signature over the whole document.
    MudarChave("UsarIdLoteRps=1", "UsarIdLoteRps=0\nElementNameAssinatura=enviarloterpsenvio");
    // The rename covers the opening and the closing tag, so the document stays well formed, and it
    // gives the root the same lower-case spelling as ElementNameAssinatura.
    const std::string lote =
        rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"), "EnviarLoteRpsEnvio", "enviarloterpsenvio",
                           rtl::rfReplaceAll);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", lote}});
    // In XML Signature an empty Reference URI means the whole document containing the signature,
    // which is what remains when there is no batch Id to point at.
    EXPECT_EQ(NodeText(assinado, "/*[local-name()='enviarloterpsenvio']/*[local-name()='Signature']"
                                 "//*[local-name()='Reference']/@URI"),
              "");
    // The signature must be a child of the root and the only one there; the line after it then
    // verifies it.
    EXPECT_EQ(CountNodes(assinado, "/*/*[local-name()='Signature']"), 1) << assinado;
    EXPECT_TRUE(AssinaturasValidas(assinado, 1));
}

// The same city switched to the national emitter, where an NFS-e already built is sent instead of
// an RPS batch.
class SIL20EmissorNacionalTest : public SIL20Test {
protected:
    void SetUp() override {
        SIL20Test::SetUp();
        // One replacement brings in the whole mode. The SoapAction line is also the text
        // AnAbrasfBatchKeepsTheProvidersNamespace searches for, so the two must keep the same
        // spelling.
        MudarChave("IdRpsAutomatico=1", "IdRpsAutomatico=0\nEmissorNacional=1\nNamespaceSIL=" + kNamespaceSilTeste +
                                            "\nSoapActionRecepcionarLoteRps=NotaFiscalNacionalGerar");
    }
};

TEST_F(SIL20EmissorNacionalTest, TheNfseIsSignedOverInfDpsAndInfNfse) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", NfseParaEnvio()}});
    // Each signature stands beside the element it covers: the one under DPS belongs to infDPS, the
    // one under NFSe to infNFSe. As the DPS lies within infNFSe, its signature has to be there
    // before the outer one is computed, or the outer digest would no longer match.
    EXPECT_EQ(CountNodes(assinado, "//*[local-name()='DPS']/*[local-name()='Signature']"), 1);
    EXPECT_EQ(CountNodes(assinado, "/*[local-name()='NFSe']/*[local-name()='Signature']"), 1);
    EXPECT_TRUE(AssinaturasNacionais(assinado, 2));
}

TEST_F(SIL20EmissorNacionalTest, ASuccessAnswerIsMergedIntoTheSentNfseInTheAbrasfNamespace) {
    const std::string nfse = Run("AssinarXML_ViaProxy", {{"XML", NfseParaEnvio()}});
    // The useful part of the answer is XML escaped inside outputXML, so the collection must
    // unescape it before it can find the Situacao SUCESSO and the number 77.
    const std::string sucesso = "<NotaFiscalNacionalGerarResponse><outputXML>&lt;Retorno&gt;&lt;Situacao&gt;SUCESSO"
                                "&lt;/Situacao&gt;&lt;nNFSe&gt;77&lt;/nNFSe&gt;&lt;/Retorno&gt;</outputXML>"
                                "</NotaFiscalNacionalGerarResponse>";
    Responder(sucesso);
    const std::string resposta = Run("EnviarLoteRPS", {{"XML", nfse}});
    const RecordedRequest pedido = server_.Requests().at(0);
    // The request element is the configured action plus Request. For this action it takes the
    // default ABRASF namespace although the city sets NamespaceSIL, and the next check makes sure
    // the city's namespace appears nowhere in the body.
    EXPECT_NE(pedido.body.find("<nfse:NotaFiscalNacionalGerarRequest xmlns:nfse=\"" +
                               std::string(kvoSIL20Collection::kNamespaceAbrasfPadrao) + "\">"),
              std::string::npos)
        << pedido.body;
    EXPECT_EQ(pedido.body.find(kNamespaceSilTeste), std::string::npos);
    // Both signatures are verified again on what arrived, since any reformatting while the
    // document is wrapped into the envelope would break their digests.
    EXPECT_TRUE(AssinaturasNacionais(DataPart(pedido.body), 2));
    // The result is the sent invoice, not the answer: its nNFSe went out as 0 and comes back as
    // 77, with the answer's Situacao added to the document.
    EXPECT_EQ(NodeText(resposta, "/*[local-name()='NFSe']/*[local-name()='infNFSe']/*[local-name()='nNFSe']"), "77")
        << resposta;
    EXPECT_EQ(NodeText(resposta, "//*[local-name()='Situacao']"), "SUCESSO");

    // The same signed invoice is sent again through the unified command. An answer with
    // MensagemErro and no SUCESSO must give the error form, recognised by -1; at the very start of
    // the text.
    Responder("<NotaFiscalNacionalGerarResponse><outputXML>&lt;Retorno&gt;&lt;MensagemErro&gt;E1&lt;/MensagemErro&gt;"
              "&lt;/Retorno&gt;</outputXML></NotaFiscalNacionalGerarResponse>");
    const std::string erro = Run("EnviarSincrono_ViaProxy", {{"XML", nfse}});
    EXPECT_EQ(erro.rfind("-1;", 0), 0u) << erro;
}

TEST_F(SIL20EmissorNacionalTest, AnAbrasfBatchKeepsTheProvidersNamespace) {
    // With another action the swap no longer applies. The request element is then named after the
    // operation, RecepcionarLoteRpsRequest, not after the action Sil, and is bound to the city's
    // NamespaceSIL.
    MudarChave("SoapActionRecepcionarLoteRps=NotaFiscalNacionalGerar", "SoapActionRecepcionarLoteRps=Sil");
    Responder("<Resposta/>");
    Run("EnviarLoteRPS", {{"XML", "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>"}});
    EXPECT_NE(server_.Requests().at(0).body.find("<nfse:RecepcionarLoteRpsRequest xmlns:nfse=\"" +
                                                 kNamespaceSilTeste + "\">"),
              std::string::npos);
}

TEST_F(SIL20EmissorNacionalTest, ThePrintRegisterTakesTheNationalNfse) {
    // rfNone replaces the first match only, which is enough as the text occurs once. The number
    // becomes 25 so that the register can be told from the unsent form with 0.
    const std::string consulta = "<Consulta>" + rtl::StringReplace(NfseParaEnvio(), "<nNFSe>0<", "<nNFSe>25<",
                                                                  rtl::rfNone) + "</Consulta>";
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string registro = Run("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", ""}});
    // The XPath names have no prefix and so match elements without a namespace: the register must
    // hold the invoice freed of the national one.
    EXPECT_EQ(NodeText(registro, "//Registro/Nfse/NFSe/infNFSe/nNFSe"), "25") << registro;
    EXPECT_EQ(CountNodes(registro, "//Registro/Rps"), 1);

    // In RPS mode the records are the DPS of the list.
    engine_->ConfiguracoesImpressao().SetModoImpressao(printRPS);
    // The same input now yields the DPS directly under Registro, once, in place of the Nfse record
    // of the other mode.
    const std::string lista = Run("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", ""}});
    EXPECT_EQ(CountNodes(lista, "//Registro/DPS/infDPS/nDPS"), 1) << lista;
}

TEST_F(SIL20Test, TheDpsAddressIsDerivedFromTheQueryAddresses) {
    // Three sources, one per row. An address of its own is used with its final slash cut; the
    // query by RPS has its last segment changed, /api/nfse/ giving /api/dps; the general NFSe
    // address ending in ConsultarNFSe gives ConsultarDPS.
    const struct {
        const char* servidores;
        std::string url;
    } casos[] = {
        {"NFSeConsultarDps=https://h.teste/api/v1/dps/\n", "https://h.teste/api/v1/dps"},
        {"NFSeConsultarNfsePorRps=https://h.teste/api/nfse/\n", "https://h.teste/api/dps"},
        {"NFSe=https://h.teste/svc/ConsultarNFSe\n", "https://h.teste/svc/ConsultarDPS"},
    };
    for (const auto& c : casos) {
        // Servidores is not used here because it writes an NFSe line of its own, while each row
        // must be the only address of the city.
        const std::string arquivo = "servidores-dps-" + std::to_string(++usos_) + ".ini";
        Write(arquivo, "[" + cidade_ + "]\n" + c.servidores);
        engine_->SetArquivoServidoresProd(dir_ + arquivo);
        EXPECT_EQ(ObterUrlConsultaDps(*engine_), c.url) << c.servidores;
    }
}

TEST_F(SIL20Test, TheBatchQueriesReadTheDpsByRest) {
    // No DPS address is given, so /api/nfse/ has to become /api/dps, to which the protocol is
    // added. The route below answers that path only.
    Servidores("NFSeConsultarNfsePorRps=" + server_.Url("/api/nfse/") + "\n");
    server_.ClearRoutes();
    server_.Route("GET", "/api/dps/P1_X", "", CannedAnswer::Json("{\"situacao\":\"Processado\"}"));

    const std::string plano = Run("ConsultarLoteRPS", {{"Protocolo", "P1_X"}});
    // The logged request names the first part only; the read uses the whole value.
    const std::string log = rtl::ReadFileBytes(engine_->UltimoLogEnvio());
    // P1_X is cut at the underscore for the logged document, which gives P1, while the address
    // keeps P1_X as the path check further down shows.
    EXPECT_EQ(NodeText(DataPart(log), "//*[local-name()='Protocolo']"), "P1");
    EXPECT_EQ(CountSignatures(DataPart(log)), 0);
    // The JSON answer is turned into XML under XmlRetorno. The plain command returns it inside a
    // SOAP Envelope; the unified one, below, returns the XmlRetorno element alone.
    EXPECT_EQ(NodeText(plano, "/*[local-name()='Envelope']//XmlRetorno/situacao"), "Processado") << plano;

    const std::string unificado = Run("ConsultarLote_ViaProxy", {{"Protocolo", "P1_X"}, {"Extras", ""}});
    EXPECT_EQ(unificado, "<XmlRetorno><situacao>Processado</situacao></XmlRetorno>");
    const auto pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 2u);
    for (const RecordedRequest& p : pedidos) EXPECT_EQ(p.path, "/api/dps/P1_X");

    // A city without any query address.
    Write("servidores-vazio.ini", "[" + cidade_ + "]\n");
    // The section exists but is empty, so there is nothing to derive an address from. The failure
    // comes before any request, and the count stays at 2.
    engine_->SetArquivoServidoresProd(dir_ + "servidores-vazio.ini");
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}); }),
              "Ocorreu um erro ao consultar lote: Nao foi possivel obter a URL para consulta de DPS.");
    EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(SIL20Test, TheNoteQueryReadsTheNationalNfseWithTheExtrasOfTheUnifiedCommand) {
    Servidores("NFSeConsultarNfse=" + server_.Url("/nfse") + "\n");
    server_.ClearRoutes();
    // The invoice travels gzipped and in base64 inside a JSON field, so reading its Id afterwards
    // proves that the collection unpacked every layer.
    server_.Route("GET", "/nfse/" + kChave, "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", NfseParaEnvio()));
    const std::string nfse = Run("ConsultarNota_ViaProxy", {{"NumeroNota", kChave}, {"Extras", "Senha=tk-9"}});
    EXPECT_EQ(NodeText(nfse, "//*[local-name()='infNFSe']/@Id"), "NFS" + kChave) << nfse;
    // Senha from the Extras goes into the header as it is, with no scheme in front.
    EXPECT_EQ(server_.Requests().at(0).Header("Authorization"), "tk-9");
}

TEST_F(SIL20Test, QueriesAreSignedWhenTheCityAsks) {
    // The key is added behind IdTag=Id, a line the settings already have; IdTag itself keeps its
    // value.
    MudarChave("IdTag=Id", "IdTag=Id\nPossuiAssinaturaConsulta=1");
    Servidores("NFSeConsultarDps=" + server_.Url("/dps") + "\n");
    server_.CheckAbrasfRequests(false);
    server_.ClearRoutes();
    server_.Route("GET", "/dps/P1", "", CannedAnswer::Json("{}"));
    Run("ConsultarLoteRPS", {{"Protocolo", "P1"}});
    // The batch query goes out as a GET with no body, so its signed document can be seen only in
    // the send log.
    const std::string consulta = DataPart(rtl::ReadFileBytes(engine_->UltimoLogEnvio()));
    EXPECT_EQ(CountNodes(consulta, "/*[local-name()='ConsultarLoteRpsEnvio']/*[local-name()='Signature']"), 1);
    EXPECT_TRUE(AssinaturasValidas(consulta, 1));

    Responder("<ConsultarNfseRpsResposta/>");
    Run("ConsultarNFSePorRPS", {{"NumeroRPS", "3"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}});
    // Index 0 relies on Responder starting a new record, as the GET of the batch query came first.
    // This query is posted, so its signature is checked on the body itself.
    const std::string porRps = DataPart(server_.Requests().at(0).body);
    EXPECT_EQ(CountNodes(porRps, "/*[local-name()='ConsultarNfseRpsEnvio']/*[local-name()='Signature']"), 1);
    EXPECT_TRUE(AssinaturasValidas(porRps, 1));
}

TEST_F(SIL20Test, TheCancellationIsASignedEventAndACancelledAnswerGetsItsElement) {
    // The provider's cancellation carries a national event, which the ABRASF operation check
    // would refuse as a document of another layout.
    server_.CheckAbrasfRequests(false);
    server_.ClearRoutes();
    // Situacao Cancelada and a packed invoice come together in the answer: the first says that the
    // cancellation took effect, the second is the document to be returned.
    server_.Route("POST", "/ws", "",
                  CannedAnswer::Success(SoapEnvelope("<Retorno><situacao>Cancelada</situacao><xmlGZipB64>" +
                                                     GzipBase64(NfseParaEnvio()) + "</xmlGZipB64></Retorno>")));
    const std::string resposta = Run("CancelarNFSe", {{"NumeroNFSe", kChave}, {"CodigoCancelamento", "2"}});

    const RecordedRequest pedido = server_.Requests().at(0);
    EXPECT_NE(pedido.Header("Content-Type").find("text/xml"), std::string::npos);
    EXPECT_EQ(pedido.SoapAction(), "http://nfse.abrasf.org.br/CancelarNfse");
    const std::string evento = DataPart(pedido.body);
    // Both Ids are the fifty digits of the key followed by the same nine, and differ only in the
    // prefix, EVT for the event and PRE for the request inside it.
    const std::string id = kChave + "101101001";
    EXPECT_EQ(NodeText(evento, "//*[local-name()='infEvento']/@Id"), "EVT" + id);
    EXPECT_EQ(NodeText(evento, "//*[local-name()='infPedReg']/@Id"), "PRE" + id);
    EXPECT_EQ(NodeText(evento, "//*[local-name()='chNFSe']"), kChave);
    EXPECT_EQ(NodeText(evento, "//*[local-name()='cMotivo']"), "2");
    // The call passes no MotivoCancelamento, so the default text fills xMotivo, although the code
    // 2 is the caller's own.
    EXPECT_EQ(NodeText(evento, "//*[local-name()='xMotivo']"), "NFSe cancelada a pedido do prestador.");
    EXPECT_TRUE(AssinaturasNacionais(evento, 1));

    // The packed invoice has no CancelamentoNfse, so finding one directly under NFSe shows that
    // the collection added it on reading Cancelada.
    EXPECT_EQ(CountNodes(resposta, "/*[local-name()='NFSe']/*[local-name()='CancelamentoNfse']"), 1) << resposta;
}

TEST_F(SIL20Test, CancellationAnswersWithoutAnInvoice) {
    // An answer with an erros block keeps its code and description. One with text only gets the
    // code P9999 and the text as description, its entity decoded: &amp; is read back as &.
    const struct {
        std::string resposta;
        std::string codigo;
        std::string descricao;
    } casos[] = {
        {"<r><erros><codigo>E1</codigo><descricao>Chave inexistente</descricao></erros></r>", "E1",
         "Chave inexistente"},
        {"<XmlRetorno>Falha &amp; aviso</XmlRetorno>", "P9999", "Falha & aviso"},
    };
    for (const auto& c : casos) {
        const std::string r = kvoSIL20Collection::TkvoSIL20Collection::TratarResposta(*engine_, c.resposta);
        EXPECT_EQ(NodeText(r, "/XmlRetorno/erros/codigo"), c.codigo) << r;
        EXPECT_EQ(NodeText(r, "/XmlRetorno/erros/descricao"), c.descricao) << r;
    }
    // Text that is not XML comes back untouched, without the erros structure.
    EXPECT_EQ(kvoSIL20Collection::TkvoSIL20Collection::TratarResposta(*engine_, "texto sem XML"), "texto sem XML");
}

TEST_F(SIL20Test, AnRq4FileWithMoreThanOneRpsIsRefused) {
    // Two INCLUIRRPS to SALVARRPS blocks make two RPS, one more than this command takes.
    Write("lote.txt", "INCLUIRRPS\nNumeroRps=1\nSALVARRPS\nINCLUIRRPS\nNumeroRps=2\nSALVARRPS\n");
    // The message is compared character by character, so the escapes in the expected text must
    // stay exactly as written.
    EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>(
                  [&] { Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", dir_ + "lote.txt"}, {"Extras", ""}}); }),
              "Gera\u00C3\u00A7\u00C3\u00A3o de XML em lote n\u00C3\u00A3o \u00C3\u00A9 suportado para o padr\u00C3\u00A3o "
              "SIL20.");
}

}  // namespace
}  // namespace kvo::testing
