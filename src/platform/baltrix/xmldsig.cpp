// Enveloped XML signatures over xmlsec1, libxml2 and OpenSSL.
//
// xmlsec1 builds the Signature template and writes KeyInfo. The digest and the signature
// value are computed here: libxml2's canonical form of the node set is streamed into the
// OpenSSL digest, which is what xmlsec1's signing context does too, without its XPointer
// evaluation, node-set algebra and transform buffers for every signature (the tests prove
// both write the same bytes).
//
// libxml2 canonicalises by walking every node of the document it is given and asking whether
// it belongs to the node set, so signing every RPS of a batch in place would cost the size of
// the batch for each signature. It is therefore given a document that holds the signed
// element alone, while the element keeps its real ancestors, whose namespace declarations and
// xml:* attributes canonicalisation inherits: the result is the canonical form in place, at
// the cost of the element. (xmlsec1's own context, kept for the tests, signs in a small
// document made of copies of the element and its ancestors instead.)
#include "platform/baltrix/xmldsig.h"

#include <libxml/c14n.h>
#include <libxml/globals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keys.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::baltrix {
namespace {

[[noreturn]] void Fail(const std::string& message) {
    ERR_clear_error();
    throw EBaltrixSignatureError(message);
}

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
const char* C(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// ---- the library's messages ---------------------------------------------------------------

// The messages xmlsec1 and libxml2 report on this thread while a signature is being made.
thread_local std::vector<std::string>* tMessages = nullptr;

void Collect(std::string message) {
    message = rtl::Trim(message);
    if (message.empty()) return;
    if (!tMessages->empty() && tMessages->back() == message) return;
    tMessages->push_back(std::move(message));
}

void OnXmlSecError(const char* file, int line, const char* func, const char* errorObject,
                   const char* errorSubject, int reason, const char* msg) {
    if (tMessages == nullptr) {
        xmlSecErrorsDefaultCallback(file, line, func, errorObject, errorSubject, reason, msg);
        return;
    }
    // A failure is reported again by every caller up the stack; the first report says why.
    if (reason == XMLSEC_ERRORS_R_XMLSEC_FAILED && !tMessages->empty()) return;
    std::string text = func ? func : "";
    for (xmlSecSize i = 0; xmlSecErrorsGetMsg(i) != nullptr; ++i) {
        if (xmlSecErrorsGetCode(i) == reason) {
            text += (text.empty() ? "" : ": ") + std::string(xmlSecErrorsGetMsg(i));
            break;
        }
    }
    if (msg != nullptr && *msg != '\0' && std::string_view(msg) != "details=NULL") {
        text += (text.empty() ? "" : ": ") + std::string(msg);
    }
    Collect(std::move(text));
}

void OnXmlError(void*, xmlErrorPtr error) {
    if (error != nullptr && error->message != nullptr && error->level >= XML_ERR_ERROR) {
        Collect(error->message);
    }
}

// For its lifetime, this thread's xmlsec1 and libxml2 messages are kept for the error raised
// when the operation fails, instead of reaching standard error.
class MessageCapture {
public:
    MessageCapture()
        : saved_(tMessages),
          savedHandler_(xmlStructuredError),
          savedContext_(xmlStructuredErrorContext) {
        tMessages = &messages_;
        xmlSetStructuredErrorFunc(nullptr, &OnXmlError);
    }
    ~MessageCapture() {
        xmlSetStructuredErrorFunc(savedContext_, savedHandler_);
        tMessages = saved_;
        ERR_clear_error();
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    [[noreturn]] void Fail(const std::string& reason) const {
        std::string text = reason;
        if (!messages_.empty()) text += ": " + rtl::JoinStrings(messages_, "; ");
        baltrix::Fail(text);
    }

private:
    std::vector<std::string> messages_;
    std::vector<std::string>* saved_;
    xmlStructuredErrorFunc savedHandler_;
    void* savedContext_;
};

// ---- small libxml2 helpers ----------------------------------------------------------------

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

bool IsElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

// Every element of the tree below (and including) root, in document order, without recursion.
template <typename Visit>
void ForEachElement(xmlNodePtr root, Visit visit) {
    xmlNodePtr node = root;
    while (node != nullptr) {
        if (IsElement(node)) visit(node);
        if (IsElement(node) && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (node != nullptr && node != root && node->next == nullptr) node = node->parent;
        if (node == nullptr || node == root) break;
        node = node->next;
    }
}

bool IsAncestorOrSelf(const xmlNode* ancestor, const xmlNode* node) {
    for (; node != nullptr; node = node->parent) {
        if (node == ancestor) return true;
    }
    return false;
}

// The attribute an Id lives in: unprefixed, or in the namespace ns when one is given.
xmlAttrPtr IdAttributeOf(xmlNodePtr element, const std::string& name, const std::string& ns) {
    return xmlHasNsProp(element, X(name), ns.empty() ? nullptr : X(ns));
}

std::string AttributeValue(xmlAttrPtr attr) {
    xmlChar* value = xmlNodeListGetString(attr->doc, attr->children, 1);
    std::string text = C(value);
    xmlFree(value);
    return text;
}

void RegisterId(xmlDocPtr doc, xmlAttrPtr attr, const std::string& value) {
    if (xmlGetID(doc, X(value)) == attr) return;
    if (xmlAddID(nullptr, doc, X(value), attr) == nullptr) {
        Fail("Não foi possível registrar o Id \"" + value + "\" para a assinatura");
    }
}

// The line-feed text nodes the template functions put between elements (empty once the line
// feed is set to nothing): the signature is written on one line.
void RemoveBlankText(xmlNodePtr node) {
    for (xmlNodePtr child = node->children; child != nullptr;) {
        xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else if (IsElement(child)) {
            RemoveBlankText(child);
        }
        child = next;
    }
}

// ---- xmlsec1 set-up -----------------------------------------------------------------------

xmlSecTransformId SignatureTransform(SignatureMethod method) {
    return method == SignatureMethod::RsaSha256 ? xmlSecTransformRsaSha256Id
                                                : xmlSecTransformRsaSha1Id;
}

xmlSecTransformId DigestTransform(DigestMethod method) {
    return method == DigestMethod::Sha256 ? xmlSecTransformSha256Id : xmlSecTransformSha1Id;
}

xmlSecTransformId C14NTransform(Canonicalization c14n) {
    return c14n == Canonicalization::Exclusive ? xmlSecTransformExclC14NId
                                               : xmlSecTransformInclC14NId;
}

}  // namespace

void EnsureXmlSecInitialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Before xmlsec1's OpenSSL set-up, so that old PFX encryptions stay available.
        LoadOpenSslProviders();
        std::vector<std::string> messages;
        tMessages = &messages;
        bool ready = xmlSecInit() >= 0 && xmlSecCheckVersion() == 1 &&
                     xmlSecCryptoAppInit(nullptr) >= 0 && xmlSecCryptoInit() >= 0;
        // The set-up installs the library's default error callback: ours goes after it.
        xmlSecErrorsSetCallback(&OnXmlSecError);
        tMessages = nullptr;
        if (!ready) {
            Fail("Não foi possível inicializar o xmlsec1: " + rtl::JoinStrings(messages, "; "));
        }
        // One line for every base64 value (0 would make the certificate writer fail) and no
        // line feeds around the values xmlsec1 writes: the signature stays on one line.
        xmlSecBase64SetDefaultLineSize(1 << 20);
        xmlSecSetDefaultLineFeed(reinterpret_cast<const xmlChar*>(""));
    });
}

// ---- the key ------------------------------------------------------------------------------

class SigningKey {
public:
    explicit SigningKey(const LoadedCertificate& certificate)
        : subject_(certificate.subject), pkey_(certificate.key) {
        MessageCapture capture;
        if (!certificate.key || !certificate.certificate) {
            capture.Fail("Certificado sem chave privada para assinatura");
        }
        key_ = xmlSecKeyCreate();
        if (key_ == nullptr) capture.Fail("Falha ao preparar a chave de assinatura");
        EVP_PKEY* pkey = certificate.key.get();
        EVP_PKEY_up_ref(pkey);
        xmlSecKeyDataPtr value = xmlSecOpenSSLEvpKeyAdopt(pkey);
        if (value == nullptr) {
            EVP_PKEY_free(pkey);
            capture.Fail("Chave do certificado não suportada para assinatura");
        }
        if (xmlSecKeySetValue(key_, value) < 0) {
            xmlSecKeyDataDestroy(value);
            capture.Fail("Falha ao preparar a chave de assinatura");
        }
        // Only the signer's own certificate, so that X509Data carries one X509Certificate
        // whatever chain the PFX holds.
        xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(key_, xmlSecKeyDataX509Id);
        if (x509 == nullptr) capture.Fail("Falha ao preparar o certificado de assinatura");
        for (auto adopt : {&xmlSecOpenSSLKeyDataX509AdoptKeyCert,
                           &xmlSecOpenSSLKeyDataX509AdoptCert}) {
            X509* cert = certificate.certificate.get();
            X509_up_ref(cert);
            if (adopt(x509, cert) < 0) {
                X509_free(cert);
                capture.Fail("Falha ao preparar o certificado de assinatura");
            }
        }
    }
    ~SigningKey() {
        if (key_ != nullptr) xmlSecKeyDestroy(key_);
    }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The key is lent to one signing context at a time.
    std::mutex& Mutex() { return mutex_; }
    xmlSecKeyPtr Raw() const { return key_; }
    // The certificate's subject, RFC 2253 form.
    const std::string& Subject() const { return subject_; }
    // The private key itself, for the signature value.
    EVP_PKEY* PrivateKey() const { return pkey_.get(); }

private:
    xmlSecKeyPtr key_ = nullptr;
    std::string subject_;
    std::shared_ptr<EVP_PKEY> pkey_;
    std::mutex mutex_;
};

namespace {

// One xmlsec1 key per loaded certificate while that certificate lives; the certificate cache
// decides how long that is.
std::shared_ptr<SigningKey> SigningKeyFor(const CertificatePtr& certificate) {
    struct Entry {
        std::weak_ptr<const LoadedCertificate> owner;
        std::shared_ptr<SigningKey> key;
    };
    static std::mutex mutex;
    static std::map<const LoadedCertificate*, Entry> keys;

    std::lock_guard lock(mutex);
    std::erase_if(keys, [](const auto& item) { return item.second.owner.expired(); });
    auto found = keys.find(certificate.get());
    if (found != keys.end()) return found->second.key;
    auto key = std::make_shared<SigningKey>(*certificate);
    keys.emplace(certificate.get(), Entry{certificate, key});
    return key;
}


// ---- the signature values -----------------------------------------------------------------

// Which library computes a signature's values: ours (the default) or xmlsec1's own signing
// context, kept to prove in the tests that both write the same bytes.
thread_local bool tXmlSecValues = false;

// What a reference or SignedInfo covers: the subtree of apex (the whole document when apex is
// null), without the subtree of excluded (the signature an enveloped transform removes).
struct NodeSubset {
    const xmlNode* apex = nullptr;
    const xmlNode* excluded = nullptr;
};

// libxml2 asks this for every node, attribute and namespace node of the document; attributes
// and namespace nodes belong to the element given as parent.
int IsInSubset(void* data, xmlNodePtr node, xmlNodePtr parent) {
    const auto* subset = static_cast<const NodeSubset*>(data);
    if (node == nullptr) return 0;
    const xmlNode* at = node;
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) at = parent;
    if (node->type == XML_COMMENT_NODE) return 0;
    for (; at != nullptr; at = at->parent) {
        if (at == subset->excluded) return 0;
        if (at == subset->apex) return 1;
    }
    return subset->apex == nullptr ? 1 : 0;
}

// The canonical form of subset, fed to an OpenSSL digest (or signature) context as it is
// written, without comments.
class CanonicalStream {
public:
    using Update = int (*)(EVP_MD_CTX*, const void*, size_t);
    CanonicalStream(EVP_MD_CTX* ctx, Update update) : ctx_(ctx), update_(update) {}

    // The subtree of apex, without excluded's, canonicalised where it stands: libxml2 walks
    // every node of the document it is given, so it is given a document that holds apex
    // alone, while apex keeps its real ancestors (and, through them, the namespaces and
    // xml:* attributes canonicalisation inherits). The tree is as it was when this returns.
    bool WriteSubtree(xmlNodePtr apex, const xmlNode* excluded, Canonicalization c14n) {
        DocPtr view(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")), &xmlFreeDoc);
        if (!view) throw std::bad_alloc();
        struct Restore {
            xmlDocPtr view;
            xmlNodePtr apex;
            xmlNodePtr next;
            ~Restore() {
                apex->next = next;
                view->children = view->last = nullptr;
            }
        } restore{view.get(), apex, apex->next};
        apex->next = nullptr;
        view->children = view->last = apex;
        return Write(view.get(), NodeSubset{apex, excluded}, c14n);
    }

    bool Write(xmlDocPtr doc, const NodeSubset& subset, Canonicalization c14n) {
        xmlOutputBufferPtr out = xmlOutputBufferCreateIO(&CanonicalStream::OnWrite, nullptr, this, nullptr);
        if (out == nullptr) return false;
        const int mode = c14n == Canonicalization::Exclusive ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0;
        const int written = xmlC14NExecute(doc, &IsInSubset, const_cast<NodeSubset*>(&subset), mode,
                                           nullptr, 0, out);
        const int closed = xmlOutputBufferClose(out);
        return written >= 0 && closed >= 0 && ok_;
    }

private:
    static int OnWrite(void* self, const char* buffer, int length) {
        auto* stream = static_cast<CanonicalStream*>(self);
        if (length > 0 && stream->update_(stream->ctx_, buffer, static_cast<size_t>(length)) != 1) {
            stream->ok_ = false;
            return -1;
        }
        return length;
    }

    EVP_MD_CTX* ctx_;
    Update update_;
    bool ok_ = true;
};

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string Base64(const unsigned char* bytes, size_t size) {
    std::string text(4 * ((size + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                       static_cast<int>(size));
    text.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return text;
}

// ---- one document -------------------------------------------------------------------------

// Where one signature goes: appended to parent, or right after `after` (a child of parent).
struct Position {
    xmlNodePtr parent = nullptr;
    xmlNodePtr after = nullptr;
};

// A parsed document and what signing its elements needs, looked up once for all of them.
class SigningSession {
public:
    SigningSession(std::string_view xml, const XmlSignatureOptions& options, SigningKey& key,
                   const MessageCapture& capture)
        : options_(options), key_(key), capture_(capture), document_(owned_) {
        try {
            owned_.Load(xml);
        } catch (const rtl::Exception& e) {
            Fail("XML inválido para assinatura: " + e.Message());
        }
        doc_ = document_.Raw();
        if (xmlDocGetRootElement(doc_) == nullptr) Fail("XML vazio: nada a assinar");
    }

    // Signs in a document the caller holds, which is neither parsed nor serialised here.
    SigningSession(xml::Document& document, const XmlSignatureOptions& options, SigningKey& key,
                   const MessageCapture& capture)
        : options_(options), key_(key), capture_(capture), document_(document) {
        doc_ = document_.Raw();
        if (doc_ == nullptr || xmlDocGetRootElement(doc_) == nullptr) {
            Fail("XML vazio: nada a assinar");
        }
    }

    // Finds every element to sign, raising before anything is signed when one is missing or
    // ambiguous.
    std::vector<xmlNodePtr> Locate(std::span<const std::string> idValues) {
        std::unordered_map<std::string, std::vector<xmlNodePtr>> found;
        for (const std::string& value : idValues) found.try_emplace(value);
        ForEachElement(xmlDocGetRootElement(doc_), [&](xmlNodePtr element) {
            if (xmlAttrPtr attr = IdOf(element)) {
                auto wanted = found.find(AttributeValue(attr));
                if (wanted != found.end()) wanted->second.push_back(element);
            }
        });
        std::vector<xmlNodePtr> elements;
        for (const std::string& value : idValues) {
            const std::vector<xmlNodePtr>& matches = found[value];
            if (matches.empty()) {
                Fail("Elemento a assinar não encontrado: nenhum elemento com o atributo " +
                     options_.idAttribute + " igual a \"" + value + "\"");
            }
            if (matches.size() > 1) {
                Fail("Id duplicado: " + std::to_string(matches.size()) +
                     " elementos com o atributo " + options_.idAttribute + " igual a \"" + value +
                     "\"; a assinatura seria ambígua");
            }
            elements.push_back(matches.front());
        }
        return elements;
    }

    // The element named by the options, for a signature of the whole document.
    xmlNodePtr LocateByName() {
        xmlNodePtr root = xmlDocGetRootElement(doc_);
        if (options_.elementName.empty()) return root;
        std::vector<xmlNodePtr> matches;
        ForEachElement(root, [&](xmlNodePtr element) {
            if (options_.elementName == C(element->name)) matches.push_back(element);
        });
        if (matches.empty()) Fail("Elemento a assinar não encontrado: " + options_.elementName);
        if (matches.size() > 1) {
            Fail("Foram encontrados " + std::to_string(matches.size()) + " elementos " +
                 options_.elementName + "; informe o Id do elemento a assinar");
        }
        return matches.front();
    }

    // Signs element; an empty idValue signs the whole document. Returns the Signature element.
    xmlNodePtr Sign(xmlNodePtr element, const std::string& idValue) {
        const bool wholeDocument = idValue.empty();
        // Verifiers resolve "#value" as the XPointer id('value'): an apostrophe breaks the
        // expression and white space splits it into several Ids.
        if (!wholeDocument && idValue.find_first_of("' \t\r\n") != std::string::npos) {
            Fail("Falha na assinatura do XML: o Id \"" + idValue +
                 "\" tem apóstrofo ou espaço e não pode ser referenciado");
        }
        Position position = PositionFor(element);
        const bool inside =
            wholeDocument || IsAncestorOrSelf(element, position.parent);
        if (inside && (options_.transforms & kTransformEnveloped) == 0) {
            Fail("A assinatura fica dentro do conteúdo assinado e exige a transformação "
                 "enveloped-signature");
        }
        // Our canonicalisation walks the signed subtree alone, wherever it stands.
        if (!tXmlSecValues) {
            return SignAt(doc_, position, wholeDocument ? std::string() : "#" + idValue,
                          wholeDocument ? nullptr : element);
        }
        // xmlsec1's walks the whole document: in a small document when the signature goes on
        // the element's line of ancestors (or into the element), where that document has a
        // copy of its place.
        if (!wholeDocument && (position.parent == element ||
                               IsAncestorOrSelf(position.parent, element->parent))) {
            return SignIsolated(element, idValue, position);
        }
        return SignInPlace(element, idValue, position);
    }

    std::string Xml() const { return document_.Xml(); }

private:
    [[noreturn]] void Fail(const std::string& reason) const { capture_.Fail(reason); }

    xmlAttrPtr IdOf(xmlNodePtr element) const {
        return IdAttributeOf(element, options_.idAttribute, options_.idAttributeNamespace);
    }

    Position PositionFor(xmlNodePtr element) {
        using Kind = SignaturePlacement::Kind;
        const SignaturePlacement& placement = options_.placement;
        switch (placement.kind) {
            case Kind::ParentEnd:
                return {IsElement(element->parent) ? element->parent : element, nullptr};
            case Kind::ElementEnd:
                return {element, nullptr};
            case Kind::AfterSibling:
                if (IsElement(element->parent)) {
                    for (xmlNodePtr s = element->parent->children; s != nullptr; s = s->next) {
                        if (s != element && IsElement(s) && placement.target == C(s->name)) {
                            return {element->parent, s};
                        }
                    }
                }
                Fail("Não foi possível posicionar a assinatura: elemento " + placement.target +
                     " não encontrado ao lado do elemento assinado");
            case Kind::SelectedEnd:
                return {SelectedAnchor(element), nullptr};
        }
        Fail("Posição de assinatura desconhecida");
    }

    // The XPath is evaluated once per document: the signatures placed meanwhile are not
    // what it is meant to select.
    xmlNodePtr SelectedAnchor(xmlNodePtr element) {
        if (!selectedLoaded_) {
            try {
                for (const xml::Node& node : document_.SelectNodes(options_.placement.target)) {
                    if (IsElement(node.Raw())) {
                        selectedOrder_.push_back(node.Raw());
                        selected_.insert(node.Raw());
                    }
                }
            } catch (const rtl::Exception& e) {
                Fail("Posição de assinatura inválida (" + options_.placement.target +
                     "): " + e.Message());
            }
            selectedLoaded_ = true;
        }
        if (selectedOrder_.empty()) {
            Fail("Não foi possível posicionar a assinatura: nada encontrado em " +
                 options_.placement.target);
        }
        if (IsElement(element->parent) && selected_.contains(element->parent)) {
            return element->parent;
        }
        for (xmlNodePtr node = element; IsElement(node); node = node->parent) {
            if (selected_.contains(node)) return node;
        }
        return selectedOrder_.front();
    }

    void FillSubjectName(xmlNodePtr signature) const {
        ForEachElement(signature, [&](xmlNodePtr element) {
            const bool subjectName = std::string_view(C(element->name)) == "X509SubjectName";
            if (subjectName && element->children == nullptr) {
                xmlNodeAddContent(element, X(key_.Subject()));
            }
        });
    }

    // Builds the template inside doc at position and signs it with the lent key; signed_ is
    // the element the reference names (null: the whole document, URI "").
    xmlNodePtr SignAt(xmlDocPtr doc, const Position& position, const std::string& uri,
                      xmlNodePtr signed_) {
        const xmlSecTransformId c14n = C14NTransform(options_.canonicalization);
        xmlNodePtr signature = xmlSecTmplSignatureCreate(
            doc, c14n, SignatureTransform(options_.signatureMethod), nullptr);
        if (signature == nullptr) Fail("Falha ao criar o modelo de assinatura");
        if (position.after != nullptr) {
            xmlAddNextSibling(position.after, signature);
        } else {
            xmlAddChild(position.parent, signature);
        }
        xmlNodePtr reference = xmlSecTmplSignatureAddReference(
            signature, DigestTransform(options_.digestMethod), nullptr, X(uri), nullptr);
        bool built = reference != nullptr;
        if (built && (options_.transforms & kTransformEnveloped) != 0) {
            built = xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) != nullptr;
        }
        if (built && (options_.transforms & kTransformC14N) != 0) {
            built = xmlSecTmplReferenceAddTransform(reference, c14n) != nullptr;
        }
        const bool x509 = options_.keyInfo.certificate || options_.keyInfo.subjectName;
        if (built && (options_.keyInfo.keyValue || x509)) {
            xmlNodePtr keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
            built = keyInfo != nullptr;
            if (built && options_.keyInfo.keyValue) {
                built = xmlSecTmplKeyInfoAddKeyValue(keyInfo) != nullptr;
            }
            if (built && x509) {
                xmlNodePtr data = xmlSecTmplKeyInfoAddX509Data(keyInfo);
                built = data != nullptr;
                if (built && options_.keyInfo.subjectName) {
                    built = xmlSecTmplX509DataAddSubjectName(data) != nullptr;
                }
                if (built && options_.keyInfo.certificate) {
                    built = xmlSecTmplX509DataAddCertificate(data) != nullptr;
                }
            }
        }
        if (!built) Fail("Falha ao criar o modelo de assinatura");
        RemoveBlankText(signature);

        if (tXmlSecValues) {
            SignWithXmlSec(signature);
        } else {
            WriteValues(doc, signature, reference, signed_);
        }
        // xmlsec1 leaves the template's X509SubjectName empty; KeyInfo is not signed, so it is
        // filled in afterwards.
        if (options_.keyInfo.subjectName) FillSubjectName(signature);
        return signature;
    }

    // xmlsec1's signing context computes the digest, the signature value and KeyInfo.
    void SignWithXmlSec(xmlNodePtr signature) {
        xmlSecDSigCtx ctx;
        if (xmlSecDSigCtxInitialize(&ctx, nullptr) < 0) {
            Fail("Falha ao preparar o contexto de assinatura");
        }
        ctx.enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
        // Lent, not given: the context would destroy it.
        ctx.signKey = key_.Raw();
        const bool signedOk =
            xmlSecDSigCtxSign(&ctx, signature) >= 0 && ctx.status == xmlSecDSigStatusSucceeded;
        ctx.signKey = nullptr;
        xmlSecDSigCtxFinalize(&ctx);
        if (!signedOk) Fail("Falha na assinatura do XML");
    }

    // The same values computed here: the template holds one reference, whose node set is
    // known (the signed element, or the whole document), so the canonical forms are written
    // straight into the digests, without the XPointer evaluation, node-set algebra and
    // transform buffers xmlsec1 goes through for every signature. The canonicalisation is
    // libxml2's, as xmlsec1's is; KeyInfo is still written by xmlsec1.
    void WriteValues(xmlDocPtr doc, xmlNodePtr signature, xmlNodePtr reference,
                     xmlNodePtr element) {
        if (EVP_PKEY_get_base_id(key_.PrivateKey()) != EVP_PKEY_RSA) {
            Fail("Falha na assinatura do XML: a chave do certificado não é RSA, exigida pelo "
                 "método de assinatura");
        }
        const bool enveloped = (options_.transforms & kTransformEnveloped) != 0;
        // Without a canonicalization transform the node set becomes octets by inclusive
        // Canonical XML 1.0, the standard's default.
        const Canonicalization referenceC14n = (options_.transforms & kTransformC14N) != 0
                                                   ? options_.canonicalization
                                                   : Canonicalization::Inclusive;
        const EVP_MD* digestMd = options_.digestMethod == DigestMethod::Sha256 ? EVP_sha256() : EVP_sha1();
        const EVP_MD* signatureMd =
            options_.signatureMethod == SignatureMethod::RsaSha256 ? EVP_sha256() : EVP_sha1();

        MdCtxPtr digestCtx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestSize = 0;
        const xmlNode* excluded = enveloped ? signature : nullptr;
        CanonicalStream digestStream(digestCtx.get(), &EVP_DigestUpdate);
        if (!digestCtx || EVP_DigestInit_ex(digestCtx.get(), digestMd, nullptr) != 1 ||
            !(element == nullptr
                  ? digestStream.Write(doc, NodeSubset{nullptr, excluded}, referenceC14n)
                  : digestStream.WriteSubtree(element, excluded, referenceC14n)) ||
            EVP_DigestFinal_ex(digestCtx.get(), digest, &digestSize) != 1) {
            Fail("Falha ao calcular o resumo do elemento assinado");
        }
        xmlNodePtr digestValue = xmlSecFindChild(reference, xmlSecNodeDigestValue, xmlSecDSigNs);
        if (digestValue == nullptr) Fail("Falha ao criar o modelo de assinatura");
        xmlNodeSetContent(digestValue, X(Base64(digest, digestSize)));

        xmlNodePtr signedInfo = xmlSecFindChild(signature, xmlSecNodeSignedInfo, xmlSecDSigNs);
        xmlNodePtr signatureValue = xmlSecFindChild(signature, xmlSecNodeSignatureValue, xmlSecDSigNs);
        if (signedInfo == nullptr || signatureValue == nullptr) {
            Fail("Falha ao criar o modelo de assinatura");
        }
        MdCtxPtr signCtx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_PKEY_CTX* keyCtx = nullptr;
        size_t signatureSize = 0;
        CanonicalStream signStream(signCtx.get(), &EVP_DigestSignUpdate);
        if (!signCtx ||
            EVP_DigestSignInit(signCtx.get(), &keyCtx, signatureMd, nullptr, key_.PrivateKey()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) <= 0 ||
            !signStream.WriteSubtree(signedInfo, nullptr, options_.canonicalization) ||
            EVP_DigestSignFinal(signCtx.get(), nullptr, &signatureSize) != 1) {
            Fail("Falha na assinatura do XML");
        }
        std::vector<unsigned char> value(signatureSize);
        if (EVP_DigestSignFinal(signCtx.get(), value.data(), &signatureSize) != 1) {
            Fail("Falha na assinatura do XML");
        }
        xmlNodeSetContent(signatureValue, X(Base64(value.data(), signatureSize)));

        if (xmlNodePtr keyInfo = xmlSecFindChild(signature, xmlSecNodeKeyInfo, xmlSecDSigNs)) {
            xmlSecKeyInfoCtx keyInfoCtx;
            if (xmlSecKeyInfoCtxInitialize(&keyInfoCtx, nullptr) < 0) {
                Fail("Falha ao preparar o contexto de assinatura");
            }
            keyInfoCtx.mode = xmlSecKeyInfoModeWrite;
            // The public half only: the key data writers skip a key whose type is not asked
            // for, and the RSA writer would add the private exponent if asked for "any".
            keyInfoCtx.keyReq.keyType = xmlSecKeyDataTypePublic;
            const bool written = xmlSecKeyInfoNodeWrite(keyInfo, key_.Raw(), &keyInfoCtx) >= 0;
            xmlSecKeyInfoCtxFinalize(&keyInfoCtx);
            if (!written) Fail("Falha na assinatura do XML");
        }
    }

    xmlNodePtr SignInPlace(xmlNodePtr element, const std::string& idValue,
                           const Position& position) {
        if (!idValue.empty()) RegisterId(doc_, IdOf(element), idValue);
        return SignAt(doc_, position, idValue.empty() ? std::string() : "#" + idValue,
                      idValue.empty() ? nullptr : element);
    }

    xmlNodePtr SignIsolated(xmlNodePtr element, const std::string& idValue, const Position& position) {
        DocPtr small(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")), &xmlFreeDoc);
        if (!small) throw std::bad_alloc();

        std::vector<xmlNodePtr> ancestors;
        for (xmlNodePtr node = element->parent; IsElement(node); node = node->parent) {
            ancestors.push_back(node);
        }
        xmlNodePtr copyParent = nullptr;
        Position copyPosition;
        auto attach = [&](xmlNodePtr copy) {
            if (copy == nullptr) throw std::bad_alloc();
            if (copyParent == nullptr) {
                xmlDocSetRootElement(small.get(), copy);
            } else {
                xmlAddChild(copyParent, copy);
            }
        };
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            // The element with its attributes and namespace declarations, no children.
            xmlNodePtr copy = xmlDocCopyNode(*it, small.get(), 2);
            attach(copy);
            if (*it == position.parent) copyPosition.parent = copy;
            copyParent = copy;
        }
        xmlNodePtr copy = xmlDocCopyNode(element, small.get(), 1);
        attach(copy);
        if (position.parent == element) copyPosition.parent = copy;
        RegisterId(small.get(), IdOf(copy), idValue);

        xmlNodePtr signature = SignAt(small.get(), copyPosition, "#" + idValue, copy);
        xmlNodePtr placed = xmlDocCopyNode(signature, doc_, 1);
        if (placed == nullptr) throw std::bad_alloc();
        if (position.after != nullptr) {
            xmlAddNextSibling(position.after, placed);
        } else {
            xmlAddChild(position.parent, placed);
        }
        return placed;
    }

    const XmlSignatureOptions& options_;
    SigningKey& key_;
    const MessageCapture& capture_;
    xml::Document owned_;
    xml::Document& document_;
    xmlDocPtr doc_ = nullptr;
    bool selectedLoaded_ = false;
    std::vector<xmlNodePtr> selectedOrder_;
    std::unordered_set<xmlNodePtr> selected_;
};

}  // namespace

// ---- XmlSigner ----------------------------------------------------------------------------

XmlSigner::XmlSigner(CertificatePtr certificate, XmlSignatureOptions options)
    : options_(std::move(options)) {
    EnsureXmlSecInitialized();
    if (options_.transforms < 0 || options_.transforms > (kTransformEnveloped | kTransformC14N)) {
        Fail("Seleção de transformações inválida: " + std::to_string(options_.transforms));
    }
    if (!certificate) Fail("Nenhum certificado para assinatura");
    key_ = SigningKeyFor(certificate);
}

XmlSigner::~XmlSigner() = default;

void UseXmlSecSigningContextForTesting(bool use) { tXmlSecValues = use; }

std::string XmlSigner::Sign(std::string_view xml, std::string_view idValue) const {
    if (idValue.empty()) {
        MessageCapture capture;
        std::lock_guard lock(key_->Mutex());
        SigningSession session(xml, options_, *key_, capture);
        session.Sign(session.LocateByName(), {});
        return session.Xml();
    }
    const std::string id(idValue);
    return SignEach(xml, std::span<const std::string>(&id, 1));
}

std::string XmlSigner::SignEach(std::string_view xml, std::span<const std::string> idValues) const {
    MessageCapture capture;
    std::lock_guard lock(key_->Mutex());
    SigningSession session(xml, options_, *key_, capture);
    if (std::any_of(idValues.begin(), idValues.end(), [](const auto& v) { return v.empty(); })) {
        Fail("Id vazio na lista de elementos a assinar");
    }
    const std::vector<xmlNodePtr> elements = session.Locate(idValues);
    for (size_t i = 0; i < elements.size(); ++i) session.Sign(elements[i], idValues[i]);
    return session.Xml();
}

xml::Node XmlSigner::SignElement(xml::Document& document, const xml::Node& element,
                                 std::string_view idValue) const {
    if (idValue.empty()) Fail("Id vazio na lista de elementos a assinar");
    if (!element || element.NodeType() != xml::NodeKind::Element ||
        element.Raw()->doc != document.Raw()) {
        Fail("Elemento a assinar não encontrado: o nó não pertence ao documento");
    }
    MessageCapture capture;
    std::lock_guard lock(key_->Mutex());
    SigningSession session(document, options_, *key_, capture);
    return xml::Node(session.Sign(element.Raw(), std::string(idValue)));
}

}  // namespace kvo::baltrix
