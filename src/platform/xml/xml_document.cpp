// The DOM over libxml2: documents, node handles, tree changes with namespace reconciliation,
// and XPath selection.
#include "platform/xml/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "platform/rtl/strings.h"
#include "platform/xml/xml_internal.h"

namespace kvo::xml {

using detail::Str;
using detail::X;

namespace {

// xmlDOMWrapReconcileNamespaces' option that drops declarations an ancestor already makes.
constexpr int kRemoveRedundantNamespaces = 1;

// A text from which size on its freed tree is handed back to the system: a batch of a few
// dozen RPS on. Its tree is several times the text, in blocks too small to be reused by the
// request copies of the send that follows, which would otherwise add to the batch's peak.
constexpr size_t kLargeTreeTextBytes = size_t{64} * 1024;

// Guards reads of ns. libxml2's node structs share only their leading fields, and in a document or
// DTD the bytes at that position hold something else.
bool HasNamespaceField(const xmlNode* n) {
    return n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE;
}

// The name as written in the markup: prefix "p" and local name "item" give "p:item", while a node
// in a default namespace gives just "item".
std::string QualifiedName(const xmlNode* n) {
    std::string name = Str(n->name);
    if (HasNamespaceField(n) && n->ns != nullptr && n->ns->prefix != nullptr)
        return Str(n->ns->prefix) + ":" + name;
    return name;
}

// Cuts at the first colon: "p:item" gives {"p", "item"} and "item" gives {"", "item"}. Both
// callers run xmlValidateQName first, so no second colon can end up in the local part.
std::pair<std::string, std::string> SplitQName(std::string_view qname) {
    const size_t colon = qname.find(':');
    if (colon == std::string_view::npos) return {std::string(), std::string(qname)};
    return {std::string(qname.substr(0, colon)), std::string(qname.substr(colon + 1))};
}

// Raises unless text can be the content of an XML 1.0 node: valid UTF-8 made of characters
// XML allows (a control character would serialise as a reference no parser accepts).
void CheckXmlText(std::string_view text) {
    // Checked before decoding, so the loop below only sees well-formed input.
    if (!rtl::IsValidUtf8(text)) throw EXmlError("The text is not valid UTF-8");
    for (char32_t c : rtl::ToCodePoints(text)) {
        if (!IsXmlChar(c)) {
            // Room enough for the longest code point, "U+10FFFF" with its terminator (9 bytes).
            // Short values are padded to four digits, so 0x1 reads "U+0001".
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            throw EXmlError(std::string("The text holds a character XML does not allow (") + code +
                            ")");
        }
    }
}

// Text and CDATA of the subtree below n, in document order, without recursion.
std::string DescendantText(const xmlNode* n) {
    // Walks by the nodes' own links instead of a stack, so deep nesting costs no memory. In
    // <a><b>x</b><c>y</c></a> from a it enters b, takes x, climbs to b, steps to c, takes y,
    // climbs back to a and returns "xy". Attributes work too, since their value is a list of text
    // children.
    std::string out;
    const xmlNode* cur = n->children;
    while (cur != nullptr) {
        if ((cur->type == XML_TEXT_NODE || cur->type == XML_CDATA_SECTION_NODE) && cur->content)
            out += Str(cur->content);
        // Only elements are entered. The children pointer of an entity reference leads to the
        // entity's declaration, from which the climb by parent would not come back to n.
        if (cur->type == XML_ELEMENT_NODE && cur->children != nullptr) {
            cur = cur->children;
            continue;
        }
        // Climbs until a node has a next sibling. Reaching n ends the walk before its own siblings
        // are looked at.
        while (cur != nullptr && cur->next == nullptr) {
            cur = cur->parent;
            if (cur == n) return out;
        }
        if (cur != nullptr) cur = cur->next;
    }
    return out;
}

// Attributes are left out although libxml2 gives them text children: FirstChild and LastChild
// admit them separately, while CheckInsertion refuses them as parents, so their value changes
// through SetText.
bool CanHaveChildren(const xmlNode* n) {
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE ||
           n->type == XML_DOCUMENT_FRAG_NODE;
}

// Skips the comments, processing instructions and DTD that may stand before the root. Null when
// the document has no element yet.
xmlNodePtr RootElementOf(xmlNodePtr docNode) {
    for (xmlNodePtr c = docNode->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    return nullptr;
}

// Links child under parent before `before` (at the end when null). libxml2's own linking
// functions merge adjacent text nodes, freeing one of them, which would leave a handle
// dangling; this never merges.
void Link(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before) {
    // The child must already be unlinked, and `before`, when given, must be a child of parent. The
    // document pointer is not touched, so both must belong to the same document.
    child->parent = parent;
    if (before != nullptr) {
        child->next = before;
        // Read before line-end bookkeeping overwrites it: before->prev is still the old neighbour
        // here and becomes child only at the end of this branch.
        child->prev = before->prev;
        if (before->prev != nullptr)
            before->prev->next = child;
        else
            parent->children = child;
        before->prev = child;
    } else {
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last != nullptr)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    }
}

// After a subtree moved: its namespace references point to declarations in scope (made on
// the subtree where missing), declarations an ancestor already makes are dropped, and an
// element without namespace under a default namespace gets xmlns="".
void ReconcileNamespaces(xmlNodePtr node) {
    // Two passes: libxml2 first repairs the references that exist, then the walk below handles
    // elements that have none. It must run after the links have changed, because the scope is
    // looked up through the ancestors.
    if (node->type != XML_ELEMENT_NODE) return;
    xmlDOMWrapReconcileNamespaces(nullptr, node, kRemoveRedundantNamespaces);
    xmlNodePtr cur = node;
    while (cur != nullptr) {
        // Under <a xmlns="u"> an element without namespace would be written as <b/> and read back
        // as part of u. Once b carries xmlns="", the lookup for its descendants finds that empty
        // URI, so they get no declaration of their own.
        if (cur->type == XML_ELEMENT_NODE && cur->ns == nullptr) {
            xmlNsPtr inScope = xmlSearchNs(cur->doc, cur, nullptr);
            if (inScope != nullptr && inScope->href != nullptr && inScope->href[0] != 0)
                xmlNewNs(cur, X(""), nullptr);
        }
        if (cur->type == XML_ELEMENT_NODE && cur->children != nullptr) {
            cur = cur->children;
            continue;
        }
        while (cur != nullptr && cur != node && cur->next == nullptr) cur = cur->parent;
        // The climb stops at the moved node, so its siblings, which did not move, are left alone.
        if (cur == nullptr || cur == node) break;
        cur = cur->next;
    }
}

// Nodes know only their xmlDoc, and its _private field leads to the Document. Adopt and both moves
// keep that field current, which is why handles go on working after a Document is moved.
Document& OwnerOf(const xmlNode* n) { return *static_cast<Document*>(n->doc->_private); }

// Compares the name as written, prefix included, not the namespace URI: the same URI under two
// prefixes makes two different names. The cast holds because xmlAttr and xmlNode have the same
// layout up to and including ns.
xmlAttrPtr FindAttribute(const xmlNode* element, std::string_view qname) {
    for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next)
        if (QualifiedName(reinterpret_cast<const xmlNode*>(a)) == qname) return a;
    return nullptr;
}

// "xmlns" and "xmlns:p" name namespace declarations; the result is the prefix ("" for the
// default namespace).
std::optional<std::string> DeclarationPrefix(std::string_view name) {
    // "xmlns:p" gives "p"; a name such as "xmlnsfoo" gives nullopt and is treated as an ordinary
    // attribute.
    if (name == "xmlns") return std::string();
    if (rtl::StartsStr("xmlns:", name)) return std::string(name.substr(6));
    return std::nullopt;
}

// libxml2 keeps declarations in nsDef, apart from the attributes in properties, hence a separate
// search. Only the element itself is searched, not its ancestors.
xmlNsPtr FindDeclaration(const xmlNode* element, const std::string& prefix) {
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
        // A default declaration has a null prefix, so it is recognised by that and not by
        // comparing text.
        if (prefix.empty() ? ns->prefix == nullptr : Str(ns->prefix) == prefix) return ns;
    }
    return nullptr;
}

// Reads a list such as xmlns:p='urn:a' xmlns:q="urn:b" into {p, urn:a}, {q, urn:b}. Blanks are
// allowed around the equals sign and between declarations, and an empty or blank text gives an
// empty list.
std::vector<std::pair<std::string, std::string>> ParseSelectionNamespaces(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> result;
    // Always throws, so the code after each call can rely on the condition that was tested.
    auto fail = [&] { throw EXPathError("Invalid selection namespaces: " + std::string(text)); };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = 0;
    for (;;) {
        while (i < text.size() && blank(text[i])) ++i;
        if (i == text.size()) break;
        if (text.substr(i, 5) != "xmlns") fail();
        i += 5;
        std::string prefix;
        if (i < text.size() && text[i] == ':') {
            const size_t start = ++i;
            while (i < text.size() && text[i] != '=' && !blank(text[i])) ++i;
            prefix = std::string(text.substr(start, i - start));
            // Also refuses the empty prefix of "xmlns:=", so that an empty prefix further down can
            // only come from a plain xmlns.
            if (xmlValidateNCName(X(prefix), 0) != 0) fail();
        }
        while (i < text.size() && blank(text[i])) ++i;
        if (i == text.size() || text[i] != '=') fail();
        ++i;
        while (i < text.size() && blank(text[i])) ++i;
        if (i == text.size() || (text[i] != '\'' && text[i] != '"')) fail();
        // The value ends at the same kind of quote that opened it, so the other kind may occur
        // inside the URI.
        const char quote = text[i++];
        const size_t close = text.find(quote, i);
        if (close == std::string_view::npos) fail();
        // Taken as it stands: character and entity references in the URI are not decoded.
        std::string uri(text.substr(i, close - i));
        i = close + 1;
        // XPath 1.0 has no default namespace: such a declaration is accepted and unused.
        if (!prefix.empty()) result.emplace_back(std::move(prefix), std::move(uri));
    }
    return result;
}

}  // namespace

// ---- Node ----------------------------------------------------------------------------------

xmlNodePtr Node::Checked() const {
    // Turns the use of a null handle, such as the result of a selection without matches, into an
    // exception. Only null is detected: a handle does not own its node, which lives as long as its
    // Document keeps it.
    if (raw_ == nullptr) throw EXmlError("The node is null");
    return raw_;
}

// Several libxml2 types fold into one kind, for example both document types into Document. The
// checks elsewhere test the raw type, so they can be narrower than the kind reported here.
NodeKind Node::NodeType() const {
    switch (Checked()->type) {
        case XML_ELEMENT_NODE: return NodeKind::Element;
        case XML_ATTRIBUTE_NODE: return NodeKind::Attribute;
        case XML_TEXT_NODE: return NodeKind::Text;
        case XML_CDATA_SECTION_NODE: return NodeKind::CData;
        case XML_ENTITY_REF_NODE: return NodeKind::EntityReference;
        case XML_ENTITY_NODE:
        case XML_ENTITY_DECL: return NodeKind::Entity;
        case XML_PI_NODE: return NodeKind::ProcessingInstruction;
        case XML_COMMENT_NODE: return NodeKind::Comment;
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE: return NodeKind::Document;
        case XML_DOCUMENT_TYPE_NODE:
        case XML_DTD_NODE: return NodeKind::DocumentType;
        case XML_DOCUMENT_FRAG_NODE: return NodeKind::DocumentFragment;
        case XML_NOTATION_NODE: return NodeKind::Notation;
        default: throw EXmlError("Unsupported node type " + std::to_string(raw_->type));
    }
}

std::string Node::NodeName() const {
    switch (NodeType()) {
        case NodeKind::Text: return "#text";
        case NodeKind::CData: return "#cdata-section";
        case NodeKind::Comment: return "#comment";
        case NodeKind::Document: return "#document";
        case NodeKind::DocumentFragment: return "#document-fragment";
        // Elements and attributes get their prefix; for the remaining kinds it is the plain name,
        // such as the target of a processing instruction.
        default: return QualifiedName(raw_);
    }
}

std::string Node::LocalName() const {
    switch (NodeType()) {
        case NodeKind::Element:
        case NodeKind::Attribute:
        case NodeKind::ProcessingInstruction:
        // libxml2 stores the name without its prefix, so no splitting is needed.
        case NodeKind::EntityReference: return Str(raw_->name);
        default: return {};
    }
}

std::string Node::Prefix() const {
    const xmlNode* n = Checked();
    return HasNamespaceField(n) && n->ns != nullptr ? Str(n->ns->prefix) : std::string();
}

// Follows the node's own namespace reference and does not search the scope. An unprefixed
// attribute has no such reference, so it gives an empty string even below a default namespace.
std::string Node::NamespaceURI() const {
    const xmlNode* n = Checked();
    return HasNamespaceField(n) && n->ns != nullptr ? Str(n->ns->href) : std::string();
}

// Comments and processing instructions give their own content here, yet add nothing to the text of
// an element that contains them, because DescendantText skips them.
std::string Node::Text() const {
    const xmlNode* n = Checked();
    switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE: return Str(n->content);
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE: return DescendantText(n);
        default: return {};
    }
}

void Node::SetText(std::string_view text) {
    xmlNodePtr n = Checked();
    // Before any change, so that a refused text leaves the node as it was.
    CheckXmlText(text);
    switch (n->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE: {
            Document& owner = OwnerDocument();
            for (xmlNodePtr c = n->children; c != nullptr;) {
                // Fetched first, because unlinking clears the child's next pointer.
                xmlNodePtr next = c->next;
                xmlUnlinkNode(c);
                // Kept and not freed, since handles to the old children may still be in use;
                // Release frees them later.
                owner.KeepOrphan(c);
                c = next;
            }
            // An empty text leaves the node without children instead of with an empty text node.
            if (!text.empty()) {
                // Builds the node from the raw text. libxml2's content setter would read an
                // element's new content as markup text, so that an ampersand would start a
                // reference.
                xmlNodePtr t = xmlNewDocTextLen(n->doc, X(std::string(text)),
                                                static_cast<int>(text.size()));
                if (t == nullptr) throw std::bad_alloc();
                Link(n, t, nullptr);
            }
            return;
        }
        // The first "]]>" ends a section when it is read back, so the content would be cut there.
        case XML_CDATA_SECTION_NODE:
            if (text.find("]]>") != std::string_view::npos)
                throw EXmlError("A CDATA section cannot hold \"]]>\"");
            [[fallthrough]];
        case XML_TEXT_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            // For these types libxml2 stores the content as given, without looking for references.
            xmlNodeSetContentLen(n, X(std::string(text)), static_cast<int>(text.size()));
            return;
        default: throw EXmlError("The text of a " + NodeName() + " node cannot be set");
    }
}

std::string Node::Xml() const {
    xmlNodePtr n = Checked();
    switch (n->type) {
        case XML_DOCUMENT_NODE: return OwnerDocument().Xml();
        // libxml2 writes an attribute with the blank that separates it from the tag name; alone,
        // it must not start with one.
        case XML_ATTRIBUTE_NODE: return rtl::TrimLeft(detail::SerializeNode(n));
        case XML_ELEMENT_NODE:
            // A top-level element has no ancestor element to borrow declarations from and is
            // written directly. A nested one may use a prefix declared further up, which its own
            // markup would lack.
            if (n->parent == nullptr || n->parent->type != XML_DOCUMENT_NODE) {
                // A copy made outside the tree declares the namespaces it borrows.
                std::unique_ptr<xmlNode, decltype(&xmlFreeNode)> copy(xmlDocCopyNode(n, n->doc, 1),
                                                                      &xmlFreeNode);
                if (!copy) throw std::bad_alloc();
                return detail::SerializeNode(copy.get());
            }
            return detail::SerializeNode(n);
        default: return detail::SerializeNode(n);
    }
}

// A missing attribute and an empty one both give "", and so does a node that is not an element;
// HasAttribute tells the first two apart.
std::string Node::GetAttribute(std::string_view name) const {
    const xmlNode* n = Checked();
    if (n->type != XML_ELEMENT_NODE) return {};
    // Declarations are tried first because they are not in the attribute list: "xmlns:p" would not
    // be found there.
    if (auto prefix = DeclarationPrefix(name)) {
        xmlNsPtr ns = FindDeclaration(n, *prefix);
        return ns != nullptr ? Str(ns->href) : std::string();
    }
    xmlAttrPtr a = FindAttribute(n, name);
    return a != nullptr ? DescendantText(reinterpret_cast<const xmlNode*>(a)) : std::string();
}

bool Node::HasAttribute(std::string_view name) const {
    const xmlNode* n = Checked();
    if (n->type != XML_ELEMENT_NODE) return false;
    if (auto prefix = DeclarationPrefix(name)) return FindDeclaration(n, *prefix) != nullptr;
    return FindAttribute(n, name) != nullptr;
}

void Node::SetAttribute(std::string_view name, std::string_view value) {
    xmlNodePtr n = Checked();
    // Writing to a node that is not an element raises, whereas reading from one just finds
    // nothing.
    if (n->type != XML_ELEMENT_NODE) throw EXmlError("Only elements have attributes");
    CheckXmlText(value);
    const std::string v(value);

    // A declaration can be added or repeated with the same URI, but not changed: elements and
    // attributes refer to it by pointer, so a new URI would silently move them to another
    // namespace.
    if (auto prefix = DeclarationPrefix(name)) {
        if (!prefix->empty() && xmlValidateNCName(X(*prefix), 0) != 0)
            throw EXmlError("Invalid attribute name: " + std::string(name));
        // The element's own prefix must keep naming its own namespace.
        const std::string ownPrefix = n->ns != nullptr ? Str(n->ns->prefix) : std::string();
        const std::string ownUri = n->ns != nullptr ? Str(n->ns->href) : std::string();
        // For <p:a xmlns:p="u">, setting xmlns:p to "w" raises. An element without namespace has
        // an empty prefix and URI here, so xmlns="u" raises on it as well, since it would be read
        // back as part of u.
        if (*prefix == ownPrefix && v != ownUri)
            throw EXmlError("The declaration " + std::string(name) +
                            " contradicts the element's namespace");
        // Repeating a declaration the element already makes is accepted and changes nothing.
        if (xmlNsPtr ns = FindDeclaration(n, *prefix)) {
            if (Str(ns->href) != v)
                throw EXmlError("The namespace prefix of " + std::string(name) +
                                " is already declared with another URI");
            return;
        }
        if (xmlNewNs(n, X(v), prefix->empty() ? nullptr : X(*prefix)) == nullptr)
            throw EXmlError("Cannot declare " + std::string(name));
        return;
    }

    if (xmlAttrPtr a = FindAttribute(n, name)) {
        // Keeps the attribute node, so handles to it stay valid and its place among the attributes
        // is unchanged; only its text children are replaced.
        Node(reinterpret_cast<xmlNodePtr>(a)).SetText(value);
        return;
    }
    const std::string qname(name);
    // libxml2's name validators return 0 for a valid name.
    if (!rtl::IsValidUtf8(qname) || xmlValidateQName(X(qname), 0) != 0)
        throw EXmlError("Invalid attribute name: " + qname);
    auto [prefix, local] = SplitQName(qname);
    // Stays null for an unprefixed name: a default namespace does not apply to attributes.
    xmlNsPtr ns = nullptr;
    if (!prefix.empty()) {
        // The prefix must be declared on this element or an ancestor, so declare it before setting
        // the attribute. "xml" needs no declaration, as libxml2 knows it already.
        ns = xmlSearchNs(n->doc, n, X(prefix));
        if (ns == nullptr)
            throw EXmlError("The namespace prefix " + prefix + " of " + qname + " is not declared");
    }
    if (xmlNewNsProp(n, ns, X(local), X(v)) == nullptr) throw std::bad_alloc();
}

// Removing an attribute that is absent does nothing. A removed one is kept as an orphan, so a
// handle to it can still be read.
void Node::RemoveAttribute(std::string_view name) {
    xmlNodePtr n = Checked();
    if (n->type != XML_ELEMENT_NODE) throw EXmlError("Only elements have attributes");
    // Nodes in the subtree may point at the declaration, and would be left with a reference to
    // nothing.
    if (DeclarationPrefix(name)) throw EXmlError("Namespace declarations cannot be removed");
    if (xmlAttrPtr a = FindAttribute(n, name)) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(a));
        OwnerDocument().KeepOrphan(reinterpret_cast<xmlNodePtr>(a));
    }
}

// A snapshot of the attributes proper; namespace declarations are not among them, although
// GetAttribute can read them by name.
NodeList Node::Attributes() const {
    const xmlNode* n = Checked();
    std::vector<Node> nodes;
    if (n->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next)
            nodes.emplace_back(reinterpret_cast<xmlNodePtr>(a));
    }
    return NodeList(std::move(nodes));
}

// The only way from an attribute to its element, as ParentNode gives null for attributes. Once the
// attribute is removed, this is null too.
Node Node::OwnerElement() const {
    const xmlNode* n = Checked();
    return n->type == XML_ATTRIBUTE_NODE ? Node(n->parent) : Node();
}

Node Node::FirstChild() const {
    const xmlNode* n = Checked();
    // For other kinds the pointer is not passed on: that of an entity reference leads into the DTD
    // and not to content.
    return CanHaveChildren(n) || n->type == XML_ATTRIBUTE_NODE ? Node(n->children) : Node();
}

Node Node::LastChild() const {
    const xmlNode* n = Checked();
    return CanHaveChildren(n) || n->type == XML_ATTRIBUTE_NODE ? Node(n->last) : Node();
}

Node Node::NextSibling() const {
    const xmlNode* n = Checked();
    // libxml2 chains an element's attributes through next, but in the DOM they are not siblings.
    return n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE ? Node() : Node(n->next);
}

Node Node::PreviousSibling() const {
    const xmlNode* n = Checked();
    return n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE ? Node() : Node(n->prev);
}

Node Node::ParentNode() const {
    const xmlNode* n = Checked();
    // The root element's parent is the document node; the top of a detached subtree has none and
    // gives null.
    return n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE ? Node() : Node(n->parent);
}

NodeList Node::ChildNodes() const {
    std::vector<Node> nodes;
    // The handles are collected up front, so a caller may remove or move children while going
    // through the list. A null handle ends the loop.
    for (Node c = FirstChild(); c; c = c.NextSibling()) nodes.push_back(c);
    return NodeList(std::move(nodes));
}

namespace {

// Raises unless newChild may be inserted under parent (replacing `replaced`, if any).
void CheckInsertion(xmlNodePtr parent, xmlNodePtr newChild, xmlNodePtr replaced) {
    // The checks change nothing and the callers run them before touching a link, so a refused
    // insertion leaves the tree intact.
    if (!CanHaveChildren(parent)) throw EXmlError("This node cannot have children");
    if (newChild == nullptr) throw EXmlError("The node is null");
    // Link does not carry nodes over to another document, and OwnerOf finds the Document through
    // this pointer.
    if (newChild->doc != parent->doc)
        throw EXmlError("The node belongs to another document; import it first");
    switch (newChild->type) {
        case XML_ELEMENT_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE: break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
            if (parent->type == XML_DOCUMENT_NODE)
                throw EXmlError("Text cannot be inserted at the top of a document");
            break;
        // Attributes, documents and document fragments end here; the children of a fragment have
        // to be inserted one by one.
        default: throw EXmlError("This kind of node cannot be inserted here");
    }
    // Starts at parent itself, so inserting a node into itself is caught along with inserting it
    // into a descendant. Either would make a cycle.
    for (xmlNodePtr a = parent; a != nullptr; a = a->parent)
        if (a == newChild) throw EXmlError("A node cannot be inserted below itself");
    if (parent->type == XML_DOCUMENT_NODE && newChild->type == XML_ELEMENT_NODE) {
        xmlNodePtr root = RootElementOf(parent);
        // Two cases still pass with a root present: moving the root among the top-level nodes, and
        // replacing the root by another element.
        if (root != nullptr && root != newChild && root != replaced)
            throw EXmlError("The document already has a root element");
    }
}

}  // namespace

// A null reference node means the end of the list.
Node Node::AppendChild(Node newChild) { return InsertBefore(newChild, Node()); }

// A node that already has a place is moved, not copied. One that was an orphan stays in the orphan
// list, and Release tells by its parent that it is attached now.
Node Node::InsertBefore(Node newChild, Node refChild) {
    xmlNodePtr parent = Checked();
    xmlNodePtr child = newChild.raw_;
    CheckInsertion(parent, child, nullptr);
    xmlNodePtr before = refChild.raw_;
    if (before != nullptr && before->parent != parent)
        throw EXmlError("The reference node is not a child of this node");
    // Inserting a node before itself changes nothing. Going on would unlink it and then link it to
    // itself.
    if (before == child) return newChild;
    xmlUnlinkNode(child);
    Link(parent, child, before);
    // After linking, because declarations are looked up through the new ancestors.
    ReconcileNamespaces(child);
    return newChild;
}

Node Node::RemoveChild(Node oldChild) {
    xmlNodePtr parent = Checked();
    xmlNodePtr child = oldChild.raw_;
    // An attribute's parent is its element as well, yet it is not a child and goes through
    // RemoveAttribute.
    if (child == nullptr || child->parent != parent || child->type == XML_ATTRIBUTE_NODE)
        throw EXmlError("The node is not a child of this node");
    xmlUnlinkNode(child);
    // The subtree may use declarations made on its former ancestors. It gets its own now, so it
    // stays complete by itself, whatever happens to them.
    ReconcileNamespaces(child);
    OwnerDocument().KeepOrphan(child);
    return oldChild;
}

Node Node::ReplaceChild(Node newChild, Node oldChild) {
    xmlNodePtr parent = Checked();
    xmlNodePtr old = oldChild.raw_;
    if (old == nullptr || old->parent != parent || old->type == XML_ATTRIBUTE_NODE)
        throw EXmlError("The node is not a child of this node");
    xmlNodePtr child = newChild.raw_;
    // Passing old lets one root element take the place of another.
    CheckInsertion(parent, child, old);
    if (child == old) return oldChild;
    xmlUnlinkNode(child);
    // The old node marks the position, so it is unlinked only after the new one stands before it.
    // Unlinking child first keeps this right even when the two were neighbours.
    Link(parent, child, old);
    xmlUnlinkNode(old);
    ReconcileNamespaces(child);
    ReconcileNamespaces(old);
    OwnerDocument().KeepOrphan(old);
    return oldChild;
}

// The copy has no parent and belongs to the same document; it is freed with that document unless
// it is inserted somewhere.
Node Node::CloneNode(bool deep) const {
    xmlNodePtr n = Checked();
    if (n->type == XML_DOCUMENT_NODE || n->type == XML_DTD_NODE)
        throw EXmlError("This kind of node cannot be cloned");
    // 1 copies the subtree; 2 copies the node with its attributes and declarations only.
    return OwnerDocument().KeepOrphan(xmlDocCopyNode(n, n->doc, deep ? 1 : 2));
}

// Evaluates the whole selection and takes its first node; without a match Item gives a null
// handle.
Node Node::SelectSingleNode(std::string_view xpath) const {
    NodeList nodes = SelectNodes(xpath);
    return nodes.Item(0);
}

// Relative paths start at this node, but a path that begins with "/" starts at the document.
NodeList Node::SelectNodes(std::string_view xpath) const {
    return OwnerDocument().Select(Checked(), xpath);
}

Document& Node::OwnerDocument() const { return OwnerOf(Checked()); }

// An index out of range gives a null handle and does not raise.
Node NodeList::Item(int index) const noexcept {
    return index >= 0 && index < Count() ? nodes_[static_cast<size_t>(index)] : Node();
}

// ---- Document ------------------------------------------------------------------------------

Document::Document() {
    detail::EnsureInitialized();
    // A Document holds a tree from the start, even if an empty one, so the other methods use doc_
    // without testing it.
    Adopt(xmlNewDoc(X("1.0")));
}

// Because the delegated constructor has finished, the destructor runs if Load throws, and the tree
// is freed.
Document::Document(std::string_view text) : Document() { Load(text); }

Document::~Document() { Release(); }

Document::Document(Document&& other) noexcept
    : doc_(other.doc_),
      orphans_(std::move(other.orphans_)),
      declaration_(std::move(other.declaration_)),
      selectionText_(std::move(other.selectionText_)),
      selectionNamespaces_(std::move(other.selectionNamespaces_)),
      loadedBytes_(std::exchange(other.loadedBytes_, 0)) {
    // Without this OwnerOf would lead from the nodes to the moved-from object.
    doc_->_private = this;
    other.doc_ = nullptr;
    other.orphans_.clear();
    // The source gets a new empty tree, so it can still be used like a newly made Document.
    other.Adopt(xmlNewDoc(X("1.0")));
}

Document& Document::operator=(Document&& other) noexcept {
    if (this == &other) return *this;
    // Frees the tree held so far together with its orphans, so handles into it must not be used
    // afterwards.
    Release();
    doc_ = other.doc_;
    doc_->_private = this;
    orphans_ = std::move(other.orphans_);
    declaration_ = std::move(other.declaration_);
    selectionText_ = std::move(other.selectionText_);
    selectionNamespaces_ = std::move(other.selectionNamespaces_);
    loadedBytes_ = std::exchange(other.loadedBytes_, 0);
    other.doc_ = nullptr;
    other.orphans_.clear();
    other.declaration_ = {};
    other.Adopt(xmlNewDoc(X("1.0")));
    return *this;
}

// Takes ownership of doc. The tree held before is not freed here: callers first Release it or hand
// it on.
void Document::Adopt(xmlDocPtr doc) {
    if (doc == nullptr) throw std::bad_alloc();
    doc_ = doc;
    doc_->_private = this;
    // The tree holds UTF-8 and is written as UTF-8; libxml2 would otherwise write the
    // non-ASCII characters of attribute values as character references.
    if (doc_->encoding != nullptr) xmlFree(const_cast<xmlChar*>(doc_->encoding));
    doc_->encoding = xmlStrdup(X("UTF-8"));
}

void Document::Release() noexcept {
    if (doc_ == nullptr) return;
    // Orphans first: freeing a node reads its document's dictionary. Only the tops of the
    // detached subtrees are freed; the others go with them or with the document.
    std::vector<xmlNodePtr> tops;
    // Parents are read for the whole list before anything is freed, since freeing a top also frees
    // listed nodes below it. A node with a parent was inserted again or hangs in another detached
    // subtree.
    for (xmlNodePtr n : orphans_)
        if (n->parent == nullptr) tops.push_back(n);
    std::sort(tops.begin(), tops.end());
    // A node that was removed, inserted and removed again is listed twice, and must be freed once.
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    for (xmlNodePtr n : tops) xmlFreeNode(n);
    orphans_.clear();
    xmlFreeDoc(doc_);
    // Makes a second call a no-op.
    doc_ = nullptr;
    // The tree of a large text is many times its size in small blocks, which the allocator
    // keeps resident once freed: they go back to the system at once, so that the peak of one
    // batch neither stays with the host nor adds to the next step's own memory.
    if (std::exchange(loadedBytes_, 0) >= kLargeTreeTextBytes) malloc_trim(0);
}

// Records a parentless node so that Release can free it. Entries are not taken out when the node
// is inserted later; Release sorts that out.
Node Document::KeepOrphan(xmlNodePtr node) {
    if (node == nullptr) throw std::bad_alloc();  // libxml2 creates nothing only when memory is out
    orphans_.push_back(node);
    return Node(node);
}

void Document::Load(std::string_view text) {
    xmlDocPtr parsed = nullptr;
    try {
        parsed = detail::ParseDocument(text);
    } catch (...) {
        // A failed load leaves an empty document, not the previous content.
        Release();
        declaration_ = {};
        Adopt(xmlNewDoc(X("1.0")));
        throw;
    }
    // Handles into the previous tree end here. The selection namespaces are kept, so they may be
    // set before loading.
    Release();
    Adopt(parsed);
    // Set after Release, which resets it to 0. Xml sizes its buffer by it and Release decides by
    // it whether to trim.
    loadedBytes_ = text.size();

    // The declaration is read from the text itself: libxml2 reports version 1.0 either way.
    declaration_ = {};
    std::string_view t = text;
    if (rtl::StartsStr("\xEF\xBB\xBF", t)) t.remove_prefix(3);
    // The blank after the name tells a declaration from a processing instruction such as
    // <?xml-stylesheet ...?>.
    if (t.size() > 5 && rtl::StartsStr("<?xml", t) &&
        (t[5] == ' ' || t[5] == '\t' || t[5] == '\r' || t[5] == '\n')) {
        declaration_.present = true;
        const std::string_view decl = t.substr(0, t.find("?>"));
        // Only whether an encoding was given is kept; its value is not, as Xml writes UTF-8.
        declaration_.encoding = decl.find("encoding") != std::string_view::npos;
        declaration_.version = parsed->version ? Str(parsed->version) : "1.0";
        // 1 stands for "yes" and 0 for "no"; libxml2 uses negative values when nothing was stated,
        // and Xml then writes nothing.
        declaration_.standalone = parsed->standalone;
    }
}

std::string Document::Xml() const {
    const xmlNode* first = doc_->children;
    // Without nodes the result is empty, even if a declaration was asked for.
    if (first == nullptr) return {};
    // For a loaded text of 80000 bytes the room reserved is 80000 + 10000 + 1024 = 91024 bytes.
    std::string out;
    // A tree read from a text is written back at about its size (signatures add a little):
    // room for that at once, where doubling would hold up to twice the text, and it is
    // written straight into the result.
    if (loadedBytes_ > 0) out.reserve(loadedBytes_ + loadedBytes_ / 8 + 1024);
    // The declaration is not a node of the tree, so it is written from the stored fields.
    if (declaration_.present) {
        out += "<?xml version=\"" + declaration_.version + "\"";
        if (declaration_.encoding) out += " encoding=\"UTF-8\"";
        if (declaration_.standalone == 1) out += " standalone=\"yes\"";
        if (declaration_.standalone == 0) out += " standalone=\"no\"";
        out += "?>\n";
    }
    for (xmlNodePtr c = doc_->children; c != nullptr; c = c->next) {
        // A line feed separates the top-level nodes; none follows the last.
        if (c != first) out += '\n';
        detail::SerializeNodeInto(c, out);
    }
    return out;
}

void Document::SetXmlDeclaration(bool present) {
    // Resets the version and standalone value taken over by Load, also when the declaration is
    // kept.
    declaration_ = {};
    declaration_.present = present;
    declaration_.encoding = present;
}

// xmlDoc starts with the same fields as xmlNode, so the document can be handled as a node.
Node Document::DocumentNode() const noexcept { return Node(reinterpret_cast<xmlNodePtr>(doc_)); }

Node Document::DocumentElement() const noexcept { return Node(xmlDocGetRootElement(doc_)); }

Node Document::AppendChild(Node newChild) { return DocumentNode().AppendChild(newChild); }

Node Document::CreateElement(std::string_view qualifiedName, std::string_view namespaceUri) {
    const std::string qname(qualifiedName);
    if (!rtl::IsValidUtf8(qname) || xmlValidateQName(X(qname), 0) != 0)
        throw EXmlError("Invalid element name: " + qname);
    CheckXmlText(namespaceUri);
    auto [prefix, local] = SplitQName(qname);
    // A prefix cannot be written without a URI to declare; an unprefixed name with an empty URI
    // makes an element in no namespace.
    if (!prefix.empty() && namespaceUri.empty())
        throw EXmlError("The prefix of " + qname + " has no namespace");
    if (prefix == "xml" || prefix == "xmlns") throw EXmlError("Reserved prefix in " + qname);

    // Registered at once, so the element is freed with the document even if the declaration below
    // fails.
    xmlNodePtr e = KeepOrphan(xmlNewDocNode(doc_, nullptr, X(local), nullptr)).Raw();
    if (!namespaceUri.empty()) {
        // Declared on the element itself, which has no ancestors yet. When it is inserted below
        // one that makes the same declaration, ReconcileNamespaces drops this one.
        xmlNsPtr ns = xmlNewNs(e, X(std::string(namespaceUri)), prefix.empty() ? nullptr : X(prefix));
        if (ns == nullptr) throw std::bad_alloc();
        xmlSetNs(e, ns);
    }
    return Node(e);
}

// Takes plain text, not markup: an ampersand is stored as itself and escaped on writing.
Node Document::CreateTextNode(std::string_view text) {
    CheckXmlText(text);
    return KeepOrphan(xmlNewDocTextLen(doc_, X(std::string(text)), static_cast<int>(text.size())));
}

Node Document::CreateCDataSection(std::string_view text) {
    CheckXmlText(text);
    if (text.find("]]>") != std::string_view::npos)
        throw EXmlError("A CDATA section cannot hold \"]]>\"");
    return KeepOrphan(xmlNewCDataBlock(doc_, X(std::string(text)), static_cast<int>(text.size())));
}

Node Document::CreateComment(std::string_view text) {
    CheckXmlText(text);
    // XML forbids "--" within a comment, and a final "-" would run into the closing mark as
    // "--->".
    if (text.find("--") != std::string_view::npos || rtl::EndsStr("-", text))
        throw EXmlError("A comment cannot hold \"--\" or end with \"-\"");
    return KeepOrphan(xmlNewDocComment(doc_, X(std::string(text))));
}

// Makes a copy owned by this document and leaves the source as it is. This is how a node of
// another document becomes acceptable to CheckInsertion.
Node Document::ImportNode(Node node, bool deep) {
    xmlNodePtr n = node.Raw();
    if (n == nullptr) throw EXmlError("The node is null");
    if (n->type == XML_DOCUMENT_NODE || n->type == XML_DTD_NODE)
        throw EXmlError("This kind of node cannot be imported");
    return KeepOrphan(xmlDocCopyNode(n, doc_, deep ? 1 : 2));
}

void Document::SetSelectionNamespaces(std::string_view declarations) {
    // Parsed before anything is stored, so an invalid text leaves the previous setting in force.
    selectionNamespaces_ = ParseSelectionNamespaces(declarations);
    selectionText_ = std::string(declarations);
}

Node Document::SelectSingleNode(std::string_view xpath) const {
    return Select(reinterpret_cast<xmlNodePtr>(doc_), xpath).Item(0);
}

NodeList Document::SelectNodes(std::string_view xpath) const {
    return Select(reinterpret_cast<xmlNodePtr>(doc_), xpath);
}

NodeList Document::Select(xmlNodePtr context, std::string_view xpath) const {
    const std::string expression(xpath);
    detail::ErrorLog log;
    // Has to live through the evaluation, so that its messages reach the log read below.
    detail::ScopedErrorCapture capture(log);
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc_),
                                                                         &xmlXPathFreeContext);
    if (!ctx) throw std::bad_alloc();
    // No handler on the context: libxml2 2.9 hands such a handler the error without its
    // text, while the thread's capture receives the formatted message.
    for (const auto& [prefix, uri] : selectionNamespaces_)
        xmlXPathRegisterNs(ctx.get(), X(prefix), X(uri));
    // Set for each call, as the context is created anew and relative paths start from this node.
    ctx->node = context;

    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(X(expression), ctx.get()), &xmlXPathFreeObject);
    if (!result) {
        const detail::Diagnostic* d = log.FirstError();
        throw EXPathError("Invalid XPath expression \"" + expression +
                          "\": " + (d ? d->message : std::string("evaluation failed")));
    }
    // An expression such as count(//a) is valid but yields a number, and is refused here.
    if (result->type != XPATH_NODESET)
        throw EXPathError("The XPath expression \"" + expression + "\" does not select nodes");

    std::vector<Node> nodes;
    // An empty selection may come without a set, and then gives an empty list.
    if (xmlNodeSetPtr set = result->nodesetval) {
        nodes.reserve(static_cast<size_t>(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // libxml2 hands namespace nodes as temporary copies that die with the result.
            if (n->type == XML_NAMESPACE_DECL)
                throw EXPathError("The XPath expression \"" + expression +
                                  "\" selects namespace nodes, which are not supported");
            // Only the pointer is taken: the set is freed on return, while the node stays in the
            // tree.
            nodes.emplace_back(n);
        }
    }
    return NodeList(std::move(nodes));
}

// ---- characters and XPath literals ---------------------------------------------------------

bool IsXmlChar(char32_t c) noexcept {
    // The ranges leave out the surrogates D800 to DFFF, FFFE and FFFF, and every control character
    // below 0x20 but tab, line feed and carriage return.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string XPathLiteral(std::string_view value) {
    // XPath 1.0 literals have no escapes, so the value is put in the kind of quote it does not
    // contain. An empty value gives ''.
    if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
    if (value.find('"') == std::string_view::npos) return "\"" + std::string(value) + "\"";
    // Both kinds: the parts between apostrophes in apostrophes, each apostrophe in quotes.
    std::string out = "concat(";
    bool first = true;
    auto add = [&](const std::string& part) {
        if (!first) out += ',';
        out += part;
        first = false;
    };
    // The value a'b"c becomes concat('a',"'",'b"c'). concat needs at least two arguments, and gets
    // them: there is an apostrophe, and the double quote makes at least one part non-empty.
    size_t start = 0;
    for (;;) {
        const size_t quote = value.find('\'', start);
        const std::string_view part = value.substr(start, quote == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : quote - start);
        // Parts are empty when an apostrophe stands at the start or end or next to another; they
        // are skipped.
        if (!part.empty()) add("'" + std::string(part) + "'");
        if (quote == std::string_view::npos) break;
        add("\"'\"");
        start = quote + 1;
    }
    return out + ")";
}

}  // namespace kvo::xml
