// Loading a mapping file into its table, and the lookups the XSD data model makes in it.
#include "foundation/kvoMappingFile.h"

#include "foundation/kvoFileStamp.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// These names create the table's fields and also serve as the key and result names of the lookups.
const char* const kSection = "Section";
const char* const kName = "Name";
const char* const kValue = "Value";

}  // namespace

int TkvoXsdStringList::IndexOfValue(std::string_view value) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = Strings(i);
        const size_t sep = line.find(NameValueSeparator);
        if (sep == std::string::npos) continue;
        // Only the first separator splits the line: "a=b=c" has the value "b=c".
        const std::string_view lineValue = std::string_view(line).substr(sep + 1);
        if (CaseSensitive ? lineValue == value : rtl::SameText(lineValue, value)) return i;
    }
    return -1;
}

TkvoMappingFile::TkvoMappingFile() : FDataset(std::make_unique<TkvoDataSet>()) {
    FDataset->CreateField<dataset::TStringField>(kSection, 100);
    FDataset->CreateField<dataset::TStringField>(kName, 512);
    FDataset->CreateField<dataset::TStringField>(kValue, 512);
    FDataset->CreateDataSet();
}

void TkvoMappingFile::LoadMapping(const std::string& fileName) {
    // Emptied before the file is read, so records of an earlier mapping do not mix with the new
    // ones.
    FDataset->EmptyDataSet();
    try {
        // shared keeps the parsed INI alive while ini refers to it, even if the cache replaces its
        // entry meanwhile.
        const std::shared_ptr<const rtl::TMemIniFile> shared = SharedIniFile(fileName);
        const rtl::TMemIniFile& ini = *shared;
        rtl::TStringList sections;
        ini.ReadSections(sections);
        // The field objects are fetched once and write to whichever record is current, so each
        // Append below redirects them to the new record.
        dataset::TField& section = FDataset->FieldByName(kSection);
        dataset::TField& name = FDataset->FieldByName(kName);
        dataset::TField& value = FDataset->FieldByName(kValue);
        for (const std::string& sectionName : sections.Lines()) {
            rtl::TStringList lines;
            ini.ReadSectionValues(sectionName, lines);
            for (int i = 0; i < lines.Count(); ++i) {
                FDataset->Append();
                section.SetAsString(sectionName);
                name.SetAsString(lines.Names(i));
                value.SetAsString(lines.ValueFromIndex(i));
                FDataset->Post();
            }
        }
    } catch (...) {
        // Half a mapping would answer lookups wrongly: nothing of this file stays.
        FDataset->Cancel();
        // The Cancel above drops a record left open between Append and Post; this call removes
        // those already posted.
        FDataset->EmptyDataSet();
        throw EkvoXSDException("Erro ao carregar arquivo de Mapping.");
    }
}

const dataset::TField* TkvoMappingFile::LocateValue(std::string_view section, std::string_view keyField,
                                                    std::string_view key, std::string_view resultField) {
    // Locate takes field names joined by semicolons and the values in the same order: a keyField
    // of "Value" gives "Section;Value".
    const std::string keyFields = std::string(kSection) + ";" + std::string(keyField);
    if (!FDataset->Locate(keyFields, {std::string(section), std::string(key)})) return nullptr;
    // This is the live field, not a copy, so its text must be read before the table moves to
    // another record.
    return &FDataset->FieldByName(resultField);
}

std::string TkvoMappingFile::FindFieldNameByXpath(std::string_view section, std::string_view xpath) {
    // Looks up in reverse, with "Value" as the key and "Name" as the answer; IsMandatoryTag goes
    // from "Name" to "Value".
    const dataset::TField* name = LocateValue(section, kValue, xpath, kName);
    return name != nullptr ? name->AsString() : std::string();
}

bool TkvoMappingFile::IsEmpty() const { return FDataset->IsEmpty(); }

void TkvoMappingFile::ReadSectionValues(std::string_view section, rtl::TStringList& lines) {
    lines.Clear();
    const dataset::TField& sectionField = FDataset->FieldByName(kSection);
    const dataset::TField& name = FDataset->FieldByName(kName);
    const dataset::TField& value = FDataset->FieldByName(kValue);
    // The restriction is lifted however the walk ends, so later lookups see every record.
    struct LiftFilter {
        // Filtering is switched off before its handler is removed, the reverse of the order in
        // which they are set below.
        TkvoDataSet& table;
        ~LiftFilter() {
            table.SetFiltered(false);
            table.SetOnFilterRecord(nullptr);
        }
    } lift{*FDataset};
    // The captured field shows the record being tested, while wanted is the handler's own copy of
    // the section name.
    FDataset->SetOnFilterRecord([&sectionField, wanted = std::string(section)](dataset::TClientDataSet&) {
        return sectionField.AsString() == wanted;
    });
    FDataset->SetFiltered(true);
    for (FDataset->First(); !FDataset->Eof(); FDataset->Next())
        lines.Add(name.AsString() + "=" + value.AsString());
}

bool TkvoMappingFile::IsMandatoryTag(std::string_view xpath) {
    // A tag without a line in the section counts as not mandatory.
    const dataset::TField* value = LocateValue("OBRIGATORIEDADE", kName, xpath, kValue);
    return value != nullptr && rtl::SameText(value->AsString(), "true");
}

}  // namespace kvo
