// The Fintel collection as its case table against the fake municipality, plus the cases that
// need code: the renumbered declarations signed on the element of each environment, the long
// time-out of one call, the synchronous answer and the five-field print link.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "collections/abrasf2/kvoFintelCollection.h"
#include "collections/collection_cases.h"
#include "collections/provider_schema_check.h"

namespace kvo::testing {
namespace {

// The helpers supply batches in two shapes: LoteFintel follows the provider's own layout for
// sending, and LoteComValores keeps the ABRASF namespace and adds the elements whose Ids the
// signing renumbers.
class FintelTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        // The address already has a query string, so the link's own fields have to be joined to it
        // with an ampersand and not with a second question mark.
        UsarColecao("Fintel", "LinkImpressao=https://fintel.test/nota?c=1\n");
        // The test municipality checks the ABRASF 2.04 layout; Fintel's requests follow the
        // provider's own schema (no namespace) and are checked against it below.
        server_.CheckAbrasfRequests(false);
    }

    // The fixture batch in the provider's layout: no namespace, the batch's provider fields
    // directly in LoteRps.
    static std::string LoteFintel() {
        std::string lote =
            rtl::StringReplace(LoteSincrono(), " xmlns=\"http://www.abrasf.org.br/nfse.xsd\"", "", rtl::rfReplaceAll);
        // Only the first Prestador goes, the one of the batch. Those inside the declarations
        // belong to the layout and must stay, which is why this does not replace all matches as
        // the namespace removal does.
        lote = rtl::StringReplace(lote, "<Prestador>", "", rtl::rfNone);
        return rtl::StringReplace(lote, "</Prestador>", "", rtl::rfNone);
    }

    // The fixture batch with one ValoresServico of the given Id in each declaration.
    static std::string LoteComValores(const char* aPrimeiro, const char* aSegundo) {
        std::string lote = LoteSincrono();
        // Each pass changes the first match. The space written into the ValorServicos tag keeps
        // the declaration just handled from matching again, so the second Id lands in the second
        // declaration.
        for (const char* id : {aPrimeiro, aSegundo})
            lote = rtl::StringReplace(lote, "<Valores><ValorServicos>",
                                      std::string("<Valores><ValoresServico Id=\"") + id +
                                          "\" Versao=\"2.0\">x</ValoresServico><ValorServicos >",
                                      rtl::rfNone);
        // The marking space has done its work and is taken out again, which leaves ordinary tags.
        return rtl::StringReplace(lote, "<ValorServicos >", "<ValorServicos>", rtl::rfReplaceAll);
    }

    // xmlsec1 on every signature, the Id attributes of the signed elements registered.
    ::testing::AssertionResult Verificam(const std::string& aXml, int aQuantas) {
        // Without a DTD, xmlsec1 does not know which attributes are Ids and cannot resolve a
        // reference such as #1. The elements are therefore named to it, each with its namespace.
        std::vector<std::string> ids;
        for (const char* el : {"InfDeclaracaoPrestacaoServico", "LoteRps", "ValoresServico"})
            ids.push_back(std::string(kAbrasf204Ns) + ":" + el);
        return AssinaturasVerificam(dir_ + "fintel.xml", aXml, aQuantas, ids);
    }
};

TEST_F(FintelTest, RequestsAreFintelDocumentsWithTheirSignaturesInPlace) {
    engine_->SetInscricaoMunicipal("12345");
    // Each request brings its own number of expected signatures, and the data part is validated
    // because the SOAP envelope around it is not part of the provider's schema.
    for (const PedidoDoProvedor& c : PedidosDeConsultaECancelamento()) {
        Responder("<Resposta/>");
        Run(c.alias, c.parametros);
        ASSERT_EQ(server_.Requests().size(), 1u) << c.alias;
        EXPECT_TRUE(DocumentoDoProvedorValido(dir_, DataPart(server_.Requests()[0].body), "Fintel/nfse.xsd",
                                              c.assinaturas, {"InfPedidoCancelamento"}))
            << c.alias;
    }
}

// The synchronous generation writes the provider's layout: the batch, signed, is a valid Fintel
// document, and the synchronous send takes it.
TEST_F(FintelTest, TheGeneratedSynchronousBatchIsAFintelDocument) {
    // The output of the generation goes unchanged into the signing and from there to the schema,
    // so a wrong layout in either step is caught.
    const std::string gerado =
        Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", RQ4SemCampos204()}, {"Extras", "EnvioSincrono=true"}});
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", gerado}});
    // One signature is expected, on LoteRps: the declarations of a generated batch are not signed
    // here.
    EXPECT_TRUE(DocumentoDoProvedorValido(dir_, assinado, "Fintel/nfse.xsd", 1, {"LoteRps"}));
    // In no namespace: the plain path selects it.
    EXPECT_FALSE(NodeText(assinado, "/EnviarLoteRpsSincronoEnvio/LoteRps/NumeroLote").empty()) << assinado;
}

TEST_F(FintelTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    const std::vector<std::string> esperado{
        "CorrigirXml", "CancelarNFSe", "RetornaStringQuebraDeLinha", "ObterLinkImpressaoNfse", "EnviarLoteRPS",
        "ObterPdfExporta", "AssinarXML_ViaProxy", "EnviarSincrono_ViaProxy", "GerarXMLPorRQ4_ViaProxy",
        "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy", "Enviar_ViaProxy"};
    // This has to be fatal. With a shorter list the iterator below would start before the
    // beginning of the vector, which is undefined.
    ASSERT_GE(comandos.size(), esperado.size());
    // Only the tail of the table is compared, since the collection's own rows come last.
    EXPECT_EQ(std::vector<std::string>(comandos.end() - static_cast<long>(esperado.size()), comandos.end()), esperado);
    // The literal stands for four characters, a backslash with s and a backslash with n, not for a
    // real line break.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "\\s\\n");
}

TEST_F(FintelTest, TheCaseTable) {
    // The raw result is searched instead of a parsed node, because parsing would undo one level of
    // escaping and hide a change in the entities.
    const auto notas = [](const std::string& r) {
        EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
        EXPECT_NE(r.find("A &amp;amp; B"), std::string::npos) << r;
    };
    // The two synchronous sends differ in the answer alone: with an invoice number it becomes the
    // LoteNotas header, and without one it takes the failure form, even though the answer reports
    // no error.
    const std::vector<CasoColecao> casos{
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Essa operação não é suportada para esta cidade. Faça a consulta de NFSe por RPS."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"synchronous send without an NFS-e number: failure form", "EnviarSincrono_ViaProxy",
         {{"XML", LoteFintel()}, {"Extras", "Cabecalho=true"}},
         "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7</NumeroLote>"
         "</EnviarLoteRpsSincronoResposta>",
         "RecepcionarLoteRpsSincrono", {},
         [](const std::string& r) { EXPECT_TRUE(rtl::StartsText("-1;", r)) << r; }},
        {"synchronous send with an NFS-e number: header, entities kept as they are", "EnviarSincrono_ViaProxy",
         {{"XML", LoteFintel()}, {"Extras", "Cabecalho=true"}},
         "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse><CompNfse><Nfse>"
         "<InfNfse><Numero>12</Numero><OutrasInformacoes>A &amp;amp; B</OutrasInformacoes></InfNfse></Nfse>"
         "</CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>",
         "RecepcionarLoteRpsSincrono", {}, notas},
    };
    RodarTodos(casos);
    EXPECT_TRUE(rtl::EndsText("/WebService/RecepcionarLoteRpsSincrono", server_.Requests()[0].SoapAction()));
}

// The call that ran "CorrigirXml" waited out an answer slower than the engine's own time-out;
// afterwards the engine's time-out is its own again.
TEST_F(FintelTest, TheLongTimeOutIsTheCallsOwn) {
    // The engine's 300 against an answer that takes 1500 milliseconds: the cancellation can
    // succeed only if it runs under a longer time-out.
    engine_->SetTimeOut(300);
    // The usual routes are removed so that the slow answer is the one that the call meets.
    server_.ClearRoutes();
    server_.Route("POST", "/ws", "",
                  CannedAnswer::Slow(std::chrono::milliseconds(1500),
                                     CannedAnswer::Success(SoapEnvelope("<CancelarNfseResposta/>"))));
    const std::string resposta = Run("CancelarNFSe", {{"NumeroNFSe", "8"}, {"CodigoCancelamento", "1"}});
    EXPECT_NE(resposta.find("CancelarNfseResposta"), std::string::npos) << resposta;
    // A longer time-out left behind would silently apply to whatever the engine does next.
    EXPECT_EQ(engine_->TimeOut(), 300);
}

TEST_F(FintelTest, DeclarationsAreRenumberedAndSignedOnTheElementOfTheEnvironment) {
    engine_->SetAmbiente(akHomologacao);
    // The Ids V9 and V3 are out of order on purpose. Numbering by position gives 1 and 2, which
    // neither sorting nor keeping the old digits would do.
    const std::string homologacao = Run("AssinarXML_ViaProxy", {{"XML", LoteComValores("V9", "V3")}});
    // Two declarations and the batch make three signatures.
    ASSERT_TRUE(Verificam(homologacao, 3));
    EXPECT_EQ(NodeText(homologacao, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[2]/@Id"), "2");
    // In homologation the declaration is what gets signed, and its ValoresServico must lose both
    // the Id and the Versao attribute.
    EXPECT_EQ(homologacao.find("<ValoresServico Id="), std::string::npos);
    EXPECT_EQ(homologacao.find("Versao=\"2.0\""), std::string::npos);
    // The reference has to name the new Id. Renumbering must therefore come before signing, or the
    // signature would point to an Id that is no longer there.
    EXPECT_EQ(NodeText(homologacao, "(//*[local-name()='Reference'])[1]/@URI"), "#1");

    engine_->SetAmbiente(akProducao);
    const std::string producao = Run("AssinarXML_ViaProxy", {{"XML", LoteComValores("V9", "V3")}});
    ASSERT_TRUE(Verificam(producao, 3));
    // In production the ValoresServico elements carry the numbers, so the second one's V3 has
    // become 2.
    EXPECT_EQ(NodeText(producao, "(//*[local-name()='ValoresServico'])[2]/@Id"), "2");
    // The signature stands inside Valores, beside the element that it signs, and refers to that
    // element's new Id.
    EXPECT_EQ(NodeText(producao, "(//*[local-name()='Valores'])[2]/*[local-name()='Signature']//*[local-name()='Reference']/@URI"),
              "#2");
}

TEST_F(FintelTest, AssinaturaInfDeclaracaoSignsTheDeclarationsOnly) {
    Write("nfseLocais.ini", Read("nfseLocais.ini") + "AssinaturaInfDeclaracao=1\n");
    // The setting was appended to the file after the fixture had set up the engine, so it is
    // loaded again before signing.
    engine_->LoadLocaisConfig();
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteComValores("V1", "V2")}});
    // Two signatures instead of three, because the batch itself stays unsigned with this setting.
    ASSERT_TRUE(Verificam(assinado, 2));
    // Nothing to sign is no signed batch.
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] { Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}}); }),
              "Não foi possível encontrar o nó XML a ser assinado");
}

TEST_F(FintelTest, RepeatedValoresServicoIdsAreRefusedBeforeSigning) {
    // The Ids are compared as they were given. V1 twice is refused even though renumbering would
    // have made the two distinct.
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("AssinarXML_ViaProxy", {{"XML", LoteComValores("V1", "V1")}}); }),
              "Não foi possível assinar o XML pois existe duplicidade nos Ids da tag IdValoresServico. Verifique o "
              "XML e tente novamente.");
}

TEST_F(FintelTest, ThePrintLinkNeedsAllFiveFieldsAndTheEnvironmentsAddress) {
    // The invoice has one source for each of the five fields of the link: number, verification
    // code, issue date, the provider's CNPJ and the customer's CPF.
    const std::string nota =
        "<CompNfse><Nfse><InfNfse><Numero>55</Numero><CodigoVerificacao>AB12</CodigoVerificacao>"
        "<DataEmissao>2024-05-02T10:00:00</DataEmissao><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico>"
        "<Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></Prestador><TomadorServico><IdentificacaoTomador>"
        "<CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj></IdentificacaoTomador></TomadorServico>"
        "</InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse>";
    // The invoice is found inside a SOAP envelope as well. The date is rewritten as day, month and
    // year without separators, so 2024-05-02T10:00:00 becomes 02052024.
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", SoapEnvelope(nota)}}),
              "https://fintel.test/nota?c=1&h=AB12&tomador=12345678909&prestador=11222333000181&data=02052024&numero=55");

    const std::string falha = "Erro ao obter o link da nfse. Verifique o parâmetro Xml";
    // Taking away one of the five fields is enough for the command to refuse, instead of building
    // a link with a gap.
    const std::string semCodigo =
        rtl::StringReplace(nota, "<CodigoVerificacao>AB12</CodigoVerificacao>", "", rtl::rfNone);
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", semCodigo}}); }), falha);
    // The invoice is complete this time, but the settings give an address under LinkImpressao
    // only, which does not serve homologation. The message is the same as for a missing field.
    engine_->SetAmbiente(akHomologacao);
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", nota}}); }), falha);
}

}  // namespace
}  // namespace kvo::testing
