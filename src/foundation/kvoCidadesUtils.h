// The embedded table of Brazilian municipalities with their codes and names in each scheme
// municipal services use (IBGE, SIAFI, TOM, DMS, FGMAISS), and the lookup that translates a
// municipality from one scheme to another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvo {

namespace dataset {
class TClientDataSet;
}

// The table as a client-dataset XML data packet (UTF-8, declared so), built into the library
// from data/municipios. Columns: UF, NomeUF, CodIBGE (i4), NomeMunicIBGE, CodSIAFI,
// NomeMunicSIAFI, CodTOM, NomeMunicTOM, CodDMS, NomeMunicDMS, CodFGMAISS, NomeMunicFGMAISS.
std::string_view CitiesDataPacket();

// One municipality of the table: state letters, 7-digit IBGE code and IBGE name.
struct TkvoCidadeIBGE {
    std::string UF;
    std::string CodIBGE;
    std::string NomeMunicIBGE;
};
// Every municipality of the table, in the table's order.
std::vector<TkvoCidadeIBGE> CitiesIBGERows();

// Fills aDataSet with the whole table, replacing its records: an inactive dataset without
// fields gets the table's columns (CodIBGE an integer field, the others text fields of the
// table's widths); one with fields must have every column. For callers that locate many
// rows in one operation.
void LoadCitiesDataset(dataset::TClientDataSet& aDataSet);

// The text of column aResultField of the first row whose column aField equals aValue exactly
// (letter case significant). For "CodIBGE" only the digits of aValue count ("5.200.050" is
// 5200050). Every failure raises EkvoNFSeException "Problema ao buscar informações da cidade
// (<aField>=<value>) no arquivo Cidades.db: <reason>", where the reason is
// "Informação do município não encontrada: <aField>; Valor buscado: <value>" when no row
// matches. The table is parsed and indexed once per process, on the first call.
std::string LookupCity(const std::string& aField, const std::string& aValue,
                       const std::string& aResultField);

}  // namespace kvo
