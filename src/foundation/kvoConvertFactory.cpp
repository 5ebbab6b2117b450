// The converter base and the XML writer of the XSD data model.
#include "foundation/kvoConvertFactory.h"

#include <libxml/tree.h>

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoRq4Loader.h"
#include "foundation/kvoXmlReader.h"
#include "foundation/kvoXsdSql.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// A field value enclosed in these two marks is written as CDATA; WriteField strips them and
// AddCData splits on the closing one.
constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";
constexpr std::string_view kXsiPrefix = "xsi";
constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Borrows the string's buffer, so the string must live until the libxml2 call returns; a temporary
// argument does, up to the end of the full expression.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Compares the URI and not the prefix, and accepts null because a namespace search may find
// nothing.
bool HrefIs(const xmlNs* ns, const std::string& uri) {
    return ns != nullptr && ns->href != nullptr && uri == reinterpret_cast<const char*>(ns->href);
}

// The shared error for paths that cannot be turned into a place in the document.
[[noreturn]] void UnknownFailure() { throw EkvoXSDException("Erro desconhecido na geração do XML"); }

// Empty steps are kept, not dropped: "A//B" gives "A", "" and "B", and AddNode then refuses the
// empty one. The result has at least one step, even for an empty path.
std::vector<std::string> SplitSteps(std::string_view path) {
    std::vector<std::string> steps;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        steps.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return steps;
        start = slash + 1;
    }
}

// Whether path lies below prefix; rest is then the part below it ("A/B/C" below "A": "B/C").
bool Below(std::string_view path, std::string_view prefix, std::string_view& rest) {
    // The character after the prefix must be a slash, so "A/BC" is not below "A/B". The length
    // test comes first: it keeps that index inside the text and demands at least one character
    // after the slash.
    if (path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0 ||
        path[prefix.size()] != '/')
        return false;
    rest = path.substr(prefix.size() + 1);
    return true;
}

// Text the writer may put into the document: valid UTF-8 made of characters XML allows. A
// value that breaks this would make the document unreadable, so the whole writing fails.
void CheckXmlValue(std::string_view text, const dataset::TField& field) {
    // Stays true for plain ASCII, which spares such values the full UTF-8 validation after the
    // loop.
    bool ascii = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            ascii = false;
            // U+FFFE and U+FFFF are the only non-ASCII code points valid UTF-8 can hold that
            // XML refuses (surrogates are not valid UTF-8).
            if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                static_cast<unsigned char>(text[i + 2]) >= 0xBE)
                throw xml::EXmlError("The text of the field \"" + field.FieldName() +
                                     "\" holds a character XML does not allow");
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            // The two hex digits come from the halves of the byte: 0x1F gives 1 and 15, printed as
            // U+001F. NUL is refused here too.
            throw xml::EXmlError("The text of the field \"" + field.FieldName() +
                                 "\" holds a character XML does not allow (U+00" +
                                 "0123456789ABCDEF"[c >> 4] + "0123456789ABCDEF"[c & 15] + ")");
        }
    }
    if (!ascii && !rtl::IsValidUtf8(text))
        throw xml::EXmlError("The text of the field \"" + field.FieldName() + "\" is not valid UTF-8");
}

}  // namespace

// ---- the writer -----------------------------------------------------------------------------
//
// Every dataset gets a plan: a tree of the element steps its fields and its children's
// elements go through, node 0 standing for the dataset's own element (the document, for the
// start element's dataset). Each field line is resolved to a node of a plan once per call. A
// record then keeps, per plan node, the element it has created there, so that a field whose
// path exists already shares it and the next record starts its own element: no search in the
// document is ever needed.
class TkvoConvertFactory::Writer {
public:
    // Keeps references, so the converter and the model must outlive the writer.
    Writer(TkvoConvertFactory& aOwner, TkvoCustomXsdDataset& aModel) : owner_(aOwner), model_(aModel) {}

    std::string Run();

private:
    // Nodes refer to each other by index and not by pointer, since the vector holding them moves
    // as it grows. The child list is keyed by the step as written, "@" included, so an attribute
    // "@id" and an element "id" under one parent are different nodes.
    struct PlanNode {
        int parent = -1;
        std::string name;       // element or attribute name
        bool attribute = false;
        std::string path;       // element path from the start element, for namespace lookups
        std::string ns;         // the element's namespace ("" when it has none)
        std::string prefix;     // prefix written with UseNamespacePrefixes ("" for none)
        std::vector<std::pair<std::string, int>> children;
    };
    struct Plan;
    // A null plan means not resolved yet; WriteDataSet and WriteLink test for it before resolving
    // a path.
    struct Target {
        Plan* plan = nullptr;
        int node = -1;
    };
    enum class FieldKind { Handle, Link, Data };
    struct PlanField {
        dataset::TField* field = nullptr;
        IkvoXSDField* xsd = nullptr;
        FieldKind kind = FieldKind::Data;
        bool bidirecional = false;
        std::vector<Target> lines;  // per XPath line, resolved on first use
        Target linkAnchor;          // Link: where the child's records go
    };
    // The field list is fixed when the plan is made, while the nodes grow as paths are first used.
    struct Plan {
        TKvoXSDClientDataSet* dataSet = nullptr;
        bool document = false;  // node 0 is the document (the start element's dataset)
        std::vector<PlanNode> nodes;
        std::vector<PlanField> fields;
    };
    // The elements one record (or, for the document plan, the whole document) has created.
    struct Context {
        // The plan tells what the node indices mean. parent and parentNode say where node 0 of
        // this context hangs in the enclosing one; the document's context has neither.
        Plan* plan = nullptr;
        Context* parent = nullptr;
        int parentNode = -1;
        std::vector<xmlNodePtr> nodes;
        xmlNodePtr& At(int id) {
            // The plan may have gained nodes since this context was last used, so the vector
            // catches up here. That growth invalidates references returned earlier, so a reference
            // must not be used after another call that can reach At.
            if (static_cast<size_t>(id) >= nodes.size()) nodes.resize(plan->nodes.size(), nullptr);
            return nodes[static_cast<size_t>(id)];
        }
    };

    Plan& PlanOf(TKvoXSDClientDataSet& aDataSet);
    int AddNode(Plan& aPlan, int aParent, const std::string& aStep, bool aLast);
    int AddSteps(Plan& aPlan, const std::vector<std::string>& aSteps, size_t aCount);
    Target ResolveField(Plan& aPlan, const std::string& aXPath, const dataset::TField& aField);
    Target ResolveLink(Plan& aPlan, const std::string& aChildXPath);
    // Targets lie either in the record's own plan or in the main one, so comparing the plan is
    // enough to choose the context. Elements made through main_ are not cleared between records
    // and are therefore shared by them.
    Context& ContextOf(Plan& aPlan, Context& aRecord) { return &aPlan == aRecord.plan ? aRecord : main_; }

    void WriteDataSet(TKvoXSDClientDataSet* aDataSet, Context* aAnchor, int aAnchorNode, std::string aParentName);
    void WriteLink(TKvoXSDClientDataSet& aDataSet, PlanField& aLink, Context& aRecord, std::string& aParentName);
    void WriteField(PlanField& aField, Target aTarget, Context& aContext);
    xmlNodePtr Materialize(Context& aContext, int aNode);
    xmlNodePtr NewElement(xmlNodePtr aParent, const PlanNode& aNode);
    xmlNsPtr RootNamespace(const std::string& aNamespace, const std::string& aPrefix);
    void AddText(xmlNodePtr aElement, const std::string& aValue);
    void AddCData(xmlNodePtr aElement, std::string_view aValue);

    TkvoConvertFactory& owner_;
    TkvoCustomXsdDataset& model_;
    xml::Document document_;
    xmlNodePtr root_ = nullptr;
    std::string rootName_;
    bool prefixes_ = false;
    // Plans are held by pointer and stay until the writer ends, so the Plan pointers kept in
    // targets and contexts remain valid while the map grows.
    std::unordered_map<const TKvoXSDClientDataSet*, std::unique_ptr<Plan>> plans_;
    Plan* mainPlan_ = nullptr;
    Context main_;
    // Keyed by namespace URI; the prefix with which a URI is first declared serves all later
    // elements of that namespace.
    std::unordered_map<std::string, xmlNsPtr> rootNamespaces_;
};

// The order matters: the root and its namespace come first, then its fixed attributes, then the
// main context, and the records last, because writing a field relies on root_, rootName_ and main_
// being ready.
std::string TkvoConvertFactory::Writer::Run() {
    TKvoXSDClientDataSet* principal = model_.DsPrincipal();
    if (principal == nullptr) throw EkvoXSDException("DataSet deve estar instanciado.");
    prefixes_ = model_.UseNamespacePrefixes();
    rootName_ = principal->Name();

    // The root element, in its namespace. A name of the default namespace is written without
    // prefix also with UseNamespacePrefixes: the schema gives it none.
    const std::string ns = model_.ObterNamespaceDoXPath(rootName_);
    std::string prefix;
    if (prefixes_ && !ns.empty()) {
        prefix = model_.ObterPrefixoDoNode(rootName_, true);
        // Cuts the last character off the returned text, which must therefore not be empty. If
        // nothing remains, the namespace is declared below as the default one.
        prefix.pop_back();
    }
    root_ = xmlNewDocNode(document_.Raw(), nullptr, X(rootName_), nullptr);
    if (root_ == nullptr) throw std::bad_alloc();
    xmlDocSetRootElement(document_.Raw(), root_);
    if (!ns.empty()) {
        if (prefix.empty()) {
            root_->ns = xmlNewNs(root_, X(ns), nullptr);
        } else {
            // Going through RootNamespace also records the declaration, so later elements of this
            // namespace reuse it.
            root_->ns = RootNamespace(ns, prefix);
        }
        if (root_->ns == nullptr) throw std::bad_alloc();
    }

    const rtl::TStringList& attributes = model_.RootAttributes();
    // Lines have the form name=value. Double quotes are removed wherever they stand in the value,
    // so a line such as a="b c" gives the attribute a the text b c.
    for (int i = 0; i < attributes.Count(); ++i) {
        owner_.AddAttribute(document_, rtl::Trim(attributes.Names(i)),
                            rtl::StringReplace(attributes.ValueFromIndex(i), "\"", "", rtl::rfReplaceAll),
                            xml::Node(root_));
    }

    mainPlan_ = &PlanOf(*principal);
    main_.plan = mainPlan_;
    // A libxml2 document begins with the same header as a node, which allows the cast. Filling
    // slot 0 is what ends the upward walk in Materialize; without it, a path from the document
    // would run into the error for a missing parent.
    main_.At(0) = reinterpret_cast<xmlNodePtr>(document_.Raw());
    WriteDataSet(principal, nullptr, -1, std::string());
    // The root element alone is serialized, so whatever has to precede it must come from the
    // model's header.
    return model_.XMLHeader() + xml::Node(root_).Xml();
}

// Builds the plan on first use and returns the same one afterwards, so paths resolved for one
// record serve the following ones and later visits to the dataset.
TkvoConvertFactory::Writer::Plan& TkvoConvertFactory::Writer::PlanOf(TKvoXSDClientDataSet& aDataSet) {
    std::unique_ptr<Plan>& slot = plans_[&aDataSet];
    if (slot) return *slot;
    slot = std::make_unique<Plan>();
    Plan& plan = *slot;
    plan.dataSet = &aDataSet;
    // An empty XPath marks the start element's dataset, whose field paths are read from the
    // document.
    plan.document = aDataSet.XPath().empty();
    PlanNode self;
    if (!plan.document) {
        self.path = aDataSet.XPath();
        const size_t slash = self.path.rfind('/');
        // The element's name is the last step of the path: "A/B/C" gives "C".
        self.name = slash == std::string::npos ? self.path : self.path.substr(slash + 1);
        self.ns = model_.ObterNamespaceDoXPath(self.path);
        if (prefixes_ && !self.ns.empty()) {
            self.prefix = model_.ObterPrefixoDoNode(self.path, true);
            self.prefix.pop_back();
        }
    }
    plan.nodes.push_back(std::move(self));
    plan.fields.resize(static_cast<size_t>(aDataSet.FieldCount()));
    for (int i = 0; i < aDataSet.FieldCount(); ++i) {
        PlanField& f = plan.fields[static_cast<size_t>(i)];
        // The plan keeps pointers to the fields, so the dataset's fields must not be recreated
        // while the document is being written.
        f.field = &aDataSet.Fields(i);
        // Null when the field carries no XSD data; WriteDataSet raises for it unless it is a
        // handle.
        f.xsd = dynamic_cast<IkvoXSDField*>(f.field);
        if (dynamic_cast<TKvoHandleField*>(f.field) != nullptr) {
            f.kind = FieldKind::Handle;
        } else if (auto* link = dynamic_cast<TKvoFieldLink*>(f.field)) {
            f.kind = FieldKind::Link;
            f.bidirecional = link->Bidirecional();
        }
    }
    return plan;
}

// Returns the node for one step below aParent, adding it if it is new. Fields with common leading
// steps thus meet in the same node, which is how they come to share an element.
int TkvoConvertFactory::Writer::AddNode(Plan& aPlan, int aParent, const std::string& aStep, bool aLast) {
    const bool attribute = !aStep.empty() && aStep[0] == '@';
    const std::string name = attribute ? aStep.substr(1) : aStep;
    // An empty step, an attribute with children or below the document cannot be written.
    if (name.empty() || (attribute && !aLast) ||
        (attribute && aPlan.document && aParent == 0) || aPlan.nodes[static_cast<size_t>(aParent)].attribute)
        UnknownFailure();
    // Compared with the step as written, so attribute and element of the same name stay apart.
    for (const auto& [childStep, id] : aPlan.nodes[static_cast<size_t>(aParent)].children)
        if (childStep == aStep) return id;

    PlanNode node;
    node.parent = aParent;
    node.name = name;
    node.attribute = attribute;
    if (!attribute) {
        // Attributes skip this part: they get no path, namespace or prefix of their own.
        node.path = TkvoCustomXsdDataset::JoinXPath(aPlan.nodes[static_cast<size_t>(aParent)].path, name);
        node.ns = model_.ObterNamespaceDoXPath(node.path);
        if (prefixes_ && !node.ns.empty()) {
            node.prefix = model_.ObterPrefixoDoNode(node.path, true);
            node.prefix.pop_back();
        }
    }
    // Taken before the push, when the size equals the index the new node will get.
    const int id = static_cast<int>(aPlan.nodes.size());
    aPlan.nodes.push_back(std::move(node));
    // The parent is looked up again by index, because the push may have moved the nodes.
    aPlan.nodes[static_cast<size_t>(aParent)].children.emplace_back(aStep, id);
    return id;
}

int TkvoConvertFactory::Writer::AddSteps(Plan& aPlan, const std::vector<std::string>& aSteps, size_t aCount) {
    int node = 0;
    // The last-step test uses the full path and not aCount. For a link, where the final step is
    // left out, no step counts as last, so an attribute among the ancestors is refused. A count of
    // zero returns node 0, the plan's own element.
    for (size_t i = 0; i < aCount; ++i) node = AddNode(aPlan, node, aSteps[i], i + 1 == aSteps.size());
    return node;
}

// A field's path below its dataset's element goes into the dataset's plan; a path that does
// not lie below it is taken from the document, like the start element's fields.
TkvoConvertFactory::Writer::Target TkvoConvertFactory::Writer::ResolveField(Plan& aPlan, const std::string& aXPath,
                                                                           const dataset::TField& aField) {
    if (aXPath.empty()) throw EkvoXSDException("XPath para o campo \"%s\" está vazio.", {aField.FieldName()});
    std::string_view rest;
    // For a dataset at "A/B", the field path "A/B/C/@id" adds the steps "C" and "@id" to the
    // dataset's plan, while "A/X" falls through and adds "A" and "X" to the main plan.
    if (!aPlan.document && Below(aXPath, aPlan.dataSet->XPath(), rest)) {
        const std::vector<std::string> steps = SplitSteps(rest);
        return {&aPlan, AddSteps(aPlan, steps, steps.size())};
    }
    const std::vector<std::string> steps = SplitSteps(aXPath);
    return {mainPlan_, AddSteps(*mainPlan_, steps, steps.size())};
}

// The plan node under which a child dataset's elements go: its element's parent, below the
// current dataset's element when the child's path lies below it, else from the document.
TkvoConvertFactory::Writer::Target TkvoConvertFactory::Writer::ResolveLink(Plan& aPlan, const std::string& aChildXPath) {
    std::string_view rest;
    Plan* plan = mainPlan_;
    std::vector<std::string> steps;
    if (!aPlan.document && Below(aChildXPath, aPlan.dataSet->XPath(), rest)) {
        plan = &aPlan;
        steps = SplitSteps(rest);
    } else {
        steps = SplitSteps(aChildXPath);
        // A single step would put the child in the place of the root element, with no parent to
        // hang it under.
        if (steps.size() < 2) UnknownFailure();
    }
    // Leaves out the child's own element, which its records create themselves. From a dataset at
    // "A/B", a child at "A/B/L/C" is anchored at "L", and one at "A/B/C" at node 0.
    return {plan, AddSteps(*plan, steps, steps.size() - 1)};
}

// Writes the dataset's records from first to last, descending into child datasets at their link
// fields. Elements are made when a field needs them, so a record that writes nothing leaves no
// element. aParentName is passed by value: WriteLink may change it for the links that follow in
// this dataset without affecting the caller.
void TkvoConvertFactory::Writer::WriteDataSet(TKvoXSDClientDataSet* aDataSet, Context* aAnchor, int aAnchorNode,
                                              std::string aParentName) {
    if (aDataSet == nullptr) throw EkvoXSDException("DataSet deve estar instanciado.");
    Plan& plan = PlanOf(*aDataSet);
    Context own;
    own.plan = &plan;
    own.parent = aAnchor;
    own.parentNode = aAnchorNode;
    // The start element's dataset works directly in the document's context, so its records share
    // one set of elements.
    Context& record = plan.document ? main_ : own;

    aDataSet->First();
    while (!aDataSet->Eof()) {
        // Must run before the fields are visited, since it settles which of them are generated for
        // this record.
        owner_.PrepareRecord(*aDataSet);
        // Forgetting the previous record's elements makes this record create new ones; the
        // elements themselves stay in the document.
        if (&record == &own) std::fill(own.nodes.begin(), own.nodes.end(), nullptr);
        for (PlanField& f : plan.fields) {
            // Skipped before the XPath test, so handle fields need no path.
            if (f.kind == FieldKind::Handle) continue;
            if (f.xsd == nullptr || f.xsd->GetXPath().Count() == 0)
                throw EkvoXSDException("XPath para o campo \"%s\" está vazio.", {f.field->FieldName()});
            if (f.kind == FieldKind::Link) {
                WriteLink(*aDataSet, f, record, aParentName);
            } else if (f.xsd->GetGenerateFieldInXML()) {
                // Index 0 stands when no handler is assigned; ChooseXPath then raises if the field
                // has several lines.
                int chosen = 0;
                owner_.ChooseXPath(*f.field, chosen);
                const rtl::TStringList& lines = f.xsd->GetXPath();
                // Targets are remembered by line position. A changed number of lines discards them
                // all, but a line's text must stay the same during one writing, or its old target
                // would still be used.
                if (f.lines.size() != static_cast<size_t>(lines.Count())) f.lines.assign(static_cast<size_t>(lines.Count()), {});
                Target& target = f.lines[static_cast<size_t>(chosen)];
                // Resolved on first choice, so alternatives that are not chosen add no nodes and
                // cannot fail.
                if (target.plan == nullptr) target = ResolveField(plan, lines[chosen], *f.field);
                WriteField(f, target, ContextOf(*target.plan, record));
            }
        }
        aDataSet->Next();
    }
}

// Writes the child dataset of a link field below the current record. For a child reached through
// an association dataset, it first narrows the child to the linked records and lifts that filter
// after writing.
void TkvoConvertFactory::Writer::WriteLink(TKvoXSDClientDataSet& aDataSet, PlanField& aLink, Context& aRecord,
                                           std::string& aParentName) {
    if (aLink.bidirecional) {
        // Coming from the other side of the association, the link leads back: skip it.
        if (rtl::SameText(aLink.field->FieldName(), aParentName)) return;
        // The child compares its own link names with this one. For example, writing "Pedido" and
        // descending into "Item" makes the link field named "Pedido" in "Item" be skipped, which
        // stops the recursion from going back and forth.
        aParentName = aDataSet.Name();
    }
    const rtl::TStringList& lines = aLink.xsd->GetXPath();
    // The last line names the child; WriteDataSet has already refused an empty list, so the index
    // is not negative.
    const std::string& childXPath = lines[lines.Count() - 1];
    TKvoXSDClientDataSet* child = model_.GetDataSetByXPath(childXPath);
    if (child == nullptr) throw EkvoXSDException("DataSet deve estar instanciado.");

    // Through an association dataset, the child shows only the records linked to this one; a
    // record linked to none writes no child record.
    TKvoXSDClientDataSet* association = nullptr;
    if (!child->AssociationName().empty()) {
        try {
            association = model_.GetDataSetByName(child->AssociationName());
            if (association == nullptr) throw EkvoXSDException("DataSet deve estar instanciado.");
            if (rtl::SameText(association->MasterName(), child->Name())) {
                // An association whose master is the child itself needs no filter here. Clearing
                // the pointer also keeps the clean-up at the end from touching the child's filter.
                association = nullptr;
            } else {
                // Shared ownership, because the child's filter keeps using the set after this
                // block has ended.
                auto linked = std::make_shared<std::unordered_set<long long>>();
                const dataset::TField& handle = aDataSet.FieldByName("HANDLE");
                // With a null handle the set stays empty, so the child shows no records.
                if (!handle.IsNull()) {
                    const long long own = handle.AsInteger();
                    dataset::TField& toOwner = association->FieldByName("Handle_" + aDataSet.Name());
                    dataset::TField& toChild = association->FieldByName("Handle_" + child->Name());
                    association->SetOnFilterRecord(
                        [&toOwner, own](dataset::TClientDataSet&) { return toOwner.AsInteger() == own; });
                    association->SetFiltered(true);
                    // Collects the child handles of the matching rows. With own = 7 and rows
                    // (7,1), (8,2), (7,3) as owner and child, the set becomes 1 and 3.
                    for (association->First(); !association->Eof(); association->Next())
                        linked->insert(toChild.AsInteger());
                    association->SetFiltered(false);
                    // The filter captures the local own by value and the field by reference; it is
                    // removed as soon as the handles are collected.
                    association->SetOnFilterRecord(nullptr);
                }
                dataset::TField& childHandle = child->FieldByName("handle");
                child->SetFiltered(false);
                child->SetOnFilterRecord([&childHandle, linked](dataset::TClientDataSet&) {
                    return linked->count(childHandle.AsInteger()) != 0;
                });
                child->SetFiltered(true);
            }
        } catch (const std::exception&) {
            // Replaces whatever standard exception arose, including the one raised above for a
            // missing association dataset, so its original text is not passed on.
            throw EkvoXSDException("Erro ao filtrar associação bidirecional");
        }
    }

    // Resolved at the first record and reused, as the place depends on the two datasets' paths and
    // not on the record's data.
    if (aLink.linkAnchor.plan == nullptr) aLink.linkAnchor = ResolveLink(*aRecord.plan, child->XPath());
    WriteDataSet(child, &ContextOf(*aLink.linkAnchor.plan, aRecord), aLink.linkAnchor.node, aParentName);
    // The filter has to stay on while the child is written, and it must be gone before the next
    // owner record builds its own set.
    if (association != nullptr) {
        child->SetFiltered(false);
        child->SetOnFilterRecord(nullptr);
    }
}

// Puts one value in its place, creating the missing elements on the way. The first writer wins: an
// attribute or element that already exists for the record is not overwritten.
void TkvoConvertFactory::Writer::WriteField(PlanField& aField, Target aTarget, Context& aContext) {
    const PlanNode& node = aTarget.plan->nodes[static_cast<size_t>(aTarget.node)];
    const std::string value = aField.field->AsString();
    if (node.attribute) {
        // An attribute has no slot of its own; it belongs to the element of its parent node, which
        // is created if needed.
        xmlNodePtr element = Materialize(aContext, node.parent);
        if (xmlHasProp(element, X(node.name)) != nullptr) return;
        owner_.AddAttribute(document_, node.name, value, xml::Node(element));
        return;
    }
    xmlNodePtr& slot = aContext.At(aTarget.node);
    // The element may also exist because a longer path passed through it; its own value is then
    // not added. The slot is not used below this point, since Materialize may move the context's
    // nodes.
    if (slot != nullptr) return;  // an element of this record's path: kept as it is
    xmlNodePtr element = Materialize(aContext, aTarget.node);
    // The marks take 9 and 3 characters, so the shortest match is the 12 characters of an empty
    // section, for which the inner text is empty. The length test keeps the subtraction below from
    // wrapping.
    if (value.size() >= kCDataOpen.size() + kCDataClose.size() && rtl::StartsStr(kCDataOpen, value) &&
        rtl::EndsStr(kCDataClose, value)) {
        const std::string inner = value.substr(kCDataOpen.size(), value.size() - kCDataOpen.size() - kCDataClose.size());
        CheckXmlValue(inner, *aField.field);
        AddCData(element, inner);
    } else if (aField.field->Visible() && !value.empty()) {
        // The element has been created by now, so an empty value, or one of a field that is not
        // visible, leaves an empty element in the document.
        CheckXmlValue(value, *aField.field);
        AddText(element, value);
    }
}

// Returns the element for a plan node, first creating its missing ancestors by recursion. The walk
// ends at a slot already filled: an element made earlier for this record or an enclosing one, or
// the document in slot 0 of the main context.
xmlNodePtr TkvoConvertFactory::Writer::Materialize(Context& aContext, int aNode) {
    xmlNodePtr& slot = aContext.At(aNode);
    if (slot != nullptr) return slot;
    const PlanNode& node = aContext.plan->nodes[static_cast<size_t>(aNode)];
    if (aNode == 0 && aContext.parent == nullptr) UnknownFailure();
    // Node 0 is the record's own element, so its parent lies in the enclosing context at the
    // link's anchor; other nodes climb within the same plan.
    xmlNodePtr parent = aNode == 0 ? Materialize(*aContext.parent, aContext.parentNode) : Materialize(aContext, node.parent);
    xmlNodePtr element;
    if (parent->type == XML_DOCUMENT_NODE) {
        // The first step of a path from the document is the root element itself.
        if (node.name != rootName_) UnknownFailure();
        element = root_;
    } else {
        element = NewElement(parent, node);
    }
    // Materializing a parent may have grown the context's nodes: take the slot again.
    aContext.At(aNode) = element;
    return element;
}

xmlNodePtr TkvoConvertFactory::Writer::NewElement(xmlNodePtr aParent, const PlanNode& aNode) {
    xmlNodePtr element = xmlNewDocNode(document_.Raw(), nullptr, X(aNode.name), nullptr);
    if (element == nullptr) throw std::bad_alloc();
    // Appended after the existing children, so sibling elements follow the order in which fields
    // and links are written.
    xmlAddChild(aParent, element);
    if (!aNode.prefix.empty()) {
        // The prefix is declared on the root, so the element just points to it and carries no
        // declaration itself.
        element->ns = RootNamespace(aNode.ns, aNode.prefix);
        return element;
    }
    // Finds the default namespace in force at the parent. The parent's own namespace answers at
    // once if it has no prefix; otherwise the ancestors' declarations are searched. A result with
    // an empty URI means the default has already been undeclared higher up, so the branch below
    // does not repeat it.
    xmlNsPtr inScope = aParent->ns != nullptr && aParent->ns->prefix == nullptr
                           ? aParent->ns
                           : xmlSearchNs(document_.Raw(), aParent, nullptr);
    if (aNode.ns.empty()) {
        // An element without namespace under a default namespace undeclares it.
        if (inScope != nullptr && inScope->href != nullptr && inScope->href[0] != 0 &&
            xmlNewNs(element, reinterpret_cast<const xmlChar*>(""), nullptr) == nullptr)
            throw std::bad_alloc();
    } else if (HrefIs(inScope, aNode.ns)) {
        // Shares the declaration in force, which avoids repeating xmlns on each nested element.
        element->ns = inScope;
    } else {
        // Declares a new default on this element, and its descendants will find it there.
        element->ns = xmlNewNs(element, X(aNode.ns), nullptr);
        if (element->ns == nullptr) throw std::bad_alloc();
    }
    return element;
}

// The declaration of a prefixed namespace, made once on the root element.
xmlNsPtr TkvoConvertFactory::Writer::RootNamespace(const std::string& aNamespace, const std::string& aPrefix) {
    // A known URI returns its first declaration whatever aPrefix says.
    auto it = rootNamespaces_.find(aNamespace);
    if (it != rootNamespaces_.end()) return it->second;
    xmlNsPtr ns = xmlSearchNs(document_.Raw(), root_, X(aPrefix));
    if (ns == nullptr) {
        ns = xmlNewNs(root_, X(aNamespace), X(aPrefix));
        if (ns == nullptr) throw std::bad_alloc();
    } else if (!HrefIs(ns, aNamespace)) {
        // The prefix is already bound to another URI on the root; binding it again would change
        // the meaning of names that use it.
        throw EkvoXSDException("Não foi encontrado prefixo para o namespace \"%s\"", {aNamespace});
    }
    rootNamespaces_.emplace(aNamespace, ns);
    return ns;
}

void TkvoConvertFactory::Writer::AddText(xmlNodePtr aElement, const std::string& aValue) {
    // The raw text goes into the tree; libxml2 escapes characters such as & and < when the element
    // is serialized.
    xmlNodePtr text = xmlNewDocTextLen(document_.Raw(), X(aValue), static_cast<int>(aValue.size()));
    if (text == nullptr) throw std::bad_alloc();
    // libxml2 may merge the node into an adjacent text node and free it, so text must not be used
    // after this call.
    xmlAddChild(aElement, text);
}

// A CDATA section cannot hold "]]>": such a text is split over adjacent sections.
void TkvoConvertFactory::Writer::AddCData(xmlNodePtr aElement, std::string_view aValue) {
    while (true) {
        const size_t end = aValue.find(kCDataClose);
        // Cuts after the two brackets, so the ">" opens the next section: "a]]>b" becomes "a]]"
        // and ">b". Each cut removes at least two characters, so the loop ends.
        const std::string_view part = aValue.substr(0, end == std::string_view::npos ? aValue.size() : end + 2);
        xmlNodePtr cdata = xmlNewCDataBlock(document_.Raw(), reinterpret_cast<const xmlChar*>(part.data()),
                                            static_cast<int>(part.size()));
        if (cdata == nullptr) throw std::bad_alloc();
        xmlAddChild(aElement, cdata);
        if (end == std::string_view::npos) return;
        aValue.remove_prefix(end + 2);
    }
}

// ---- TkvoConvertFactory ---------------------------------------------------------------------

TkvoConvertFactory::TkvoConvertFactory(TkvoCustomXsdDataset* aCustomXsdDataSet)
    : FMapping(std::make_unique<TkvoMappingFile>()),
      FComandsList(std::make_unique<TkvoXsdStringList>()),
      FFieldsList(std::make_unique<rtl::TStringList>()),
      FCustomXsdDataSet(aCustomXsdDataSet) {}

TkvoConvertFactory::~TkvoConvertFactory() = default;

// Returns a new converter owned by the caller, or null for ftRec, which has no converter here;
// callers must test the result.
std::unique_ptr<TkvoConvertFactory> TkvoConvertFactory::GetActionFactory(TkvoFileType aFileType,
                                                                         TkvoCustomXsdDataset* aCustomXsdDataSet) {
    switch (aFileType) {
        case ftRq4: return std::make_unique<TKvoConvertRq4ToDataSet>(aCustomXsdDataSet);
        case ftXml: return std::make_unique<TKvoConvertXMLToDataSet>(aCustomXsdDataSet);
        case ftDatabase: return std::make_unique<TkvoConvertDatasetToXSDDataSet>(aCustomXsdDataSet);
        case ftRec: break;
    }
    return nullptr;
}

void TkvoConvertFactory::SetMapping(std::unique_ptr<TkvoMappingFile> aMapping) {
    // A null argument is ignored, so FMapping stays usable for LoadMappingLists, which does not
    // test it.
    if (aMapping) FMapping = std::move(aMapping);
}

void TkvoConvertFactory::LoadMappingLists() {
    // Without a model or a mapping file name this is not an error: both lists keep their present
    // content.
    if (FCustomXsdDataSet == nullptr || FCustomXsdDataSet->MappingFileName().empty()) return;
    if (FCustomXsdDataSet->DsPrincipal() == nullptr) throw EkvoXSDException("Datasets não foram gerados.");
    FMapping->LoadMapping(FCustomXsdDataSet->MappingFileName());
    FMapping->ReadSectionValues("comandos", *FComandsList);
    FMapping->ReadSectionValues(FCustomXsdDataSet->DsPrincipal()->Name(), *FFieldsList);
    // The whole text is lowered, values as well as names, so later comparisons with these lists
    // have to use lower case.
    FComandsList->SetText(rtl::AnsiLowerCase(FComandsList->Text()));
    FFieldsList->SetText(rtl::AnsiLowerCase(FFieldsList->Text()));
}

// Checks from the outside in: the model exists, its datasets were generated, the list is not
// empty, and then the name. Each failure has its own message.
void TkvoConvertFactory::ValidateDataSets(const TkvoCustomXsdDataset* aCustomXsdDataSet,
                                          std::string_view aName) const {
    if (aCustomXsdDataSet == nullptr) throw EkvoXSDException("Lista de datasets não está criada ou atribuída.");
    if (!aCustomXsdDataSet->DataSetsGerados()) throw EkvoXSDException("Datasets não foram gerados.");
    const TkvoXsdDatasetList& list = aCustomXsdDataSet->DataSetList();
    if (list.Count() == 0) throw EkvoXSDException("Não há datasets na lista.");
    // An empty name asks for the general checks alone; a model that ignores unknown elements
    // accepts whatever name is given.
    if (aName.empty() || aCustomXsdDataSet->IgnoreUnknownElements()) return;
    for (int i = 0; i < list.Count(); ++i) {
        const TKvoXSDClientDataSet& dataSet = list.GetItems(i);
        // The name may be given either as the dataset's name or as its full XPath, and letter case
        // does not matter in either.
        if (rtl::SameText(dataSet.Name(), aName) || rtl::SameText(dataSet.XPath(), aName)) return;
    }
    throw EkvoXSDException("DataSet \"%s\" não encontrado na lista.", {std::string(aName)});
}

void TkvoConvertFactory::LoadFromDataset(dataset::TClientDataSet&) {
    throw EkvoXSDException("Este conversor não copia registros de datasets.");
}

std::string TkvoConvertFactory::GeraXMLEnvio() {
    // Must come first: it raises on a null model, which the next line dereferences.
    ValidateDataSets(FCustomXsdDataSet, "");
    // A new writer per call means a new document and new plans, so nothing resolved for an earlier
    // document is reused.
    Writer writer(*this, *FCustomXsdDataSet);
    return writer.Run();
}

void TkvoConvertFactory::AddAttribute(xml::Document& aDocument, std::string_view aName, std::string_view aValue,
                                      xml::Node aElement) {
    // The usual schemaLocation attributes come without their namespace declaration.
    if (rtl::StartsStr(std::string(kXsiPrefix) + ":", aName) &&
        xmlSearchNs(aDocument.Raw(), aElement.Raw(), X(std::string(kXsiPrefix))) == nullptr)
        aElement.SetAttribute("xmlns:" + std::string(kXsiPrefix), kXsiNamespace);
    // Set after the declaration above, so that the xsi prefix is already known on the element. The
    // search for it covers ancestors too, so a later xsi attribute does not declare it again.
    aElement.SetAttribute(aName, aValue);
}

// Picks the XPath line to write for a field. Without a handler, aChosenIndex is left as the caller
// set it, which is unambiguous for a single line. With one, the handler is asked even for a single
// line, and its answer must lie between 0 and count - 1.
void TkvoConvertFactory::ChooseXPath(dataset::TField& aField, int& aChosenIndex) {
    const auto* xsd = dynamic_cast<const IkvoXSDField*>(&aField);
    const int count = xsd != nullptr ? xsd->GetXPath().Count() : 0;
    const TkvoXsdBeforeGenerateNode& chooser = FCustomXsdDataSet->OnBeforeGenerateNode();
    if (!chooser) {
        if (count >= 2) throw EkvoXSDException("Campo \"%s\" possui mais de um XPath.", {aField.FieldName()});
        return;
    }
    chooser(aField, aChosenIndex);
    // Tested apart from the range check so that "nothing chosen" gets a message of its own.
    if (aChosenIndex == -1) throw EkvoXSDException("XPath não escolhido para o campo \"%s\".", {aField.FieldName()});
    if (aChosenIndex < 0 || aChosenIndex >= count)
        throw EkvoXSDException("XPath escolhido para o campo \"%s\" inexistente.", {aField.FieldName()});
}

void TkvoConvertFactory::PrepareRecord(TKvoXSDClientDataSet& aDataSet) {
    if (const TkvoXsdDataSetNotifyEvent& handler = FCustomXsdDataSet->OnBeforeReadRecord()) {
        // A handler replaces the default below entirely. Flags it does not set keep their state
        // from the previous record.
        handler(aDataSet);
        return;
    }
    for (const TkvoCampoXsd& campo : aDataSet.CamposXsd()) campo.Xsd->SetGenerateFieldInXML(true);
}

}  // namespace kvo
