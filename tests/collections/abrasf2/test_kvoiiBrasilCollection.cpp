// The iiBrasil collection: the integrity element of the synchronous send and of the query by
// RPS (its value checked against openssl's SHA-512 of the expected input, the requests checked
// against the 2.04 schema with the element taken out), the RPS series of the city, the print
// link formats, the one-RPS generation, the refusals, and the password in no file of the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collections/abrasf2/kvoiiBrasilCollection.h"
#include "collections/abrasf_extra_elements.h"
#include "collections/token_collection_cases.h"

namespace kvo::testing {
namespace {

using kvoiiBrasilCollection::TkvoUtilsiiBrasil;

// The inner blank shows that the password is not filtered the way the XML is, and the ampersand
// would show up as damage if it were escaped before hashing.
constexpr const char* kSenha = "ii Senha&9";

// The SHA-512 of aTexto in hexadecimal, by openssl.
std::string Sha512(const std::string& aArquivo, const std::string& aTexto) {
    // The text goes through a file instead of the command line, so quotes and angle brackets in
    // the XML need no shell escaping.
    rtl::WriteFileBytes(aArquivo, aTexto);
    const CommandResult r = RunCommand("openssl dgst -sha512 -r '" + aArquivo + "'");
    // The input ends with the password: no file of the test folder may keep it.
    std::filesystem::remove(aArquivo);
    // With -r openssl prints the digest, a blank and the file name, so the part before the first
    // blank is the hash.
    return r.output.substr(0, r.output.find(' '));
}

// The fixture computes the expected integrity value by itself, with its own filter and openssl, so
// the collection's result is compared with a second implementation and not with itself.
class iiBrasilTest : public TokenCollectionTest {
protected:
    void SetUp() override {
        TokenCollectionTest::SetUp();
        UsarColecao("iiBrasil");
        // The integrity element is the provider's own; with it taken out the requests are 2.04.
        CheckAbrasfWithout(server_, {"Integridade"});
        // Its schema would hold the element: the city does not validate against 2.04.
        MudarChave("ValidarEsquemaXmlEnvio=1", "ValidarEsquemaXmlEnvio=0");
    }

    static std::string Rps() { return Fixture("Abrasf22/GerarNfseEnvio.xml"); }
    // The password is passed with a blank on both sides, while the expected hash uses it without
    // them. The requests therefore match only if the command trims the value.
    static std::string Extras() { return std::string("Senha= ") + kSenha + " "; }

    // The integrity the service expects for the document aXml with root aRaiz.
    std::string IntegridadeEsperada(const std::string& aXml, const std::string& aRaiz) {
        // The root's tags are not part of the hashed text. The opening tag is removed only when it
        // is written exactly with this one namespace declaration; in another form it stays in the
        // input.
        std::string corpo = rtl::StringReplace(aXml, "<" + aRaiz + " xmlns=\"" + kAbrasf204Ns + "\">", "", rtl::rfNone);
        corpo = rtl::StringReplace(corpo, "</" + aRaiz + ">", "", rtl::rfNone);
        std::string entrada;
        // Bytes 33 to 126 are kept, so blanks, tabs and line breaks go, and an accented letter
        // loses both of its UTF-8 bytes. The cast matters where char is signed: a byte such as
        // 0xC3 would be negative there, and the range should be tested on its unsigned value.
        for (const char c : corpo)
            if (static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127) entrada.push_back(c);
        // The password is appended after the filter, so its inner blank reaches the hash.
        return Sha512(dir_ + "integridade.txt", entrada + kSenha);
    }
};

TEST_F(iiBrasilTest, TheTableEndsWithTheCollectionsRowsInOrder) {
    EXPECT_TRUE(TabelaTerminaCom({
        "EnviarLoteRPS", "ConsultarNFSePorRPS", "AssinarXML_ViaProxy", "RetornaStringQuebraDeLinha",
        "GerarRegisterXml", "ObterLinkImpressaoNfse", "ObterPdfExporta", "GerarXMLPorRQ4_ViaProxy",
        "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
        "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy"}));
}

TEST_F(iiBrasilTest, TheIntegrityInputKeepsOnlyPrintableAsciiAndEndsWithThePassword) {
    struct Caso {
        const char* nome;
        std::string xml;
        std::string senha;
        std::string entrada;
    };
    const std::string ns = std::string(" xmlns=\"") + kAbrasf204Ns + "\"";
    // In the first row Serviço followed by two blanks and x shrinks to Serviox. In the last row
    // the namespace is bound to a prefix, so the opening tag is not recognised and stays, without
    // its blank, as <Rxmlns:n=, while the closing tag is still removed.
    const std::vector<Caso> casos{
        {"blanks, line breaks and accents dropped", "<R" + ns + ">\r\n  <a>Servi\xc3\xa7o  x</a>\t</R>", "s", "<a>Serviox</a>s"},
        {"the password's inner blanks kept", "<R" + ns + "><a/></R>", "p w", "<a/>p w"},
        {"a root in another namespace form keeps its opening tag", "<R xmlns:n=\"" + std::string(kAbrasf204Ns) + "\"><a/></R>",
         "s", "<Rxmlns:n=\"" + std::string(kAbrasf204Ns) + "\"><a/>s"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(TkvoUtilsiiBrasil::EntradaIntegridade(c.senha, c.xml, "R"), c.entrada) << c.nome;
}

TEST_F(iiBrasilTest, TheCaseTable) {
    const std::string integridade = "//*[local-name()='Integridade']";
    // This is the query the command is expected to build, written out so its hash can be computed.
    // Element order and values must agree with the real request, because a single different
    // character changes the whole digest.
    const std::string consulta = "<ConsultarNfseRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><IdentificacaoRps>"
                                 "<Numero>9</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><Prestador><CpfCnpj>"
                                 "<Cnpj>11222333000181</Cnpj></CpfCnpj><InscricaoMunicipal>12345</InscricaoMunicipal>"
                                 "</Prestador></ConsultarNfseRpsEnvio>";
    // Accent removal is switched on so the first row can show that this send keeps the accents in
    // Discriminacao anyway.
    engine_->SetRemoverAcentos(true);
    const auto indisponivel = &Eh<EkvoNFSeOperacaoIndisponivelException>;
    // The second integrity path takes the last child of the root and then requires it to be
    // Integridade, so an element in the wrong position fails even with the right hash. A missing
    // password is refused in both operations with the same text, but with different exception
    // types expected. The refused operations have no canned answer and no expected operation.
    const std::vector<CasoColecao> casos{
        {"unified synchronous send: GerarNfse with the integrity last, accents kept", "EnviarSincrono_ViaProxy",
         {{"XML", Rps()}, {"Extras", Extras()}}, "<GerarNfseResposta/>", "GerarNfse",
         {{integridade, IntegridadeEsperada(Rps(), "GerarNfseEnvio")},
          {"/*[local-name()='GerarNfseEnvio']/*[last()]/self::*[local-name()='Integridade']", IntegridadeEsperada(Rps(), "GerarNfseEnvio")},
          {"//*[local-name()='Discriminacao']", "Manuten\xc3\xa7\xc3\xa3o & suporte"}}},
        {"unified synchronous send without the password", "EnviarSincrono_ViaProxy", {{"XML", Rps()}, {"Extras", ""}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeCheckParams>, "Parâmetro Extra \"Senha\" não possui valor"},
        {"query by RPS with its integrity", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Extras()}}, "<ConsultarNfseRpsResposta/>",
         "ConsultarNfsePorRps",
         {{integridade, IntegridadeEsperada(consulta, "ConsultarNfseRpsEnvio")}, {"//*[local-name()='Numero']", "9"}}},
        {"query by RPS without the password: a request error", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "9"}, {"Extras", ""}}, "", "", {}, nullptr, &Eh<EkvoNFSeException>,
         "Parâmetro Extra \"Senha\" não possui valor"},
        {"unified query by RPS", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Extras()}}, "<ConsultarNfseRpsResposta/>",
         "ConsultarNfsePorRps", {{"//*[local-name()='Serie']", "A"}}},
        {"cancel refused", "CancelarNota_ViaProxy", {{"ChaveNota", "1"}}, "", "", {}, nullptr, indisponivel,
         "O cancelamento por WebService não está disponível para esse padrão. Faça o cancelamento da nota pelo portal "
         "da prefeitura."},
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", Rps()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr, indisponivel,
         "Essa operação não é suportada para esta cidade."},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "1"}}, "", "", {}, nullptr, indisponivel,
         "Essa operação não é suportada para esta cidade."},
    };
    RodarTodos(casos);
    // This comes after the sends, the queries and the refusals, so whatever files they left in the
    // test folder are covered. It also depends on Sha512 having removed its input file.
    EXPECT_TRUE(SegredosForaDosArquivos({kSenha, rtl::Trim(kSenha)}));
}

TEST_F(iiBrasilTest, AQueryThatDoesNotGetThroughAnswersWithTheErrorList) {
    server_.ClearRoutes();
    // The connection is dropped instead of answered, which exercises the transport error path. The
    // command must return an error list with code E999 and not let an exception out.
    server_.Route("POST", "/ws", "", CannedAnswer::ConnectionReset());
    const std::string resposta =
        Run("ConsultarNFSePorRPS", {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Extras()}});
    EXPECT_EQ(NodeText(resposta, "//*[local-name()='Codigo']"), "E999") << resposta;
    EXPECT_TRUE(rtl::StartsText("Ocorreu um erro durante a comunicação com o servidor: ",
                                NodeText(resposta, "//*[local-name()='Mensagem']")))
        << resposta;
}

TEST_F(iiBrasilTest, TheCitysSeriesGoesIntoTheFirstRpsAndTheQueries) {
    // The setting is added by extending an existing line, before the signing command runs.
    MudarChave("IdTag=Id", "IdTag=Id\nSerieRps=Z");
    const std::string lote = Fixture("Abrasf22/EnviarLoteRpsEnvio.xml");
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", lote}});
    // The signing command still runs for this collection, but it adds no signature. Its visible
    // effect here is the changed series.
    EXPECT_EQ(CountSignatures(assinado), 0);
    const xml::Document documento(assinado);
    const xml::NodeList series = documento.SelectNodes("//*[local-name()='IdentificacaoRps']/*[local-name()='Serie']");
    // The count is asserted first, because both items are read by index below.
    ASSERT_EQ(series.Count(), 2);
    // Only the first RPS takes the city's series; the second keeps its own. Replacing the series
    // throughout the batch would fail the next check.
    EXPECT_EQ(series.Item(0).Text(), "Z");
    EXPECT_NE(series.Item(1).Text(), "Z");
    // The caller asks for series A and the request must carry Z, so the setting overrides the
    // parameter.
    Rodar({"the unified query by RPS takes the city's series", "ConsultarNFSePorRPS_ViaProxy",
           {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", Extras()}}, "<ConsultarNfseRpsResposta/>",
           "ConsultarNfsePorRps", {{"//*[local-name()='Serie']", "Z"}}});
}

TEST_F(iiBrasilTest, ThePrintLinkFormats) {
    // The code contains a blank, which has to appear as a plus sign in the address. The note also
    // holds its own link, so the later rows show that it is ignored unless LinkNfsePdf is set.
    const std::string nota = "<CompNfse><Nfse><InfNfse><NumeroNfse>77</NumeroNfse><CodigoVerificacao>AB C</CodigoVerificacao>"
                             "<Cnpj>11222333000181</Cnpj><LinkNfse>https://p.example/n/77</LinkNfse></InfNfse></Nfse></CompNfse>";
    struct Caso {
        const char* nome;
        const char* chaves;
        const char* link;
    };
    // The placeholders are filled by position, so the order depends on the format: city, number,
    // code, CNPJ in the second row, and city, CNPJ, number, CNPJ, code in the third.
    const Caso casos[] = {
        {"the NFS-e's own link", "LinkNfsePdf=1\n", "https://p.example/n/77"},
        {"city, number, code and CNPJ", "LinkImpressao=https://%s.example/?n=%s&c=%s&d=%s\n",
         "https://testeiibras.example/?n=77&c=AB+C&d=11222333000181"},
        {"the CNPJ twice", "CnpjEmDobroLinkImpressao=1\nLinkImpressao=https://%s.example/%s/%s?d=%s&c=%s\n",
         "https://testeiibras.example/11222333000181/77?d=11222333000181&c=AB+C"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each row starts from fresh settings, otherwise LinkNfsePdf from the first would still
        // decide the later ones.
        UsarColecao("iiBrasil", c.chaves);
        // The note is passed escaped, so the command must decode it before it can find any of the
        // fields.
        EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", XmlEscape(nota)}}), c.link);
    }
}

TEST_F(iiBrasilTest, AnRq4FileWithTwoRpsIsRefused) {
    // The two blocks spell their opening marker in different case, and the file must still be seen
    // as holding two RPSs.
    Write("dois.rq4", "formato=rq4\nINCLUIRRPS\nNumeroRps=1\nSALVARRPS\nincluirrps\nNumeroRps=2\nSALVARRPS\n");
    EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>(
                  [&] { Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", dir_ + "dois.rq4"}}); }),
              "Geração de XML em lote não é suportado para o padrão iiBrasil.");
}

TEST_F(iiBrasilTest, TheRegisterTakesTheRpsFromTheRequestLog) {
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    // A real send comes first because it writes the log that the register reads. UltimoLogEnvio
    // then gives the path of that log.
    Rodar({"send", "EnviarSincrono_ViaProxy", {{"XML", Rps()}, {"Extras", Extras()}}, "<GerarNfseResposta/>", "GerarNfse", {}});
    const std::string log = rtl::ReadFileBytes(engine_->UltimoLogEnvio());
    const std::string resposta = "<ConsultarNfseRpsResposta><InformacoesNfse><Numero>101</Numero></InformacoesNfse>"
                                 "</ConsultarNfseRpsResposta>";
    const std::string registro = Run("GerarRegisterXml", {{"XML", resposta}, {"RpsLogEnvio", log}});
    // The RPS is taken from the logged request with its GerarNfseEnvio root, and its text must
    // still have the accents and the ampersand after passing through the log.
    EXPECT_EQ(NodeText(registro, "//Rps/GerarNfseEnvio//Discriminacao"), "Manuten\xc3\xa7\xc3\xa3o & suporte") << registro;
    EXPECT_EQ(NodeText(registro, "//Nfse/InformacoesNfse/Numero"), "101") << registro;
}

}  // namespace
}  // namespace kvo::testing
