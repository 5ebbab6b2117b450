// The RQ4 text loader of the XSD data model: reads the unified RQ4 text (header lines, then
// command lines that open or save a record of a dataset and "name=value" lines that fill the
// record being edited) into the model's datasets, as the mapping file's "[comandos]" section
// and field-name section say.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "foundation/kvoConvertFactory.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

class TKvoConvertRq4ToDataSet : public TkvoConvertFactory {
public:
    // The model's datasets must already be generated: the command and field-name tables are
    // read from its mapping file here, once.
    explicit TKvoConvertRq4ToDataSet(TkvoCustomXsdDataset* aCustomXsdDataSet);

    // The lines to load.
    virtual const rtl::TStringList& GetLines() const { return FLines; }
    virtual void SetLines(const rtl::TStringList& aLines) { FLines.Assign(aLines); }

    // An existing file is read (BOM, else valid UTF-8, else Windows-1252); any other value
    // must pass CheckRq4Input (a path that names no file, or a text without "formato=rq4",
    // raises EkvoNFSeException) and is taken as the text itself.
    void SetFileName(const std::string& aValue) override;
    void SetFileContent(const std::string& aValue) override;

    // Appends the text's records to the model's datasets. Lines before the first command
    // line are header; blank lines are skipped. A failure stops the load at its line (the
    // records appended before it stay), with the line number in the messages of the text's
    // own faults. A record opened and not saved before the next record of its dataset or the
    // end of the text raises EkvoXSDException naming the line that opened it.
    void PopulaDataSet() override;

    // Runs the command at aIndex of the command table; returns the position of its dataset
    // in the model's list (the list's count when none matched, with unknown elements ignored).
    virtual int ExecuteCommand(int aIndex);
    // Assigns the value of the field line aLine to the field of the dataset at aPosition.
    // The value is the text after the first "=".
    virtual bool SetFieldValue(int aPosition, std::string_view aLine);

private:
    // Folded keyword -> first command-table index; folded field names.
    void BuildLookups();
    int CommandIndex(std::string_view aLine) const;
    void LoadLine(int aLineNumber, const std::string& aLine, int& aPosition);
    // Keeps the records opened and not yet saved, per dataset.
    void TrackRecord(int aCommand, int aLineNumber, const std::string& aLine);
    [[noreturn]] static void RaiseUnsavedRecord(const std::pair<int, std::string>& aOpened);

    rtl::TStringList FLines;
    std::unordered_map<std::string, int> FCommandByKeyword;
    std::unordered_set<std::string> FFieldNames;
    // Lower-case dataset name -> line number and text of the command that opened its record.
    std::unordered_map<std::string, std::pair<int, std::string>> FOpenRecords;
};

}  // namespace kvo
