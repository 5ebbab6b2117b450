// The ISSDigital collection: credentials before every closing Prestador (masked in the logs,
// signatures made over them), each RPS signed under its number, the synchronous send without a
// SOAP action, cancellation code "0" sent as "2" and the refused unified commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoISSDigitalCollection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"
#include "foundation/kvoNFSeUtils.h"
#include "support/abrasf_provider_extensions.h"

namespace kvo::testing {
namespace {

// Follows the credentials given in the Extras through the collection: read from the text, written
// into the Prestador blocks, covered by the signatures and kept out of the send log. The fixture
// selects the collection and widens the double's schema so that the two added elements are
// accepted. Single commands run as table rows, while signing and the synchronous send have tests
// of their own, because they change the city's keys, post several times or verify signatures.
// SemCredenciaisNoLog looks at the last post, so it has to run after one.
constexpr const char* kExtras = "Senha=s3nh4 ;Login=log1n";

class ISSDigitalTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        // The added setting gives the NFS-e query the SOAP action ConsultarNfseFaixa, which is the
        // operation its rows expect to see posted.
        UsarColecao("ISSDigital", "SoapActionConsultarNfse=ConsultarNfseFaixa\n");
        // The provider's schema adds the two credentials to the prestador block.
        CheckAbrasfRequestsWithExtensions(server_, {"Senha", "FraseSecreta"});
        // Set with punctuation on purpose, so that a row can check that 123456 goes out.
        engine_->SetInscricaoMunicipal("12.345-6");
    }

    // Fills an ABRASF22 template with a document and returns the complete request, ready for
    // EnviarLoteRPS. This lets a test reach the plain send without the signing and preparation of
    // the unified command. The template name serves both to find the file and to tell the filler
    // which template it is.
    std::string Requisicao(const char* aTemplate, const std::string& aDocumento) {
        return FillDocumentTemplate(aTemplate, Read(std::string("Templates/ABRASF22/") + aTemplate), aDocumento);
    }

    // The request log of the last post keeps neither credential.
    void SemCredenciaisNoLog() {
        // Both values are searched for: the login goes out as FraseSecreta when the Extras have
        // none, so it is as secret as the password.
        EXPECT_TRUE(ForaDoLogDeEnvio("s3nh4"));
        EXPECT_TRUE(ForaDoLogDeEnvio("log1n"));
    }
};

TEST_F(ISSDigitalTest, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    const std::vector<std::string> linhas{
        "EnviarLoteRPS", "AssinarXML", "ConsultarNFSePorRPS", "ConsultarNFSe", "CancelarNFSe", "ExtractEscapedContent",
        "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
        "ConsultarNFSePorRPS_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy"};
    // The comparison is between vectors, so a row in the wrong place fails just as a missing one
    // does.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), TabelaSobreAbrasf22(linhas));
}

TEST_F(ISSDigitalTest, TheCredentialsOfTheExtras) {
    using kvoISSDigitalCollection::LerCredenciaisISSDigital;
    // Without a FraseSecreta the login takes its place, so "Senha= s ;Login= l " gives "s" and
    // "l". When one is given it wins over the login, and its name is matched in any case.
    const struct {
        const char* extras;
        const char* senha;
        const char* frase;
    } casos[] = {
        {"Senha= s ;Login= l ", "s", "l"},
        {"Senha=s;Login=l;FraseSecreta=f", "s", "f"},
        {"Senha=s;Login=l;frasesecreta=f", "s", "f"},
    };
    for (const auto& c : casos) {
        const auto credenciais = LerCredenciaisISSDigital(c.extras);
        EXPECT_EQ(credenciais.Senha, c.senha) << c.extras;
        EXPECT_EQ(credenciais.FraseSecreta, c.frase) << c.extras;
    }
    // A value made of blanks counts as missing. The last pair shows the limit of the fallback: a
    // FraseSecreta that is present but empty is an error, and the login does not stand in for it.
    for (const auto& [extras, falta] : std::vector<std::pair<std::string, std::string>>{
             {"Login=l", "Senha"}, {"Senha=s;Login= ", "Login"}, {"Senha=s;Login=l;FraseSecreta=", "FraseSecreta"}}) {
        try {
            LerCredenciaisISSDigital(extras);
            // Reached only when nothing was thrown; recording the failure instead of stopping lets
            // the remaining pairs run.
            ADD_FAILURE() << extras;
        } catch (const EkvoNFSeCheckParams& e) {
            // The message names the parameter that is missing, so it is compared whole, and an
            // exception of another type is not caught here and fails the test.
            EXPECT_EQ(std::string(e.what()), "Parâmetro Extra \"" + falta + "\" não possui valor");
        }
    }
}

TEST_F(ISSDigitalTest, TheCaseTable) {
    // Ignores the answer: as a row's check it runs after the post, which is when the log can be
    // read.
    const auto semLog = [this](const std::string&) { SemCredenciaisNoLog(); };
    // The "%s" is filled by StringReplace, with nothing in one row and with a DataHora in the
    // other. That element is the sole difference between an answer that counts as cancelled and
    // one that gives "undefined".
    const std::string cancelamento =
        "<CancelarNfseResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><RetCancelamento><NfseCancelamento>"
        "<Confirmacao><Pedido><InfPedidoCancelamento Id=\"C1\"/></Pedido>%s</Confirmacao></NfseCancelamento>"
        "</RetCancelamento></CancelarNfseResposta>";
    // Returns a check for the expected header value. The inner lambda copies only the pointer, so
    // the argument must outlive the table, as the string literals used here do.
    const auto cancelada = [](const char* esperado) {
        return [=](const std::string& r) { EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), esperado) << r; };
    };
    const std::vector<CasoColecao> casos{
        {"query by RPS: credentials in the prestador, the registration cleaned", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", kExtras}}, "<ConsultarNfseRpsResposta/>",
         "ConsultarNfsePorRps",
         {{"//*[local-name()='Prestador']/*[local-name()='Senha']", "s3nh4"},
          {"//*[local-name()='Prestador']/*[local-name()='FraseSecreta']", "log1n"},
          {"//*[local-name()='Prestador']/*[local-name()='InscricaoMunicipal']", "123456"}},
         semLog},
        {"query by RPS with a blank type is refused", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "  "}, {"Extras", kExtras}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>,
         "Valor inválido para o parâmetro TipoRPS, informe o TipoRPS na consulta de NFSe por RPS."},
        {"query by RPS without the password", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", "Login=l"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeException>, "Parâmetro Extra \"Senha\" não possui valor"},
        {"NFS-e query: the number as the range, the credentials", "ConsultarNFSe",
         {{"NumeroNFSe", "77"}, {"Extras", kExtras}}, "<ConsultarNfseFaixaResposta/>", "ConsultarNfseFaixa",
         {{"//*[local-name()='NumeroNfseInicial']", "77"},
          {"//*[local-name()='NumeroNfseFinal']", "77"},
          {"//*[local-name()='Prestador']/*[local-name()='Senha']", "s3nh4"}},
         semLog},
        {"unified NFS-e query: the plain query's answer unchanged", "ConsultarNota_ViaProxy",
         {{"NumeroNota", "78"}, {"Extras", kExtras}},
         "<ConsultarNfseFaixaResposta><![CDATA[<x>1</x>]]></ConsultarNfseFaixaResposta>", "ConsultarNfseFaixa",
         {{"//*[local-name()='NumeroNfseInicial']", "78"}},
         [](const std::string& r) {
             // The content of the CDATA has to survive as markup while its markers go, so both
             // halves are checked.
             EXPECT_NE(r.find("<x>1</x>"), std::string::npos) << r;
             EXPECT_EQ(r.find("CDATA"), std::string::npos) << r;
         }},
        {"unified query by RPS with the Extras", "ConsultarNFSePorRPS_ViaProxy",
         {{"NumeroRPS", "3"}, {"SerieRPS", "B"}, {"TipoRPS", "1"}, {"Extras", kExtras}}, "<ConsultarNfseRpsResposta/>",
         "ConsultarNfsePorRps", {{"//*[local-name()='Numero']", "3"}, {"//*[local-name()='FraseSecreta']", "log1n"}}},
        {"cancellation: code 0 sent as 2, signed, no credentials", "CancelarNFSe",
         {{"NumeroNFSe", "88"}, {"CodigoCancelamento", " 0 "}, {"CodigoMunicipioIBGE", ""},
          {"Extras", "CodigoMunicipio=3550308"}},
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='CodigoCancelamento']", "2"},
          {"//*[local-name()='CodigoMunicipio']", "3550308"},
          {"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"},
          {"//*[local-name()='Senha']", "<none>"}}},
        {"unified cancellation: a success needs DataHora", "CancelarNota_ViaProxy",
         {{"ChaveNota", "89"}, {"Extras", "Cabecalho=true"}},
         rtl::StringReplace(cancelamento, "%s", "", rtl::rfNone), "CancelarNfse", {}, cancelada("undefined")},
        {"unified cancellation: with DataHora it is one", "CancelarNota_ViaProxy",
         {{"ChaveNota", "89"}, {"Extras", "Cabecalho=true"}},
         rtl::StringReplace(cancelamento, "%s", "<DataHora>2024-05-02T10:00:00</DataHora>", rtl::rfNone),
         "CancelarNfse", {}, cancelada("true")},
        {"the asynchronous send is refused", "Enviar_ViaProxy", {{"XML", "<x/>"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"the batch query is refused", "ConsultarLote_ViaProxy", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"escaped content comes back as given", "ExtractEscapedContent", {{"XML", "&lt;a/&gt;"}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "&lt;a/&gt;"); }},
    };
    RodarTodos(casos);
}

// With automatic Ids every RPS is signed under its own number, whatever Id it had.
TEST_F(ISSDigitalTest, EachRpsIsSignedUnderItsNumber) {
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml")}});
    // Three signatures: one for each of the two RPS and one for the batch.
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    const std::vector<std::string> ids{NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[1]/@Id"),
                                       NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[2]/@Id")};
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
    // The reference points to the new Id, so the Id has to be written before the signature is
    // made; changed afterwards, it would leave the reference pointing at nothing.
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='Reference'])[1]/@URI"), "#1");

    // MudarChave replaces text, so writing the IdTag line back with a second line after it adds a
    // key to the city's settings. From here on the RPS are not signed.
    MudarChave("IdTag=Id", "IdTag=Id\nGerarAssinaturaRps=0");
    try {
        // With RPS signing off, this document must go through without a signature error.
        Run("AssinarXML", {{"XML", Fixture("Abrasf22/GerarNfseEnvio.xml")}, {"Extras", ""}});
    } catch (const EkvoNFSeSignatureException& e) {
        ADD_FAILURE() << e.what();
    }
    // Renaming both the opening and the closing tag keeps the XML well formed, so the failure
    // below comes from the missing LoteRps and not from the parser.
    const std::string semLote = rtl::StringReplace(
        rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"), "<LoteRps ", "<Lote ", rtl::rfNone),
        "</LoteRps>", "</Lote>", rtl::rfNone);
    try {
        Run("AssinarXML", {{"XML", semLote}});
        // Getting this far means the missing batch element went unnoticed.
        ADD_FAILURE() << "signed without a batch element";
    } catch (const EkvoNFSeSignatureException& e) {
        EXPECT_EQ(std::string(e.what()), "Não foi possível localizar a tag do lote (LoteRps) no XML");
    }
}

// The synchronous send of a signed batch: no SOAP action, the credentials in both prestador
// blocks on the wire and masked in the log, every signature verifying over them.
TEST_F(ISSDigitalTest, TheSynchronousSendSignsOverTheCredentials) {
    // No Extras are given here, so these first signatures are made without the credentials. The
    // send adds them inside the signed elements, which breaks the digests, so the signatures must
    // be made anew for the final check to pass.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    Responder("<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse><CompNfse><Nfse>"
              "<InfNfse><Numero>9</Numero></InfNfse></Nfse></CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>");
    // Cabecalho=true asks for the unified result with its Header, which the next check reads.
    const std::string r = Run("EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", std::string(kExtras) + ";Cabecalho=true"}});
    EXPECT_EQ(NodeText(r, "/EnviarLoteSincrono/Header/TipoRetorno"), "LoteNotas") << r;
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    // The double tells the operation by the SOAP action, so an empty operation shows that none was
    // sent.
    EXPECT_TRUE(AbrasfOperationOf(pedidos[0]).empty()) << pedidos[0].SoapAction();
    const std::string dados = DataPart(pedidos[0].body);
    // The path counts Prestador children with exactly this value, so a credential in another block
    // is not counted, nor one that kept the blank which follows it in kExtras.
    EXPECT_EQ(CountNodes(dados, "//*[local-name()='Prestador']/*[local-name()='Senha' and .='s3nh4']"), 3) << dados;
    EXPECT_EQ(CountNodes(dados, "//*[local-name()='Prestador']/*[local-name()='FraseSecreta' and .='log1n']"), 3);
    EXPECT_TRUE(AssinaturasValidas(dados, 3));
    SemCredenciaisNoLog();
    // The parameter must read "false" after the synchronous send, or a later EnviarLoteRPS on the
    // same engine would go out synchronous through leftover state.
    EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("EnvioSincrono"), "false");

    // An unsigned document gets the credentials as it is; one without a prestador goes without.
    Responder("<EnviarLoteRpsSincronoResposta/>");
    // The batch is put in the template unsigned and sent by the plain command, which adds the
    // credentials without needing signatures to renew.
    Run("EnviarLoteRPS", {{"XML", Requisicao("RecepcionarRpsSincrono.xml", LoteSincrono())},
                          {"EnvioSincrono", "true"}, {"Extras", kExtras}});
    // Index 0 is this post and not the earlier one, because Responder starts the list of requests
    // over. at() throws if nothing was sent.
    EXPECT_EQ(CountNodes(DataPart(server_.Requests().at(0).body), "//*[local-name()='Senha']"), 3);
    SemCredenciaisNoLog();
    Responder("<EnviarLoteRpsSincronoResposta/>");
    // With no Prestador there is no place for the credentials, and the request still goes out
    // without an error.
    Run("EnviarLoteRPS", {{"XML", Requisicao("RecepcionarRpsSincrono.xml", "<Outro/>")}, {"Extras", kExtras}});
    EXPECT_EQ(server_.Requests().at(0).body.find("Senha"), std::string::npos);
}

TEST_F(ISSDigitalTest, TheGenerationMappingFollowsTheExtras) {
    // The blanks around "true" are trimmed before the comparison. The order of the pairs matters:
    // the second runs on the same engine, so it also shows that "false" brings the usual mapping
    // back after the synchronous one.
    for (const auto& [extras, mapping] : std::vector<std::pair<std::string, std::string>>{
             {"EnvioSincrono= true ", "MappingEnvioSincrono.txt"}, {"EnvioSincrono=false", "Mapping.txt"}}) {
        try {
            Run("GerarXMLPorRQ4_ViaProxy", {{"Extras", extras}});
        } catch (const std::exception&) {
            // No RPS given: only the mapping chosen before the generation matters here.
        }
        // The name is read from the engine because it stays set there even when the generation
        // ends in an exception.
        EXPECT_EQ(engine_->MappingFileName(), mapping) << extras;
    }
}

}  // namespace
}  // namespace kvo::testing
