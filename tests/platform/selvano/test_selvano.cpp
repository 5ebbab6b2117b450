// The signer component: every signature profile it makes is checked by xmlsec1 (enveloped
// XML-DSig by Id and by element kind, WS-Security) and its CMS signatures by openssl, both
// trusting only the test CA; and the cases in which it must refuse to sign.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/baltrix/baltrix.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stringlist.h"
#include "platform/selvano/selvano.h"
#include "platform/xml/xml_document.h"
#include "support/signature_oracles.h"
#include "support/test_pki.h"

namespace kvo {
namespace {

using testing::SignatureOracles;
using testing::TestPki;

constexpr const char* kAbrasfNs = "http://www.abrasf.org.br/nfse.xsd";
// The WS-Security rows use one envelope of each SOAP version, so the Body has to be recognised in
// both namespaces.
constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kWsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kWsu =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

// Holds three signable Ids: R1 and R2, each in its own Rps, and L1, which encloses both. The line
// breaks, the accented letters and the escaped ampersand are part of what gets digested, so the
// signer must carry them through unchanged. InfRps occurs twice, which the ambiguity refusal
// relies on, while NumeroLote and LoteRps occur once.
const std::string kBatch =
    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnviarLoteRpsEnvio xmlns=\"") +
    kAbrasfNs +
    "\">\n  <LoteRps Id=\"L1\">\n    <NumeroLote>7</NumeroLote>\n    <ListaRps>\n"
    "      <Rps><InfRps Id=\"R1\"><Numero>1</Numero><Discriminacao>Manutenção &amp; "
    "reparo</Discriminacao></InfRps></Rps>\n"
    "      <Rps><InfRps Id=\"R2\"><Numero>2</Numero></InfRps></Rps>\n"
    "    </ListaRps>\n  </LoteRps>\n</EnviarLoteRpsEnvio>\n";

// To an XML parser, Id is an ordinary attribute unless a DTD or the caller says otherwise. The
// verifier needs these pairs of attribute and qualified element name to resolve a reference such
// as #R1.
const std::vector<SignatureOracles::IdAttr> kBatchIds = {
    {"Id", std::string(kAbrasfNs) + ":InfRps"}, {"Id", std::string(kAbrasfNs) + ":LoteRps"}};

// The test client's PFX file, both transforms.
void UseClient(TkvoSelvano& signer) {
    signer.SetCertificatePath(TestPki::Shared().ClientPfx());
    signer.SetCertificatePassword(TestPki::Shared().PfxPassword());
    // The tests show the effect of other values: 0 leaves out the Transforms element, 2 lacks the
    // enveloped-signature transform, and -1 is rejected.
    signer.SetAllowedTransforms(3);
}

// Local names of the parents of the document's Signature elements, in document order.
std::vector<std::string> SignatureParents(const std::string& xml) {
    xml::Document document(xml);
    std::vector<std::string> parents;
    // Matching on the local name finds a Signature whatever its namespace prefix.
    for (const xml::Node& node : document.SelectNodes("//*[local-name()='Signature']"))
        parents.push_back(node.ParentNode().LocalName());
    return parents;
}

// ---- enveloped signatures ------------------------------------------------------------------

struct Profile {
    // Also becomes the end of the generated test's name, so it must be unique in the suite and
    // made of letters, digits or underscores.
    const char* name;
    // May be null, which leaves the signer as UseClient set it up.
    std::function<void(TkvoSelvano&)> configure;
    // The Id to sign, blanks around it allowed. Empty or "vazio" in any letter case asks for a
    // signature over the whole document.
    const char* reference;
    // Texts the signature must hold, and texts it must not.
    std::vector<std::string> present;
    std::vector<std::string> absent;
    // Local name of the element that must contain the signature. It normally goes beside the
    // chosen element: signing R1, an InfRps, puts it in Rps. When the document element itself is
    // chosen there is no parent element, so it goes inside.
    const char* signatureParent;
};

// GoogleTest finds this overload through the argument's namespace and prints the name in failures
// instead of the struct's raw bytes.
void PrintTo(const Profile& profile, std::ostream* out) { *out << profile.name; }

class EnvelopedSignature : public ::testing::TestWithParam<Profile> {};

TEST_P(EnvelopedSignature, VerifiesWithTheOptionsAsked) {
    const Profile& profile = GetParam();
    TkvoSelvano signer;
    UseClient(signer);
    // Runs after UseClient so that a row can override its settings, as NoTransforms does. Calling
    // an empty std::function would throw, hence the test.
    if (profile.configure) profile.configure(signer);

    const std::string signedXml = signer.SignXml(kBatch, profile.reference);

    // The number picks which signature to check, counted from 1 in document order.
    EXPECT_TRUE(SignatureOracles().XmlSignatureVerifies(signedXml, 1, kBatchIds));
    // Comparing with a list of one element also proves that exactly one signature was added.
    EXPECT_EQ(SignatureParents(signedXml), std::vector<std::string>{profile.signatureParent});
    // These are plain text searches, so they also fix the written form: elements without a prefix
    // and, in KeyValue, no white space between the tags.
    for (const std::string& text : profile.present)
        EXPECT_NE(signedXml.find(text), std::string::npos) << text;
    // The search covers the whole document, so an algorithm listed here may appear neither as the
    // canonicalization method nor among the transforms.
    for (const std::string& text : profile.absent)
        EXPECT_EQ(signedXml.find(text), std::string::npos) << text;
}

const std::string kInclusive = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const std::string kExclusive = "http://www.w3.org/2001/10/xml-exc-c14n#";
const std::string kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// Runs one test per row. The early rows vary algorithms, key information and transforms; the later
// ones vary how the element is chosen and where the signature lands. Whole-document rows expect an
// empty URI even when an element kind is set: the kind then only decides the position.
INSTANTIATE_TEST_SUITE_P(
    Profiles, EnvelopedSignature,
    ::testing::Values(
        Profile{"Defaults",
                nullptr,
                "R1",
                {"URI=\"#R1\"", "xmldsig#rsa-sha1", "xmldsig#sha1",
                 "<CanonicalizationMethod Algorithm=\"" + kInclusive + "\"/>",
                 "<Transform Algorithm=\"" + kEnveloped + "\"/>", "<X509Certificate>"},
                {"<KeyValue>", "<X509SubjectName>"},
                "Rps"},
        Profile{"Sha256Exclusive",
                [](TkvoSelvano& s) {
                    // The signature algorithm and the digest are separate settings; each defaults
                    // to SHA-1, so both must be set to use SHA-256 throughout.
                    s.SetSignatureAlgorithm(1);
                    s.SetDigestAlgorithm(1);
                    // Type 3 selects exclusive canonicalization, while type 1 and the default use
                    // the inclusive form. Type 2 switches to WS-Security, as the envelope tests
                    // show.
                    s.SetSecurityType(3);
                },
                "R2",
                {"xmldsig-more#rsa-sha256", "xmlenc#sha256",
                 "<CanonicalizationMethod Algorithm=\"" + kExclusive + "\"/>"},
                {kInclusive},
                "Rps"},
        Profile{"XmlSecurityIsInclusive",
                [](TkvoSelvano& s) { s.SetSecurityType(1); },
                "R1",
                {"<CanonicalizationMethod Algorithm=\"" + kInclusive + "\"/>"},
                {kExclusive},
                "Rps"},
        Profile{"KeyValue",
                [](TkvoSelvano& s) { s.SetAdditionalData(1); },
                "R1",
                {"<KeyValue><RSAKeyValue>", "<X509Certificate>"},
                {"<X509SubjectName>"},
                "Rps"},
        Profile{"SubjectName",
                [](TkvoSelvano& s) { s.SetAdditionalData(2); },
                "R1",
                {"<X509SubjectName>", "EMPRESA TESTE LTDA", "<X509Certificate>"},
                {"<KeyValue>"},
                "Rps"},
        Profile{"KeyValueAndSubjectName",
                [](TkvoSelvano& s) { s.SetAdditionalData(3); },
                "L1",
                {"<KeyValue>", "<X509SubjectName>", "<X509Certificate>"},
                {},
                "EnviarLoteRpsEnvio"},
        Profile{"NoTransforms",
                [](TkvoSelvano& s) { s.SetAllowedTransforms(0); },
                "L1",
                {},
                {"<Transforms>"},
                "EnviarLoteRpsEnvio"},
        Profile{"ReferenceIsTrimmed",
                [](TkvoSelvano& s) { s.SetIdAttribute("Id"); },
                " R1 ",
                {"URI=\"#R1\""},
                {},
                "Rps"},
        // Without a reference the whole document is signed; the kind places the signature.
        Profile{"KindIgnoresLetterCase",
                [](TkvoSelvano& s) { s.SetElementName("LoteRPS"); },
                "vazio",
                {"URI=\"\""},
                {},
                "EnviarLoteRpsEnvio"},
        Profile{"KindByXPath",
                [](TkvoSelvano& s) { s.SetElementName("//*[local-name()='ListaRps']"); },
                "",
                {"URI=\"\""},
                {},
                "LoteRps"},
        Profile{"KindIsTheDocumentElement",
                [](TkvoSelvano& s) { s.SetElementName("EnviarLoteRpsEnvio"); },
                "VAZIO",
                {"URI=\"\""},
                {},
                "EnviarLoteRpsEnvio"},
        Profile{"NoKindIsTheDocumentElement", nullptr, "", {"URI=\"\""}, {}, "EnviarLoteRpsEnvio"},
        Profile{"IdInsideTheRpsPath",
                [](TkvoSelvano& s) { s.SetRpsNodePath("//*[local-name()='ListaRps']/*[local-name()='Rps']"); },
                "R2",
                {"URI=\"#R2\""},
                {},
                "Rps"},
        Profile{"KindInsideTheRpsPath",
                [](TkvoSelvano& s) {
                    // The kind must lie inside a node the path selects. NumeroLote is a child of
                    // LoteRps, so this passes and the signature goes into LoteRps. A path may
                    // select several nodes: in the row before, it picks both Rps elements and R2
                    // is in the second.
                    s.SetElementName("NumeroLote");
                    s.SetRpsNodePath("//*[local-name()='LoteRps']");
                },
                "",
                {"URI=\"\""},
                {},
                "LoteRps"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Selvano, FindsANamedCertificateInTheStoreFolder) {
    // A fresh folder holding just this PFX, so the lookup cannot pick up another certificate.
    const std::string store = rtl::MakePrivateTempDir("selvano-store");
    rtl::WriteFileBytes(rtl::JoinPath(store, "empresa.pfx"), TestPki::Shared().ClientPfxBytes());
    // UseClient is left out on purpose: it would set a file path, whereas here the certificate has
    // to be found by name in the folder.
    TkvoSelvano signer;
    signer.SetAllowedTransforms(3);
    // As callers pass it: the whole text of a name list.
    signer.SetCertificateName(std::string(TestPki::kClientCommonName) + "\r\n");
    // The name alone is not enough; the password is still needed to open the PFX file found.
    signer.SetCertificatePassword(TestPki::Shared().PfxPassword());
    signer.SetCertificateStoreFolder(store);

    const std::string signedXml = signer.SignXml(kBatch, "R1");

    // A failed EXPECT lets the test go on, so the folder is still removed below.
    EXPECT_TRUE(SignatureOracles().XmlSignatureVerifies(signedXml, 1, kBatchIds));
    rtl::RemoveTree(store);
}

// The order matters. L1 encloses both Rps elements, so its digest covers their signatures; signing
// R1 or R2 afterwards would change the batch and break the outer signature. The signature for R1
// sits beside InfRps, outside the signed element, so later signatures leave its digest alone.
TEST(Selvano, SignsTheRpsAndThenTheBatchThatHoldsThem) {
    TkvoSelvano signer;
    UseClient(signer);
    std::string xml = signer.SignXml(kBatch, "R1");
    xml = signer.SignXml(xml, "R2");
    xml = signer.SignXml(xml, "L1");

    const SignatureOracles oracle;
    // All three are checked on the final document, which shows that no later step damaged an
    // earlier signature.
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(oracle.XmlSignatureVerifies(xml, i, kBatchIds)) << i;
    EXPECT_EQ(SignatureParents(xml),
              (std::vector<std::string>{"Rps", "Rps", "EnviarLoteRpsEnvio"}));
}

// ---- WS-Security ---------------------------------------------------------------------------

// The client certificate's DER in Base64: its PEM file without the armour lines.
std::string CertificateBase64() {
    // The list holds the lines without their line ends, so joining them gives one unbroken Base64
    // string to compare with the token's text.
    const rtl::TStringList lines(rtl::ReadFileBytes(TestPki::Shared().ClientCertPem()));
    std::string base64;
    for (int i = 0; i < lines.Count(); ++i)
        if (lines[i].rfind("-----", 0) != 0) base64 += lines[i];
    return base64;
}

struct Envelope {
    const char* name;
    std::string xml;
    // Called without a null test, so each row has to supply one; it must also switch the signer to
    // WS-Security.
    std::function<void(TkvoSelvano&)> configure;
    // The Id the signature must refer to: the one the Body already carries, or "Body" where the
    // signer has to assign it.
    std::string bodyId;
    // Qualifies the Body for the verifier, so it must match the namespace used in the row's XML.
    std::string soapNs;
};

void PrintTo(const Envelope& envelope, std::ostream* out) { *out << envelope.name; }

class WsSecurity : public ::testing::TestWithParam<Envelope> {};

TEST_P(WsSecurity, SignsTheBodyFromTheSecurityHeader) {
    const Envelope& envelope = GetParam();
    TkvoSelvano signer;
    UseClient(signer);
    envelope.configure(signer);

    // In this mode the Body is what gets signed, so a reference that matches no Id must cause no
    // error.
    const std::string signedXml = signer.SignXml(envelope.xml, "ignored");

    EXPECT_TRUE(
        SignatureOracles().XmlSignatureVerifies(signedXml, 1, {{"Id", envelope.soapNs + ":Body"}}));
    xml::Document document(signedXml);
    // Prefixes in an XPath query are resolved through these bindings, not through those in the
    // document, so they must be set before the queries below.
    document.SetSelectionNamespaces(std::string("xmlns:wsse='") + kWsse + "' xmlns:wsu='" + kWsu +
                                    "' xmlns:ds='http://www.w3.org/2000/09/xmldsig#'");
    const xml::Node security =
        document.SelectSingleNode("/*/*[local-name()='Header']/wsse:Security");
    // ASSERT ends the test here because the following queries start from this node.
    ASSERT_TRUE(security) << signedXml;
    const xml::Node token =
        security.SelectSingleNode("wsse:BinarySecurityToken[@wsu:Id='X509Token']");
    ASSERT_TRUE(token) << signedXml;
    // The token must hold exactly the signing certificate, with no line breaks in the Base64.
    EXPECT_EQ(token.Text(), CertificateBase64());
    // Follows the whole chain in one query: the signature refers to the Body's Id, and the first
    // child of its KeyInfo points back to the token by #X509Token. A verifier needs that link to
    // find the key.
    EXPECT_TRUE(security.SelectSingleNode(
        "ds:Signature[ds:SignedInfo/ds:Reference/@URI='#" + envelope.bodyId +
        "']/ds:KeyInfo/*[1][self::wsse:SecurityTokenReference]/wsse:Reference[@URI='#X509Token']"))
        << signedXml;
    // No row asks for exclusive canonicalization through security type 3, so WS-Security mode has
    // to choose it by itself.
    EXPECT_NE(signedXml.find(kExclusive), std::string::npos);
    // The header comes before the Body, and the Body's content is untouched.
    EXPECT_LT(signedXml.find("Header"), signedXml.find("Body"));
    EXPECT_NE(signedXml.find("<ConsultarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">"
                             "<Protocolo>77</Protocolo></ConsultarLoteRpsEnvio>"),
              std::string::npos);
}

// Written without white space between elements because the test looks for this exact text in the
// signed envelope.
const char* kConsulta =
    "<ConsultarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Protocolo>77</Protocolo>"
    "</ConsultarLoteRpsEnvio>";

// The first envelope has neither Header nor Body Id, so the signer must create both. The second
// has a Header with another entry and a Body with its own wsu:Id, which must be reused. The rows
// also cover the two switches into this mode: the element name and security type 2.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, WsSecurity,
    ::testing::Values(
        Envelope{"Soap11WithoutHeaderByKind",
                 std::string("<soapenv:Envelope xmlns:soapenv=\"") + kSoap11 + "\"><soapenv:Body>" +
                     kConsulta + "</soapenv:Body></soapenv:Envelope>",
                 [](TkvoSelvano& s) { s.SetElementName("WsSecurity"); }, "Body", kSoap11},
        Envelope{"Soap12WithHeaderAndBodyIdBySecurityType",
                 std::string("<env:Envelope xmlns:env=\"") + kSoap12 + "\" xmlns:wsu=\"" + kWsu +
                     "\">\n  <env:Header><Outro/></env:Header>\n  <env:Body wsu:Id=\"corpo-1\">" +
                     kConsulta + "</env:Body>\n</env:Envelope>",
                 [](TkvoSelvano& s) {
                     s.SetSecurityType(2);
                     s.SetSignatureAlgorithm(1);
                     s.SetDigestAlgorithm(1);
                 },
                 "corpo-1", kSoap12}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- refusals ------------------------------------------------------------------------------

struct Refusal {
    const char* name;
    // Null when the XML or the reference alone is enough to cause the refusal.
    std::function<void(TkvoSelvano&)> configure;
    std::string xml;
    const char* reference;
    // A part of the expected message, so the text around it may change without breaking the row.
    const char* message;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class SelvanoRefusal : public ::testing::TestWithParam<Refusal> {};

// A refusal must be an exception: returning the input unsigned would let a caller send it on as if
// it were signed.
TEST_P(SelvanoRefusal, RaisesInsteadOfReturningTheDocument) {
    const Refusal& refusal = GetParam();
    TkvoSelvano signer;
    UseClient(signer);
    if (refusal.configure) refusal.configure(signer);
    try {
        const std::string result = signer.SignXml(refusal.xml, refusal.reference);
        // Reached only when no exception came. FAIL records the returned document and leaves the
        // test.
        FAIL() << "signed:\n" << result;
    } catch (const rtl::Exception& e) {
        // The type alone would not tell the refusals apart, so the message text proves that the
        // row failed for its intended reason.
        EXPECT_NE(e.Message().find(refusal.message), std::string::npos) << e.Message();
    }
}

// The range rows try values just outside the limits: 2 where 0 and 1 exist, 4 after 3, and -1. A
// whole-document signature lies inside the content it signs, so without the enveloped-signature
// transform its digest would cover the signature itself; that is why transforms 2 is refused with
// an empty reference. Both elements of DuplicateId carry X, so the reference would not name a
// single target.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelvanoRefusal,
    ::testing::Values(
        Refusal{"UnknownId", nullptr, kBatch, "R9", "Elemento a assinar não encontrado"},
        Refusal{"DuplicateId", nullptr, "<a><b Id=\"X\"/><c Id=\"X\"/></a>", "X", "Id duplicado"},
        Refusal{"KindMissing", [](TkvoSelvano& s) { s.SetElementName("InfPedidoCancelamento"); },
                kBatch, "vazio", "Elemento a assinar não encontrado: InfPedidoCancelamento"},
        Refusal{"KindAmbiguous", [](TkvoSelvano& s) { s.SetElementName("InfRps"); }, kBatch, "",
                "Foram encontrados 2 elementos InfRps"},
        Refusal{"WholeDocumentWithoutEnvelopedTransform",
                [](TkvoSelvano& s) { s.SetAllowedTransforms(2); }, kBatch, "",
                "exige a transformação enveloped-signature"},
        Refusal{"SignatureAlgorithmOutOfRange", [](TkvoSelvano& s) { s.SetSignatureAlgorithm(2); },
                kBatch, "R1", "Valor inválido para o algoritmo de assinatura: 2"},
        Refusal{"AdditionalDataOutOfRange", [](TkvoSelvano& s) { s.SetAdditionalData(4); }, kBatch,
                "R1", "Valor inválido para os dados adicionais: 4"},
        Refusal{"TransformsOutOfRange", [](TkvoSelvano& s) { s.SetAllowedTransforms(-1); }, kBatch,
                "R1", "Valor inválido para as transformações permitidas"},
        Refusal{"IdOutsideTheRpsPath",
                [](TkvoSelvano& s) { s.SetRpsNodePath("//*[local-name()='Rps']"); }, kBatch, "L1",
                "O elemento a assinar não está no nó do RPS"},
        Refusal{"KindOutsideTheRpsPath",
                [](TkvoSelvano& s) {
                    // NumeroLote exists exactly once in the batch, so neither a missing nor an
                    // ambiguous kind can be the cause here.
                    s.SetElementName("NumeroLote");
                    // The batch has no GerarNfseEnvio, so this path selects nothing. An empty
                    // selection must count as being outside, not as if no path were set.
                    s.SetRpsNodePath("//*[local-name()='GerarNfseEnvio']//*[local-name()='Rps']");
                },
                kBatch, "", "O elemento a assinar não está no nó do RPS"},
        Refusal{"UnknownIdWithTheRpsPath",
                [](TkvoSelvano& s) { s.SetRpsNodePath("//*[local-name()='Rps']"); }, kBatch, "R9",
                "Elemento a assinar não encontrado"},
        Refusal{"NotXml", nullptr, "<a><b></a>", "", "XML inválido para assinatura"},
        Refusal{"WsSecurityWithoutEnvelope", [](TkvoSelvano& s) { s.SetElementName("wssecurity"); },
                kBatch, "", "exige um envelope SOAP"},
        Refusal{"WsSecurityWithoutBody", [](TkvoSelvano& s) { s.SetSecurityType(2); },
                std::string("<s:Envelope xmlns:s=\"") + kSoap11 + "\"><s:Header/></s:Envelope>", "",
                "exige o Body"},
        Refusal{"NoCertificate",
                [](TkvoSelvano& s) {
                    // UseClient has already set the path, so it must be cleared again; with the
                    // name empty too, neither way of finding a certificate is left.
                    s.SetCertificatePath("");
                    s.SetCertificateName("");
                },
                kBatch, "R1", "Nenhum certificado configurado"},
        Refusal{"WrongPassword", [](TkvoSelvano& s) { s.SetCertificatePassword("errada"); }, kBatch,
                "R1", "Senha do certificado inválida"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- CMS -------------------------------------------------------------------------------------

TEST(SelvanoCms, DetachedSignatureVerifiesOverTheContentOnly) {
    TkvoSelvano signer;
    UseClient(signer);
    const std::string content = "{\"numero\":\"12\",\"descricao\":\"Manutenção\"}\n";

    const std::string signature = signer.SignCmsDetached(content);

    // The signature must come back as one line, without the wrapping that Base64 encoders often
    // add.
    EXPECT_EQ(signature.find_first_of("\r\n"), std::string::npos);
    const SignatureOracles oracle;
    EXPECT_TRUE(oracle.CmsSignatureVerifies(signature, content));
    // One added space must make the check fail, which shows that the signature depends on the
    // content passed beside it.
    EXPECT_FALSE(oracle.CmsSignatureVerifies(signature, content + " "));
    // Readable dump of the signature's fields, searched below for what a successful verification
    // alone would not show.
    const std::string structure = oracle.CmsStructure(signature);
    // Detached: no content inside; SHA-256; the signer's certificate carried.
    EXPECT_NE(structure.find("eContent: <ABSENT>"), std::string::npos) << structure;
    EXPECT_NE(structure.find("algorithm: sha256"), std::string::npos) << structure;
    EXPECT_NE(structure.find(TestPki::kClientCommonName), std::string::npos) << structure;
}

// The published SHA-512 test vectors: the value is the digest of the text's UTF-8 bytes in
// lower-case hexadecimal, and it needs no certificate.
TEST(SelvanoIntegrity, IsTheSha512OfTheText) {
    // Each expected value is two adjacent literals of 64 digits that the compiler joins into 128,
    // the 64 bytes of a SHA-512 digest.
    const std::pair<const char*, const char*> casos[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    // Const and without any certificate settings, so Integrity must work on an unconfigured signer
    // and leave it unchanged.
    const TkvoSelvano signer;
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(signer.Integrity(texto), esperado) << texto;
}

TEST(SelvanoCms, RaisesWithoutACertificate) {
    TkvoSelvano signer;
    // Checks the exception type, where the refusal table compares message text, so callers can
    // catch certificate problems separately.
    EXPECT_THROW(signer.SignCmsDetached("texto"), EBaltrixCertificateError);
}

}  // namespace
}  // namespace kvo
