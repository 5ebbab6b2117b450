// The signer's settings turned into XML-DSig options, the certificate they select, and the
// enveloped signature of one element kind of a document.
#include "platform/selvano/selvano.h"

#include <string>
#include <vector>

#include "platform/baltrix/settings.h"
#include "platform/rtl/strings.h"
#include "platform/selvano/selvano_internal.h"
#include "platform/xml/xml_document.h"

namespace kvo {
namespace selvano {
namespace {

// Accepts 0 to last, both included, and returns the value unchanged so that the check can sit
// inside an expression.
int Checked(int value, int last, const char* setting) {
    if (value < 0 || value > last) {
        throw ESelvanoError("Valor inválido para " + std::string(setting) + ": " +
                            std::to_string(value));
    }
    return value;
}

// Only the first character decides: "//Rps" is an XPath, while "ns:Rps" is a plain name that is
// later cut to its local part.
bool IsXPath(const std::string& name) {
    return !name.empty() && (name.front() == '/' || name.front() == '(');
}

// The local part of a name given as "prefix:name".
std::string LocalPart(const std::string& name) {
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The elements of the ElementName kind, in document order.
std::vector<xml::Node> ElementsOfKind(const xml::Document& document, const std::string& name) {
    std::vector<xml::Node> found;
    // No name stands for the document element, so the result then holds one node without a query.
    if (name.empty()) {
        found.push_back(document.DocumentElement());
        return found;
    }
    if (IsXPath(name)) {
        try {
            for (const xml::Node& node : document.SelectNodes(name)) {
                // An XPath may also select attributes or text, which cannot be signed as elements,
                // so those nodes are dropped.
                if (node.NodeType() == xml::NodeKind::Element) found.push_back(node);
            }
        } catch (const rtl::Exception& e) {
            throw ESelvanoError("Elemento a assinar inválido (" + name + "): " + e.Message());
        }
        return found;
    }
    // The prefix is dropped and no namespace is compared, so "a:Rps" also finds "b:rps".
    const std::string local = LocalPart(name);
    for (const xml::Node& node : document.SelectNodes("//*")) {
        if (rtl::SameText(node.LocalName(), local)) found.push_back(node);
    }
    return found;
}

// An XPath that selects exactly element, by the positions of it and its ancestors among
// their sibling elements.
std::string PositionalPath(const xml::Node& element) {
    std::string path;
    for (xml::Node node = element; node && node.NodeType() == xml::NodeKind::Element;
         node = node.ParentNode()) {
        int position = 1;
        for (xml::Node s = node.PreviousSibling(); s; s = s.PreviousSibling()) {
            // The XPath step * counts only elements, so text and comments between siblings must
            // not move the position.
            if (s.NodeType() == xml::NodeKind::Element) ++position;
        }
        path = "/*[" + std::to_string(position) + "]" + path;
    }
    return path;
}

// Raises unless target is a node of rpsPath or lies inside one.
void CheckInsideRps(const xml::Document& document, const xml::Node& target, const std::string& rpsPath) {
    // Walks from target up through its ancestors and returns at the first one that rpsPath
    // selects, so target itself counts. A path that selects nothing always ends in the error. Both
    // sides must come from the same parsed document.
    xml::NodeList rps;
    try {
        rps = document.SelectNodes(rpsPath);
    } catch (const rtl::Exception& e) {
        throw ESelvanoError("Caminho do nó do RPS inválido (" + rpsPath + "): " + e.Message());
    }
    for (xml::Node node = target; node && node.NodeType() == xml::NodeKind::Element; node = node.ParentNode()) {
        for (const xml::Node& r : rps)
            if (r == node) return;
    }
    throw ESelvanoError("O elemento a assinar não está no nó do RPS (" + rpsPath + ")");
}

// The element whose Id attribute (any namespace) is id, or a null node.
xml::Node ElementWithId(const xml::Document& document, const std::string& attribute, const std::string& id) {
    // When several elements carry the same Id, the first one found is returned.
    for (const xml::Node& node : document.SelectNodes("//*")) {
        if (node.HasAttribute(attribute) && node.GetAttribute(attribute) == id) return node;
    }
    return {};
}

}  // namespace

// Called from catch blocks whose callers go on to use the document, so it must never return.
void FailInvalidXml(const std::exception& e) {
    throw ESelvanoError("XML inválido para assinatura: " + std::string(e.what()));
}

baltrix::CertificatePtr SelectedCertificate(const TkvoSelvano& signer) {
    // Password, store folder, module and PIN are all copied whatever the kind;
    // LoadSelectedCertificate decides which of them count.
    baltrix::CertificateSelection selection;
    // The path wins over the store for every kind but the smart card.
    selection.kind = signer.CertificateKind() == kCertificateKindSmartCard ? kCertificateKindSmartCard
                                                                           : kCertificateKindFile;
    // Callers pass the whole text of a name list, line break included.
    selection.name = rtl::Trim(signer.CertificateName());
    selection.path = signer.CertificatePath();
    selection.password = signer.CertificatePassword();
    selection.storeFolder = signer.CertificateStoreFolder();
    selection.smartCardModule = signer.SmartCardModule();
    selection.pin = signer.PinCode();
    return baltrix::LoadSelectedCertificate(selection);
}

baltrix::XmlSignatureOptions SignatureOptions(const TkvoSelvano& signer) {
    baltrix::XmlSignatureOptions options;
    // Checked runs before the comparison, so a number such as 2 raises instead of falling silently
    // into the SHA-1 branch.
    options.signatureMethod =
        Checked(signer.SignatureAlgorithm(), 1, "o algoritmo de assinatura") == 1
            ? baltrix::SignatureMethod::RsaSha256
            : baltrix::SignatureMethod::RsaSha1;
    options.digestMethod = Checked(signer.DigestAlgorithm(), 1, "o algoritmo de digest") == 1
                               ? baltrix::DigestMethod::Sha256
                               : baltrix::DigestMethod::Sha1;
    // Only type 3 gives exclusive canonicalisation here. Type 2 gets the inclusive one, which
    // SignWsSecurity then replaces.
    options.canonicalization = Checked(signer.SecurityType(), kSecurityXmlExclusive,
                                       "o tipo de segurança") == kSecurityXmlExclusive
                                   ? baltrix::Canonicalization::Exclusive
                                   : baltrix::Canonicalization::Inclusive;
    // The two flags together form the highest value allowed, so the range check admits each
    // combination of them, none included.
    options.transforms =
        Checked(signer.AllowedTransforms(), baltrix::kTransformEnveloped | baltrix::kTransformC14N,
                "as transformações permitidas");
    // The values act as bits: 1 adds the key value, 2 the subject name and 3 both.
    const int additional =
        Checked(signer.AdditionalData(), kAdditionalDataBoth, "os dados adicionais");
    options.keyInfo.certificate = true;
    options.keyInfo.keyValue = (additional & kAdditionalDataKeyValue) != 0;
    options.keyInfo.subjectName = (additional & kAdditionalDataSubjectName) != 0;
    options.idAttribute = signer.IdAttribute().empty() ? "Id" : signer.IdAttribute();
    return options;
}

}  // namespace selvano

// Chooses between three routes: the WS-Security profile, one element by its Id, or the whole
// document with a signature placed by element name. On the last two, the document parsed here only
// serves to find and check nodes; the signer is given the original text.
std::string TkvoSelvano::SignXml(const std::string& xml, const std::string& reference) const {
    if (rtl::SameText(elementName_, selvano::kWsSecurityElement) ||
        securityType_ == selvano::kSecurityWs) {
        return selvano::SignWsSecurity(*this, xml);
    }
    // Built before the document is parsed, so a setting out of range is reported ahead of problems
    // in the XML.
    baltrix::XmlSignatureOptions options = selvano::SignatureOptions(*this);
    const std::string id = rtl::Trim(reference);
    const bool byId = !id.empty() && !rtl::SameText(id, selvano::kNoReference);
    // Without an RPS path there is nothing to check here, so the text goes straight to the signer,
    // which looks up the Id itself.
    if (byId && rpsNodePath_.empty()) {
        return baltrix::XmlSigner(selvano::SelectedCertificate(*this), options).Sign(xml, id);
    }

    xml::Document document;
    try {
        document.Load(xml);
    } catch (const rtl::Exception& e) {
        selvano::FailInvalidXml(e);
    }
    if (!document.DocumentElement()) throw ESelvanoError("XML vazio: nada a assinar");
    if (byId) {
        // Uses the attribute name from the options, so the check and the signer look for the Id
        // under the same name.
        const xml::Node target = selvano::ElementWithId(document, options.idAttribute, id);
        if (!target) {
            throw ESelvanoError("Elemento a assinar não encontrado: " + options.idAttribute + " \"" + id +
                                "\"");
        }
        selvano::CheckInsideRps(document, target, rpsNodePath_);
        return baltrix::XmlSigner(selvano::SelectedCertificate(*this), options).Sign(xml, id);
    }

    // Signed as a whole; the element of the kind only decides where the signature goes.
    const std::vector<xml::Node> elements = selvano::ElementsOfKind(document, elementName_);
    if (elements.empty()) {
        throw ESelvanoError("Elemento a assinar não encontrado: " + elementName_);
    }
    // Several matches are refused because nothing here could tell which one should decide the
    // place of the signature.
    if (elements.size() > 1) {
        throw ESelvanoError("Foram encontrados " + std::to_string(elements.size()) + " elementos " +
                            elementName_ + "; informe o Id do elemento a assinar");
    }
    const xml::Node element = elements.front();
    if (!rpsNodePath_.empty()) selvano::CheckInsideRps(document, element, rpsNodePath_);
    const xml::Node parent = element.ParentNode();
    // The parent of the document element is not an element, so in that case the placement keeps
    // its default.
    if (parent && parent.NodeType() == xml::NodeKind::Element) {
        options.placement = {baltrix::SignaturePlacement::Kind::SelectedEnd,
                             selvano::PositionalPath(parent)};
    }
    // An empty reference asks for the whole document to be signed; the element found above has
    // only set the placement.
    return baltrix::XmlSigner(selvano::SelectedCertificate(*this), options).Sign(xml, {});
}

std::string TkvoSelvano::SignXmlEach(const std::string& xml,
                                     const std::vector<std::string>& references) const {
    // The same test that sends SignXml to the WS-Security profile, which signs the Body and takes
    // no list of Ids.
    if (rtl::SameText(elementName_, selvano::kWsSecurityElement) ||
        securityType_ == selvano::kSecurityWs) {
        throw ESelvanoError("A assinatura WS-Security não assina elementos por Id");
    }
    std::vector<std::string> ids;
    ids.reserve(references.size());
    for (const std::string& reference : references) {
        std::string id = rtl::Trim(reference);
        // In SignXml such a reference means the whole document; in a list it would be ambiguous,
        // so it raises.
        if (id.empty() || rtl::SameText(id, selvano::kNoReference)) {
            throw ESelvanoError("Id vazio na lista de elementos a assinar");
        }
        ids.push_back(std::move(id));
    }
    // The whole list is checked before the certificate is loaded, so one bad entry stops the call
    // before any signature is made. The order of ids is kept, since a signature added inside an
    // element changes what an outer signature covers.
    return baltrix::XmlSigner(selvano::SelectedCertificate(*this), selvano::SignatureOptions(*this))
        .SignEach(xml, ids);
}

}  // namespace kvo
