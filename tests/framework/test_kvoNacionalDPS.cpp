// The DPS commands of the national collection against a fake national service (HTTPS with a
// client certificate): the sample RQ4 becomes, through the shipped national mapping, a DPS that
// the national schema accepts and whose infDPS signature xmlsec1 accepts,
// the send posts it packed in the JSON body and writes the pointer files, and the queries by
// access key, by DPS (three modes) and by batch read the service's answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>


#include "foundation/kvoNFSeUtils.h"
#include "framework/framework_fixture.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalEventos.h"
#include "support/nacional_service_check.h"

namespace kvo::testing {
namespace {

// The access key as the service addresses use it. Inside an NFS-e the Id carries the same key
// behind the prefix NFS.
const std::string kChave = "42024042211222333000181000000000002524050000000001";
// The identifier built for number 25 of series 1: DPS, city code 4202404, kind 2, the provider's
// CNPJ, 00001 and 000000000000025. The query routes use it, so it must agree with the city and
// CNPJ chosen in SetUp.
const std::string kIdDps = "DPS420240421122233300018100001000000000000025";

std::string Nfse(const std::string& aChave = kChave) {
    // Written on one line and without a declaration, the form in which the commands return it, so
    // tests can compare whole answers as text.
    return "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\"><infNFSe Id=\"NFS" + aChave +
           "\"><nNFSe>25</nNFSe></infNFSe></NFSe>";
}

class NacionalDPSTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        CopiarEsquemasNacionais();
        Write("Templates/Nacional/JsonEnvio.txt", "{\"%s\":\"%s\"}");
        // This CNPJ is part of kIdDps, of the pointer file name and of the mode 0 address, so the
        // three change together with it.
        engine_->SetCNPJ("11222333000181");
        Cidade("");
    }
    // Rewrites the whole settings file, so keys given in an earlier call are gone. The file has to
    // be written before the settings are loaded. Routes belong to server_ and stay registered
    // across calls, which the test of modes 1 and 2 uses.
    void Cidade(const std::string& aChaves) {
        Write("nfseLocais.ini", "[LOCAIS]\nDPSTESTE=4202404\n[DPSTESTE]\nCollectionName=Nacional\n" + aChaves + "\n");
        engine_->SetCidade("DPSTESTE");
        engine_->LoadLocaisConfig();
        UseServer(server_, "/nfse");
    }
    static std::string Amostra() { return rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/dps-nacional.rq4"); }
    // Generation and signing are two commands, and the output of the first is the XML parameter of
    // the second.
    std::string DpsAssinada() { return Run("AssinarXML", {{"XML", Run("GerarXMLPorRQ4", {{"ArquivoRQ4", Amostra()}})}}); }
    CommandResult VerificarDps(const std::string& aXml) {
        const std::string arquivo = dir_ + "dps-assinada.xml";
        rtl::WriteFileBytes(arquivo, aXml);
        // Without a DTD xmlsec1 does not know which attribute is an identifier, so it is told that
        // Id of infDPS is one; otherwise the reference in the signature could not be resolved. The
        // test authority is given as the trusted root for the signing certificate.
        return RunCommand("xmlsec1 --verify --trusted-pem '" + TestPki::Shared().CaPem() + "' --id-attr:Id " +
                          kNamespaceNacional + ":infDPS '" + arquivo + "'");
    }
    CommandResult EsquemaDps(const std::string& aXml) {
        const std::string arquivo = dir_ + "dps-esquema.xml";
        rtl::WriteFileBytes(arquivo, aXml);
        // With --nonet xmllint fetches nothing over the network, so whatever the schema imports
        // has to be found locally.
        return RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR
                          "/data/Esquemas/NACIONAL/libxml2/DPS_v1.01.xsd' '" + arquivo + "'");
    }
    // The name is made of provider document, DPS number and series, here 25 and 1 as in the
    // sample.
    std::string Ponteiro() const { return dir_ + "XmlImpressao/11222333000181_25_1.txt"; }

    FakeMunicipality server_{{.clientCert = FakeMunicipality::ClientCert::Required}};
};

TEST_F(NacionalDPSTest, SampleRq4BecomesADpsTheSchemaAccepts) {
    // The collection named in the city's settings leads to the Nacional folder, which confirms
    // that the mapping used below is the national one.
    EXPECT_EQ(engine_->MappingFullFileName(), dir_ + "Esquemas/Nacional/Mapping.txt");
    const std::string xml = Run("GerarXMLPorRQ4", {{"ArquivoRQ4", Amostra()}});
    const CommandResult valido = EsquemaDps(xml);
    EXPECT_TRUE(valido.ok) << valido.output << xml;
    EXPECT_NE(xml.find("<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<dhEmi>2024-05-10T09:30:00-03:00</dhEmi>"), std::string::npos) << xml;
    // The ampersand of the sample's name must come out escaped, or the DPS would not be
    // well-formed.
    EXPECT_NE(xml.find("<xNome>Maria da Silva &amp; Filhos</xNome>"), std::string::npos) << xml;
    // Generating does not sign; that is left to AssinarXML.
    EXPECT_EQ(xml.find("Signature"), std::string::npos) << xml;

    // Counter-check that the schema run can fail: taking the NBS line out of the sample must make
    // the DPS invalid. If the sample stopped having exactly this line, nothing would be removed
    // and the check would fail.
    const std::string semNbs =
        Run("GerarXMLPorRQ4", {{"ArquivoRQ4", rtl::StringReplace(Amostra(), "CodigoNBS=115013000\n", "", rtl::rfNone)}});
    EXPECT_FALSE(EsquemaDps(semNbs).ok) << semNbs;
}

TEST_F(NacionalDPSTest, SignedDpsPassesXmlsecAndTheSchema) {
    const std::string xml = DpsAssinada();
    // The declaration is expected at the very start of the signed text.
    ASSERT_TRUE(rtl::StartsText(R"(<?xml version="1.0" encoding="utf-8"?>)", xml)) << xml;
    EXPECT_EQ(CountSignatures(xml), 1) << xml;
    const CommandResult assinatura = VerificarDps(xml);
    EXPECT_TRUE(assinatura.ok) << assinatura.output << xml;
    const CommandResult esquema = EsquemaDps(xml);
    EXPECT_TRUE(esquema.ok) << esquema.output << xml;

    // A changed byte under infDPS breaks the signature.
    EXPECT_FALSE(VerificarDps(rtl::StringReplace(xml, "<nDPS>25</nDPS>", "<nDPS>26</nDPS>", rtl::rfNone)).ok);

    // A city that signs nothing gets the corrected XML with the declaration in front.
    Cidade("GerarAssinaturaRps=0\nGerarAssinaturaXml=0");
    EXPECT_EQ(Run("AssinarXML", {{"XML", "<DPS/>"}}), R"(<?xml version="1.0" encoding="utf-8"?><DPS/>)");
}

TEST_F(NacionalDPSTest, SendPostsThePackedDpsAndWritesOnePointerFilePerDps) {
    server_.Route("POST", "/nfse", "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", Nfse()));
    const std::string dps = DpsAssinada();
    // The service answers with a packed member, while the command returns the plain NFS-e.
    EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}, {"Extras", "Senha=token-1"}}), Nfse());

    ASSERT_EQ(server_.Requests().size(), 1u);
    const RecordedRequest pedido = server_.Requests()[0];
    EXPECT_EQ(pedido.Header("Content-Type"), "application/json");
    EXPECT_EQ(pedido.Header("Authorization"), "token-1");
    EXPECT_NE(pedido.clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);
    const std::string enviado = UnpackJsonMember(pedido.body, kMembroDpsNacional);
    // The signature is checked on what was actually posted, since compaction happens after signing
    // and must not alter anything the signature covers.
    EXPECT_TRUE(VerificarDps(enviado).ok) << enviado;
    EXPECT_EQ(enviado.find('\n'), std::string::npos) << "the posted DPS is compacted";

    ASSERT_TRUE(rtl::FileExists(Ponteiro()));
    // The pointer file holds the path of the request log and a line end, which has to be trimmed
    // before the path can be tested.
    const std::string log = rtl::Trim(rtl::ReadFileBytes(Ponteiro()));
    EXPECT_TRUE(rtl::FileExists(log)) << log;
}

// The national double checks the posted DPS as the service does: packed, schema-valid and
// signed in place; the send is accepted and a tampered DPS is refused with the service's list.
TEST_F(NacionalDPSTest, TheServiceChecksAcceptTheSentDpsAndRefuseATamperedOne) {
    server_.CheckNacionalRequests();
    server_.Route("POST", "/nfse", "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", Nfse()));
    const std::string dps = DpsAssinada();
    EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}}), Nfse());
    // Changed after signing, to another valid number, so the signature is what should fail and not
    // the schema.
    const std::string alterada = rtl::StringReplace(dps, "<nDPS>25</nDPS>", "<nDPS>26</nDPS>", rtl::rfNone);
    // The refusal comes back as an answer holding the service's code and not as an exception.
    EXPECT_NE(Run("EnviarLoteRPS", {{"XML", alterada}}).find("<Codigo>E902</Codigo>"), std::string::npos);

    const auto pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 2u);
    // The message after the check is evaluated only on failure, so front() is not called on an
    // empty list when the request was accepted.
    EXPECT_TRUE(pedidos[0].refusal.empty()) << pedidos[0].refusal.front().mensagem;
    // Must stop the test when there is no refusal, because the next line reads the first entry.
    ASSERT_FALSE(pedidos[1].refusal.empty());
    EXPECT_EQ(pedidos[1].refusal.front().codigo, kNacionalCodigoAssinatura);
}

TEST_F(NacionalDPSTest, ARejectedDpsBecomesTheErrorListAndWritesNoPointerFile) {
    // The service refuses with status 400, and the body is still read and converted instead of
    // ending as a transport error. Of the two entries the last one, E0002, is what the caller
    // gets.
    server_.Route("POST", "/nfse", "",
                  CannedAnswer::Json(R"({"erros":[{"Codigo":"E0001","Descricao":"a"},{"Codigo":"E0002","Descricao":"b"}]})",
                                     400));
    const std::string resposta = Run("EnviarLoteRPS", {{"XML", DpsAssinada()}});
    EXPECT_EQ(resposta,
              "<DPSRetorno><ListaMensagemRetorno><MensagemRetorno><Codigo>E0002</Codigo><Descricao>b</Descricao>"
              "</MensagemRetorno></ListaMensagemRetorno></DPSRetorno>");
    // Pointer files are for DPS the service accepted; one written here would later lead the
    // printing to a document that was never issued.
    EXPECT_FALSE(rtl::FileExists(Ponteiro()));
}

TEST_F(NacionalDPSTest, PlainXmlPayloadPostsTheDpsItself) {
    // The spaces around the value are deliberate: they must be trimmed before the format is
    // compared.
    Cidade("Nacional_FormatoPayload= XML ");
    // In this format the answer is plain XML too, and its declaration is removed before it is
    // returned.
    server_.Route("POST", "/nfse", "", CannedAnswer::Success("<?xml version=\"1.0\" encoding=\"utf-8\"?>" + Nfse()));
    const std::string dps = DpsAssinada();
    EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}}), Nfse());
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].Header("Content-Type"), "application/xml");
    // No unpacking step here: the request body is itself the signed DPS.
    EXPECT_TRUE(VerificarDps(server_.Requests()[0].body).ok);
}

// The service has already issued the NFS-e: its answer reaches the host, and the pointer file
// that cannot be named is reported in the exception log instead.
TEST_F(NacionalDPSTest, ADpsWithoutProviderDocumentStillReturnsTheIssuedNfse) {
    // A lenient service that issued an NFS-e for a DPS a strict one refuses: what matters is the
    // book-keeping after the acceptance.
    server_.CheckNacionalRequests(false);
    server_.Route("POST", "/nfse", "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", Nfse()));
    // The prest element has no document inside, and the pointer file name needs one. Series and
    // number are present, so this is the single part missing from the name.
    const std::string dps = "<DPS><infDPS Id=\"" + kIdDps + "\"><serie>1</serie><nDPS>25</nDPS><prest/></infDPS></DPS>";
    EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}}), Nfse());
    EXPECT_FALSE(rtl::FileExists(Ponteiro()));
    EXPECT_NE(Read("LogErro/nfse_exception.log").find("não foi possível encontrar o CNPJ/CPF do Prestador"),
              std::string::npos);
}

TEST_F(NacionalDPSTest, QueryByAccessKey) {
    // The key is the last segment of the address, without the NFS prefix.
    server_.Route("GET", "/nfse/" + kChave, "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", Nfse()));
    EXPECT_EQ(Run("ConsultarNFSe", {{"NumeroNFSe", kChave}, {"Extras", "Senha=t"}}), Nfse());
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].method, "GET");
    EXPECT_EQ(server_.Requests()[0].Header("Authorization"), "t");
    // A number with slashes and dots must raise, as it would otherwise change the address being
    // called.
    EXPECT_THROW(Run("ConsultarNFSe", {{"NumeroNFSe", "a/../b"}}), kvoNFSeException::EkvoException);
}

// Mode 1 asks for the access key of the DPS, then for the NFS-e; mode 2 takes the NFS-e from
// the DPS answer; both put the cancellation event inside the NFS-e.
TEST_F(NacionalDPSTest, QueryByDpsInModesOneAndTwoMergesTheCancellationEvent) {
    // The first event has another type and must be passed over; the second, 101101, is the
    // cancellation that is looked for.
    const std::string eventos =
        R"({"eventos":[{"tipoEvento":"105102"},{"tipoEvento":"101101","numeroPedidoRegistroEvento":"001","dataHoraRecebimento":"2024-05-11T10:00:00-03:00"}]})";
    const std::string evento =
        "<EventoCancelamento><TipoEvento>101101</TipoEvento><NumeroEvento>001</NumeroEvento>"
        "<DataHoraEvento>2024-05-11T10:00:00-03:00</DataHoraEvento></EventoCancelamento>";
    // The event is expected as the last child of the NFS-e, directly before its closing tag, with
    // the number 001 kept as received.
    const std::string cancelada = rtl::StringReplace(Nfse(), "</NFSe>", evento + "</NFSe>", rtl::rfNone);
    server_.Route("GET", "/nfse/" + kChave, "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", Nfse()));
    server_.Route("GET", "/nfse/" + kChave + "/eventos/101101/1", "", CannedAnswer::Json(eventos));

    Cidade("Nacional_ModoConsultaDps=1");
    // Here the key comes with the NFS prefix, while the NFS-e and event routes use it without, so
    // the prefix has to be removed before the next calls.
    server_.Route("GET", "/nfse/" + kIdDps, "", CannedAnswer::Json("{\"chaveAcesso\":\"NFS" + kChave + "\"}"));
    EXPECT_EQ(Run("ConsultarNFSePorRPS", {{"NumeroRPS", "25"}, {"SerieRPS", "1"}}), cancelada);

    Cidade("Nacional_ModoConsultaDps=2");
    // Routed again for mode 2: this answer carries the key, still needed for the event lookup, and
    // the packed NFS-e, so no separate query for it is needed.
    server_.Route("GET", "/nfse/" + kIdDps, "",
                  CannedAnswer::Json("{\"chaveAcesso\":\"" + kChave + "\",\"nfseXmlGZipB64\":\"" +
                                     GzipBase64(Nfse()) + "\"}"));
    EXPECT_EQ(Run("ConsultarNFSePorRPS", {{"NumeroRPS", "25"}, {"SerieRPS", "1"}}), cancelada);

    // A failing event lookup leaves the answer as it is.
    Cidade("Nacional_ModoConsultaDps=2");
    server_.Route("GET", "/nfse/" + kChave + "/eventos/101101/1", "", CannedAnswer::ConnectionReset());
    EXPECT_EQ(Run("ConsultarNFSePorRPS", {{"NumeroRPS", "25"}, {"SerieRPS", "1"}}), Nfse());
}

TEST_F(NacionalDPSTest, QueryByDpsWithoutAnNfseAndInModeZero) {
    Cidade("Nacional_ModoConsultaDps=1");
    // An answer without an access key means that no NFS-e exists for the DPS. The caller receives
    // that as an error document, not as an exception.
    server_.Route("GET", "/nfse/" + kIdDps, "", CannedAnswer::Json("{}"));
    EXPECT_EQ(Run("ConsultarNFSePorRPS", {{"NumeroRPS", "25"}, {"SerieRPS", "1"}}),
              "<erro><codigo>E2404</codigo><descricao>Nao foi gerada uma NFS-e com o identificador de DPS "
              "informado</descricao></erro>");

    // Mode 0: CNPJ, series and number, each one path segment.
    Cidade("");
    // The address is built from 11222333000181, then series 1, then number 25; the series comes
    // before the number although the command takes the number first.
    server_.Route("GET", "/nfse/11222333000181/1/25", "", CannedAnswer::Json(R"({"situacao":"ok"})"));
    EXPECT_EQ(Run("ConsultarNFSePorRPS", {{"NumeroRPS", "25"}, {"SerieRPS", "1"}}),
              "<XmlRetorno><situacao>ok</situacao></XmlRetorno>");
    // Left unchecked, the question mark would turn the rest of the number into a query string.
    EXPECT_THROW(Run("ConsultarNFSePorRPS", {{"NumeroRPS", "25?x=1"}, {"SerieRPS", "1"}}),
                 kvoNFSeException::EkvoException);
}

TEST_F(NacionalDPSTest, BatchQueryReadsTheGenericAnswerAndPrefixesItsFailures) {
    // An answer of no known kind is converted member by member, each becoming an element under
    // XmlRetorno.
    server_.Route("GET", "/nfse/123", "", CannedAnswer::Json(R"({"protocolo":"123","situacao":"processado"})"));
    EXPECT_EQ(Run("ConsultarLoteRPS", {{"Protocolo", "123"}}),
              "<XmlRetorno><protocolo>123</protocolo><situacao>processado</situacao></XmlRetorno>");
    server_.Route("GET", "/nfse/124", "", CannedAnswer::ConnectionReset());
    const std::string erro = MessageOf<kvoNFSeException::EkvoNFSeException>(
        [&] { Run("ConsultarLoteRPS", {{"Protocolo", "124"}}); });
    // Two prefixes are expected, the one of the batch query around the one of the transport. Only
    // the beginning is compared, leaving the transport's own detail open.
    EXPECT_TRUE(rtl::StartsStr("Ocorreu um erro ao consultar lote: Ocorreu um erro durante a comunicação com o "
                               "servidor: ",
                               erro))
        << erro;
}

TEST_F(NacionalDPSTest, XmlUtilities) {
    EXPECT_EQ(Run("CorrigirXml", {}), "");
    // The blank before and the line end after the Base64 text must not disturb the decoding, and
    // the declaration of the unpacked XML is dropped.
    EXPECT_EQ(Run("DescompactarXmlZip", {{"XML", " " + GzipBase64("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>x</a>") + "\n"}}),
              "<a>x</a>");
    EXPECT_EQ(MessageOf<kvoNFSeException::EkvoNFSeException>(
                  [&] { Run("DescompactarXmlZip", {{"XML", GzipBase64("")}}); }),
              "Ocorreu um erro ao descompactar o XML: Verifique se o conteúdo informado é um xml compactado válido");
}

}  // namespace
}  // namespace kvo::testing
