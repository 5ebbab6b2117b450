// XML Schema validation over libxml2: a set of XSD files compiled once, and the validation
// of a document against it with every error reported. Imports and includes resolve relative
// to the schema file that names them; only local ".xsd" files are ever read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/xml_document.h"
#include "platform/xml/xml_errors.h"

struct _xmlSchema;

namespace kvo::xml {

// What an XSD file declares at its top.
struct SchemaInfo {
    std::string targetNamespace;        // "" when the schema has none
    std::vector<std::string> elements;  // names of the global element declarations
};

// Reads an XSD file's target namespace and global elements. Raises ESchemaError when the
// file is missing, not well formed, or not a schema.
SchemaInfo ReadSchemaInfo(const std::string& path);

// Schema files keyed by target namespace, compiled together on first use (and again after
// a change). Not for use by two threads at once; a compiled set validates any number of
// documents.
class SchemaSet {
public:
    struct Entry {
        std::string namespaceUri;
        std::string path;  // full path
    };

    SchemaSet() = default;
    ~SchemaSet();
    SchemaSet(const SchemaSet&) = delete;
    SchemaSet& operator=(const SchemaSet&) = delete;
    SchemaSet(SchemaSet&& other) noexcept;
    SchemaSet& operator=(SchemaSet&& other) noexcept;

    // Adds a file (relative paths resolve against the host program's folder, a name differing
    // only in letter case is found) under the namespace it declares and returns that
    // namespace. A file for a namespace already present replaces the earlier one. Raises
    // ESchemaError as ReadSchemaInfo.
    std::string Add(const std::string& path);
    // The same, checking that the file declares namespaceUri.
    void Add(std::string_view namespaceUri, const std::string& path);

    int Count() const noexcept { return static_cast<int>(entries_.size()); }
    bool Empty() const noexcept { return entries_.empty(); }
    const std::vector<Entry>& Entries() const noexcept { return entries_; }

    // Compiles the set unless it is compiled already. Raises ESchemaError naming the files,
    // with every compile error as "file:line: message", one per line; also for an empty set.
    void Compile();
    _xmlSchema* Raw() const noexcept { return schema_; }

private:
    void Discard() noexcept;
    std::vector<Entry> entries_;
    _xmlSchema* schema_ = nullptr;
};

// Validates doc against the set (compiling it when needed) and returns every error, in
// document order, as "line N: message"; empty when the document is valid.
std::vector<std::string> ValidateDocument(const Document& doc, SchemaSet& schemas);

}  // namespace kvo::xml
