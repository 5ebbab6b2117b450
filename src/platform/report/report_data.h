// The data a layout is filled from: named tables of rows, each row holding the values of the
// table's fields and, per child table, the rows that belong to it (a master-detail tree).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kvo::report {

// Every failure of the layout layer: a template that does not parse, an unknown field, an
// image that is not one, a PDF that cannot be written, a printer or viewer that fails.
class EReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TTabela;

struct TLinha {
    std::vector<std::string> valores;  // in the order of the table's fields
    std::vector<TTabela> filhos;       // the child tables' rows of this row
};

struct TTabela {
    std::string nome;
    std::vector<std::string> campos;
    std::vector<TLinha> linhas;

    // Position of a field (names compared without regard to case); -1 when absent.
    int IndiceCampo(const std::string& aCampo) const;
    // The value of a field of row aLinha; empty for a missing row.
    std::string Valor(std::size_t aLinha, const std::string& aCampo) const;
};

// The tables a layout sees, in the order the caller gives them; the first is the main one.
using TDados = std::vector<TTabela>;

}  // namespace kvo::report
