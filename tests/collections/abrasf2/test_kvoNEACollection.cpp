// The NEA collection as its case table against the fake municipality: the table order, the
// refused synchronous paths, the batch status read from Situacao, the query by number and the
// RPS delimiter of either Extras key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoNEACollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// Checks the NEA collection by running its commands through the engine against the fake
// municipality, then tests its RPS delimiter on a command object of its own. SetUp maps the NFS-e
// query to the range operation, on which the query by number depends. The case table pairs canned
// answers, built by RespostaLote, with header checks made by Cabecalho. The delimiter test needs
// neither server nor engine, so it does not use this fixture.
class NEATest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("NEA", "SoapActionConsultarNfse=ConsultarNfsePorFaixa\n");
    }
};

TEST_F(NEATest, TheTableIsTheAbrasf22OneWithItsSixRowsInOrder) {
    std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    // Guards the iterator arithmetic below: with fewer than six rows, end() - 6 would point before
    // the start of the vector, which is undefined behaviour.
    ASSERT_GE(comandos.size(), 6u);
    // Only the last six rows are compared, so changes to the rows before them do not fail this
    // test.
    const std::vector<std::string> fim(comandos.end() - 6, comandos.end());
    EXPECT_EQ(fim, (std::vector<std::string>{"ConsultarNFSe", "RetornaStringQuebraDeLinha", "GerarXMLPorRQ4_ViaProxy",
                                             "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy",
                                             "ConsultarNota_ViaProxy"}));
    // The value is the five characters of an XML character reference to a carriage return, not the
    // carriage return itself.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&#xd;");
}

// Gives the content the ABRASF default namespace, which its elements inherit, so the answers are
// read as namespaced XML.
std::string RespostaLote(const std::string& aConteudo) {
    return "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" + aConteudo +
           "</ConsultarLoteRpsResposta>";
}

std::function<void(const std::string&)> Cabecalho(const std::string& aTipo, const std::string& aSituacao) {
    // The strings are copied into the checker because it outlives the references passed to
    // Cabecalho.
    return [=](const std::string& r) {
        EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/TipoRetorno"), aTipo) << r;
        EXPECT_EQ(NodeText(r, "/ConsultarLote/Header/SituacaoLote"), aSituacao) << r;
    };
}

TEST_F(NEATest, TheCaseTable) {
    // Cabecalho=true brings the header that the status checks read; the case with empty Extras
    // shows that without it no ConsultarLote wrapper is added.
    const std::vector<std::pair<std::string, std::string>> lote{{"Protocolo", "P-9"}, {"Extras", "Cabecalho=true"}};
    const std::vector<std::pair<std::string, std::string>> protocolo{
        {"//*[local-name()='Protocolo']", "P-9"}};
    // An NFS-e in the answer decides first and gives 4, even beside Situacao 2. Otherwise Situacao
    // 2 gives 2, blanks around it ignored, and Situacao 4 without an NFS-e gives 3, as does a SOAP
    // fault. The synchronous generation is refused even when the Extras key starts with a capital
    // and its value is " TRUE ". The note query sends 77 as both ends of its range, along with the
    // provider's CNPJ.
    const std::vector<CasoColecao> casos{
        {"synchronous send refused", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Envio Síncrono não disponível.\rUtilize o serviço de Envio Assíncrono."},
        {"synchronous generation refused, capitals and blanks", "GerarXMLPorRQ4_ViaProxy",
         {{"ArquivoRQ4", "x.rq4"}, {"Extras", "EnvioSincrono= TRUE "}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Geração de XML Síncrono não disponível para o padrão NEA."},
        {"Situacao 2 with blanks: errors, 2", "ConsultarLote_ViaProxy", lote,
         RespostaLote("<Situacao> 2 </Situacao>"), "ConsultarLoteRps", protocolo, Cabecalho("ListaErros", "2")},
        {"Situacao 4 without an NFS-e: errors, 3", "ConsultarLote_ViaProxy", lote,
         RespostaLote("<Situacao>4</Situacao>"), "ConsultarLoteRps", protocolo, Cabecalho("ListaErros", "3")},
        {"an NFS-e whatever Situacao says: notes, 4", "ConsultarLote_ViaProxy", lote,
         RespostaLote("<Situacao>2</Situacao><ListaNfse><CompNfse><Nfse><InfNfse><Numero>88</Numero></InfNfse>"
                      "</Nfse></CompNfse></ListaNfse>"),
         "ConsultarLoteRps", protocolo, Cabecalho("LoteNotas", "4")},
        {"a fault is wrapped as errors, 3", "ConsultarLote_ViaProxy", lote,
         "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>falhou</faultstring></soap:Fault>",
         "ConsultarLoteRps", protocolo, Cabecalho("ListaErros", "3")},
        {"without Cabecalho the cleaned answer only", "ConsultarLote_ViaProxy",
         {{"Protocolo", "P-9"}, {"Extras", ""}}, RespostaLote("<Situacao>2</Situacao>"), "ConsultarLoteRps",
         protocolo,
         [](const std::string& r) { EXPECT_EQ(r.find("<ConsultarLote>"), std::string::npos) << r; }},
        {"note query: the range of one number", "ConsultarNota_ViaProxy", {{"NumeroNota", "77"}},
         "<ConsultarNfseFaixaResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaMensagemRetorno>"
         "<MensagemRetorno><Codigo>E1</Codigo><Mensagem>nada</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
         "</ConsultarNfseFaixaResposta>",
         "ConsultarNfsePorFaixa",
         {{"//*[local-name()='NumeroNfseInicial']", "77"},
          {"//*[local-name()='NumeroNfseFinal']", "77"},
          {"//*[local-name()='Prestador']//*[local-name()='Cnpj']", "11222333000181"}},
         [](const std::string& r) { EXPECT_NE(r.find("<Codigo>E1</Codigo>"), std::string::npos) << r; }},
    };
    RodarTodos(casos);
}

TEST_F(NEATest, TheNoteQueryNeedsItsNumber) {
    EXPECT_FALSE(MessageOf<EkvoNFSeException>([&] { Run("ConsultarNota_ViaProxy", {{"NumeroNota", ""}}); }).empty());
    // The empty number has to be refused before anything is sent, not by an answer from the
    // municipality.
    EXPECT_TRUE(server_.Requests().empty());
}

// The using-declaration makes the method public in this subclass, so the test can call it directly
// on a piece of XML without generating a batch from a file.
class DelimitadorNEA : public kvoNEACollection::TkvoGerarXMLPorRQ4_ProxyNFSeNEA {
public:
    using TkvoGerarXMLPorRQ4_ProxyNFSeNEA::RealizarDelimitacaoLoteRps;
};

// A delimiter goes before each RPS and after the last, so two RPS get three of them. When both
// keys are given, "#" from Delimitador is used and "|" is ignored; with neither key the list comes
// back unchanged.
TEST(NEADelimiter, DelimitadorWinsOverDelimitadorRPS) {
    const std::string lista = "<ListaRps><Rps>1</Rps><Rps>2</Rps></ListaRps>";
    struct Caso {
        const char* extras;
        const char* esperado;
    } casos[] = {
        {"DelimitadorRPS=|", "<ListaRps>|<Rps>1</Rps>|<Rps>2</Rps>|</ListaRps>"},
        {"Delimitador=#;DelimitadorRPS=|", "<ListaRps>#<Rps>1</Rps>#<Rps>2</Rps>#</ListaRps>"},
        {"", "<ListaRps><Rps>1</Rps><Rps>2</Rps></ListaRps>"},
    };
    for (const Caso& c : casos) {
        // Each row gets a new command, so the Extras of one row cannot carry over into the next.
        const auto comando = TkvoCollectionItem::Create<DelimitadorNEA>();
        comando->Parametros().SetParametroByName("Extras", c.extras);
        EXPECT_EQ(comando->RealizarDelimitacaoLoteRps(lista), c.esperado) << c.extras;
    }
}

}  // namespace
}  // namespace kvo::testing
