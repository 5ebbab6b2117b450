// The building blocks of the XSD data model: the XSD field interface and field classes, the
// client dataset of one schema element with its handle numbering and master-detail keys, the
// ordered list of a model's datasets, and the record-editing handlers over one dataset.
//
// A document is held as one dataset for its start element and one for every repeating element
// below it; each record stands for one occurrence of the element. Every dataset's first field
// is the key "Handle"; a child dataset has a second key "Handle_<master>" holding the handle of
// its master's record, through which it shows only the records of the master's current one.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvoNFSeException.h"
#include "platform/dataset/clientdataset.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

class TKvoXSDClientDataSet;

// What every field of an XSD dataset carries besides its value. The dataset owns its fields,
// so the interface has no lifetime of its own.
class IkvoXSDField {
public:
    virtual ~IkvoXSDField() = default;
    // The XPaths the field is written to and read from (usually one line).
    virtual rtl::TStringList& GetXPath() = 0;
    virtual const rtl::TStringList& GetXPath() const = 0;
    // Copies the lines of xpaths.
    virtual void SetXPath(const rtl::TStringList& xpaths) = 0;
    virtual const std::string& GetXsdType() const = 0;
    virtual void SetXsdType(std::string_view xsdType) = 0;
    virtual bool GetGeraTagVazia() const = 0;
    virtual void SetGeraTagVazia(bool value) = 0;
    virtual bool GetGenerateFieldInXML() const = 0;
    virtual void SetGenerateFieldInXML(bool value) = 0;
    // The XPath lines joined with ",", double quotes removed, blanks trimmed.
    virtual std::string GetXPathText() const = 0;
};

// XPathText of a field: the lines joined with ",", double quotes removed, blanks trimmed.
std::string XPathListText(const rtl::TStringList& xpaths);

// The XSD properties on top of a dataset field class. Through a reference of the XSD class,
// GeraTagVazia() and SetGeraTagVazia() are the XSD flag; they hide, on purpose, the separate
// flag of TKvoXSDCustomStringField, which stays reachable through a reference of that class.
template <class Base>
class TkvoXSDFieldOf : public Base, public IkvoXSDField {
public:
    using Base::Base;

    rtl::TStringList& GetXPath() override { return FXPath; }
    const rtl::TStringList& GetXPath() const override { return FXPath; }
    void SetXPath(const rtl::TStringList& xpaths) override { FXPath.Assign(xpaths); }
    const std::string& GetXsdType() const override { return FXsdType; }
    void SetXsdType(std::string_view xsdType) override { FXsdType = xsdType; }
    bool GetGeraTagVazia() const override { return FGeraTagVazia; }
    void SetGeraTagVazia(bool value) override { FGeraTagVazia = value; }
    bool GetGenerateFieldInXML() const override { return FGenerateFieldInXML; }
    void SetGenerateFieldInXML(bool value) override { FGenerateFieldInXML = value; }
    std::string GetXPathText() const override { return XPathListText(FXPath); }

    // The same properties under their property names.
    rtl::TStringList& XPath() { return FXPath; }
    const rtl::TStringList& XPath() const { return FXPath; }
    const std::string& XsdType() const { return FXsdType; }
    bool GeraTagVazia() const { return FGeraTagVazia; }
    bool GenerateFieldInXML() const { return FGenerateFieldInXML; }
    std::string XPathText() const { return GetXPathText(); }

private:
    rtl::TStringList FXPath;
    std::string FXsdType;
    bool FGeraTagVazia = false;
    bool FGenerateFieldInXML = true;
};

// A text field with the empty-tag flag that the obligatoriness check sets per field.
class TKvoXSDCustomStringField : public dataset::TStringField {
public:
    using TStringField::TStringField;
    bool GeraTagVazia() const { return FGeraTagVazia; }
    void SetGeraTagVazia(bool value) { FGeraTagVazia = value; }

private:
    bool FGeraTagVazia = false;
};

// Text with a maximum size in characters.
class TkvoXSDStringField : public TkvoXSDFieldOf<TKvoXSDCustomStringField> {
public:
    explicit TkvoXSDStringField(int size = 20) : TkvoXSDFieldOf(size) {}
};

// Long text.
class TkvoXSDBlobField : public TkvoXSDFieldOf<dataset::TMemoField> {
public:
    explicit TkvoXSDBlobField(int size = 0) { SetSize(size); }
};

class TKvoXSDIntegerField : public TkvoXSDFieldOf<dataset::TIntegerField> {};
class TKvoXSDCurrencyField : public TkvoXSDFieldOf<dataset::TCurrencyField> {};
class TKvoXSDDateTimeField : public TkvoXSDFieldOf<dataset::TDateTimeField> {};

// Marks in a master dataset the element under which a child dataset's records are written.
// Not written as a node itself.
class TKvoFieldLink : public TkvoXSDStringField {
public:
    explicit TKvoFieldLink(int size = 20) : TkvoXSDStringField(size) { SetGenerateFieldInXML(false); }
    // The link belongs to a two-way association.
    bool Bidirecional() const { return FBidirecional; }
    void SetBidirecional(bool value) { FBidirecional = value; }

private:
    bool FBidirecional = false;
};

// A key field: a new record copies into it the "Handle" of DataSetLink's current record (for
// a dataset's own key DataSetLink is the dataset itself and the record's new handle is used).
class TKvoHandleField : public TKvoXSDIntegerField {
public:
    TKvoHandleField() { SetGenerateFieldInXML(false); }
    TKvoXSDClientDataSet* DataSetLink() const { return FDataSetLink; }
    void SetDataSetLink(TKvoXSDClientDataSet* dataSet) { FDataSetLink = dataSet; }

private:
    TKvoXSDClientDataSet* FDataSetLink = nullptr;  // not owned
};

// The name of a child's key to its master: "Handle_" and the master's name, cut to 31
// characters.
std::string HandleLinkFieldName(std::string_view masterName);

// The client dataset class of the system: the platform's, unchanged.
class TkvoDataSet : public dataset::TClientDataSet {
public:
    using TClientDataSet::TClientDataSet;
};

// A field of a dataset that XML is written from and read into: the field, its XSD side and,
// for a text field, its text side (whose empty-tag flag is its own).
struct TkvoCampoXsd {
    dataset::TField* Campo;
    IkvoXSDField* Xsd;
    TKvoXSDCustomStringField* Texto;
};

// The dataset of one schema element. Numbers its records itself: every insert or append takes
// the next LastHandle (never given back), written into "Handle"; handle fields linked to
// another dataset get that dataset's current handle. Appending to a child whose master has no
// record first inserts and posts an empty master record.
class TKvoXSDClientDataSet : public TkvoDataSet {
public:
    explicit TKvoXSDClientDataSet(std::string_view name = {}) : TkvoDataSet(name) {}

    // XPath of the element; empty for the start element's dataset and association datasets.
    virtual const std::string& XPath() const { return FXPath; }
    virtual void SetXPath(std::string_view xpath) { FXPath = xpath; }
    // Last handle given out; 0 after creation, kept when the records are emptied.
    virtual int LastHandle() const { return FLastHandle; }
    // The element's type name as written in the schema.
    virtual const std::string& TypeName() const { return FTypeName; }
    virtual void SetTypeName(std::string_view typeName) { FTypeName = typeName; }
    bool Abstrato() const { return FAbstrato; }
    void SetAbstrato(bool value) { FAbstrato = value; }
    bool Associativo() const { return FAssociativo; }
    void SetAssociativo(bool value) { FAssociativo = value; }
    const std::string& MasterName() const { return FMasterName; }
    void SetMasterName(std::string_view name) { FMasterName = name; }
    const std::string& AssociationName() const { return FAssociationName; }
    void SetAssociationName(std::string_view name) { FAssociationName = name; }

    // The first field, in field order, with a line of its XPath list equal to xpath (without
    // regard to case); null when none. A field that is not an XSD field raises.
    dataset::TField* FindFieldByXPath(std::string_view xpath) const;
    // The XSD data fields (handle and link fields left out), in field order. They are looked
    // up again only when the number of fields changed, not for every record read.
    const std::vector<TkvoCampoXsd>& CamposXsd();

protected:
    void DoBeforeInsert() override;
    void InternalInsert() override;
    void DoOnNewRecord() override;
    // Text types (also memo types) give TkvoXSDStringField, whole numbers TKvoXSDIntegerField,
    // float, currency and BCD TKvoXSDCurrencyField, dates and times TKvoXSDDateTimeField.
    std::unique_ptr<dataset::TField> CreateFieldForType(dataset::TFieldType dataType, int size) override;

private:
    // The handle fields, found once the table is open (its fields no longer change then).
    const std::vector<TKvoHandleField*>& HandleFields();

    std::string FXPath;
    int FLastHandle = 0;
    std::string FTypeName;
    bool FAssociativo = false;
    std::string FMasterName;
    std::string FAssociationName;
    bool FAbstrato = false;
    std::vector<TKvoHandleField*> FHandleFields;
    bool FHandleFieldsFound = false;
    std::vector<TkvoCampoXsd> FCamposXsd;
    int FCamposXsdDe = -1;  // the field count FCamposXsd was found for
};

// The datasets of one model in creation order (the start element's first); owns them.
class TkvoXsdDatasetList {
public:
    TkvoXsdDatasetList() = default;
    TkvoXsdDatasetList(const TkvoXsdDatasetList&) = delete;
    TkvoXsdDatasetList& operator=(const TkvoXsdDatasetList&) = delete;
    ~TkvoXsdDatasetList() { Clear(); }

    // Returns the new index.
    int Add(std::unique_ptr<TKvoXSDClientDataSet> dataSet);
    // First dataset of that name without regard to case; null when none.
    TKvoXSDClientDataSet* GetDataSetByName(std::string_view name) const;
    // Index outside the list: rtl::EArgumentError "List index out of bounds (%d)".
    TKvoXSDClientDataSet& GetItems(int index) const;
    // Replaces (and frees) the dataset at index.
    void SetItems(int index, std::unique_ptr<TKvoXSDClientDataSet> dataSet);
    int Count() const { return static_cast<int>(FList.size()); }
    void Clear();
    void Delete(int index);
    // Posts every dataset in edit or insert state, from the last to the first (children
    // before their masters).
    void PostDataSetsInList();
    // Cancels every dataset's pending change, from the first to the last.
    void CancelDataSetsInList();
    // Empties every dataset of its records; fields and LastHandle stay.
    void CleanDataSetsInList();

private:
    std::vector<std::unique_ptr<TKvoXSDClientDataSet>> FList;
};

// Record editing by field name over one dataset, as the provider commands use it. The
// dataset is not owned and must outlive the handler.
class TkvoXsdClientDatasetHandler {
public:
    explicit TkvoXsdClientDatasetHandler(TKvoXSDClientDataSet& dataSet) : FXSDClientDataset(&dataSet) {}

    TKvoXSDClientDataSet& XSDClientDataset() const { return *FXSDClientDataset; }
    // The field of that name (trimmed); a missing field raises the dataset's field error.
    dataset::TField& Campo(std::string_view name) const;
    // True when the trimmed name's position among the field definitions is above 0: the
    // first definition ("Handle" in every generated dataset) counts as absent.
    bool CampoExiste(std::string_view name) const;
    // Append / Edit / Post, each only in the state it needs (browse; browse; edit or insert),
    // nothing otherwise.
    void Incluir();
    void Editar();
    void Salvar();
    void Cancelar();
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const;
    // Records shown (under the master's current record for a child dataset).
    int Count() const;
    dataset::TDataSetState State() const;
    // The field names in field order, separated by ";".
    std::string GetFieldList() const;
    const std::string& Name() const { return FName; }
    void SetName(std::string_view name) { FName = name; }

private:
    TKvoXSDClientDataSet* FXSDClientDataset;  // not owned
    std::string FName;
};

// The handlers of a model, one per dataset, named "hndl" + the dataset's name; owns them.
class TkvoXsdClientDatasetHandlerList {
public:
    // The dataset's handler, created and appended on first use.
    TkvoXsdClientDatasetHandler& Load(TKvoXSDClientDataSet& dataSet);
    // Exact, case-sensitive name; null when none.
    TkvoXsdClientDatasetHandler* GetHandlerByName(std::string_view name) const;
    TkvoXsdClientDatasetHandler* GetHandlerByDataSet(std::string_view dataSetName) const;
    // An index past the last raises EkvoXSDException "Indexador "%d" não foi encontrado.";
    // a negative one rtl::EArgumentError.
    TkvoXsdClientDatasetHandler& GetHandlerByIndex(int index) const;
    int Count() const { return static_cast<int>(FList.size()); }
    void Clear() { FList.clear(); }

private:
    std::vector<std::unique_ptr<TkvoXsdClientDatasetHandler>> FList;
};

}  // namespace kvo
