// Schema documents: the namespace table read from the schema element, the lookups of
// prefixes and namespaces, and the index of top-level declarations.
#include "foundation/kvoXmlSchema.h"

#include <libxml/tree.h>

#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"

namespace kvo {

namespace {

const char* const kNsPrefix = "NsPrefix";
const char* const kNamespace = "Namespace";

// The declarations written on the element itself, in document order, as (prefix, namespace);
// the prefix is empty for the default namespace. The XML layer hands no namespace nodes out,
// so the declarations are read from the element's raw node.
std::vector<std::pair<std::string, std::string>> DeclarationsOf(const xml::Node& aElement) {
    std::vector<std::pair<std::string, std::string>> result;
    for (xmlNsPtr ns = aElement.Raw()->nsDef; ns != nullptr; ns = ns->next) {
        // libxml2 leaves the prefix null for a default namespace, and a std::string must not be
        // built from a null pointer.
        auto text = [](const xmlChar* s) {
            return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
        };
        result.emplace_back(text(ns->prefix), text(ns->href));
    }
    return result;
}

std::string FirstAttributeValue(const xml::Document& aDocument, const char* aXPath) {
    const xml::Node attribute = aDocument.SelectSingleNode(aXPath);
    return attribute ? attribute.Text() : std::string();
}

}  // namespace

// ---- TkvoXmlSchema --------------------------------------------------------------------------

TkvoXmlSchema::TkvoXmlSchema() : FSchemaNamespaces(std::make_unique<TkvoDataSet>()) {
    // The fields are defined before CreateDataSet, which builds the table from them; SetXml later
    // only empties and refills it.
    FSchemaNamespaces->CreateField<dataset::TStringField>(kNsPrefix, 20);
    FSchemaNamespaces->CreateField<dataset::TStringField>(kNamespace, 255);
    FSchemaNamespaces->CreateDataSet();
}

// Everything drawn from the former document is reset before the new text is parsed. If parsing
// raises, the schema is left with an empty namespace table and index instead of entries from the
// old document.
void TkvoXmlSchema::SetXml(const std::string& aValue) {
    FDeclarations.clear();
    FTargetNamespace.clear();
    FElementFormDefault = fdtUnqualified;
    FSchemaNamespaces->EmptyDataSet();
    TkvoXPath::SetXml(aValue);
    // The query /xsd:schema below needs this binding; it matches by namespace, so a document that
    // writes xs:schema is found too.
    AddNameSpace("xmlns:xsd='" + std::string(kXmlSchemaNamespace) + "'");

    const xml::Document& document = XmlDocument();
    FTargetNamespace = FirstAttributeValue(document, "//@targetNamespace");
    if (FirstAttributeValue(document, "//@elementFormDefault") == "qualified")
        FElementFormDefault = fdtQualified;

    const xml::Node schema = document.SelectSingleNode("/xsd:schema");
    const auto declarations =
        schema ? DeclarationsOf(schema) : std::vector<std::pair<std::string, std::string>>();
    bool hasDefault = false;
    for (const auto& declaration : declarations) hasDefault = hasDefault || declaration.first.empty();
    // Without a default declaration, an "xmlns" row stands for the target namespace, so
    // NamespaceByPrefix with an empty prefix still gets an answer. It goes in ahead of the
    // declared rows, so a search that takes the first match gives "xmlns" for the target
    // namespace, not "xmlns:tns".
    if (!hasDefault)
        AddNamespaceRecord("xmlns", schema ? schema.GetAttribute("targetNamespace") : std::string());
    for (const auto& [prefix, uri] : declarations)
        AddNamespaceRecord(prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix, uri);

    // Without a schema element the table holds just the "xmlns" row with an empty namespace, and
    // the index stays empty.
    if (!schema) return;
    // Only direct children with a name are indexed, so imports, includes and elements declared
    // inside a type are left out.
    for (const xml::Node& child : schema.ChildNodes()) {
        if (child.NodeType() != xml::NodeKind::Element || child.NamespaceURI() != kXmlSchemaNamespace ||
            !child.HasAttribute("name"))
            continue;
        // The kind is part of the key, so an element and a complexType may share a name. emplace
        // keeps the first entry when a key occurs twice.
        FDeclarations.emplace(std::make_pair(child.LocalName(), child.GetAttribute("name")), child);
    }
}

void TkvoXmlSchema::AddNamespaceRecord(std::string_view aPrefix, std::string_view aNamespace) {
    FSchemaNamespaces->Append();
    FSchemaNamespaces->FieldByName(kNsPrefix).SetAsString(aPrefix);
    FSchemaNamespaces->FieldByName(kNamespace).SetAsString(aNamespace);
    FSchemaNamespaces->Post();
}

// Locate moves the table's cursor, even though this method is const, and FieldByName then reads
// from the row found. On false, aResult is left untouched.
bool TkvoXmlSchema::LookUp(std::string_view aKeyField, std::string_view aKey,
                           std::string_view aResultField, std::string& aResult) const {
    if (!FSchemaNamespaces->Locate(aKeyField, {std::string(aKey)})) return false;
    aResult = FSchemaNamespaces->FieldByName(aResultField).AsString();
    return true;
}

std::string TkvoXmlSchema::NamespaceByPrefix(std::string_view aPrefix) const {
    // Rows hold the prefix as it is declared: an empty prefix searches for "xmlns", and ds for
    // "xmlns:ds".
    const std::string declaration = aPrefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(aPrefix);
    std::string uri;
    if (!LookUp(kNsPrefix, declaration, kNamespace, uri))
        throw EkvoXSDException("Não foi encontrado namespace com o prefixo \"%s\"", {aPrefix});
    return uri;
}

std::string TkvoXmlSchema::PrefixOfNamespace(std::string_view aNamespace) const {
    std::string declaration;
    if (!LookUp(kNamespace, aNamespace, kNsPrefix, declaration))
        throw EkvoXSDException("Não foi encontrado prefixo para o namespace \"%s\"", {aNamespace});
    // The result is the declared form, such as "xmlns:ds", not the bare prefix, so it cannot be
    // passed to NamespaceByPrefix as it is.
    return declaration;
}

// aKind is the declaration's local name, such as element or complexType. An unknown pair gives a
// default-constructed node instead of raising, so callers have to test the result.
xml::Node TkvoXmlSchema::TopLevelDeclaration(std::string_view aKind, std::string_view aName) const {
    const auto found = FDeclarations.find(std::make_pair(std::string(aKind), std::string(aName)));
    return found != FDeclarations.end() ? found->second : xml::Node();
}

// ---- TkvoXmlSchemaList ----------------------------------------------------------------------

int TkvoXmlSchemaList::Add(std::unique_ptr<TkvoXmlSchema> aSchema) {
    FList.push_back(std::move(aSchema));
    return Count() - 1;
}

void TkvoXmlSchemaList::CheckIndex(int aIndex) const {
    // A list of three accepts 0 to 2. The test runs on the signed value, before the callers' cast
    // to size_t would turn -1 into a huge index.
    if (aIndex < 0 || aIndex >= Count())
        throw rtl::EArgumentError(rtl::Format("List index out of bounds (%d)", {aIndex}));
}

TkvoXmlSchema& TkvoXmlSchemaList::GetItems(int aIndex) const {
    CheckIndex(aIndex);
    return *FList[static_cast<size_t>(aIndex)];
}

void TkvoXmlSchemaList::SetItems(int aIndex, std::unique_ptr<TkvoXmlSchema> aSchema) {
    CheckIndex(aIndex);
    // The schema held at this index is destroyed, so references from GetItems and pointers from
    // FindByName to it are no longer valid.
    FList[static_cast<size_t>(aIndex)] = std::move(aSchema);
}

// Gives the first schema with exactly that name, still owned by the list. Each entry is
// dereferenced on the way, so the list must not hold a null.
TkvoXmlSchema* TkvoXmlSchemaList::FindByName(std::string_view aXmlSchemaName) const {
    for (const auto& schema : FList)
        if (schema->XmlSchemaName() == aXmlSchemaName) return schema.get();
    return nullptr;
}

}  // namespace kvo
