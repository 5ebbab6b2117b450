// Schema sets and validation over libxml2's XML Schema module.
#include "platform/xml/xml_schema.h"

#include <libxml/uri.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <memory>
#include <new>

#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_internal.h"

namespace kvo::xml {

using detail::Str;

namespace {

// Turns a list of XSD files into one compiled libxml2 schema and checks documents against it.
// Adding a file resolves its path, parses it as plain XML to learn its target namespace and stores
// the pair in entries_, then the compiled schema_ is dropped as stale. Compile rebuilds it on
// demand, and ValidateDocument calls it first, so callers need not. Both phases gather libxml2's
// messages in a local ErrorLog: compile errors end in one ESchemaError, while validation errors
// come back as a list.
constexpr std::string_view kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

// The exact name wins, and letter case is ignored only when it does not exist. The result can thus
// be spelled differently from the argument, so Add stores this result and not what the caller
// passed.
std::string ResolveSchemaPath(const std::string& path) {
    const std::string full = rtl::ExpandFileName(rtl::FixSlash(path));
    if (rtl::FileExists(full)) return full;
    if (auto found = rtl::FindFileCaseInsensitive(full); found && rtl::FileExists(*found))
        return *found;
    throw ESchemaError("Schema file not found: " + full);
}

// Enough for values placed between double quotes, where an apostrophe or ">" may stand as it is.
// For example, a&b"c becomes a&amp;b&quot;c.
std::string EscapeAttribute(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// schemaLocation is read as a URI, so a plain path is converted first. libxml2 allocates the
// string, which is copied and then released with xmlFree.
std::string FileUri(const std::string& path) {
    xmlChar* uri = xmlPathToURI(detail::X(path));
    if (uri == nullptr) throw std::bad_alloc();
    std::string result = Str(uri);
    xmlFree(uri);
    return result;
}

// A schema document that imports (or, for no namespace, includes) every file of the set.
std::string WrapperSchema(const std::vector<SchemaSet::Entry>& entries) {
    std::string text = "<xs:schema xmlns:xs=\"" + std::string(kXsdNamespace) + "\">";
    for (const auto& e : entries) {
        const std::string location = EscapeAttribute(FileUri(e.path));
        // The wrapper itself has no target namespace. XML Schema lets it include only files that
        // have none either, and wants an import for each file of another namespace.
        if (e.namespaceUri.empty())
            text += "<xs:include schemaLocation=\"" + location + "\"/>";
        else
            text += "<xs:import namespace=\"" + EscapeAttribute(e.namespaceUri) +
                    "\" schemaLocation=\"" + location + "\"/>";
    }
    return text + "</xs:schema>";
}

std::string FileNames(const std::vector<SchemaSet::Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.path);
    return rtl::JoinStrings(names, ", ");
}

}  // namespace

// The file is only parsed as XML here, not compiled. A schema with an unknown type or an
// unreachable import passes this step and fails later in Compile.
SchemaInfo ReadSchemaInfo(const std::string& path) {
    const std::string full = ResolveSchemaPath(path);
    Document doc;
    try {
        doc.Load(rtl::ReadTextFile(full));
    } catch (const EXmlParseError& e) {
        throw ESchemaError("The schema " + full + " is not well formed: " + e.Message());
    } catch (const rtl::EInOutError& e) {
        throw ESchemaError(e.Message());
    }
    Node root = doc.DocumentElement();
    // The namespace is compared, not the prefix, so xs:schema and xsd:schema are both accepted.
    // The null test comes first because the other two read the root.
    if (!root || root.LocalName() != "schema" || root.NamespaceURI() != kXsdNamespace)
        throw ESchemaError("The file " + full + " is not an XML schema");
    SchemaInfo info;
    info.targetNamespace = root.GetAttribute("targetNamespace");
    // Only direct children of the root are global declarations; an element nested in a complexType
    // is local and is not listed.
    for (Node c = root.FirstChild(); c; c = c.NextSibling()) {
        if (c.NodeType() == NodeKind::Element && c.LocalName() == "element" &&
            c.NamespaceURI() == kXsdNamespace)
            info.elements.push_back(c.GetAttribute("name"));
    }
    return info;
}

SchemaSet::~SchemaSet() { Discard(); }

SchemaSet::SchemaSet(SchemaSet&& other) noexcept
    : entries_(std::move(other.entries_)), schema_(other.schema_) {
    other.schema_ = nullptr;
}

SchemaSet& SchemaSet::operator=(SchemaSet&& other) noexcept {
    if (this != &other) {
        // The old schema is freed before its pointer is overwritten, and the self-assignment test
        // above keeps an object from freeing the schema it is about to keep.
        Discard();
        entries_ = std::move(other.entries_);
        schema_ = other.schema_;
        other.schema_ = nullptr;
    }
    return *this;
}

// Drops the compiled form and keeps entries_. The null left behind makes a second call harmless
// and tells Compile to build again.
void SchemaSet::Discard() noexcept {
    if (schema_ != nullptr) xmlSchemaFree(schema_);
    schema_ = nullptr;
}

std::string SchemaSet::Add(const std::string& path) {
    const std::string full = ResolveSchemaPath(path);
    const SchemaInfo info = ReadSchemaInfo(full);
    // Comes after the file has been read, so an Add that throws leaves the entries and the
    // compiled schema as they were.
    Discard();
    auto same = [&](const Entry& e) { return e.namespaceUri == info.targetNamespace; };
    // Replacing in place keeps one entry per namespace: adding v1.xsd and then v2.xsd, both for
    // urn:a, leaves a single entry with the path of v2.xsd.
    if (auto it = std::find_if(entries_.begin(), entries_.end(), same); it != entries_.end())
        it->path = full;
    else
        entries_.push_back({info.targetNamespace, full});
    return info.targetNamespace;
}

void SchemaSet::Add(std::string_view namespaceUri, const std::string& path) {
    const SchemaInfo info = ReadSchemaInfo(path);
    // Checked before the other Add is called, so a mismatch changes nothing in the set.
    if (info.targetNamespace != namespaceUri) {
        throw ESchemaError("The schema " + ResolveSchemaPath(path) + " has the target namespace \"" +
                           info.targetNamespace + "\", not \"" + std::string(namespaceUri) + "\"");
    }
    Add(path);
}

void SchemaSet::Compile() {
    if (schema_ != nullptr) return;
    if (entries_.empty()) throw ESchemaError("No schema was added to validate against");
    detail::EnsureInitialized();

    detail::ErrorLog log;
    detail::ScopedErrorCapture capture(log);
    detail::ScopedSchemaLoading loading;
    // One file is parsed from its path, which is then the base of its imports and includes;
    // several are imported by a wrapper with absolute locations.
    const std::string wrapper = entries_.size() > 1 ? WrapperSchema(entries_) : std::string();
    // The memory parser reads straight from wrapper's buffer, which is why that string is a named
    // local that lives past xmlSchemaParse.
    xmlSchemaParserCtxtPtr parser =
        entries_.size() == 1
            ? xmlSchemaNewParserCtxt(entries_.front().path.c_str())
            : xmlSchemaNewMemParserCtxt(wrapper.c_str(), static_cast<int>(wrapper.size()));
    if (parser == nullptr) throw std::bad_alloc();
    xmlSchemaSetParserStructuredErrors(parser, &detail::ErrorLog::Structured, &log);
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    // Freed before the check below, since a throw would not release this raw pointer.
    xmlSchemaFreeParserCtxt(parser);

    // A refused or missing import only warns in libxml2; here it fails the set, since the
    // declarations it would bring are missing.
    if (schema == nullptr || log.FirstError() != nullptr) {
        if (schema != nullptr) xmlSchemaFree(schema);
        std::vector<std::string> errors = log.ErrorTexts(true);
        if (errors.empty()) errors.push_back("unknown error");
        throw ESchemaError("The schema " + FileNames(entries_) + " does not compile:\r\n" +
                           rtl::JoinStrings(errors, "\r\n"));
    }
    // Set only on success, so a failed Compile leaves schema_ null and the next call tries again.
    schema_ = schema;
}

std::vector<std::string> ValidateDocument(const Document& doc, SchemaSet& schemas) {
    schemas.Compile();
    detail::ErrorLog log;
    detail::ScopedErrorCapture capture(log);
    std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> ctxt(
        xmlSchemaNewValidCtxt(schemas.Raw()), &xmlSchemaFreeValidCtxt);
    if (!ctxt) throw std::bad_alloc();
    xmlSchemaSetValidStructuredErrors(ctxt.get(), &detail::ErrorLog::Structured, &log);
    const int rc = xmlSchemaValidateDoc(ctxt.get(), doc.Raw());
    std::vector<std::string> errors = log.ErrorTexts(false);
    if (rc != 0 && errors.empty())
        errors.push_back(rc < 0 ? "The schema validator failed" : "The document is not valid");
    return errors;
}

}  // namespace kvo::xml
