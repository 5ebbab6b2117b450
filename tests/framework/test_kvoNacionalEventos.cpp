// National events: event codes, the pedRegEvento of a cancellation (Id, nPedRegEvento, version,
// author) signed over infPedReg, the cancel command's address and body, and the lookup of the
// cancellation event.
#include "framework/kvoNacionalEventos.h"

#include <nlohmann/json.hpp>

#include "framework/kvoNacionalCollection.h"
#include "foundation/kvoNFSeUtils.h"
#include "framework_fixture.h"

namespace kvo::testing {
namespace {

const std::string kChave = "42024042200000000000000000000000000000000000000001";

class NacionalEventosTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The body of a send is built from this template: the first placeholder takes the member
        // name, the second its packed value.
        Write("Templates/ABRASF/JsonEnvio.txt", "{\"%s\":\"%s\"}");
        Cidade("");
    }
    // aChaves holds raw ini lines, joined by line feeds, that land in the city's own section. The
    // file is rewritten whole, so a second call in the same test drops the keys of the first. It
    // must be on disk before LoadLocaisConfig reads it.
    void Cidade(const std::string& aChaves) {
        Write("nfseLocais.ini", "[LOCAIS]\nEVTESTE=4202404\n[EVTESTE]\nCollectionName=Nacional\n" + aChaves + "\n");
        engine_->SetCidade("EVTESTE");
        engine_->LoadLocaisConfig();
        UseServer(server_, "/nfse");
    }
    // valor starts empty and the result of the lookup is ignored, so a path without a match gives
    // an empty string. Tests use that to check that an element is absent.
    std::string Atributo(const std::string& aXml, const std::string& aXPath) {
        std::string valor;
        TryGetXPathValue(aXml, aXPath, valor);
        return valor;
    }
    CommandResult VerificarEvento(const std::string& aXml) {
        const std::string file = dir_ + "evento.xml";
        rtl::WriteFileBytes(file, aXml);
        // xmlsec1 resolves a reference such as #PRE... only through attributes declared to it as
        // IDs, because the document has no DTD. infPedReg is declared both without and with the
        // national namespace.
        return RunCommand("xmlsec1 --verify --trusted-pem '" + TestPki::Shared().CaPem() +
                          "' --id-attr:Id infPedReg --id-attr:Id " + kNamespaceNacional + ":infPedReg '" + file + "'");
    }
    // The compilable copy of the national schemas (data/Esquemas/NACIONAL/libxml2).
    CommandResult ValidarEsquema(const std::string& aXml) {
        const std::string file = dir_ + "evento-esquema.xml";
        rtl::WriteFileBytes(file, aXml);
        // This is the 1.01 schema, so it suits only requests whose versao is 1.01. --nonet keeps
        // xmllint from fetching anything, so imports must resolve on disk.
        return RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR
                          "/data/Esquemas/NACIONAL/libxml2/pedRegEvento_v1.01.xsd' '" + file + "'");
    }
    FakeMunicipality server_{{.clientCert = FakeMunicipality::ClientCert::Optional}};
};

TEST_F(NacionalEventosTest, EventCodesFollowTheTable) {
    EXPECT_EQ(ObterCodigoEventoNacional(0, false), "101101");
    EXPECT_EQ(ObterCodigoEventoNacional(1, true), "101103");
    EXPECT_EQ(ObterCodigoEventoNacional(2, true), "202205");
    EXPECT_EQ(ObterCodigoEventoNacional(4, false), "204203");
    // Index 4 still has a code, while 5 and -1 lie outside the table and give an empty string
    // instead of an exception.
    EXPECT_EQ(ObterCodigoEventoNacional(5, false), "");
    EXPECT_EQ(ObterCodigoEventoNacional(-1, false), "");
}

TEST_F(NacionalEventosTest, DefaultCancellationIsSignedValidAndCarriesNPedRegEvento) {
    const std::string xml = MontarCancelaNacional(*engine_, kChave, "1", "Erro <de> emissao");
    ASSERT_TRUE(rtl::StartsText(R"(<?xml version="1.0" encoding="utf-8"?>)", xml)) << xml;
    // The Id is PRE, the access key, the six-digit event code 101101 and the request number padded
    // to three digits, 001.
    EXPECT_EQ(Atributo(xml, "//*[local-name()='infPedReg']/@Id"), "PRE" + kChave + "101101001");
    EXPECT_EQ(Atributo(xml, "/*/@versao"), "1.01");
    EXPECT_EQ(Atributo(xml, "//*[local-name()='nPedRegEvento']"), "001");
    // The reason goes in with raw angle brackets and must read back the same, which holds only if
    // it was escaped on the way into the XML.
    EXPECT_EQ(Atributo(xml, "//*[local-name()='xMotivo']"), "Erro <de> emissao");
    EXPECT_EQ(Atributo(xml, "//*[local-name()='CNPJAutor']"), TestPki::kClientCnpj);
    const std::string dh = Atributo(xml, "//*[local-name()='dhEvento']");
    // A date and time such as 2024-05-10T09:30:00 takes 19 characters and the offset -03:00
    // another 6, so 25 leaves no room for fractions of a second.
    EXPECT_EQ(dh.size(), 25u) << dh;
    EXPECT_TRUE(rtl::EndsText("-03:00", dh)) << dh;
    const CommandResult assinatura = VerificarEvento(xml);
    EXPECT_TRUE(assinatura.ok) << assinatura.output << xml;
    const CommandResult esquema = ValidarEsquema(xml);
    EXPECT_TRUE(esquema.ok) << esquema.output << xml;
}

TEST_F(NacionalEventosTest, DhEventoCarriesTheMunicipalitysOffsetOrTheHosts) {
    Write("nfseLocais.ini", "[LOCAIS]\nEVACRE=1200401\n[EVACRE]\nCollectionName=Nacional\n");
    engine_->SetCidade("EVACRE");
    engine_->LoadLocaisConfig();
    UseServer(server_, "/nfse");
    // Municipality 1200401 lies in Acre, five hours behind UTC, so the offset follows the
    // configured city and not the -03:00 seen with 4202404.
    std::string dh = Atributo(MontarCancelaNacional(*engine_, kChave, "1", "x"), "//*[local-name()='dhEvento']");
    EXPECT_TRUE(rtl::EndsText("-05:00", dh)) << dh;

    // An offset set on the engine wins over the municipality's: the city is still the one in Acre,
    // yet the event now ends in -04:00.
    engine_->SetFusoHorario("-04:00");
    const std::string xml = MontarCancelaNacional(*engine_, kChave, "1", "Erro de emissao da nota");
    dh = Atributo(xml, "//*[local-name()='dhEvento']");
    EXPECT_TRUE(rtl::EndsText("-04:00", dh)) << dh;
    const CommandResult esquema = ValidarEsquema(xml);
    EXPECT_TRUE(esquema.ok) << esquema.output << xml;
}

TEST_F(NacionalEventosTest, VersionAndRegisterKeysDecideNPedRegEventoAndTheId) {
    Cidade("Nacional_VersaoEventos=v1.00\nPossuiRegistroEvento=0");
    std::string xml = MontarCancelaNacional(*engine_, kChave, "1", "x");
    EXPECT_EQ(Atributo(xml, "/*/@versao"), "1.00");
    EXPECT_EQ(Atributo(xml, "//*[local-name()='nPedRegEvento']"), "");
    // Without the register number the Id ends at the event code, three digits shorter than in the
    // default case.
    EXPECT_EQ(Atributo(xml, "//*[local-name()='infPedReg']/@Id"), "PRE" + kChave + "101101");

    // The request then carries nPedRegEvento, and its Id is the one the schema asks for.
    Cidade("Nacional_VersaoEventos=v1.00\nPossuiRegistroEvento=1");
    xml = MontarCancelaNacional(*engine_, kChave, "1", "x");
    // The ini still asks for v1.00, but PossuiRegistroEvento=1 takes precedence and lifts the
    // request to 1.01.
    EXPECT_EQ(Atributo(xml, "/*/@versao"), "1.01");
    EXPECT_EQ(Atributo(xml, "//*[local-name()='nPedRegEvento']"), "001");
    EXPECT_EQ(Atributo(xml, "//*[local-name()='infPedReg']/@Id"), "PRE" + kChave + "101101001");
    // The signature refers to the Id, so it is verified again for this combination of keys.
    EXPECT_TRUE(VerificarEvento(xml).ok);
}

TEST_F(NacionalEventosTest, AnalysisRequestAndAuthorKinds) {
    Cidade("SolicitacaoCancelamento=1");
    engine_->SetCNPJ("12345678909");
    // The same call and reason code as in a plain cancellation now give event 101103 instead of
    // 101101; only the SolicitacaoCancelamento key differs.
    std::string xml = MontarCancelaNacional(*engine_, kChave, "1", "x");
    EXPECT_EQ(Atributo(xml, "//*[local-name()='e101103']/*[local-name()='xDesc']"),
              "Solicitacao de Analise Fiscal para Cancelamento de NFS-e");
    EXPECT_EQ(Atributo(xml, "//*[local-name()='CPFAutor']"), "12345678909");
    // Eleven digits made a CPFAutor. Twelve fit neither a CPF nor a CNPJ of 14, and the value goes
    // unchanged into CNPJAutor without an error.
    engine_->SetCNPJ("123456789012");
    xml = MontarCancelaNacional(*engine_, kChave, "1", "x");
    EXPECT_EQ(Atributo(xml, "//*[local-name()='CNPJAutor']"), "123456789012");
}

TEST_F(NacionalEventosTest, CancelCommandPostsThePackedEventToTheKeysEventsAddress) {
    server_.Route("POST", "/nfse/" + kChave + "/eventos", "",
                  CannedAnswer::GzipBase64Json("eventoXmlGZipB64", "<evento><ok/></evento>"));
    const std::string resposta = Run("CancelarNFSe", {{"NumeroNFSe", kChave}, {"CodigoCancelamento", "1"}});
    // The caller gets the event already decoded from base64 and unzipped, not the JSON that
    // carried it.
    EXPECT_EQ(resposta, "<evento><ok/></evento>");
    ASSERT_EQ(server_.Requests().size(), 1u);
    const RecordedRequest pedido = server_.Requests()[0];
    EXPECT_EQ(pedido.Header("Content-Type"), "application/json");
    const auto corpo = nlohmann::json::parse(pedido.body);
    // An assertion that stops the test, because the unpacking below needs this member.
    ASSERT_TRUE(corpo.contains(kMembroEventoNacional)) << pedido.body;
    const std::string evento = UnpackJsonMember(pedido.body, kMembroEventoNacional);
    // The command was given no reason text, so this default fills xMotivo.
    EXPECT_EQ(Atributo(evento, "//*[local-name()='xMotivo']"), "NFSe cancelada a pedido do prestador.");
    EXPECT_TRUE(VerificarEvento(evento).ok) << evento;

    // The key becomes a segment of the address, where ../x would lead to another path, so it is
    // refused with an exception.
    EXPECT_THROW(Run("CancelarNFSe", {{"NumeroNFSe", "../x"}}), kvoNFSeException::EkvoException);
}

TEST_F(NacionalEventosTest, CancelWithoutKeyInTheAddress) {
    Cidade("CancelamentoSemChaveNaUrl=1");
    // With the key set, the path is /nfse/eventos and the access key travels only inside the
    // event.
    server_.Route("POST", "/nfse/eventos", "", CannedAnswer::GzipBase64Json("eventoXmlGZipB64", "<e/>"));
    EXPECT_EQ(Run("CancelarNFSe", {{"NumeroNFSe", kChave}, {"CodigoCancelamento", "1"}}), "<e/>");
}

TEST_F(NacionalEventosTest, UnifiedCancelDefaultsTheCodeToOne) {
    server_.Route("POST", "/nfse/" + kChave + "/eventos", "", CannedAnswer::GzipBase64Json("eventoXmlGZipB64", "<e/>"));
    // Extras brings a reason but no code, and cMotivo must then come out as 1. The answer is
    // ignored because the check is on the request sent.
    Run("CancelarNota_ViaProxy", {{"ChaveNota", kChave}, {"Extras", "MotivoCancelamento=teste"}});
    ASSERT_EQ(server_.Requests().size(), 1u);
    const std::string evento = UnpackJsonMember(server_.Requests()[0].body, kMembroEventoNacional);
    EXPECT_EQ(Atributo(evento, "//*[local-name()='cMotivo']"), "1");
}

TEST_F(NacionalEventosTest, EventLookupTakesTheFirstCancellationAndNeverFails) {
    const auto json = nlohmann::ordered_json::parse(
        R"({"eventos":[{"tipoEvento":"202201"},{"tipoEvento":"105102"},
            {"tipoEvento":"101101","numeroPedidoRegistroEvento":1,"dataHoraRecebimento":"2024-01-02T10:00:00"}]})");
    // 202201 and 105102 are passed over as other kinds of event, and the third entry is the first
    // that counts as a cancellation. Its number is a JSON integer here and a string in the answer
    // below; both forms are read.
    EXPECT_EQ(ExtrairEventoCancelamento(json),
              "<EventoCancelamento><TipoEvento>101101</TipoEvento><NumeroEvento>1</NumeroEvento>"
              "<DataHoraEvento>2024-01-02T10:00:00</DataHoraEvento></EventoCancelamento>");
    EXPECT_EQ(ExtrairEventoCancelamento(nlohmann::ordered_json::parse("{}")), "");

    server_.Route("GET", "/nfse/" + kChave + "/eventos/101101/1", "",
                  CannedAnswer::Json(R"({"eventos":[{"tipoEvento":"101102","numeroPedidoRegistroEvento":"001"}]})"));
    // The address asks for 101101, but an event 101102 in the answer is accepted as a cancellation
    // too.
    EXPECT_NE(ConsultarEventosNacional(*engine_, kChave).find("<TipoEvento>101102</TipoEvento>"), std::string::npos);
    server_.ClearRoutes();
    // With no route left the server has no event to give, and the lookup returns an empty string
    // instead of raising.
    EXPECT_EQ(ConsultarEventosNacional(*engine_, kChave), "");
}

}  // namespace
}  // namespace kvo::testing
