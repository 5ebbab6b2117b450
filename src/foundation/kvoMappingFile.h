// The in-memory copy of a mapping file: the INI file that tells the XSD data model of one
// document kind which schema to read, how fields are named, which commands of the unified text
// open and save which dataset, and which tags are mandatory empty tags.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/kvoNFSeXsdUtils.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

// A string list that also finds a line by its value (the text after the first "="), as the
// "[comandos]" table is searched by keyword.
class TkvoXsdStringList : public rtl::TStringList {
public:
    using TStringList::TStringList;
    // Position of the first line whose value equals value, compared as the list compares
    // (without regard to case unless CaseSensitive); lines without "=" are skipped; -1 when none.
    int IndexOfValue(std::string_view value) const;
};

class TkvoMappingFile {
public:
    TkvoMappingFile();
    TkvoMappingFile(const TkvoMappingFile&) = delete;
    TkvoMappingFile& operator=(const TkvoMappingFile&) = delete;
    virtual ~TkvoMappingFile() = default;

    // Replaces the records by one per name=value line of the file, sections in file order and
    // lines in section order; "Section" is cut to 100 characters, "Name" and "Value" to 512.
    // A name that names no file loads nothing. A failure raises EkvoXSDException "Erro ao
    // carregar arquivo de Mapping." and leaves the table empty.
    virtual void LoadMapping(const std::string& fileName);
    // The "Name" of the first record of that section whose "Value" is xpath (both exact and
    // case-sensitive); empty when none.
    virtual std::string FindFieldNameByXpath(std::string_view section, std::string_view xpath);
    // No record loaded.
    virtual bool IsEmpty() const;
    // Replaces lines by name=value for every record of that section (exact name), in file order.
    virtual void ReadSectionValues(std::string_view section, rtl::TStringList& lines);
    // Whether the "OBRIGATORIEDADE" line named xpath (exact) has the value "true" in any case.
    virtual bool IsMandatoryTag(std::string_view xpath);

private:
    // Moves to the first record of section whose keyField equals key (exact) and returns its
    // resultField; null when there is none.
    const dataset::TField* LocateValue(std::string_view section, std::string_view keyField,
                                       std::string_view key, std::string_view resultField);

    std::unique_ptr<TkvoDataSet> FDataset;
};

}  // namespace kvo
