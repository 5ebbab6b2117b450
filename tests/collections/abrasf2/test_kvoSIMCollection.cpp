// The SIM collection: its own table, the 2.1 send with the authentication block moved into the
// invoice, the REST DPS batch query and the national cancellation event inside its own SOAP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSIMCollection.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/datetime.h"

namespace kvo::testing {
namespace {

using kvoSIMCollection::ObterNDFSe;

// cMun 4202404, environment 2, CNPJ, NFS-e number 25 (13 digits), AAMM, code, check digit.
const std::string kChave = "42024042211222333000181000000000002524050000000001";

// Fixture for a city served by SIM. Its helpers cover the two things the tests vary: the addresses
// the city offers and the request document handed to the send command.
class SIMTest : public CollectionCaseTest {
protected:
    // The base SetUp is called explicitly, since gtest would run only this one, and before the
    // collection is chosen.
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("SIM");
    }

    // A servers file of its own (the engine keeps the one it opened) with aChaves beside NFSe.
    void Servidores(const std::string& aChaves) {
        // Without a new name for each call, a test that sets addresses twice would keep working
        // with the first ones.
        const std::string nome = "nfseServidoresProd-sim-" + std::to_string(++usos_) + ".ini";
        Write(nome, "[" + cidade_ + "]\nNFSe=" + server_.Url("/ws") + "\n" + aChaves);
        engine_->SetArquivoServidoresProd(dir_ + nome);
    }

    // The DPS query's GET answered at aCaminho, the protocol P1 queried.
    std::string ConsultarLote(const std::string& aCaminho) {
        // Routes and recorded requests are both dropped, so only aCaminho is answered and a caller
        // may expect exactly one request even on its second query.
        server_.ClearRoutes();
        server_.ClearRequests();
        // The raw string ends just after the quote that opens the value of chaveAcesso; the
        // closing quote and brace follow the key.
        server_.Route("GET", aCaminho, "", CannedAnswer::Json(R"({"idDps":"DPS1","chaveAcesso":")" + kChave + "\"}"));
        return Run("ConsultarLote_ViaProxy", {{"Protocolo", "P1"}, {"Extras", ""}});
    }

    std::string Requisicao(const char* aTemplate, const std::string& aDocumento) {
        // The template is read by the same name it is filled under, so one argument picks both the
        // file and the way the document is put in.
        return FillDocumentTemplate(aTemplate, Read(std::string("Templates/ABRASF22/") + aTemplate), aDocumento);
    }

    int usos_ = 0;
};

TEST_F(SIMTest, TheTableIsItsOwn) {
    // The whole list is compared here, order included, because this table has no other one beneath
    // it. A command added to or taken from the collection must change this list as well.
    const std::vector<std::string> esperado{
        "ConsultarLoteRPS", "ConsultarNFSe", "CorrigirXml", "EnviarLoteRPS", "GerarXMLPorRQ4", "CancelarNFSe",
        "RetornaChave", "ConsultarNFSePorRPS", "ConsultarNFSeServicoPrestado", "ConsultarNnfseServicoTomado",
        "ExtractEscapedContent", "GerarRegisterXml", "ConsultarNotasTomadas", "CorrigirCaracteresXml",
        "AtualizarArquivosNFSe", "AssinarXML_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
        "ConsultarNota_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "GerarXMLPorRQ4_ViaProxy",
        "RetornaStringQuebraDeLinha", "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
    // The table spells its alias ConsultarNnfseServicoTomado, with a double n, so the spelling
    // with one n must not be found.
    for (const char* ausente : {"ConsultarNfseServicoTomado", "RetornaCampoComum"}) {
        try {
            engine_->Comando(ausente);
            ADD_FAILURE() << ausente << " found";
        } catch (const std::exception& e) {
            // ADD_FAILURE throws nothing, so this handler sees only the engine's own exception,
            // whose text must name the alias asked for.
            EXPECT_EQ(std::string(e.what()), std::string("Comando \"") + ausente + "\" não foi encontrado");
        }
    }
    // In this collection the command hands its input back still escaped.
    EXPECT_EQ(Run("ExtractEscapedContent", {{"XML", "&lt;a/&gt;"}}), "&lt;a/&gt;");
}

TEST_F(SIMTest, TheNFSeNumberInsideTheAccessKey) {
    // The number is the thirteen digits from index 23, behind seven of cMun, one of environment,
    // one more digit and fourteen of the CNPJ. 0000000000025 loses its leading zeros and gives 25.
    EXPECT_EQ(ObterNDFSe(kChave), "25");
    // Replacing indexes 23 to 35 keeps the length at fifty. Thirteen zeros must give 0 and not an
    // empty text once the leading zeros are cut.
    EXPECT_EQ(ObterNDFSe(kChave.substr(0, 23) + "0000000001234" + kChave.substr(36)), "1234");
    EXPECT_EQ(ObterNDFSe(kChave.substr(0, 23) + "0000000000000" + kChave.substr(36)), "0");
    // Three ways to fail: 44 digits, fifty characters with a letter at the end, and 51 digits.
    // Both the length and the content are therefore checked before anything is extracted.
    for (const std::string& invalida : {kChave.substr(0, 44), kChave.substr(0, 49) + "X", kChave + "1"}) {
        try {
            ObterNDFSe(invalida);
            ADD_FAILURE() << invalida;
        } catch (const EkvoNFSeException& e) {
            EXPECT_EQ(std::string(e.what()), "Chave NFSe invalida para extrair o nDFSe. Esperado 50 digitos.");
        }
    }
}

TEST_F(SIMTest, TheCaseTable) {
    // The argument brings its own axis: a single slash for a direct child of evento, a double one
    // for any depth below it.
    const auto evento = [](const char* xpath) {
        return std::string("//*[local-name()='evento']") + xpath;
    };
    // The authentication block stands beside ListaNfse, outside the invoice. The first row expects
    // to find it as a child of Nfse.
    const std::string autenticado =
        "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse><CompNfse><Nfse>"
        "<InfNfse><Numero>9</Numero></InfNfse></Nfse></CompNfse></ListaNfse>"
        "<AutenticacaoDigifred><Codigo>K1</Codigo></AutenticacaoDigifred></EnviarLoteRpsSincronoResposta>";
    // The last two rows separate error from success by place, not by content: a Codigo directly in
    // the answer is ignored and the result starts with EnviarLoteSincrono, while one within
    // ListaMensagemRetorno makes it start with -1;.
    const std::vector<CasoColecao> casos{
        {"synchronous send: the 2.1 operation, the authentication block copied into the invoice", "EnviarLoteRPS",
         {{"XML", Requisicao("RecepcionarRpsSincrono.xml", LoteSincrono())}, {"EnvioSincrono", "true"}}, autenticado,
         "RecepcionarLoteRpsSincrono", {},
         [](const std::string& r) {
             // The step Nfse/AutenticacaoDigifred matches only the copy, as the block served by
             // the city has the answer's root for its parent.
             EXPECT_EQ(NodeText(r, "//*[local-name()='Nfse']/*[local-name()='AutenticacaoDigifred']/*"), "K1") << r;
         }},
        {"an escaped answer without the block stays escaped", "EnviarLoteRPS",
         {{"XML", Requisicao("RecepcionarRpsSincrono.xml", LoteSincrono())}, {"EnvioSincrono", "true"}},
         "<r>&lt;a&gt;&lt;b/&gt;&lt;/a&gt;</r>", "RecepcionarLoteRpsSincrono", {},
         [](const std::string& r) { EXPECT_NE(r.find("&lt;a&gt;&lt;b/&gt;"), std::string::npos) << r; }},
        {"unified send: a code outside ListaMensagemRetorno is no error", "EnviarSincrono_ViaProxy",
         {{"XML", LoteSincrono()}, {"Extras", "Cabecalho=true"}},
         "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><MensagemRetorno><Codigo>A1"
         "</Codigo></MensagemRetorno></EnviarLoteRpsSincronoResposta>",
         "RecepcionarLoteRpsSincrono", {},
         [](const std::string& r) { EXPECT_EQ(r.rfind("<EnviarLoteSincrono>", 0), 0u) << r; }},
        {"unified send: inside it, it is", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}},
         "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaMensagemRetorno>"
         "<MensagemRetorno><Codigo>E1</Codigo><Mensagem>x</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
         "</EnviarLoteRpsSincronoResposta>",
         "RecepcionarLoteRpsSincrono", {}, [](const std::string& r) { EXPECT_EQ(r.rfind("-1;", 0), 0u) << r; }},
    };
    // These rows run with the ABRASF check still on, which is why the cancellations have a table
    // of their own after it is switched off.
    RodarTodos(casos);

    // The provider's cancellation is the national event, not an ABRASF document.
    server_.CheckAbrasfRequests(false);
    const std::vector<CasoColecao> cancelamentos{
        {"cancellation: the national event of the key, the default motive", "CancelarNFSe",
         {{"NumeroNFSe", kChave}, {"CodigoCancelamento", "1"}, {"MotivoCancelamento", ""}}, "<CancelarNfseResposta/>",
         "CancelarNfse",
         {{evento("/*[local-name()='infEvento']/@Id"), "EVT" + kChave + "101101001"},
          {evento("//*[local-name()='nDFe']"), "25"},
          {evento("//*[local-name()='nSeqEvento']"), "1"},
          {evento("//*[local-name()='ambGer']"), "1"},
          {evento("//*[local-name()='infPedReg']/@Id"), "PRE" + kChave + "101101001"},
          {evento("//*[local-name()='infPedReg']/*[local-name()='tpAmb']"), "1"},
          {evento("//*[local-name()='CNPJAutor']"), "11222333000181"},
          {evento("//*[local-name()='chNFSe']"), kChave},
          {evento("//*[local-name()='cMotivo']"), "1"},
          {evento("//*[local-name()='xMotivo']"), "NFSe cancelada a pedido do prestador."},
          {"//*[local-name()='Signature']", "<none>"}}},
        {"issued-invoice query: the last eleven months by default", "ConsultarNFSeServicoPrestado",
         {{"NumeroNFSe", "5"}}, "<ConsultarNfseServicoPrestadoResposta/>", "ConsultarNfseServicoPrestado",
         {{"//*[local-name()='PeriodoEmissao']/*[local-name()='DataInicial']",
           rtl::FormatDateTime("yyyy'-'mm'-'dd", rtl::IncMonth(rtl::Now(), -11))},
          {"//*[local-name()='PeriodoEmissao']/*[local-name()='DataFinal']",
           rtl::FormatDateTime("yyyy'-'mm'-'dd", rtl::Now())}}},
        {"cancellation of a key that is no national key", "CancelarNFSe",
         {{"NumeroNFSe", kChave.substr(0, 44)}, {"CodigoCancelamento", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "Chave NFSe invalida para extrair o nDFSe. Esperado 50 digitos."},
    };
    RodarTodos(cancelamentos);
}

TEST_F(SIMTest, TheCancellationsEventCarriesBrasiliaTimeAndItsDeclaration) {
    server_.CheckAbrasfRequests(false);
    Responder("<CancelarNfseResposta/>");
    // The ampersand is there on purpose: it must be escaped in the event and then read back as the
    // same text.
    Run("CancelarNFSe", {{"NumeroNFSe", kChave}, {"CodigoCancelamento", "2"}, {"MotivoCancelamento", "Erro & cia"}});
    ASSERT_EQ(server_.Requests().size(), 1u);
    const std::string dados = DataPart(server_.Requests()[0].body);
    // The declaration must open the data part and evento must follow at once, with no space or
    // line break between them.
    EXPECT_EQ(dados.rfind(R"(<?xml version="1.0" encoding="utf-8"?><evento)", 0), 0u) << dados;
    EXPECT_EQ(NodeText(dados, "//*[local-name()='xMotivo']"), "Erro & cia");
    const std::string dh = NodeText(dados, "//*[local-name()='dhEvento']");
    // Nineteen characters of date and time plus six of offset, as in 2024-05-02T10:00:00-03:00. A
    // fraction of a second or a Z in place of the offset would change the length.
    EXPECT_EQ(dh.size(), 25u) << dh;
    EXPECT_TRUE(rtl::EndsStr("-03:00", dh)) << dh;
    // dhProc must repeat dhEvento exactly, to the second.
    EXPECT_EQ(NodeText(dados, "//*[local-name()='dhProc']"), dh);
}

TEST_F(SIMTest, TheBatchQueryAsksForTheDpsOfTheProtocol) {
    // Both segments change and the final slash goes: /nfse/ConsultarNFSe/ becomes
    // /dps/ConsultarDPS, and the protocol is added behind it.
    Servidores("NFSeConsultarNfsePorRps=" + server_.Url("/nfse/ConsultarNFSe/") + "\n");
    const std::string r = ConsultarLote("/dps/ConsultarDPS/P1");
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].method, "GET");
    EXPECT_EQ(NodeText(r, "/XmlRetorno//*[local-name()='idDps']"), "DPS1") << r;

    // An address of its own wins, its trailing separators cut.
    Servidores("NFSeConsultarNfsePorRps=" + server_.Url("/nfse") + "\nNFSeConsultarDps=" +
               server_.Url("/consulta/dps/") + "\n");
    // The address derived from the other key would be /dps, which has no route now, so an answer
    // proves that NFSeConsultarDps was preferred.
    ConsultarLote("/consulta/dps/P1");
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].path, "/consulta/dps/P1");
}

TEST_F(SIMTest, TheBatchQueryFailsBehindItsPrefix) {
    const std::string prefixo = "Ocorreu um erro ao consultar lote: ";
    // Returns the message of the failure and also checks that nothing had been sent by then. If
    // the command succeeds, the text returned matches none of the expectations.
    const auto falha = [&](const std::vector<std::pair<std::string, std::string>>& aParametros) {
        try {
            Run("ConsultarLote_ViaProxy", aParametros);
        } catch (const EkvoNFSeException& e) {
            EXPECT_TRUE(server_.Requests().empty());
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // The lambda wants an empty record, so anything left from earlier is dropped first.
    server_.ClearRequests();
    EXPECT_EQ(falha({{"Protocolo", ""}}), prefixo + "Parâmetro \"Protocolo\" não possui valor");
    // A protocol holding path characters is refused before it becomes part of an address. Only the
    // prefix is compared, which leaves the rest of the message free.
    EXPECT_EQ(falha({{"Protocolo", "../x"}}).rfind(prefixo, 0), 0u);

    engine_->SetAmbiente(akHomologacao);
    EXPECT_EQ(falha({{"Protocolo", "P1"}}),
              prefixo +
                  "Não existem servidores de Homologação para esse município.\r\n"
                  "Para testar a comunicação, utilize as seguintes configurações:\r\n"
                  "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao");

    // A city with a test environment queries it.
    MudarChave("IdTag=Id", "IdTag=Id\nPossuiAmbienteHomologacao=1");
    // The test environment has its own servers file and its own setter. Its NFSe address ends in
    // /nfse, so the DPS is asked for at /dps/P1, the one path ConsultarLote opens.
    const std::string servidores = "nfseServidoresHom-sim.ini";
    Write(servidores, "[" + cidade_ + "]\nNFSe=" + server_.Url("/nfse") + "\n");
    engine_->SetArquivoServidoresHom(dir_ + servidores);
    ConsultarLote("/dps/P1");
    EXPECT_EQ(server_.Requests().size(), 1u);
}

}  // namespace
}  // namespace kvo::testing
