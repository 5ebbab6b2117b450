// A3 certificates: the certificate and key of a SoftHSM2 token made at test time, listed,
// used for the engine's XML signature and as the TLS client key, and the clear errors of a
// wrong PIN, a reader without a token and a module that is missing or not configured.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/smartcard.h"
#include "platform/rtl/paths.h"
#include "support/fake_municipality.h"
#include "support/signature_oracles.h"
#include "support/test_pki.h"
#include "support/test_token.h"

namespace kvo {
namespace {

using testing::CannedAnswer;
using testing::FakeMunicipality;
using testing::SignatureOracles;
using testing::TestPki;
using testing::TestToken;

constexpr const char* kBatch =
    "<EnviarLoteRpsEnvio><LoteRps Id=\"L1\"><NumeroLote>1</NumeroLote></LoteRps>"
    "</EnviarLoteRpsEnvio>";

// A main object as the engine configures it for the smart-card kind.
void UseToken(TkvoBaltrix& baltrix, const std::string& pin = TestToken::kPin) {
    TestToken::Shared();
    for (auto* kind : {&baltrix.Http().CertificateKind, &baltrix.Signer().CertificateKind}) {
        *kind = kCertificateKindSmartCard;
    }
    baltrix.Http().SmartCardModule = TestToken::kModule;
    baltrix.Http().PinCode = pin;
    baltrix.Signer().PinCode = pin;
    baltrix.Http().ExtraCaFile = TestPki::Shared().CaPem();
    baltrix.Http().TimeOutMs = 20'000;
}

TEST(SmartCard, ListsTheTokensCertificatesWithoutThePin) {
    TkvoBaltrix baltrix;
    UseToken(baltrix, "");
    EXPECT_EQ(baltrix.ListCertificates(), TestPki::kClientCommonName);
    EXPECT_EQ(baltrix.ListCertificatesWithSerial("|"),
              std::string(TestPki::kClientCommonName) + "|" + TestPki::Shared().ClientSerialHex());
}

TEST(SmartCard, SignsWithTheTokensKeyByNameOrWithoutOne) {
    for (const char* name : {"", TestPki::kClientCommonName, "empresa teste ltda:11222333000181"}) {
        SCOPED_TRACE(name);
        TkvoBaltrix baltrix;
        UseToken(baltrix);
        baltrix.Signer().CertificateName = name;

        const std::string signedXml = baltrix.SignXmlNfse(kBatch, "L1");

        EXPECT_TRUE(SignatureOracles().XmlSignatureVerifies(signedXml, 1, {{"Id", "LoteRps"}}));
    }
}

TEST(SmartCard, CheckAndExpiryReadTheTokensCertificate) {
    TkvoBaltrix baltrix;
    UseToken(baltrix);
    std::string checked;
    baltrix.OnCheckCertificate = [&](const std::string& name) { checked = name; };
    baltrix.CheckCertificate();
    EXPECT_EQ(checked, TestPki::kClientCommonName);
    EXPECT_GT(baltrix.CertificateExpiration(), baltrix.CertificateValidFrom());
}

TEST(SmartCard, IsTheTlsClientKeyOfAPostThatRequiresOne) {
    FakeMunicipality::Options options;
    options.clientCert = FakeMunicipality::ClientCert::Required;
    FakeMunicipality server(options);
    const std::string answer = testing::SoapEnvelope("<EnviarResponse>ok</EnviarResponse>");
    server.Route("POST", "/ws", "", CannedAnswer::Success(answer));
    TkvoBaltrix baltrix;
    UseToken(baltrix);

    // Twice: the second post makes a connection of its own and proves the key again.
    for (int post = 0; post < 2; ++post) {
        EXPECT_EQ(baltrix.PostSOAP(server.Url("/ws"), "<Envelope/>", "urn:enviar", "", ""), answer);
    }

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_NE(request.clientCertSubject.find(TestPki::kClientCommonName), std::string::npos)
            << request.clientCertSubject;
    }
}

TEST(SmartCard, AWrongPinIsRefusedEvenAfterARightOne) {
    TkvoBaltrix right;
    UseToken(right);
    right.SignXmlNfse(kBatch, "L1");

    for (const char* pin : {"000000", "7391460", ""}) {
        SCOPED_TRACE(pin);
        TkvoBaltrix wrong;
        UseToken(wrong, pin);
        try {
            wrong.SignXmlNfse(kBatch, "L1");
            ADD_FAILURE() << "signed with a wrong PIN";
        } catch (const EBaltrixCertificateError& e) {
            EXPECT_STREQ(e.what(), *pin ? "PIN do cartão inteligente incorreto"
                                        : "PIN do cartão inteligente não informado");
        }
    }
    // The token is not left open to the wrong PIN, nor closed to the right one.
    EXPECT_TRUE(SignatureOracles().XmlSignatureVerifies(right.SignXmlNfse(kBatch, "L1"), 1,
                                                        {{"Id", "LoteRps"}}));
}

TEST(SmartCard, AWrongPinFailsThePostWithoutShowingIt) {
    FakeMunicipality::Options options;
    options.clientCert = FakeMunicipality::ClientCert::Required;
    FakeMunicipality server(options);
    server.Route("POST", "/ws", "", CannedAnswer::Success("<ok/>"));
    TkvoBaltrix baltrix;
    UseToken(baltrix, "112233");
    try {
        baltrix.PostSOAP(server.Url("/ws"), "<Envelope/>", "urn:enviar", "", "");
        ADD_FAILURE() << "posted with a wrong PIN";
    } catch (const EBaltrixTransportError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("PIN do cartão inteligente incorreto"), std::string::npos) << message;
        EXPECT_EQ(message.find("112233"), std::string::npos) << message;
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST(SmartCard, AModuleOrTokenThatIsNotThereGivesAClearError) {
    // The test token's module is loaded first, with the test token's configuration.
    TestToken::Shared();
    ASSERT_FALSE(baltrix::ListTokenCertificates(TestToken::kModule).empty());
    const std::string folder = rtl::MakePrivateTempDir("smartcard-missing");
    const std::string emptyReader = TestToken::MakeEmptyReader(folder);
    struct Case {
        const char* name;
        std::string module;
        std::string certificate;
        std::string message;
    };
    const Case cases[] = {
        {"NotConfigured", "", "",
         "Módulo PKCS#11 do cartão inteligente não configurado (chave ModuloPKCS11)"},
        {"MissingModule", folder + "/nenhum.so", "",
         "Não foi possível carregar o módulo PKCS#11 " + folder + "/nenhum.so"},
        {"ReaderWithoutToken", emptyReader, "",
         "Nenhum cartão inteligente ou token encontrado no módulo PKCS#11 " + emptyReader},
        {"UnknownCertificate", TestToken::kModule, "OUTRA EMPRESA",
         "Certificado não encontrado: OUTRA EMPRESA"},
    };
    // The copied module reads its configuration when first used, here.
    const std::string tokenConf = getenv("SOFTHSM2_CONF");
    setenv("SOFTHSM2_CONF", TestToken::EmptyReaderConf(folder).c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TkvoBaltrix baltrix;
        UseToken(baltrix);
        baltrix.Http().SmartCardModule = c.module;
        baltrix.Signer().CertificateName = c.certificate;
        try {
            baltrix.SignXmlNfse(kBatch, "L1");
            ADD_FAILURE() << "signed";
        } catch (const EBaltrixCertificateError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        if (c.module.empty()) {
            EXPECT_THROW(baltrix.ListCertificates(), EBaltrixCertificateError);
        }
    }
    setenv("SOFTHSM2_CONF", tokenConf.c_str(), 1);
    rtl::RemoveTree(folder);
}

}  // namespace
}  // namespace kvo
