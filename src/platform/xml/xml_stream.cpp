// Streamed field reading over libxml2's SAX2 callbacks, with the parse options, size cap and
// error reports of the layer's documents.
#include "platform/xml/xml_stream.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "platform/xml/xml_errors.h"
#include "platform/xml/xml_internal.h"

namespace kvo::xml {
namespace {

// One field of one visited element while that element is open.
struct FieldState {
    size_t steps = 0;      // how many steps of the path the open elements match
    bool reading = false;  // inside the first element on the path: text goes to the value
    bool done = false;     // that element has ended
};

// A visited element that is open, or that has ended inside another one still open.
struct Match {
    size_t depth = 0;  // the root element is at depth 1
    bool ended = false;
    std::vector<FieldState> fields;
    FieldValues values;
};

// The parser's user data: the element stack, the matches and the outcome. Names are compared
// as pointers into the parser's dictionary, where libxml2 interns every name it reports.
class StreamedReader {
public:
    StreamedReader(xmlParserCtxtPtr ctxt, detail::ErrorLog& log, std::string_view element,
                   std::string_view parent, const std::vector<FieldPath>& fields,
                   const std::function<void(const FieldValues&)>& visitor)
        : ctxt_(ctxt), log_(log), elementText_(element), parentText_(parent), fieldTexts_(fields),
          visitor_(visitor) {}

    // Routes the parser's callbacks to this reader, and no others: no tree is built.
    void Install() {
        xmlSAXHandler& sax = *ctxt_->sax;
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = &OnStartElement;
        sax.endElementNs = &OnEndElement;
        sax.characters = &OnText;
        sax.cdataBlock = &OnText;
        // The same function as characters: libxml2 then never takes blanks for ignorable.
        sax.ignorableWhitespace = &OnText;
        sax.internalSubset = &OnDocumentType;
        sax.serror = &OnError;
        ctxt_->userData = this;
    }

    bool SawDocumentType() const noexcept { return documentType_; }
    const std::exception_ptr& Failure() const noexcept { return failure_; }

private:
    static StreamedReader& Of(void* context) { return *static_cast<StreamedReader*>(context); }

    // Runs a callback's work; an exception never crosses libxml2's C frames: it stops the
    // parser and is raised again once the parse has returned.
    template <class Work>
    static void Guarded(void* context, Work&& work) {
        StreamedReader& reader = Of(context);
        if (reader.failure_ || reader.documentType_) return;
        try {
            work(reader);
        } catch (...) {
            reader.failure_ = std::current_exception();
            xmlStopParser(reader.ctxt_);
        }
    }

    static void OnStartElement(void* context, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                               const xmlChar**, int, int, const xmlChar**) {
        Guarded(context, [&](StreamedReader& r) { r.StartElement(localname); });
    }
    static void OnEndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        Guarded(context, [](StreamedReader& r) { r.EndElement(); });
    }
    static void OnText(void* context, const xmlChar* text, int length) {
        Guarded(context, [&](StreamedReader& r) { r.Text(text, length); });
    }
    static void OnDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        StreamedReader& reader = Of(context);
        reader.documentType_ = true;
        xmlStopParser(reader.ctxt_);
    }
    static void OnError(void* context, xmlErrorPtr error) {
        StreamedReader& reader = Of(context);
        try {
            reader.log_.Add(error);
        } catch (...) {
            if (!reader.failure_) reader.failure_ = std::current_exception();
            xmlStopParser(reader.ctxt_);
        }
    }

    const xmlChar* Intern(std::string_view name) {
        const xmlChar* interned = xmlDictLookup(dict_, reinterpret_cast<const xmlChar*>(name.data()),
                                                static_cast<int>(name.size()));
        if (interned == nullptr) throw std::bad_alloc();
        return interned;
    }

    // The names as the parser's dictionary holds them; looked up again should the parser
    // have changed dictionaries since.
    void InternNames() {
        if (ctxt_->dict == dict_) return;
        dict_ = ctxt_->dict;
        element_ = Intern(elementText_);
        parent_ = Intern(parentText_);
        fieldNames_.assign(fieldTexts_.size(), {});
        for (size_t f = 0; f < fieldTexts_.size(); ++f)
            for (const std::string& step : fieldTexts_[f]) fieldNames_[f].push_back(Intern(step));
    }

    void StartElement(const xmlChar* localname) {
        InternNames();
        const size_t depth = stack_.size() + 1;
        for (Match& match : open_) {
            if (match.ended) continue;
            const size_t step = depth - match.depth;
            for (size_t f = 0; f < match.fields.size(); ++f) {
                FieldState& field = match.fields[f];
                const std::vector<const xmlChar*>& path = fieldNames_[f];
                if (field.done || field.steps + 1 != step || step > path.size() || path[step - 1] != localname)
                    continue;
                field.steps = step;
                if (step == path.size()) StartReading(match, f);
            }
        }
        stack_.push_back(localname);
        if (localname == element_ && depth >= 2 && stack_[depth - 2] == parent_) Open(depth);
    }

    void Open(size_t depth) {
        Match match;
        match.depth = depth;
        match.fields.resize(fieldNames_.size());
        match.values.resize(fieldNames_.size());
        for (size_t f = 0; f < fieldNames_.size(); ++f)
            if (fieldNames_[f].empty()) StartReading(match, f);
        open_.push_back(std::move(match));
    }

    void StartReading(Match& match, size_t field) {
        match.values[field].emplace();
        match.fields[field].reading = true;
        ++reading_;
    }

    void EndElement() {
        const size_t depth = stack_.size();
        // Every match still open is this element or one of its ancestors.
        for (Match& match : open_) {
            if (match.ended) continue;
            const size_t step = depth - match.depth;
            for (FieldState& field : match.fields) {
                if (field.done || field.steps != step) continue;
                if (field.reading) {
                    field.reading = false;
                    field.done = true;
                    --reading_;
                } else if (step > 0) {
                    field.steps = step - 1;
                }
            }
            if (step == 0) match.ended = true;
        }
        stack_.pop_back();
        // The first match open is the outermost: once it ends, so have all nested in it.
        if (!open_.empty() && open_.front().ended) {
            std::vector<Match> ended = std::move(open_);
            open_.clear();
            for (const Match& match : ended) visitor_(match.values);
        }
    }

    void Text(const xmlChar* text, int length) {
        if (reading_ == 0) return;
        const std::string_view piece(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
        for (Match& match : open_) {
            if (match.ended) continue;
            for (size_t f = 0; f < match.fields.size(); ++f)
                if (match.fields[f].reading) match.values[f]->append(piece);
        }
    }

    xmlParserCtxtPtr ctxt_;
    detail::ErrorLog& log_;
    std::string_view elementText_;
    std::string_view parentText_;
    const std::vector<FieldPath>& fieldTexts_;
    const std::function<void(const FieldValues&)>& visitor_;

    xmlDictPtr dict_ = nullptr;
    const xmlChar* element_ = nullptr;
    const xmlChar* parent_ = nullptr;
    std::vector<std::vector<const xmlChar*>> fieldNames_;

    std::vector<const xmlChar*> stack_;  // local names of the open elements
    std::vector<Match> open_;            // in document order
    size_t reading_ = 0;                 // fields whose text is being read
    bool documentType_ = false;
    std::exception_ptr failure_;
};

}  // namespace

bool ReadFieldsStreamed(std::string_view text, std::string_view element, std::string_view parent,
                        const std::vector<FieldPath>& fields,
                        const std::function<void(const FieldValues&)>& visitor) {
    detail::EnsureInitialized();
    detail::CheckDocumentSize(text);

    detail::ErrorLog log;
    detail::ScopedErrorCapture capture(log);
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(),
                                                                      &xmlFreeParserCtxt);
    if (!ctxt) throw std::bad_alloc();
    StreamedReader reader(ctxt.get(), log, element, parent, fields, visitor);
    reader.Install();
    // No callback builds a tree, so there is no document to take back.
    xmlDocPtr doc = detail::ReadMemory(ctxt.get(), text, detail::ParseOptionsFor(text), false);
    if (doc != nullptr) xmlFreeDoc(doc);
    if (reader.Failure()) std::rethrow_exception(reader.Failure());
    if (reader.SawDocumentType()) return false;
    if (!ctxt->wellFormed || !ctxt->nsWellFormed) throw detail::MakeParseError(log, text);
    return true;
}

}  // namespace kvo::xml
