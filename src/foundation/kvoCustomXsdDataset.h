// The XSD dataset generator: walks an XSD schema from one top-level element and builds the
// in-memory model of kvoNFSeXsdUtils — one dataset for the start element and one for every
// repeating element below it, one text field per simple element and attribute, each bound to
// its XPath — together with the namespace maps the XML writer asks, and the settings that the
// writer, the reader and the unified-text loader read from the model.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/kvoMappingFile.h"
#include "foundation/kvoNFSeXsdUtils.h"
#include "foundation/kvoXmlSchema.h"
#include "foundation/kvoXsdModelCache.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/stringlist.h"
#include "platform/xml/xml_document.h"

namespace kvo {

using TkvoXsdDataSetNotifyEvent = std::function<void(TKvoXSDClientDataSet& aDataSet)>;
// Chooses which of a field's XPaths the XML writer writes.
using TkvoXsdBeforeGenerateNode = std::function<void(dataset::TField& aField, int& aChosenPath)>;
using TkvoXsdDebugOutputEvent = std::function<void(const std::string& aText)>;

class TkvoCustomXsdDataset {
public:
    // Nesting of the schema walk beyond which a schema is taken for one whose types contain
    // themselves (each element level costs about three).
    static constexpr int kMaxWalkDepth = 256;

    TkvoCustomXsdDataset();
    virtual ~TkvoCustomXsdDataset();
    TkvoCustomXsdDataset(const TkvoCustomXsdDataset&) = delete;
    TkvoCustomXsdDataset& operator=(const TkvoCustomXsdDataset&) = delete;

    // ---- settings --------------------------------------------------------------------------
    // Schema and mapping files: a value is expanded (relative to the host program's folder);
    // a missing file raises EkvoXSDFileNotFound "Arquivo não encontrado: "%s"" with the
    // expanded path. A new mapping file is loaded at once.
    const std::string& XsdFile() const { return FXsdFile; }
    virtual void SetXsdFile(const std::string& aValue);
    const std::string& MappingFileName() const { return FMappingFileName; }
    virtual void SetMappingFileName(const std::string& aValue);
    // Model XPaths of the elements to leave out, with everything below them (any letter case).
    const rtl::TStringList& IgnoredXPaths() const { return FIgnoredXPaths; }
    void SetIgnoredXPaths(const rtl::TStringList& aValue) { FIgnoredXPaths.Assign(aValue); }
    // The element whose occurrence becomes the main dataset; empty means the top-level element.
    // Emptied when the walk reaches it.
    const std::string& StartNode() const { return FStartNode; }
    void SetStartNode(std::string_view aValue) { FStartNode = aValue; }
    // Mapping section holding the field names; defaults to the top-level element's name.
    const std::string& FieldNamesSection() const { return FFieldNamesSection; }
    void SetFieldNamesSection(std::string_view aValue) { FFieldNamesSection = aValue; }
    // Take text sizes from maxLength facets (256 and more give long-text fields).
    bool UseFieldLength() const { return FUseFieldLength; }
    void SetUseFieldLength(bool aValue) { FUseFieldLength = aValue; }
    // Record the generation history and send the walk's messages to the debug output.
    bool DebugMode() const { return FDebugMode; }
    void SetDebugMode(bool aValue) { FDebugMode = aValue; }
    // Where the debug messages go; unassigned, to standard error.
    void SetOnDebugOutput(TkvoXsdDebugOutputEvent aEvent) { FOnDebugOutput = std::move(aEvent); }

    // Settings of the XML writer, reader and unified-text loader.
    const std::string& XMLHeader() const { return FXMLHeader; }
    void SetXMLHeader(std::string_view aValue) { FXMLHeader = aValue; }
    // Attributes of the XML root element, one "name=value" per line.
    const rtl::TStringList& RootAttributes() const { return FRootAttributes; }
    void SetRootAttributes(const rtl::TStringList& aValue) { FRootAttributes.Assign(aValue); }
    // The lines joined with ";", double quotes removed, blanks trimmed.
    std::string RootAttributesText() const;
    bool UseNamespacePrefixes() const { return FUseNamespacePrefixes; }
    void SetUseNamespacePrefixes(bool aValue) { FUseNamespacePrefixes = aValue; }
    bool IgnoreUnknownElements() const { return FIgnoreUnknownElements; }
    void SetIgnoreUnknownElements(bool aValue) { FIgnoreUnknownElements = aValue; }

    const TkvoXsdDataSetNotifyEvent& OnBeforeCreateNewDataSet() const { return FBeforeCreateNewDataSet; }
    // Runs when a dataset's fields are complete, just before its table is created.
    void SetOnBeforeCreateNewDataSet(TkvoXsdDataSetNotifyEvent aEvent) { FBeforeCreateNewDataSet = std::move(aEvent); }
    const TkvoXsdDataSetNotifyEvent& OnBeforeReadRecord() const { return FBeforeReadRecord; }
    void SetOnBeforeReadRecord(TkvoXsdDataSetNotifyEvent aEvent) { FBeforeReadRecord = std::move(aEvent); }
    const TkvoXsdBeforeGenerateNode& OnBeforeGenerateNode() const { return FBeforeGenerateNode; }
    void SetOnBeforeGenerateNode(TkvoXsdBeforeGenerateNode aEvent) { FBeforeGenerateNode = std::move(aEvent); }

    // ---- generation ------------------------------------------------------------------------
    // Replaces the model by the one of the top-level element aElementName of XsdFile. Any
    // failure clears the datasets, schemas, namespace maps and history before it passes on.
    // Outside DebugMode the generation is kept for the process: the next model of the same
    // inputs (mapping file, schema files unchanged, element, start node, ignored XPaths, field
    // names section, UseFieldLength) builds the same datasets and fields from that record,
    // with OnBeforeCreateNewDataSet run at the same places, without reading the schema again.
    virtual void CreateXsdDataSet(const std::string& aElementName);

    TkvoXsdDatasetList& DataSetList() { return FDataSetList; }
    const TkvoXsdDatasetList& DataSetList() const { return FDataSetList; }
    // The start element's dataset; null before a generation reached it.
    TKvoXSDClientDataSet* DsPrincipal() const { return FDsPrincipal; }
    bool DataSetsGerados() const { return FDataSetsGerados; }
    // First dataset whose name / XPath equals the argument without regard to case; null when
    // none. The empty XPath finds the start element's dataset.
    TKvoXSDClientDataSet* GetDataSetByName(std::string_view aName) const;
    TKvoXSDClientDataSet* GetDataSetByXPath(std::string_view aXPath) const;
    // The generation history (empty unless DebugMode).
    std::string Log() const { return FLog.Text(); }
    // The top-level element of the last generation, and the XPath of the start element's
    // parent from it.
    const std::string& ElementName() const { return FElementName; }
    const std::string& XpathStartNode() const { return FXpathStartNode; }
    TkvoMappingFile& Mapping() const { return *FMapping; }
    // A model built from a kept generation reads its schema files on the first call.
    TkvoXmlSchemaList& XmlSchemas() {
        LoadPendingSchemas();
        return FXmlSchemas;
    }
    const TkvoXmlSchemaList& XmlSchemas() const {
        LoadPendingSchemas();
        return FXmlSchemas;
    }

    // ---- namespaces of the model's elements ------------------------------------------------
    // One line per namespace of a recorded element: the main schema's declaring name, "=",
    // the namespace in double quotes.
    const rtl::TStringList& UsedNamespaces() const { return FUsedNamespaces; }
    // Element name = its type's prefix followed by ":" ("default:" for none).
    const rtl::TStringList& NsPrefixes() const { return FNsPrefixes; }
    // Element XPath = namespace.
    const rtl::TStringList& XpathsNamespaces() const { return FXpathsNamespaces; }
    // The namespace recorded for the element XPath; "" when none.
    std::string ObterNamespaceDoXPath(std::string_view aXPath) const;
    // The prefix under which the main schema declares the element's namespace, followed by
    // ":"; for the default namespace "default:", or ":" with aKeepEmpty; "" when the element
    // has no recorded namespace.
    std::string ObterPrefixoDoNode(std::string_view aXPath, bool aKeepEmpty) const;
    // The main schema qualifies its local elements, or declares aElementName at top level.
    bool IsQualifiedElement(std::string_view aElementName) const;

    // ---- qualified names -------------------------------------------------------------------
    // The text after the first ":", or all of it.
    static std::string LocalNameOf(std::string_view aQName);
    // The text before the first ":", or "".
    static std::string PrefixOf(std::string_view aQName);
    // One of the 44 built-in types of XML Schema, by the local part (case-sensitive).
    static bool IsBuiltInType(std::string_view aTypeName);
    // a + "/" + b, or the non-empty one of the two.
    static std::string JoinXPath(std::string_view a, std::string_view b);

protected:
    // Loads a schema file and, recursively, what it imports and includes, each file name once;
    // a file that does not exist is skipped.
    virtual void LoadSchema(const std::string& aFileName);
    // The declaration of aQName, looked up in the schemas of the namespace that its prefix
    // has in the current schema; that schema becomes the current one. Raises EkvoXSDException
    // "Referência "%s" não encontrada".
    xml::Node ResolveReference(std::string_view aQName);
    // The validate handler of a mandatory empty tag: any value raises EkvoXSDException.
    void ValidateMandatoryTag(dataset::TField& aField) const;
    void AddLog(std::string_view aText);
    void DebugOutput(std::string_view aText) const;
    // Empties the model: datasets, schemas, history, namespace maps and walk state.
    void ClearGeneration();
    // Records the prefix of the type being walked for the element name (when the current
    // schema has a target namespace).
    void RelateNodeToNsPrefix(std::string_view aElementName, std::string_view aPrefix);
    // Records the element's namespace and the main schema's declaration of it; raises
    // EkvoXSDException when the main schema declares no prefix for aNamespace.
    void RelateXPathToNamespace(std::string_view aXPath, std::string_view aNamespace);

private:
    struct Reference {
        xml::Node node;
        TkvoXmlSchema* schema = nullptr;
    };
    // What an element saves when it starts a dataset, restored when the dataset ends.
    struct ElementDataSet {
        bool isDataSet = false;
        TKvoXSDClientDataSet* savedOwner = nullptr;
        TKvoXSDClientDataSet* savedCurrent = nullptr;
    };

    void Generate(const std::string& aElementName);
    // The generation inputs that the kept record of a generation is found by.
    std::string ModelKey(const std::string& aElementName) const;
    void Replay(const TkvoXsdModelRecord& aRecord);
    // Carries out one step of the model's construction (and records it while recording);
    // for a field step, returns the new field.
    dataset::TField* Apply(const TkvoXsdModelStep& aStep);
    int PositionOf(const TKvoXSDClientDataSet* aDataSet) const;
    // Reads a schema file and what it links to into FXmlSchemas; with aFiles, notes each file
    // read or looked for with its stamp.
    void ReadSchemaFiles(const std::string& aFileName,
                         std::vector<std::pair<std::string, TkvoFileStamp>>* aFiles) const;
    void LoadPendingSchemas() const;
    Reference FindReference(std::string_view aQName) const;
    void ProcessNode(const xml::Node& aNode, const std::string& aName, const std::string& aXPath);
    void ProcessChildren(const xml::Node& aNode, const std::string& aName, const std::string& aXPath);
    void ProcessSimpleType(const xml::Node& aNode, const std::string& aName, const std::string& aXPath);
    void ProcessAttribute(const xml::Node& aNode, const std::string& aXPath);
    void ProcessElement(const xml::Node& aNode, const std::string& aXPath);
    // Walks the declaration of a type or reference with the current schema kept around it.
    void WalkReference(std::string_view aQName, const std::string& aName, const std::string& aXPath);
    bool IsDataSetElement(const xml::Node& aNode, std::string_view aStartNode) const;
    bool IsLeafElement(const xml::Node& aNode) const;
    bool IsIgnored(std::string_view aXPath) const;
    bool IsAssociation(std::string_view aTypeName, std::string_view aDataSetName,
                       std::string_view aDataSetTypeName) const;
    int FieldLength(const xml::Node& aNode) const;
    ElementDataSet BeginElementDataSet(bool aIsDataSet, const std::string& aName, std::string& aXPath,
                                       std::string_view aTypeName, bool aBidirecional, bool aAbstrato);
    void EndElementDataSet(const ElementDataSet& aScope);
    TKvoXSDClientDataSet& NewXsdDataSet(const std::string& aName, const std::string& aXPath,
                                        std::string_view aTypeName, bool aBidirecional);
    void NewAssociationDataSet(const std::string& aName, std::string_view aTypeName,
                               const std::string& aDataSetName, std::string_view aDataSetTypeName);
    void FinishXsdDataSet(TKvoXSDClientDataSet& aDataSet);
    // The new field, or null when there is no dataset.
    dataset::TField* CreateXsdField(TKvoXSDClientDataSet* aDataSet, const std::string& aName,
                                    std::string_view aKind, const std::string& aXPath,
                                    bool aBidirecional, int aSize, bool aMandatoryTag = false);
    // The mapping file's name for the field at aXPath; "" when it names none.
    std::string MappedFieldName(const std::string& aXPath) const;
    TkvoXmlSchema& MainSchema() const {
        LoadPendingSchemas();
        return FXmlSchemas.GetItems(0);
    }
    std::string CheckedFile(const std::string& aValue) const;

    rtl::TStringList FUsedNamespaces;
    // Filled by the generation, or on first use for a model built from a kept generation
    // (FPendingSchemaFile names the file to read then).
    mutable TkvoXmlSchemaList FXmlSchemas;
    mutable std::string FPendingSchemaFile;
    rtl::TStringList FLog;
    TkvoXsdDatasetList FDataSetList;
    std::string FXsdFile;
    std::string FElementName;
    std::string FMappingFileName;
    std::unique_ptr<TkvoMappingFile> FMapping;
    // The mapping file's stamp when FMapping read it.
    TkvoFileStamp FMappingStamp;
    // Namespace -> the main schema's declaring name of it, for the recorded namespaces.
    std::map<std::string, std::string> FNamespaceDeclarations;
    // The generation being recorded; null when not recording.
    std::unique_ptr<TkvoXsdModelRecord> FRecording;
    int FLogIndentLevel = 0;
    rtl::TStringList FIgnoredXPaths;
    std::string FStartNode;
    std::string FXMLHeader;
    TkvoXsdDataSetNotifyEvent FBeforeCreateNewDataSet;
    TkvoXsdDataSetNotifyEvent FBeforeReadRecord;
    TkvoXsdBeforeGenerateNode FBeforeGenerateNode;
    TkvoXsdDebugOutputEvent FOnDebugOutput;
    rtl::TStringList FRootAttributes;
    rtl::TStringList FNsPrefixes;
    rtl::TStringList FXpathsNamespaces;
    bool FUseNamespacePrefixes = false;
    bool FIgnoreUnknownElements = false;
    bool FDataSetsGerados = false;
    // Walk state.
    TKvoXSDClientDataSet* FOwnerDataset = nullptr;
    TKvoXSDClientDataSet* FCurrentDataset = nullptr;
    TKvoXSDClientDataSet* FDsPrincipal = nullptr;
    std::string FCurrentNsPrefix;
    TkvoXmlSchema* FCurrentXmlSchema = nullptr;
    std::string FXpathStartNode;
    bool FEndParsing = false;
    int FWalkDepth = 0;

    bool FDebugMode = false;
    std::string FFieldNamesSection;
    bool FUseFieldLength = false;
    TkvoGovUtils FUtils;
};

}  // namespace kvo
