/*
 * Parses XML text, validates a tree or one element of it against a schema file, and finds and
 * verifies the XML signatures in it. Problems with the document come back as text, while a schema
 * that does not compile or a CA that does not load throws, so a broken setup is not mistaken for a
 * bad document. Compiled schemas and key managers are kept in static maps for the life of the
 * process, each map behind its own mutex. The node pointers handed around belong to the parsed
 * document, which must outlive them.
 */
#include "support/signed_xml_check.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/baltrix/xmldsig.h"
#include "platform/xml/xml_internal.h"
#include "support/test_pki.h"

namespace kvo::testing {
namespace {
using namespace libxml;

constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

void CollectMessage(void* out, xmlErrorPtr e) {
    if (!e || !e->message) return;
    auto& messages = *static_cast<std::vector<std::string>*>(out);
    messages.push_back("linha " + std::to_string(e->line) + ": " + Trim(e->message));
}

// Compiled once per process and file; libxml2 lets threads share a compiled schema.
xmlSchemaPtr Schema(const std::string& path) {
    static std::mutex mutex;
    struct SchemaFree {
        void operator()(xmlSchemaPtr s) const { xmlSchemaFree(s); }
    };
    static std::map<std::string, std::unique_ptr<xmlSchema, SchemaFree>> cache;
    // Held during the compilation too, so two threads asking for the same new file do not both
    // compile it. A failure throws before anything is cached, and the next call tries again.
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(path); it != cache.end()) return it->second.get();
    std::vector<std::string> messages;
    // Where the engine runs in the same process, its entity loader lets a schema's local
    // imports through only while the thread says it is compiling a schema.
    const xml::detail::ScopedSchemaLoading loading;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(path.c_str());
    xmlSchemaSetParserStructuredErrors(parser, &CollectMessage, &messages);
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    if (!schema)
        throw std::runtime_error("esquema " + path + " não compila: " +
                                 (messages.empty() ? "" : messages.front()));
    cache.emplace(path, schema);  // owned by the cache from here on
    return schema;
}

class TrustedKeys {
public:
    // caPem is the path of a PEM file, not its text. The certificate is loaded as trusted, which
    // makes it an anchor for the chains of the signers' certificates. xmlsec must be initialized
    // before this runs.
    explicit TrustedKeys(const std::string& caPem) : mngr_(xmlSecKeysMngrCreate()) {
        if (!mngr_ || xmlSecCryptoAppDefaultKeysMngrInit(mngr_) < 0 ||
            xmlSecCryptoAppKeysMngrCertLoad(mngr_, caPem.c_str(), xmlSecKeyDataFormatPem,
                                            xmlSecKeyDataTypeTrusted) < 0)
            throw std::runtime_error("CA confiável não pôde ser carregada: " + caPem);
    }
    ~TrustedKeys() { xmlSecKeysMngrDestroy(mngr_); }
    TrustedKeys(const TrustedKeys&) = delete;
    TrustedKeys& operator=(const TrustedKeys&) = delete;
    xmlSecKeysMngrPtr Get() const { return mngr_; }

private:
    xmlSecKeysMngrPtr mngr_;
};

// Walks n and its following siblings, going down by recursion, so the result is in document order.
// A signature found is not searched inside: one nested in another's Object is not listed. Callers
// pass the children of a scope, as passing the scope itself would take in its siblings.
void FindSignatures(xmlNodePtr n, std::vector<xmlNodePtr>& out) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (Name(n) == "Signature" && Ns(n) == kDsigNs) {
            out.push_back(n);
            continue;
        }
        FindSignatures(n->children, out);
    }
}

// Serves the error texts alone: the URI of the first Reference, or an empty string when there is
// none.
std::string ReferenceUri(xmlNodePtr signature) {
    for (xmlNodePtr info : ElementChildren(signature))
        if (Name(info) == "SignedInfo")
            for (xmlNodePtr ref : ElementChildren(info))
                if (Name(ref) == "Reference") return Prop(ref, "URI");
    return {};
}

}  // namespace

XmlDoc ParseServiceXml(std::string_view text, std::string& error) {
    // Clears what an earlier parse on this thread left, so that a failure that records no error is
    // not explained with an old message.
    xmlResetLastError();
    // The encoding given here overrides the one the XML declaration names. The flags bar network
    // access and silence the printed errors; the last error can still be read below.
    XmlDoc doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        error = e && e->message ? Trim(e->message) : "documento vazio";
        if (e) error = "linha " + std::to_string(e->line) + ": " + error;
    } else if (doc->intSubset) {
        error = "declaração DOCTYPE não é aceita";
        doc.reset();
    }
    return doc;
}

std::vector<std::string> SchemaErrors(const std::string& schemaPath, xmlDocPtr doc,
                                      xmlNodePtr element) {
    std::vector<std::string> messages;
    xmlSchemaValidCtxtPtr ctxt = xmlSchemaNewValidCtxt(Schema(schemaPath));
    xmlSchemaSetValidStructuredErrors(ctxt, &CollectMessage, &messages);
    // The root is validated as a whole document; another element is validated alone with its
    // subtree, so errors elsewhere in the document do not count.
    const int rc = element == xmlDocGetRootElement(doc) ? xmlSchemaValidateDoc(ctxt, doc)
                                                        : xmlSchemaValidateOneElement(ctxt, element);
    xmlSchemaFreeValidCtxt(ctxt);
    // An internal failure (-1) may leave no message, and an empty list would read as a valid
    // document.
    if (rc != 0 && messages.empty()) messages.push_back("documento inválido para o esquema");
    return messages;
}

std::vector<xmlNodePtr> Signatures(xmlNodePtr scope) {
    std::vector<xmlNodePtr> out;
    if (!scope) return out;
    if (Name(scope) == "Signature" && Ns(scope) == kDsigNs) return {scope};
    FindSignatures(scope->children, out);
    return out;
}

std::vector<std::string> SignatureErrors(xmlDocPtr doc, xmlNodePtr scope,
                                         const std::string& trustedCaPem) {
    // Verification happens in the caller's tree and not on a copied fragment, because
    // canonicalization can depend on namespaces declared on ancestors. An empty result also covers
    // a scope without signatures, so callers that require one must check for it.
    const std::vector<xmlNodePtr> signatures = Signatures(scope);
    if (signatures.empty()) return {};
    const std::string caPem = trustedCaPem.empty() ? TestPki::Shared().CaPem() : trustedCaPem;
    baltrix::EnsureXmlSecInitialized();
    static std::mutex mutex;  // one keys manager per CA, used by one verification at a time
    static std::map<std::string, std::unique_ptr<TrustedKeys>> managers;
    std::lock_guard lock(mutex);
    auto& keys = managers[caPem];
    // A load that throws leaves an empty entry in the map; this test makes the next call try
    // again.
    if (!keys) keys = std::make_unique<TrustedKeys>(caPem);

    static const xmlChar* kIds[] = {X("Id"), X("id"), nullptr};
    // Without a DTD, libxml2 does not know that Id and id are identifiers. Registering them over
    // the whole document lets a reference such as "#A1" find its element, even outside scope.
    xmlSecAddIDs(doc, xmlDocGetRootElement(doc), kIds);
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        const std::string which = "A assinatura " + std::to_string(i + 1) + " (referência \"" +
                                  ReferenceUri(signatures[i]) + "\")";
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(keys->Get());
        // References may point to the whole document or into it; one to a file or a web address
        // makes the verification fail instead of being fetched.
        ctx->enabledReferenceUris = static_cast<xmlSecTransformUriType>(
            xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
        // A negative result means the verification could not be carried out. A signature that was
        // processed but does not match returns normally and shows in ctx->status, so both must be
        // tested.
        if (xmlSecDSigCtxVerify(ctx, signatures[i]) < 0) {
            errors.push_back(which +
                             " não pôde ser verificada: elemento referenciado ausente, certificado "
                             "não emitido pela autoridade confiável ou assinatura malformada.");
        } else if (ctx->status != xmlSecDSigStatusSucceeded) {
            // Tells changed content from a bad signature value: if one reference did not succeed,
            // the digest is blamed; if they all did, the fault lies in SignatureValue.
            bool digestFailed = false;
            for (xmlSecSize r = 0; r < xmlSecPtrListGetSize(&ctx->signedInfoReferences); ++r) {
                auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(
                    xmlSecPtrListGetItem(&ctx->signedInfoReferences, r));
                digestFailed = digestFailed || (ref && ref->status != xmlSecDSigStatusSucceeded);
            }
            errors.push_back(which + (digestFailed ? " não confere: o resumo (DigestValue) difere do "
                                                     "conteúdo assinado como está no documento."
                                                   : " não confere: o valor da assinatura "
                                                     "(SignatureValue) é inválido."));
        }
        xmlSecDSigCtxDestroy(ctx);
    }
    return errors;
}

}  // namespace kvo::testing
