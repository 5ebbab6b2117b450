// The schema documents of the XSD data model: one loaded XSD file with the table of the
// namespaces its schema element declares, and the list of the files one model was read from.
// The generator (kvoCustomXsdDataset) loads them, resolves prefixed names through them and asks
// them which prefix a namespace has when it records the namespaces of the model's elements.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/kvoNFSeXmlUtils.h"
#include "foundation/kvoNFSeXsdUtils.h"

namespace kvo {

// The namespace of XML Schema 1.0; every selection on a schema document reaches it as "xsd".
inline constexpr std::string_view kXmlSchemaNamespace = "http://www.w3.org/2001/XMLSchema";

enum TkvoXSDFormDefaultType { fdtQualified, fdtUnqualified };

class TkvoXmlSchema : public TkvoXPath {
public:
    TkvoXmlSchema();

    // Loads the schema text, binds "xsd" for selections and rebuilds the namespace table:
    // first "xmlns" = the target namespace (or "") when the schema element declares no default
    // namespace, then one record per declaration of the schema element ("xmlns" for the default
    // namespace, "xmlns:p" otherwise), in document order.
    void SetXml(const std::string& aValue) override;

    // The namespace declared for aPrefix ("" for the default one), from the first matching
    // record. Raises EkvoXSDException "Não foi encontrado namespace com o prefixo "%s"".
    std::string NamespaceByPrefix(std::string_view aPrefix) const;
    // The declaring name ("xmlns" or "xmlns:p") of the first record of aNamespace (exact).
    // Raises EkvoXSDException "Não foi encontrado prefixo para o namespace "%s"".
    std::string PrefixOfNamespace(std::string_view aNamespace) const;
    // fdtQualified only when the document's first elementFormDefault attribute is exactly
    // "qualified".
    TkvoXSDFormDefaultType ElementFormDefault() const { return FElementFormDefault; }
    // The document's first targetNamespace attribute; "" when none.
    const std::string& TargetNamespace() const { return FTargetNamespace; }

    // The top-level declaration of that kind ("simpleType", "complexType", "element") and
    // name, as "xsd:schema/xsd:<kind>[@name='<name>']" selects it; a null node when none.
    xml::Node TopLevelDeclaration(std::string_view aKind, std::string_view aName) const;

    // The file name (without folder) the schema was read from; a model reads each name once.
    const std::string& XmlSchemaName() const { return FXmlSchemaName; }
    void SetXmlSchemaName(std::string_view aName) { FXmlSchemaName = aName; }
    // Free for the users of the schema; the model leaves it empty.
    const std::string& NsPrefix() const { return FNsPrefix; }
    void SetNsPrefix(std::string_view aPrefix) { FNsPrefix = aPrefix; }

    // The namespace table: text fields "NsPrefix" (20) and "Namespace" (255).
    TkvoDataSet& SchemaNamespaces() const { return *FSchemaNamespaces; }

private:
    void AddNamespaceRecord(std::string_view aPrefix, std::string_view aNamespace);
    // The "Namespace" or "NsPrefix" of the first record whose other field equals aKey.
    bool LookUp(std::string_view aKeyField, std::string_view aKey, std::string_view aResultField,
                std::string& aResult) const;

    std::unique_ptr<TkvoDataSet> FSchemaNamespaces;
    std::string FXmlSchemaName;
    std::string FNsPrefix;
    std::string FTargetNamespace;
    TkvoXSDFormDefaultType FElementFormDefault = fdtUnqualified;
    // Top-level declarations by (kind, name), first occurrence; built with the document.
    std::map<std::pair<std::string, std::string>, xml::Node> FDeclarations;
};

// The schema documents of one model in load order (the main schema first); owns them.
class TkvoXmlSchemaList {
public:
    TkvoXmlSchemaList() = default;
    TkvoXmlSchemaList(const TkvoXmlSchemaList&) = delete;
    TkvoXmlSchemaList& operator=(const TkvoXmlSchemaList&) = delete;

    // Returns the new index.
    int Add(std::unique_ptr<TkvoXmlSchema> aSchema);
    // Index outside the list: rtl::EArgumentError "List index out of bounds (%d)".
    TkvoXmlSchema& GetItems(int aIndex) const;
    // Replaces (and frees) the schema at aIndex.
    void SetItems(int aIndex, std::unique_ptr<TkvoXmlSchema> aSchema);
    int Count() const { return static_cast<int>(FList.size()); }
    void Clear() { FList.clear(); }
    // The schema read from that file name (exact); null when none.
    TkvoXmlSchema* FindByName(std::string_view aXmlSchemaName) const;

private:
    void CheckIndex(int aIndex) const;
    std::vector<std::unique_ptr<TkvoXmlSchema>> FList;
};

}  // namespace kvo
