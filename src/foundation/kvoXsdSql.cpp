// SQL statements for the tables of an XSD model, and the copier of ordinary datasets.
#include "foundation/kvoXsdSql.h"

#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvoNFSeException.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

constexpr const char* kLineBreak = "\r\n";

// Compares ASCII ranges directly, so the locale cannot admit accented letters: "Rps_1" passes,
// while "1Rps", "Emissão" and the empty name fail.
bool IsPlainIdentifier(std::string_view aName) {
    const auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (aName.empty() || !start(aName.front())) return false;
    for (const char c : aName)
        if (!start(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// Names are written into the statements as they are, so only plain identifiers may pass.
const std::string& Identificador(const std::string& aName) {
    // Returns its own argument, not a copy, so a caller may hold the result only as long as the
    // string it passed in lives.
    if (!IsPlainIdentifier(aName))
        throw EkvoXSDException("Nome inválido para SQL: \"%s\"", {aName});
    return aName;
}

bool IsHandleField(const dataset::TField& aField) {
    return dynamic_cast<const TKvoHandleField*>(&aField) != nullptr;
}

// Link fields mark where child records go and are no columns; a key takes part only in the
// table of an association, where it is the pair's data.
bool TakesPart(const dataset::TField& aField) {
    if (dynamic_cast<const TKvoFieldLink*>(&aField) != nullptr) return false;
    // A key stays only when it is linked to an associative dataset; a key without a link drops out
    // like one linked to an ordinary dataset.
    if (const auto* key = dynamic_cast<const TKvoHandleField*>(&aField))
        return key->DataSetLink() != nullptr && key->DataSetLink()->Associativo();
    return true;
}

// The columns in field order, which fixes the order of names and values in the statements. The
// pointers belong to the dataset and are valid only while its fields exist.
std::vector<const dataset::TField*> Columns(const TKvoXSDClientDataSet& aDataSet) {
    std::vector<const dataset::TField*> columns;
    for (int i = 0; i < aDataSet.FieldCount(); ++i) {
        const dataset::TField& field = aDataSet.Fields(i);
        if (!TakesPart(field)) continue;
        // Called for its exception alone: SelectList and GetSaveQuery write these names unquoted
        // and do not check them again.
        Identificador(field.FieldName());
        columns.push_back(&field);
    }
    return columns;
}

// The field's text as a quoted literal: quotes doubled, and each backslash closing the literal
// and going on as an escape string ('a'||E'\\b'), so that the store reads it literally
// whatever its escape setting. Blank dates and integers are NULL.
std::string Literal(const dataset::TField& aField) {
    const std::string text = aField.AsString();
    if (const auto* xsd = dynamic_cast<const IkvoXSDField*>(&aField)) {
        const std::string& type = xsd->GetXsdType();
        // Matches the type behind any namespace prefix, so "xs:integer" and "xsd:integer" count
        // alike. The blank must become NULL because the store cannot read '' as a number or a
        // timestamp. Blank fields of other types become the empty literal ''.
        if ((rtl::ContainsStr(type, ":dateTime") || rtl::ContainsStr(type, ":integer")) &&
            rtl::Trim(text).empty())
            return "NULL";
    }
    // Quotes must be doubled before backslashes are replaced, since the second replacement inserts
    // quotes that delimit literals and must stay single. The text d'a\b becomes d''a\b here, and
    // the finished literal is 'd''a'||E'\\b'.
    std::string quoted = rtl::StringReplace(text, "'", "''", rtl::rfReplaceAll);
    quoted = rtl::StringReplace(quoted, "\\", "'||E'\\\\", rtl::rfReplaceAll);
    return "'" + quoted + "'";
}

// "Handle_Rps" is the column "HANDLE_Rps".
std::string ColumnName(const dataset::TField& aField) {
    // Ignores case, so GetSaveQuery can recognise the key by a plain comparison: "handle" and
    // "Handle" both become "HANDLE".
    return rtl::StringReplace(aField.FieldName(), "handle", "HANDLE", rtl::rfIgnoreCase);
}

std::string SelectList(const TKvoXSDClientDataSet& aDataSet, std::string_view aMainName) {
    if (aDataSet.Associativo()) return {};
    for (int i = 0; i < aDataSet.FieldCount(); ++i) {
        const auto* link = dynamic_cast<const TKvoFieldLink*>(&aDataSet.Fields(i));
        if (link != nullptr && link->Bidirecional() && rtl::SameText(link->FieldName(), aMainName))
            return {};
    }
    const std::string& table = Identificador(aDataSet.Name());
    std::vector<std::string> items;
    // Gives items such as "Rps".Numero. The table is quoted and keeps its case, while the column
    // is bare, so PostgreSQL folds it to lower case.
    for (const dataset::TField* field : Columns(aDataSet))
        items.push_back("\"" + table + "\"." + field->FieldName());
    return rtl::JoinStrings(items, ",");
}

std::string Joined(const rtl::TStringList& aLines) { return rtl::JoinStrings(aLines.Lines(), ","); }

// A null handle counts as 0, which the save and delete statements treat like any value below 1:
// the record is not in the store yet.
int HandleOf(const TKvoXSDClientDataSet& aDataSet, std::string_view aField) {
    const dataset::TField& field = aDataSet.FieldByName(aField);
    return field.IsNull() ? 0 : field.AsInteger();
}

// With strict delimiting, only the delimiter splits delimited text; otherwise spaces would split
// it too and break up select lists and expressions.
rtl::TStringList StrictList() {
    rtl::TStringList list;
    list.StrictDelimiter = true;
    return list;
}

}  // namespace

// ---- TkvoConvertSQLOptions -------------------------------------------------------------------

TkvoConvertSQLOptions::TkvoConvertSQLOptions() : FFields(StrictList()), FRelationships(StrictList()) {}

// ---- TkvoSQLFactory --------------------------------------------------------------------------

TkvoSQLFactory::TkvoSQLFactory() : FSubQueries(StrictList()) {}

TkvoConvertSQLOptions& TkvoSQLFactory::Options() const {
    if (FOptions == nullptr) throw EkvoXSDException("Opções de conversão de SQL estão vazias");
    return *FOptions;
}

void TkvoSQLFactory::GetLoadQueries(const TkvoCustomXsdDataset& aModel) {
    // Both results are emptied before anything can raise, so a failed call does not leave the
    // queries of an earlier model behind.
    FMainQuery.clear();
    FSubQueries.Clear();
    const TkvoXsdDatasetList& list = aModel.DataSetList();
    if (list.Count() < 2) throw EkvoXSDException("Não foi encontrado o dataset para geração de SQL");
    const TkvoConvertSQLOptions& options = Options();
    const TKvoXSDClientDataSet& main = list.GetItems(1);
    const std::string& table = Identificador(main.Name());

    std::string campos = options.Fields().Empty() ? SelectList(main, list.GetItems(0).Name())
                                                  : Joined(options.Fields());
    // An empty last line in Fields would leave "a,b," after joining; the final comma is cut so
    // that FROM does not follow it.
    if (rtl::EndsStr(",", campos)) campos.pop_back();

    std::string filtro;
    if (options.IsFunction())
        filtro = options.Filter();
    else if (!options.Filter().empty())
        filtro = rtl::Format("WHERE %s", {options.Filter()});
    // Start has no effect while Limit is 0 or less. Start 20 with Limit 10 gives "OFFSET 20 LIMIT
    // 10".
    const std::string paginas =
        options.Limit() > 0 ? rtl::Format("OFFSET %d LIMIT %d", {options.Start(), options.Limit()}) : "";
    const std::string ordem = options.Order().empty() ? "" : rtl::Format("ORDER BY %s", {options.Order()});

    if (options.IsFunction()) {
        // The filter is the bare argument list and the select list becomes the alias.
        // Relationships are not read in this mode, so SubQueries stays empty.
        FMainQuery = rtl::Trim(rtl::Format("SELECT %s(%s) as %s %s %s", {table, filtro, campos, ordem, paginas}));
        return;
    }
    FMainQuery = rtl::Trim(rtl::Format("SELECT %s FROM \"%s\" %s %s %s", {campos, table, filtro, ordem, paginas}));

    for (int i = 0; i < options.Relationships().Count(); ++i) {
        const std::string& line = options.Relationships()[i];
        // "Rps=Numero,Serie" splits into the name Rps and the list Numero,Serie. Without "=", find
        // gives npos, so substr takes the whole line as the name and the list falls back to "*".
        const size_t igual = line.find('=');
        const std::string nome = rtl::Trim(line.substr(0, igual));
        const std::string lista = igual == std::string::npos ? "*" : rtl::Trim(line.substr(igual + 1));
        const TKvoXSDClientDataSet* related = aModel.GetDataSetByName(nome);
        // A name the model does not know is skipped without an error, so SubQueries can have fewer
        // lines than Relationships; find a query by its name, not by its position.
        if (related == nullptr) continue;
        const std::string& relatedTable = Identificador(related->Name());
        if (!related->AssociationName().empty()) {
            // Both sides of an association meet in its own table, which pairs their handles.
            const TKvoXSDClientDataSet* association = aModel.GetDataSetByName(related->AssociationName());
            if (association == nullptr) continue;
            FSubQueries.Add(nome + "=" +
                            rtl::Format("SELECT * FROM \"%s\" WHERE handle IN (SELECT handle_%s FROM \"%s\" "
                                        "WHERE handle_%s = :MASTER_HANDLE)",
                                        {relatedTable, relatedTable, Identificador(association->AssociationName()),
                                         Identificador(association->MasterName())}));
        } else if (!related->MasterName().empty()) {
            // A detail dataset's index field is the column that holds its master's handle, so the
            // whole query needs just the one parameter.
            FSubQueries.Add(nome + "=" + rtl::Format("SELECT %s FROM \"%s\" WHERE %s = :MASTER_HANDLE",
                                                     {lista, relatedTable,
                                                      Identificador(related->IndexFieldNames())}));
        }
    }
}

std::string TkvoSQLFactory::GetSaveQuery(const TKvoXSDClientDataSet& aDataSet) const {
    const std::string& table = Identificador(aDataSet.Name());
    const std::vector<const dataset::TField*> fields = Columns(aDataSet);
    std::vector<std::string> columns;
    std::vector<std::string> values;
    // Each pass adds one entry to both lists or, for an association's own HANDLE, to neither. The
    // lists must stay parallel, because the pairs below join them by position.
    for (const dataset::TField* field : fields) {
        const std::string column = ColumnName(*field);
        if (column == "HANDLE") {
            // An association's own handle is left out: DEFAULT is not allowed in a SELECT list,
            // and the existence test must compare the pair's data only.
            if (aDataSet.Associativo()) continue;
            // The table's default supplies the new handle, and RETURNING gives it back to the
            // caller.
            values.emplace_back("DEFAULT");
        } else if (aDataSet.Associativo() && IsHandleField(*field)) {
            // The handles of the two sides are left as parameters, such as :HANDLE_Rps, for the
            // caller to bind.
            values.push_back(":" + column);
        } else {
            values.push_back(Literal(*field));
        }
        columns.push_back(column);
    }

    if (aDataSet.Associativo()) {
        std::vector<std::string> pairs;
        // The same values serve as the inserted row and as the existence test, for example
        // HANDLE_Rps=:HANDLE_Rps, so each parameter appears twice in the statement. When the row
        // already exists nothing is inserted and RETURNING gives no row.
        for (size_t i = 0; i < columns.size(); ++i) pairs.push_back(columns[i] + "=" + values[i]);
        return rtl::Format("INSERT INTO \"%s\" (%s) SELECT %s WHERE NOT EXISTS (SELECT handle FROM \"%s\" "
                           "WHERE %s) RETURNING HANDLE;",
                           {table, rtl::JoinStrings(columns, ","), rtl::JoinStrings(values, ","), table,
                            rtl::JoinStrings(pairs, " AND ")}) +
               kLineBreak;
    }
    const int handle = HandleOf(aDataSet, "HANDLE");
    if (handle <= 0)
        return rtl::Format("INSERT INTO \"%s\" (%s) VALUES (%s) RETURNING HANDLE;",
                           {table, rtl::JoinStrings(columns, ","), rtl::JoinStrings(values, ",")}) +
               kLineBreak;
    std::vector<std::string> sets;
    // The key identifies the row in the WHERE clause and must not be assigned. The other columns
    // are all written, whether changed or not.
    for (const dataset::TField* field : fields)
        if (!rtl::SameText(field->FieldName(), "HANDLE")) sets.push_back(field->FieldName() + "=" + Literal(*field));
    return rtl::Format("UPDATE \"%s\" SET %s WHERE HANDLE = %d;", {table, rtl::JoinStrings(sets, ","), handle}) +
           kLineBreak;
}

std::string TkvoSQLFactory::GetDeleteQuery(const TKvoXSDClientDataSet& aDataSet,
                                           std::string_view aMainTable) const {
    const std::string& table = Identificador(aDataSet.Name());
    std::string condition;
    if (aDataSet.Associativo()) {
        // Identificador takes a std::string and returns a reference to it, so the view is first
        // copied into a named string. For "Rps" the condition is HANDLE_Rps = :HANDLE_Rps; an
        // empty name raises.
        const std::string main(aMainTable);
        condition = rtl::Format("HANDLE_%s = :HANDLE_%s", {Identificador(main), main});
    } else if (const int handle = HandleOf(aDataSet, "handle"); handle > 0) {
        condition = rtl::Format("HANDLE = %d", {handle});
    }
    // Without a condition the statement would delete every row of the table, so no statement is
    // returned at all.
    if (condition.empty()) return {};
    return rtl::Format("DELETE FROM \"%s\" WHERE %s;", {table, condition}) + kLineBreak;
}

// ---- TkvoConvertDatasetToXSDDataSet ---------------------------------------------------------

TkvoConvertDatasetToXSDDataSet::TkvoConvertDatasetToXSDDataSet(TkvoCustomXsdDataset* aCustomXsdDataSet)
    : TkvoConvertFactory(aCustomXsdDataSet) {}

void TkvoConvertDatasetToXSDDataSet::PopulaDataSet() {
    throw EkvoXSDException("Este conversor copia registros de datasets: use LoadFromDataset.");
}

// Walks the source from its first record and leaves its cursor at the end. Fields are matched by
// name, and those the target lacks are passed over.
void TkvoConvertDatasetToXSDDataSet::LoadFromDataset(dataset::TClientDataSet& aDataSet) {
    LoadMappingLists();
    if (CustomXsdDataSet() == nullptr) return;
    TKvoXSDClientDataSet* target = CustomXsdDataSet()->GetDataSetByName(aDataSet.Name());
    if (target == nullptr) return;
    for (aDataSet.First(); !aDataSet.Eof(); aDataSet.Next()) {
        for (int i = 0; i < aDataSet.FieldCount(); ++i) {
            const dataset::TField& source = aDataSet.Fields(i);
            if (source.IsNull()) continue;
            dataset::TField* field = target->FindField(source.FieldName());
            if (field == nullptr) continue;
            // Appends only when the first value to copy turns up, so the later fields of the same
            // source record join the pending record. A target that is already in edit or insert
            // state takes the first values into the record it has open.
            if (target->State() != dataset::dsEdit && target->State() != dataset::dsInsert) target->Append();
            field->SetValue(source.Value());
        }
        // A source record that gave the target no value has left it without a pending record.
        if (target->State() == dataset::dsEdit || target->State() == dataset::dsInsert) target->Post();
    }
}

}  // namespace kvo
