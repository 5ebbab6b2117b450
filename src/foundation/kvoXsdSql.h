// SQL text for a relational store that keeps an XSD model in tables named after its datasets
// and keyed by a "HANDLE" column (PostgreSQL syntax): the load query of the main table with
// its related sub-queries, the save and delete statements of one record; and the converter
// that copies the records of an ordinary dataset into the model.
//
// Table and column names come from the model and must be plain identifiers (ASCII letters,
// digits and "_", not starting with a digit); any other name is refused with
// EkvoXSDException. Record values enter the statements only as quoted literals. The options'
// Filter, Order, Fields and the select lists of Relationships are SQL fragments written by the
// calling program and are used as they are: never build them from data.
#pragma once

#include <string>
#include <string_view>

#include "foundation/kvoConvertFactory.h"
#include "foundation/kvoCustomXsdDataset.h"
#include "foundation/kvoNFSeXsdUtils.h"
#include "platform/dataset/clientdataset.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

// What the load query reads. The lists delimit strictly.
class TkvoConvertSQLOptions {
public:
    TkvoConvertSQLOptions();

    // Paging: OFFSET Start LIMIT Limit, written only when Limit > 0.
    int Start() const { return FStart; }
    void SetStart(int aValue) { FStart = aValue; }
    int Limit() const { return FLimit; }
    void SetLimit(int aValue) { FLimit = aValue; }
    // A condition of the calling program ("WHERE" is added), or with IsFunction the argument
    // list of the function.
    const std::string& Filter() const { return FFilter; }
    void SetFilter(std::string_view aValue) { FFilter = aValue; }
    // The select list as lines (joined with ","); empty: the main dataset's columns.
    rtl::TStringList& Fields() { return FFields; }
    const rtl::TStringList& Fields() const { return FFields; }
    void SetFields(const rtl::TStringList& aValue) { FFields.Assign(aValue); }
    // One line per related dataset: its name, or name "=" select list.
    rtl::TStringList& Relationships() { return FRelationships; }
    const rtl::TStringList& Relationships() const { return FRelationships; }
    void SetRelationships(const rtl::TStringList& aValue) { FRelationships.Assign(aValue); }
    // An ordering expression of the calling program ("ORDER BY" is added).
    const std::string& Order() const { return FOrder; }
    void SetOrder(std::string_view aValue) { FOrder = aValue; }
    // The main query calls a set-returning function named after the dataset.
    bool IsFunction() const { return FIsFunction; }
    void SetIsFunction(bool aValue) { FIsFunction = aValue; }

private:
    rtl::TStringList FFields;
    rtl::TStringList FRelationships;
    int FLimit = 0;
    int FStart = 0;
    std::string FFilter;
    std::string FOrder;
    bool FIsFunction = false;
};

// The statement builder. The options are the caller's: set them before GetLoadQueries.
class TkvoSQLFactory {
public:
    TkvoSQLFactory();
    virtual ~TkvoSQLFactory() = default;
    TkvoSQLFactory(const TkvoSQLFactory&) = delete;
    TkvoSQLFactory& operator=(const TkvoSQLFactory&) = delete;

    // Raises EkvoXSDException "Opções de conversão de SQL estão vazias" while none is set.
    TkvoConvertSQLOptions& Options() const;
    // Not owned; must outlive the calls that use it.
    void SetOptions(TkvoConvertSQLOptions* aOptions) { FOptions = aOptions; }
    const std::string& MainQuery() const { return FMainQuery; }
    // One line per related dataset found in the model: name "=" its query, which selects the
    // records of the main record whose handle the caller binds to :MASTER_HANDLE.
    const rtl::TStringList& SubQueries() const { return FSubQueries; }

    // MainQuery and SubQueries of the model's second dataset (the first below the document);
    // a model with fewer than two datasets raises EkvoXSDException "Não foi encontrado o
    // dataset para geração de SQL".
    void GetLoadQueries(const TkvoCustomXsdDataset& aModel);
    // The statement that stores the dataset's current record, followed by a line break: an
    // INSERT ... RETURNING HANDLE for a record without handle, an UPDATE for one with a handle,
    // and for an association dataset an INSERT of the pair unless it exists already.
    std::string GetSaveQuery(const TKvoXSDClientDataSet& aDataSet) const;
    // The statement that deletes the dataset's current record, followed by a line break; for
    // an association dataset the pairs of the main record aMainTable (a :HANDLE_ parameter);
    // empty for a record without handle.
    std::string GetDeleteQuery(const TKvoXSDClientDataSet& aDataSet, std::string_view aMainTable) const;

private:
    TkvoConvertSQLOptions* FOptions = nullptr;  // not owned
    std::string FMainQuery;
    rtl::TStringList FSubQueries;
};

// The converter of ordinary datasets: copies records into the model's dataset of the same
// name. It reads no text source.
class TkvoConvertDatasetToXSDDataSet : public TkvoConvertFactory {
public:
    explicit TkvoConvertDatasetToXSDDataSet(TkvoCustomXsdDataset* aCustomXsdDataSet);

    TkvoSQLFactory& SQLFactory() { return FSQLFactory; }

    // Raises EkvoXSDException: this converter is fed through LoadFromDataset.
    void PopulaDataSet() override;
    // Each record of aDataSet, from the first, becomes a record of the model's dataset whose
    // name equals aDataSet's name (without regard to case; none: nothing is copied), holding
    // the non-null values of the fields both have. A source record with no such value adds
    // nothing.
    void LoadFromDataset(dataset::TClientDataSet& aDataSet) override;

private:
    TkvoSQLFactory FSQLFactory;
};

}  // namespace kvo
