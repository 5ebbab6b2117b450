// XML reading and checking for the whole system: a document wrapper (TkvoCustomXML), XPath
// selection (TkvoXPath, what every provider collection reads answers with), validation
// against the XSD files of a schema folder (TkvoSchemaValidator), and the text routines
// that prepare XML: well-formedness, compaction, normalisation, and removal of CDATA
// markers, masks, special and control characters, accents and XML declarations.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/stringlist.h"
#include "platform/xml/xml_document.h"
#include "platform/xml/xml_schema.h"

namespace kvo {

// One XML document, loaded and read back as text. Documents with a DTD load, their entities
// unexpanded; nothing is ever fetched from a file or the network while loading.
class TkvoCustomXML {
public:
    TkvoCustomXML();
    virtual ~TkvoCustomXML();
    TkvoCustomXML(const TkvoCustomXML&) = delete;
    TkvoCustomXML& operator=(const TkvoCustomXML&) = delete;

    virtual std::string GetFileName() const;
    // The whole document serialised (with its XML declaration when the text had one).
    virtual std::string GetXml() const;
    // Loads the text. Raises rtl::Exception "could not load xml %s [%s]" with the parse
    // error's reason and source text.
    virtual void SetXml(const std::string& aValue);
    // The namespace map for XPath, as "xmlns:ns='uri' xmlns:b='uri2'"; each call replaces
    // the previous map.
    virtual void AddNameSpace(const std::string& aNS);

    std::string FileName() const { return GetFileName(); }
    std::string Xml() const { return GetXml(); }

    // The document itself (the caller's one for an attached validator).
    xml::Document& XmlDocument() { return *fXML; }
    const xml::Document& XmlDocument() const { return *fXML; }

protected:
    // Works on aDocument, owned by the caller, which must outlive this object.
    explicit TkvoCustomXML(xml::Document& aDocument);

    TkvoGovUtils FUtils;

private:
    std::unique_ptr<xml::Document> fOwnedXML;
    xml::Document* fXML;
    std::string fFileName;
};

// XPath selection over the document: set Xml, optionally AddNameSpace, then SelectSingleNode
// or SelectNodes and read SelectedNode or SelectedNodes. Invalid expressions raise
// xml::EXPathError naming the expression.
class TkvoXPath : public TkvoCustomXML {
public:
    TkvoXPath() = default;

    // Loading a new text also drops the last selection (its nodes die with the old tree).
    void SetXml(const std::string& aValue) override;

    virtual xml::Node GetSelectedNode() const;
    virtual const xml::NodeList& GetSelectedNodes() const;
    virtual void SetSelectedNode(xml::Node aNode);
    // The last child of the document node (the root element, unless something follows
    // it); a null node for an empty document.
    virtual xml::Node GetLastChildNode() const;
    virtual void SetSelectedNodes(xml::NodeList aNodes);
    // From the document node; true when a node was found (SelectedNode is null otherwise).
    virtual bool SelectSingleNode(const std::string& aXPath);
    // True when at least one node was selected; SelectedNodes is then the list, otherwise
    // an empty list.
    virtual bool SelectNodes(const std::string& aXPath);

    xml::Node SelectedNode() const { return GetSelectedNode(); }
    const xml::NodeList& SelectedNodes() const { return GetSelectedNodes(); }

private:
    xml::Node FSelectedNode;
    xml::NodeList FSelectedNodes;
};

// Validation of the document against XSD files, every error collected in document order.
// Schema imports and includes resolve relative to the file that names them; the process's
// current directory is never used nor changed.
class TkvoSchemaValidator : public TkvoCustomXML {
public:
    TkvoSchemaValidator() = default;
    // CreateAttached: validates aXMLDocument, owned by the caller, instead of a document of
    // its own.
    explicit TkvoSchemaValidator(xml::Document& aXMLDocument);

    virtual std::string GetSchemaFolder() const;
    // Validation uses the schemas added so far, or none when none was added.
    virtual void AttachSchemas();
    // Stores the full path of an existing folder (a relative one is taken relative to the
    // host program's folder). Raises kvoNFSeException::EkvoException "Invalid Schema Folder
    // %s. Directory doesn´t exist." otherwise.
    virtual void SetSchemaFolder(const std::string& aValue);
    // Every error of the document against the attached schemas, "line N: message", in
    // order; without attached schemas, the one error that says so.
    virtual std::vector<std::string> GetAllErrors();
    // Adds the file (relative paths resolve against the host program's folder) under the
    // namespace aURI, which the file must declare, and compiles the schemas; raises
    // xml::ESchemaError when the file is missing or the schemas do not compile.
    virtual void AddSchema(const std::string& aURI, const std::string& aFileName);
    // AttachSchemas, then the errors in order, each followed by CR LF (each reason ends with
    // a line break, so the texts stay apart); empty when the document is valid.
    virtual std::string Validate();
    // AttachSchemas, then adds each error as one line to aSList (nothing when it is null).
    virtual void BuildErrorList(rtl::TStringList* aSList);

    std::string SchemaFolder() const { return GetSchemaFolder(); }

private:
    xml::SchemaSet fSchemaCache;
    bool fSchemasAttached = false;
    std::string FSchemaFolder;
};

// ---- unit routines --------------------------------------------------------------------------

// For each position 1..aQuantidade, the first node (or a null node) the XPath aFormatar(i)
// selects in aDocumento, where aFormatar fills the one "%d" of aPadrao. The patterns
// "(E)[%d]R" and "//S[%d]R" (S one step, R empty or starting with "//") are answered from one
// evaluation of E or //S and a query within each of its nodes, so a batch costs one pass, not
// one whole-document query per RPS; every other pattern is asked position by position.
std::vector<xml::Node> NosPorPosicao(const xml::Document& aDocumento, const std::string& aPadrao,
                                     int aQuantidade,
                                     const std::function<std::string(int)>& aFormatar);

// Calls aVisitar(element) for aRaiz (when it is an element) and for every element below it,
// in document order. One walk of the tree: over a whole batch it costs far less than a "//"
// XPath query, which merges node sets step by step. aVisitar must not change the tree.
template <class Visitar>
bool PercorrerElementos(const xml::Node& aRaiz, Visitar&& aVisitar) {
    // A visitor that returns bool ends the walk by returning true; the walk then says so.
    constexpr bool kPodeParar = std::is_same_v<std::invoke_result_t<Visitar&, const xml::Node&>, bool>;
    if (!aRaiz) return false;
    xml::Node no = aRaiz;
    for (;;) {
        const bool elemento = no.NodeType() == xml::NodeKind::Element;
        if (elemento) {
            if constexpr (kPodeParar) {
                if (aVisitar(no)) return true;
            } else {
                aVisitar(no);
            }
        }
        // Only elements (and the document node given) hold elements; an entity reference's
        // children are the entity's declaration, not part of this tree.
        if (xml::Node filho = elemento || no == aRaiz ? no.FirstChild() : xml::Node()) {
            no = filho;
            continue;
        }
        while (no != aRaiz && !no.NextSibling()) no = no.ParentNode();
        if (no == aRaiz) return false;
        no = no.NextSibling();
    }
}

// The text of the first element whose local name is aNome, read from the text of the
// document without parsing it, when the text alone decides it: the element holds plain text
// (no child, no reference, no CR), has no attributes, and the document has no comment, CDATA,
// DTD or processing instruction past its declaration. An empty string when no such element
// exists; nothing when only a parse can tell. A well-formed document is assumed.
std::optional<std::string> TextoDoPrimeiroElementoSemParse(std::string_view aXml, std::string_view aNome);

// True when the trimmed text is not empty, starts with "<" and ends with ">".
bool IsXmlText(std::string_view aText);
// True when the text loads as XML; never raises for bad text.
bool IsWellFormedXml(std::string_view aText);
// Replaces every "<br>", "<br/>" and "<br />" (exact case) by a line feed.
void BrToLineBreak(std::string& aText);
// Trims every line, puts one blank before each non-empty line that does not start with "<",
// and ends every line with CR LF.
std::string JoinTrimmedLines(std::string_view aText);
// JoinTrimmedLines without CR, LF and TAB: text lines continue the previous one after one
// blank, tags follow each other directly.
std::string CompactXmlText(std::string_view aText);
// CompactXmlText, a line feed between every "><", BrToLineBreak; a well-formed result is
// replaced by its serialisation through the DOM.
std::string NormalizeXml(std::string_view aText);
// Validates aXml against aSchemaRoot + aSubFolder + "\" + aFileName (the root ends with a
// separator). Raises kvoNFSeException::EkvoException "O arquivo contém 1 ou mais erros na
// validação de esquema:\r\n%s" with the first error; returns "" for a valid document.
std::string ValidateXmlSchema(const std::string& aXml, const std::string& aNamespace,
                              const std::string& aSchemaRoot, const std::string& aSubFolder,
                              const std::string& aFileName);
// Removes every "<![CDATA[" and "]]>", letter case ignored.
std::string RemoveCData(std::string_view aText);
// Whether RemoveCData changes aText: it holds "<![CDATA[" (any case) or "]]>".
bool HasCDataMarkers(std::string_view aText);
// Removes every "/", "-" and ".".
std::string RemoveMaskChars(std::string_view aText);
// The text before the first "-", or the whole text.
std::string TextBeforeHyphen(std::string_view aText);
// Removes every "/", "-", ".", "@", "#", "$", "%", "&", ",", ";" and "\".
std::string RemoveSpecialChars(std::string_view aText);
// Non-overlapping occurrences of aSub in aText; 0 when either is empty.
int CountTextOccurrences(std::string_view aSub, std::string_view aText);
// Removes every CR, LF and TAB.
std::string RemoveControlChars(std::string_view aText);
// Replaces the accented letters of the system's table by plain ones (ç by c, º by o, ° by a
// blank); other characters stay.
std::string RemoveAccents(std::string_view aText);
// Well-formed XML is returned unchanged. Otherwise line breaks ("<br>", "<br/>", CR, LF,
// TAB) are removed, then the XML declarations (entity-escaped ones when the text holds an
// escaped declaration, plain ones otherwise).
std::string StripXmlDeclarations(std::string_view aText);

}  // namespace kvo
