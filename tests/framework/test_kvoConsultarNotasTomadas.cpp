// The taken-invoice query: the requests of the shipped padrões against golden files and the
// official schemas (São Paulo and Publica signed, checked by xmlsec1), the city resolution
// through alias keys, the checks of the query values, the refusal of a padrão without a
// request, the post to the local test municipality and the unified command over it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "framework/kvoConsultarNotasTomadas.h"
#include "framework_fixture.h"
#include "golden.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"
#include "support/fake_municipality.h"
#include "support/signature_oracles.h"
#include "support/test_pki.h"

namespace kvo::testing {
namespace {

using Parametros = std::vector<std::pair<std::string, std::string>>;

// The query's cities, beside the fixture's. JOINVILLESC is an engine city on the ABRASF
// collection whose unified query may leave the taker out.
constexpr const char* kCidades = R"(
[JOINVILLESC]
CollectionName=ABRASF
naoObrigaTomadorNaConsultaDeTomadas=1

[SANTAMARIARS]
CollectionName=THEMA

[BELEM]
CollectionName=THEMA

[FEIRADESANTANABA]
CollectionName=WEBISS20
TargetNamespace=http://nfse.abrasf.org.br
SoapActionConsultarNfseTomadas=urn:ConsultarNfseServicoTomado

[GUARULHOSSP]
CollectionName=GINFES

[SAOPAULOSP]
CollectionName=SAOPAULO

[ITAJAISC]
CollectionName=Publica

[NATALRN]
CollectionName=ISSNETONLINE20

[CASCAVELPR]
CollectionName=betha

[MARINGAPR]
ConexaoSegura=1
)";

constexpr const char* kTomador = "33444555000166";
constexpr const char* kPrestador = TestPki::kClientCnpj;
constexpr const char* kResposta =
    "<ConsultarNfseServicoTomadoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse>"
    "<CompNfse/></ListaNfse></ConsultarNfseServicoTomadoResposta>";

// The values of a full query; each case changes what it needs.
Parametros Consulta(const std::string& aCidade, Parametros aTroca = {}) {
    Parametros p{{"NomeCidade", aCidade},          {"DocumentoTomador", kTomador},
                 {"IMTomador", "67890"},           {"DocumentoPrestador", kPrestador},
                 {"IMPrestador", "12345"},         {"DataInicial", "01/01/2024"},
                 {"DataFinal", "31-01-2024"},      {"Pagina", "2"},
                 {"Extras", ""}};
    for (auto& [nome, valor] : aTroca)
        for (auto& par : p)
            if (par.first == nome) par.second = valor;
    return p;
}

// The request body inside element aLocalName of aXml: the element itself, or the document it
// carries as text (CDATA).
std::string Conteudo(const std::string& aXml, const std::string& aLocalName) {
    const xml::Document documento(aXml);
    const xml::Node no = documento.SelectSingleNode("//*[local-name()='" + aLocalName + "']");
    if (!no) return {};
    return no.FirstChild() && no.FirstChild().NodeType() == xml::NodeKind::Element ? no.Xml() : no.Text();
}

// The text of the first element aLocalName of aXml.
std::string Texto(const std::string& aXml, const std::string& aLocalName) {
    std::string valor;
    TryGetXPathValue(aXml, "//*[local-name()='" + aLocalName + "']", valor);
    return valor;
}

// aXml with the document carried as text in aLocalName stripped of its signatures, for a golden
// comparison that does not depend on the test key.
std::string SemAssinaturaNoTexto(const std::string& aXml, const std::string& aLocalName) {
    xml::Document documento(aXml);
    xml::Node no = documento.SelectSingleNode("//*[local-name()='" + aLocalName + "']");
    no.SetText(WithoutSignatures(no.Text()));
    return documento.Xml();
}

class NotasTomadasTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        Write("nfseLocais.ini", Read("nfseLocais.ini") + kCidades);
        engine_->LoadLocaisConfig();
    }

    TkvoConsultarNotasTomadasAbrasf& Comando(const Parametros& aParametros) {
        auto& comando = static_cast<TkvoConsultarNotasTomadasAbrasf&>(engine_->Comando("ConsultarNotasTomadas"));
        for (const auto& [nome, valor] : aParametros) comando.Parametros().SetParametroByName(nome, valor);
        return comando;
    }

    std::string Requisicao(const Parametros& aParametros) { return Comando(aParametros).MontarXMLEnvio(*engine_); }

    // "Class: message" of the failure of the request.
    std::string Falha(const Parametros& aParametros) {
        try {
            Requisicao(aParametros);
        } catch (const kvoNFSeException::EkvoException& e) {
            return std::string(e.ClassName()) + ": " + e.what();
        }
        return "<no exception>";
    }

    CommandResult ValidaEsquema(const std::string& aXml, const std::string& aEsquema) {
        const std::string arquivo = dir_ + "esquema.xml";
        rtl::WriteFileBytes(arquivo, aXml);
        return RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR "/data/Esquemas/" + aEsquema +
                          "' '" + arquivo + "'");
    }

    // Every city of the query on server: the general address under /geral and, for the
    // taken-invoice operation, /tomadas.
    void Servidor(const FakeMunicipality& server) {
        std::string texto;
        for (const char* cidade : {"BELEM", "FEIRADESANTANABA", "GUARULHOSSP", "NATALRN", "CAMPINASSP"})
            texto += std::string("[") + cidade + "]\nNFSe=" + server.Url("/geral") +
                     "\nNFSeConsultarNfseTomadas=" + server.Url("/tomadas") + "\nSoapURI=http://tomadas.test\n";
        Write("servidores-tomadas.ini", texto);
        engine_->SetArquivoServidoresProd(dir_ + "servidores-tomadas.ini");
        engine_->SetArquivoCAAdicional(TestPki::Shared().CaPem());
    }

    std::string Golden(const std::string& aNome) { return "../notas_tomadas/" + aNome; }
};

// ---- requests ------------------------------------------------------------------------------

struct CasoGolden {
    const char* nome;
    const char* cidade;
    Parametros troca;
    // The request itself in the official schema, when the layout has one.
    const char* elemento;
    const char* esquema;
};

// Names the case in test listings.
void PrintTo(const CasoGolden& aCaso, std::ostream* aSaida) { *aSaida << aCaso.nome; }

class NotasTomadasGoldenTest : public NotasTomadasTest, public ::testing::WithParamInterface<CasoGolden> {};

TEST_P(NotasTomadasGoldenTest, BuildsThePadraosRequest) {
    const CasoGolden& caso = GetParam();
    const std::string requisicao = Requisicao(Consulta(caso.cidade, caso.troca));
    EXPECT_TRUE(MatchesGolden(Golden(std::string(caso.nome) + ".xml"), requisicao));
    if (caso.esquema != nullptr) {
        const std::string corpo = Conteudo(requisicao, caso.elemento);
        const CommandResult validacao = ValidaEsquema(corpo, caso.esquema);
        EXPECT_TRUE(validacao.ok) << validacao.output << "\n" << corpo;
    }
}

constexpr const char* kAbrasf204 = "ABRASF204/nfse_v2-04.xsd";
constexpr const char* kGinfes = "GINFES/servico_consultar_nfse_envio_v03.xsd";

INSTANTIATE_TEST_SUITE_P(
    Padroes, NotasTomadasGoldenTest,
    ::testing::Values(
        // Registrations XML-escaped; the period as emission dates.
        CasoGolden{"thema", "SANTAMARIARS", {{"IMPrestador", "12<3&4"}}, "ConsultarNfseServicoTomadoEnvio", kAbrasf204},
        // Without a consulting party the CPF block stays, empty; a blank page is the first.
        CasoGolden{"thema_sem_prestador", "SANTAMARIARS", {{"DocumentoPrestador", ""}, {"IMPrestador", ""}, {"Pagina", ""}},
                   nullptr, nullptr},
        // Without a consulting party the taker consults for itself; a masked CPF taker.
        CasoGolden{"webiss20_tomador_cpf", "FEIRADESANTANABA",
                   {{"DocumentoTomador", "123.456.789-09"}, {"DocumentoPrestador", ""}, {"IMPrestador", ""}},
                   "nfseDadosMsg", kAbrasf204},
        CasoGolden{"ginfes", "GUARULHOSSP", {}, "arg1", kGinfes},
        // The CNPJ fragment of the template becomes the CPF one.
        CasoGolden{"ginfes_tomador_cpf", "GUARULHOSSP", {{"DocumentoTomador", "12345678909"}}, "arg1", kGinfes},
        // The unified query without a taker.
        CasoGolden{"ginfes_sem_tomador", "GUARULHOSSP", {{"DocumentoTomador", "00000000000000"}}, "arg1", kGinfes}),
    [](const ::testing::TestParamInfo<CasoGolden>& info) { return std::string(info.param.nome); });

TEST_F(NotasTomadasTest, SaoPauloSignsTheWholeRequestForTheTaker) {
    // São Paulo's registrations have eight digits.
    auto& comando = Comando(Consulta("SAOPAULOSP", {{"IMTomador", "12345678"}}));
    const std::string requisicao = comando.MontarXMLEnvio(*engine_);
    EXPECT_TRUE(MatchesGolden(Golden("saopaulo.xml"), SemAssinaturaNoTexto(requisicao, "MensagemXML")));

    const std::string pedido = Texto(requisicao, "MensagemXML");
    const CommandResult validacao = ValidaEsquema(pedido, "SAOPAULO/v01/PedidoConsultaNFePeriodo_v01.xsd");
    EXPECT_TRUE(validacao.ok) << validacao.output << "\n" << pedido;
    EXPECT_TRUE(SignatureOracles().XmlSignatureVerifies(pedido, 1, {}));
    EXPECT_EQ(comando.ObterIdentificadorEnvio(requisicao), kTomador);
}

TEST_F(NotasTomadasTest, PublicaSignsItsQueryByIdAndTakesAnOpenPeriod) {
    const std::string requisicao = Requisicao(Consulta("ITAJAISC", {{"DataFinal", ""}}));
    EXPECT_TRUE(MatchesGolden(Golden("publica.xml"), SemAssinaturaNoTexto(requisicao, "XML")));
    EXPECT_TRUE(SignatureOracles().XmlSignatureVerifies(
        Texto(requisicao, "XML"), 1,
        {{"id", "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd:ConsultaNfseRecebida"}}));
}

TEST_F(NotasTomadasTest, DatesInEachAcceptedFormGoOutAsIsoDates) {
    for (const char* data : {"31-01-2024", "31/01/2024", "2024-01-31"}) {
        const std::string requisicao = Requisicao(Consulta("SANTAMARIARS", {{"DataInicial", data}}));
        EXPECT_EQ(Texto(requisicao, "DataInicial"), "2024-01-31") << data;
    }
}

TEST_F(NotasTomadasTest, AnAliasKeyQueriesTheCityItNames) {
    auto& comando = Comando(Consulta("BelemPA"));
    const std::string requisicao = comando.MontarXMLEnvio(*engine_);
    EXPECT_EQ(comando.Cidade(), "BELEM");
    EXPECT_EQ(comando.Padrao(), "THEMA");
    EXPECT_NE(requisicao.find("ConsultarNfseServicoTomadoEnvio"), std::string::npos);
}

// ---- refusals ------------------------------------------------------------------------------

struct CasoFalha {
    const char* cidade;
    Parametros troca;
    const char* mensagem;
};

TEST_F(NotasTomadasTest, RefusesBadValuesAsTheInvoiceException) {
    const std::vector<CasoFalha> casos = {
        {"CIDADEINEXISTENTEXX", {}, "Valor inválido para Local: CIDADEINEXISTENTEXX."},
        // No padrão of its own: the city key stands for it.
        {"MARINGAPR", {}, "Para o padrão MARINGAPR a consulta de notas tomadas não existe."},
        {"NATALRN", {}, "Para o padrão ISSNETONLINE20 a consulta de notas tomadas não existe."},
        {"SANTAMARIARS", {{"DocumentoTomador", "3344455500016"}}, "O valor do campo: aDocumentoTomador deve ser"},
        {"SANTAMARIARS", {{"DocumentoPrestador", "112223330001"}}, "O valor do campo: aDocumentoPrestadorConsulente"},
        {"SANTAMARIARS", {{"Pagina", "2a"}}, ". Parâmetro inválido: O valor do campo: aPagina deve ser um número."},
        {"SANTAMARIARS", {{"DataFinal", "32/01/2024"}}, ". Formato da data: 32/01/2024 está inválida."},
        {"SANTAMARIARS", {{"DataFinal", ""}}, "Parâmetro \"DataFinal\" não possui valor"},
        {"SANTAMARIARS", {{"DocumentoTomador", ""}}, "Parâmetro \"DocumentoTomador\" não possui valor"},
        // The builder's own check, naming the engine's city.
        {"GUARULHOSSP", {{"DocumentoPrestador", "12345678909"}}, "Para ABRASFTESTE o documento do prestador deve ser um CNPJ."},
        // A lower-case padrão is BETHA's, whose templates are not shipped.
        {"CASCAVELPR", {}, "betha/Tomador.xml"},
    };
    for (const CasoFalha& caso : casos) {
        const std::string falha = Falha(Consulta(caso.cidade, caso.troca));
        EXPECT_TRUE(rtl::StartsStr("EkvoNFSeException: ", falha)) << falha;
        EXPECT_NE(falha.find(caso.mensagem), std::string::npos) << falha;
    }
}

// ---- the post ------------------------------------------------------------------------------

TEST_F(NotasTomadasTest, PostsToTheQueryCityAndAnswersTheProvidersText) {
    FakeMunicipality server;
    server.Route("POST", "/geral", "", CannedAnswer::Success(SoapEnvelope(kResposta)));
    server.Route("POST", "/tomadas", "", CannedAnswer::Success(kResposta));
    Servidor(server);

    // THEMA queries NFS-e: the general address, the action below the servers file's SoapURI.
    const std::string thema = Run("ConsultarNotasTomadas", Consulta("BelemPA"));
    // WEBISS20 has the taken-invoice operation: its own address, the city's action alone.
    const std::string webiss = Run("ConsultarNotasTomadas", Consulta("FEIRADESANTANABA"));

    const std::vector<RecordedRequest> pedidos = server.Requests();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].path, "/geral");
    EXPECT_EQ(pedidos[0].SoapAction(), "http://tomadas.test/ConsultarNfse");
    EXPECT_TRUE(pedidos[0].tls);
    EXPECT_EQ(thema, SoapEnvelope(kResposta));
    EXPECT_EQ(pedidos[1].path, "/tomadas");
    EXPECT_EQ(pedidos[1].SoapAction(), "urn:ConsultarNfseServicoTomado");
    EXPECT_NE(pedidos[1].body.find("nfseDadosMsg"), std::string::npos);
    EXPECT_EQ(webiss, kResposta);

    // The logs are named after the taker.
    bool logEnvio = false;
    for (const std::string& arquivo : rtl::ListFiles(dir_ + "Log"))
        logEnvio = logEnvio || rtl::EndsStr(std::string("_") + kTomador + "_consultar_nfse_tomadas_envio.xml", arquivo);
    EXPECT_TRUE(logEnvio);
}

TEST_F(NotasTomadasTest, CredentialsGoOnTheWireButNotIntoTheLog) {
    // A provider whose request carries the Extras credentials, with templates of the host.
    Write("Templates/FIORILLI/ConsultarNotasTomadas.xml",
          "<Consulta>%s%s%s%s%s<Pagina>%s</Pagina><Login>%s</Login><Senha>%s</Senha></Consulta>");
    Write("Templates/FIORILLI/PeriodoCompetencia.xml", "<Periodo>%s %s</Periodo>");
    Write("Templates/FIORILLI/Cnpj.xml", "<Cnpj>%s</Cnpj>");
    Write("Templates/FIORILLI/envelope_soap.xml", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>%s</s:Body></s:Envelope>");
    Write("nfseLocais.ini", Read("nfseLocais.ini") + "\n[CAMPINASSP]\nCollectionName=FIORILLI\n");
    FakeMunicipality server;
    server.Route("POST", "/geral", "", CannedAnswer::Success(kResposta));
    Servidor(server);

    Run("ConsultarNotasTomadas", Consulta("CAMPINASSP", {{"Extras", "Login=empresa;Senha=s&gr<edo"}}));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].body.find("<Login>empresa</Login><Senha>s&amp;gr&lt;edo</Senha>"), std::string::npos)
        << server.Requests()[0].body;
    const std::vector<std::string> logs = rtl::ListFiles(dir_ + "Log");
    EXPECT_EQ(logs.size(), 2u);
    for (const std::string& arquivo : logs) {
        const std::string log = rtl::ReadFileBytes(rtl::JoinPath(dir_ + "Log", arquivo));
        EXPECT_EQ(log.find("empresa"), std::string::npos) << log;
        EXPECT_EQ(log.find("s&amp;gr"), std::string::npos) << log;
    }
}

TEST_F(NotasTomadasTest, APadraoWithoutARequestIsRefusedBeforeAnythingIsSent) {
    FakeMunicipality server;
    server.Route("POST", "/tomadas", "", CannedAnswer::Success(kResposta));
    Servidor(server);
    const std::string falha = MessageOf<EkvoNFSeException>([&] { Run("ConsultarNotasTomadas", Consulta("NATALRN")); });
    EXPECT_EQ(falha,
              "Erro ao realizar a consulta de notas tomadas: Para o padrão ISSNETONLINE20 a consulta de notas "
              "tomadas não existe.");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(NotasTomadasTest, ACityWithoutAnAddressFailsAsACommunicationError) {
    Write("servidores-vazio.ini", "[OUTRA]\nNFSe=https://127.0.0.1:1/\n");
    engine_->SetArquivoServidoresProd(dir_ + "servidores-vazio.ini");
    const std::string falha = MessageOf<EkvoNFSeComunicationServerErrorException>(
        [&] { Run("ConsultarNotasTomadas", Consulta("SANTAMARIARS")); });
    EXPECT_EQ(falha, "Ocorreu um erro durante a comunicação com o servidor: Servidor para NFSe não definido no "
                     "arquivo: " + dir_ + "servidores-vazio.ini");
}

// ---- the unified command -------------------------------------------------------------------

Parametros Unificada(const std::string& aTomador) {
    return {{"NomeCidade", "GUARULHOSSP"}, {"DocumentoTomador", aTomador}, {"IMTomador", ""},
            {"DocumentoPrestadorConsulente", kPrestador}, {"IMPrestadorConsulente", "12345"},
            {"DataInicial", "2024-01-01"}, {"DataFinal", "2024-01-31"}, {"Pagina", "1"}, {"Extras", ""}};
}

TEST_F(NotasTomadasTest, TheUnifiedQueryRunsThePlainOneAndMayLeaveTheTakerOut) {
    FakeMunicipality server;
    server.Route("POST", "/geral", "", CannedAnswer::Success(kResposta));
    Servidor(server);

    EXPECT_EQ(Run("ConsultarNotasTomadas_ViaProxy", Unificada(kTomador)), kResposta);
    // The fixture's city requires the taker.
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("ConsultarNotasTomadas_ViaProxy", Unificada("")); }),
              "Parâmetro \"DocumentoTomador\" não possui valor");
    engine_->SetCidade("JOINVILLESC");
    EXPECT_EQ(Run("ConsultarNotasTomadas_ViaProxy", Unificada("")), kResposta);

    const std::vector<RecordedRequest> pedidos = server.Requests();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_NE(pedidos[0].body.find(kTomador), std::string::npos);
    EXPECT_EQ(pedidos[1].body.find("<Tomador>"), std::string::npos);
}

// ---- the answer filter ---------------------------------------------------------------------

TEST_F(NotasTomadasTest, TheTakerFilterKeepsOnlyTheTakersInvoices) {
    const std::string resposta =
        "<RetornoConsulta><NFe><CPFCNPJTomador><CNPJ>99888777000100</CNPJ></CPFCNPJTomador></NFe>"
        "<NFe><CPFCNPJTomador><CNPJ>" + std::string(kTomador) + "</CNPJ></CPFCNPJTomador></NFe></RetornoConsulta>";
    auto& comando = Comando(Consulta("SAOPAULOSP"));
    comando.MontarXMLEnvio(*engine_);
    EXPECT_EQ(xml::Document(resposta).SelectNodes(comando.RetornaXPathFiltroTomador()).Count(), 1);

    // A document with both quote characters still makes a valid expression, matching itself.
    const std::string aspas = "1234567'\"90123";
    const std::string abrasf = "<ListaNfse><CompNfse><Tomador><IdentificacaoTomador><CpfCnpj><Cnpj>" +
                               XmlEscape(aspas) + "</Cnpj></CpfCnpj></IdentificacaoTomador></Tomador></CompNfse></ListaNfse>";
    Comando(Consulta("SANTAMARIARS", {{"DocumentoTomador", aspas}})).MontarXMLEnvio(*engine_);
    EXPECT_EQ(xml::Document(abrasf).SelectNodes(comando.RetornaXPathFiltroTomador()).Count(), 1);
}

}  // namespace
}  // namespace kvo::testing
