// A small DOM over libxml2: a Document that owns the tree, light Node handles into it, node
// lists, and XPath selection with a namespace map. Documents are parsed without network
// access, DTD loading or entity expansion: entity references stay references (and add no
// text), and a document whose entities would amplify beyond libxml2's limits is refused.
// No external file is ever read while parsing (the process's external-entity loader lets
// only local schema files through, and only while a schema compiles).
//
// A Node is a non-owning handle. It stays valid as long as its Document lives and is not
// loaded again: nodes taken out of the tree (RemoveChild, ReplaceChild, SetText) or created
// and never inserted are kept by the document and freed with it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xml/xml_errors.h"

// libxml2's own types, so that callers who need the raw tree (signers) can reach it.
struct _xmlNode;
struct _xmlDoc;

namespace kvo::xml {

class Document;
class NodeList;

// The DOM node types with their standard numbers.
enum class NodeKind {
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

class Node {
public:
    Node() = default;
    explicit Node(_xmlNode* raw) : raw_(raw) {}

    bool IsNull() const noexcept { return raw_ == nullptr; }
    explicit operator bool() const noexcept { return raw_ != nullptr; }
    bool operator==(const Node& other) const noexcept = default;
    _xmlNode* Raw() const noexcept { return raw_; }

    // Every member below raises EXmlError on a null node.
    NodeKind NodeType() const;
    // Qualified name ("p:name"); "#text", "#cdata-section", "#comment", "#document" for
    // the nodes without a name.
    std::string NodeName() const;
    // The name without prefix for elements and attributes, the target of a processing
    // instruction, the name of an entity reference; "" otherwise.
    std::string LocalName() const;
    std::string Prefix() const;
    std::string NamespaceURI() const;

    // All descendant text and CDATA, in document order; entity references add nothing.
    std::string Text() const;
    // Replaces the children (of an element or attribute) by one text node, or the content of
    // a text, CDATA, comment or processing instruction node. The text is taken literally.
    void SetText(std::string_view text);
    // The node serialised. An element carries the declarations of the namespaces it uses
    // from its ancestors, so the text stands alone.
    std::string Xml() const;

    // ---- attributes (elements only) ------------------------------------------------------
    // By qualified name; "xmlns" and "xmlns:p" read the namespace declarations.
    std::string GetAttribute(std::string_view name) const;
    bool HasAttribute(std::string_view name) const;
    // Creates or changes the attribute. A prefix must be declared in scope; "xmlns:p"
    // declares a namespace on the element.
    void SetAttribute(std::string_view name, std::string_view value);
    // Removing an absent attribute does nothing; namespace declarations cannot be removed.
    void RemoveAttribute(std::string_view name);
    // The attributes, without the namespace declarations.
    NodeList Attributes() const;
    // The element an attribute belongs to (ParentNode is null for attributes).
    Node OwnerElement() const;

    // ---- tree ----------------------------------------------------------------------------
    Node FirstChild() const;
    Node LastChild() const;
    Node NextSibling() const;
    Node PreviousSibling() const;
    Node ParentNode() const;
    NodeList ChildNodes() const;
    // The structural changes take nodes of this node's document only (ImportNode brings
    // nodes of another one) and return the node inserted or removed. A node already in the
    // tree is moved. Namespace declarations are reconciled after each change: the moved
    // node declares what it uses, redundant declarations go.
    Node AppendChild(Node newChild);
    // A null refChild appends.
    Node InsertBefore(Node newChild, Node refChild);
    Node RemoveChild(Node oldChild);
    // Returns oldChild.
    Node ReplaceChild(Node newChild, Node oldChild);
    Node CloneNode(bool deep) const;

    // ---- XPath (with the document's selection namespaces), relative to this node ---------
    // The first node selected, or a null node. Raises EXPathError for an invalid expression
    // or one that does not select nodes.
    Node SelectSingleNode(std::string_view xpath) const;
    NodeList SelectNodes(std::string_view xpath) const;

    Document& OwnerDocument() const;

private:
    _xmlNode* Checked() const;
    _xmlNode* raw_ = nullptr;
};

// A snapshot of nodes (selection results, children, attributes).
class NodeList {
public:
    NodeList() = default;
    explicit NodeList(std::vector<Node> nodes) : nodes_(std::move(nodes)) {}

    int Count() const noexcept { return static_cast<int>(nodes_.size()); }
    bool Empty() const noexcept { return nodes_.empty(); }
    // A null node outside 0..Count-1.
    Node Item(int index) const noexcept;
    std::vector<Node>::const_iterator begin() const noexcept { return nodes_.begin(); }
    std::vector<Node>::const_iterator end() const noexcept { return nodes_.end(); }

private:
    std::vector<Node> nodes_;
};

class Document {
public:
    // An empty document (no declaration, no children).
    Document();
    // Parses text (Load).
    explicit Document(std::string_view text);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;

    // Replaces the content with the parsed text, which is UTF-8 whatever its declaration
    // says. Raises EXmlParseError (the document is then empty). Invalidates every Node.
    void Load(std::string_view text);
    // The whole document: the XML declaration when the text had one (encoding given as
    // UTF-8, since the text returned is UTF-8), then each top-level node, one per line.
    std::string Xml() const;
    bool HasXmlDeclaration() const noexcept { return declaration_.present; }
    // Documents built in code: with a declaration, Xml starts with
    // <?xml version="1.0" encoding="UTF-8"?>.
    void SetXmlDeclaration(bool present);

    Node DocumentNode() const noexcept;
    Node DocumentElement() const noexcept;
    // Appends to the document node (the root element, comments, processing instructions).
    Node AppendChild(Node newChild);

    // "p:name" with a namespace URI gives a prefixed element, "name" with one an element in
    // that default namespace. The element is declared with its namespace; raises EXmlError
    // for an invalid name or a prefix without namespace.
    Node CreateElement(std::string_view qualifiedName, std::string_view namespaceUri = {});
    Node CreateTextNode(std::string_view text);
    Node CreateCDataSection(std::string_view text);
    Node CreateComment(std::string_view text);
    // A copy of a node of any document, owned by this one and not yet inserted.
    Node ImportNode(Node node, bool deep);

    // Namespace map for XPath, as blank-separated declarations:
    // "xmlns:a='uri' xmlns:b=\"uri2\"". Each call replaces the previous map. Raises
    // EXPathError for a text that is not such a list.
    void SetSelectionNamespaces(std::string_view declarations);
    const std::string& SelectionNamespaces() const noexcept { return selectionText_; }
    // XPath from the document node.
    Node SelectSingleNode(std::string_view xpath) const;
    NodeList SelectNodes(std::string_view xpath) const;

    _xmlDoc* Raw() const noexcept { return doc_; }

private:
    friend class Node;
    struct Declaration {
        bool present = false;
        bool encoding = false;
        int standalone = -1;  // libxml2's: 1 yes, 0 no, negative absent
        std::string version = "1.0";
    };
    void Release() noexcept;
    void Adopt(_xmlDoc* doc);
    // Keeps a node that is outside the tree, to free it with the document; raises
    // std::bad_alloc for a null one (what libxml2 returns when memory is out).
    Node KeepOrphan(_xmlNode* node);
    NodeList Select(_xmlNode* context, std::string_view xpath) const;

    _xmlDoc* doc_ = nullptr;
    std::vector<_xmlNode*> orphans_;
    Declaration declaration_;
    std::string selectionText_;
    std::vector<std::pair<std::string, std::string>> selectionNamespaces_;  // prefix, URI
    // The size of the text the tree was parsed from (0 for a tree built in memory).
    size_t loadedBytes_ = 0;
};

// The largest text parsed as a document, in bytes: a larger one raises EXmlParseError
// before parsing. Process-wide; 0 restores the default (256 MiB, a batch of tens of
// thousands of signed RPS).
inline constexpr size_t kDefaultMaxDocumentBytes = size_t{256} * 1024 * 1024;
size_t MaxDocumentBytes() noexcept;
void SetMaxDocumentBytes(size_t bytes) noexcept;

// True for the characters XML 1.0 allows in a document.
bool IsXmlChar(char32_t c) noexcept;

// A literal for an XPath expression that stands for value exactly: 'v', "v", or
// concat('…',"'",'…') when the value holds both kinds of quote.
std::string XPathLiteral(std::string_view value);

}  // namespace kvo::xml
