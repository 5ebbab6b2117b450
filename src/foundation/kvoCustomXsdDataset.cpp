// The schema walk that builds the XSD data model, the loading of schema files with their
// imports and includes, the resolution of qualified names, and the namespace maps of the
// model's elements.
#include "foundation/kvoCustomXsdDataset.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// IsBuiltInType compares these with the local name alone and case-sensitively, so "xs:string" and
// "string" both match, and a schema's own type that shares one of the names is never resolved. The
// array size must equal the count of names: a larger one would leave empty entries, and an empty
// local name would then count as built in.
constexpr std::array<std::string_view, 44> kBuiltInTypes = {
    "string",   "normalizedString", "token",       "base64Binary",       "hexBinary",
    "integer",  "positiveInteger",  "negativeInteger", "nonNegativeInteger", "nonPositiveInteger",
    "long",     "unsignedLong",     "int",         "unsignedInt",        "short",
    "unsignedShort", "byte",        "unsignedByte", "decimal",           "float",
    "double",   "boolean",          "duration",    "dateTime",           "date",
    "time",     "gYear",            "gYearMonth",  "gMonth",             "gMonthDay",
    "gDay",     "Name",             "QName",       "NCName",             "anyURI",
    "language", "ID",               "IDREF",       "IDREFS",             "ENTITY",
    "ENTITIES", "NOTATION",         "NMTOKEN",     "NMTOKENS"};

// The node kinds the walk knows; any other schema node produces nothing.
constexpr std::array<std::string_view, 9> kNodeKinds = {
    "simpleType", "complexType", "sequence",       "choice",   "all",
    "element",    "attribute",   "complexContent", "extension"};

// The top-level declaration kinds a qualified name may stand for, in the order they win.
constexpr std::array<std::string_view, 3> kDeclarationKinds = {"simpleType", "complexType", "element"};

// These two stand in the place of a type name in CreateXsdField and in a Field step, where Apply
// picks the field class by them. Neither is in kBuiltInTypes, so a type taken from a schema cannot
// be mistaken for one.
const char* const kFieldLink = "FieldLink";
const char* const kHandleField = "HandleField";

bool IsNodeKind(std::string_view aLocalName) {
    return std::find(kNodeKinds.begin(), kNodeKinds.end(), aLocalName) != kNodeKinds.end();
}

bool IsElementNode(const xml::Node& aNode) { return aNode.NodeType() == xml::NodeKind::Element; }

// Gives a walk setting back its value when the walk of a declaration ends, however it ends.
template <class T>
class RestoreOnExit {
public:
    explicit RestoreOnExit(T& aSetting) : FSetting(aSetting), FSaved(aSetting) {}
    ~RestoreOnExit() { FSetting = std::move(FSaved); }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

private:
    T& FSetting;
    T FSaved;
};

// Counts the nesting of the walk and refuses to go deeper than the limit, so that a type that
// contains itself ends in an error instead of exhausting the stack.
class WalkDepthGuard {
public:
    WalkDepthGuard(int& aDepth, const std::string& aXPath) : FDepth(aDepth) {
        // Tested before the increment: when a constructor throws, its destructor does not run, so
        // a count raised first would never be lowered again.
        if (FDepth >= TkvoCustomXsdDataset::kMaxWalkDepth)
            throw EkvoXSDException(
                "Nível máximo de aninhamento (%d) excedido ao percorrer o Schema XML em \"%s\": "
                "um tipo contém a si mesmo.",
                {TkvoCustomXsdDataset::kMaxWalkDepth, aXPath});
        ++FDepth;
    }
    ~WalkDepthGuard() { --FDepth; }
    WalkDepthGuard(const WalkDepthGuard&) = delete;
    WalkDepthGuard& operator=(const WalkDepthGuard&) = delete;

private:
    int& FDepth;
};

}  // namespace

// ---- construction and settings --------------------------------------------------------------

TkvoCustomXsdDataset::TkvoCustomXsdDataset() : FMapping(std::make_unique<TkvoMappingFile>()) {}

TkvoCustomXsdDataset::~TkvoCustomXsdDataset() = default;

// Returns the expanded path, or, when only the letter case differs, the path as it was found on
// disk. The setters store this result, so the later existence tests and file stamps work on the
// real name.
std::string TkvoCustomXsdDataset::CheckedFile(const std::string& aValue) const {
    const std::string expanded = FUtils.ExpandPath(aValue);
    if (rtl::FileExists(expanded)) return expanded;
    if (const auto found = rtl::FindFileCaseInsensitive(expanded); found && rtl::FileExists(*found))
        return *found;
    throw EkvoXSDFileNotFound("Arquivo não encontrado: \"%s\"", {expanded});
}

// The check runs before the assignment, so a missing file raises and leaves the earlier setting in
// place; an empty value clears it. A model already generated stays as it is until the next
// CreateXsdDataSet.
void TkvoCustomXsdDataset::SetXsdFile(const std::string& aValue) {
    const std::string value = aValue.empty() ? std::string() : CheckedFile(aValue);
    if (value != FXsdFile) FXsdFile = value;
}

// Setting the path already held neither reads nor stamps the file again, so FMappingStamp goes on
// describing the content that FMapping holds.
void TkvoCustomXsdDataset::SetMappingFileName(const std::string& aValue) {
    const std::string value = aValue.empty() ? std::string() : CheckedFile(aValue);
    if (value == FMappingFileName) return;
    FMappingFileName = value;
    // Stamped before reading, so that a change while it is read never matches a kept model.
    FMappingStamp = StampOf(FMappingFileName);
    FMapping->LoadMapping(FMappingFileName);
}

// Works on a copy, so that changing the delimiter leaves FRootAttributes alone. Every double quote
// is removed, both those the list adds around an entry and those inside the values: the entries
// a=1 and b="2" give a=1;b=2.
std::string TkvoCustomXsdDataset::RootAttributesText() const {
    rtl::TStringList attributes;
    attributes.Assign(FRootAttributes);
    attributes.Delimiter = ';';
    return rtl::Trim(rtl::StringReplace(attributes.DelimitedText(), "\"", "", rtl::rfReplaceAll));
}

// ---- generation -----------------------------------------------------------------------------

void TkvoCustomXsdDataset::ClearGeneration() {
    // The dataset and schema pointers below point into these lists, so they must be reset in the
    // same call that empties them. Settings such as the start node, the ignored XPaths and the
    // mapping are kept, and so is FEndParsing, which CreateXsdDataSet resets itself.
    FDataSetList.Clear();
    FXmlSchemas.Clear();
    FLog.Clear();
    FUsedNamespaces.Clear();
    FNsPrefixes.Clear();
    FXpathsNamespaces.Clear();
    FNamespaceDeclarations.clear();
    FPendingSchemaFile.clear();
    FLogIndentLevel = 0;
    FOwnerDataset = nullptr;
    FCurrentDataset = nullptr;
    FDsPrincipal = nullptr;
    FCurrentXmlSchema = nullptr;
    FWalkDepth = 0;
    FDataSetsGerados = false;
}

// The earlier model is dropped before anything is checked, so references into it must not be kept
// across this call. FEndParsing has to be false again because a finished walk leaves it true, and
// ProcessNode does nothing while it is.
void TkvoCustomXsdDataset::CreateXsdDataSet(const std::string& aElementName) {
    ClearGeneration();
    FEndParsing = false;
    try {
        Generate(aElementName);
    } catch (...) {
        // A half-built model would be taken for a good one by the loaders and the writer.
        FRecording.reset();
        // The recording is dropped along with the model because Apply appends to it whenever it is
        // set; left behind, it would collect the steps of a later debug walk or replay.
        ClearGeneration();
        throw;
    }
}

// For example, the parts "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc". A new
// setting that changes what the walk builds must be added here, or two different models would
// share one record.
std::string TkvoCustomXsdDataset::ModelKey(const std::string& aElementName) const {
    std::string key;
    // Each part with its length, so that no two sets of inputs give the same key.
    const auto add = [&key](std::string_view aPart) {
        key += std::to_string(aPart.size());
        key += ':';
        key += aPart;
    };
    add(FMappingFileName);
    add(FXsdFile);
    add(aElementName);
    add(FStartNode);
    add(FFieldNamesSection);
    add(FUseFieldLength ? "1" : "0");
    add(FIgnoredXPaths.Text());
    return key;
}

// Rebuilds the model from a recorded walk without reading a schema. The datasets are new objects,
// which is why the steps and the principal refer to them by position in FDataSetList, -1 meaning
// none. The steps must run first, since the principal is looked up among the datasets they create,
// and FBeforeCreateNewDataSet is called for them just as in a walk.
void TkvoCustomXsdDataset::Replay(const TkvoXsdModelRecord& aRecord) {
    for (const TkvoXsdModelStep& step : aRecord.steps) Apply(step);
    FDsPrincipal = aRecord.principal >= 0 ? &FDataSetList.GetItems(aRecord.principal) : nullptr;
    FStartNode = aRecord.startNode;
    FFieldNamesSection = aRecord.fieldNamesSection;
    FXpathStartNode = aRecord.xpathStartNode;
    FEndParsing = aRecord.endParsing;
    FUsedNamespaces.Assign(aRecord.usedNamespaces);
    FNsPrefixes.Assign(aRecord.nsPrefixes);
    FXpathsNamespaces.Assign(aRecord.xpathsNamespaces);
    FNamespaceDeclarations = aRecord.namespaceDeclarations;
    // No schema has been read at this point. The name is left for LoadPendingSchemas, which reads
    // the files when they are needed.
    FPendingSchemaFile = FXsdFile;
    FDataSetsGerados = true;
}

void TkvoCustomXsdDataset::Generate(const std::string& aElementName) {
    // Sorted before the key is built, so that the same ignored paths added in another order give
    // the same key.
    FIgnoredXPaths.Sort();
    FElementName = aElementName;
    if (FXsdFile.empty()) throw EkvoXSDException("Arquivo XSD não configurado.");
    if (!rtl::FileExists(FXsdFile)) throw EkvoXSDFileNotFound("Arquivo de Schema XML não encontrado");

    // The debug mode wants the walk's history and messages: it always walks.
    const std::string key = FDebugMode ? std::string() : ModelKey(aElementName);
    // The key is taken before the walk fills in and clears FStartNode and FFieldNamesSection, and
    // the record is stored under that same key at the end. Computed after the walk, it would not
    // match the next call made with the same settings.
    if (!FDebugMode) {
        if (const auto record = FindXsdModelRecord(key, FMappingStamp)) {
            Replay(*record);
            return;
        }
        // Must exist before LoadSchema, which collects the stamps of the schema files in it, and
        // before the first Apply.
        FRecording = std::make_unique<TkvoXsdModelRecord>();
    }
    LoadSchema(FXsdFile);

    // Without a start node the requested element is itself the start, so the walk opens the main
    // dataset at its first element.
    if (FStartNode.empty()) FStartNode = aElementName;
    if (FFieldNamesSection.empty()) FFieldNamesSection = aElementName;
    FXpathStartNode.clear();
    FDsPrincipal = nullptr;
    FCurrentXmlSchema = &MainSchema();
    FCurrentNsPrefix.clear();

    // A start node other than the requested element may be declared at any depth and in any loaded
    // schema, imports included, so all of them are searched. A name found nowhere is refused here,
    // before a walk that could not open a main dataset.
    if (FStartNode != aElementName) {
        const std::string anywhere = "/xsd:schema//xsd:element[@name=" + xml::XPathLiteral(FStartNode) + "]";
        bool declared = false;
        for (int i = 0; i < FXmlSchemas.Count() && !declared; ++i)
            declared = !FXmlSchemas.GetItems(i).XmlDocument().SelectSingleNode(anywhere).IsNull();
        if (!declared)
            throw EkvoXSDStartNodeNotFound("Nó de início \"%s\" não encontrado no Schema XML", {FStartNode});
    }

    AddLog("HISTÓRICO DE GERAÇÃO DO DATASET:\r");
    const xml::Node element = MainSchema().TopLevelDeclaration("element", aElementName);
    if (element.IsNull())
        throw EkvoXSDException("Nome do elemento \"%s\" não encontrado no Schema XML", {aElementName});
    ProcessNode(element, "", "");

    AddLog("\rNAMESPACES USADOS:\r");
    AddLog(FUsedNamespaces.Text());
    AddLog("\rNAMESPACES DOS NODES:\r");
    AddLog(FXpathsNamespaces.Text());
    FDataSetsGerados = true;

    if (FRecording) {
        // Moving the recording out leaves FRecording null, so nothing done to the model after the
        // walk is added to the record. The settings are copied as the walk left them, and Replay
        // puts them back in that state.
        std::shared_ptr<TkvoXsdModelRecord> record = std::move(FRecording);
        record->principal = PositionOf(FDsPrincipal);
        record->startNode = FStartNode;
        record->fieldNamesSection = FFieldNamesSection;
        record->xpathStartNode = FXpathStartNode;
        record->endParsing = FEndParsing;
        record->usedNamespaces.Assign(FUsedNamespaces);
        record->nsPrefixes.Assign(FNsPrefixes);
        record->xpathsNamespaces.Assign(FXpathsNamespaces);
        record->namespaceDeclarations = FNamespaceDeclarations;
        StoreXsdModelRecord(key, FMappingStamp, std::move(record));
    }
}

// ---- the walk -------------------------------------------------------------------------------

void TkvoCustomXsdDataset::ProcessNode(const xml::Node& aNode, const std::string& aName,
                                       const std::string& aXPath) {
    // FEndParsing stops the whole walk: once the start element is complete, the calls still
    // pending higher up return here for each remaining sibling. Text and comments between the
    // schema's elements are passed over too.
    if (aNode.IsNull() || FEndParsing || !IsElementNode(aNode)) return;
    const WalkDepthGuard guard(FWalkDepth, aXPath);
    const std::string kind = aNode.LocalName();
    if (kind == "simpleType") {
        ProcessSimpleType(aNode, aName, aXPath);
    } else if (kind == "complexType" || kind == "sequence" || kind == "choice" || kind == "all" ||
               kind == "complexContent") {
        // These containers add nothing to the path: an element "a" in a sequence of the complex
        // type of "r" gets "r/a". The name is passed on empty because the elements and attributes
        // below bring their own.
        ProcessChildren(aNode, "", aXPath);
    } else if (kind == "extension") {
        if (!aNode.HasAttribute("base")) return;
        // The base type is walked first, so its fields come before those the extension adds, which
        // is the order XML Schema gives the content.
        WalkReference(aNode.GetAttribute("base"), aName, aXPath);
        ProcessChildren(aNode, "", aXPath);
    } else if (kind == "attribute") {
        ProcessAttribute(aNode, aXPath);
    } else if (kind == "element") {
        ProcessElement(aNode, aXPath);
    }
}

void TkvoCustomXsdDataset::ProcessChildren(const xml::Node& aNode, const std::string& aName,
                                           const std::string& aXPath) {
    for (const xml::Node& child : aNode.ChildNodes()) ProcessNode(child, aName, aXPath);
}

// Prefixes inside a declaration have their meaning in the schema that holds it, so
// ResolveReference moves FCurrentXmlSchema there for the walk. The guard moves it back; otherwise
// the next sibling's prefixes would be looked up in the wrong schema.
void TkvoCustomXsdDataset::WalkReference(std::string_view aQName, const std::string& aName,
                                         const std::string& aXPath) {
    const RestoreOnExit keepSchema(FCurrentXmlSchema);
    const xml::Node declaration = ResolveReference(aQName);
    ProcessNode(declaration, aName, aXPath);
}

// Follows restrictions from base to base until one is built in, and creates the field there with
// the name and path it was handed. The length is read from the simple type whose base is built in:
// if A restricts B and B restricts xs:string with maxLength 60, the 60 on B counts. A union
// becomes one string field of 255, whatever its member types.
void TkvoCustomXsdDataset::ProcessSimpleType(const xml::Node& aNode, const std::string& aName,
                                             const std::string& aXPath) {
    for (const xml::Node& child : aNode.ChildNodes()) {
        if (!IsElementNode(child)) continue;
        const std::string kind = child.LocalName();
        if (kind == "restriction" && child.HasAttribute("base")) {
            const std::string base = child.GetAttribute("base");
            if (IsBuiltInType(base))
                CreateXsdField(FCurrentDataset, aName, base, aXPath, false, FieldLength(aNode));
            else
                WalkReference(base, aName, aXPath);
        } else if (kind == "union") {
            CreateXsdField(FCurrentDataset, aName, "string", aXPath, false, 255);
            return;
        }
    }
}

// An attribute "id" of "nota" gets the path "nota/@id". Without a type attribute, the name goes
// down to an inline simpleType, which creates the field. Ignored XPaths are tested for elements
// only, not here.
void TkvoCustomXsdDataset::ProcessAttribute(const xml::Node& aNode, const std::string& aXPath) {
    const std::string name = aNode.GetAttribute("name");
    DebugOutput("AttributeName: " + name);
    const std::string xpath = aXPath + "/@" + name;
    if (!aNode.HasAttribute("type")) {
        ProcessChildren(aNode, name, xpath);
        return;
    }
    const std::string type = aNode.GetAttribute("type");
    DebugOutput("TypeName: " + type);
    if (IsBuiltInType(type))
        CreateXsdField(FCurrentDataset, name, type, xpath, false, 255);
    else
        WalkReference(type, name, xpath);
}

// Handles three forms: an element with a type, one that refers to another declaration, and one
// with its content inline. Each opens a dataset if the element repeats or is the start node, walks
// the content with it as the current dataset, and closes it. Closing creates the table, so every
// field below the element must be added in between.
void TkvoCustomXsdDataset::ProcessElement(const xml::Node& aNode, const std::string& aXPath) {
    std::string parent = aXPath;  // emptied below when this element is the start element
    std::string name = aNode.GetAttribute("name");
    std::string xpath = JoinXPath(parent, name);
    // Returning here drops the element with everything below it. The path is still the one before
    // the start node shortens it, so an ignored entry at or above the start node is written from
    // the requested element.
    if (IsIgnored(xpath)) return;
    DebugOutput("ElementName: " + name);

    // The marker field goes into the dataset that contains the element, before any dataset of its
    // own is opened, and ValidateMandatoryTag keeps it empty. The element's normal field or link
    // still follows; if the marker took the plain name "x", that one becomes "x1". Above the start
    // node there is no current dataset, so nothing is added.
    if (!name.empty() && FCurrentDataset != nullptr && FMapping->IsMandatoryTag(xpath))
        CreateXsdField(FCurrentDataset, name, "xs:string", xpath, false, 1, true);

    if (aNode.HasAttribute("type")) {
        const std::string type = aNode.GetAttribute("type");
        bool bidirecional = false;
        // An element named like the current dataset is not tested, so direct nesting of a dataset
        // in itself is not taken for an association.
        if (FCurrentDataset != nullptr && !IsBuiltInType(type) && FCurrentDataset->Name() != name)
            bidirecional = IsAssociation(type, FCurrentDataset->Name(), FCurrentDataset->TypeName());
        if (bidirecional) {
            // Say A holds many B and B holds many A. On reaching B inside A there is no dataset B
            // yet, so B is walked normally with the bidirectional flag. On reaching A inside B,
            // dataset A exists, and the dataset "A_B" is made to join them. Walking A again would
            // go round in a circle.
            if (TKvoXSDClientDataSet* other = GetDataSetByName(name)) {
                // The other side of the association was walked already: link the two through
                // an association dataset instead of walking the type again.
                const std::string association = name + "_" + FCurrentDataset->Name();
                for (TKvoXSDClientDataSet* side : {FCurrentDataset, other}) {
                    TkvoXsdModelStep step;
                    step.kind = TkvoXsdModelStepKind::AssociationName;
                    step.dataSet = PositionOf(side);
                    step.name = association;
                    Apply(step);
                }
                // The association dataset was made at an earlier meeting of the same pair; a
                // second one would repeat its name.
                if (GetDataSetByName(association) != nullptr) return;
                CreateXsdField(FCurrentDataset, name, kFieldLink, xpath, true, 255);
                NewAssociationDataSet(name, type, FCurrentDataset->Name(), FCurrentDataset->TypeName());
                return;
            }
        }
        DebugOutput("TypeName: " + type);
        DebugOutput(std::string("Bidirecional: ") + (bidirecional ? "True" : "False"));
        const ElementDataSet scope =
            BeginElementDataSet(IsDataSetElement(aNode, FStartNode), name, parent, type, bidirecional,
                                rtl::SameText(aNode.GetAttribute("abstract"), "true"));
        // Computed again because BeginElementDataSet empties parent at the start node. With the
        // start node "b" below "a", the path was "a/b" and is now "b"; for other elements it stays
        // the same.
        xpath = JoinXPath(parent, name);
        if (IsBuiltInType(type)) {
            CreateXsdField(FCurrentDataset, name, type, xpath, bidirecional, FieldLength(aNode));
        } else {
            const RestoreOnExit keepPrefix(FCurrentNsPrefix);
            // Filled only while empty, so the outermost prefixed type decides the prefix for
            // everything below it, until the guard puts the former value back.
            if (FCurrentNsPrefix.empty()) FCurrentNsPrefix = PrefixOf(type);
            WalkReference(type, name, xpath);
        }
        EndElementDataSet(scope);
    } else if (aNode.HasAttribute("ref")) {
        // An element with ref has no name of its own, so xpath equals parent here. The declaration
        // is walked with the parent's path because it adds its own name: "t:item" below "r" gives
        // "r/item", not "r/item/item". The repeat limit stands on the reference and not on the
        // declaration, so the dataset must be opened here. While a start node is pending, the
        // referenced declaration is what matches it.
        const std::string ref = aNode.GetAttribute("ref");
        DebugOutput("RefName: " + ref);
        const RestoreOnExit keepSchema(FCurrentXmlSchema);
        if (IsDataSetElement(aNode, FStartNode)) {
            name = LocalNameOf(ref);
            if (IsIgnored(JoinXPath(parent, name))) return;
            const ElementDataSet scope = BeginElementDataSet(true, name, parent, name, false, false);
            ProcessNode(ResolveReference(ref), name, parent);
            EndElementDataSet(scope);
        } else {
            ProcessNode(ResolveReference(ref), name, xpath);
        }
    } else {
        // With inline content the type name stays empty. A leaf becomes a plain text field of 255;
        // otherwise the children create the fields, and an inline simpleType receives the name
        // through ProcessChildren.
        const ElementDataSet scope =
            BeginElementDataSet(IsDataSetElement(aNode, FStartNode), name, parent, "", false, false);
        xpath = JoinXPath(parent, name);
        if (IsLeafElement(aNode))
            CreateXsdField(FCurrentDataset, name, "", xpath, false, 255);
        else
            ProcessChildren(aNode, name, xpath);
        EndElementDataSet(scope);
    }

    // An empty name means a reference whose declaration has already been through these lines
    // itself. Without a main dataset the element lies above the start node and is not part of the
    // model.
    if (name.empty() || FDsPrincipal == nullptr || FEndParsing) return;
    if (IsQualifiedElement(name)) {
        // The guards above have ended, so prefix and schema are again those in force where this
        // element stands, not those of the type that was just walked.
        RelateNodeToNsPrefix(name, FCurrentNsPrefix);
        RelateXPathToNamespace(JoinXPath(parent, name), FCurrentXmlSchema->TargetNamespace());
    }
    // The start element's table is created when its walk ends: nothing after it belongs to
    // the model.
    if (FDsPrincipal->Active()) FEndParsing = true;
}

// Works in two modes. While a start node is given, only the element of that name opens a dataset;
// afterwards every element that may repeat does. A maxOccurs of "unbounded" or "5" gives a
// dataset, while "1", a missing one or one that is not a number counts as 1 and does not.
bool TkvoCustomXsdDataset::IsDataSetElement(const xml::Node& aNode, std::string_view aStartNode) const {
    if (!aStartNode.empty()) return aNode.GetAttribute("name") == aStartNode;
    const std::string maxOccurs = aNode.GetAttribute("maxOccurs");
    return maxOccurs == "unbounded" || rtl::StrToIntDef(maxOccurs, 1) > 1;
}

// Children of other kinds, such as an annotation, do not count: an element that has only
// documentation is still a leaf.
bool TkvoCustomXsdDataset::IsLeafElement(const xml::Node& aNode) const {
    for (const xml::Node& child : aNode.ChildNodes())
        if (IsElementNode(child) && IsNodeKind(child.LocalName())) return false;
    return true;
}

bool TkvoCustomXsdDataset::IsIgnored(std::string_view aXPath) const {
    return FIgnoredXPaths.IndexOf(aXPath) >= 0;
}

// True when the complex type aTypeName contains, at any depth, an unbounded element with the
// current dataset's name and type. The types are compared as written, prefix included, without
// regard to letter case. Uses FindReference, which leaves the current schema unchanged, since this
// is only a question and not a step of the walk.
bool TkvoCustomXsdDataset::IsAssociation(std::string_view aTypeName, std::string_view aDataSetName,
                                         std::string_view aDataSetTypeName) const {
    Reference reference;
    try {
        reference = FindReference(aTypeName);
    } catch (const rtl::Exception& e) {
        throw EkvoXSDException(e.Message());
    }
    const std::string backLink = "/xsd:schema//xsd:complexType[@name=" +
                                 xml::XPathLiteral(LocalNameOf(aTypeName)) + "]//xsd:element[@name=" +
                                 xml::XPathLiteral(aDataSetName) + "]";
    const xml::Node element = reference.schema->XmlDocument().SelectSingleNode(backLink);
    return !element.IsNull() && rtl::SameText(element.GetAttribute("type"), aDataSetTypeName) &&
           rtl::SameText(element.GetAttribute("maxOccurs"), "unbounded");
}

// Takes the first maxLength found anywhere below the node. The result also decides the field class
// in Apply: 60 gives a string field and 2000 a blob.
int TkvoCustomXsdDataset::FieldLength(const xml::Node& aNode) const {
    if (!FUseFieldLength) return 255;
    const xml::Node value = aNode.SelectSingleNode(".//*[local-name()=\"maxLength\"]/@value");
    return value.IsNull() ? 255 : rtl::StrToInt(value.Text());
}

// ---- datasets and fields --------------------------------------------------------------------

TkvoCustomXsdDataset::ElementDataSet TkvoCustomXsdDataset::BeginElementDataSet(
    bool aIsDataSet, const std::string& aName, std::string& aXPath, std::string_view aTypeName,
    bool aBidirecional, bool aAbstrato) {
    // Opens the dataset of an element and returns what EndElementDataSet needs to go back to the
    // outer one. The two calls must come in pairs around the walk of the element's content, and a
    // scope that opened nothing makes the closing call do nothing.
    ElementDataSet scope;
    scope.isDataSet = aIsDataSet;
    if (!aIsDataSet) return scope;
    if (aName == FStartNode) {
        NewXsdDataSet(aName, "", aTypeName, false);
        // Position 0 is certain: the list was emptied at the start, and until the start node is
        // met no other element can open a dataset.
        FDsPrincipal = &FDataSetList.GetItems(0);
        TkvoXsdModelStep abstract;
        abstract.kind = TkvoXsdModelStepKind::Abstract;
        abstract.dataSet = 0;
        abstract.flag = aAbstrato;
        Apply(abstract);
        FOwnerDataset = FDsPrincipal;
        // Clearing the name switches IsDataSetElement from looking for the start node to looking
        // for repeating elements. The path above the start node is kept for MappedFieldName, since
        // the mapping file is searched with full paths.
        FStartNode.clear();
        FXpathStartNode = aXPath;
        aXPath.clear();  // the model's XPaths begin with the start element
        return scope;
    }
    const std::string xpath = JoinXPath(aXPath, aName);
    // The link field belongs to the outer dataset, so it must be created before NewXsdDataSet
    // makes the new one current.
    CreateXsdField(FCurrentDataset, aName, kFieldLink, xpath, aBidirecional, 255);
    scope.savedOwner = FOwnerDataset;
    scope.savedCurrent = FCurrentDataset;
    ++FLogIndentLevel;
    NewXsdDataSet(aName, xpath, aTypeName, aBidirecional);
    return scope;
}

void TkvoCustomXsdDataset::EndElementDataSet(const ElementDataSet& aScope) {
    if (!aScope.isDataSet) return;
    // The table is created only now, with all the fields of the element added, and before the
    // outer dataset becomes current again.
    FinishXsdDataSet(*FCurrentDataset);
    FCurrentDataset = aScope.savedCurrent;
    FOwnerDataset = aScope.savedOwner;
    --FLogIndentLevel;
}

TKvoXSDClientDataSet& TkvoCustomXsdDataset::NewXsdDataSet(const std::string& aName, const std::string& aXPath,
                                                          std::string_view aTypeName, bool aBidirecional) {
    TkvoXsdModelStep step;
    step.kind = TkvoXsdModelStepKind::DataSet;
    step.name = aName;
    step.xpath = aXPath;
    step.typeName = aTypeName;
    Apply(step);
    TKvoXSDClientDataSet& dataSet = FDataSetList.GetItems(FDataSetList.Count() - 1);
    AddLog("NOVO DATASET - nome: " + aName + ", xpath: " + aXPath);
    FCurrentDataset = &dataSet;
    CreateXsdField(&dataSet, "Handle", kHandleField, "", false, 255);
    // The main dataset, which has no path, and one side of an association get no master. For the
    // others the key field is created while FOwnerDataset is still the outer dataset, because
    // CreateXsdField links a handle field that has a path to that owner. Only then does the new
    // dataset become the owner of those below it.
    if (!aBidirecional && !aXPath.empty()) {
        // The key to the master's record: the child shows only the records of the master's
        // current one.
        const std::string key = HandleLinkFieldName(FOwnerDataset->Name());
        CreateXsdField(&dataSet, key, kHandleField, aXPath, false, 255);
        TkvoXsdModelStep master;
        master.kind = TkvoXsdModelStepKind::Master;
        master.dataSet = PositionOf(&dataSet);
        master.link = PositionOf(FOwnerDataset);
        master.masterName = FOwnerDataset->Name();
        master.indexFieldNames = key;
        master.masterFields = "Handle";
        Apply(master);
        FOwnerDataset = &dataSet;
    }
    return dataSet;
}

void TkvoCustomXsdDataset::NewAssociationDataSet(const std::string& aName, std::string_view aTypeName,
                                                 const std::string& aDataSetName,
                                                 std::string_view aDataSetTypeName) {
    // For A and B the dataset "A_B" gets the fields Handle, Handle_A and Handle_B, one record
    // standing for one pair, with A as master through the index on Handle_A. It is finished at
    // once because no element of the schema adds fields to it, and the walk's current and owner
    // datasets stay as they were.
    const std::string name = aName + "_" + aDataSetName;
    const std::string typeName = std::string(aTypeName) + "_" + std::string(aDataSetTypeName);
    TkvoXsdModelStep step;
    step.kind = TkvoXsdModelStepKind::DataSet;
    step.name = name;
    step.typeName = typeName;
    step.flag = true;
    step.associationName = name;
    Apply(step);
    TKvoXSDClientDataSet& dataSet = FDataSetList.GetItems(FDataSetList.Count() - 1);
    TkvoXsdModelStep master;
    master.kind = TkvoXsdModelStepKind::Master;
    master.dataSet = PositionOf(&dataSet);
    master.link = PositionOf(GetDataSetByName(aName));
    master.masterName = aName;
    master.indexFieldNames = "Handle_" + aName;
    Apply(master);
    AddLog("NOVO DATASET ASSOCIATIVO - nome: " + name + ", type: " + typeName);
    CreateXsdField(&dataSet, "Handle", kHandleField, "", false, 255);
    CreateXsdField(&dataSet, "Handle_" + aName, kHandleField, "", false, 255);
    CreateXsdField(&dataSet, "Handle_" + aDataSetName, kHandleField, "", false, 255);
    FinishXsdDataSet(dataSet);
}

void TkvoCustomXsdDataset::FinishXsdDataSet(TKvoXSDClientDataSet& aDataSet) {
    AddLog("FIM DO DATASET " + aDataSet.Name());
    TkvoXsdModelStep step;
    step.kind = TkvoXsdModelStepKind::Finish;
    step.dataSet = PositionOf(&aDataSet);
    Apply(step);
}

dataset::TField* TkvoCustomXsdDataset::CreateXsdField(TKvoXSDClientDataSet* aDataSet, const std::string& aName,
                                                      std::string_view aKind, const std::string& aXPath,
                                                      bool aBidirecional, int aSize, bool aMandatoryTag) {
    // Elements above the start node have no dataset to go to, so they produce no field and no
    // step.
    if (aDataSet == nullptr) return nullptr;
    TkvoXsdModelStep step;
    step.kind = TkvoXsdModelStepKind::Field;
    step.dataSet = PositionOf(aDataSet);
    step.name = aName;
    step.typeName = aKind;
    step.xpath = aXPath;
    step.flag = aBidirecional;
    step.size = aSize;
    step.mandatoryTag = aMandatoryTag;
    // A handle field without a path is the dataset's own key and links to that dataset; one with a
    // path links to the owner. The mapped name is looked up here and stored in the step, so a
    // replay needs no lookup in the mapping. Links and handles are never renamed.
    if (aKind == kHandleField)
        step.link = PositionOf(aXPath.empty() ? aDataSet : FOwnerDataset);
    else if (aKind != kFieldLink && !aXPath.empty() && !FMapping->IsEmpty())
        step.mappedName = MappedFieldName(aXPath);
    return Apply(step);
}

// Both the walk and Replay build the model through this method, so a change made to a dataset
// outside it would be absent from a replayed model. Returns the new field for a Field step and
// null for the other kinds.
dataset::TField* TkvoCustomXsdDataset::Apply(const TkvoXsdModelStep& aStep) {
    if (FRecording) FRecording->steps.push_back(aStep);
    switch (aStep.kind) {
        case TkvoXsdModelStepKind::DataSet: {
            auto owned = std::make_unique<TKvoXSDClientDataSet>(aStep.name);
            // The meaning of flag depends on the step's kind: an association dataset here, a
            // bidirectional link in a Field step, and the value itself in an Abstract step.
            if (aStep.flag) {
                owned->SetTypeName(aStep.typeName);
                owned->SetAssociativo(true);
                owned->SetAssociationName(aStep.associationName);
            } else {
                owned->SetXPath(aStep.xpath);
                owned->SetTypeName(aStep.typeName);
            }
            FDataSetList.Add(std::move(owned));
            return nullptr;
        }
        case TkvoXsdModelStepKind::Master: {
            TKvoXSDClientDataSet& dataSet = FDataSetList.GetItems(aStep.dataSet);
            dataSet.SetMasterName(aStep.masterName);
            dataSet.SetMasterSource(aStep.link >= 0 ? &FDataSetList.GetItems(aStep.link).DataSource() : nullptr);
            dataSet.SetIndexFieldNames(aStep.indexFieldNames);
            if (!aStep.masterFields.empty()) dataSet.SetMasterFields(aStep.masterFields);
            return nullptr;
        }
        case TkvoXsdModelStepKind::AssociationName:
            FDataSetList.GetItems(aStep.dataSet).SetAssociationName(aStep.name);
            return nullptr;
        case TkvoXsdModelStepKind::Abstract:
            FDataSetList.GetItems(aStep.dataSet).SetAbstrato(aStep.flag);
            return nullptr;
        case TkvoXsdModelStepKind::Finish: {
            TKvoXSDClientDataSet& dataSet = FDataSetList.GetItems(aStep.dataSet);
            // The handler runs when the fields are complete and the table does not exist yet, in a
            // replay as well as in a walk.
            if (FBeforeCreateNewDataSet) FBeforeCreateNewDataSet(dataSet);
            dataSet.CreateDataSet();
            return nullptr;
        }
        case TkvoXsdModelStepKind::Field:
            break;
    }

    TKvoXSDClientDataSet& dataSet = FDataSetList.GetItems(aStep.dataSet);
    std::string fieldName = aStep.name;
    // A name already taken gets the first free number: "valor", then "valor1", then "valor2".
    for (int i = 1; dataSet.FindField(fieldName) != nullptr; ++i) fieldName = aStep.name + std::to_string(i);

    std::unique_ptr<dataset::TField> field;
    IkvoXSDField* xsdField = nullptr;
    if (aStep.typeName == kFieldLink) {
        auto link = std::make_unique<TKvoFieldLink>(aStep.size);
        link->SetBidirecional(aStep.flag);
        xsdField = link.get();
        field = std::move(link);
    } else if (aStep.typeName == kHandleField) {
        auto handle = std::make_unique<TKvoHandleField>();
        handle->SetDataSetLink(aStep.link >= 0 ? &FDataSetList.GetItems(aStep.link) : nullptr);
        xsdField = handle.get();
        field = std::move(handle);
    } else {
        // The usual size of 255 gives a string field; from 256 on the text goes into a blob field.
        if (aStep.size < 256) {
            auto text = std::make_unique<TkvoXSDStringField>(aStep.size);
            xsdField = text.get();
            field = std::move(text);
        } else {
            auto blob = std::make_unique<TkvoXSDBlobField>(aStep.size);
            xsdField = blob.get();
            field = std::move(blob);
        }
        field->SetDisplayWidth(20);
        if (!aStep.mappedName.empty()) fieldName = aStep.mappedName;
    }
    // The label keeps the element's or attribute's name even when the field name was numbered or
    // taken from the mapping.
    field->SetDisplayLabel(aStep.name);
    xsdField->SetXsdType(aStep.typeName);
    xsdField->GetXPath().Add(aStep.xpath);
    if (aStep.mandatoryTag) field->SetOnValidate([this](dataset::TField& f) { ValidateMandatoryTag(f); });
    // Taken before the move, which hands over ownership but leaves the field at the same address,
    // so the reference stays good for the return value.
    dataset::TField& added = *field;
    dataSet.AddField(std::move(field), fieldName);
    AddLog("Create Field - nome: " + fieldName + ", tipo: " + aStep.typeName + ", xpath: " + aStep.xpath +
           ", prefix: " + FCurrentNsPrefix);
    return &added;
}

// Finds the dataset by address, not by name; null or a dataset outside the list gives -1. During a
// walk datasets are only appended, so a position once recorded keeps its meaning.
int TkvoCustomXsdDataset::PositionOf(const TKvoXSDClientDataSet* aDataSet) const {
    for (int i = 0; i < FDataSetList.Count(); ++i)
        if (&FDataSetList.GetItems(i) == aDataSet) return i;
    return -1;
}

// Searches first with the path from the requested element, then without that element's name. With
// the element "nota", start path "nota" and field path "item/valor", it tries "nota/item/valor"
// and then "/item/valor", with the slash kept. An empty result leaves the field its own name.
std::string TkvoCustomXsdDataset::MappedFieldName(const std::string& aXPath) const {
    const std::string full = JoinXPath(FXpathStartNode, aXPath);
    std::string name = FMapping->FindFieldNameByXpath(FFieldNamesSection, full);
    if (name.empty() && rtl::StartsStr(FElementName, full))
        name = FMapping->FindFieldNameByXpath(FFieldNamesSection, full.substr(FElementName.size()));
    return name;
}

void TkvoCustomXsdDataset::ValidateMandatoryTag(dataset::TField& aField) const {
    if (!aField.AsString().empty())
        throw EkvoXSDException("O campo \"%s\" é um campo de tag obrigatória e não deve conter valor",
                               {aField.FieldName()});
}

TKvoXSDClientDataSet* TkvoCustomXsdDataset::GetDataSetByName(std::string_view aName) const {
    return FDataSetList.GetDataSetByName(aName);
}

// Ignores letter case and returns the first match in order of creation. An empty path finds the
// main dataset, which is first in the list and is created with an empty path.
TKvoXSDClientDataSet* TkvoCustomXsdDataset::GetDataSetByXPath(std::string_view aXPath) const {
    for (int i = 0; i < FDataSetList.Count(); ++i) {
        TKvoXSDClientDataSet& dataSet = FDataSetList.GetItems(i);
        if (rtl::SameText(dataSet.XPath(), aXPath)) return &dataSet;
    }
    return nullptr;
}

// ---- history --------------------------------------------------------------------------------

void TkvoCustomXsdDataset::AddLog(std::string_view aText) {
    if (!FDebugMode) return;
    // The level is held at zero or above because EndElementDataSet lowers it for the start element
    // too, for which BeginElementDataSet did not raise it.
    FLog.Add(std::string(static_cast<size_t>(std::max(FLogIndentLevel, 0)), '\t') + std::string(aText));
}

void TkvoCustomXsdDataset::DebugOutput(std::string_view aText) const {
    if (!FDebugMode) return;
    const std::string text(aText);
    if (FOnDebugOutput) {
        FOnDebugOutput(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// ---- schema files and qualified names -------------------------------------------------------

void TkvoCustomXsdDataset::LoadSchema(const std::string& aFileName) {
    // The files are listed only while a walk is being recorded; LoadPendingSchemas reads for a
    // model that came from a record and lists none.
    ReadSchemaFiles(aFileName, FRecording ? &FRecording->files : nullptr);
}

void TkvoCustomXsdDataset::LoadPendingSchemas() const {
    if (FPendingSchemaFile.empty()) return;
    // The name is taken out and cleared before reading, so a call made during the reading returns
    // at once. The explicit clear is needed because a moved-from string is not sure to be empty.
    const std::string fileName = std::move(FPendingSchemaFile);
    FPendingSchemaFile.clear();
    ReadSchemaFiles(fileName, nullptr);
}

void TkvoCustomXsdDataset::ReadSchemaFiles(const std::string& aFileName,
                                           std::vector<std::pair<std::string, TkvoFileStamp>>* aFiles) const {
    const std::string fileName = rtl::FixSlash(aFileName);
    const std::string schemaName = rtl::ExtractFileName(fileName);
    // Schemas are known by file name without folder, so a file reached by several paths is read
    // once. This also ends circular imports: a schema is added to the list before its own imports
    // are followed, so when A imports B and B imports A, the second A stops here.
    if (FXmlSchemas.FindByName(schemaName) != nullptr) return;
    std::string path = ExpandFilePath(fileName);
    // A file looked for and missing counts too: its arrival changes the model.
    if (aFiles != nullptr) aFiles->emplace_back(path, StampOf(path));
    if (!rtl::FileExists(path)) {
        const auto found = rtl::FindFileCaseInsensitive(path);
        if (!found || !rtl::FileExists(*found)) return;  // an import that is not shipped
        path = *found;
        if (aFiles != nullptr) aFiles->emplace_back(path, StampOf(path));
    }
    auto owned = std::make_unique<TkvoXmlSchema>();
    owned->SetXml(FUtils.LoadFromFile(path));
    owned->SetXmlSchemaName(schemaName);
    TkvoXmlSchema& schema = *owned;
    // Added before its imports and includes are read, so the file given to LoadSchema comes first
    // in the list. FindReference searches in this order.
    FXmlSchemas.Add(std::move(owned));

    // Locations are relative to this file's folder, whatever folder the caller runs in.
    const std::string folder = rtl::ExtractFilePath(path);
    for (const char* linked : {"xsd:schema/xsd:import", "xsd:schema/xsd:include"})
        for (const xml::Node& node : schema.XmlDocument().SelectNodes(linked))
            if (node.HasAttribute("schemaLocation"))
                ReadSchemaFiles(folder + node.GetAttribute("schemaLocation"), aFiles);
}

// The prefix is resolved in the current schema, and then every schema with that target namespace
// is searched, since included files may share one. The order of the schemas comes before the order
// of the kinds: an element in an earlier schema wins over a simple type in a later one.
TkvoCustomXsdDataset::Reference TkvoCustomXsdDataset::FindReference(std::string_view aQName) const {
    const std::string localName = LocalNameOf(aQName);
    const std::string ns = FCurrentXmlSchema->NamespaceByPrefix(PrefixOf(aQName));
    for (int i = 0; i < FXmlSchemas.Count(); ++i) {
        TkvoXmlSchema& schema = FXmlSchemas.GetItems(i);
        if (schema.TargetNamespace() != ns) continue;
        for (std::string_view kind : kDeclarationKinds)
            if (const xml::Node node = schema.TopLevelDeclaration(kind, localName); !node.IsNull())
                return {node, &schema};
    }
    throw EkvoXSDException("Referência \"%s\" não encontrada", {aQName});
}

// Leaves FCurrentXmlSchema on the schema of the declaration, so each caller must hold a
// RestoreOnExit on it.
xml::Node TkvoCustomXsdDataset::ResolveReference(std::string_view aQName) {
    const Reference reference = FindReference(aQName);
    FCurrentXmlSchema = reference.schema;
    return reference.node;
}

std::string TkvoCustomXsdDataset::LocalNameOf(std::string_view aQName) {
    const size_t colon = aQName.find(':');
    return std::string(colon == std::string_view::npos ? aQName : aQName.substr(colon + 1));
}

std::string TkvoCustomXsdDataset::PrefixOf(std::string_view aQName) {
    const size_t colon = aQName.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(aQName.substr(0, colon));
}

bool TkvoCustomXsdDataset::IsBuiltInType(std::string_view aTypeName) {
    const std::string localName = LocalNameOf(aTypeName);
    return std::find(kBuiltInTypes.begin(), kBuiltInTypes.end(), localName) != kBuiltInTypes.end();
}

// Adds the slash only between two parts that are not empty, so paths never begin or end with one
// because of an empty side: "" and "a" give "a".
std::string TkvoCustomXsdDataset::JoinXPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    return std::string(a) + "/" + std::string(b);
}

// ---- namespaces of the model's elements -----------------------------------------------------

bool TkvoCustomXsdDataset::IsQualifiedElement(std::string_view aElementName) const {
    // In XML Schema a top-level element is always in the target namespace, and a local one only
    // when elementFormDefault is qualified. The test goes by name, in the main schema.
    const TkvoXmlSchema& main = MainSchema();
    return main.ElementFormDefault() == fdtQualified ||
           !main.TopLevelDeclaration("element", aElementName).IsNull();
}

void TkvoCustomXsdDataset::RelateNodeToNsPrefix(std::string_view aElementName, std::string_view aPrefix) {
    // Kept by element name, so when the same name occurs in several places the last one walked
    // stays. The prefix "t" is stored as "t:", and an empty one as "default:".
    if (FCurrentXmlSchema->TargetNamespace().empty()) return;
    FNsPrefixes.SetValues(aElementName, aPrefix.empty() ? std::string("default:") : std::string(aPrefix) + ":");
}

void TkvoCustomXsdDataset::RelateXPathToNamespace(std::string_view aXPath, std::string_view aNamespace) {
    // Three maps are filled together: path to namespace, namespace to its declaration in the main
    // schema, and declaration to the quoted namespace. Replay restores all three, so
    // ObterPrefixoDoNode can answer for a recorded path without a schema.
    FXpathsNamespaces.SetValues(aXPath, aNamespace);
    const std::string declaration = MainSchema().PrefixOfNamespace(aNamespace);
    FNamespaceDeclarations[std::string(aNamespace)] = declaration;
    FUsedNamespaces.SetValues(declaration, "\"" + std::string(aNamespace) + "\"");
}

std::string TkvoCustomXsdDataset::ObterNamespaceDoXPath(std::string_view aXPath) const {
    return FXpathsNamespaces.Values(aXPath);
}

// A declaration "xmlns:p" gives "p:". A plain "xmlns" leaves an empty prefix, which gives ":" with
// aKeepEmpty and "default:" without it. A path with no recorded namespace gives an empty text, so
// callers can tell it from the default namespace.
std::string TkvoCustomXsdDataset::ObterPrefixoDoNode(std::string_view aXPath, bool aKeepEmpty) const {
    const std::string ns = ObterNamespaceDoXPath(aXPath);
    if (ns.empty()) return {};
    const auto declared = FNamespaceDeclarations.find(ns);
    std::string prefix = declared != FNamespaceDeclarations.end() ? declared->second : MainSchema().PrefixOfNamespace(ns);
    prefix = rtl::StringReplace(prefix, "xmlns", "", rtl::rfNone);
    prefix = rtl::StringReplace(prefix, ":", "", rtl::rfNone);
    if (!prefix.empty() || aKeepEmpty) return prefix + ":";
    return "default:";
}

}  // namespace kvo
