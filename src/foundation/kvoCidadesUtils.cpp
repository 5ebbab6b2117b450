/*
 * Turns the embedded XML packet of municipalities into an in-memory table and answers lookups from
 * it. The first call that needs the table has libxml2 parse the packet, declares the columns from
 * its FIELD elements and then appends its ROW elements, indexing non-empty values column by
 * column. From then on the table is shared and just read, so the public functions need no lock of
 * their own. LookupCity cleans the searched value, asks the table for the first matching row and
 * rewraps standard exceptions, its own not-found error included, into one message.
 */
#include "foundation/kvoCidadesUtils.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "foundation/kvoNFSeException.h"
#include "platform/dataset/clientdataset.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

// Written at build time by tools/cities_packet_gen.
namespace kvo::kvoCidadesPacket {
// The size is exported beside the bytes, so readers work by length and do not depend on a
// terminating NUL.
extern const char kPacket[];
extern const std::size_t kPacketSize;
}  // namespace kvo::kvoCidadesPacket

namespace kvo {

namespace {

// The decimal text of an integer value, so "0005200050" and "5200050" find the same row of
// the integer column; nullopt when the text is not an integer.
std::optional<std::string> CanonicalInteger(std::string_view text) {
    // Left uninitialized on purpose: from_chars writes it only on success, and the check below
    // returns before a failed parse could read it.
    long long number;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Comparing end with the end of the text refuses partial numbers: "52a" parses as 52 but stops
    // one character early. Empty text and values beyond long long come back as an error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return std::to_string(number);
}

// The packet's columns and rows, with one index per column: value -> first row holding it.
class CitiesTable {
public:
    // Columns must be complete before the first AddRow, because rows are stored and indexed by
    // column position.
    void AddColumn(std::string name, bool integer, int width) {
        columns_.push_back({std::move(name), integer, width, {}});
    }
    size_t ColumnCount() const { return columns_.size(); }
    size_t RowCount() const { return rows_.size(); }
    const std::string& ColumnName(size_t column) const { return columns_[column].name; }
    bool ColumnIsInteger(size_t column) const { return columns_[column].integer; }
    int ColumnWidth(size_t column) const { return columns_[column].width; }
    const std::string& Value(size_t row, size_t column) const { return rows_[row][column]; }

    // values holds one text per column; a missing attribute is "".
    void AddRow(std::vector<std::string> values) {
        // The index the row will have once it is appended at the end of this method.
        const size_t row = rows_.size();
        for (size_t c = 0; c < columns_.size(); ++c) {
            Column& column = columns_[c];
            // Empty values stay out of the index, so searching for an empty text finds no row.
            if (values[c].empty()) continue;
            if (column.integer) {
                const auto key = CanonicalInteger(values[c]);
                if (!key)
                    throw EkvoNFSeException("Valor inteiro inválido na tabela de cidades: " +
                                            values[c]);
                // The stored text is replaced as well as the key, so Value returns the number
                // without leading zeros.
                values[c] = *key;
            }
            // try_emplace keeps an existing entry: if rows 3 and 9 hold the same name, the index
            // stays at 3, which gives Locate its first-row rule.
            column.firstRow.try_emplace(values[c], row);
        }
        rows_.push_back(std::move(values));
    }

    // The first row whose column field equals value.
    std::optional<size_t> Locate(const std::string& field, const std::string& value) const {
        // An unknown field name raises from ColumnIndex, whereas an unknown value gives nullopt.
        const Column& column = columns_[ColumnIndex(field)];
        std::optional<std::string> key = value;
        // The key must take the same form AddRow stored; a text that is no integer cannot match
        // such a column and counts as not found.
        if (column.integer) key = CanonicalInteger(value);
        if (!key) return std::nullopt;
        const auto found = column.firstRow.find(*key);
        if (found == column.firstRow.end()) return std::nullopt;
        return found->second;
    }

    // Searches the column by name on each call; loops over many rows and columns are cheaper with
    // the position overload.
    const std::string& Value(size_t row, const std::string& field) const {
        return rows_[row][ColumnIndex(field)];
    }

private:
    struct Column {
        std::string name;
        bool integer;
        int width;
        std::unordered_map<std::string, size_t> firstRow;
    };

    // Field names are found regardless of letter case, as a dataset finds its fields.
    size_t ColumnIndex(const std::string& field) const {
        for (size_t c = 0; c < columns_.size(); ++c)
            if (rtl::SameText(columns_[c].name, field)) return c;
        throw EkvoNFSeException("Campo \"" + field + "\" não encontrado");
    }

    // Parallel by position: rows_[r][c] belongs to columns_[c].
    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> rows_;
};

using XmlDocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Parses the packet: no network, no DTD loading, no entity expansion.
XmlDocPtr ParsePacket(std::string_view packet) {
    // The parser's own messages are switched off, so a null document is the sign of malformed XML.
    XmlDocPtr doc(xmlReadMemory(packet.data(), static_cast<int>(packet.size()), "Cidades.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                  &xmlFreeDoc);
    if (!doc) throw EkvoNFSeException("A tabela de cidades embutida não é um XML válido.");
    return doc;
}

// Whitespace between elements arrives as text nodes among the siblings, hence the type test before
// the name.
bool IsElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

// The first child element of that name, or nullptr.
const xmlNode* Child(const xmlNode* parent, const char* name) {
    // A null parent yields nullptr, which lets calls be nested: a missing METADATA simply makes
    // FIELDS missing too.
    for (const xmlNode* node = parent ? parent->children : nullptr; node; node = node->next)
        if (IsElement(node, name)) return node;
    return nullptr;
}

// The attribute's text; "" when missing.
std::string Attribute(const xmlNode* node, const std::string& name) {
    // xmlGetProp returns an allocated copy, which has to be released with xmlFree once its text is
    // taken.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.c_str()));
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

CitiesTable BuildTable(std::string_view packet) {
    const XmlDocPtr doc = ParsePacket(packet);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* fields = Child(Child(root, "METADATA"), "FIELDS");
    const xmlNode* rowData = Child(root, "ROWDATA");
    // The null test on root must come before IsElement, which dereferences its node.
    if (!root || !IsElement(root, "DATAPACKET") || !fields || !rowData)
        throw EkvoNFSeException("A tabela de cidades embutida não é um pacote de dados.");

    CitiesTable table;
    for (const xmlNode* field = fields->children; field; field = field->next)
        if (IsElement(field, "FIELD"))
            table.AddColumn(Attribute(field, "attrname"), Attribute(field, "fieldtype") == "i4",
                            rtl::StrToIntDef(Attribute(field, "WIDTH"), 0));
    for (const xmlNode* row = rowData->children; row; row = row->next) {
        if (!IsElement(row, "ROW")) continue;
        std::vector<std::string> values;
        values.reserve(table.ColumnCount());
        // Values are gathered in column order whatever the order of the attributes, as AddRow
        // expects one text per column.
        for (size_t c = 0; c < table.ColumnCount(); ++c)
            values.push_back(Attribute(row, table.ColumnName(c)));
        table.AddRow(std::move(values));
    }
    return table;
}

// Built on the first lookup and kept, read-only, for the life of the process.
const CitiesTable& Cities() {
    static std::once_flag once;
    static std::unique_ptr<const CitiesTable> table;
    // If BuildTable throws, call_once leaves the flag unset, so the next call tries again instead
    // of dereferencing an empty pointer.
    std::call_once(once, [] {
        table = std::make_unique<const CitiesTable>(BuildTable(CitiesDataPacket()));
    });
    return *table;
}

}  // namespace

std::string_view CitiesDataPacket() {
    return {kvoCidadesPacket::kPacket, kvoCidadesPacket::kPacketSize};
}

std::vector<TkvoCidadeIBGE> CitiesIBGERows() {
    const CitiesTable& table = Cities();
    std::vector<TkvoCidadeIBGE> rows;
    rows.reserve(table.RowCount());
    for (size_t row = 0; row < table.RowCount(); ++row)
        rows.push_back({table.Value(row, "UF"), table.Value(row, "CodIBGE"),
                        table.Value(row, "NomeMunicIBGE")});
    return rows;
}

void LoadCitiesDataset(dataset::TClientDataSet& aDataSet) {
    const CitiesTable& table = Cities();
    if (!aDataSet.Active()) {
        // Fields the caller has already defined are kept; the table's columns are defined just for
        // a dataset that has none.
        if (aDataSet.FieldCount() == 0) {
            for (size_t c = 0; c < table.ColumnCount(); ++c)
                aDataSet.FieldDefs().Add(table.ColumnName(c),
                                         table.ColumnIsInteger(c) ? dataset::ftInteger
                                                                  : dataset::ftString,
                                         table.ColumnIsInteger(c) ? 0 : table.ColumnWidth(c));
        }
        aDataSet.CreateDataSet();
    } else {
        aDataSet.CheckBrowseMode();
        aDataSet.EmptyDataSet();
    }
    // Fields are resolved once, before a record is appended, so the row loop repeats no search by
    // name.
    std::vector<dataset::TField*> fields;
    for (size_t c = 0; c < table.ColumnCount(); ++c)
        fields.push_back(&aDataSet.FieldByName(table.ColumnName(c)));
    for (size_t row = 0; row < table.RowCount(); ++row) {
        aDataSet.Append();
        for (size_t c = 0; c < fields.size(); ++c) {
            const std::string& value = table.Value(row, c);
            // A missing value leaves the field as Append made it, so an integer field is not
            // handed an empty text.
            if (!value.empty()) fields[c]->SetAsString(value);
        }
        aDataSet.Post();
    }
    aDataSet.First();
}

std::string LookupCity(const std::string& aField, const std::string& aValue,
                       const std::string& aResultField) {
    // Declared outside the try so that the handler can report the value actually searched, after
    // its cleaning.
    std::string value = aValue;
    try {
        const CitiesTable& table = Cities();
        if (rtl::Trim(aField) == "CodIBGE") {
            // The punctuation has to go before Locate, which would refuse "5.200.050" as an
            // integer; KeepDigits makes it "5200050".
            value = KeepDigits(aValue);
            CheckNumericValue(aField, value);
        }
        if (!value.empty()) {
            if (const auto row = table.Locate(aField, value))
                return table.Value(*row, aResultField);
        }
        // Reached for an empty value as well as for one without a match. Thrown inside the try, so
        // its text becomes the reason part of the message below.
        throw EkvoNFSeException("Informação do município não encontrada: " + aField +
                                "; Valor buscado: " + value);
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Problema ao buscar informações da cidade (" + aField + "=" +
                                value + ") no arquivo Cidades.db: " + rtl::ExceptionMessage(e));
    }
}

}  // namespace kvo
