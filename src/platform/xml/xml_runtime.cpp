// One-time set-up of libxml2 and libxslt, the external-entity guard, error capture and safe
// parsing shared by the documents, schemas and stylesheets of this layer.
#include "platform/xml/xml_internal.h"

#include <libexslt/exslt.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlsave.h>
#include <libxslt/security.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"
#include "platform/xml/xml_errors.h"

namespace kvo::xml {

EXmlParseError::EXmlParseError(std::string reason, std::string sourceText, int line, int column)
    : EXmlError(line > 0 ? reason + " (line " + std::to_string(line) + ", column " +
                               std::to_string(column) + ")" +
                               (sourceText.empty() ? std::string() : ": " + sourceText)
                         : reason),
      reason_(std::move(reason)),
      sourceText_(std::move(sourceText)),
      line_(line),
      column_(column) {}

EValidationError::EValidationError(std::vector<std::string> errors)
    : EXmlError(rtl::JoinStrings(errors, "\r\n")), errors_(std::move(errors)) {}

namespace {

std::atomic<size_t> gMaxDocumentBytes{kDefaultMaxDocumentBytes};

}  // namespace

size_t MaxDocumentBytes() noexcept { return gMaxDocumentBytes.load(std::memory_order_relaxed); }

void SetMaxDocumentBytes(size_t bytes) noexcept {
    gMaxDocumentBytes.store(bytes == 0 ? kDefaultMaxDocumentBytes : bytes,
                            std::memory_order_relaxed);
}

namespace detail {
namespace {

// The capture active on this thread, for the handlers that carry no context of ours.
thread_local ErrorLog* tlsLog = nullptr;
// Depth of schema compilations running on this thread.
thread_local int tlsSchemaLoading = 0;

std::string VFormat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(size));
    return out;
}

void XsltGeneric(void*, const char* format, ...) {
    if (tlsLog == nullptr) return;  // nobody listens: the message is dropped, never printed
    va_list args;
    va_start(args, format);
    tlsLog->AddGeneric(VFormat(format, args));
    va_end(args);
}

// The local file a schema import or include names, when it is a ".xsd" file that exists.
// libxml2 hands over absolute paths or file URLs, escaped when the folder holds blanks or
// accents; a name that differs from the file only in letter case is found too.
std::optional<std::string> LocalSchemaFile(const char* url) {
    std::string s(url);
    if (rtl::StartsText("file://", s)) {
        s.erase(0, 7);
        if (rtl::StartsText("localhost/", s)) s.erase(0, 9);
    } else if (rtl::StartsText("file:/", s)) {
        s.erase(0, 5);
    }
    if (s.empty() || s[0] != '/') return std::nullopt;  // another scheme, or no base known

    std::vector<std::string> candidates{s};
    if (s.find('%') != std::string::npos) {
        if (char* unescaped = xmlURIUnescapeString(s.c_str(), 0, nullptr)) {
            candidates.emplace_back(unescaped);
            xmlFree(unescaped);
        }
    }
    for (const std::string& candidate : candidates) {
        if (!rtl::SameText(rtl::ExtractFileExt(candidate), ".xsd")) continue;
        if (rtl::FileExists(candidate)) return candidate;
        if (auto found = rtl::FindFileCaseInsensitive(candidate); found && rtl::FileExists(*found))
            return found;
    }
    return std::nullopt;
}

xmlParserInputPtr GuardedLoader(const char* url, const char*, xmlParserCtxtPtr ctxt) {
    if (url != nullptr && ctxt != nullptr && tlsSchemaLoading > 0) {
        if (auto path = LocalSchemaFile(url)) return xmlNewInputFromFile(ctxt, path->c_str());
    }
    if (tlsLog != nullptr) {
        tlsLog->AddGeneric(std::string("external resource refused: ") + (url ? url : "(none)") +
                           "\n");
    }
    return nullptr;
}

// Parser messages come here through the parser context; the thread's capture keeps them.
void ParserStructured(void*, xmlErrorPtr error) {
    if (tlsLog != nullptr) tlsLog->Add(error);
}

std::string SourceLine(std::string_view text, int line, int column) {
    if (line <= 0) return {};
    size_t start = 0;
    for (int i = 1; i < line; ++i) {
        start = text.find('\n', start);
        if (start == std::string_view::npos) return {};
        ++start;
    }
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view source = text.substr(start, end - start);
    // One long line (a compact document) is cut around the error.
    constexpr size_t kMax = 160;
    if (source.size() > kMax) {
        const size_t at = column > 0 ? static_cast<size_t>(column - 1) : 0;
        size_t from = at > kMax / 2 ? at - kMax / 2 : 0;
        if (from + kMax > source.size()) from = source.size() - kMax;
        source = source.substr(from, kMax);
    }
    // Invalid bytes (and sequences cut above) never reach a message.
    return rtl::Trim(rtl::FromCodePoints(rtl::ToCodePoints(source)));
}

}  // namespace

void EnsureInitialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(&GuardedLoader);
        xsltInit();
        exsltRegisterAll();
        xsltSetGenericErrorFunc(nullptr, &XsltGeneric);
        xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
        for (xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE,
                                          XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_READ_NETWORK,
                                          XSLT_SECPREF_WRITE_NETWORK}) {
            xsltSetSecurityPrefs(prefs, option, xsltSecurityForbid);
        }
        xsltSetDefaultSecurityPrefs(prefs);
    });
}

// ---- ErrorLog ------------------------------------------------------------------------------

void ErrorLog::Add(const xmlError* error) {
    if (error == nullptr) return;
    FlushGeneric();
    Diagnostic d;
    d.level = error->level;
    d.domain = error->domain;
    d.line = error->line;
    d.column = error->int2;
    d.file = Str(reinterpret_cast<const xmlChar*>(error->file));
    d.message = rtl::Trim(rtl::StringReplace(error->message ? error->message : "", "\n", " ",
                                             rtl::rfReplaceAll));
    items_.push_back(std::move(d));
}

void ErrorLog::AddGeneric(std::string_view fragment) {
    pending_.append(fragment);
    size_t eol;
    while ((eol = pending_.find('\n')) != std::string::npos) {
        std::string line = rtl::Trim(pending_.substr(0, eol));
        pending_.erase(0, eol + 1);
        if (!line.empty()) {
            Diagnostic d;
            d.message = std::move(line);
            items_.push_back(std::move(d));
        }
    }
}

void ErrorLog::FlushGeneric() const {
    std::string rest = rtl::Trim(pending_);
    pending_.clear();
    if (rest.empty()) return;
    Diagnostic d;
    d.message = std::move(rest);
    items_.push_back(std::move(d));
}

void ErrorLog::Clear() {
    items_.clear();
    pending_.clear();
}

const std::vector<Diagnostic>& ErrorLog::Items() const {
    FlushGeneric();
    return items_;
}

const Diagnostic* ErrorLog::FirstError() const {
    for (const Diagnostic& d : Items()) {
        if (d.level >= XML_ERR_ERROR) return &d;
    }
    return nullptr;
}

std::vector<std::string> ErrorLog::ErrorTexts(bool withFile) const {
    std::vector<std::string> texts;
    for (const Diagnostic& d : Items()) {
        if (d.level < XML_ERR_ERROR) continue;
        if (withFile && !d.file.empty() && d.line > 0)
            texts.push_back(d.file + ":" + std::to_string(d.line) + ": " + d.message);
        else if (d.line > 0)
            texts.push_back("line " + std::to_string(d.line) + ": " + d.message);
        else
            texts.push_back(d.message);
    }
    return texts;
}

void ErrorLog::Structured(void* log, xmlErrorPtr error) { static_cast<ErrorLog*>(log)->Add(error); }

void ErrorLog::Generic(void* log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    static_cast<ErrorLog*>(log)->AddGeneric(VFormat(format, args));
    va_end(args);
}

EXmlParseError MakeParseError(const ErrorLog& log, std::string_view text) {
    const Diagnostic* d = log.FirstError();
    if (d == nullptr && !log.Items().empty()) d = &log.Items().front();
    if (d == nullptr) {
        return EXmlParseError(rtl::Trim(text).empty() ? "Document is empty"
                                                      : "The text is not well-formed XML",
                              {}, 0, 0);
    }
    return EXmlParseError(d->message, SourceLine(text, d->line, d->column), d->line, d->column);
}

// ---- scopes --------------------------------------------------------------------------------

ScopedErrorCapture::ScopedErrorCapture(ErrorLog& log)
    : savedStructured_(xmlStructuredError),
      savedStructuredContext_(xmlStructuredErrorContext),
      savedGeneric_(xmlGenericError),
      savedGenericContext_(xmlGenericErrorContext),
      savedXsltLog_(tlsLog) {
    xmlSetStructuredErrorFunc(&log, &ErrorLog::Structured);
    xmlSetGenericErrorFunc(&log, &ErrorLog::Generic);
    tlsLog = &log;
}

ScopedErrorCapture::~ScopedErrorCapture() {
    xmlSetStructuredErrorFunc(savedStructuredContext_, savedStructured_);
    xmlSetGenericErrorFunc(savedGenericContext_, savedGeneric_);
    tlsLog = savedXsltLog_;
}

ScopedSchemaLoading::ScopedSchemaLoading() { ++tlsSchemaLoading; }
ScopedSchemaLoading::~ScopedSchemaLoading() { --tlsSchemaLoading; }

// ---- parsing and serialising ---------------------------------------------------------------

int SafeParseOptions() { return XML_PARSE_NONET | XML_PARSE_IGNORE_ENC; }

int ParseOptionsFor(std::string_view text) {
    return text.size() > kLargeDocumentBytes ? SafeParseOptions() | XML_PARSE_HUGE : SafeParseOptions();
}

namespace {

// From this size on a text is parsed a slice at a time (see ReadMemory).
constexpr size_t kSlicedTextBytes = size_t{256} * 1024;
constexpr size_t kSliceBytes = size_t{256} * 1024;

// Text that starts as UTF-16 or UCS-4 would (with a byte-order mark or "<" as wide
// characters): the push parser would detect and convert it, where the text is read as UTF-8.
bool MayBeWideText(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    return text.size() >= 2 && (byte(0) == 0 || byte(1) == 0 || (byte(0) == 0xFE && byte(1) == 0xFF) ||
                                (byte(0) == 0xFF && byte(1) == 0xFE));
}

xmlDocPtr ReadWhole(xmlParserCtxtPtr ctxt, std::string_view text, int options) {
    return xmlCtxtReadMemory(ctxt, text.empty() ? "" : text.data(), static_cast<int>(text.size()), nullptr,
                             "UTF-8", options);
}

}  // namespace

xmlDocPtr ReadMemory(xmlParserCtxtPtr ctxt, std::string_view text, int options, bool wholeTextErrors) {
    // libxml2's memory reader copies the whole text into a buffer of its own and once more
    // through the UTF-8 "conversion" of the encoding it is given: two transient copies of a
    // multi-MB batch (and their time). A large text goes to the push parser a slice at a time
    // instead, whose buffer holds only what it has not read yet; no encoding is named, so
    // UTF-8 text passes without conversion.
    if (text.size() < kSlicedTextBytes || MayBeWideText(text)) return ReadWhole(ctxt, text, options);
    const size_t first = std::min(kSliceBytes, text.size());
    if (xmlCtxtResetPush(ctxt, text.data(), static_cast<int>(first), nullptr, nullptr) != 0)
        throw std::bad_alloc();
    xmlCtxtUseOptions(ctxt, options);
    for (size_t at = first; at < text.size() && !ctxt->disableSAX && ctxt->instate != XML_PARSER_EOF;
         at += kSliceBytes) {
        const size_t size = std::min(kSliceBytes, text.size() - at);
        if (xmlParseChunk(ctxt, text.data() + at, static_cast<int>(size), 0) != 0 && !ctxt->wellFormed) break;
    }
    xmlParseChunk(ctxt, nullptr, 0, 1);
    xmlDocPtr doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    if (!ctxt->wellFormed && !ctxt->recovery && doc != nullptr) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    if (doc == nullptr && wholeTextErrors) {
        if (tlsLog != nullptr) tlsLog->Clear();
        return ReadWhole(ctxt, text, options);
    }
    return doc;
}

namespace {

// Lifting libxml2's limits also lifts its check of entity amplification: a large text may
// declare no entity, and the parser stops at the first declaration, before any reference can
// expand it.
constexpr const char* kEntityInLargeDocument =
    "Entity declarations are not accepted in documents this large";

thread_local bool tlsEntityRefused = false;

void RefuseEntityDecl(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*,
                      xmlChar*) {
    tlsEntityRefused = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

}  // namespace

void CheckDocumentSize(std::string_view text) {
    const size_t limite = std::min(MaxDocumentBytes(), static_cast<size_t>(INT_MAX));
    if (text.size() > limite)
        throw EXmlParseError("The document is too large: " + std::to_string(text.size()) +
                                 " bytes, above the limit of " + std::to_string(limite) + " bytes",
                             {}, 0, 0);
}

xmlDocPtr ParseDocument(std::string_view text) {
    EnsureInitialized();
    CheckDocumentSize(text);

    ErrorLog log;
    ScopedErrorCapture capture(log);
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(),
                                                                      &xmlFreeParserCtxt);
    if (!ctxt) throw std::bad_alloc();
    ctxt->sax->serror = &ParserStructured;
    const int options = ParseOptionsFor(text);
    const bool large = (options & XML_PARSE_HUGE) != 0;
    if (large) ctxt->sax->entityDecl = &RefuseEntityDecl;
    tlsEntityRefused = false;

    xmlDocPtr doc = ReadMemory(ctxt.get(), text, options, true);
    if (large && tlsEntityRefused) {
        if (doc != nullptr) xmlFreeDoc(doc);
        throw EXmlParseError(kEntityInLargeDocument, {}, 0, 0);
    }
    // Namespace errors (an undeclared prefix) leave a tree behind; such a text is refused
    // all the same.
    if (doc == nullptr || !ctxt->wellFormed || !ctxt->nsWellFormed) {
        if (doc != nullptr) xmlFreeDoc(doc);
        throw MakeParseError(log, text);
    }
    DefuseEntities(doc);
    return doc;
}

void DefuseEntities(xmlDocPtr doc) {
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset}) {
        if (dtd == nullptr || dtd->entities == nullptr) continue;
        xmlHashScan(
            static_cast<xmlHashTablePtr>(dtd->entities),
            [](void* payload, void*, const xmlChar*) {
                auto* entity = static_cast<xmlEntityPtr>(payload);
                if (entity->children != nullptr && entity->owner == 1 &&
                    entity->children->parent == reinterpret_cast<xmlNodePtr>(entity)) {
                    xmlFreeNodeList(entity->children);
                    entity->children = nullptr;
                    entity->last = nullptr;
                }
            },
            nullptr);
    }
}

std::string SerializeNode(xmlNodePtr node) {
    std::string out;
    SerializeNodeInto(node, out);
    return out;
}

void SerializeNodeInto(xmlNodePtr node, std::string& out) {
    // Written through a callback into a string that grows geometrically (libxml2's own
    // buffer grows by what each write needs, which is quadratic on large documents), by a
    // quarter at a time: doubling would hold the old text and twice it at once, the largest
    // transient of writing a multi-MB batch.
    auto write = [](void* context, const char* buffer, int length) -> int {
        auto& text = *static_cast<std::string*>(context);
        const size_t needed = text.size() + static_cast<size_t>(length);
        if (needed > text.capacity()) text.reserve(std::max(needed, text.capacity() + text.capacity() / 4 + 4096));
        text.append(buffer, static_cast<size_t>(length));
        return length;
    };
    xmlSaveCtxtPtr save =
        xmlSaveToIO(write, nullptr, &out, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (save == nullptr) throw std::bad_alloc();
    xmlSaveTree(save, node);
    if (xmlSaveClose(save) < 0) throw std::bad_alloc();
}

}  // namespace detail
}  // namespace kvo::xml
