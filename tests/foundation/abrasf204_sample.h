// A filled model of the ABRASF 2.04 send request (EnviarLoteRpsEnvio): one lot of N RPS whose
// values satisfy the official schema, the first RPS with two deductions. Shared by the tests of
// the XML writer and reader and by the writer's benchmark, which fill the datasets directly.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/kvoCustomXsdDataset.h"

namespace kvo::testing {

// Sets up and fills an XSD dataset model so that callers need not repeat the field values. The
// datasets come from the schema first, and the records go in afterwards, because the fill finds
// datasets and fields by name and those names exist only once the schema has been loaded. In
// between, a read hook is registered that decides, record by record, which fields reach the XML.
// All state lives in the caller's model; only the schema path is held here, fixed at compile time
// from the source directory.
inline const std::string kAbrasf204Schema = TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF204/nfse_v2-04.xsd";

using FieldValues = std::vector<std::pair<std::string, std::string>>;

// Every value goes in as text, whatever the field's type. The writes must stand between Append and
// Post, since they go to the record that Append opened and Post closes.
inline void AppendRecord(TKvoXSDClientDataSet& aDataSet, const FieldValues& aValues) {
    aDataSet.Append();
    for (const auto& [name, value] : aValues) aDataSet.FieldByName(name).SetAsString(value);
    aDataSet.Post();
}

// Only fields that hold a value are written, as the configured dataset selects them.
inline void WriteFieldsWithValue(TkvoCustomXsdDataset& aModel) {
    // The hook captures nothing, so the model can keep it after this function returns.
    aModel.SetOnBeforeReadRecord([](TKvoXSDClientDataSet& aDataSet) {
        for (int i = 0; i < aDataSet.FieldCount(); ++i) {
            dataset::TField& field = aDataSet.Fields(i);
            // Handle and link fields are passed over before the interface check below, so their
            // generate flag keeps the value it had.
            if (dynamic_cast<TKvoHandleField*>(&field) != nullptr || dynamic_cast<TKvoFieldLink*>(&field) != nullptr)
                continue;
            // The flag is set both ways on every record. A field switched off for a record where
            // it is empty is switched on again for the next record that fills it.
            if (auto* xsd = dynamic_cast<IkvoXSDField*>(&field)) xsd->SetGenerateFieldInXML(!field.AsString().empty());
        }
    });
}

// The schema file has to be set before the datasets are created from its root element. Call this
// before FillAbrasf204Lot.
inline void GenerateAbrasf204(TkvoCustomXsdDataset& aModel) {
    aModel.SetXsdFile(kAbrasf204Schema);
    aModel.CreateXsdDataSet("EnviarLoteRpsEnvio");
    WriteFieldsWithValue(aModel);
}

// With aRpsCount 0 only the lot record is written, with QuantidadeRps "0" and no RPS or deduction.
inline void FillAbrasf204Lot(TkvoCustomXsdDataset& aModel, int aRpsCount) {
    AppendRecord(*aModel.DsPrincipal(), {{"Id", "lote1"},
                                         {"versao", "2.04"},
                                         {"NumeroLote", "1"},
                                         {"Cnpj", "11222333000181"},
                                         {"InscricaoMunicipal", "12345"},
                                         {"QuantidadeRps", std::to_string(aRpsCount)}});
    TKvoXSDClientDataSet& rps = *aModel.GetDataSetByName("Rps");
    TKvoXSDClientDataSet& deducao = *aModel.GetDataSetByName("Deducao");
    for (int i = 1; i <= aRpsCount; ++i) {
        const std::string n = std::to_string(i);
        // Cnpj and Cnpj1, like Numero and Numero2, are separate fields of the one record, so the
        // suffix matters. Discriminacao and RazaoSocial hold an ampersand, angle brackets, quotes
        // and accented letters, which a writer must escape or encode correctly.
        AppendRecord(rps, {{"Id1", "rps" + n},
                           {"Numero", n},
                           {"Serie", "A"},
                           {"Tipo", "1"},
                           {"DataEmissao", "2024-05-10"},
                           {"Status", "1"},
                           {"Competencia", "2024-05-10"},
                           {"ValorServicos", "1500.00"},
                           {"ValorIss", "30.00"},
                           {"Aliquota", "2.00"},
                           {"IssRetido", "2"},
                           {"ItemListaServico", "01.01"},
                           {"Discriminacao", "Consultoria & suporte <técnico> nº " + n},
                           {"CodigoMunicipio", "3550308"},
                           {"ExigibilidadeISS", "1"},
                           {"MunicipioIncidencia", "3550308"},
                           {"Cnpj", "11222333000181"},
                           {"InscricaoMunicipal", "12345"},
                           {"Cnpj1", "99888777000166"},
                           {"RazaoSocial", "Tomador \"Ltda\""},
                           {"Endereco", "Rua A"},
                           {"Numero2", "10"},
                           {"Bairro", "Centro"},
                           {"CodigoMunicipio1", "3550308"},
                           {"Uf", "SP"},
                           {"Cep", "01001000"},
                           {"Email", "contato@tomador.com.br"},
                           {"OptanteSimplesNacional", "2"},
                           {"IncentivoFiscal", "2"}});
        // The deductions are appended while the first RPS is still the current record, so they
        // belong to it. A count of 3 gives three Rps records and two Deducao records.
        if (i != 1) continue;
        for (const char* documento : {"DOC1", "DOC2"}) {
            AppendRecord(deducao, {{"TipoDeducao", "1"},
                                   {"IdentificacaoDocumento", documento},
                                   {"Cnpj", "11222333000181"},
                                   {"DataEmissao", "2024-05-01"},
                                   {"ValorDedutivel", "100.00"},
                                   {"ValorUtilizadoDeducao", "100.00"}});
        }
    }
}

}  // namespace kvo::testing
