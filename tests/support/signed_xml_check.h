// The document checks the service doubles share: a request's XML parsed as a service parses
// it, validation against an official schema (libxml2, each schema compiled once per process)
// and XML-DSig verification of every signature where it stands (xmlsec1, trusting one CA).
#pragma once

#include <libxml/tree.h>

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::testing {

struct XmlDocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parsed without network, DTD loading or entity expansion, as UTF-8; null with the reason in
// `error` when not well formed or when it carries a DOCTYPE.
XmlDoc ParseServiceXml(std::string_view text, std::string& error);

// libxml2's reports ("linha N: …") of the element and its subtree against the schema file;
// empty when valid. Throws std::runtime_error when the schema does not compile.
std::vector<std::string> SchemaErrors(const std::string& schemaPath, xmlDocPtr doc,
                                      xmlNodePtr element);

// The XML-DSig Signature elements under `scope` (itself included).
std::vector<xmlNodePtr> Signatures(xmlNodePtr scope);

// One message per signature under `scope` that does not verify in place in doc: "Id" and "id"
// attributes are IDs, references stay inside the document, the signer's certificate must chain
// to the CA (a PEM file; empty: the test CA).
std::vector<std::string> SignatureErrors(xmlDocPtr doc, xmlNodePtr scope,
                                         const std::string& trustedCaPem);

// Small libxml2 readers the service checks share.
namespace libxml {

inline std::string Str(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }
inline const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
inline std::string Ns(xmlNodePtr n) { return n && n->ns ? Str(n->ns->href) : ""; }
inline std::string Name(xmlNodePtr n) { return Str(n->name); }
inline std::string Prop(xmlNodePtr n, const char* name) {
    xmlChar* v = xmlGetNoNsProp(n, X(name));
    std::string s = Str(v);
    xmlFree(v);
    return s;
}
inline std::string Trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
    return s.substr(start);
}
inline std::vector<xmlNodePtr> ElementChildren(xmlNodePtr n) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

}  // namespace libxml

}  // namespace kvo::testing
