// Enveloped XML signatures (W3C XML-DSig) over xmlsec1: one element referenced by its Id
// attribute, or the whole document, signed with the key and certificate of a loaded PFX.
// Several elements of one batch are signed in a single pass that stays linear in the size of
// the batch.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/certificates.h"
#include "platform/xml/xml_document.h"

namespace kvo {

// The element to sign is missing or ambiguous, the signature cannot be placed, or xmlsec1
// failed (its own messages follow the reason). Nothing unsigned is ever returned instead.
class EBaltrixSignatureError : public EBaltrixError {
public:
    using EBaltrixError::EBaltrixError;
    const char* ClassName() const noexcept override { return "EBaltrixSignatureError"; }
};

}  // namespace kvo

namespace kvo::baltrix {

// Bits of the transform selection (0 to 3), as the engine codes it.
inline constexpr int kTransformEnveloped = 1;
inline constexpr int kTransformC14N = 2;

enum class SignatureMethod { RsaSha1, RsaSha256 };
enum class DigestMethod { Sha1, Sha256 };
// Canonical XML 1.0 or Exclusive Canonical XML 1.0, both without comments. Names SignedInfo's
// CanonicalizationMethod and, with kTransformC14N, the reference's canonicalization transform.
enum class Canonicalization { Inclusive, Exclusive };

// What KeyInfo carries. The certificate is the signer's alone, never its chain.
struct KeyInfoContent {
    bool certificate = true;  // X509Data/X509Certificate
    bool keyValue = false;    // KeyValue/RSAKeyValue
    bool subjectName = false; // X509Data/X509SubjectName, before the certificate
};

// Where the Signature element goes.
struct SignaturePlacement {
    enum class Kind {
        // Last child of the signed element's parent (of the element itself when it is the
        // document element).
        ParentEnd,
        // Last child of the signed element.
        ElementEnd,
        // Right after the sibling of the signed element whose local name is target.
        AfterSibling,
        // Last child of an element that the XPath target selects: the signed element's
        // parent when selected, else the element itself, else its nearest selected ancestor,
        // else the first element selected. The XPath is evaluated once per document.
        SelectedEnd,
    };
    Kind kind = Kind::ParentEnd;
    std::string target;
};

struct XmlSignatureOptions {
    // The attribute that carries the Id ("Id"; ABRASF 1.00 uses "id"). It is registered as an
    // XML ID for the reference "#value".
    std::string idAttribute = "Id";
    // The namespace of that attribute; empty for an unprefixed one (WS-Security signs the
    // SOAP Body by its wsu:Id).
    std::string idAttributeNamespace;
    // The element to sign when no Id value is given (local name; empty: the document
    // element). Such a signature references the whole document (URI "").
    std::string elementName;
    SignatureMethod signatureMethod = SignatureMethod::RsaSha1;
    DigestMethod digestMethod = DigestMethod::Sha1;
    Canonicalization canonicalization = Canonicalization::Inclusive;
    // kTransformEnveloped | kTransformC14N: the reference's Transforms, in that order.
    int transforms = kTransformEnveloped | kTransformC14N;
    KeyInfoContent keyInfo;
    SignaturePlacement placement;
};

// The certificate's key in xmlsec1's form, built once per loaded certificate and lent to
// every signature made with it.
class SigningKey;

// Initialises xmlsec1 once per process (OpenSSL providers first, base64 on one line, no line
// feeds between elements, the library's errors captured per thread). Every user of xmlsec1 in
// the process calls this before its first call into the library.
void EnsureXmlSecInitialized();

// On this thread, lets xmlsec1's own signing context compute the signature values instead of
// the signer's direct canonicalisation and digest: the tests compare both, byte for byte.
void UseXmlSecSigningContextForTesting(bool use);

class XmlSigner {
public:
    // Raises EBaltrixSignatureError when the certificate has no key, xmlsec1 rejects it, or
    // the transform selection is outside 0 to 3.
    XmlSigner(CertificatePtr certificate, XmlSignatureOptions options);
    ~XmlSigner();
    XmlSigner(const XmlSigner&) = delete;
    XmlSigner& operator=(const XmlSigner&) = delete;

    const XmlSignatureOptions& Options() const noexcept { return options_; }

    // The whole document with the signature of the element whose Id attribute is idValue
    // (empty: the options' element, signed as the whole document). The XML declaration is
    // kept when the text had one.
    std::string Sign(std::string_view xml, std::string_view idValue) const;
    // The whole document with a signature for each Id value, made in the order given: list the
    // inner elements before those that contain them (every InfRps, then the LoteRps).
    std::string SignEach(std::string_view xml, std::span<const std::string> idValues) const;
    // Signs element (of document, with idValue in its Id attribute) inside document itself
    // and returns the Signature element. Nothing is parsed or serialised: a caller signing
    // every RPS of a batch locates them once and keeps one document for all signatures.
    xml::Node SignElement(xml::Document& document, const xml::Node& element,
                          std::string_view idValue) const;

private:
    std::shared_ptr<SigningKey> key_;
    XmlSignatureOptions options_;
};

}  // namespace kvo::baltrix
