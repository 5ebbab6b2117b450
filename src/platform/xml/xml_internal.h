// Shared plumbing of the XML layer's sources (not for other layers): one-time set-up of
// libxml2 and libxslt, the guarded external-entity loader, error capture and safe parsing.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstddef>

#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/xml_errors.h"

namespace kvo::xml::detail {

// Initialises libxml2 and libxslt once per process: parser, the external-entity loader that
// refuses everything but local schema files while a schema compiles, libxslt's error sink and
// its default security preferences (no file or network access).
void EnsureInitialized();

// One message of libxml2 or libxslt.
struct Diagnostic {
    int level = XML_ERR_ERROR;
    int domain = 0;
    int line = 0;
    int column = 0;
    std::string file;
    std::string message;  // trimmed
};

// The messages of one operation, in the order they were reported.
class ErrorLog {
public:
    void Add(const xmlError* error);
    // A message of the generic (printf-style) channels; fragments are joined into lines.
    void AddGeneric(std::string_view fragment);
    void Clear();
    const std::vector<Diagnostic>& Items() const;
    // The first error (level error or fatal), or nullptr.
    const Diagnostic* FirstError() const;
    // Every message of level error or fatal, "file:line: text" or "line N: text" or "text".
    std::vector<std::string> ErrorTexts(bool withFile) const;

    // libxml2's structured handler with an ErrorLog as user data.
    static void Structured(void* log, xmlErrorPtr error);
    // libxml2's and libxslt's generic handlers with an ErrorLog as context.
    static void Generic(void* log, const char* format, ...);

private:
    void FlushGeneric() const;
    mutable std::vector<Diagnostic> items_;
    mutable std::string pending_;
};

// For its lifetime, routes every libxml2 message of this thread (and libxslt's generic
// ones) into log instead of standard error; restores the previous handlers after.
class ScopedErrorCapture {
public:
    explicit ScopedErrorCapture(ErrorLog& log);
    ~ScopedErrorCapture();
    ScopedErrorCapture(const ScopedErrorCapture&) = delete;
    ScopedErrorCapture& operator=(const ScopedErrorCapture&) = delete;

private:
    xmlStructuredErrorFunc savedStructured_;
    void* savedStructuredContext_;
    xmlGenericErrorFunc savedGeneric_;
    void* savedGenericContext_;
    ErrorLog* savedXsltLog_;
};

// For its lifetime, this thread is compiling a schema: the entity loader then lets local
// ".xsd" files through.
class ScopedSchemaLoading {
public:
    ScopedSchemaLoading();
    ~ScopedSchemaLoading();
    ScopedSchemaLoading(const ScopedSchemaLoading&) = delete;
    ScopedSchemaLoading& operator=(const ScopedSchemaLoading&) = delete;
};

// The parser options of every document: no network, no DTD loading, no entity substitution,
// blanks kept, the declared encoding ignored (the text is UTF-8 already).
int SafeParseOptions();

// libxml2's own limits (10 MB of text or look-ahead) would refuse a signed batch of a few
// thousand RPS, so larger texts lift them and MaxDocumentBytes caps the size instead.
inline constexpr size_t kLargeDocumentBytes = size_t{4} * 1024 * 1024;
// SafeParseOptions, with XML_PARSE_HUGE for a text above kLargeDocumentBytes.
int ParseOptionsFor(std::string_view text);
// Parses text with ctxt (its handler and user data as set) as UTF-8, the document's own
// encoding declaration ignored; returns what xmlCtxtReadMemory returns: the tree the handler
// built, or nullptr, the context's wellFormed saying how the parse went. A large text is read
// a slice at a time; wholeTextErrors: a failed one is read again whole, so that the errors in
// the thread's log are those of the whole text (the sliced read names some faults by where it
// stopped, "Extra content at the end of the document" for a text cut short) — only for a
// handler that may see the text twice.
xmlDocPtr ReadMemory(xmlParserCtxtPtr ctxt, std::string_view text, int options, bool wholeTextErrors);
// Raises EXmlParseError for a text above MaxDocumentBytes.
void CheckDocumentSize(std::string_view text);
// The error that log's first error (or first message) reports for text, with the source line.
EXmlParseError MakeParseError(const ErrorLog& log, std::string_view text);

// Parses text with SafeParseOptions; the caller owns the result. Raises EXmlParseError, also
// for a text above MaxDocumentBytes. Texts above a few MB are parsed without libxml2's size
// limits and may declare no entity.
xmlDocPtr ParseDocument(std::string_view text);

// Drops the parsed content of the internal entities, so that reading text through entity
// references (here or in XPath's string()) can never expand an entity bomb.
void DefuseEntities(xmlDocPtr doc);

// The node as libxml2 serialises it, in UTF-8, without XML declaration.
std::string SerializeNode(xmlNodePtr node);
// The same, appended to out (no copy of a multi-MB document from one string to another).
void SerializeNodeInto(xmlNodePtr node, std::string& out);

// The text of a libxml2 string ("" for null).
inline std::string Str(const xmlChar* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}
inline const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

}  // namespace kvo::xml::detail
