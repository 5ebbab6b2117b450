/*
 * Turns the lines of an Rq4 text into records of the model's datasets, driven by two tables from
 * the mapping: command keywords and field names. One of the setters fills FLines, then
 * PopulaDataSet builds case-folded lookups and walks the lines once. LoadLine sends each line
 * either to ExecuteCommand, which picks a dataset and appends or posts, or to SetFieldValue, which
 * writes into the dataset picked last. The position passed between them by reference is that
 * current dataset. FOpenRecords runs alongside, so that a record begun and not posted ends the
 * load with an error.
 */
#include "foundation/kvoRq4Loader.h"

#include <algorithm>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Commands and field names compare without regard to case, as the mapping's tables do.
std::string Folded(std::string_view text) { return rtl::AnsiLowerCase(text); }

}  // namespace

TKvoConvertRq4ToDataSet::TKvoConvertRq4ToDataSet(TkvoCustomXsdDataset* aCustomXsdDataSet)
    : TkvoConvertFactory(aCustomXsdDataSet) {
    LoadMappingLists();
}

void TKvoConvertRq4ToDataSet::SetFileName(const std::string& aValue) {
    TkvoConvertFactory::SetFileName(aValue);
    // Emptied before the checks, so that a value refused by CheckRq4Input does not leave an
    // earlier text ready to load.
    FLines.Clear();
    if (rtl::FileExists(aValue)) {
        FLines.SetText(TkvoGovUtils().LoadFromFile(aValue));
        return;
    }
    CheckRq4Input(aValue);
    FLines.SetText(aValue);
}

void TKvoConvertRq4ToDataSet::SetFileContent(const std::string& aValue) {
    TkvoConvertFactory::SetFileContent(aValue);
    FLines.SetText(aValue);
}

// Command entries read "dataset.action=keyword" and are looked up by keyword. If entry 3 were
// "rps.insert=INCLUIR", the table would hold "incluir" -> 3. emplace does not overwrite, so of two
// entries with the same keyword the first wins.
void TKvoConvertRq4ToDataSet::BuildLookups() {
    FCommandByKeyword.clear();
    const TkvoXsdStringList& commands = ComandsList();
    for (int i = 0; i < commands.Count(); ++i) {
        const std::string& line = commands[i];
        if (line.find(commands.NameValueSeparator) == std::string::npos) continue;
        FCommandByKeyword.emplace(Folded(commands.ValueFromIndex(i)), i);
    }
    FFieldNames.clear();
    const rtl::TStringList& fields = FieldsList();
    for (int i = 0; i < fields.Count(); ++i) FFieldNames.insert(Folded(fields.Names(i)));
}

// The whole line is the key, not just a part of it; -1 tells the callers that the line is no
// command.
int TKvoConvertRq4ToDataSet::CommandIndex(std::string_view aLine) const {
    const auto found = FCommandByKeyword.find(Folded(aLine));
    return found == FCommandByKeyword.end() ? -1 : found->second;
}

void TKvoConvertRq4ToDataSet::PopulaDataSet() {
    if (FLines.Empty()) throw EkvoXSDException("Arquivo Rq4 não atribuído.");
    TkvoCustomXsdDataset* model = CustomXsdDataSet();
    if (model == nullptr) ValidateDataSets(model, {});  // raises: there is no model
    if (model->MappingFileName().empty()) throw EkvoXSDException("Arquivo de mapeamento não atribuído.");
    BuildLookups();

    int position = -1;
    bool headerDone = false;
    // An earlier load that raised may have left entries here, and they would be reported as
    // unsaved records of this text.
    FOpenRecords.clear();
    for (int i = 0; i < FLines.Count(); ++i) {
        const std::string& line = FLines[i];
        const int lineNumber = i + 1;
        // A text that is not UTF-8 was decoded wrongly on its way here; every value in it
        // would be corrupt.
        if (!rtl::IsValidUtf8(line))
            throw EkvoXSDException("Texto Rq4 com codificação inválida: não é UTF-8.\rLinha %d", {lineNumber});
        // The first command line ends the header and is itself loaded below, in the same pass of
        // the loop.
        if (!headerDone) {
            if (CommandIndex(line) < 0) continue;
            headerDone = true;
        }
        try {
            LoadLine(lineNumber, line, position);
        } catch (const EkvoXSDRq4EmptyParent&) {
            // Already in the form callers expect, so it goes on without a second prefix.
            throw;
        } catch (const EkvoXSDEmptyParent& e) {
            throw EkvoXSDRq4EmptyParent(std::string("Erro ao carregar o arquivo Rq4: \r\n") + e.what());
        }
    }
    if (!headerDone)
        throw EkvoXSDException("Nenhuma linha do Rq4 é um comando da seção [comandos] do mapeamento.");
    // A text cut short (or a record never saved) would give a request that holds fewer
    // records than its counts say: it is refused, naming the first record left open.
    if (!FOpenRecords.empty()) {
        const auto first = std::min_element(
            FOpenRecords.begin(), FOpenRecords.end(),
            [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
        RaiseUnsavedRecord(first->second);
    }
}

void TKvoConvertRq4ToDataSet::RaiseUnsavedRecord(const std::pair<int, std::string>& aOpened) {
    throw EkvoXSDException("Registro do Rq4 aberto e não salvo: %s\rLinha %d",
                           {aOpened.second, aOpened.first});
}

// Splits the key at its first dot, so "rps.insert" gives "rps" and "insert". A key without a dot
// yields its whole text for both parts, because npos + 1 wraps to 0. LoadLine calls this before
// ExecuteCommand, so a second insert is refused before anything is appended.
void TKvoConvertRq4ToDataSet::TrackRecord(int aCommand, int aLineNumber, const std::string& aLine) {
    const std::string key = ComandsList().Names(aCommand);
    const std::string dataSetName = rtl::LowerCase(key.substr(0, key.find('.')));
    const std::string action = rtl::LowerCase(key.substr(key.find('.') + 1));
    if (action == "insert") {
        const auto open = FOpenRecords.find(dataSetName);
        // Checked per dataset: records of different datasets may be open at once, as with a parent
        // and its child.
        if (open != FOpenRecords.end()) RaiseUnsavedRecord(open->second);
        FOpenRecords[dataSetName] = {aLineNumber, rtl::Trim(aLine)};
    } else if (action == "post") {
        FOpenRecords.erase(dataSetName);
    }
}

void TKvoConvertRq4ToDataSet::LoadLine(int aLineNumber, const std::string& aLine, int& aPosition) {
    if (rtl::Trim(aLine).empty()) return;
    // Commands are tried before the split at "=", so a keyword that contains "=" is still
    // recognised.
    const int command = CommandIndex(aLine);
    if (command >= 0) {
        TrackRecord(command, aLineNumber, aLine);
        aPosition = ExecuteCommand(command);
        return;
    }
    const size_t equals = aLine.find('=');
    const std::string name = equals == std::string::npos ? std::string() : aLine.substr(0, equals);
    // The table covers the mapping's field names as a whole; whether the current dataset has the
    // field is found out later, in SetFieldValue.
    if (FFieldNames.count(Folded(name)) == 0) {
        if (CustomXsdDataSet()->IgnoreUnknownElements()) return;
        throw EkvoXSDException("Campo inválido: %s\rLinha %d", {name, aLineNumber});
    }
    if (aPosition < 0) throw EkvoXSDException("Campo não pode ser gravado sem atribuir um comando antes.");
    // A command of a dataset the model does not have (unknown elements ignored): its fields
    // are ignored with it.
    if (aPosition >= CustomXsdDataSet()->DataSetList().Count()) return;
    SetFieldValue(aPosition, aLine);
}

// An action other than "insert" or "post" changes no record; it just makes the dataset current for
// the field lines that follow.
int TKvoConvertRq4ToDataSet::ExecuteCommand(int aIndex) {
    const std::string key = ComandsList().Names(aIndex);
    const std::string dataSetName = key.substr(0, key.find('.'));
    const std::string action = rtl::StringReplace(key, dataSetName + ".", "", rtl::rfReplaceAll);
    TkvoCustomXsdDataset* model = CustomXsdDataSet();
    ValidateDataSets(model, dataSetName);

    TkvoXsdDatasetList& list = model->DataSetList();
    for (int i = 0; i < list.Count(); ++i) {
        TKvoXSDClientDataSet& dataSet = list.GetItems(i);
        // The mapping may refer to a dataset by name or by XPath; the first match in list order is
        // used.
        if (!rtl::SameText(dataSet.Name(), dataSetName) && !rtl::SameText(dataSet.XPath(), dataSetName)) continue;
        if (action == "insert")
            dataSet.Append();
        else if (action == "post")
            dataSet.Post();
        return i;
    }
    // One past the last index stands for "no match", which LoadLine tests before it indexes the
    // list.
    return list.Count();
}

bool TKvoConvertRq4ToDataSet::SetFieldValue(int aPosition, std::string_view aLine) {
    TkvoCustomXsdDataset* model = CustomXsdDataSet();
    ValidateDataSets(model, {});
    const size_t equals = aLine.find('=');
    const std::string name = rtl::Trim(aLine.substr(0, equals));
    // Cut at the first "=" and left untrimmed: "Obs= a=b" stores " a=b". With no "=", the whole
    // line is the name and the value is empty.
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : aLine.substr(equals + 1);

    TKvoXSDClientDataSet& dataSet = model->DataSetList().GetItems(aPosition);
    dataset::TField* field = dataSet.FindField(name);
    if (field == nullptr)
        throw EkvoXSDException("Campo \"%s\" não encontrado no DataSet \"%s\".", {name, dataSet.Name()});
    field->SetAsString(value);
    return true;
}

}  // namespace kvo
