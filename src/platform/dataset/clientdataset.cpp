// The client dataset's storage, cursor, editing states, master-detail link and filter.
#include "platform/dataset/clientdataset.h"

#include <algorithm>

#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kvo::dataset {

namespace {

// Shared empty value for places where no row exists. ReadValue hands it out by reference, so it
// has to outlive the call and stay constant.
const TFieldValue kNull{};
const char* const kNotEditing = "Dataset not in edit or insert mode";
const char* const kEmpty = "Cannot perform this operation on an empty dataset";

[[noreturn]] void IndexError(int index) {
    throw rtl::EArgumentError(rtl::Format("List index out of bounds (%d)", {index}));
}

// Without an anchor, or with an anchor that is not in the list, the item goes to the end.
// PlaceNewSlot relies on the second case when a new record falls into another group than its
// anchor. In {4, 7}, item 2 with anchor 7 gives {4, 2, 7}.
template <class T>
void InsertBefore(std::vector<T>& items, bool hasAnchor, T anchor, T item) {
    auto at = hasAnchor ? std::find(items.begin(), items.end(), anchor) : items.end();
    items.insert(at, item);
}

// Removes the first match and does nothing when there is none, so callers need not check
// beforehand.
template <class T>
void EraseValue(std::vector<T>& items, T item) {
    auto at = std::find(items.begin(), items.end(), item);
    if (at != items.end()) items.erase(at);
}

// Restores a value when the scope ends, also by an exception.
template <class T>
class Restore {
public:
    // The old value is saved before the new one goes in, so nested scopes on one target unwind
    // correctly, as when a validation handler writes another field.
    Restore(T& target, T value) : target_(target), saved_(target) { target_ = value; }
    ~Restore() { target_ = saved_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& target_;
    T saved_;
};

}  // namespace

// ---- TFieldDefs ------------------------------------------------------------------------------

void TFieldDefs::Add(std::string_view name, TFieldType dataType, int size) {
    defs_.push_back(TFieldDef{std::string(name), dataType, size});
}

const TFieldDef& TFieldDefs::Items(int index) const {
    // Checked before the cast, because a negative index would become a huge unsigned position.
    if (index < 0 || index >= Count()) IndexError(index);
    return defs_[static_cast<size_t>(index)];
}

int TFieldDefs::IndexOf(std::string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (rtl::SameText(defs_[static_cast<size_t>(i)].Name, name)) return i;
    return -1;
}

// ---- TDataSource -----------------------------------------------------------------------------

TDataSource::~TDataSource() {
    for (TClientDataSet* detail : details_) {
        // The link is cut before the refresh: Linked() then answers false, and RefreshView no
        // longer reaches the master through this dying source.
        detail->masterSource_ = nullptr;
        // Unlinked, the detail shows all its records; a filter that fails here cannot be
        // reported from a destructor, and the next filter change rebuilds the view anyway.
        try {
            if (detail->Active()) detail->RefreshView(0, false);
        } catch (...) {
        }
    }
}

// ---- construction and structure ----------------------------------------------------------

// Folding keeps byte lengths and changes only ASCII letters and two-byte Latin-1 letters: the
// length and the ASCII-folded ASCII bytes are the same for any two names SameText matches.
size_t TClientDataSet::TextHash::operator()(std::string_view s) const noexcept {
    size_t h = 1469598103934665603ULL ^ s.size();
    for (unsigned char c : s) {
        // Names that differ only in such bytes get the same hash; TextEqual then tells them apart.
        if (c >= 0x80) continue;
        h ^= (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
        h *= 1099511628211ULL;
    }
    return h;
}

bool TClientDataSet::TextEqual::operator()(std::string_view a, std::string_view b) const {
    return rtl::SameText(a, b);
}

TClientDataSet::TClientDataSet(std::string_view name)
    : dataSource_(std::make_unique<TDataSource>(*this)) {
    SetName(name);
}

// Takes this dataset out of its master's list, which holds plain pointers. The members go
// afterwards, and the destructor of the owned data source unlinks this dataset's own details.
TClientDataSet::~TClientDataSet() { DetachFromMaster(); }

void TClientDataSet::SetName(std::string_view name) {
    CheckComponentName(name);
    name_ = name;
}

void TClientDataSet::DatabaseError(std::string_view message) const {
    throw EDatabaseError(name_.empty() ? std::string(message) : name_ + ": " + std::string(message));
}

void TClientDataSet::CheckActive() const {
    if (state_ == dsInactive) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TClientDataSet::CheckInactive() const {
    if (state_ != dsInactive) DatabaseError("Cannot perform this operation on an open dataset");
}

void TClientDataSet::AddField(std::unique_ptr<TField> field, std::string_view name) {
    // Fields may be added or renamed only while closed, because CreateDataSet fixes the row width
    // from them.
    CheckInactive();
    CheckComponentName(name);
    // Component name and field name are checked separately because RenameField changes only the
    // latter. A field added as A and renamed to B still blocks a component named A, while
    // FindField blocks B.
    for (const auto& other : fields_)
        if (!name.empty() && rtl::SameText(other->name_, name))
            throw EComponentError(rtl::Format("A component named %s already exists", {name}));
    if (name.empty()) DatabaseError("Field name missing");
    if (FindField(name) != nullptr) DatabaseError(rtl::Format("Duplicate field name '%s'", {name}));
    field->name_ = name;
    field->fieldName_ = name;
    field->dataSet_ = this;
    field->index_ = FieldCount();
    fieldIndex_.emplace(std::string(name), field->index_);
    fields_.push_back(std::move(field));
}

void TClientDataSet::RenameField(TField& field, std::string_view fieldName) {
    CheckInactive();
    if (fieldName.empty()) DatabaseError("Field name missing");
    const TField* existing = FindField(fieldName);
    // Finding the field itself is no conflict, so a name can be changed in letter case alone.
    if (existing != nullptr && existing != &field)
        DatabaseError(rtl::Format("Duplicate field name '%s'", {fieldName}));
    // Erased while the field still holds its old name, which is the key. Adding it afresh also
    // stores the new spelling when only the case differs.
    fieldIndex_.erase(field.fieldName_);
    field.fieldName_ = fieldName;
    fieldIndex_[std::string(fieldName)] = field.index_;
}

TField& TClientDataSet::Fields(int index) const {
    if (index < 0 || index >= FieldCount()) IndexError(index);
    return *fields_[static_cast<size_t>(index)];
}

TField* TClientDataSet::FindField(std::string_view fieldName) const {
    auto found = fieldIndex_.find(fieldName);
    return found == fieldIndex_.end() ? nullptr : fields_[static_cast<size_t>(found->second)].get();
}

TField& TClientDataSet::FieldByName(std::string_view fieldName) const {
    TField* field = FindField(fieldName);
    if (field == nullptr) DatabaseError(rtl::Format("Field '%s' not found", {fieldName}));
    return *field;
}

// Only the string types use the size. Several data types share one field class, and a type not
// listed raises with its number.
std::unique_ptr<TField> TClientDataSet::CreateFieldForType(TFieldType dataType, int size) {
    switch (dataType) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
            return std::make_unique<TStringField>(size);
        case ftMemo:
        case ftFmtMemo:
            return std::make_unique<TMemoField>();
        case ftSmallint:
        case ftInteger:
        case ftWord:
            return std::make_unique<TIntegerField>();
        case ftFloat:
            return std::make_unique<TFloatField>();
        case ftCurrency:
        case ftBCD:
            return std::make_unique<TCurrencyField>();
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftTimeStamp:
            return std::make_unique<TDateTimeField>();
        default:
            DatabaseError(rtl::Format("Field type not supported: %d", {static_cast<int>(dataType)}));
    }
}

void TClientDataSet::MakeFieldsFromDefs() {
    if (fieldDefs_.Count() == 0) DatabaseError("No fields defined. Cannot create dataset");
    // All fields are built before the first is added, so an unsupported type raises with fields_
    // still empty. A bad name found later can leave some added; CreateDataSet clears those.
    std::vector<std::unique_ptr<TField>> made;
    for (int i = 0; i < fieldDefs_.Count(); ++i)
        made.push_back(CreateFieldForType(fieldDefs_.Items(i).DataType, fieldDefs_.Items(i).Size));
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const std::string& name = fieldDefs_.Items(i).Name;
        if (name.empty()) DatabaseError("Field name missing");
        if (FindField(name) != nullptr) DatabaseError(rtl::Format("Duplicate field name '%s'", {name}));
        TField& field = *made[static_cast<size_t>(i)];
        field.fieldName_ = name;
        field.dataSet_ = this;
        field.index_ = FieldCount();
        fieldIndex_.emplace(name, field.index_);
        fields_.push_back(std::move(made[static_cast<size_t>(i)]));
    }
}

void TClientDataSet::CreateDataSet() {
    CheckInactive();
    const bool fromDefs = fields_.empty();
    std::vector<int> indexFields;
    try {
        if (fromDefs) MakeFieldsFromDefs();
        indexFields = ResolveFields(indexFieldNames_, *this);
        // Resolves the master fields in the master dataset, so those fields must exist by now even
        // if the master is still closed.
        CheckLinkShape(masterSource_, masterFields_, indexFields.size());
    } catch (...) {
        // A table that cannot be created keeps no fields made for it.
        if (fromDefs) {
            fields_.clear();
            fieldIndex_.clear();
        }
        throw;
    }
    if (!fromDefs) {
        // Fields added by hand take precedence: the definitions are rewritten to match them.
        fieldDefs_.Clear();
        for (const auto& field : fields_) fieldDefs_.Add(field->fieldName_, field->dataType_, field->size_);
    }
    indexFields_ = std::move(indexFields);
    masterIndexesValid_ = false;
    // Each record takes stride_ consecutive cells. With three fields, slot 2 starts at cell 6.
    stride_ = fields_.size();
    ClearRecords();
    state_ = dsBrowse;
    RefreshView(0, false);
    MoveToFirst();
    // Details that were opened earlier showed all their records; now that this dataset is active
    // their link takes effect.
    NotifyDetailsChanged();
}

// ---- values ----------------------------------------------------------------------------------

TClientDataSet::Row TClientDataSet::ActiveRow() const {
    // The order matters: a filter handler must see the candidate record, and an edit must see the
    // buffer instead of the stored record. A null result means there is no record to read, which
    // ReadValue turns into an empty value.
    if (filterRow_ != nullptr) return filterRow_;
    if (state_ == dsEdit || state_ == dsInsert) return buffer_.data();
    if (state_ == dsBrowse && cur_ >= 0) return SlotRow(CurrentSlot());
    return nullptr;
}

const TFieldValue& TClientDataSet::ReadValue(const TField& field) const {
    // While a validation handler runs, the field under validation reads as the proposed value; the
    // other fields still read from the buffer.
    if (validatingField_ == &field) return *validatingValue_;
    Row row = ActiveRow();
    return row != nullptr ? row[field.index_] : kNull;
}

void TClientDataSet::WriteValue(TField& field, const TFieldValue& value) {
    if (state_ != dsEdit && state_ != dsInsert) DatabaseError(kNotEditing);
    // Converted and validated before the buffer is touched, so an exception from either step
    // leaves the old value and modified_ as they were.
    TFieldValue converted = field.Convert(value);
    if (field.onValidate_) {
        Restore<const TField*> validating(validatingField_, &field);
        Restore<const TFieldValue*> proposed(validatingValue_, &converted);
        field.onValidate_(field);
    }
    buffer_[static_cast<size_t>(field.index_)] = std::move(converted);
    modified_ = true;
    // Details follow a change of the values they are linked by.
    const std::vector<TClientDataSet*>& details = dataSource_->details_;
    for (size_t i = 0; i < details.size(); ++i) {
        TClientDataSet* detail = details[i];
        if (!detail->Linked()) continue;
        const std::vector<int>& linkedBy = detail->MasterIndexes();
        // The detail regroups by the master's ActiveRow, which is the edit buffer here, so it
        // already shows the records for the unsaved value.
        if (std::find(linkedBy.begin(), linkedBy.end(), field.index_) != linkedBy.end())
            detail->MasterChanged();
    }
}

std::vector<int> TClientDataSet::ResolveFields(const std::string& names,
                                               const TClientDataSet& owner) const {
    std::vector<int> indexes;
    // Blank parts are skipped and spaces trimmed: "A; B;" gives two indexes, in the order written.
    // An unknown name raises through FieldByName.
    for (const std::string& part : rtl::SplitString(names, ";")) {
        const std::string name = rtl::Trim(part);
        if (!name.empty()) indexes.push_back(owner.FieldByName(name).index_);
    }
    return indexes;
}

// Builds the lookup key of groups_. Master and detail rows go through the same steps, each with
// its own field indexes and owner, so equal link values give equal keys. A null row counts as null
// in each field.
std::string TClientDataSet::KeyOf(Row row, const std::vector<int>& fieldIndexes,
                                  const TClientDataSet& owner) const {
    std::string key;
    for (int index : fieldIndexes) {
        const TFieldValue& value = row != nullptr ? row[index] : kNull;
        // Values compare by their text, so that a whole-number key matches a text key.
        if (std::holds_alternative<std::monostate>(value))
            key += '\x01';
        else
            key += owner.fields_[static_cast<size_t>(index)]->TextOf(value);
        // The terminator keeps neighbouring values apart: "ab", "c" and "a", "bc" would otherwise
        // give the same key. The \x01 mark above likewise keeps null apart from empty text.
        key += '\0';
    }
    return key;
}

// ---- view and cursor -------------------------------------------------------------------------

bool TClientDataSet::Linked() const {
    // When this is false the dataset shows all its records, as an unlinked one. MasterIndexes
    // dereferences masterSource_, so callers test this first.
    return masterSource_ != nullptr && masterSource_->dataSet_->Active() && !masterFields_.empty();
}

const std::vector<int>& TClientDataSet::MasterIndexes() const {
    // The resolved list is kept until the source, the master fields or the index fields change, or
    // the dataset is created anew. The flag is set only after the size check, so a mismatch raises
    // again on the next call.
    if (!masterIndexesValid_) {
        masterIndexes_ = ResolveFields(masterFields_, *masterSource_->dataSet_);
        if (masterIndexes_.size() != indexFields_.size())
            DatabaseError("Master fields and index field names do not match");
        masterIndexesValid_ = true;
    }
    return masterIndexes_;
}

bool TClientDataSet::Accepts(Slot slot) {
    // For the length of the handler, ActiveRow returns this slot's row and the state is dsFilter,
    // in which WriteValue refuses changes. Both are restored even if the handler raises.
    Restore<Row> row(filterRow_, SlotRow(slot));
    Restore<TDataSetState> state(state_, dsFilter);
    return filterRecord_(*this);
}

void TClientDataSet::RefreshView(Slot keep, bool keepValid) {
    // Everything is worked out before the view changes, so that a failing filter or link
    // leaves the previous view in place.
    const std::vector<Slot>* base = &order_;
    if (Linked()) {
        const TClientDataSet& master = *masterSource_->dataSet_;
        auto group = groups_.find(KeyOf(master.ActiveRow(), MasterIndexes(), master));
        // A master key without any detail records gives an empty view, not the full one.
        base = group == groups_.end() ? &emptyView_ : &group->second;
    }
    // Setting the flag without a handler, or a handler without the flag, filters nothing.
    const bool filtering = filtered_ && filterRecord_;
    std::vector<Slot> filtered;
    if (filtering)
        for (Slot slot : *base)
            if (Accepts(slot)) filtered.push_back(slot);
    baseView_ = base;
    filtering_ = filtering;
    filteredView_.swap(filtered);

    const std::vector<Slot>& view = View();
    if (view.empty()) {
        cur_ = -1;
        bof_ = eof_ = true;
        return;
    }
    const int last = static_cast<int>(view.size()) - 1;
    // Keeps the position, not the record: after deleting position 2 of 0 to 4 the cursor stays at
    // 2, on the record that followed. A cursor of -1 becomes 0 once there are records.
    cur_ = std::clamp(cur_, 0, last);
    if (keepValid && view[static_cast<size_t>(cur_)] != keep) {
        // The last place is tried first because an appended record normally sits there, which
        // saves the search. If the kept record is no longer in the view, the clamped position
        // stands.
        auto at = view.back() == keep ? view.end() - 1 : std::find(view.begin(), view.end(), keep);
        if (at != view.end()) cur_ = static_cast<int>(at - view.begin());
    }
    bof_ = eof_ = false;
}

void TClientDataSet::ClearRecords() {
    cells_.clear();
    freeSlots_.clear();
    order_.clear();
    groups_.clear();
    // baseView_ may point at a group that was just destroyed, so it is reset before the view is
    // read again.
    baseView_ = &order_;
    filteredView_.clear();
    filtering_ = false;
    cur_ = -1;
    bof_ = eof_ = true;
}

void TClientDataSet::MoveToFirst() {
    cur_ = View().empty() ? -1 : 0;
    bof_ = true;
    // Eof stays false while there is a record, so a loop from First until Eof also visits a single
    // record.
    eof_ = View().empty();
}

void TClientDataSet::First() {
    CheckBrowseMode();
    MoveToFirst();
    NotifyDetailsChanged();
}

void TClientDataSet::Last() {
    CheckBrowseMode();
    const int count = static_cast<int>(View().size());
    cur_ = count - 1;
    eof_ = true;
    bof_ = count == 0;
    NotifyDetailsChanged();
}

void TClientDataSet::Next() {
    CheckBrowseMode();
    if (cur_ + 1 < static_cast<int>(View().size())) {
        ++cur_;
        bof_ = eof_ = false;
        NotifyDetailsChanged();
    } else {
        // Moving past the end only sets the flag. The cursor stays on the last record, so the
        // details need no refresh.
        eof_ = true;
        bof_ = View().empty();
    }
}

void TClientDataSet::Prior() {
    CheckBrowseMode();
    if (cur_ > 0) {
        --cur_;
        bof_ = eof_ = false;
        NotifyDetailsChanged();
    } else {
        bof_ = true;
        eof_ = View().empty();
    }
}

bool TClientDataSet::IsEmpty() const {
    // A record being inserted counts as present although it is not in the view until it is posted.
    return state_ != dsInsert && (state_ == dsInactive || View().empty());
}

int TClientDataSet::RecordCount() const {
    CheckActive();
    // Counts the view, so a filter or a master link lowers the number.
    return static_cast<int>(View().size());
}

int TClientDataSet::RecNo() const {
    // One-based; 0 while inserting or without a current record.
    return state_ == dsInsert || cur_ < 0 ? 0 : cur_ + 1;
}

bool TClientDataSet::Locate(std::string_view keyFields, const std::vector<std::string>& values,
                            TLocateOptions options) {
    // A pending change is posted or dropped here, even when the search then finds nothing.
    CheckBrowseMode();
    const std::vector<int> indexes = ResolveFields(std::string(keyFields), *this);
    if (indexes.size() != values.size())
        DatabaseError("Locate needs one value for each key field");
    const bool caseInsensitive = (options & loCaseInsensitive) != 0;
    const bool partial = (options & loPartialKey) != 0;
    auto matches = [&](const std::string& text, const std::string& wanted) {
        if (partial) return caseInsensitive ? rtl::StartsText(wanted, text) : rtl::StartsStr(wanted, text);
        return caseInsensitive ? rtl::SameText(text, wanted) : text == wanted;
    };
    const std::vector<Slot>& view = View();
    for (size_t pos = 0; pos < view.size(); ++pos) {
        Row row = SlotRow(view[pos]);
        // Fields compare by their text and all must match. The search runs from the start of the
        // view, not from the cursor. With no key fields the first record matches; without a match
        // the cursor stays put.
        bool all = true;
        for (size_t k = 0; k < indexes.size() && all; ++k) {
            const TField& field = *fields_[static_cast<size_t>(indexes[k])];
            all = matches(field.TextOf(row[indexes[k]]), values[k]);
        }
        if (!all) continue;
        const bool moved = static_cast<int>(pos) != cur_;
        cur_ = static_cast<int>(pos);
        bof_ = eof_ = false;
        if (moved) NotifyDetailsChanged();
        return true;
    }
    return false;
}

// ---- editing ---------------------------------------------------------------------------------

void TClientDataSet::CheckBrowseMode() {
    CheckActive();
    // Details settle first, while this dataset is still on the record their changes belong to. If
    // a post raises, the exception leaves here before the caller has moved the cursor.
    NotifyDetailsCheckBrowse();
    if (state_ == dsEdit || state_ == dsInsert) {
        if (modified_)
            Post();
        else
            Cancel();
    }
}

void TClientDataSet::Append() { BeginInsert(true); }

void TClientDataSet::Insert() { BeginInsert(false); }

void TClientDataSet::BeginInsert(bool append) {
    CheckBrowseMode();
    DoBeforeInsert();
    // The anchor is remembered as a slot, which stays the same when positions shift. An append, or
    // an insert with no current record, has no anchor and goes to the end.
    insertBeforeValid_ = !append && cur_ >= 0;
    if (insertBeforeValid_) insertBefore_ = CurrentSlot();
    buffer_.assign(stride_, TFieldValue{});
    InternalInsert();
    // Set before the new-record step, because WriteValue accepts values only in dsEdit or
    // dsInsert.
    state_ = dsInsert;
    bof_ = eof_ = false;
    try {
        DoOnNewRecord();
    } catch (...) {
        // cur_ was not moved by the insert, so going back to browse returns to the record that was
        // current before.
        buffer_.clear();
        state_ = dsBrowse;
        bof_ = eof_ = View().empty();
        throw;
    }
    // Link values and defaults filled in so far do not count as a change: CheckBrowseMode cancels
    // an untouched new record instead of posting it.
    modified_ = false;
    NotifyDetailsChanged();
    DoAfterInsert();
}

void TClientDataSet::Edit() {
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) return;
    if (View().empty()) DatabaseError(kEmpty);
    // This dataset is already browsing here, so the call serves to settle its details.
    CheckBrowseMode();
    DoBeforeEdit();
    editingSlot_ = CurrentSlot();
    Row row = SlotRow(editingSlot_);
    // Editing works on a copy. The stored row stays unchanged until Post, which is why Cancel only
    // has to drop the buffer.
    buffer_.assign(row, row + stride_);
    state_ = dsEdit;
    modified_ = false;
    DoAfterEdit();
}

TClientDataSet::Slot TClientDataSet::StoreBuffer() {
    Slot slot;
    // Slots freed by Delete are reused, the latest first. Otherwise the new slot is the current
    // row count: 6 cells at 3 fields give slot 2. Growing cells_ can move the rows, so row
    // pointers taken earlier must not be used afterwards.
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = static_cast<Slot>(cells_.size() / (stride_ == 0 ? 1 : stride_));
        cells_.resize(cells_.size() + stride_);
    }
    std::move(buffer_.begin(), buffer_.end(), cells_.begin() + static_cast<std::ptrdiff_t>(slot * stride_));
    return slot;
}

// Needs the row already stored, as the group key is read from its cells. Groups exist only when
// index fields are set.
void TClientDataSet::PlaceNewSlot(Slot slot) {
    InsertBefore(order_, insertBeforeValid_, insertBefore_, slot);
    if (!indexFields_.empty())
        InsertBefore(groups_[KeyOf(SlotRow(slot), indexFields_, *this)], insertBeforeValid_,
                     insertBefore_, slot);
}

// Must run while the cells still hold the old values, since they form the key that finds the
// group.
void TClientDataSet::Unplace(Slot slot) {
    EraseValue(order_, slot);
    if (filtering_) EraseValue(filteredView_, slot);
    if (!indexFields_.empty()) {
        auto group = groups_.find(KeyOf(SlotRow(slot), indexFields_, *this));
        if (group != groups_.end()) EraseValue(group->second, slot);
    }
}

void TClientDataSet::Post() {
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert) DatabaseError(kNotEditing);
    NotifyDetailsCheckBrowse();
    DoBeforePost();
    if (state_ != dsEdit && state_ != dsInsert) return;  // the hook resolved the change itself
    Slot slot;
    if (state_ == dsInsert) {
        slot = StoreBuffer();
        PlaceNewSlot(slot);
    } else {
        slot = editingSlot_;
        // Only a changed index key moves the record. It then leaves its old place before the cells
        // are overwritten, and goes to the end of both the overall order and its new group.
        const bool regroup = !indexFields_.empty() && KeyOf(SlotRow(slot), indexFields_, *this) !=
                                                          KeyOf(buffer_.data(), indexFields_, *this);
        if (regroup) Unplace(slot);
        std::move(buffer_.begin(), buffer_.end(), cells_.begin() + static_cast<std::ptrdiff_t>(slot * stride_));
        if (regroup) {
            insertBeforeValid_ = false;
            PlaceNewSlot(slot);
        }
    }
    buffer_.clear();
    // Back to browse before the refresh, so that the details, once notified, read the stored
    // record and not the cleared buffer.
    state_ = dsBrowse;
    modified_ = false;
    RefreshView(slot, true);
    NotifyDetailsChanged();
    DoAfterPost();
}

void TClientDataSet::Cancel() {
    // Does nothing outside editing, also on a closed dataset, so EmptyDataSet and
    // NotifyDetailsCancel can call it without asking.
    if (state_ != dsEdit && state_ != dsInsert) return;
    NotifyDetailsCancel();
    DoBeforeCancel();
    buffer_.clear();
    state_ = dsBrowse;
    modified_ = false;
    bof_ = eof_ = View().empty();
    NotifyDetailsChanged();
    DoAfterCancel();
}

void TClientDataSet::Delete() {
    CheckActive();
    // A record not yet posted has no slot, so deleting it means cancelling the insert.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (View().empty()) DatabaseError(kEmpty);
    NotifyDetailsCheckBrowse();
    DoBeforeDelete();
    // Read after the hook, which may have moved the cursor or ended the edit.
    const Slot slot = state_ == dsEdit ? editingSlot_ : CurrentSlot();
    Unplace(slot);
    // Unplace has already shortened the lists. The cursor is limited at once because RefreshView
    // can raise from a filter and would then leave this view in use.
    cur_ = std::min(cur_, static_cast<int>(View().size()) - 1);
    // Releases the deleted values now, since the slot may wait a long time for reuse.
    std::fill_n(cells_.begin() + static_cast<std::ptrdiff_t>(slot * stride_), stride_, TFieldValue{});
    freeSlots_.push_back(slot);
    buffer_.clear();
    state_ = dsBrowse;
    modified_ = false;
    RefreshView(0, false);
    NotifyDetailsChanged();
    DoAfterDelete();
}

void TClientDataSet::EmptyDataSet() {
    CheckActive();
    // Comes before the details settle, so a pending change here is dropped together with theirs
    // rather than posted.
    Cancel();
    NotifyDetailsCheckBrowse();
    ClearRecords();
    // ClearRecords leaves the view on the full order; this puts it back on the linked group.
    RefreshView(0, false);
    MoveToFirst();
    NotifyDetailsChanged();
}

// ---- master-detail and filter ----------------------------------------------------------------

void TClientDataSet::CheckLinkShape(const TDataSource* source, const std::string& masterFields,
                                    size_t indexCount) const {
    // Half a link is allowed, so the two settings can be made one after the other. Once both are
    // present, master and index fields pair by position and their counts must agree: "A;B" needs
    // two index fields.
    if (source == nullptr || masterFields.empty()) return;
    if (ResolveFields(masterFields, *source->dataSet_).size() != indexCount)
        DatabaseError("Master fields and index field names do not match");
}

void TClientDataSet::SetMasterSource(TDataSource* source) {
    if (source == masterSource_) return;
    // Follows the chain of masters upwards from the new source. Linking a dataset to itself is
    // caught at the first step, and to one of its own details further up.
    for (TDataSource* up = source; up != nullptr; up = up->dataSet_->masterSource_)
        if (up->dataSet_ == this) DatabaseError("Circular datalinks are not allowed");
    if (Active()) {
        // Everything that may refuse the link comes before the old one is cut, and a pending
        // change is settled under the old link.
        CheckLinkShape(source, masterFields_, indexFields_.size());
        CheckBrowseMode();
    }
    DetachFromMaster();
    masterSource_ = source;
    masterIndexesValid_ = false;
    if (source != nullptr) source->details_.push_back(this);
    MasterChanged();
}

void TClientDataSet::SetMasterFields(std::string_view fieldNames) {
    const std::string names(fieldNames);
    if (Active()) {
        CheckLinkShape(masterSource_, names, indexFields_.size());
        CheckBrowseMode();
    }
    masterFields_ = names;
    masterIndexesValid_ = false;
    MasterChanged();
}

void TClientDataSet::SetIndexFieldNames(std::string_view fieldNames) {
    const std::string names(fieldNames);
    // While closed the names are only stored; CreateDataSet resolves and checks them.
    if (!Active()) {
        indexFieldNames_ = names;
        return;
    }
    std::vector<int> indexFields = ResolveFields(names, *this);
    CheckLinkShape(masterSource_, masterFields_, indexFields.size());
    CheckBrowseMode();
    indexFields_ = std::move(indexFields);
    indexFieldNames_ = names;
    masterIndexesValid_ = false;
    groups_.clear();
    // The old groups are gone, so the view must stop pointing at one before the new groups are
    // filled.
    baseView_ = &order_;
    filteredView_.clear();
    filtering_ = false;
    if (!indexFields_.empty())
        for (Slot slot : order_) groups_[KeyOf(SlotRow(slot), indexFields_, *this)].push_back(slot);
    MasterChanged();
}

void TClientDataSet::SetFiltered(bool filtered) {
    if (Active()) CheckBrowseMode();
    const bool old = filtered_;
    filtered_ = filtered;
    try {
        MasterChanged();
    } catch (...) {
        // RefreshView keeps the previous view when the filter raises, so the flag goes back to
        // match it.
        filtered_ = old;
        throw;
    }
}

void TClientDataSet::SetOnFilterRecord(TFilterRecordEvent predicate) {
    if (Active()) CheckBrowseMode();
    // The old handler is kept for the same reason: if the new one raises, view and handler still
    // belong together.
    TFilterRecordEvent old = std::move(filterRecord_);
    filterRecord_ = std::move(predicate);
    try {
        MasterChanged();
    } catch (...) {
        filterRecord_ = std::move(old);
        throw;
    }
}

void TClientDataSet::MasterChanged() {
    // Also used by this dataset's own settings. Each call returns to the first record and passes
    // on to the details, so a whole chain follows one move of the top master.
    if (!Active()) return;
    CheckBrowseMode();
    RefreshView(0, false);
    MoveToFirst();
    NotifyDetailsChanged();
}

// The notifications walk the details by position: a detail that relinks while notified
// changes the list without invalidating the walk.
void TClientDataSet::NotifyDetailsChanged() {
    const std::vector<TClientDataSet*>& details = dataSource_->details_;
    for (size_t i = 0; i < details.size(); ++i) details[i]->MasterChanged();
}

void TClientDataSet::NotifyDetailsCheckBrowse() {
    const std::vector<TClientDataSet*>& details = dataSource_->details_;
    for (size_t i = 0; i < details.size(); ++i)
        if (details[i]->Active()) details[i]->CheckBrowseMode();
}

// A pending change of a detail belongs to the master record being given up: dropped with it.
void TClientDataSet::NotifyDetailsCancel() {
    const std::vector<TClientDataSet*>& details = dataSource_->details_;
    for (size_t i = 0; i < details.size(); ++i) details[i]->Cancel();
}

void TClientDataSet::DetachFromMaster() {
    if (masterSource_ != nullptr) EraseValue(masterSource_->details_, this);
    masterSource_ = nullptr;
}

// ---- hooks -----------------------------------------------------------------------------------

void TClientDataSet::DoBeforeInsert() {
    // Runs before anything has changed, so an exception from the handler calls the insert off.
    if (beforeInsert_) beforeInsert_(*this);
}

void TClientDataSet::DoOnNewRecord() {
    if (Linked()) {
        const TClientDataSet& master = *masterSource_->dataSet_;
        const std::vector<int>& masterIndexes = MasterIndexes();
        if (Row row = master.ActiveRow(); row != nullptr)
            for (size_t i = 0; i < masterIndexes.size(); ++i)
                fields_[static_cast<size_t>(indexFields_[i])]->SetValue(row[masterIndexes[i]]);
    }
    if (onNewRecord_) onNewRecord_(*this);
}

void TClientDataSet::DoAfterInsert() {
    if (afterInsert_) afterInsert_(*this);
}
void TClientDataSet::DoBeforeEdit() {
    if (beforeEdit_) beforeEdit_(*this);
}
void TClientDataSet::DoAfterEdit() {
    if (afterEdit_) afterEdit_(*this);
}
void TClientDataSet::DoBeforePost() {
    if (beforePost_) beforePost_(*this);
}
void TClientDataSet::DoAfterPost() {
    // The record is already stored and the details refreshed, so an exception from this handler
    // reaches the caller but does not undo the post.
    if (afterPost_) afterPost_(*this);
}
void TClientDataSet::DoBeforeCancel() {
    if (beforeCancel_) beforeCancel_(*this);
}
void TClientDataSet::DoAfterCancel() {
    if (afterCancel_) afterCancel_(*this);
}
void TClientDataSet::DoBeforeDelete() {
    if (beforeDelete_) beforeDelete_(*this);
}
void TClientDataSet::DoAfterDelete() {
    if (afterDelete_) afterDelete_(*this);
}

}  // namespace kvo::dataset
