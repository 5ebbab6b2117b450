// Handle numbering and master records on demand of the XSD datasets, the dataset list and the
// record-editing handlers.
#include "foundation/kvoNFSeXsdUtils.h"

#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Three uses rest on this one name: a dataset's own key, the value read from a linked dataset, and
// the prefix of the child key names.
const char* const kHandle = "Handle";

// Raises and never returns, so callers use the index right after their check without an else.
[[noreturn]] void IndexError(int index) {
    throw rtl::EArgumentError(rtl::Format("List index out of bounds (%d)", {index}));
}

}  // namespace

// CommaText puts quotes around a line that holds a blank or a comma. With the quotes removed, the
// lines "a" and "b,c" give "a,b,c", so the result cannot be split back into the list.
std::string XPathListText(const rtl::TStringList& xpaths) {
    return rtl::Trim(rtl::StringReplace(xpaths.CommaText(), "\"", "", rtl::rfReplaceAll));
}

// "Handle_" takes 7 of the 31 characters, leaving 24 for the master's name. Two masters that share
// their first 24 characters would get the same key name.
std::string HandleLinkFieldName(std::string_view masterName) {
    return rtl::LeftStr(std::string(kHandle) + "_" + std::string(masterName), 31);
}

// ---- TKvoXSDClientDataSet --------------------------------------------------------------------

dataset::TField* TKvoXSDClientDataSet::FindFieldByXPath(std::string_view xpath) const {
    for (int i = 0; i < FieldCount(); ++i) {
        dataset::TField& field = Fields(i);
        const auto* xsd = dynamic_cast<const IkvoXSDField*>(&field);
        // Raised only when the search reaches such a field; a match earlier in field order returns
        // first.
        if (xsd == nullptr)
            throw rtl::EConvertError(rtl::Format("Field '%s' is not an XSD field", {field.FieldName()}));
        if (xsd->GetXPath().IndexOf(xpath) >= 0) return &field;
    }
    return nullptr;
}

void TKvoXSDClientDataSet::DoBeforeInsert() {
    // A child record needs a master record to hang from: an empty one is made when the master
    // has none, which numbers it (and, in turn, its own master) as any insert does.
    if (dataset::TDataSource* source = MasterSource(); source != nullptr) {
        dataset::TClientDataSet& master = *source->DataSet();
        // A master that is already inserting or editing is left alone, since its pending record
        // serves as the current one.
        if (master.State() == dataset::dsBrowse && master.RecordCount() == 0) {
            master.Insert();
            // Posting returns the master to browse state with the new record current, so
            // DoOnNewRecord can copy its handle into the child's key.
            master.Post();
        }
    }
    TkvoDataSet::DoBeforeInsert();
}

void TKvoXSDClientDataSet::InternalInsert() {
    TkvoDataSet::InternalInsert();
    // The counter only goes up, so a cancelled insert leaves a gap: if the record with handle 3 is
    // cancelled, the next one gets 4.
    ++FLastHandle;
}

const std::vector<TKvoHandleField*>& TKvoXSDClientDataSet::HandleFields() {
    // A flag is used instead of a test for an empty list, so the search runs once even when it
    // finds nothing.
    if (!FHandleFieldsFound) {
        for (int i = 0; i < FieldCount(); ++i)
            if (auto* key = dynamic_cast<TKvoHandleField*>(&Fields(i))) FHandleFields.push_back(key);
        FHandleFieldsFound = true;
    }
    return FHandleFields;
}

const std::vector<TkvoCampoXsd>& TKvoXSDClientDataSet::CamposXsd() {
    // The stored count starts at -1, which no field count equals, so the first call builds the
    // list. A rebuild refills the same vector, so entries taken from it earlier should not be
    // kept.
    if (FCamposXsdDe != FieldCount()) {
        FCamposXsd.clear();
        for (int i = 0; i < FieldCount(); ++i) {
            dataset::TField& campo = Fields(i);
            // Both classes implement IkvoXSDField too, so they have to be left out before the cast
            // below would accept them.
            if (dynamic_cast<TKvoHandleField*>(&campo) != nullptr || dynamic_cast<TKvoFieldLink*>(&campo) != nullptr)
                continue;
            // Texto is null for a field that is not a TKvoXSDCustomStringField, which includes the
            // memo-based TkvoXSDBlobField.
            if (auto* xsd = dynamic_cast<IkvoXSDField*>(&campo))
                FCamposXsd.push_back({&campo, xsd, dynamic_cast<TKvoXSDCustomStringField*>(&campo)});
        }
        FCamposXsdDe = FieldCount();
    }
    return FCamposXsd;
}

void TKvoXSDClientDataSet::DoOnNewRecord() {
    TkvoDataSet::DoOnNewRecord();
    // The first record of a new dataset gets 1, because the counter starts at 0 and is raised
    // before it is copied here.
    FieldByName(kHandle).SetAsInteger(FLastHandle);
    for (TKvoHandleField* key : HandleFields()) {
        // A key linked to this same dataset needs no copy, as its value is the new handle set
        // above.
        if (key->DataSetLink() == nullptr || key->DataSetLink() == this) continue;
        const int linked = key->DataSetLink()->FieldByName(kHandle).AsInteger();
        // Handles start at 1, so 0 means the linked dataset has no numbered current record; the
        // key then keeps the value it had.
        if (linked > 0) key->SetAsInteger(linked);
    }
}

std::unique_ptr<dataset::TField> TKvoXSDClientDataSet::CreateFieldForType(dataset::TFieldType dataType,
                                                                          int size) {
    using namespace dataset;
    // Fields made here carry the XSD interface that FindFieldByXPath and CamposXsd look for. The
    // size matters only for the text types.
    switch (dataType) {
        case ftString:
        case ftMemo:
        case ftFmtMemo:
        case ftFixedChar:
        case ftWideString:
            return std::make_unique<TkvoXSDStringField>(size);
        case ftSmallint:
        case ftInteger:
        case ftWord:
            return std::make_unique<TKvoXSDIntegerField>();
        case ftFloat:
        case ftCurrency:
        case ftBCD:
            return std::make_unique<TKvoXSDCurrencyField>();
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftTimeStamp:
            return std::make_unique<TKvoXSDDateTimeField>();
        default:
            // Other types get the platform's field without an XSD side: CamposXsd passes over it
            // and FindFieldByXPath raises on reaching it.
            return TkvoDataSet::CreateFieldForType(dataType, size);
    }
}

// ---- TkvoXsdDatasetList ----------------------------------------------------------------------

int TkvoXsdDatasetList::Add(std::unique_ptr<TKvoXSDClientDataSet> dataSet) {
    // Masters have to be added before their children, because Clear and PostDataSetsInList rely on
    // that order when they walk backwards.
    FList.push_back(std::move(dataSet));
    return Count() - 1;
}

TKvoXSDClientDataSet* TkvoXsdDatasetList::GetDataSetByName(std::string_view name) const {
    for (const auto& dataSet : FList)
        if (rtl::SameText(dataSet->Name(), name)) return dataSet.get();
    return nullptr;
}

TKvoXSDClientDataSet& TkvoXsdDatasetList::GetItems(int index) const {
    if (index < 0 || index >= Count()) IndexError(index);
    return *FList[static_cast<size_t>(index)];
}

void TkvoXsdDatasetList::SetItems(int index, std::unique_ptr<TKvoXSDClientDataSet> dataSet) {
    if (index < 0 || index >= Count()) IndexError(index);
    // The assignment frees the previous dataset, so handlers and handle fields that still point to
    // it must not be used afterwards.
    FList[static_cast<size_t>(index)] = std::move(dataSet);
}

void TkvoXsdDatasetList::Clear() {
    // Children were created after their masters: freed first, they unlink without refreshing.
    while (!FList.empty()) FList.pop_back();
}

void TkvoXsdDatasetList::Delete(int index) {
    if (index < 0 || index >= Count()) IndexError(index);
    // Later datasets move down by one, so an index kept from before may now name another dataset.
    FList.erase(FList.begin() + index);
}

void TkvoXsdDatasetList::PostDataSetsInList() {
    for (auto it = FList.rbegin(); it != FList.rend(); ++it) {
        const dataset::TDataSetState state = (*it)->State();
        if (state == dataset::dsEdit || state == dataset::dsInsert) (*it)->Post();
    }
}

void TkvoXsdDatasetList::CancelDataSetsInList() {
    for (const auto& dataSet : FList) dataSet->Cancel();
}

void TkvoXsdDatasetList::CleanDataSetsInList() {
    // Numbering goes on after emptying: with LastHandle at 5, the next record gets 6.
    for (const auto& dataSet : FList) dataSet->EmptyDataSet();
}

// ---- TkvoXsdClientDatasetHandler ------------------------------------------------------------

dataset::TField& TkvoXsdClientDatasetHandler::Campo(std::string_view name) const {
    return FXSDClientDataset->FieldByName(rtl::Trim(name));
}

bool TkvoXsdClientDatasetHandler::CampoExiste(std::string_view name) const {
    // IndexOf gives -1 for an unknown name and 0 for the first definition, and both answer false.
    // Campo can still return that first field.
    return FXSDClientDataset->FieldDefs().IndexOf(rtl::Trim(name)) > 0;
}

void TkvoXsdClientDatasetHandler::Incluir() {
    // A second call during an insert keeps the pending record and takes no further handle.
    if (FXSDClientDataset->State() == dataset::dsBrowse) FXSDClientDataset->Append();
}

void TkvoXsdClientDatasetHandler::Editar() {
    if (FXSDClientDataset->State() == dataset::dsBrowse) FXSDClientDataset->Edit();
}

void TkvoXsdClientDatasetHandler::Salvar() {
    const dataset::TDataSetState state = FXSDClientDataset->State();
    if (state == dataset::dsEdit || state == dataset::dsInsert) FXSDClientDataset->Post();
}

void TkvoXsdClientDatasetHandler::Cancelar() { FXSDClientDataset->Cancel(); }
void TkvoXsdClientDatasetHandler::First() { FXSDClientDataset->First(); }
void TkvoXsdClientDatasetHandler::Next() { FXSDClientDataset->Next(); }
void TkvoXsdClientDatasetHandler::Prior() { FXSDClientDataset->Prior(); }
void TkvoXsdClientDatasetHandler::Last() { FXSDClientDataset->Last(); }
bool TkvoXsdClientDatasetHandler::Eof() const { return FXSDClientDataset->Eof(); }
int TkvoXsdClientDatasetHandler::Count() const { return FXSDClientDataset->RecordCount(); }

dataset::TDataSetState TkvoXsdClientDatasetHandler::State() const {
    return FXSDClientDataset->State();
}

std::string TkvoXsdClientDatasetHandler::GetFieldList() const {
    rtl::TStringList names;
    // The delimiter is set before DelimitedText reads it; fields Handle and Numero give
    // "Handle;Numero".
    names.Delimiter = ';';
    for (int i = 0; i < FXSDClientDataset->FieldCount(); ++i)
        names.Add(FXSDClientDataset->Fields(i).FieldName());
    return names.DelimitedText();
}

// ---- TkvoXsdClientDatasetHandlerList --------------------------------------------------------

TkvoXsdClientDatasetHandler& TkvoXsdClientDatasetHandlerList::Load(TKvoXSDClientDataSet& dataSet) {
    // The match is by name, not by object: another dataset of the same name gets the handler of
    // the first.
    if (TkvoXsdClientDatasetHandler* existing = GetHandlerByDataSet(dataSet.Name())) return *existing;
    auto handler = std::make_unique<TkvoXsdClientDatasetHandler>(dataSet);
    // The name is fixed here. If the dataset is renamed later, Load no longer finds this handler
    // and creates a second one.
    handler->SetName("hndl" + dataSet.Name());
    FList.push_back(std::move(handler));
    // The list holds pointers, so this reference stays valid while the list grows, until Clear or
    // the list's end.
    return *FList.back();
}

TkvoXsdClientDatasetHandler* TkvoXsdClientDatasetHandlerList::GetHandlerByName(std::string_view name) const {
    for (const auto& handler : FList)
        if (handler->Name() == name) return handler.get();
    return nullptr;
}

TkvoXsdClientDatasetHandler* TkvoXsdClientDatasetHandlerList::GetHandlerByDataSet(
    std::string_view dataSetName) const {
    // The prefix must stay the same as in Load, or Load would add a new handler on each call.
    return GetHandlerByName("hndl" + std::string(dataSetName));
}

TkvoXsdClientDatasetHandler& TkvoXsdClientDatasetHandlerList::GetHandlerByIndex(int index) const {
    // With 3 handlers, index 3 raises here, while -1 passes on to the check below and its
    // different exception type.
    if (index >= Count()) throw EkvoXSDException("Indexador \"%d\" não foi encontrado.", {index});
    if (index < 0) IndexError(index);
    return *FList[static_cast<size_t>(index)];
}

}  // namespace kvo
