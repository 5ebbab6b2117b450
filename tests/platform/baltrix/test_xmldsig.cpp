// Enveloped signatures of ABRASF-like batches, checked by the xmlsec1 command-line tool with the
// test CA as the only trusted root, and the errors that stop a document going out unsigned.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/certificates.h"
#include "platform/baltrix/xmldsig.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"
#include "support/test_pki.h"

namespace kvo::baltrix {
namespace {

using testing::TestPki;

constexpr const char* kAbrasfNs = "http://www.abrasf.org.br/nfse.xsd";
constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

const TestPki& Pki() { return TestPki::Shared(); }

CertificatePtr ClientCertificate() { return LoadPfxFile(Pki().ClientPfx(), Pki().PfxPassword()); }

// ---- documents ----------------------------------------------------------------------------

struct BatchShape {
    std::string prefix;           // "" for the default namespace
    std::string idAttribute = "Id";
    int rps = 3;
};

// An EnviarLoteRpsEnvio with a LoteRps "L1" and RPS "R1".."Rn", indented as files usually are,
// with a second namespace on the document element that inclusive canonicalisation carries
// into every digest.
std::string Batch(const BatchShape& shape = {}) {
    // The prefix carries its colon, so every tag below is plain concatenation: "ns2" gives
    // "<ns2:Rps>" and "xmlns:ns2=", while no prefix gives "<Rps>" and "xmlns=".
    const std::string p = shape.prefix.empty() ? "" : shape.prefix + ":";
    const std::string xmlns = shape.prefix.empty() ? "xmlns" : "xmlns:" + shape.prefix;
    const std::string& id = shape.idAttribute;
    std::string rps;
    for (int i = 1; i <= shape.rps; ++i) {
        // Each RPS text holds non-ASCII letters and an escaped ampersand, so a signer that decoded
        // or escaped them differently from the verifier would produce a digest that does not
        // match.
        const std::string n = std::to_string(i);
        rps += "\n      <" + p + "Rps>\n        <" + p + "InfRps " + id + "=\"R" + n + "\">" +
               "<" + p + "IdentificacaoRps><" + p + "Numero>" + n + "</" + p + "Numero><" + p +
               "Serie>A</" + p + "Serie><" + p + "Tipo>1</" + p + "Tipo></" + p +
               "IdentificacaoRps><" + p + "Discriminacao>Serviço " + n +
               " &amp; manutenção</" + p + "Discriminacao></" + p + "InfRps>\n      </" + p +
               "Rps>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "EnviarLoteRpsEnvio " + xmlns +
           "=\"" + kAbrasfNs +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n  <" + p + "LoteRps " +
           id + "=\"L1\" versao=\"2.04\">\n    <" + p + "NumeroLote>1</" + p +
           "NumeroLote>\n    <" + p + "ListaRps>" + rps + "\n    </" + p + "ListaRps>\n  </" + p +
           "LoteRps>\n</" + p + "EnviarLoteRpsEnvio>\n";
}

// Every RPS, then the batch that contains them.
std::vector<std::string> BatchIds(int rps = 3) {
    // The order matters to the signer. For 3 RPS the list is R1, R2, R3, L1: the batch element
    // contains the RPS signatures, so its digest can be taken only once they are in place. Signed
    // first, it would be broken by the next signature added inside it.
    std::vector<std::string> ids;
    for (int i = 1; i <= rps; ++i) ids.push_back("R" + std::to_string(i));
    ids.push_back("L1");
    return ids;
}

int CountOf(std::string_view text, std::string_view what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The text of every Signature element, as written.
std::vector<std::string> SignatureTexts(const std::string& xml) {
    std::vector<std::string> texts;
    // The space after the name keeps SignatureMethod and SignatureValue from matching. The search
    // is on the raw text and so finds only signatures written without a prefix, which is how the
    // signer writes them.
    for (size_t at = xml.find("<Signature "); at != std::string::npos;
         at = xml.find("<Signature ", at + 1)) {
        const size_t end = xml.find("</Signature>", at);
        // 12 is the length of "</Signature>", so the closing tag is included. An unclosed
        // signature passes npos as the length and yields the rest of the text.
        texts.push_back(xml.substr(at, end == std::string::npos ? end : end - at + 12));
    }
    return texts;
}

// The local name of each Signature's parent, in document order.
std::vector<std::string> SignatureParents(const std::string& xml) {
    xml::Document doc(xml);
    // XPath 1.0 reads an unprefixed name as one in no namespace, so the Signature elements, which
    // sit in a default namespace, can be selected only through a prefix bound here.
    doc.SetSelectionNamespaces(std::string("xmlns:ds='") + kDsigNs + "'");
    std::vector<std::string> parents;
    for (const xml::Node& node : doc.SelectNodes("//ds:Signature")) {
        parents.push_back(node.ParentNode().LocalName());
    }
    return parents;
}

// What sign writes, and what it writes when xmlsec1's own signing context computes the
// digests and signature values: the signer's shorter route must give the same bytes.
::testing::AssertionResult SameAsXmlSecContext(const std::function<std::string()>& sign) {
    const std::string ours = sign();
    // The switch is global and outlasts this call, so it is turned off again on both ways out. If
    // sign throws, it is reset before the exception goes on; otherwise later tests would compare
    // the xmlsec1 context with itself and pass without checking anything.
    UseXmlSecSigningContextForTesting(true);
    std::string theirs;
    try {
        theirs = sign();
    } catch (...) {
        UseXmlSecSigningContextForTesting(false);
        throw;
    }
    UseXmlSecSigningContextForTesting(false);
    if (ours == theirs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ours:\n" << ours << "\nxmlsec1's:\n" << theirs;
}

// ---- the oracle ---------------------------------------------------------------------------

// xmlsec1 --verify on one signature of a document (1-based, in document order), trusting the
// test CA only.
class XmlSec1 {
public:
    XmlSec1() : folder_(rtl::MakePrivateTempDir("xmldsig-test")) {}
    ~XmlSec1() { rtl::RemoveTree(folder_); }

    struct Result {
        bool ok = false;
        std::string output;
    };

    // Writes the document to a file, runs the tool through the shell and takes its exit status as
    // the verdict, with its messages kept for the failure text. The file is overwritten by each
    // call, so one XmlSec1 object serves one thread at a time.
    Result Verify(const std::string& xml, int index, const std::string& idAttribute = "Id") {
        const std::string file = rtl::JoinPath(folder_, "signed.xml");
        rtl::WriteFileBytes(file, xml);
        std::string command = "xmlsec1 --verify --trusted-pem '" + Pki().CaPem() + "'";
        // Without a DTD xmlsec1 does not know which attributes are IDs, and a reference such as
        // "#R1" would not resolve. Each element the tests sign by Id is therefore registered, both
        // in the ABRASF namespace and without one. A test that signs another element by Id must
        // add its name here to be verified.
        for (const char* element : {"InfRps", "LoteRps", "Dados"}) {
            command += " --id-attr:" + idAttribute + " " + kAbrasfNs + ":" + element;
            command += " --id-attr:" + idAttribute + " " + element;
        }
        // The parentheses make the index count over the whole document: without them, [2] would
        // ask for the second Signature within one parent, and each Rps holds just one. Standard
        // error is joined to standard output so that the reason for a rejection reaches
        // result.output.
        command += " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(index) +
                   "]\" '" + file + "' 2>&1";
        Result result;
        // The pointer closes the pipe if appending to the output throws. On the normal path it is
        // released into pclose below, which gives the exit status and must run only once.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        char buffer[4096];
        // The output is read to its end before pclose, so the tool can finish writing however long
        // its messages are.
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
            result.output.append(buffer, n);
        }
        const int status = pclose(pipe.release());
        // A process ended by a signal has no exit code, so it counts as a rejection along with
        // every non-zero code.
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return result;
    }

    // Every signature of the document verifies.
    ::testing::AssertionResult VerifiesAll(const std::string& xml, int expected,
                                           const std::string& idAttribute = "Id") {
        // The count is compared first: a loop over the signatures alone would accept a document
        // that came back with too many, and with expected at 0 it would accept anything.
        const int found = CountOf(xml, "<Signature ");
        if (found != expected) {
            return ::testing::AssertionFailure()
                   << found << " signatures, expected " << expected << "\n" << xml;
        }
        for (int i = 1; i <= expected; ++i) {
            Result result = Verify(xml, i, idAttribute);
            if (!result.ok) {
                return ::testing::AssertionFailure()
                       << "signature " << i << " rejected:\n" << result.output << "\n" << xml;
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::string folder_;
};

// ---- batches under each option --------------------------------------------------------------

struct Variant {
    // Also the test's name suffix in INSTANTIATE_TEST_SUITE_P, so it has to be unique and made of
    // letters and digits.
    const char* name;
    BatchShape shape;
    // May be null, which leaves the options at their defaults.
    std::function<void(XmlSignatureOptions&)> configure;
    // Texts every signature must contain.
    std::vector<std::string> expected;
};

// Used by GoogleTest to describe the parameter; without it a failing test would print the struct
// as raw bytes.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

class SignedBatch : public ::testing::TestWithParam<Variant> {
protected:
    static XmlSignatureOptions OptionsOf(const Variant& variant) {
        XmlSignatureOptions options;
        // The batch is written with the same attribute name. If the two differed, the signer would
        // find no element for any of the ids.
        options.idAttribute = variant.shape.idAttribute;
        if (variant.configure) variant.configure(options);
        return options;
    }
};

TEST_P(SignedBatch, EverySignatureVerifiesAndIsOneLineWithOnlyTheSignerCertificate) {
    const Variant& variant = GetParam();
    const XmlSignatureOptions options = OptionsOf(variant);
    XmlSigner signer(ClientCertificate(), options);

    const std::string signedXml = signer.SignEach(Batch(variant.shape), BatchIds());

    XmlSec1 oracle;
    // Four signatures: one for each of the default three RPS and one for the batch.
    EXPECT_TRUE(oracle.VerifiesAll(signedXml, 4, variant.shape.idAttribute));
    const std::vector<std::string> signatures = SignatureTexts(signedXml);
    ASSERT_EQ(signatures.size(), 4u);
    for (const std::string& signature : signatures) {
        // The batch itself is indented over many lines, so this shows that the signer adds no line
        // breaks of its own, not even within the base64 values.
        EXPECT_EQ(signature.find('\n'), std::string::npos) << signature;
        EXPECT_EQ(signature.find('\r'), std::string::npos) << signature;
        // Exactly one certificate when KeyInfo asks for it: the issuing CA's must not come along
        // with the signer's.
        EXPECT_EQ(CountOf(signature, "<X509Certificate>"), options.keyInfo.certificate ? 1 : 0)
            << signature;
        for (const std::string& text : variant.expected) {
            EXPECT_NE(signature.find(text), std::string::npos) << text << "\n" << signature;
        }
    }
    // Each RPS signature closes its Rps; the batch's closes the document element and covers
    // them.
    EXPECT_EQ(SignatureParents(signedXml),
              (std::vector<std::string>{"Rps", "Rps", "Rps", "EnviarLoteRpsEnvio"}));
    // The fixed indexes rest on document order: the RPS signatures lie inside LoteRps and the
    // batch's comes after it, so index 0 is R1 and index 3 is L1.
    EXPECT_NE(signatures[0].find("URI=\"#R1\""), std::string::npos);
    EXPECT_NE(signatures[3].find("URI=\"#L1\""), std::string::npos);
}

TEST_P(SignedBatch, WritesTheBytesOfXmlSecsSigningContext) {
    const Variant& variant = GetParam();
    XmlSigner signer(ClientCertificate(), OptionsOf(variant));
    // The lambda signs the same batch twice. Comparing bytes works because RSA signatures with the
    // PKCS #1 v1.5 padding of these methods hold nothing random: the same key and input give the
    // same value.
    EXPECT_TRUE(SameAsXmlSecContext([&] { return signer.SignEach(Batch(variant.shape), BatchIds()); }));
}

// These are spelled out here instead of being taken from the signer, so a wrong URI in the signer
// cannot also change what is expected. A canonicalisation URI can occur twice in a signature, in
// CanonicalizationMethod and in a Transform, and the rows below check those places separately.
const std::string kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const std::string kInclusive = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const std::string kExclusive = "http://www.w3.org/2001/10/xml-exc-c14n#";

// Shapes are filled by position, prefix first: {"", "id"} changes only the attribute name, {"ns2"}
// only the prefix, and both keep three RPS. Rows without expected texts are still held to the
// oracle, the parent check and the byte comparison.
INSTANTIATE_TEST_SUITE_P(
    Options, SignedBatch,
    ::testing::Values(
        Variant{"Defaults", {}, nullptr,
                {"<Transforms><Transform Algorithm=\"" + kEnveloped +
                     "\"/><Transform Algorithm=\"" + kInclusive + "\"/></Transforms>",
                 "<CanonicalizationMethod Algorithm=\"" + kInclusive + "\"/>",
                 "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"",
                 "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"",
                 "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"}},
        Variant{"Sha256", {},
                [](XmlSignatureOptions& o) {
                    // The signature over SignedInfo and the digests in the references have
                    // separate settings; changing one alone would leave the other at its SHA-1
                    // default, as the Defaults row shows.
                    o.signatureMethod = SignatureMethod::RsaSha256;
                    o.digestMethod = DigestMethod::Sha256;
                },
                {"Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"",
                 "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\""}},
        Variant{"ExclusiveC14N", {},
                [](XmlSignatureOptions& o) { o.canonicalization = Canonicalization::Exclusive; },
                {"<CanonicalizationMethod Algorithm=\"" + kExclusive + "\"/>",
                 "<Transform Algorithm=\"" + kExclusive + "\"/>"}},
        Variant{"LowerCaseIdAttribute", {"", "id"}, nullptr, {}},
        Variant{"PrefixedNamespace", {"ns2"}, nullptr, {}},
        Variant{"NoTransforms", {}, [](XmlSignatureOptions& o) { o.transforms = 0; },
                {"\"><DigestMethod Algorithm="}},  // the Reference holds no Transforms
        Variant{"EnvelopedOnly", {},
                [](XmlSignatureOptions& o) { o.transforms = kTransformEnveloped; },
                {"<Transforms><Transform Algorithm=\"" + kEnveloped + "\"/></Transforms>"}},
        Variant{"C14NOnly", {}, [](XmlSignatureOptions& o) { o.transforms = kTransformC14N; },
                {"<Transforms><Transform Algorithm=\"" + kInclusive + "\"/></Transforms>"}},
        Variant{"KeyValueAndCertificate", {},
                [](XmlSignatureOptions& o) { o.keyInfo.keyValue = true; },
                {"<KeyValue><RSAKeyValue><Modulus>"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- one batch, many signatures -----------------------------------------------------------

class XmlSignerTest : public ::testing::Test {
protected:
    XmlSigner signer_{ClientCertificate(), XmlSignatureOptions{}};
    XmlSec1 oracle_;
};

TEST_F(XmlSignerTest, OneCallPerElementWritesTheSameBytesAsOneBatchPass) {
    std::string oneByOne = Batch();
    // Each result is the input of the next call, so the whole text is read and written four times.
    // BatchIds puts L1 last here too, which lets the batch digest cover the same RPS signatures as
    // in the single pass.
    for (const std::string& id : BatchIds()) oneByOne = signer_.Sign(oneByOne, id);

    EXPECT_EQ(oneByOne, signer_.SignEach(Batch(), BatchIds()));
    // The declaration and the line break after it must also outlast four rounds of reading and
    // writing.
    EXPECT_TRUE(rtl::StartsStr("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", oneByOne));
}

TEST_F(XmlSignerTest, AByteChangedInASignedElementFailsTheSignaturesOverIt) {
    const std::string signedXml = signer_.SignEach(Batch(), BatchIds());
    std::string tampered = signedXml;
    const size_t at = tampered.find("Serviço 2");
    ASSERT_NE(at, std::string::npos);
    // Turns "Serviço 2" into "SErviço 2", which occurs only in R2. One ASCII letter replaces
    // another, so the document stays well formed and valid UTF-8, and a rejection can come only
    // from the digest.
    tampered[at + 1] = 'E';

    // Asserted first, because the rejections below prove nothing unless all four signatures were
    // accepted before the change.
    ASSERT_TRUE(oracle_.VerifiesAll(signedXml, 4));
    // Signatures 1 and 3 cover only their own InfRps, so a change in R2 leaves them valid.
    EXPECT_TRUE(oracle_.Verify(tampered, 1).ok);
    EXPECT_FALSE(oracle_.Verify(tampered, 2).ok);  // R2
    EXPECT_TRUE(oracle_.Verify(tampered, 3).ok);
    EXPECT_FALSE(oracle_.Verify(tampered, 4).ok);  // the batch, which holds R2
}

TEST_F(XmlSignerTest, SignaturesMadeOnSeveralThreadsAtOnceAreTheSingleThreadedOnes) {
    const std::string expected = signer_.SignEach(Batch(), BatchIds());
    // Sized before the threads start and never resized, so the element each thread writes to stays
    // where it is. The threads share no element, and the results are read only after the joins, so
    // no lock is needed.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::string& result : results) {
        threads.emplace_back([&] {
            // Each thread loads its own certificate and has its own signer, so what the threads
            // share is the state behind the library. Five rounds each make it likelier that their
            // work overlaps.
            XmlSigner own(ClientCertificate(), XmlSignatureOptions{});
            for (int i = 0; i < 5; ++i) result = own.SignEach(Batch(), BatchIds());
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(result, expected);
}

TEST_F(XmlSignerTest, WithoutIdTheWholeDocumentIsSigned) {
    XmlSignatureOptions options;
    // With an empty id the element is looked up by name, and here it decides only where the
    // signature goes: right after InfPedidoCancelamento, inside Pedido. The empty reference URI
    // makes the digest cover the whole document, less the signature itself through the enveloped
    // transform.
    options.elementName = "InfPedidoCancelamento";
    XmlSigner signer(ClientCertificate(), options);
    const std::string xml =
        "<CancelarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Pedido>"
        "<InfPedidoCancelamento><Numero>7</Numero></InfPedidoCancelamento></Pedido>"
        "</CancelarNfseEnvio>";

    const std::string signedXml = signer.Sign(xml, "");

    EXPECT_NE(signedXml.find("</InfPedidoCancelamento><Signature "), std::string::npos)
        << signedXml;
    EXPECT_NE(signedXml.find("<Reference URI=\"\">"), std::string::npos);
    EXPECT_TRUE(rtl::StartsStr("<CancelarNfseEnvio", signedXml));  // no declaration added
    EXPECT_TRUE(oracle_.VerifiesAll(signedXml, 1));
}

// ---- where the signature goes ---------------------------------------------------------------

struct PlacementCase {
    const char* name;
    SignaturePlacement::Kind kind;
    // An element name for AfterSibling and an XPath expression for SelectedEnd; the rows of the
    // other kinds leave it blank.
    const char* target;
    // The signature's parent and the element right before it (empty: none).
    std::string parent;
    std::string previous;
};

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, PutsTheSignatureThereAndItVerifies) {
    const PlacementCase& c = GetParam();
    XmlSignatureOptions options;
    options.placement = {c.kind, c.target};
    // Marca and Fim follow the signed Dados so that the end of the parent and the place after a
    // named sibling differ. There is no white space between the tags, so the node before the
    // signature is an element and not a text node.
    const std::string xml =
        "<Envio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Pedido><Dados Id=\"D1\">"
        "<Valor>10</Valor></Dados><Marca/><Fim/></Pedido><Rodape/></Envio>";

    const std::string signedXml = XmlSigner(ClientCertificate(), options).Sign(xml, "D1");

    xml::Document doc(signedXml);
    doc.SetSelectionNamespaces(std::string("xmlns:ds='") + kDsigNs + "'");
    xml::Node signature = doc.SelectSingleNode("//ds:Signature");
    // Asserted, since the checks below go on to read the node's parent and sibling.
    ASSERT_FALSE(signature.IsNull()) << signedXml;
    EXPECT_EQ(signature.ParentNode().LocalName(), c.parent);
    xml::Node previous = signature.PreviousSibling();
    EXPECT_EQ(previous.IsNull() ? "" : previous.LocalName(), c.previous);
    XmlSec1 oracle;
    EXPECT_TRUE(oracle.VerifiesAll(signedXml, 1));
    EXPECT_TRUE(SameAsXmlSecContext([&] { return XmlSigner(ClientCertificate(), options).Sign(xml, "D1"); }));
}

// What the canonical forms inherit or leave out: namespaces and xml:* attributes declared on
// ancestors, comments, the whole document signed with the signature inside it, the subject
// name in KeyInfo.
TEST(XmlSignerValues, AreXmlSecsWhereCanonicalisationInheritsOrDropsNodes) {
    // Dados declares neither prefix b, which b:Valor needs, nor xml:space; both come from Envio,
    // while its own xml:lang "en" overrides "pt". Inclusive canonicalisation copies inherited
    // xml:* attributes and namespaces onto the signed element, the exclusive form only the
    // namespaces in use. Vazio undeclares the default namespace, which the output has to keep.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<!-- before --><a:Envio xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" "
        "xml:lang=\"pt\" xml:space=\"preserve\"><!-- c --><a:Pedido xmlns=\"urn:d\" b:x=\"1\">"
        "<Dados Id=\"D1\" xml:lang=\"en\"><!-- inside --><b:Valor>10 &amp; 1</b:Valor>"
        "<Vazio xmlns=\"\"/></Dados></a:Pedido><?pi data?></a:Envio>\n<!-- after -->";
    for (const Canonicalization c14n : {Canonicalization::Inclusive, Canonicalization::Exclusive}) {
        // The transforms are two bits, so 0 to 3 covers neither, each alone, and both.
        for (const int transforms : {0, 1, 2, 3}) {
            for (const auto kind : {SignaturePlacement::Kind::ParentEnd, SignaturePlacement::Kind::ElementEnd}) {
                // ElementEnd puts the signature inside the element it signs. Without the enveloped
                // transform the digest would have to cover the signature that holds it, so the
                // signer raises an error; SigningError tests that.
                if (kind == SignaturePlacement::Kind::ElementEnd && (transforms & kTransformEnveloped) == 0) {
                    continue;
                }
                XmlSignatureOptions options;
                options.canonicalization = c14n;
                options.transforms = transforms;
                options.placement.kind = kind;
                options.keyInfo.subjectName = true;
                // One of the four combinations also writes a KeyValue, so KeyInfo is compared both
                // with it and without it.
                options.keyInfo.keyValue = transforms == 3;
                EXPECT_TRUE(SameAsXmlSecContext(
                    [&] { return XmlSigner(ClientCertificate(), options).Sign(xml, "D1"); }))
                    << "transforms " << transforms;
            }
            // A signature over the whole document lies within what it signs, so here the enveloped
            // transform is needed wherever it is placed.
            if ((transforms & kTransformEnveloped) == 0) continue;
            XmlSignatureOptions whole;
            whole.canonicalization = c14n;
            whole.transforms = transforms;
            // The element is written a:Pedido, so this also needs the name to be matched without
            // its prefix.
            whole.elementName = "Pedido";
            EXPECT_TRUE(SameAsXmlSecContext([&] { return XmlSigner(ClientCertificate(), whole).Sign(xml, ""); }))
                << "whole document, transforms " << transforms;
        }
    }
}

using Kind = SignaturePlacement::Kind;
// SelectedParent reaches by XPath the place ParentEnd finds by itself, so both expect the
// signature in Pedido after Fim. SelectedAncestor goes one level up, to the end of Envio after
// Rodape. Rodape itself is empty, so a signature put there has no sibling before it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Placement,
    ::testing::Values(
        PlacementCase{"ParentEnd", Kind::ParentEnd, "", "Pedido", "Fim"},
        PlacementCase{"ElementEnd", Kind::ElementEnd, "", "Dados", "Valor"},
        PlacementCase{"AfterSibling", Kind::AfterSibling, "Marca", "Pedido", "Marca"},
        PlacementCase{"SelectedParent", Kind::SelectedEnd, "//*[local-name()=\"Pedido\"]",
                      "Pedido", "Fim"},
        PlacementCase{"SelectedAncestor", Kind::SelectedEnd, "//*[local-name()=\"Envio\"]",
                      "Envio", "Rodape"},
        // Off the element's line of ancestors: signed in the document itself.
        PlacementCase{"SelectedElsewhere", Kind::SelectedEnd, "//*[local-name()=\"Rodape\"]",
                      "Rodape", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- nothing goes out unsigned ------------------------------------------------------------

struct ErrorCase {
    const char* name;
    std::string xml;
    std::string id;
    std::function<void(XmlSignatureOptions&)> configure;
    // Matched as a substring, so a row can check the part that names the culprit, such as the id
    // or the element, and leave the rest of the wording free.
    std::string message;  // a part of the message
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class SigningError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SigningError, Raises) {
    const ErrorCase& c = GetParam();
    XmlSignatureOptions options;
    if (c.configure) c.configure(options);
    XmlSigner signer(ClientCertificate(), options);
    try {
        const std::string result = signer.Sign(c.xml, c.id);
        // A returned document is the failure, whatever it holds, and it is printed to show what
        // would have gone out. An exception of another type is not caught here and fails the test
        // as well.
        ADD_FAILURE() << "returned:\n" << result;
    } catch (const EBaltrixSignatureError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// Two elements with different ids and no namespace, so "R1" has one match, "R3" none, and the name
// Rps two.
const std::string kTwoRps =
    "<ListaRps><Rps><InfRps Id=\"R1\"/></Rps><Rps><InfRps Id=\"R2\"/></Rps></ListaRps>";

// The messages repeat the attribute name in use, "Id" or "id", so a mismatch in case alone can be
// recognised from the text. Each row expects an error from Sign, before any document is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, SigningError,
    ::testing::Values(
        ErrorCase{"IdMissing", kTwoRps, "R3", nullptr,
                  "nenhum elemento com o atributo Id igual a \"R3\""},
        ErrorCase{"IdUnderAnotherAttributeName", kTwoRps, "R1",
                  [](XmlSignatureOptions& o) { o.idAttribute = "id"; },
                  "nenhum elemento com o atributo id igual a \"R1\""},
        ErrorCase{"IdTwice",
                  "<ListaRps><Rps><InfRps Id=\"R1\"/></Rps><Rps><InfRps Id=\"R1\"/></Rps>"
                  "</ListaRps>",
                  "R1", nullptr, "Id duplicado: 2 elementos com o atributo Id igual a \"R1\""},
        ErrorCase{"ElementNameMissing", kTwoRps, "",
                  [](XmlSignatureOptions& o) { o.elementName = "LoteRps"; },
                  "Elemento a assinar não encontrado: LoteRps"},
        ErrorCase{"ElementNameTwiceWithoutId", kTwoRps, "",
                  [](XmlSignatureOptions& o) { o.elementName = "Rps"; },
                  "Foram encontrados 2 elementos Rps"},
        ErrorCase{"SignatureInsideWithoutEnvelopedTransform", kTwoRps, "R1",
                  [](XmlSignatureOptions& o) {
                      // Both settings are needed for this case. With the same transform and the
                      // signature at the end of the parent it would lie in Rps, outside the signed
                      // InfRps, and the C14NOnly row above shows that this verifies.
                      o.transforms = kTransformC14N;
                      o.placement.kind = Kind::ElementEnd;
                  },
                  "enveloped-signature"},
        ErrorCase{"SiblingMissing", kTwoRps, "R1",
                  [](XmlSignatureOptions& o) { o.placement = {Kind::AfterSibling, "Prestador"}; },
                  "elemento Prestador não encontrado"},
        ErrorCase{"PlacementSelectsNothing", kTwoRps, "R1",
                  [](XmlSignatureOptions& o) { o.placement = {Kind::SelectedEnd, "//Nada"}; },
                  "nada encontrado em //Nada"},
        ErrorCase{"PlacementNotXPath", kTwoRps, "R1",
                  [](XmlSignatureOptions& o) { o.placement = {Kind::SelectedEnd, "//*["}; },
                  "Posição de assinatura inválida"},
        ErrorCase{"MalformedXml", "<ListaRps><Rps>", "R1", nullptr, "XML inválido"},
        // A reference "#R'1" would not resolve at the verifier.
        ErrorCase{"IdWithAnApostrophe", "<ListaRps><InfRps Id=\"R'1\"/></ListaRps>", "R'1",
                  nullptr, "tem apóstrofo ou espaço"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SigningErrorTest, XmlSec1MessagesArriveInTheError) {
    // An EC key cannot make an RSA signature; only xmlsec1 knows why.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    // The certificate is made by hand with the EC key as its public key and is signed by that same
    // key. Certificate and key thus match, and the key type is the one thing left for the signer
    // to object to.
    std::shared_ptr<X509> cert(X509_new(), &X509_free);
    ASSERT_TRUE(key && cert);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
    auto loaded = std::make_shared<LoadedCertificate>();
    loaded->certificate = cert;
    // Ownership passes from the unique_ptr to the shared_ptr, so the key is freed once. This comes
    // after its last use through key, which is null from here on.
    loaded->key = std::shared_ptr<EVP_PKEY>(key.release(), &EVP_PKEY_free);

    // Built outside the try: the constructor has to accept the EC key, and the error is expected
    // only when Sign is called.
    XmlSigner signer(loaded, XmlSignatureOptions{});
    // Both signing routes have to refuse the key and report it under the same opening words; only
    // the reason after them differs.
    for (const bool xmlSecContext : {false, true}) {
        UseXmlSecSigningContextForTesting(xmlSecContext);
        try {
            signer.Sign(kTwoRps, "R1");
            ADD_FAILURE() << "signed with an EC key";
        } catch (const EBaltrixSignatureError& e) {
            const std::string message = e.what();
            EXPECT_TRUE(rtl::StartsStr("Falha na assinatura do XML: ", message)) << message;
            // Our own reason, or the one only xmlsec1 knows when its context signs.
            EXPECT_NE(message.find(xmlSecContext ? "key is not found" : "não é RSA"), std::string::npos)
                << message;
        }
    }
    UseXmlSecSigningContextForTesting(false);
}

// ---- through the main object ----------------------------------------------------------------

struct CertificateCase {
    const char* name;
    std::function<void(SignerSettings&)> configure;
};

void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.name; }

class SignXmlNfse : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(SignXmlNfse, SignsWithTheSignerCertificateAndTransforms) {
    TkvoBaltrix baltrix;
    // Set before configure runs, so each row has to name only where the certificate comes from and
    // may still change any other setting.
    baltrix.Signer().CertificatePassword = Pki().PfxPassword();
    GetParam().configure(baltrix.Signer());

    const std::string signedXml = baltrix.SignXmlNfse(Batch(), "R2");

    XmlSec1 oracle;
    // Batch holds three RPS and a LoteRps, but only the id passed in gets a signature, hence one.
    EXPECT_TRUE(oracle.VerifiesAll(signedXml, 1));
    EXPECT_EQ(SignatureParents(signedXml), std::vector<std::string>{"Rps"});
    EXPECT_NE(signedXml.find("<Reference URI=\"#R2\">"), std::string::npos);
    const int transforms = baltrix.Signer().TransformSelection;
    // The expected number follows the settings: 2 with both transforms selected, 1 for the
    // enveloped-only row. The space after the name keeps the enclosing Transforms element out of
    // the count.
    EXPECT_EQ(CountOf(signedXml, "<Transform "),
              (transforms & kTransformEnveloped ? 1 : 0) + (transforms & kTransformC14N ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SignXmlNfse,
    ::testing::Values(
        CertificateCase{"PfxFile", [](SignerSettings& s) { s.CertificatePath = Pki().ClientPfx(); }},
        CertificateCase{"LegacyPfxFile",
                        [](SignerSettings& s) { s.CertificatePath = Pki().LegacyPfx(); }},
        CertificateCase{"LegacyPfxInMemoryEnvelopedOnly",
                        [](SignerSettings& s) {
                            // With this kind the certificate is taken from CertificateBytes, so
                            // the row sets no path. It also narrows the transforms, which shows
                            // that the selection in the settings reaches the signature.
                            s.CertificateKind = kCertificateKindMemory;
                            s.CertificateBytes = Pki().LegacyPfxBytes();
                            s.TransformSelection = kTransformEnveloped;
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignXmlNfseTest, WrongPasswordRaises) {
    TkvoBaltrix baltrix;
    baltrix.Signer().CertificatePath = Pki().ClientPfx();
    baltrix.Signer().CertificatePassword = "4321";
    // A certificate that cannot be opened raises its own exception type, so a caller can tell it
    // from a failure to sign.
    EXPECT_THROW(baltrix.SignXmlNfse(Batch(), "R1"), EBaltrixCertificateError);
}

TEST(SignXmlNfseTest, MissingIdRaises) {
    TkvoBaltrix baltrix;
    baltrix.Signer().CertificatePath = Pki().ClientPfx();
    baltrix.Signer().CertificatePassword = Pki().PfxPassword();
    // The batch ends at R3, and the certificate and password are the right ones, so only the id
    // can cause the error.
    EXPECT_THROW(baltrix.SignXmlNfse(Batch(), "R9"), EBaltrixSignatureError);
}

}  // namespace
}  // namespace kvo::baltrix
