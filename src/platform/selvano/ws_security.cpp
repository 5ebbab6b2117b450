// The WS-Security profile: a SOAP request whose Body is signed from a wsse:Security header
// that carries the signer's certificate as a binary security token.
#include <string>

#include "platform/rtl/strings.h"
#include "platform/selvano/selvano_internal.h"
#include "platform/xml/xml_document.h"

namespace kvo::selvano {
namespace {

// SOAP 1.1 and 1.2 differ in namespace. Prepare takes the one the Envelope uses and requires it of
// Header and Body too.
constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kWsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kWsu =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kX509v3 =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
constexpr const char* kBase64Binary =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-soap-message-security-1.0#Base64Binary";
constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";

// Written as the token's wsu:Id and again as the URI in KeyInfo, so both have to come from this
// constant.
constexpr const char* kTokenId = "X509Token";
// Used only for a Body that has no wsu:Id of its own.
constexpr const char* kBodyId = "Body";

// Compares namespace and local name but not the prefix, so an envelope may use whatever prefixes
// it likes. A null node gives false.
bool Is(const xml::Node& node, const char* ns, const char* local) {
    return node && node.NodeType() == xml::NodeKind::Element && node.NamespaceURI() == ns &&
           node.LocalName() == local;
}

xml::Node ChildElement(const xml::Node& parent, const char* ns, const char* local) {
    for (xml::Node child = parent.FirstChild(); child; child = child.NextSibling()) {
        if (Is(child, ns, local)) return child;
    }
    return {};
}

// Searches backwards, because a Security header may already hold older signatures and the newest
// one stands last.
xml::Node LastChildElement(const xml::Node& parent, const char* ns, const char* local) {
    for (xml::Node child = parent.LastChild(); child; child = child.PreviousSibling()) {
        if (Is(child, ns, local)) return child;
    }
    return {};
}

xml::Node FirstChildElement(const xml::Node& parent) {
    for (xml::Node child = parent.FirstChild(); child; child = child.NextSibling()) {
        if (child.NodeType() == xml::NodeKind::Element) return child;
    }
    return {};
}

// The value of the node's wsu:Id, or empty.
std::string WsuId(const xml::Node& node) {
    // Matched by namespace, since the document may bind the utility namespace to a prefix other
    // than wsu.
    for (const xml::Node& attribute : node.Attributes()) {
        if (attribute.NamespaceURI() == kWsu && attribute.LocalName() == "Id")
            return attribute.Text();
    }
    return {};
}

// Declares the wsu prefix on element, unless it is already bound to the utility namespace.
void DeclareWsu(xml::Node element) {
    const std::string bound = element.GetAttribute("xmlns:wsu");
    if (bound == kWsu) return;
    // Binding the prefix anew would change the meaning of names that already use it, so a conflict
    // raises.
    if (!bound.empty()) {
        throw ESelvanoError(
            "Assinatura WS-Security: o prefixo wsu já está em uso com outro namespace");
    }
    element.SetAttribute("xmlns:wsu", kWsu);
}

// Keeps the text together with the Id that its Body really carries, which may be one the caller
// chose.
struct Prepared {
    std::string xml;
    std::string bodyId;
};

// The envelope with its security header and the Body's Id, ready to be signed.
Prepared Prepare(const std::string& text, const baltrix::LoadedCertificate& certificate) {
    // Works on a parsed copy and returns it as text. Everything the signature depends on, the
    // token and the Body's Id included, is put in place before the signer sees it.
    xml::Document document;
    try {
        document.Load(text);
    } catch (const rtl::Exception& e) {
        FailInvalidXml(e);
    }
    xml::Node envelope = document.DocumentElement();
    const char* soap = Is(envelope, kSoap11, "Envelope")   ? kSoap11
                       : Is(envelope, kSoap12, "Envelope") ? kSoap12
                                                           : nullptr;
    if (soap == nullptr) {
        throw ESelvanoError("A assinatura WS-Security exige um envelope SOAP como documento");
    }
    xml::Node body = ChildElement(envelope, soap, "Body");
    if (!body) throw ESelvanoError("A assinatura WS-Security exige o Body do envelope SOAP");

    xml::Node header = ChildElement(envelope, soap, "Header");
    if (!header) {
        const std::string prefix = envelope.Prefix();
        // Reuses the envelope's prefix: "soap" gives "soap:Header", and an envelope in the default
        // namespace gives a plain "Header".
        header = document.CreateElement(prefix.empty() ? "Header" : prefix + ":Header", soap);
        // SOAP wants the Header ahead of the Body. The first element child exists, because the
        // Body was found above.
        envelope.InsertBefore(header, FirstChildElement(envelope));
    }
    // An existing Security header is reused, with the token added after its present content.
    xml::Node security = ChildElement(header, kWsse, "Security");
    if (!security) security = header.AppendChild(document.CreateElement("wsse:Security", kWsse));
    // New elements follow the prefix of the Security element, which need not be wsse when the
    // header came with the request.
    const std::string prefix = security.Prefix();
    const std::string qualified = prefix.empty() ? "" : prefix + ":";

    // Has to come before the token's wsu:Id is set, because the token relies on this declaration
    // from its parent.
    DeclareWsu(security);
    xml::Node token =
        security.AppendChild(document.CreateElement(qualified + "BinarySecurityToken", kWsse));
    token.SetAttribute("EncodingType", kBase64Binary);
    token.SetAttribute("ValueType", kX509v3);
    token.SetAttribute("wsu:Id", kTokenId);
    token.AppendChild(document.CreateTextNode(Base64(CertificateDer(certificate))));

    // An Id already present is kept, so other references to the Body stay valid.
    std::string bodyId = WsuId(body);
    if (bodyId.empty()) {
        // The Body lies outside the Security element, so the declaration made there does not reach
        // it.
        DeclareWsu(body);
        body.SetAttribute("wsu:Id", kBodyId);
        bodyId = kBodyId;
    }
    return {document.Xml(), bodyId};
}

// KeyInfo of the signature just made gets a reference to the token as its first child.
std::string ReferToToken(const std::string& text) {
    // Runs after signing, since KeyInfo does not exist earlier. The change leaves the signature
    // valid, because KeyInfo lies in the Header, outside both SignedInfo and the signed Body.
    xml::Document document(text);
    // Binds wsse for the query only; the document itself may use another prefix.
    document.SetSelectionNamespaces(std::string("xmlns:wsse='") + kWsse + "'");
    const xml::Node security = document.SelectSingleNode("/*/*/wsse:Security");
    // The placement puts the new signature at the end of the Security element, so the last one is
    // the one just made.
    const xml::Node signature =
        security ? LastChildElement(security, kDsig, "Signature") : xml::Node();
    // A missing Security or Signature is carried on as a null node, so the single check below
    // covers all three lookups.
    xml::Node keyInfo = signature ? ChildElement(signature, kDsig, "KeyInfo") : xml::Node();
    if (!keyInfo) throw ESelvanoError("Assinatura WS-Security sem KeyInfo");
    const std::string prefix = security.Prefix();
    const std::string qualified = prefix.empty() ? "" : prefix + ":";
    xml::Node reference = document.CreateElement(qualified + "SecurityTokenReference", kWsse);
    xml::Node target =
        reference.AppendChild(document.CreateElement(qualified + "Reference", kWsse));
    target.SetAttribute("URI", std::string("#") + kTokenId);
    target.SetAttribute("ValueType", kX509v3);
    // Placed ahead of the certificate data the signer wrote, which stays in KeyInfo.
    keyInfo.InsertBefore(reference, keyInfo.FirstChild());
    return document.Xml();
}

}  // namespace

// Runs in a fixed order: options, certificate, prepared envelope, signature, then the reference to
// the token. The settings are still checked against their ranges, even those replaced below.
std::string SignWsSecurity(const TkvoSelvano& signer, const std::string& xml) {
    baltrix::XmlSignatureOptions options = SignatureOptions(signer);
    // The profile fixes what the settings would otherwise choose: exclusive canonicalisation
    // and an Id in the utility namespace.
    options.canonicalization = baltrix::Canonicalization::Exclusive;
    options.idAttribute = "Id";
    options.idAttributeNamespace = kWsu;
    // Tests local-name() and namespace-uri() in the path, so it needs no prefix bound for the
    // query.
    options.placement = {baltrix::SignaturePlacement::Kind::SelectedEnd,
                         std::string("/*/*[local-name()='Header']/*[local-name()='Security' and "
                                     "namespace-uri()='") +
                             kWsse + "']"};
    // Loaded once and used for both the token and the signature, so the certificate in the header
    // matches the signing key.
    const baltrix::CertificatePtr certificate = SelectedCertificate(signer);
    const Prepared prepared = Prepare(xml, *certificate);
    const std::string signedXml =
        baltrix::XmlSigner(certificate, options).Sign(prepared.xml, prepared.bodyId);
    return ReferToToken(signedXml);
}

}  // namespace kvo::selvano
