// The Cecam collection: its table, the password in the request header (on the wire, masked in the
// request log), the query and the cancellation with its validation key in the provider's layout,
// the unified answers, the answer clean-ups, the print register and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collections/abrasf2/kvoCecamCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::testing {
namespace {

using kvoCecamCollection::TkvoUtilsCecam;

// A batch in the provider's layout, with an accent the send removes.
constexpr const char* kLote =
    "<NFEEletronica><Header><Versao>1</Versao><CNPJCPFPrestador>11222333000181</CNPJCPFPrestador><ID>77</ID>"
    "</Header><DadosNotaFiscal><ID>1</ID><TextoItem>Manutenção</TextoItem></DadosNotaFiscal></NFEEletronica>";

// A query answer with one invoice.
constexpr const char* kNota =
    "<ConsultaNFeResposta><DadosNotaFiscal><NumeroNF>31</NumeroNF><CNPJCPFPrestador>11222333000181"
    "</CNPJCPFPrestador><TextoItem>x</TextoItem></DadosNotaFiscal></ConsultaNFeResposta>";

// The text sits in an Erro inside another Erro. A cancellation reports it in Obs, while the
// synchronous send turns the answer into a result that starts with "-1;".
constexpr const char* kErro = "<Retorno><Erro><Erro>Chave invalida</Erro></Erro></Retorno>";

class CecamTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("Cecam");
        // The provider's layout has no schema here and is no ABRASF document.
        MudarChave("ValidarEsquemaXmlEnvio=1", "ValidarEsquemaXmlEnvio=0");
        // Switches off the double's own request checks, so what goes out is verified only by the
        // XPath values of the cases and by DadosComSenha.
        server_.CheckAbrasfRequests(false);
    }

    // The last request's data part, after checking the password went out there as aSenha and stayed
    // out of the request log, as given and escaped.
    std::string DadosComSenha(const std::string& aSenha) {
        // Meant to be called right after one run, since it expects exactly one recorded request.
        // The count check is not fatal, so the empty case needs its own return before the first
        // request is read.
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        EXPECT_EQ(pedidos.size(), 1u);
        if (pedidos.empty()) return {};
        const std::string dados = DataPart(pedidos[0].body);
        // The path requires Chave directly inside the Header below the root, whatever the name of
        // the root, so the same check serves the query, the cancellation and the send. NodeText
        // gives the decoded text, which is why it is compared with the password as given.
        EXPECT_EQ(NodeText(dados, "/*/*[local-name()='Header']/*[local-name()='Chave']"), aSenha) << dados;
        // Looked up in the whole posted body and not in the data part.
        EXPECT_EQ(NodeText(pedidos[0].body, "//*[local-name()='Cnpj']"), "11222333000181");
        EXPECT_TRUE(ForaDoLogDeEnvio(aSenha));
        // A password with special characters is written differently inside XML, so a search for
        // the plain form alone would miss it in a logged request.
        EXPECT_TRUE(ForaDoLogDeEnvio(XmlEscape(aSenha)));
        return dados;
    }
};

std::function<void(const std::string&)> Cancelada(const std::string& aCancelada, const std::string& aObs) {
    // The arguments are often temporaries made from literals, and the check runs long after they
    // are gone. Capturing by value copies the strings themselves, although they came in as
    // references.
    return [=](const std::string& r) {
        EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), aCancelada) << r;
        EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), aObs) << r;
    };
}

TEST_F(CecamTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "ConsultarNFSe", "CancelarNFSe", "GerarRegisterXml",
                                   "ExtractEscapedContent", "CorrigirCaracteresXml", "RetornaStringQuebraDeLinha",
                                   "EnviarSincrono_ViaProxy", "AssinarXML_ViaProxy", "Enviar_ViaProxy",
                                   "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
                                   "ConsultarLote_ViaProxy"}));
    // This command takes no parameters and is therefore called directly on the engine. It has to
    // return the character reference as text, not a real line break.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&#xD;");
}

TEST_F(CecamTest, TheCaseTable) {
    const std::string indisponivel = "Essa operação não é suportada para esta cidade.";
    const std::string semSenha = "Parâmetro Extra \"Senha\" não possui valor";
    // Rows that expect a refusal leave the answer, the operation and the request values empty,
    // pass no result check, and end with the exception type and its exact message. ChaveNota joins
    // two values with an underscore: "55_AB12" is sent as note 55 with validation key AB12, while
    // "55" alone is refused for lack of the key. A missing password is refused with the same
    // message in the query, the cancellation and the send.
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", kLote}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Envio Assíncrono não disponível para o padrão Cecam. Utilize o envio Síncrono."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, indisponivel},
        {"query by RPS refused", "ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, indisponivel},
        {"nothing is signed", "AssinarXML_ViaProxy", {{"XML", kLote}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, kLote); }},
        {"CDATA markers dropped", "CorrigirCaracteresXml", {{"XML", "<a><![CDATA[<b>x</b>]]></a>"}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "<a><b>x</b></a>"); }},
        {"query: the number twice, CNPJ and password in the header", "ConsultarNota_ViaProxy",
         {{"NumeroNota", "31"}, {"Extras", "Senha=s3nha"}}, kNota, "ConsultarNfse",
         {{"//*[local-name()='NumeroNFInicial']", "31"},
          {"//*[local-name()='NumeroNFFinal']", "31"},
          {"//*[local-name()='CNPJCPFPrestador']", "11222333000181"},
          {"//*[local-name()='Chave']", "s3nha"}},
         [](const std::string& r) { EXPECT_EQ(NodeText(r, "//*[local-name()='NumeroNF']"), "31") << r; }},
        {"query without the password", "ConsultarNota_ViaProxy", {{"NumeroNota", "31"}, {"Extras", "Outro=1"}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeException>, semSenha},
        {"cancellation with the validation key and the default reason", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55_AB12"}, {"Extras", "Senha=s3nha;Cabecalho=true"}},
         "<Retorno><NotaFiscal><NumeroNF>55</NumeroNF></NotaFiscal></Retorno>", "CancelarNfse",
         {{"//*[local-name()='NumeroNF']", "55"},
          {"//*[local-name()='ChaveValidacao']", "AB12"},
          {"//*[local-name()='MotivoCancelamento']", kMotivoCancelamentoPadrao},
          {"//*[local-name()='Chave']", "s3nha"}},
         Cancelada("true", "")},
        {"cancellation refused by the provider", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55_AB12"}, {"Extras", "Senha=s3nha;Cabecalho=true;MotivoCancelamento= Erro de valor "}}, kErro,
         "CancelarNfse", {{"//*[local-name()='MotivoCancelamento']", "Erro de valor"}},
         Cancelada("false", "Chave invalida")},
        {"a key without its validation part", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55"}, {"Extras", "Senha=s3nha"}}, "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>,
         "Parâmetro \"ChaveValidacao\" não possui valor"},
        {"cancellation without the password", "CancelarNota_ViaProxy", {{"ChaveNota", "55_AB12"}, {"Extras", ""}},
         "", "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, semSenha},
        {"synchronous send without the password", "EnviarSincrono_ViaProxy", {{"XML", kLote}, {"Extras", ""}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, semSenha},
    };
    RodarTodos(casos);
}

TEST_F(CecamTest, ThePasswordTravelsInTheRequestAndNeverInItsLog) {
    // The ampersand and the less-than sign make the plain and the escaped forms differ, so the
    // checks have to look for both, and a password inserted without escaping would spoil the
    // request.
    const std::string senha = "s3&n<ha";
    Responder(kNota);
    Run("ConsultarNota_ViaProxy", {{"NumeroNota", "31"}, {"Extras", "Senha=" + senha}});
    DadosComSenha(senha);

    Responder(kErro);
    // The blanks around the password must be dropped: DadosComSenha compares with the bare value.
    Run("CancelarNota_ViaProxy", {{"ChaveNota", "55_AB12"}, {"Extras", "Senha= " + senha + " "}});
    DadosComSenha(senha);

    // Here the invoice comes one level deeper, inside a Retorno element.
    Responder("<Retorno>" + std::string(kNota) + "</Retorno>");
    Run("EnviarSincrono_ViaProxy", {{"XML", kLote}, {"Extras", "Senha=" + senha}});
    const std::string dados = DadosComSenha(senha);
    // The batch goes in with "Manutenção" and has to leave as "Manutencao", while the ID of 77 in
    // its header stays as it was.
    EXPECT_EQ(NodeText(dados, "//*[local-name()='TextoItem']"), "Manutencao") << "accents are removed";
    EXPECT_EQ(NodeText(dados, "//*[local-name()='ID']"), "77");

    // Nor in any other file the runs left: answer logs, error logs, the exception log.
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir_)) {
        // The recursive iterator also yields the directories it enters, which cannot be read as
        // files. The scan has to come after the three runs above, because it covers what they
        // wrote.
        if (!f.is_regular_file()) continue;
        const std::string texto = rtl::ReadFileBytes(f.path().string());
        // Any file under the test directory that holds the password breaks the test, so a new log
        // or dump written there is covered without further changes.
        EXPECT_EQ(texto.find(senha), std::string::npos) << f.path();
        EXPECT_EQ(texto.find(XmlEscape(senha)), std::string::npos) << f.path();
    }
}

TEST_F(CecamTest, TheSynchronousSendAnswersInTheProviderLayout) {
    // An answer with an invoice is reported as LoteNotas. One with neither an invoice nor an error
    // still gets a header, with the type "undefined", instead of raising an exception.
    const struct {
        const char* nome;
        std::string resposta;
        std::string tipo;
    } casos[] = {
        {"an invoice", kNota, "LoteNotas"},
        {"nothing known", "<Retorno/>", "undefined"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(c.resposta);
        const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", kLote}, {"Extras", "Senha=s3nha;Cabecalho=true"}});
        EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), c.tipo) << r;
    }
    Responder(kErro);
    const std::string falha = Run("EnviarSincrono_ViaProxy", {{"XML", kLote}, {"Extras", "Senha=s3nha;Cabecalho=true"}});
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix. An error takes this form even though Cabecalho=true was asked for.
    EXPECT_EQ(falha.rfind("-1;", 0), 0u) << falha;
}

TEST_F(CecamTest, ThePasswordGoesBeforeEveryHeaderClosing) {
    // The password comes first and the document second. The self-closed Header has no closing tag
    // and so receives nothing; the other two each get a Chave as their last child. The password
    // a&b is escaped as it is inserted.
    EXPECT_EQ(TkvoUtilsCecam::AdicionarChave("a&b", "<x><Header/><Header>1</Header><Header>2</Header></x>"),
              "<x><Header/><Header>1<Chave>a&amp;b</Chave></Header><Header>2<Chave>a&amp;b</Chave></Header></x>");
    // A document without a Header comes back unchanged instead of raising an error.
    EXPECT_EQ(TkvoUtilsCecam::AdicionarChave("a", "<x/>"), "<x/>");
}

// Whether the extraction leaves the description with bare characters or escaped, it comes back
// as the same text, never escaped twice.
TEST_F(CecamTest, TheItemDescriptionComesBackEscapedFromTheEscapedContent) {
    // The first answer carries the invoice in CDATA, so its description holds a bare ampersand and
    // less-than sign. The second is escaped, with the description escaped once more, so one
    // decoding leaves those characters still escaped. Both have to end as the same text.
    for (const char* resposta :
         {"<Resposta><![CDATA[<DadosNotaFiscal><TextoItem>Pecas & 1 < 2</TextoItem></DadosNotaFiscal>]]></Resposta>",
          "<Resposta>&lt;DadosNotaFiscal&gt;&lt;TextoItem&gt;Pecas &amp;amp; 1 &amp;lt; 2&lt;/TextoItem&gt;"
          "&lt;/DadosNotaFiscal&gt;</Resposta>"}) {
        SCOPED_TRACE(resposta);
        const std::string r = Run("ExtractEscapedContent", {{"XML", resposta}});
        // A bare ampersand or less-than sign left in the description fails here, while one escaped
        // twice passes and is caught by the text comparison below. The check is fatal because that
        // comparison needs a document that parses.
        ASSERT_TRUE(IsWellFormedXml(r)) << r;
        EXPECT_EQ(NodeText(r, "/DadosNotaFiscal/TextoItem"), "Pecas & 1 < 2") << r;
    }
}

TEST_F(CecamTest, TheRegisterHoldsTheSentBatchAndTheInvoice) {
    // The print mode is set before the register is generated, since the test expects both the sent
    // batch and the invoice in it.
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string registro = Run("GerarRegisterXml", {{"XML", kNota}, {"RpsLogEnvio", kLote}});
    // The batch is stored under Rps with its own root element. The names without a prefix match
    // only elements that have no namespace, so the register must not give one to the provider's
    // content.
    EXPECT_EQ(NodeText(registro, "//*[local-name()='Rps']/NFEEletronica/Header/ID"), "77") << registro;
    // Only the DadosNotaFiscal element goes under Nfse; the ConsultaNFeResposta around it in the
    // answer is left out.
    EXPECT_EQ(NodeText(registro, "//*[local-name()='Nfse']/DadosNotaFiscal/NumeroNF"), "31") << registro;

    // An answer carrying its invoice escaped twice is read as well.
    const std::string duplo = "<R>&amp;lt;DadosNotaFiscal&amp;gt;&amp;lt;NumeroNF&amp;gt;32&amp;lt;/NumeroNF&amp;gt;"
                              "&amp;lt;/DadosNotaFiscal&amp;gt;</R>";
    // Two decodings are needed before the tags appear. An empty RpsLogEnvio is accepted, and the
    // invoice is still read.
    EXPECT_EQ(NodeText(Run("GerarRegisterXml", {{"XML", duplo}, {"RpsLogEnvio", ""}}), "//NumeroNF"), "32");

    EXPECT_THROW(
        {
            try {
                // The answer has no DadosNotaFiscal, so there is no invoice to print and the
                // command has to refuse it.
                Run("GerarRegisterXml", {{"XML", "<Retorno><Outro/></Retorno>"}, {"RpsLogEnvio", ""}});
            } catch (const EkvoNFSeImpressaoException& e) {
                EXPECT_STREQ(e.what(), "Para esse padrão utilize um XML de retorno de uma consulta de NFSe para "
                                       "realizar a impressão de uma nota.");
                // The inner handler is there to compare the message. It must throw again, or
                // EXPECT_THROW would see no exception and fail.
                throw;
            }
        },
        EkvoNFSeImpressaoException);
}

}  // namespace
}  // namespace kvo::testing
