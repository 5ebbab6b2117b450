// The national transport: DPS identifier, packing into the JSON body, reading national answers
// into XML, the REST call over HTTPS with the client certificate, and safe address segments.
#include "framework/kvoNacionalCollection.h"

#include <nlohmann/json.hpp>

#include "framework_fixture.h"
#include "platform/baltrix/gov_utils.h"

namespace kvo::testing {
namespace {

class NacionalTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The JSON body is made from this template: the first placeholder takes the member name
        // and the second the packed XML.
        Write("Templates/ABRASF/JsonEnvio.txt", "{\"%s\":\"%s\"}");
    }
    // The server requires a client certificate, so a call that did not present one could not reach
    // the routes.
    FakeMunicipality server_{{.clientCert = FakeMunicipality::ClientCert::Required}};
    TkvoNFSeNacionalItem& nacional_ = TkvoNFSeNacionalItem::Padrao();
};

TEST_F(NacionalTest, GerarIdDPSPadsEachPart) {
    const std::string id = GerarIdDPS(*engine_, "25", "1");
    // The length is the sum of the fixed parts: 3 for the prefix, 7 for the city code, 1 for the
    // kind of document, 14 for the document, 5 for the series and 15 for the number. Series 1
    // becomes 00001, and number 25 gets thirteen zeros in front.
    ASSERT_EQ(id.size(), 45u) << id;
    EXPECT_EQ(id, "DPS" + engine_->ObterCodigoIBGE() + "2" + std::string(TestPki::kClientCnpj) + "00001" +
                      std::string(13, '0') + "25");
    engine_->SetCNPJ("12345678909");
    // Position 10 is just past the prefix and the city code. An 11-digit document changes the kind
    // digit from 2 to 1 and is filled with three zeros to 14 digits, hence 1000 before it.
    EXPECT_EQ(GerarIdDPS(*engine_, "1", "1").substr(10, 15), "1000" "12345678909");
}

TEST_F(NacionalTest, MontarEnvioPacksTheCompactedXmlKeepingTheServiceDescription) {
    // White space stands both between elements and inside the description. Compaction has to
    // remove the first and keep the line break of the second, which is content.
    const std::string xml = "<DPS>\n  <infDPS>\n\t<xDescServ>linha 1\nlinha 2</xDescServ>\n  </infDPS>\n</DPS>";
    const auto corpo = nlohmann::json::parse(nacional_.MontarEnvio(*engine_, xml, "dps"));
    // Another collection than "Nacional" without "CampoEnvio": the default member.
    ASSERT_TRUE(corpo.contains("loteXmlGZipB64")) << corpo.dump();
    EXPECT_EQ(UnpackJsonMember(corpo.dump(), "loteXmlGZipB64"),
              "<DPS><infDPS><xDescServ>linha 1\nlinha 2</xDescServ></infDPS></DPS>");
    // The XML is the one that was just packed, so the refusal comes from the third argument alone.
    EXPECT_EQ(MessageOf<kvoNFSeException::EkvoException>([&] { nacional_.MontarEnvio(*engine_, xml, "X"); }),
              "Erro ao montar Json de envio");
}

TEST_F(NacionalTest, NationalAnswersBecomeXml) {
    const std::string nfse = "<NFSe><infNFSe Id=\"NFS1\"/></NFSe>";
    const std::string pacote = TkvoGovUtils().CompressBase64Gz("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + nfse);
    // The member is unpacked and the XML declaration dropped, leaving the bare NFS-e.
    EXPECT_EQ(nacional_.MontarRespostaNacional(*engine_, "{\"nfseXmlGZipB64\":\"" + pacote + "\"}", "NFSe"), nfse);
    EXPECT_EQ(nacional_.MontarRespostaNacional(*engine_, R"({"erro":{"codigo":"","descricao":""}})", "NFSe"),
              "<DPSRetorno><ListaMensagemRetorno><MensagemRetorno><Codigo>E999</Codigo><Descricao>Erro "
              "desconhecido, entre em contato com o suporte técnico.</Descricao></MensagemRetorno>"
              "</ListaMensagemRetorno></DPSRetorno>");
    // Two errors become one MensagemRetorno holding the last entry, E2, so a caller does not see
    // E1.
    EXPECT_EQ(nacional_.MontarRespostaNacional(
                  *engine_, R"({"erros":[{"Codigo":"E1","Descricao":"a"},{"Codigo":"E2","Descricao":"b"}]})", "nfse"),
              "<DPSRetorno><ListaMensagemRetorno><MensagemRetorno><Codigo>E2</Codigo><Descricao>b</Descricao>"
              "</MensagemRetorno></ListaMensagemRetorno></DPSRetorno>");
    // An object with neither an NFS-e nor an error cannot be turned into an answer and raises
    // instead of returning something blank.
    EXPECT_EQ(MessageOf<kvoNFSeException::EkvoNFSeException>(
                  [&] { nacional_.MontarRespostaNacional(*engine_, "{}", "NFSe"); }),
              "Ocorreu um erro inesperado ao obter o XML de Resposta. Não foi possível obter o retorno do "
              "WebService.");
    // JSON that is an array and not an object is not converted into elements; its text is wrapped
    // as it came.
    EXPECT_EQ(nacional_.MontarResposta(*engine_, "[1]", "x"), "<XmlRetorno>[1]</XmlRetorno>");
}

TEST_F(NacionalTest, SendByRestPostsWithTheClientCertificateAndTheExtrasAuthorization) {
    UseServer(server_, "/nfse");
    server_.Route("POST", "/nfse", "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", "<NFSe/>"));
    const std::string resposta = nacional_.SendByRest(*engine_, "POST", server_.Url("/nfse"), "application/json",
                                                      "{\"a\":1}", "Senha=abc");
    // Stops the test here if nothing arrived, because the next line reads the first request.
    ASSERT_EQ(server_.Requests().size(), 1u);
    const RecordedRequest pedido = server_.Requests()[0];
    EXPECT_EQ(pedido.Header("Content-Type"), "application/json");
    // The value of Senha from the extras goes into the header as it is, with no scheme name before
    // it.
    EXPECT_EQ(pedido.Header("Authorization"), "abc");
    EXPECT_EQ(pedido.body, "{\"a\":1}");
    EXPECT_NE(pedido.clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);
    // SendByRest hands back the JSON body still packed, and reading the NFS-e out of it is the
    // separate step made here.
    EXPECT_EQ(nacional_.MontarRespostaNacional(*engine_, resposta, "NFSe"), "<NFSe/>");
}

TEST_F(NacionalTest, PathSegmentsAreEncodedAndMayNotChangeTheAddress) {
    // The space becomes %20 and the plus sign %2B, since a bare plus may be read as a space by the
    // receiver.
    EXPECT_EQ(SegmentoUrl("x", "NFS 12+3"), "NFS%2012%2B3");
    // These are refused, not encoded: a slash would add a path level, a question mark or hash
    // would end the path, and two dots would climb out of it.
    for (const char* ruim : {"a/b", "a?b", "a#b", "..", ""})
        EXPECT_THROW(SegmentoUrl("x", ruim), kvoNFSeException::EkvoNFSeCheckParams) << ruim;
}

}  // namespace
}  // namespace kvo::testing
