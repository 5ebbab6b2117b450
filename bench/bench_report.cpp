// The layout engine on the shipped ABRASF invoice layout: 100 one-page invoices (one service
// line each) rendered to one PDF per iteration. The fields are those of the shipped print
// mapping, filled with invoice-like values.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/report/report_layout.h"
#include "platform/report/report_render.h"
#include "platform/rtl/paths.h"

namespace kvo {
namespace {

// The field names of one section of a print mapping file.
std::vector<std::string> Campos(const std::string& aArquivo, const std::string& aSecao) {
    // A file that cannot be opened gives no lines, and so an empty list rather than an error.
    std::ifstream in(aArquivo);
    std::vector<std::string> campos;
    bool dentro = false;
    for (std::string linha; std::getline(in, linha);) {
        if (!linha.empty() && linha[0] == '[') {
            // Every header switches the flag, so reading stops counting at the next section. The
            // match is exact, brackets and case included.
            dentro = linha == "[" + aSecao + "]";
            continue;
        }
        const auto igual = linha.find('=');
        // Only the key is kept: "Numero=x" gives "Numero". Finding '=' first also guarantees the
        // line is not empty before linha[0] is read.
        if (dentro && igual != std::string::npos && linha[0] != ';') campos.push_back(linha.substr(0, igual));
    }
    return campos;
}

// Values depend on the field name, tested by prefix or whole name; only Numero varies by invoice,
// from 1000 for index 0 to 1099 for index 99.
std::string Valor(const std::string& aCampo, int aNota) {
    if (aCampo.rfind("Valor", 0) == 0 || aCampo == "BaseCalculo" || aCampo == "Aliquota") return "1500.00";
    if (aCampo.rfind("Data", 0) == 0 || aCampo == "Competencia") return "2024-05-10T09:30:05";
    if (aCampo == "Numero") return std::to_string(1000 + aNota);
    if (aCampo == "DataCancelamento" || aCampo == "NfseSubstituidora") return "";
    return aCampo + " da nota";
}

report::TDados Notas(int aQuantidade) {
    const std::string pasta = TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF22/";
    report::TTabela dados{"DadosImpressao", {}, {}};
    // Servicos is left out of the columns because the service lines go in as a child table of each
    // invoice.
    for (const std::string& campo : Campos(pasta + "ImpressaoNFSe.ini", "PrintXml_DadosNFSe"))
        if (campo != "Servicos") dados.campos.push_back(campo);
    report::TTabela servicos{"Servicos", Campos(pasta + "ImpressaoNFSe.ini", "PrintXml_Servicos"), {}};
    report::TTabela config{"Config", Campos(pasta + "ImpressaoConfig.ini", "PrintXml_Config"), {}};
    report::TLinha linhaConfig;
    // Values are matched to fields by position, so one is pushed for every field, even when empty.
    for (const std::string& campo : config.campos) linhaConfig.valores.push_back(campo == "Ambiente" ? "2" : "");
    config.linhas.push_back(linhaConfig);
    for (int n = 0; n < aQuantidade; ++n) {
        report::TLinha nota;
        for (const std::string& campo : dados.campos) nota.valores.push_back(Valor(campo, n));
        // A copy of the table with its columns and no rows, so each invoice gets a single service
        // line of its own.
        report::TTabela itens = servicos;
        report::TLinha item;
        for (const std::string& campo : servicos.campos) item.valores.push_back(Valor(campo, n));
        itens.linhas.push_back(item);
        // push_back copies, so the item must already be in itens, and itens in nota, before each
        // is added to its parent.
        nota.filhos.push_back(itens);
        dados.linhas.push_back(nota);
    }
    return {dados, config};
}

void BM_Render100Invoices(benchmark::State& state) {
    const report::TLayout layout = report::CarregarLayout(TRIVELA_SOURCE_DIR "/data/Templates/Impressao/ModeloNFSe.rtm");
    const report::TDados dados = Notas(100);
    const std::string pasta = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("bench-report"));
    // Each iteration writes to the same path; layout and data are prepared once, outside the
    // timing.
    for (auto _ : state) report::RenderizarPdf(layout, dados, pasta + "notas.pdf");
    // The 100 must match the count passed to Notas.
    state.counters["invoices/s"] = benchmark::Counter(100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    // Read before the folder is removed below.
    state.counters["pdf_bytes"] = double(rtl::FileSize(pasta + "notas.pdf"));
    rtl::RemoveTree(pasta);
}
BENCHMARK(BM_Render100Invoices)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvo
