// The ABRASF 2.x base collection against the fake municipality: the signed asynchronous and
// synchronous sends (xmlsec1 and the official 2.04 schema as oracles), the synchronous switch
// being set back, the queries' requests and the signed cancellation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kvoAbrasf22Collection.h"
#include "framework_fixture.h"
#include "golden.h"

namespace kvo::testing {
namespace {

// Drives the ABRASF 2.x commands by alias through the engine and judges what reaches a fake
// municipality, using xmlsec1 for the signatures and xmllint with the 2.04 schema for the
// structure. The fixture writes the settings of a test city and points the engine at the server. A
// test then sets a canned answer with Responder, runs a command and reads the recorded request.
// Responder has to come before the command, because it also clears the requests recorded so far.
// The send tests first sign a fixture document and then post that same signed text, so they can
// compare the posted content with it.
constexpr const char* kAbrasf204Ns = "http://www.abrasf.org.br/nfse.xsd";

class Abrasf22Test : public FrameworkTest {
protected:
    // The order matters: the base class is set up before dir_ and engine_ are used, and
    // nfseLocais.ini is written before LoadLocaisConfig, so that the city's settings are there to
    // load.
    void SetUp() override {
        FrameworkTest::SetUp();
        // Called without options, copy takes the files directly inside the folder and not its
        // subfolders. It creates just the last level of the target, so dir_ must already hold an
        // Esquemas folder or the copy throws.
        std::filesystem::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF22", dir_ + "Esquemas/ABRASF22");
        std::filesystem::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF204", dir_ + "Esquemas/ABRASF204");
        // The two GerarAssinatura settings account for the signatures counted in the tests, and
        // ValidarEsquemaXmlEnvio=1 for the schema refusals. A test that needs a city without them
        // rewrites this file and loads it again.
        Write("nfseLocais.ini",
              "[LOCAIS]\nABRASF22TESTE=4202404\n\n[ABRASF22TESTE]\nCollectionName=ABRASF22\nIdTag=Id\n"
              "GerarAssinaturaRps=1\nGerarAssinaturaXml=1\nUsarIdLoteRps=1\nIdRpsAutomatico=0\n"
              "ValidarEsquemaXmlEnvio=1\nSoapActionRecepcionarLoteRps=RecepcionarLoteRps\n");
        engine_->SetCNPJ("11222333000181");
        engine_->SetCidade("ABRASF22TESTE");
        engine_->LoadLocaisConfig();
        UseServer(server_);
        server_.CheckAbrasfRequests();
    }

    // Drops the earlier routes and recorded requests before adding the new route, so Requests()
    // afterwards holds just the posts made since this call. Tests that loop over cases rely on
    // this to find one request per case.
    void Responder(const std::string& aCorpo) {
        server_.ClearRoutes();
        server_.ClearRequests();
        server_.Route("POST", "/ws", "", CannedAnswer::Success(SoapEnvelope(aCorpo)));
    }

    // The element aNome of the one request received, serialised on its own.
    std::string Enviado(const std::string& aNome) {
        // The non-fatal EXPECT is needed because the ASSERT macros do not compile in a function
        // that returns a value. The test therefore goes on after a wrong count, and the explicit
        // return for an empty list keeps back() from being called on it.
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        EXPECT_EQ(pedidos.size(), 1u);
        if (pedidos.empty()) return std::string();
        // The test municipality took it as a real service would.
        for (const ErrorMessage& e : pedidos.back().refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
        return ElementXml(pedidos.back().body, aNome);
    }

    // Checks one signature of aXml with xmlsec1 against the test CA. aIndice counts from 1 over
    // all the signatures in document order, and aElemento names a further element whose Id
    // attribute a signature may refer to.
    CommandResult Verificar(const std::string& aXml, int aIndice, const char* aElemento) {
        const std::string arquivo = dir_ + "verificar.xml";
        rtl::WriteFileBytes(arquivo, aXml);
        std::string comando = "xmlsec1 --verify --trusted-pem '" + TestPki::Shared().CaPem() + "'";
        // Without a DTD xmlsec1 does not know that Id is an identifier, so a reference such as
        // "#C1" would not resolve. The option takes the element name with its namespace; a name
        // already in the list, such as LoteRps, merely repeats the option.
        for (const char* elemento : {"InfDeclaracaoPrestacaoServico", "LoteRps", aElemento})
            comando += std::string(" --id-attr:Id ") + kAbrasf204Ns + ":" + elemento;
        // The parentheses make the position count over the whole document. Without them, [2] would
        // ask for a second Signature under the same parent, and signatures that stand one per
        // parent would not be found.
        comando += " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(aIndice) + "]\" '" +
                   arquivo + "'";
        return RunCommand(comando);
    }

    // Validates against the schema in the source tree, not the copy in dir_, so a test that
    // changes the working folder does not change this check. With --nonet the schemas it imports
    // have to resolve locally.
    CommandResult Esquema204(const std::string& aXml) {
        const std::string arquivo = dir_ + "esquema.xml";
        rtl::WriteFileBytes(arquivo, aXml);
        return RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR
                          "/data/Esquemas/ABRASF204/nfse_v2-04.xsd' '" + arquivo + "'");
    }

    // GoogleTest builds a new fixture object for each test, so routes and requests do not carry
    // over from one test to the next.
    FakeMunicipality server_;
};

// Absence cannot be tested by searching the listing: "ConsultarNFSe" is also the start of
// "ConsultarNFSeServicoPrestado" and would be found. The absent names are therefore asked of
// Comando, which must refuse them.
TEST_F(Abrasf22Test, TheTableHasNoOneZeroOnlyCommands) {
    const std::string comandos = engine_->ListarComandos();
    EXPECT_NE(comandos.find("ConsultarNFSeServicoPrestado"), std::string::npos) << comandos;
    EXPECT_NE(comandos.find("ConsultarNfseServicoTomado"), std::string::npos) << comandos;
    for (const char* ausente : {"AssinarXML", "ConsultarSituacaoLoteRPS", "ConsultarNFSe"})
        EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>([&] { engine_->Comando(ausente); }),
                  std::string("Comando \"") + ausente + "\" não foi encontrado");
}

TEST_F(Abrasf22Test, TheAsynchronousSendPostsTheSignedValidBatch) {
    // The three signatures are those of the two RPS and that of the batch around them. They are
    // verified one by one, so a batch signature that damaged an inner one would show up under its
    // index.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml")}});
    ASSERT_EQ(CountSignatures(assinado), 3) << assinado;
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Verificar(assinado, i, "LoteRps").ok) << i << "\n" << assinado;
    const CommandResult esquema = Esquema204(assinado);
    EXPECT_TRUE(esquema.ok) << esquema.output;

    Responder("<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
              "<Protocolo>P-9</Protocolo></EnviarLoteRpsResposta>");
    // The asynchronous send returns the protocol from the answer, here "P-9", and not the answer's
    // XML.
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", assinado}}), "P-9");
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_TRUE(rtl::EndsText("RecepcionarLoteRps", pedidos[0].SoapAction())) << pedidos[0].SoapAction();
    EXPECT_NE(ElementXml(pedidos[0].body, "RecepcionarLoteRpsRequest"), "");
    // Comparing canonical forms shows that the send neither signs again nor changes the content,
    // while differences in quoting, attribute order or blank text nodes are allowed.
    EXPECT_EQ(CanonicalXml(DataPart(pedidos[0].body)), CanonicalXml(assinado));
    // One pointer file per RPS, keyed by the prestador's CNPJ and the RPS identification.
    EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").size(), 2u);
}

// An escaped "<" in invoice text is text: the accepted batch still leaves its pointer files.
TEST_F(Abrasf22Test, AnEscapedLessThanInTheDescriptionKeepsThePointerFiles) {
    // The fixture must keep this exact phrase. If it is reworded, the replacement finds nothing
    // and the test passes without an escaped "<" in the batch.
    const std::string lote = rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"),
                                                "Manutenção &amp; suporte", "preço &lt; custo",
                                                rtl::rfReplaceAll);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", lote}});
    Responder("<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
              "<Protocolo>P-9</Protocolo></EnviarLoteRpsResposta>");
    EXPECT_EQ(Run("Enviar_ViaProxy", {{"XML", assinado}}), "P-9");
    EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").size(), 2u);
}

// The pointer-file names of a request, in document order, whether its RPS are read in one pass
// over the text or from its tree (a document type, a lone RPS), and the same refusals.
TEST_F(Abrasf22Test, ThePointerFileNamesOfARequest) {
    // Calls AntesEnvio directly, so the names can be compared without posting or writing files.
    // The cast to a reference throws std::bad_cast if the alias is served by another type.
    auto& envio = dynamic_cast<TkvoEnviarLoteRPSAbrasf22&>(engine_->Comando("EnviarLoteRPS"));
    const std::string lote = Fixture("Abrasf22/EnviarLoteRpsEnvio.xml");
    // Replaces occurrence number aVez of aDe. The search starts at npos + 1, which wraps to 0.
    // aVez must lie between 1 and the number of occurrences: one more leaves npos and replace
    // throws out_of_range, while two more wraps round to the first match again.
    const auto trocar = [](std::string aTexto, const std::string& aDe, const std::string& aPara, int aVez) {
        size_t at = std::string::npos;
        for (int i = 0; i < aVez; ++i) at = aTexto.find(aDe, at + 1);
        return aTexto.replace(at, aDe.size(), aPara);
    };
    // The third occurrence in the batch belongs to the second RPS, which is why the cases that
    // alter a single RPS pass 3 to trocar.
    const std::string cnpj = "<Cnpj>11222333000181</Cnpj>";
    struct Caso {
        const char* nome;
        std::string xml;
        std::vector<std::string> nomes;
        std::string erro;
    };
    // A name is built as in "11222333000181_2_A_1": the prestador's document, then the RPS number,
    // series and type. A CPF is padded with zeros to 14 digits, so 12345678909 gives
    // 00012345678909, and where both are present the CNPJ wins although the CPF stands first in
    // the text.
    const std::vector<Caso> casos{
        {"batch", lote, {"11222333000181_1_A_1", "11222333000181_2_A_1"}, ""},
        {"CPF only", rtl::StringReplace(lote, cnpj, "<Cpf>12345678909</Cpf>", rtl::rfReplaceAll),
         {"00012345678909_1_A_1", "00012345678909_2_A_1"}, ""},
        {"CNPJ before CPF", trocar(lote, cnpj, "<Cpf>12345678909</Cpf>" + cnpj, 3),
         {"11222333000181_1_A_1", "11222333000181_2_A_1"}, ""},
        {"document type", "<!DOCTYPE EnviarLoteRpsEnvio>" + lote, {"11222333000181_1_A_1", "11222333000181_2_A_1"}, ""},
        {"lone RPS", Fixture("Abrasf22/GerarNfseEnvio.xml"), {"11222333000181_1_A_1"}, ""},
        {"no CNPJ in the second RPS", trocar(lote, cnpj, "", 3), {"11222333000181_1_A_1"},
         "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio"},
        {"no Serie", rtl::StringReplace(lote, "<Serie>A</Serie>", "", rtl::rfReplaceAll), {},
         "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"Serie\""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        rtl::TStringList nomes;
        EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { envio.AntesEnvio(c.xml, nomes); }),
                  c.erro.empty() ? "<no exception>" : c.erro);
        // Compared after a refusal too, because names added before the exception stay in the list:
        // without a CNPJ in the second RPS the first name remains, and without any Serie the first
        // RPS already fails and leaves none.
        EXPECT_EQ(nomes.Lines(), c.nomes);
    }
    // A text that does not read is refused as the tree refuses it, with no name.
    rtl::TStringList nomes;
    // Both RPS are still complete in this text, as just the closing tag after them is gone.
    // Reading in one pass could have collected their names before noticing the error, and the
    // count of 0 below rules that out.
    const std::string quebrado = rtl::StringReplace(lote, "</ListaRps>", "", rtl::rfNone);
    EXPECT_THAT(MessageOf<rtl::Exception>([&] { envio.AntesEnvio(quebrado, nomes); }),
                ::testing::StartsWith("could not load xml"));
    EXPECT_EQ(nomes.Count(), 0);
}

TEST_F(Abrasf22Test, TheSynchronousSendPostsGerarNfseOnceAndSwitchesBack) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/GerarNfseEnvio.xml")}});
    // A GerarNfseEnvio document has no batch to sign.
    ASSERT_EQ(CountSignatures(assinado), 1) << assinado;
    EXPECT_TRUE(Verificar(assinado, 1, "InfDeclaracaoPrestacaoServico").ok) << assinado;
    const CommandResult esquema = Esquema204(assinado);
    EXPECT_TRUE(esquema.ok) << esquema.output;

    const std::string resposta =
        "<GerarNfseResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse>"
        "</CompNfse></ListaNfse></GerarNfseResposta>";
    Responder(resposta);
    // Unlike the asynchronous send, which gives back a protocol, this one returns the whole answer
    // document unchanged.
    EXPECT_EQ(Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}}), resposta);
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_TRUE(rtl::EndsText("/GerarNfse", pedidos[0].SoapAction())) << pedidos[0].SoapAction();
    EXPECT_NE(ElementXml(pedidos[0].body, "GerarNfseRequest"), "");
    EXPECT_EQ(CanonicalXml(DataPart(pedidos[0].body)), CanonicalXml(assinado));
    // The synchronous alias works through the EnviarLoteRPS command and its EnvioSincrono
    // parameter. A value left at "true" would make the next plain send synchronous as well.
    EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("EnvioSincrono"), "false");
    EXPECT_EQ(rtl::ListFiles(dir_ + "XmlImpressao", "*.txt").size(), 1u);

    // A failed post also leaves the plain command asynchronous.
    server_.ClearRoutes();
    CannedAnswer reset;
    reset.kind = CannedAnswer::Kind::Reset;
    server_.Route("POST", "/ws", "", reset);
    // The text of a broken connection is not fixed here; it is enough that an EkvoNFSeException
    // comes out, since MessageOf gives "<no exception>" when nothing is thrown.
    EXPECT_NE(MessageOf<EkvoNFSeException>([&] { Run("EnviarSincrono_ViaProxy", {{"XML", assinado}}); }),
              "<no exception>");
    EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("EnvioSincrono"), "false");
}

// Both unified sends check the batch against the mapping's schema before anything is posted,
// and only for a city that asks for it.
TEST_F(Abrasf22Test, TheSendsRefuseABatchTheSchemaCheckRefusesAndPostNothing) {
    const std::string lote = Fixture("Abrasf22/EnviarLoteRpsEnvio.xml");
    // Serves both as the expected start of the message and as the mark by which the loop
    // recognises the case whose ending depends on the validator.
    const std::string erroEsquema = "O arquivo contém 1 ou mais erros na validação de esquema:\r\n";
    struct Caso {
        const char* nome;
        std::string xml;
        std::string mapping;  // of the city; empty: the shipped one
        std::string erro;     // the message, or its start for a schema error
    };
    const std::vector<Caso> casos{
        {"not XML", "nada de XML", "", "XML de envio não é um XML válido"},
        {"schema error", rtl::StringReplace(lote, "<NumeroLote>7<", "<NumeroLote>sete<", rtl::rfNone), "",
         erroEsquema},
        {"mapping without XSDFile", lote, "[ENVIAR]\nXSDElementName=EnviarLoteRpsEnvio\n",
         "Não foi possível encontrar a arquivo XSD a partir do mapping"},
    };
    for (const char* alias : {"Enviar_ViaProxy", "EnviarSincrono_ViaProxy"}) {
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(alias) + ", " + c.nome);
            // Without a folder of the city the shipped mapping of the collection is used.
            rtl::RemoveTree(dir_ + "Esquemas/ABRASF22TESTE");
            // A mapping in the city's folder takes the place of the shipped one. The folder is
            // removed at the start of each pass, or the mapping of the last case would still be
            // there when the second alias starts again with the first case.
            if (!c.mapping.empty()) Write("Esquemas/ABRASF22TESTE/Mapping.txt", c.mapping);
            // The server is ready to accept, so an empty request list shows that the refusal came
            // before the post.
            Responder("<EnviarLoteRpsResposta><Protocolo>P-9</Protocolo></EnviarLoteRpsResposta>");
            const std::string mensagem = MessageOf<kvoNFSeException::EkvoException>(
                [&] { Run(alias, {{"XML", c.xml}, {"Extras", ""}}); });
            // The size check demands some detail after the fixed heading, whose wording is left to
            // the validator.
            if (c.erro == erroEsquema)
                EXPECT_TRUE(rtl::StartsStr(erroEsquema, mensagem) && mensagem.size() > erroEsquema.size())
                    << mensagem;
            else
                EXPECT_EQ(mensagem, c.erro);
            EXPECT_TRUE(server_.Requests().empty());
        }
    }

    // A city that does not ask for the check posts even what is not XML, and the service refuses it.
    Write("nfseLocais.ini", "[LOCAIS]\nABRASF22TESTE=4202404\n\n[ABRASF22TESTE]\nCollectionName=ABRASF22\nIdTag=Id\n");
    engine_->LoadLocaisConfig();
    Responder("<EnviarLoteRpsResposta><Protocolo>P-9</Protocolo></EnviarLoteRpsResposta>");
    // The canned answer carries protocol P-9, yet the result starts with "-1;", because the
    // server's own check refuses the request before that answer counts.
    EXPECT_TRUE(rtl::StartsStr("-1;", Run("Enviar_ViaProxy", {{"XML", "nada de XML"}})));
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_FALSE(server_.Requests()[0].refusal.empty());
}

TEST_F(Abrasf22Test, TheCancellationIsSignedOnItsOwnId) {
    Responder("<CancelarNfseResposta/>");
    // No cancellation code is passed, so the 1 expected below is the default. The CodigoMunicipio
    // in Extras takes precedence over the 4202404 that nfseLocais.ini gives the city.
    Run("CancelarNota_ViaProxy", {{"ChaveNota", "55"}, {"Extras", "CodigoMunicipio=9999999"}});
    const std::string pedido = Enviado("CancelarNfseEnvio");
    EXPECT_NE(pedido.find("<InfPedidoCancelamento Id=\"C1\">"), std::string::npos) << pedido;
    EXPECT_NE(pedido.find("<CodigoCancelamento>1</CodigoCancelamento>"), std::string::npos) << pedido;
    EXPECT_NE(pedido.find("<CodigoMunicipio>9999999</CodigoMunicipio>"), std::string::npos) << pedido;
    // InfPedidoCancelamento is not in Verificar's fixed list, so it has to be passed for the
    // reference to the element's Id to resolve.
    EXPECT_TRUE(Verificar(pedido, 1, "InfPedidoCancelamento").ok) << pedido;
    const CommandResult esquema = Esquema204(pedido);
    EXPECT_TRUE(esquema.ok) << esquema.output;
}

TEST_F(Abrasf22Test, TheQueriesAreValidRequests) {
    struct Caso {
        const char* alias;
        std::vector<std::pair<std::string, std::string>> parametros;
        const char* elemento;
    };
    // The values are chosen to be awkward: "P<9>" breaks the request unless it is escaped, and the
    // CPF comes with its punctuation. The requests must still satisfy the schema.
    const std::vector<Caso> casos{
        {"ConsultarLote_ViaProxy", {{"Protocolo", "P<9>"}}, "ConsultarLoteRpsEnvio"},
        {"ConsultarNFSePorRPS_ViaProxy", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "ConsultarNfseRpsEnvio"},
        // Without a number: the emission period is always sent, and the layout takes one or the other.
        {"ConsultarNota_ViaProxy", {{"NumeroNota", ""}, {"Extras", "TomadorCPFCNPJ=123.456.789-09;TomadorIM=9"}},
         "ConsultarNfseServicoPrestadoEnvio"},
        {"ConsultarNfseServicoTomado", {{"ConsulenteCPFCNPJ", "11222333000181"}, {"ConsulenteIM", "9"}},
         "ConsultarNfseServicoTomadoEnvio"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.alias);
        Responder("<Resposta/>");
        Run(caso.alias, caso.parametros);
        // Enviado also reports the server's refusals as failures, so a query is checked by the
        // fake service as well as by the schema.
        const std::string pedido = Enviado(caso.elemento);
        const CommandResult esquema = Esquema204(pedido);
        EXPECT_TRUE(esquema.ok) << esquema.output << pedido;
    }
}

}  // namespace
}  // namespace kvo::testing
