// The signer adapter and the signing commands: every signature kind and option the adapter
// pushes gives a signature xmlsec1 accepts (and a CMS signature openssl accepts), the Id values
// of the RPS are renewed from their identification, and the batch signing command follows the
// city's switches and never returns a batch it was asked to sign unsigned.
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/kvoAssinarXML.h"
#include "engine/kvoCollection.h"
#include "engine/kvoSignerX.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"
#include "support/signature_oracles.h"
#include "test_kvoNFSeAbrasf_fixture.h"

namespace kvo::testing {
namespace {

using kvoNFSeException::EkvoNFSeLoadTemplateException;
using kvoNFSeException::EkvoNFSeSignatureException;

// The batch XML and the Id table below both build on this string. If they differed, the oracle
// would look for Id attributes in a namespace the batch does not use.
constexpr const char* kAbrasf = "http://www.abrasf.org.br/nfse.xsd";

// Two RPS without Id, a batch element without Id, and the marker the test correction turns
// into <Corrigido/>.
const std::string kLote = std::string("<EnviarLoteRpsEnvio xmlns=\"") + kAbrasf +
                          "\">\n"
                          "  <LoteRps>\n"
                          "    <NumeroLote>7</NumeroLote><Corrigir/>\n"
                          "    <ListaRps>\n"
                          "      <Rps><InfRps>\n"
                          "        <IdentificacaoRps>\n"
                          "          <Numero>12</Numero>\n"
                          "          <Serie>A</Serie>\n"
                          "          <Tipo>1</Tipo>\n"
                          "        </IdentificacaoRps>\n"
                          "        <Discriminacao>Manutenção</Discriminacao>\n"
                          "      </InfRps></Rps>\n"
                          "      <Rps><InfRps Id=\"velho\"><IdentificacaoRps><Numero>13</Numero>"
                          "<Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></InfRps></Rps>\n"
                          "    </ListaRps>\n"
                          "  </LoteRps>\n"
                          "</EnviarLoteRpsEnvio>";

// Pairs of attribute name and "namespace:element" handed to the oracle. Without a DTD, xmlsec1
// does not know that Id is an identifier, so a reference such as URI="#R1" could not be resolved
// unless the element is declared here.
const std::vector<SignatureOracles::IdAttr> kAbrasfIds = {
    {"Id", std::string(kAbrasf) + ":InfRps"},
    {"Id", std::string(kAbrasf) + ":LoteRps"},
    {"Id", "urn:teste:Pedido"},
    {"Id", "urn:teste:InfPedidoCancelamento"}};

// Needs a non-empty search text. The search resumes one character after the start of the last
// match, so overlapping matches count too: "aa" occurs twice in "aaa".
int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Local names of the parents of the document's Signature elements, in document order.
std::vector<std::string> SignatureParents(const std::string& xml) {
    // Matching on local-name() finds a Signature whatever its prefix or namespace. Callers compare
    // the whole vector, so a wrong place, a wrong order and a wrong number of signatures all show
    // up.
    xml::Document document(xml);
    std::vector<std::string> parents;
    for (const xml::Node& node : document.SelectNodes("//*[local-name()='Signature']"))
        parents.push_back(node.ParentNode().LocalName());
    return parents;
}

::testing::AssertionResult EverySignatureVerifies(const std::string& xml, int expected) {
    // The trailing space keeps SignatureValue, SignatureMethod and SignedInfo out of the count. It
    // also means that a prefixed Signature, or one written without attributes, is not counted.
    const int found = CountOf(xml, "<Signature ");
    // The count is compared first, because the loop below visits just the expected number of
    // signatures and would not notice an extra one.
    if (found != expected)
        return ::testing::AssertionFailure()
               << found << " signatures, expected " << expected << "\n"
               << xml;
    const SignatureOracles oracle;
    // The oracle numbers signatures from 1, so the loop runs from 1 up to and including expected.
    for (int i = 1; i <= expected; ++i) {
        ::testing::AssertionResult result = oracle.XmlSignatureVerifies(xml, i, kAbrasfIds);
        // Stops at the first signature that fails and adds its number to the oracle's own message.
        if (!result) return result << "signature " << i;
    }
    return ::testing::AssertionSuccess();
}

// Call this before signing. Tests that need a bad path or password override one of the two values
// afterwards.
void UseClientCertificate(TkvoSignerX& signer) {
    signer.SetCaminhoCertificado(TestPki::Shared().ClientPfx());
    signer.SetSenhaCertificado(TestPki::Shared().PfxPassword());
}

// ---- the signature kinds ---------------------------------------------------------------------

TEST(SignerX, EveryNamedKindSignsItsElementAsAWholeDocument) {
    const SignatureOracles oracle;
    int named = 0;
    // Walks the numeric values of the enum, so a kind inserted between these two ends is picked up
    // without editing the test.
    for (int kind = taRps; kind <= taConsultaDps; ++kind) {
        const char* name = NomeElementoAssinatura(static_cast<TkvoSignType>(kind));
        // A null name means the kind has no element of its own, as with taGerarNfseEnvio. The
        // WS-Security kind needs a SOAP envelope and is covered by a separate test.
        if (name == nullptr || kind == taWSSecurity) continue;
        SCOPED_TRACE(name);
        ++named;
        TkvoSignerX signer;
        UseClientCertificate(signer);
        signer.SetTipoAssinatura(static_cast<TkvoSignType>(kind));
        // The Signature ends up inside the document it signs, so the enveloped transform is needed
        // to leave it out of its own digest.
        signer.SetTransformacoesPermitidas(tpAmbas);
        const std::string xml = std::string("<Envio xmlns=\"urn:teste\"><") + name +
                                "><Dado>1</Dado></" + name + "></Envio>";

        // The document has no Id at all, so the element must be found through the name of the
        // kind.
        const std::string signedXml = signer.Assinar(xml, "vazio");

        // The empty Id table fits a signature over the whole document, which has no Id reference
        // to resolve.
        EXPECT_TRUE(oracle.XmlSignatureVerifies(signedXml, 1, {}));
        // The Signature is placed beside the named element, under their common parent Envio, and
        // not inside the element.
        EXPECT_EQ(SignatureParents(signedXml), std::vector<std::string>{"Envio"});
    }
    // Guards the loop itself: if kinds began to return null they would be skipped silently, and
    // this count would drop. Adjust it when a named kind is added or removed.
    EXPECT_EQ(named, 40);
    EXPECT_EQ(NomeElementoAssinatura(taGerarNfseEnvio), nullptr);
    EXPECT_STREQ(NomeElementoAssinatura(taConsultaServicoTomado),
                 "ConsultarNfseServicoTomadoEnvio");
    // The cast yields a value outside the known kinds, which must raise an exception and not
    // return null, since null already means "no element name".
    EXPECT_THROW(NomeElementoAssinatura(static_cast<TkvoSignType>(42)), EkvoNFSeSignatureException);
}

// One row of the matrix: the five option values go to the signer's setters, and the two lists hold
// plain substrings that the signed XML must or must not contain.
struct Options {
    const char* name;
    TkvoSignatureAlgorithm signature;
    TkvoDigestAlgorithm digest;
    TkvoSecurityType security;
    TkvoAdditionalData additional;
    TkvoAllowedTransform transforms;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name; otherwise
// it would dump the bytes of the struct in failure messages.
void PrintTo(const Options& options, std::ostream* out) { *out << options.name; }

// Holds no state; it exists to bind the Options parameter to the TEST_P below.
class SignerXOptions : public ::testing::TestWithParam<Options> {};

TEST_P(SignerXOptions, ReachTheSignature) {
    const Options& o = GetParam();
    TkvoSignerX signer;
    UseClientCertificate(signer);
    signer.SetTipoAssinatura(taInfRps);
    signer.SetSignatureAlgorithm(o.signature);
    signer.SetDigestAlgorithm(o.digest);
    signer.SetSecurityType(o.security);
    signer.SetDadosAdicionais(o.additional);
    signer.SetTransformacoesPermitidas(o.transforms);
    // Just the first RPS matches, because the second already reads "<InfRps Id=". The Id written
    // here must equal the one passed to Assinar.
    const std::string xml =
        rtl::StringReplace(kLote, "<InfRps>", "<InfRps Id=\"R1\">", rtl::rfNone);

    const std::string signedXml = signer.Assinar(xml, "R1");

    // Verification proves that the options work together; the substring checks after it prove that
    // the requested options were the ones used.
    EXPECT_TRUE(EverySignatureVerifies(signedXml, 1));
    for (const std::string& text : o.present)
        EXPECT_NE(signedXml.find(text), std::string::npos) << text;
    for (const std::string& text : o.absent)
        EXPECT_EQ(signedXml.find(text), std::string::npos) << text;
}

// The rows mix SHA-1 and SHA-256 between signature and digest, so the two settings are exercised
// independently. BothC14NOnly can verify without the enveloped transform because the Signature
// stands outside the InfRps it covers. The names become part of the test names, so they must be
// unique and use letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Matrix, SignerXOptions,
    ::testing::Values(Options{"Sha1InclusiveCertificate",
                              saRSA_SHA1,
                              daHA1,
                              stNenhum,
                              daNenhum,
                              tpAmbas,
                              {"xmldsig#rsa-sha1", "xmldsig#sha1", "REC-xml-c14n-20010315",
                               "<X509Certificate>"},
                              {"<KeyValue>", "<X509SubjectName>", "xml-exc-c14n"}},
                      Options{"Sha256ExclusiveKeyValue",
                              saRSA_SHA256,
                              daSHA256,
                              stXMLExclSecurity,
                              daKeyValue,
                              tpAmbas,
                              {"xmldsig-more#rsa-sha256", "xmlenc#sha256", "xml-exc-c14n#",
                               "<KeyValue>", "<X509Certificate>"},
                              {"REC-xml-c14n-20010315"}},
                      Options{"SubjectNameEnvelopedOnly",
                              saRSA_SHA1,
                              daSHA256,
                              stXMLSecurity,
                              daKeyDataSubjectName,
                              tpEnvelopedSignature,
                              {"<X509SubjectName>", "enveloped-signature"},
                              {"<KeyValue>"}},
                      Options{"BothC14NOnly",
                              saRSA_SHA256,
                              daHA1,
                              stNenhum,
                              daAmbos,
                              tpC14N,
                              {"<KeyValue>", "<X509SubjectName>"},
                              {"enveloped-signature"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the defaults of the adapter: apart from the certificate, no setter is called before
// signing.
TEST(SignerX, ANewSignerSignsTheBatchWithSha1AndNothingElse) {
    TkvoSignerX signer;
    UseClientCertificate(signer);
    const std::string xml =
        rtl::StringReplace(kLote, "<LoteRps>", "<LoteRps Id=\"L1\">", rtl::rfNone);

    const std::string signedXml = signer.Assinar(xml, "L1");

    EXPECT_TRUE(EverySignatureVerifies(signedXml, 1));
    EXPECT_NE(signedXml.find("xmldsig#rsa-sha1"), std::string::npos);
    // The signature still verifies without transforms because it is a sibling of LoteRps, so the
    // signed element does not contain it.
    EXPECT_EQ(signedXml.find("<Transforms>"), std::string::npos);
    EXPECT_EQ(signedXml.find("<KeyValue>"), std::string::npos);
    EXPECT_EQ(SignatureParents(signedXml), std::vector<std::string>{"EnviarLoteRpsEnvio"});
    // Its kind names the batch, but a whole-document signature needs the enveloped transform.
    EXPECT_THROW(signer.Assinar(xml, ""), EkvoNFSeSignatureException);
}

// Selecting taGerarNfseEnvio supplies no element name, so the result depends on the kind set
// earlier on the same signer. The order of the SetTipoAssinatura calls is therefore what is under
// test.
TEST(SignerX, GerarNfseEnvioKeepsTheElementOfThePreviousSignature) {
    const std::string pedido =
        "<Envio xmlns=\"urn:teste\"><Pedido><InfPedidoCancelamento><Numero>5</Numero>"
        "</InfPedidoCancelamento></Pedido></Envio>";
    TkvoSignerX signer;
    UseClientCertificate(signer);
    signer.SetTransformacoesPermitidas(tpAmbas);
    // Stores InfPedidoCancelamento as the element to sign; its parent is Pedido, which is where
    // the signature is expected.
    signer.SetTipoAssinatura(taInfPedidoCancelamento);
    EXPECT_EQ(SignatureParents(signer.Assinar(pedido, "vazio")),
              std::vector<std::string>{"Pedido"});

    // The element name from the previous kind must survive this call, so the second signature
    // lands in Pedido again.
    signer.SetTipoAssinatura(taGerarNfseEnvio);
    EXPECT_EQ(SignatureParents(signer.Assinar(pedido, "vazio")),
              std::vector<std::string>{"Pedido"});

    // A signer that never had an element name signs from the document element.
    TkvoSignerX fresh;
    // A new object is needed here, since the first signer already carries an element name.
    UseClientCertificate(fresh);
    fresh.SetTransformacoesPermitidas(tpAmbas);
    fresh.SetTipoAssinatura(taGerarNfseEnvio);
    // With no element name and no Id the signature goes under the root, Envio, and not under
    // Pedido.
    EXPECT_EQ(SignatureParents(fresh.Assinar(pedido, "")), std::vector<std::string>{"Envio"});
}

TEST(SignerX, WsSecurityKindSignsTheSoapBody) {
    TkvoSignerX signer;
    UseClientCertificate(signer);
    signer.SetTipoAssinatura(taWSSecurity);
    signer.SetTransformacoesPermitidas(tpAmbas);
    const std::string envelope =
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soapenv:Body><ConsultarLoteRpsEnvio xmlns=\"urn:teste\"><Protocolo>1</Protocolo>"
        "</ConsultarLoteRpsEnvio></soapenv:Body></soapenv:Envelope>";

    const std::string signedXml = signer.Assinar(envelope, "");

    // The Body is declared under the SOAP namespace, so that a reference to its Id can be
    // resolved.
    EXPECT_TRUE(SignatureOracles().XmlSignatureVerifies(
        signedXml, 1, {{"Id", "http://schemas.xmlsoap.org/soap/envelope/:Body"}}));
    // The input has neither a Header nor a Security element, so the signer must add the Security
    // element that holds the signature.
    EXPECT_EQ(SignatureParents(signedXml), std::vector<std::string>{"Security"});
}

TEST(SignerX, AccentsAreRemovedOnlyWhenAsked) {
    const std::string xml =
        rtl::StringReplace(kLote, "<InfRps>", "<InfRps Id=\"R1\">", rtl::rfNone);
    TkvoSignerX signer;
    UseClientCertificate(signer);
    // Removal is on by default: no setter was called, yet "Manutenção" comes out as "Manutencao".
    EXPECT_NE(signer.Assinar(xml, "R1").find("<Discriminacao>Manutencao<"), std::string::npos);
    // Changes the setting on a signer that has already signed once; the new value must apply to
    // the next call.
    signer.SetRemoverAcentos(false);
    const std::string kept = signer.Assinar(xml, "R1");
    EXPECT_NE(kept.find("<Discriminacao>Manutenção<"), std::string::npos);
    // Checks that the accented text was digested in the same encoding in which it was written out.
    EXPECT_TRUE(EverySignatureVerifies(kept, 1));
}

TEST(SignerX, FailuresOfTheSignerAreSignatureExceptions) {
    // A null path keeps the valid client certificate, so that each row fails for a single reason.
    // In "kind twice" the Id is empty and the batch has two InfRps, so the name alone cannot
    // decide which one to sign.
    const struct {
        const char* name;
        TkvoSignType kind;
        const char* id;
        const char* path;
        const char* message;
    } cases[] = {
        {"unknown Id", taInfRps, "R9", nullptr, "Elemento a assinar não encontrado"},
        {"kind absent", taInfPedidoCancelamento, "vazio", nullptr,
         "Elemento a assinar não encontrado: InfPedidoCancelamento"},
        {"kind twice", taInfRps, "", nullptr, "Foram encontrados 2 elementos InfRps"},
        {"kind out of range", static_cast<TkvoSignType>(99), "R1", nullptr,
         "Tipo de assinatura inválido: 99"},
        {"missing certificate", taInfRps, "R1", "/nao/existe.pfx", "/nao/existe.pfx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TkvoSignerX signer;
        UseClientCertificate(signer);
        signer.SetTransformacoesPermitidas(tpAmbas);
        // This runs outside the lambda that expects the exception, so an invalid kind such as 99
        // must be accepted here and rejected later by Assinar.
        signer.SetTipoAssinatura(c.kind);
        if (c.path != nullptr) signer.SetCaminhoCertificado(c.path);
        const std::string message =
            MessageOf<EkvoNFSeSignatureException>([&] { signer.Assinar(kLote, c.id); });
        // Looks for a fragment, which leaves room for a prefix or for detail from the underlying
        // library.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(SignerX, DetachedCmsSignatureVerifiesWithOpenssl) {
    TkvoSignerX signer;
    UseClientCertificate(signer);
    const std::string json = "{\"rps\":{\"numero\":12,\"discriminacao\":\"Manutenção\"}}";

    const std::string signature = signer.AssinarCmsDetached(json);

    const SignatureOracles oracle;
    EXPECT_TRUE(oracle.CmsSignatureVerifies(signature, json));
    // A detached signature does not carry the content, so the caller supplies it. One extra
    // character must break verification, which shows that the signature is bound to the JSON.
    EXPECT_FALSE(oracle.CmsSignatureVerifies(signature, json + "x"));
    // The same signer has just signed with the right password, so this also shows that a changed
    // password takes effect on the next call.
    signer.SetSenhaCertificado("errada");
    EXPECT_THROW(signer.AssinarCmsDetached(json), EkvoNFSeSignatureException);
}

// ---- commands and Id renewal with an engine --------------------------------------------------

class TCorrigirAssinatura : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TCorrigirAssinatura)

protected:
    // Stands in for a city's XML correction. It turns the marker into an element the tests can
    // look for, and XML without the marker passes through unchanged.
    void InternalExecute(TkvoCustomNFSe* Visitor) override {
        // The base class runs first, so the response set on the next line is the one that remains.
        TkvoXMLItem::InternalExecute(Visitor);
        SetResponse(rtl::StringReplace(Parametros().LoadParam("XML", false, ""), "<Corrigir/>",
                                       "<Corrigido/>", rtl::rfReplaceAll));
    }
};

// A command whose signer writes both transforms, as most provider collections configure it.
template <class Base>
class TComAmbasTransformacoes : public Base {
public:
    const char* ClassName() const noexcept override { return "TComAmbasTransformacoes"; }
    // The base configures the signer first and the transforms are set afterwards; in the reverse
    // order the base could overwrite them.
    void ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) override {
        Base::ConfigurarAssinador(Signer, Visitor);
        Signer.SetTransformacoesPermitidas(tpAmbas);
    }
};

// Registers both signing commands twice, with the signer as they configure it and with both
// transforms, so a test picks the variant through the alias.
class TColecaoAssinatura : public TkvoNFSeCollection {
protected:
    void RegisterItems() override {
        // The signing tests run this correction through the signing commands and not directly, so
        // the alias must keep the name those commands look up.
        AddItem<TCorrigirAssinatura>("CorrigirXml");
        AddItem<TkvoAssinarXML>("AssinarXML");
        AddItem<TkvoAssinar_ProxyNFSe_SignerX>("AssinarXML_ViaProxy");
        AddItem<TComAmbasTransformacoes<TkvoAssinarXML>>("AssinarAmbas");
        AddItem<TComAmbasTransformacoes<TkvoAssinar_ProxyNFSe_SignerX>>("AssinarAmbas_ViaProxy");
    }
};

class SigningCommandTest : public NFSeAbrasfTest {
protected:
    void SetUp() override {
        NFSeAbrasfTest::SetUp();
        // SetUp runs before each test, while the collection is registered once for the whole
        // process under its fixed name.
        static std::once_flag once;
        std::call_once(once, [] {
            CollectionFactory().RegisterCollection<TColecaoAssinatura>("TesteAssinatura");
        });
        engine_->SetCaminhoCertificado(TestPki::Shared().ClientPfx());
        engine_->SetSenhaCertificado(TestPki::Shared().PfxPassword());
        // Gives tests without special switches the plain configuration. A test that calls City
        // again replaces it.
        City("");
    }

    // CURITIBA on the test collection, with the extra lines of its section.
    void City(const std::string& keys) {
        // The keys are appended to the section as they stand, so each line needs its own line
        // break: "IdTag=id\n" becomes the third line, after CollectionName.
        UseCity("CURITIBA", "[CURITIBA]\nCollectionName=TesteAssinatura\n" + keys);
        // Reloads the configuration so that the engine sees the section just written; without this
        // a second call to City in one test might have no effect.
        engine_->LoadLocaisConfig();
    }

    // The command of the alias, with its parameters set.
    TkvoCollectionItem& Command(const std::string& alias, const std::string& xml,
                                const std::string& numeroLote = "") {
        TkvoCollectionItem& command = engine_->Comando(alias);
        command.Parametros().SetParametroByName("XML", xml);
        // The proxy command registers XML and Extras but not NumeroLote, so the batch number is
        // set just when a test supplies one.
        if (!numeroLote.empty()) command.Parametros().SetParametroByName("NumeroLote", numeroLote);
        return command;
    }

    // Returns the response as text, or lets the exception of the command through to the caller.
    std::string Run(const std::string& alias, const std::string& xml) {
        TkvoCollectionItem& command = Command(alias, xml);
        command.Execute(engine_.get());
        return command.Response();
    }

    // The Id values of the elements the XPath selects, under the attribute attr.
    static std::vector<std::string> Ids(const std::string& xml, const std::string& element,
                                        const std::string& attr) {
        xml::Document document(xml);
        std::vector<std::string> ids;
        // A missing attribute reads as an empty string, so these lists cannot tell an absent Id
        // from an empty one.
        for (const xml::Node& node : document.SelectNodes("//*[local-name()='" + element + "']"))
            ids.push_back(node.GetAttribute(attr));
        return ids;
    }
};

TEST_F(SigningCommandTest, RegerarIdsJoinsTheIdentificationUnderTheEngineIdTag) {
    // Uses a lower-case attribute name, to show that it comes from the city's configuration and is
    // not fixed to "Id".
    City("IdTag=id\n");
    TkvoSignerX signer;
    std::string xml = kLote;

    signer.RegerarIds(*engine_, xml);

    // The Id is Numero, Serie and Tipo joined by underscores: 12, A and 1 give "12_A_1".
    EXPECT_EQ(Ids(xml, "InfRps", "id"), (std::vector<std::string>{"12_A_1", "13_A_1"}));
    // The attribute of another name stays as it was.
    EXPECT_EQ(Ids(xml, "InfRps", "Id"), (std::vector<std::string>{"", "velho"}));
}

TEST_F(SigningCommandTest, RegerarIdsFollowsTheRootOfTheDocument) {
    TkvoSignerX signer;
    std::string consulta =
        "<ConsultarLoteRpsEnvio><Rps><InfRps><IdentificacaoRps><Numero>1</Numero>"
        "</IdentificacaoRps></InfRps></Rps></ConsultarLoteRpsEnvio>";
    const std::string original = consulta;
    signer.RegerarIds(*engine_, consulta);
    // A query document gets no Ids although it contains an InfRps. The comparison is with the
    // parsed and rewritten original, so differences that come from serialising alone do not count.
    EXPECT_EQ(consulta, xml::Document(original).Xml());

    std::string complementar =
        "<EnvioDadosComplementares><RPSComplementar><InfRPSComplementar><IdentificacaoRps>"
        "<Numero>4</Numero><Serie>B</Serie></IdentificacaoRps></InfRPSComplementar>"
        "</RPSComplementar></EnvioDadosComplementares>";
    signer.RegerarIds(*engine_, complementar);
    // There is no Tipo here, so the parts that exist are joined without a trailing underscore: 4
    // and B give "4_B".
    EXPECT_EQ(Ids(complementar, "InfRPSComplementar", "Id"), std::vector<std::string>{"4_B"});
}

TEST_F(SigningCommandTest, RegerarIdsRefusesIdsThatWouldBeMissingOrRepeated) {
    // In each row the first RPS is valid and the second causes the failure. Changing 13 to 12, for
    // example, gives both RPS the Id "12_A_1", and a reference to it would be ambiguous.
    const struct {
        const char* name;
        std::string xml;
        const char* message;
    } cases[] = {
        {"identification missing",
         rtl::StringReplace(kLote,
                            "<IdentificacaoRps><Numero>13</Numero><Serie>A</Serie><Tipo>1</Tipo>"
                            "</IdentificacaoRps>",
                            "", rtl::rfNone),
         "Não foi possível gerar o Id do RPS 2: identificação não encontrada"},
        {"identification repeated", rtl::StringReplace(kLote, ">13<", ">12<", rtl::rfNone),
         "O Id \"12_A_1\" se repete nos RPS 1 e 2"},
        {"identification empty",
         rtl::StringReplace(kLote, "<Numero>13</Numero><Serie>A</Serie><Tipo>1</Tipo>", "",
                            rtl::rfNone),
         "Não foi possível gerar o Id do RPS 2: identificação vazia"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TkvoSignerX signer;
        std::string xml = c.xml;
        const std::string message =
            MessageOf<EkvoNFSeSignatureException>([&] { signer.RegerarIds(*engine_, xml); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // On failure the caller's string must stay untouched, including the Id that the first RPS
        // could have received.
        EXPECT_EQ(xml, c.xml);
    }
}

TEST_F(SigningCommandTest, SignsEveryRpsWithFreshIdsAndTheBatchAsL1) {
    const std::string signedXml = Run("AssinarXML_ViaProxy", kLote);

    // Two RPS signatures and one for the batch. The RPS signatures lie inside LoteRps, so the
    // batch must be signed last: adding them afterwards would change content already digested.
    EXPECT_TRUE(EverySignatureVerifies(signedXml, 3));
    EXPECT_EQ(SignatureParents(signedXml),
              (std::vector<std::string>{"Rps", "Rps", "EnviarLoteRpsEnvio"}));
    // The old value "velho" is replaced too. The Id is an attribute of the signed InfRps, so it
    // has to be renewed before signing.
    EXPECT_EQ(Ids(signedXml, "InfRps", "Id"), (std::vector<std::string>{"12_A_1", "13_A_1"}));
    // The batch arrives without an Id and receives the default "L1", which the reference checked
    // next must name.
    EXPECT_EQ(Ids(signedXml, "LoteRps", "Id"), std::vector<std::string>{"L1"});
    EXPECT_NE(signedXml.find("URI=\"#L1\""), std::string::npos);
    // The marker lies inside LoteRps, so the correction must run before the batch signature;
    // otherwise the verification above would fail.
    EXPECT_NE(signedXml.find("<Corrigido/>"), std::string::npos);
    EXPECT_NE(signedXml.find("Manutencao"), std::string::npos);
}

TEST_F(SigningCommandTest, KeepsTheBatchIdItAlreadyHas) {
    // Turns off the RPS signatures, leaving the batch signature as the single one to count.
    City("GerarAssinaturaRps=0\n");
    const std::string signedXml =
        Run("AssinarXML_ViaProxy",
            rtl::StringReplace(kLote, "<LoteRps>", "<LoteRps Id=\"lote7\">", rtl::rfNone));

    EXPECT_TRUE(EverySignatureVerifies(signedXml, 1));
    // An Id supplied by the sender is used for the reference and is not replaced by "L1".
    EXPECT_NE(signedXml.find("URI=\"#lote7\""), std::string::npos);
}

TEST_F(SigningCommandTest, WithoutBatchIdTheWholeDocumentIsSigned) {
    // With no Id on the batch there is nothing to reference by name, so the signature has to cover
    // the whole document. That is why the command with both transforms is used here.
    City("GerarAssinaturaRps=0\nUsarIdLoteRps=0\n");
    const std::string signedXml = Run("AssinarAmbas_ViaProxy", kLote);

    EXPECT_TRUE(EverySignatureVerifies(signedXml, 1));
    // In XML Signature an empty URI refers to the whole document that contains the signature.
    EXPECT_NE(signedXml.find("URI=\"\""), std::string::npos);
    EXPECT_EQ(SignatureParents(signedXml), std::vector<std::string>{"EnviarLoteRpsEnvio"});
    EXPECT_EQ(Ids(signedXml, "LoteRps", "Id"), std::vector<std::string>{""});
}

TEST_F(SigningCommandTest, WithBothSwitchesOffOnlyTheCorrectionRuns) {
    City("GerarAssinaturaRps=0\nGerarAssinaturaXml=0\nUsarIdLoteRps=0\n");
    const std::string result = Run("AssinarXML_ViaProxy", kLote);

    // An exact text comparison: accents, line breaks and the old Id "velho" must all survive, so
    // nothing but the correction may touch the XML.
    EXPECT_EQ(result, rtl::StringReplace(kLote, "<Corrigir/>", "<Corrigido/>", rtl::rfNone));
}

TEST_F(SigningCommandTest, RefusesToReturnABatchItCannotSign) {
    // Each row makes a requested signature impossible. In "no RPS Id" the automatic Ids are off
    // and the one existing Id is removed, so no InfRps can be referenced; the command must raise
    // an error and not return the batch without RPS signatures.
    const struct {
        const char* name;
        std::string keys;
        std::string xml;
        const char* message;
    } cases[] = {
        {"no batch element", "GerarAssinaturaRps=0\n",
         rtl::StringReplace(rtl::StringReplace(kLote, "<LoteRps>", "<Lote>", rtl::rfNone),
                            "</LoteRps>", "</Lote>", rtl::rfNone),
         "Nao foi possivel localizar a tag do lote (LoteRps) no XML"},
        {"no RPS Id", "IdRpsAutomatico=0\n",
         rtl::StringReplace(kLote, " Id=\"velho\"", "", rtl::rfNone),
         "Nenhum RPS com Id foi encontrado para assinar"},
        {"whole document without the enveloped transform",
         "GerarAssinaturaRps=0\nUsarIdLoteRps=0\n", kLote,
         "exige a transformação enveloped-signature"},
        {"no XML", "", "", "Parâmetro \"XML\" não possui valor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites the city's section for each row, so switches from the row before do not carry
        // over.
        City(c.keys);
        const std::string message =
            MessageOf<EkvoNFSeSignatureException>([&] { Run("AssinarXML_ViaProxy", c.xml); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST_F(SigningCommandTest, ProxyRegistersOnlyXmlAndExtras) {
    // The lists are compared as exact text, so the order of registration matters as well as the
    // names.
    EXPECT_EQ(engine_->Comando("AssinarXML_ViaProxy").ListarParametros(), "XML,Extras");
    EXPECT_EQ(engine_->Comando("AssinarXML").ListarParametros(), "XML,NumeroLote");
}

// The batch request built from a list of RPS: the template takes the Id attribute name, the
// batch number, CNPJ, municipal registration, RPS count and the list, and may repeat one.
TEST_F(SigningCommandTest, BuildsTheBatchFromTheListAndSignsIt) {
    // Placeholders take their arguments in order, and "%1:s" selects the argument at index 1,
    // counted from zero. The batch number thus appears twice, in the Id and in NumeroLote, and the
    // next "%s" continues with index 2, the CNPJ.
    Write("Templates/CURITIBA/EnviarLoteRpsEnvio.xml",
          std::string("<EnviarLoteRpsEnvio xmlns=\"") + kAbrasf +
              "\">\n  <LoteRps %s=\"lote%s\">\n    <NumeroLote>%1:s</NumeroLote>\n"
              "    <Cnpj>%s</Cnpj><InscricaoMunicipal>%s</InscricaoMunicipal>"
              "<QuantidadeRps>%s</QuantidadeRps>%s\n  </LoteRps>\n</EnviarLoteRpsEnvio>\n");
    engine_->SetCNPJ("11222333000181");
    engine_->SetInscricaoMunicipal("4455");

    // The XML is a full batch, from which the command must extract the list of RPS; the "7"
    // becomes the batch number of the template.
    TkvoCollectionItem& command = Command("AssinarAmbas", kLote, "7");
    command.Execute(engine_.get());
    const std::string signedXml = command.Response();

    EXPECT_TRUE(EverySignatureVerifies(signedXml, 3));
    // The Id comes from the template, "lote" followed by 7, so the default "L1" is not used.
    EXPECT_EQ(Ids(signedXml, "LoteRps", "Id"), std::vector<std::string>{"lote7"});
    // The template has a line break and spaces after NumeroLote, but the expected text has none,
    // so whitespace between elements must be gone. The open-ended "<ListaRps" allows for
    // attributes on the list.
    EXPECT_NE(signedXml.find("<NumeroLote>7</NumeroLote><Cnpj>11222333000181</Cnpj>"
                             "<InscricaoMunicipal>4455</InscricaoMunicipal>"
                             "<QuantidadeRps>2</QuantidadeRps><ListaRps"),
              std::string::npos)
        << signedXml;
    // The list alone went into the template: the sender's own batch element did not.
    EXPECT_EQ(CountOf(signedXml, "<NumeroLote>"), 1);

    // The values passed to the template are text, so "%d" cannot format them. The error must
    // surface as a template exception, and the second run has to read the rewritten file to reach
    // it.
    Write("Templates/CURITIBA/EnviarLoteRpsEnvio.xml", "<Lote>%d</Lote>");
    EXPECT_THROW(Command("AssinarAmbas", kLote, "7").Execute(engine_.get()),
                 EkvoNFSeLoadTemplateException);
}

}  // namespace
}  // namespace kvo::testing
