// The XML and CMS signer with the key of a SoftHSM2 token (the host's smart-card kind): the
// enveloped, WS-Security and detached CMS signatures verify with the token's certificate, a
// PIN of another token's holder is refused, and a PFX path set beside the smart card is not used.
#include <gtest/gtest.h>

#include <string>

#include "platform/baltrix/baltrix.h"
#include "platform/selvano/selvano.h"
#include "support/signature_oracles.h"
#include "support/test_pki.h"
#include "support/test_token.h"

namespace kvo {
namespace {

using testing::SignatureOracles;
using testing::TestPki;
using testing::TestToken;

constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";

void UseToken(TkvoSelvano& signer, const std::string& pin = TestToken::kPin) {
    TestToken::Shared();
    HttpSettings host;
    host.CertificateKind = kCertificateKindSmartCard;
    host.SmartCardModule = TestToken::kModule;
    signer.UseHostStore(host);
    signer.SetPinCode(pin);
    signer.SetCertificateName(std::string(TestPki::kClientCommonName) + "\r\n");
    // Another certificate's file: the smart-card kind never falls back to it.
    signer.SetCertificatePath(TestPki::Shared().ExpiredPfx());
    signer.SetCertificatePassword(TestPki::Shared().PfxPassword());
    signer.SetAllowedTransforms(3);
}

TEST(SelvanoSmartCard, SignsTheEnvelopedAndWsSecurityKinds) {
    struct Case {
        const char* name;
        const char* element;
        std::string xml;
        std::string reference;
        std::vector<SignatureOracles::IdAttr> ids;
    };
    const Case cases[] = {
        {"Enveloped", "LoteRps",
         "<EnviarLoteRpsEnvio><LoteRps Id=\"L1\"><NumeroLote>1</NumeroLote></LoteRps>"
         "</EnviarLoteRpsEnvio>",
         "L1", {{"Id", "LoteRps"}}},
        {"WsSecurity", "WsSecurity",
         std::string("<soapenv:Envelope xmlns:soapenv=\"") + kSoap11 +
             "\"><soapenv:Body><Consulta>77</Consulta></soapenv:Body></soapenv:Envelope>",
         "", {{"Id", std::string(kSoap11) + ":Body"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TkvoSelvano signer;
        UseToken(signer);
        signer.SetElementName(c.element);

        const std::string signedXml = signer.SignXml(c.xml, c.reference);

        EXPECT_TRUE(SignatureOracles().XmlSignatureVerifies(signedXml, 1, c.ids)) << signedXml;
    }
}

TEST(SelvanoSmartCard, SignsADetachedCmsSignature) {
    TkvoSelvano signer;
    UseToken(signer);
    const std::string content = "{\"numero\":\"12\"}";

    const std::string signature = signer.SignCmsDetached(content);

    const SignatureOracles oracle;
    EXPECT_TRUE(oracle.CmsSignatureVerifies(signature, content));
    EXPECT_NE(oracle.CmsStructure(signature).find(TestPki::kClientCommonName), std::string::npos);
}

TEST(SelvanoSmartCard, AWrongPinIsRefused) {
    TkvoSelvano signer;
    UseToken(signer, "123456");
    EXPECT_THROW(signer.SignCmsDetached("texto"), EBaltrixCertificateError);
}

}  // namespace
}  // namespace kvo
