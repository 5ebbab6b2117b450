// "GerarRegisterXml" of the ABRASF 1.0 collection: the register of a query answer with the RPS
// found through the pointer files an accepted send left, answers that carry only InfNfse, the
// series retried without its zeros, the RPS list mode, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvoXMLItem.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"
#include "framework_fixture.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::testing {
namespace {

// Provider document in its unmasked form. The pointer files and request logs are made with it, so
// an NFS-e must resolve to this value before its RPS can be found.
constexpr const char* kCnpj = "11222333000181";

// One NFS-e of an answer. rps, serie and tipo identify the RPS it was issued from and, with cnpj,
// are what the register goes by when it looks for that RPS.
struct Nota {
    std::string numero;  // of the NFS-e
    std::string cnpj, rps, serie, tipo;
};

// A query answer; with aSoInfNfse the NFS-e carry no CompNfse and Nfse wrappers.
std::string Resposta(const std::vector<Nota>& aNotas, bool aSoInfNfse = false) {
    std::string lista;
    for (const Nota& n : aNotas) {
        // The values go into the markup unescaped. Quotes are harmless in element text, which the
        // test with a quoted RPS number depends on, but a value holding an ampersand or a
        // less-than sign would make the answer malformed.
        const std::string inf = "<InfNfse id=\"N" + n.numero + "\"><Numero>" + n.numero +
                                "</Numero><IdentificacaoRps><Numero>" + n.rps + "</Numero><Serie>" + n.serie +
                                "</Serie><Tipo>" + n.tipo + "</Tipo></IdentificacaoRps><PrestadorServico>"
                                "<IdentificacaoPrestador><Cnpj>" + n.cnpj +
                                "</Cnpj></IdentificacaoPrestador></PrestadorServico></InfNfse>";
        lista += aSoInfNfse ? inf : "<CompNfse><Nfse>" + inf + "</Nfse></CompNfse>";
    }
    // With no notes the ListaNfse element is still written, just without children, which gives the
    // refusal test a well-formed answer that has nothing to print.
    return std::string("<ConsultarLoteRpsResposta xmlns=\"") + kAbrasf100Ns + "\"><ListaNfse>" + lista +
           "</ListaNfse></ConsultarLoteRpsResposta>";
}

// A request log holding one RPS of the provider kCnpj.
std::string LogDeEnvio(const std::string& aNumero, const std::string& aSerie, const std::string& aDiscriminacao) {
    // Each log opens with its own XML declaration, so two of them joined are not one well-formed
    // document. The test that passes two logged parts relies on this to make the register split
    // them. Tipo is fixed at 1, so a Nota must carry tipo 1 to match.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><EnviarLoteRpsEnvio xmlns=\"") + kAbrasf100Ns +
           "\"><LoteRps><ListaRps><Rps><InfRps id=\"R" + aNumero + "\"><IdentificacaoRps><Numero>" + aNumero +
           "</Numero><Serie>" + aSerie + "</Serie><Tipo>1</Tipo></IdentificacaoRps><Discriminacao>" +
           aDiscriminacao + "</Discriminacao><Prestador><Cnpj>" + kCnpj +
           "</Cnpj></Prestador></InfRps></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";
}

class RegisterTest : public FrameworkTest {
protected:
    // The print mode is engine configuration and not a command parameter, so it has to be set
    // before Run and stays in force until the next call changes it.
    std::string Registro(TkvoModoImpressaoNFSe aModo, const std::string& aXml, const std::string& aRpsLog = "") {
        engine_->ConfiguracoesImpressao().SetModoImpressao(aModo);
        return Run("GerarRegisterXml", {{"XML", aXml}, {"RpsLogEnvio", aRpsLog}});
    }
    // A request log and the pointer file of its RPS, named by the rule the send uses.
    void Ponteiro(const std::string& aNumero, const std::string& aSerie, const std::string& aLog) {
        const std::string log = dir_ + "Log/envio_" + aNumero + ".xml";
        Write("Log/envio_" + aNumero + ".xml", aLog);
        // The folder has to exist before the pointer file is written into it, because no send has
        // run to create it in the tests that use this helper.
        rtl::ForceDirectories(engine_->DiretorioXmlImpressao());
        // The name comes from the engine's own functions, so a lookup by number, series and type
        // reaches this file. Its content is just the path of the request log followed by a line
        // end, not the RPS itself.
        rtl::WriteFileBytes(CaminhoArquivoPonteiroImpressao(
                                *engine_, NomeArquivoPonteiroImpressao(kCnpj, aNumero, aSerie, "1")),
                            log + "\r\n");
    }
};

TEST_F(RegisterTest, EachNfseIsPrintedWithTheRpsTheAcceptedSendLeftAPointerTo) {
    FakeMunicipality server;
    server.Route("POST", "/ws", "http://nfse.abrasf.org.br/RecepcionarLoteRps",
                 CannedAnswer::Success(SoapEnvelope(std::string("<EnviarLoteRpsResposta xmlns=\"") + kAbrasf100Ns +
                                                    "\"><NumeroLote>7</NumeroLote><Protocolo>123</Protocolo>"
                                                    "</EnviarLoteRpsResposta>")));
    UseServer(server);
    // This accepted send is what writes the request log and the pointer files that the register
    // reads below; without it no record would find its RPS.
    Run("EnviarLoteRPS", {{"XML", SignedBatch()}});

    // The answer masks the provider's document; RPS 9 was never sent from here.
    const std::string registro = Registro(printNFSe, Resposta({{"101", "11.222.333/0001-81", "3", "B", "2"},
                                                               {"102", kCnpj, "1", "A", "1"},
                                                               {"103", kCnpj, "9", "A", "1"}}));

    // An assertion that stops the test, since the loop below addresses the records by position.
    ASSERT_EQ(CountNodes(registro, "/Impressao/Registro"), 3) << registro;
    struct Esperado {
        const char* nfse;
        const char* rpsId;
    };
    // Expected RPS id for each NFS-e, in answer order: 101 names RPS 3 and finds R3, 102 names RPS
    // 1 and finds R1, and 103 names RPS 9, for which there is no pointer file.
    const Esperado esperados[] = {{"101", "R3"}, {"102", "R1"}, {"103", "<none>"}};
    for (int i = 0; i < 3; ++i) {
        // XPath positions start at 1, so i = 0 reads Registro[1].
        const std::string r = "/Impressao/Registro[" + std::to_string(i + 1) + "]";
        // Both documents stand without namespaces, the RPS as it was sent.
        EXPECT_EQ(NodeText(registro, r + "/Nfse/CompNfse/Nfse/InfNfse/Numero"), esperados[i].nfse);
        const xml::Document doc(registro);
        const xml::Node inf = doc.SelectSingleNode(r + "/Rps/InfRps");
        // A null node stands for a record without an RPS and is turned into the marker used in the
        // table, so found and missing cases share one comparison.
        EXPECT_EQ(inf ? inf.GetAttribute("id") : "<none>", esperados[i].rpsId) << registro;
    }
    // An RPS that cannot be found does not drop the NFS-e: the record was counted above and merely
    // has nothing under Rps.
    EXPECT_EQ(CountNodes(registro, "/Impressao/Registro[3]/Rps/*"), 0);
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro[1]/Rps/InfRps/Servico/Discriminacao"), "Licenciamento de programa");
}

TEST_F(RegisterTest, AnAnswerWithOnlyInfNfseIsCompletedAndAGivenLogIsSearchedInstead) {
    // Two logged parts, each with its declaration; the pointer file leads elsewhere.
    const std::string rpsLog = LogDeEnvio("1", "A", "do parametro") + LogDeEnvio("1", "A", "segundo");
    // This pointer file would also satisfy RPS 1 of series A. Its different description reveals
    // which source was used.
    Ponteiro("1", "A", LogDeEnvio("1", "A", "do ponteiro"));

    // The third number is a value that would widen a selection it were pasted into.
    const std::string registro = Registro(printNFSe,
                                          Resposta({{"101", kCnpj, "1", "A", "1"},
                                                    {"102", kCnpj, "2", "A", "1"},
                                                    {"103", kCnpj, "1\" or \"a\"=\"a", "A", "1"}},
                                                   true),
                                          "<Log>" + rpsLog + "</Log>");

    // The input had bare InfNfse elements, so finding them under CompNfse and Nfse shows that the
    // wrappers were added for all three.
    ASSERT_EQ(CountNodes(registro, "/Impressao/Registro/Nfse/CompNfse/Nfse/InfNfse"), 3) << registro;
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro[2]/Nfse//InfNfse/Numero"), "102");
    // RPS 1 of series A is in both logged parts, and the description shows that the first match is
    // taken, ahead of the second part and of the pointer file.
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro[1]/Rps/InfRps/Discriminacao"), "do parametro");
    EXPECT_EQ(CountNodes(registro, "/Impressao/Registro[2]/Rps/*"), 0);
    // Pasted between double quotes in an XPath condition, this number would read Numero="1" or
    // "a"="a", which holds for any RPS, and the record would wrongly receive RPS 1.
    EXPECT_EQ(CountNodes(registro, "/Impressao/Registro[3]/Rps/*"), 0);
}

// Records the pointer-file lookups of the register command.
class TRegistroEspiao : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    std::string ObterArquivoLogDoPonteiro(const std::string& Numero, const std::string& Serie, const std::string& Tipo,
                                          const std::string& Cnpj, TkvoCustomNFSe& Visitor) override {
        // Recorded before delegating, so a lookup that finds no file is seen too. The inherited
        // method still does the real work, which keeps the resulting register genuine.
        series.push_back(Serie);
        return TkvoGerarRegisterXmlNFSeAbrasf::ObterArquivoLogDoPonteiro(Numero, Serie, Tipo, Cnpj, Visitor);
    }
    std::vector<std::string> series;
};

TEST_F(RegisterTest, TheSeriesDecidesWhetherAndHowThePointerFilesAreRead) {
    Ponteiro("1", "1", LogDeEnvio("1", "1", "serie um"));
    // A pointer file exists for the RPS without a series as well, so its case below fails to find
    // an RPS because no lookup is made and not because the file is missing.
    Ponteiro("2", "", LogDeEnvio("2", "", "sem serie"));
    // The key is inserted directly under the section header so that it belongs to this city. Both
    // variants are built from the untouched file before the loop starts overwriting it.
    const std::string comZeros = rtl::StringReplace(Read("nfseLocais.ini"), "[ABRASFTESTE]\n",
                                                    "[ABRASFTESTE]\nSerieFormatarZerosEsquerda=000\n", rtl::rfNone);
    const std::string semZeros = Read("nfseLocais.ini");
    // consultas lists the series expected in the lookups, in order, and achado tells whether the
    // record ends up with an RPS.
    struct Caso {
        const char* nome;
        std::string rps, serie;
        bool zeros;
        std::string rpsLog;
        std::vector<std::string> consultas;
        bool achado;
    };
    // With the zero format configured, 001 is looked up first, no file has that name, and the
    // retry with 1 finds the one written above. Without the key there is no retry. Series A is not
    // a number, so it has no zeros to remove, and a log given as parameter replaces the pointer
    // files altogether.
    const Caso casos[] = {
        {"zeros de 001 retirados", "1", "001", true, "", {"001", "1"}, true},
        {"sem a chave, 001 fica", "1", "001", false, "", {"001"}, false},
        {"serie nao numerica", "1", "A", true, "", {"A"}, false},
        {"serie vazia: nenhum arquivo", "2", "", true, "", {}, false},
        {"log dado: nenhum ponteiro", "1", "1", true, LogDeEnvio("1", "1", "do parametro"), {}, true},
    };
    for (const Caso& c : casos) {
        Write("nfseLocais.ini", c.zeros ? comZeros : semZeros);
        // The engine works from loaded settings, so rewriting the file has no effect on a case
        // until it is loaded again.
        engine_->LoadLocaisConfig();
        engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
        // A new command for each case, so that series starts out with no entries from the case
        // before.
        auto comando = TkvoCollectionItem::Create<TRegistroEspiao>();
        comando->Parametros().SetParametroByName("XML", Resposta({{"101", kCnpj, c.rps, c.serie, "1"}}));
        comando->Parametros().SetParametroByName("RpsLogEnvio", c.rpsLog);
        comando->Execute(engine_.get());

        EXPECT_EQ(comando->series, c.consultas) << c.nome;
        EXPECT_EQ(CountNodes(comando->Response(), "/Impressao/Registro/Rps/InfRps"), c.achado ? 1 : 0) << c.nome;
    }
}

TEST_F(RegisterTest, RpsModeMakesOneRecordPerRpsInDocumentOrder) {
    // In RPS mode the input is the RPS list itself and no pointer file or log is involved.
    const std::string registro = Registro(printRPS, Fixture("ListaRps.xml"));
    ASSERT_EQ(CountNodes(registro, "/Impressao/Registro/Rps/InfRps"), 3) << registro;
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(NodeText(registro, "/Impressao/Registro[" + std::to_string(i) + "]/Rps/InfRps/IdentificacaoRps/Numero"),
                  std::to_string(i));
}

TEST_F(RegisterTest, DocumentsWithoutWhatTheModeNeedsAndTheRefusingVariantRaise) {
    using kvoNFSeException::EkvoNFSeImpressaoException;
    using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;
    // Each mode is given the other one's kind of document: an RPS list holds no NFS-e, and an
    // answer with no notes holds no RPS.
    EXPECT_EQ(MessageOf<EkvoNFSeImpressaoException>([&] { Registro(printNFSe, Fixture("ListaRps.xml")); }),
              "Não foi possível encontrar NFSe na consulta");
    EXPECT_EQ(MessageOf<EkvoNFSeImpressaoException>([&] { Registro(printRPS, Resposta({})); }),
              "Não foi possível encontrar RPS na lista");

    auto recusa = TkvoCollectionItem::Create<TkvoGerarRegisterXmlNFSeAbrasfNaoDisponivel>();
    struct Caso {
        TkvoModoImpressaoNFSe modo;
        const char* mensagem;
    };
    // The refusal depends on the print mode, and only the NFS-e message points to another command.
    // No parameter is set on the command, so the refusal must not depend on having an XML.
    for (const Caso& c : {Caso{printRPS, "A impressão de RPS não está disponível para este padrão"},
                          Caso{printNFSe, "Essa operação não é suportada para esta cidade. Por favor, utilize o "
                                          "ObterLinkImpressaoNfse. Veja o exemplo na documentação."}}) {
        engine_->ConfiguracoesImpressao().SetModoImpressao(c.modo);
        EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { recusa->Execute(engine_.get()); }),
                  c.mensagem);
    }
}

}  // namespace
}  // namespace kvo::testing
