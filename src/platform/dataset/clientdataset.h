// The in-memory client dataset: a table of typed fields with a cursor, the editing states
// (browse, edit, insert) and their hooks, case-insensitive field lookup, locate on several
// fields, filters as predicates and master-detail links.
//
// Records live in one flat vector of values (a row per record, a column per field). A dataset
// with index field names keeps its records grouped by the values of those fields, so that a
// detail dataset shows the records of its master's current record by one lookup, whatever the
// number of records; moving the master refreshes the detail.
//
// Index field names serve that link only: records keep the order in which they were posted
// (Append at the end, Insert before the current record).
//
// Before a master moves, inserts, edits, posts or deletes, each detail resolves its pending
// change (CheckBrowseMode); when a master cancels, the details' pending changes are cancelled
// with it. A table stays open once created: its fields never change afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dataset/fields.h"

namespace kvo::dataset {

enum TDataSetState { dsInactive = 0, dsBrowse = 1, dsEdit = 2, dsInsert = 3, dsFilter = 6 };

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
};

// The dataset's field definitions: set by hand before CreateDataSet to have the fields made
// from them, or rebuilt by CreateDataSet from the fields, in field order.
class TFieldDefs {
public:
    void Add(std::string_view name, TFieldType dataType, int size = 0);
    int Count() const { return static_cast<int>(defs_.size()); }
    const TFieldDef& Items(int index) const;
    // Position of the definition of that name (without regard to case), or -1.
    int IndexOf(std::string_view name) const;
    void Clear() { defs_.clear(); }

private:
    std::vector<TFieldDef> defs_;
};

// What a detail dataset links to: the dataset whose current record selects the detail's
// records. Every dataset owns one for itself (DataSource()).
class TDataSource {
public:
    explicit TDataSource(TClientDataSet& dataSet) : dataSet_(&dataSet) {}
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;
    // Details still linked lose their master source.
    ~TDataSource();
    TClientDataSet* DataSet() const { return dataSet_; }

private:
    friend class TClientDataSet;
    TClientDataSet* dataSet_;
    std::vector<TClientDataSet*> details_;
};

using TDataSetNotifyEvent = std::function<void(TClientDataSet&)>;
// Returns whether the record the dataset's fields show is accepted.
using TFilterRecordEvent = std::function<bool(TClientDataSet&)>;

class TClientDataSet {
public:
    explicit TClientDataSet(std::string_view name = {});
    TClientDataSet(const TClientDataSet&) = delete;
    TClientDataSet& operator=(const TClientDataSet&) = delete;
    virtual ~TClientDataSet();

    // Component name: empty or an identifier (EComponentError otherwise).
    const std::string& Name() const { return name_; }
    void SetName(std::string_view name);

    // ---- structure -----------------------------------------------------------------------
    // Creates a field of class F (constructed from args) named name (component and field
    // name) at the end of the field list. Only while inactive.
    template <class F, class... Args>
    F& CreateField(std::string_view name, Args&&... args) {
        auto field = std::make_unique<F>(std::forward<Args>(args)...);
        F& ref = *field;
        AddField(std::move(field), name);
        return ref;
    }
    void AddField(std::unique_ptr<TField> field, std::string_view name);
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index) const;
    // Lookups without regard to case: FindField gives null, FieldByName raises
    // EDatabaseError "Field 'X' not found".
    TField* FindField(std::string_view fieldName) const;
    TField& FieldByName(std::string_view fieldName) const;
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }

    // Creates the empty table and opens it (browse state). With no fields, the fields are made
    // from the field definitions (CreateFieldForType); otherwise the definitions are rebuilt
    // from the fields.
    void CreateDataSet();
    bool Active() const { return state_ != dsInactive; }
    TDataSetState State() const { return state_; }

    // ---- editing -------------------------------------------------------------------------
    // A new record at the end (Append) or before the current record (Insert), in insert state:
    // BeforeInsert, InternalInsert, the master's link values copied into the index fields,
    // OnNewRecord, AfterInsert. The record joins the table when posted.
    void Append();
    void Insert();
    // The current record in edit state; an empty dataset raises.
    void Edit();
    // Stores the record being edited or inserted; outside those states raises.
    void Post();
    // Drops the pending change; nothing outside edit and insert states.
    void Cancel();
    // Removes the current record (an insert is cancelled instead).
    void Delete();
    // Removes every record, also those a master link or filter hides.
    void EmptyDataSet();
    // Resolves a pending change: posted when a field was assigned since Append/Insert/Edit,
    // cancelled otherwise.
    void CheckBrowseMode();
    bool Modified() const { return modified_; }

    // ---- navigation over the records shown (master link and filter applied) -------------
    void First();
    void Last();
    void Next();
    void Prior();
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const;
    int RecordCount() const;
    // 1-based position of the current record; 0 when there is none (empty, inserting).
    int RecNo() const;
    // Moves to the first record whose fields named in keyFields ("A;B") have the given texts
    // (whole and case-sensitive unless options say otherwise); false, not moving, when none.
    bool Locate(std::string_view keyFields, const std::vector<std::string>& values,
                TLocateOptions options = 0);

    // ---- master-detail -------------------------------------------------------------------
    TDataSource& DataSource() { return *dataSource_; }
    // The detail shows the records whose IndexFieldNames values equal the MasterFields values
    // of the master's active record, and a new record gets those values. No link while the
    // master source, the master fields or an active master are missing.
    TDataSource* MasterSource() const { return masterSource_; }
    void SetMasterSource(TDataSource* source);
    const std::string& MasterFields() const { return masterFields_; }
    void SetMasterFields(std::string_view fieldNames);
    const std::string& IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(std::string_view fieldNames);

    // ---- filter --------------------------------------------------------------------------
    // While Filtered and a predicate is set, only the records it accepts are shown. The
    // predicate reads the record under test through the fields (state dsFilter).
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool filtered);
    void SetOnFilterRecord(TFilterRecordEvent predicate);

    // ---- events --------------------------------------------------------------------------
    void SetBeforeInsert(TDataSetNotifyEvent e) { beforeInsert_ = std::move(e); }
    void SetAfterInsert(TDataSetNotifyEvent e) { afterInsert_ = std::move(e); }
    void SetOnNewRecord(TDataSetNotifyEvent e) { onNewRecord_ = std::move(e); }
    void SetBeforeEdit(TDataSetNotifyEvent e) { beforeEdit_ = std::move(e); }
    void SetAfterEdit(TDataSetNotifyEvent e) { afterEdit_ = std::move(e); }
    void SetBeforePost(TDataSetNotifyEvent e) { beforePost_ = std::move(e); }
    void SetAfterPost(TDataSetNotifyEvent e) { afterPost_ = std::move(e); }
    void SetBeforeCancel(TDataSetNotifyEvent e) { beforeCancel_ = std::move(e); }
    void SetAfterCancel(TDataSetNotifyEvent e) { afterCancel_ = std::move(e); }
    void SetBeforeDelete(TDataSetNotifyEvent e) { beforeDelete_ = std::move(e); }
    void SetAfterDelete(TDataSetNotifyEvent e) { afterDelete_ = std::move(e); }

protected:
    // The hooks, each calling its event; subclasses extend them.
    virtual void DoBeforeInsert();
    // Runs after the new record is prepared, before the new-record notification.
    virtual void InternalInsert() {}
    // Copies the master's link values into the index fields, then OnNewRecord.
    virtual void DoOnNewRecord();
    virtual void DoAfterInsert();
    virtual void DoBeforeEdit();
    virtual void DoAfterEdit();
    virtual void DoBeforePost();
    virtual void DoAfterPost();
    virtual void DoBeforeCancel();
    virtual void DoAfterCancel();
    virtual void DoBeforeDelete();
    virtual void DoAfterDelete();
    // The field class for a field definition's type: text types give TStringField (memo types
    // TMemoField), whole numbers TIntegerField, float TFloatField, currency and BCD
    // TCurrencyField, dates and times TDateTimeField; other types raise.
    virtual std::unique_ptr<TField> CreateFieldForType(TFieldType dataType, int size);

    // Raises EDatabaseError with "<Name>: " in front of the message when the dataset has one.
    [[noreturn]] void DatabaseError(std::string_view message) const;

private:
    friend class TField;
    friend class TDataSource;

    using Slot = unsigned;
    using Row = const TFieldValue*;

    // Field access for TField.
    const TFieldValue& ReadValue(const TField& field) const;
    void WriteValue(TField& field, const TFieldValue& value);
    void RenameField(TField& field, std::string_view fieldName);
    void CheckInactive() const;
    void MakeFieldsFromDefs();
    void CheckActive() const;

    Row ActiveRow() const;
    Row SlotRow(Slot slot) const { return cells_.data() + static_cast<size_t>(slot) * stride_; }
    void BeginInsert(bool append);
    Slot StoreBuffer();
    void PlaceNewSlot(Slot slot);
    void Unplace(Slot slot);
    std::string KeyOf(Row row, const std::vector<int>& fieldIndexes,
                      const TClientDataSet& owner) const;
    std::vector<int> ResolveFields(const std::string& names, const TClientDataSet& owner) const;
    // Drops every record and resets the view to the empty table.
    void ClearRecords();
    bool Linked() const;
    // Positions of MasterFields in the master, while Linked(). An active master's fields never
    // change, so they are resolved once per link setting.
    const std::vector<int>& MasterIndexes() const;
    // Raises when a link by masterFields to source would not pair each master field with one
    // index field.
    void CheckLinkShape(const TDataSource* source, const std::string& masterFields,
                        size_t indexCount) const;
    // Recomputes the records shown and puts the cursor on slot when shown, else at the
    // position it had (clamped).
    void RefreshView(Slot keep, bool keepValid);
    void MoveToFirst();
    const std::vector<Slot>& View() const { return filtering_ ? filteredView_ : *baseView_; }
    bool Accepts(Slot slot);
    Slot CurrentSlot() const { return View()[static_cast<size_t>(cur_)]; }

    // Notifications from a master to its details.
    void MasterChanged();
    void NotifyDetailsChanged();
    void NotifyDetailsCheckBrowse();
    void NotifyDetailsCancel();
    void DetachFromMaster();

    // Field names hash and compare without regard to case, with no folded copy per lookup.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept;
    };
    struct TextEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };

    std::string name_;
    std::vector<std::unique_ptr<TField>> fields_;
    std::unordered_map<std::string, int, TextHash, TextEqual> fieldIndex_;  // name -> position
    TFieldDefs fieldDefs_;
    TDataSetState state_ = dsInactive;

    // Storage: slot s holds cells_[s * stride_ .. s * stride_ + stride_).
    size_t stride_ = 0;
    std::vector<TFieldValue> cells_;
    std::vector<Slot> freeSlots_;
    std::vector<Slot> order_;  // every record, in table order
    std::vector<int> indexFields_;
    std::unordered_map<std::string, std::vector<Slot>> groups_;  // index key -> records

    // What is shown: *baseView_ (order_, a group, or emptyView_), filtered when filtering_.
    const std::vector<Slot>* baseView_ = &order_;
    std::vector<Slot> emptyView_;
    std::vector<Slot> filteredView_;
    bool filtering_ = false;
    int cur_ = -1;
    bool bof_ = true;
    bool eof_ = true;

    // The record being edited or inserted.
    std::vector<TFieldValue> buffer_;
    bool modified_ = false;
    bool editingSlotValid_ = false;
    Slot editingSlot_ = 0;        // dsEdit: the record edited
    bool insertBeforeValid_ = false;
    Slot insertBefore_ = 0;       // dsInsert: the record a posted Insert goes before

    // Reads redirected while a filter or a validate handler looks at a value.
    Row filterRow_ = nullptr;
    const TField* validatingField_ = nullptr;
    const TFieldValue* validatingValue_ = nullptr;

    std::unique_ptr<TDataSource> dataSource_;
    TDataSource* masterSource_ = nullptr;
    std::string masterFields_;
    mutable std::vector<int> masterIndexes_;
    mutable bool masterIndexesValid_ = false;
    std::string indexFieldNames_;
    bool filtered_ = false;
    TFilterRecordEvent filterRecord_;

    TDataSetNotifyEvent beforeInsert_, afterInsert_, onNewRecord_, beforeEdit_, afterEdit_,
        beforePost_, afterPost_, beforeCancel_, afterCancel_, beforeDelete_, afterDelete_;
};

}  // namespace kvo::dataset
