// The document checks the service doubles share: a request's XML parsed as a service parses
// it, validation against an official schema (libxml2, each schema compiled once per process)
// and XML-DSig verification of every signature where it stands (xmlsec1, trusting one CA).
#pragma once

#include <libxml/tree.h>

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

}  // namespace kvo::testing
