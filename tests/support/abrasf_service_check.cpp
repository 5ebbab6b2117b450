/*
 * Acts as the ABRASF service behind a fake municipality: it recognizes ABRASF operations by their
 * SOAPAction, checks the recorded request and turns the problems found into a SOAP answer.
 * Operation shapes come from a WSDL for layout 2.04 and from a table for 1.00. A request is
 * unwrapped into its operation and parts, its layout is chosen, and then the HTTP headers, the
 * operation element, the header part and the data part are checked in that order. The checks add
 * to one list, so a single answer can report several problems, and an empty list means no refusal.
 */
#include "support/abrasf_service_check.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "support/signed_xml_check.h"

#ifndef TRIVELA_SOURCE_DIR
#error "TRIVELA_SOURCE_DIR must name the source tree"
#endif

namespace kvo::testing {
namespace {

constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kServiceNs = "http://nfse.abrasf.org.br";
constexpr const char* kNs204 = "http://www.abrasf.org.br/nfse.xsd";
constexpr const char* kNs100 = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";
constexpr const char* kWsdlNs = "http://schemas.xmlsoap.org/wsdl/";
constexpr const char* kWsdlSoapNs = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr const char* kXsdNs = "http://www.w3.org/2001/XMLSchema";
// Limits the schema messages for the data document only. Other kinds of problems are not counted
// against it.
constexpr std::size_t kMaxSchemaMessages = 20;

// The data document each operation takes (ABRASF's layouts, not in any WSDL).
struct DataRoot {
    const char* operation;
    const char* root;
};
// ReadWsdl throws for a published operation that has no row here. Every root must end in "Envio",
// because AbrasfAnswerRoot cuts off that ending.
constexpr DataRoot kDataRoots204[] = {
    {"RecepcionarLoteRps", "EnviarLoteRpsEnvio"},
    {"RecepcionarLoteRpsSincrono", "EnviarLoteRpsSincronoEnvio"},
    {"GerarNfse", "GerarNfseEnvio"},
    {"CancelarNfse", "CancelarNfseEnvio"},
    {"SubstituirNfse", "SubstituirNfseEnvio"},
    {"ConsultarLoteRps", "ConsultarLoteRpsEnvio"},
    {"ConsultarNfsePorRps", "ConsultarNfseRpsEnvio"},
    {"ConsultarNfsePorFaixa", "ConsultarNfseFaixaEnvio"},
    {"ConsultarNfseServicoPrestado", "ConsultarNfseServicoPrestadoEnvio"},
    {"ConsultarNfseServicoTomado", "ConsultarNfseServicoTomadoEnvio"},
};
// ABRASF 1.0 services publish the same operation shape as 2.x; no 1.0 WSDL is shipped, so the
// shape is built from this table with the 2.x naming: <Op>Request with nfseCabecMsg and
// nfseDadosMsg (unqualified), <Op>Response with outputXML, SOAP action
// "http://nfse.abrasf.org.br/<Op>".
constexpr DataRoot kDataRoots100[] = {
    {"RecepcionarLoteRps", "EnviarLoteRpsEnvio"},
    {"ConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRpsEnvio"},
    {"ConsultarLoteRps", "ConsultarLoteRpsEnvio"},
    {"ConsultarNfsePorRps", "ConsultarNfseRpsEnvio"},
    {"ConsultarNfse", "ConsultarNfseEnvio"},
    {"CancelarNfse", "CancelarNfseEnvio"},
};

// One child of an operation or response element. When qualified is true the child is in the
// service namespace, otherwise in none.
struct PartShape {
    std::string name;
    bool qualified = false;
};

// What a request for one operation must look like and how its answer is named. Element names are
// stored without a namespace, while the SOAP action is the complete value. Shape100 fills the
// fields by position, so their order matters.
struct OperationShape {
    std::string name;
    std::string soapAction;
    std::string requestElement;
    std::vector<PartShape> parts;
    std::string responseElement;
    std::string resultPart;
    bool resultQualified = false;
    // Root of the document carried inside the data part. It comes from the tables above and not
    // from the WSDL.
    std::string dataRoot;
};

using Operations = std::vector<OperationShape>;

// Returns nullptr for an unknown name. The pointer refers into the list, so it is valid only while
// that list is alive and unchanged.
const OperationShape* FindOperation(const Operations& ops, std::string_view name) {
    for (const auto& op : ops)
        if (op.name == name) return &op;
    return nullptr;
}

// ---- libxml2 helpers ----------------------------------------------------------------------

using namespace libxml;
using Doc = XmlDoc;

// Gives "{namespace}Name", or just the name without a namespace. Comparing these strings checks
// name and namespace together, and schema messages use the same notation.
std::string Qualified(xmlNodePtr n) {
    const std::string ns = Ns(n);
    return ns.empty() ? Name(n) : "{" + ns + "}" + Name(n);
}

// ---- the WSDL -----------------------------------------------------------------------------

class XPath {
public:
    // Only borrows the document, which must outlive this object and the nodes it returns.
    explicit XPath(xmlDocPtr doc) : ctx_(xmlXPathNewContext(doc)) {
        // XPath 1.0 treats an unprefixed name as having no namespace, so every namespace used
        // needs a prefix. These prefixes are private to the queries and needn't match those in the
        // WSDL.
        xmlXPathRegisterNs(ctx_, X("wsdl"), X(kWsdlNs));
        xmlXPathRegisterNs(ctx_, X("soap"), X(kWsdlSoapNs));
        xmlXPathRegisterNs(ctx_, X("s"), X(kXsdNs));
    }
    ~XPath() { xmlXPathFreeContext(ctx_); }
    // The destructor frees the context, so a copy would free it a second time.
    XPath(const XPath&) = delete;
    XPath& operator=(const XPath&) = delete;

    // An expression that fails or matches nothing gives an empty list. The nodes belong to the
    // document, so they stay valid after the result object is freed.
    std::vector<xmlNodePtr> Nodes(const std::string& expr) const {
        std::vector<xmlNodePtr> out;
        xmlXPathObjectPtr r = xmlXPathEvalExpression(X(expr.c_str()), ctx_);
        if (r && r->nodesetval)
            for (int i = 0; i < r->nodesetval->nodeNr; ++i) out.push_back(r->nodesetval->nodeTab[i]);
        xmlXPathFreeObject(r);
        return out;
    }
    // Takes the first match only, whether element or attribute. No match and an empty value both
    // give "". The content returned by libxml2 is a copy that has to be freed here.
    std::string Value(const std::string& expr) const {
        const auto nodes = Nodes(expr);
        if (nodes.empty()) return {};
        xmlChar* v = xmlNodeGetContent(nodes.front());
        std::string s = Str(v);
        xmlFree(v);
        return s;
    }

private:
    xmlXPathContextPtr ctx_;
};

// Drops the prefix without resolving it: "tns:Foo" and "Foo" both give "Foo".
std::string LocalPart(const std::string& qname) {
    const auto colon = qname.find(':');
    return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// The message part's element of an operation's input or output in the port type.
std::string MessageElement(const XPath& xp, const std::string& op, const char* direction) {
    // Two steps: the port type names a message, and the message names an element. If either link
    // is missing the result is "", for which SequenceOf finds no parts, and ReadWsdl then rejects
    // the operation.
    const std::string message = LocalPart(
        xp.Value("/wsdl:definitions/wsdl:portType/wsdl:operation[@name='" + op + "']/wsdl:" +
                 direction + "/@message"));
    return LocalPart(xp.Value("/wsdl:definitions/wsdl:message[@name='" + message +
                              "']/wsdl:part/@element"));
}

// Handles elements declared with an inline complexType and a plain sequence. The order of the
// result matters, because a request's parts are compared with it position by position.
std::vector<PartShape> SequenceOf(const XPath& xp, const std::string& element) {
    const std::string schema =
        "/wsdl:definitions/wsdl:types/s:schema[@targetNamespace='" + std::string(kServiceNs) + "']";
    // In XML Schema local elements are unqualified unless the schema says otherwise, so a missing
    // attribute correctly gives false.
    const bool qualifiedByDefault = xp.Value(schema + "/@elementFormDefault") == "qualified";
    std::vector<PartShape> parts;
    for (xmlNodePtr e :
         xp.Nodes(schema + "/s:element[@name='" + element + "']/s:complexType/s:sequence/s:element")) {
        const std::string form = Prop(e, "form");
        // A form attribute on the element itself takes precedence over the schema's default.
        parts.push_back({Prop(e, "name"), form.empty() ? qualifiedByDefault : form == "qualified"});
    }
    return parts;
}

Operations ReadWsdl(const std::string& path) {
    // Read here and parsed from memory: the engine's entity loader, where it runs in the same
    // process, refuses files the parser would open itself.
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    std::string error;
    const Doc doc = ParseServiceXml(text, error);
    // Reading through buffer iterators doesn't change the stream's state, so a failed stream here
    // means that the file could not be opened.
    if (!file || !doc) throw std::runtime_error("WSDL não pôde ser lido: " + path + " " + error);
    const XPath xp(doc.get());
    Operations ops;
    // The soap prefix stands for the SOAP 1.1 binding namespace, so bindings for other protocols,
    // such as SOAP 1.2 or HTTP, are skipped.
    for (xmlNodePtr op : xp.Nodes("/wsdl:definitions/wsdl:binding[soap:binding]/wsdl:operation")) {
        OperationShape shape;
        shape.name = Prop(op, "name");
        // Queries start at the document and not at the current node, so the operation is looked up
        // again by its name.
        shape.soapAction = xp.Value("/wsdl:definitions/wsdl:binding[soap:binding]/wsdl:operation[@name='" +
                                    shape.name + "']/soap:operation/@soapAction");
        shape.requestElement = MessageElement(xp, shape.name, "input");
        shape.parts = SequenceOf(xp, shape.requestElement);
        shape.responseElement = MessageElement(xp, shape.name, "output");
        const auto result = SequenceOf(xp, shape.responseElement);
        // The answer document is written into one result part, so a response with none or several
        // can't be served.
        if (result.size() != 1)
            throw std::runtime_error("WSDL " + path + ": a resposta de " + shape.name +
                                     " não tem uma parte só");
        shape.resultPart = result.front().name;
        shape.resultQualified = result.front().qualified;
        for (const auto& r : kDataRoots204)
            if (shape.name == r.operation) shape.dataRoot = r.root;
        if (shape.dataRoot.empty() || shape.parts.empty())
            throw std::runtime_error("WSDL " + path + ": operação sem forma ABRASF: " + shape.name);
        ops.push_back(std::move(shape));
    }
    if (ops.empty()) throw std::runtime_error("WSDL sem operações SOAP 1.1: " + path);
    return ops;
}

// Each WSDL is parsed once per path, under the lock, so two threads don't parse the same file at
// the same time. Map entries don't move and are never removed, so the returned reference remains
// valid after the lock is released. If reading throws, nothing is stored and the next call tries
// again.
const Operations& Wsdl204(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, Operations> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(path);
    if (it == cache.end()) it = cache.emplace(path, ReadWsdl(path)).first;
    return it->second;
}

// Built on the first call and unchanged afterwards, so pointers into it stay valid. CancelarNfse,
// for example, becomes CancelarNfseRequest and CancelarNfseResponse with an action ending in
// "/CancelarNfse".
const Operations& Shape100() {
    static const Operations ops = [] {
        Operations out;
        for (const auto& r : kDataRoots100)
            out.push_back({r.operation, std::string(kServiceNs) + "/" + r.operation,
                           std::string(r.operation) + "Request",
                           {{"nfseCabecMsg", false}, {"nfseDadosMsg", false}},
                           std::string(r.operation) + "Response", "outputXML", false, r.root});
        return out;
    }();
    return ops;
}

// The WSDL is read only for 2.04. Both branches return lists that live until the program ends.
const Operations& OperationsOf(AbrasfLayout layout, const AbrasfServiceFiles& files) {
    return layout == AbrasfLayout::V100 ? Shape100() : Wsdl204(files.wsdlFile);
}

// ---- schemas ------------------------------------------------------------------------------

std::string SchemaPath(AbrasfLayout layout, const AbrasfServiceFiles& files) {
    return files.schemaFolder +
           (layout == AbrasfLayout::V100 ? "/ABRASF100/nfse.xsd" : "/ABRASF204/nfse_v2-04.xsd");
}

class Problems {
public:
    void Add(const char* code, std::string message, std::string correction) {
        list_.push_back({code, std::move(message), std::move(correction)});
    }
    // Moves the list out, so it is called once, as the last step.
    std::vector<ErrorMessage> Take() { return std::move(list_); }

private:
    std::vector<ErrorMessage> list_;
};

// ---- unwrapping the request ---------------------------------------------------------------

std::string ActionSegment(const std::string& action) {
    // Keeps what follows the last "/" or "#": an action ending in "/GerarNfse" gives "GerarNfse".
    // A bare name is returned whole, and a trailing separator gives "".
    const auto cut = action.find_last_of("/#");
    return cut == std::string::npos ? action : action.substr(cut + 1);
}

struct Part {
    std::string text;              // text and CDATA content
    xmlNodePtr element = nullptr;  // the first element child, when the part holds elements
};

// Looks at direct children only, so text inside a nested element isn't collected. Whitespace
// around such an element does end up in text, which is why callers test element first.
Part ReadPart(xmlNodePtr node) {
    Part part;
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            part.text += Str(c->content);
        else if (c->type == XML_ELEMENT_NODE && !part.element)
            part.element = c;
    }
    return part;
}

// The envelope as far as it parses: the operation element and its parts by name.
struct Unwrapped {
    // Owns the tree that the node pointers below refer to, so they are valid only as long as this
    // object.
    Doc envelope;
    std::string error;           // why the envelope is unusable, "" when usable
    xmlNodePtr header = nullptr;
    xmlNodePtr operation = nullptr;  // the one element child of Body
    // Kept besides operation so that an empty Body and one with several elements can both be
    // reported with their number.
    std::size_t bodyChildren = 0;
    std::vector<xmlNodePtr> parts;  // element children of the operation element

    // Matches the local name only and takes the first of duplicates. A part in the wrong namespace
    // is thus still found and its content checked, while CheckOperationElement reports the
    // namespace.
    std::optional<Part> Find(std::string_view name) const {
        for (xmlNodePtr n : parts)
            if (Name(n) == name) return ReadPart(n);
        return std::nullopt;
    }
};

// Stops at the first problem with the envelope and describes it in error. In that case operation
// and parts remain empty, so callers can still use the result, for instance to choose a layout.
Unwrapped Unwrap(const std::string& body) {
    Unwrapped u;
    u.envelope = ParseServiceXml(body, u.error);
    if (!u.envelope) {
        u.error = "O envelope SOAP não é um XML bem formado (" + u.error + ").";
        return u;
    }
    xmlNodePtr root = xmlDocGetRootElement(u.envelope.get());
    if (Name(root) != "Envelope" || Ns(root) != kSoap11) {
        u.error = "O elemento raiz deve ser {" + std::string(kSoap11) + "}Envelope, não " +
                  Qualified(root) + ".";
        return u;
    }
    const auto children = ElementChildren(root);
    xmlNodePtr body_ = nullptr;
    // Accepts a Header only as the first child and a Body only as the last, which leaves Body
    // alone or Header followed by Body. With Body followed by another element, Body itself is
    // reported, because it isn't last.
    for (std::size_t i = 0; i < children.size(); ++i) {
        const bool soap = Ns(children[i]) == kSoap11;
        if (soap && Name(children[i]) == "Header" && i == 0 && !u.header) {
            u.header = children[i];
        } else if (soap && Name(children[i]) == "Body" && !body_ && i + 1 == children.size()) {
            body_ = children[i];
        } else {
            u.error = "Elemento inesperado no envelope SOAP: " + Qualified(children[i]) + ".";
            return u;
        }
    }
    if (!body_) {
        u.error = "O envelope SOAP não tem Body.";
        return u;
    }
    const auto inBody = ElementChildren(body_);
    u.bodyChildren = inBody.size();
    // With several elements the first one is still taken, so that its parts can be checked as
    // well. The count is judged later.
    if (!inBody.empty()) u.operation = inBody.front();
    if (u.operation) u.parts = ElementChildren(u.operation);
    return u;
}

// A missing part, text that doesn't parse and a root without a namespace all give "", which
// LayoutOf treats as no evidence.
std::string RootNamespaceOf(const std::optional<Part>& part) {
    if (!part) return {};
    if (part->element) return Ns(part->element);
    std::string error;
    const Doc doc = ParseServiceXml(part->text, error);
    return doc ? Ns(xmlDocGetRootElement(doc.get())) : "";
}

AbrasfLayout LayoutOf(const Unwrapped& u, const std::string& operation,
                      const AbrasfServiceFiles& files) {
    // The namespace of the documents sent outweighs the operation name, and the data part is asked
    // before the header part.
    for (const char* part : {"nfseDadosMsg", "nfseCabecMsg"}) {
        const std::string ns = RootNamespaceOf(u.Find(part));
        if (ns == kNs100) return AbrasfLayout::V100;
        if (ns == kNs204) return AbrasfLayout::V204;
    }
    // Without a known namespace the name decides, and 1.00 is chosen only for an operation that
    // exists there alone. ConsultarSituacaoLoteRps gives 1.00, while a name found in both layouts
    // or in neither gives 2.04.
    if (!FindOperation(Wsdl204(files.wsdlFile), operation) && FindOperation(Shape100(), operation))
        return AbrasfLayout::V100;
    return AbrasfLayout::V204;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The length is tested first because the comparison reads as many characters of text as prefix
    // has.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values, which a plain char can hold for bytes
               // above 127.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Removes one pair of quotes, since SOAP 1.1 clients send the action quoted. A lone quote
// character is kept, as it isn't a pair.
std::string Unquoted(std::string s) {
    s = Trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// ---- the checks ---------------------------------------------------------------------------

void CheckHttp(const RecordedRequest& r, const OperationShape& op, Problems& p) {
    const std::string type = r.Header("Content-Type");
    // Compares only the beginning, so parameters such as a charset may follow. The SOAP 1.2 type
    // "application/soap+xml" is reported.
    if (!StartsWithNoCase(Trim(type), "text/xml"))
        p.Add(kAbrasfCodigoForma, "Content-Type \"" + type + "\" não é o de SOAP 1.1.",
              "Envie Content-Type: text/xml; charset=utf-8.");
    const std::string action = r.Header("SOAPAction");
    // Compares the whole action, although the operation was found by its last segment. A bare
    // "CancelarNfse" in layout 1.00 is therefore recognized and still reported here.
    if (Unquoted(action) != op.soapAction)
        p.Add(kAbrasfCodigoForma,
              action.empty() ? "Cabeçalho HTTP SOAPAction ausente."
                             : "SOAPAction \"" + Unquoted(action) + "\" não é a da operação " +
                                   op.name + ".",
              "Envie SOAPAction: \"" + op.soapAction + "\".");
}

// The operation element and its parts, exactly as the WSDL's sequence.
void CheckOperationElement(const Unwrapped& u, const OperationShape& op, Problems& p) {
    const std::string expected = "{" + std::string(kServiceNs) + "}" + op.requestElement;
    if (u.bodyChildren != 1 || !u.operation) {
        p.Add(kAbrasfCodigoForma,
              "O Body deve ter um único elemento, " + expected + "; tem " +
                  std::to_string(u.bodyChildren) + ".",
              "Envie a operação como o WSDL a publica.");
        // Without exactly one element it isn't clear whose parts to compare, so the remaining
        // checks are skipped.
        return;
    }
    // A wrong element name doesn't end the check, and the parts are still compared.
    if (Qualified(u.operation) != expected)
        p.Add(kAbrasfCodigoForma,
              "Elemento da operação " + Qualified(u.operation) + " em lugar de " + expected + ".",
              "Envie a operação como o WSDL a publica.");
    std::vector<std::string> got, want;
    for (xmlNodePtr n : u.parts) got.push_back(Qualified(n));
    for (const auto& part : op.parts)
        want.push_back(part.qualified ? "{" + std::string(kServiceNs) + "}" + part.name : part.name);
    // One comparison of ordered, qualified names covers missing, extra, repeated, misplaced and
    // wrongly qualified parts. An unqualified part that inherits a default namespace from its
    // parent appears as "{namespace}nfseDadosMsg" and doesn't match.
    if (got != want) {
        const auto join = [](const std::vector<std::string>& v) {
            std::string s;
            for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
            return s.empty() ? std::string("nenhum") : s;
        };
        p.Add(kAbrasfCodigoForma,
              "Partes de " + op.requestElement + ": " + join(got) + "; o WSDL pede " + join(want) +
                  " (elementos sem namespace quando não qualificados).",
              "Envie as partes na ordem e na forma do WSDL.");
    }
    // The names can be right while the content is not: each part has to carry its document as
    // text, so a part with child elements is reported separately.
    for (xmlNodePtr n : u.parts) {
        if (ReadPart(n).element)
            p.Add(kAbrasfCodigoForma,
                  "A parte " + Name(n) + " traz elementos XML; o WSDL a declara como texto.",
                  "Envie o documento como texto da parte (CDATA ou escapado).");
    }
}

void CheckCabecalho(const Part& part, AbrasfLayout layout, const AbrasfServiceFiles& files,
                    Problems& p) {
    if (part.element) return;  // already refused as elements
    const std::string ns = AbrasfNamespace(layout);
    const std::string version = layout == AbrasfLayout::V100 ? "1.00" : "2.04";
    const std::string correction = "Envie <cabecalho versao=\"" + version + "\" xmlns=\"" + ns +
                                   "\"><versaoDados>" + version + "</versaoDados></cabecalho>.";
    std::string error;
    const Doc doc = ParseServiceXml(part.text, error);
    if (!doc) {
        p.Add(kAbrasfCodigoForma, "nfseCabecMsg não é um XML bem formado (" + error + ").",
              correction);
        return;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    const auto children = ElementChildren(root);
    std::string dataVersion;
    // With any other number of children dataVersion stays empty, and the shape test below fails on
    // the count.
    if (children.size() == 1) {
        xmlChar* v = xmlNodeGetContent(children[0]);
        dataVersion = Str(v);
        xmlFree(v);
    }
    // The size is tested before children[0] is read, and the short-circuit of && protects that
    // access, so the order of the conditions matters.
    const bool shapeOk = Qualified(root) == "{" + ns + "}cabecalho" &&
                         Prop(root, "versao") == version && children.size() == 1 &&
                         Qualified(children[0]) == "{" + ns + "}versaoDados" &&
                         dataVersion == version;
    if (!shapeOk)
        p.Add(kAbrasfCodigoForma, "Cabeçalho (nfseCabecMsg) fora da forma da versão " + version + ".",
              correction);
    // For 2.04 the schema is applied in addition to the shape test, so one faulty header can yield
    // problems of both kinds.
    if (layout == AbrasfLayout::V204)
        for (const auto& m : SchemaErrors(SchemaPath(layout, files), doc.get(), root))
            p.Add(kAbrasfCodigoEsquema, "nfseCabecMsg: " + m, "Corrija o cabeçalho conforme o esquema.");
}

void CheckData(const Unwrapped& u, const Part& part, const OperationShape& op, AbrasfLayout layout,
               const AbrasfServiceFiles& files, Problems& p) {
    // As the service unwraps it: the part's text parsed on its own; a part that (wrongly)
    // holds elements is checked where those elements stand, inside the envelope.
    Doc own;
    // The document and root passed to the checks must belong to the same tree. The parsed part is
    // declared outside the branch below, so that its tree lives until the signature check has
    // finished.
    xmlDocPtr doc = u.envelope.get();
    xmlNodePtr root = part.element;
    if (!root) {
        std::string error;
        own = ParseServiceXml(part.text, error);
        if (!own) {
            p.Add(kAbrasfCodigoForma, "nfseDadosMsg não é um XML bem formado (" + error + ").",
                  "Envie o documento da operação " + op.name + " como texto de nfseDadosMsg.");
            return;
        }
        doc = own.get();
        root = xmlDocGetRootElement(doc);
    }
    const std::string expected = "{" + AbrasfNamespace(layout) + "}" + op.dataRoot;
    // A wrong root is reported and the checks continue, so the schema and signature problems of
    // the same document are listed too.
    if (Qualified(root) != expected)
        p.Add(kAbrasfCodigoForma,
              "A operação " + op.name + " recebe " + expected + ", não " + Qualified(root) + ".",
              "Envie o documento da operação.");
    std::size_t reported = 0;
    // Messages beyond the limit are dropped: of 35 schema errors the first 20 are reported.
    for (const auto& m : SchemaErrors(SchemaPath(layout, files), doc, root))
        if (reported++ < kMaxSchemaMessages)
            p.Add(kAbrasfCodigoEsquema, m, "Corrija o documento conforme o esquema oficial.");
    // Runs regardless of the schema result, so one answer can name both kinds of problems.
    for (const auto& m : SignatureErrors(doc, root, files.trustedCaPem))
        p.Add(kAbrasfCodigoAssinatura, m,
              "O documento não pode mudar depois de assinado, nem ganhar declarações de namespace "
              "no escopo do elemento assinado; o certificado deve ser de autoridade confiável.");
}

}  // namespace

AbrasfServiceFiles AbrasfServiceFiles::FromSourceTree() {
    // The paths are joined by the compiler as adjacent string literals, so TRIVELA_SOURCE_DIR must
    // be defined as a quoted string.
    return {TRIVELA_SOURCE_DIR "/data/Esquemas",
            TRIVELA_SOURCE_DIR "/tests/support/wsdl/HAlagoinhasBA-WebISS.wsdl", ""};
}

std::string AbrasfOperationOf(const RecordedRequest& request, const AbrasfServiceFiles& files) {
    // An action in another service's namespace (a provider of its own at the same address) is
    // not an ABRASF operation; a bare name or one in the ABRASF namespace is.
    const std::string action = request.SoapAction();
    const auto cut = action.find_last_of("/#");
    // Only an action that looks like a URL is held to the ABRASF namespace. "GerarNfse" alone
    // passes this test, while the same name under another host gives "".
    if (cut != std::string::npos && action.find("://") != std::string::npos && action.substr(0, cut) != kServiceNs)
        return {};
    const std::string name = ActionSegment(action);
    // The name must exist in at least one layout. AbrasfRefusal depends on this when it looks for
    // a layout that can answer.
    if (FindOperation(Wsdl204(files.wsdlFile), name) || FindOperation(Shape100(), name)) return name;
    return {};
}

// Also works for a body that isn't a usable envelope, since the choice then rests on the action
// name alone.
AbrasfLayout AbrasfLayoutOf(const RecordedRequest& request, const AbrasfServiceFiles& files) {
    return LayoutOf(Unwrap(request.body), ActionSegment(request.SoapAction()), files);
}

std::string AbrasfNamespace(AbrasfLayout layout) {
    return layout == AbrasfLayout::V100 ? kNs100 : kNs204;
}

std::string AbrasfAnswerRoot(std::string_view operation, AbrasfLayout layout) {
    // The answer's root is derived from the request's root and not from the operation:
    // ConsultarNfsePorRps takes ConsultarNfseRpsEnvio and so answers ConsultarNfseRpsResposta. An
    // operation missing from the chosen layout's table throws.
    const auto find = [&](const auto& table) -> std::string {
        for (const auto& r : table)
            if (operation == r.operation) {
                std::string root = r.root;
                return root.substr(0, root.size() - 5) + "Resposta";  // "…Envio" -> "…Resposta"
            }
        throw std::invalid_argument("operação ABRASF desconhecida: " + std::string(operation));
    };
    return layout == AbrasfLayout::V100 ? find(kDataRoots100) : find(kDataRoots204);
}

// Returns the part's text as received, without parsing it. Throws when the envelope is unusable or
// the part is missing, so an empty result means that the part has no text of its own.
std::string AbrasfDataPart(const RecordedRequest& request) {
    const Unwrapped u = Unwrap(request.body);
    if (!u.error.empty()) throw std::runtime_error(u.error);
    const auto part = u.Find("nfseDadosMsg");
    if (!part) throw std::runtime_error("a requisição não tem nfseDadosMsg");
    return part->text;
}

std::string AbrasfOutputEnvelope(std::string_view operation, std::string_view answerXml,
                                 const AbrasfServiceFiles& files) {
    // The WSDL is asked first, so an operation found in both layouts takes its response names from
    // there.
    const OperationShape* op = FindOperation(Wsdl204(files.wsdlFile), operation);
    if (!op) op = FindOperation(Shape100(), operation);
    if (!op) throw std::invalid_argument("operação ABRASF desconhecida: " + std::string(operation));
    // A prefix, not a default namespace: an unqualified result must stay in no namespace.
    const std::string result = (op->resultQualified ? "nfse:" : "") + op->resultPart;
    // The answer is escaped because it travels as the text of the result part, not as child
    // elements.
    return SoapEnvelope("<nfse:" + op->responseElement + " xmlns:nfse=\"" + kServiceNs + "\"><" +
                        result + ">" + XmlEscape(answerXml) + "</" + result + "></nfse:" +
                        op->responseElement + ">");
}

std::vector<ErrorMessage> CheckAbrasfRequest(const RecordedRequest& request,
                                             const AbrasfServiceFiles& files) {
    // libxml2 wants its global state set up before several threads use it, and repeated calls do
    // nothing.
    xmlInitParser();
    Problems p;
    const std::string name = ActionSegment(request.SoapAction());
    const Unwrapped u = Unwrap(request.body);
    const AbrasfLayout layout = LayoutOf(u, name, files);
    const OperationShape* op = FindOperation(OperationsOf(layout, files), name);
    // Without a shape nothing else can be compared. This happens when the documents point to one
    // layout and the operation exists only in the other, such as ConsultarNfse sent with a 2.04
    // document.
    if (!op) {
        p.Add(kAbrasfCodigoForma,
              "A operação " + name + " não existe no leiaute " +
                  (layout == AbrasfLayout::V100 ? "ABRASF 1.00" : "ABRASF 2.04") + ".",
              "Envie uma operação do serviço.");
        return p.Take();
    }
    // Comes before the envelope error is handled, so that wrong HTTP headers are reported even
    // when the body is unusable.
    CheckHttp(request, *op, p);
    if (!u.error.empty()) {
        p.Add(kAbrasfCodigoForma, u.error, "Envie um envelope SOAP 1.1.");
        return p.Take();
    }
    CheckOperationElement(u, *op, p);
    const auto cabecalho = u.Find("nfseCabecMsg");
    // A missing part isn't reported here, because CheckOperationElement has already listed it.
    if (cabecalho) CheckCabecalho(*cabecalho, layout, files, p);
    if (const auto data = u.Find("nfseDadosMsg")) CheckData(u, *data, *op, layout, files, p);
    return p.Take();
}

CannedAnswer AbrasfRefusal(const RecordedRequest& request, const std::vector<ErrorMessage>& messages,
                           const AbrasfServiceFiles& files) {
    const std::string name = ActionSegment(request.SoapAction());
    AbrasfLayout layout = AbrasfLayoutOf(request, files);
    // The layout chosen from the documents may lack the operation, and AbrasfAnswerRoot would then
    // throw, so the other layout is used. ConsultarNfse sent with a 2.04 document is answered as
    // 1.00. The operation has to exist in one of the two, which AbrasfOperationOf establishes
    // beforehand.
    if (!FindOperation(OperationsOf(layout, files), name))
        layout = layout == AbrasfLayout::V100 ? AbrasfLayout::V204 : AbrasfLayout::V100;
    const std::string answer =
        ErrorListXml(messages, AbrasfAnswerRoot(name, layout), AbrasfNamespace(layout));
    // The refusal is sent as an ordinary successful answer whose document lists the errors, not as
    // a SOAP fault.
    return CannedAnswer::Success(AbrasfOutputEnvelope(name, answer, files));
}

void FakeMunicipality::CheckAbrasfRequests(bool on) {
    // Turning the check off registers an empty function under the same name, so it also replaces a
    // check that was set there by other means.
    if (!on) return SetRequestCheck("abrasf", {});
    SetRequestCheck("abrasf", [](RecordedRequest& r) -> std::optional<CannedAnswer> {
        if (AbrasfOperationOf(r).empty()) return std::nullopt;
        // The problems are also stored on the recorded request, where they can be read after the
        // answer has been sent.
        r.refusal = CheckAbrasfRequest(r);
        if (r.refusal.empty()) return std::nullopt;
        return AbrasfRefusal(r, r.refusal);
    });
}

}  // namespace kvo::testing
