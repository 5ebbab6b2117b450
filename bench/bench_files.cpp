// Writing a batch's pointer files: N small files into one folder, new (the usual case after a
// send: linked from unnamed files), new through a temporary name and a rename each (the way
// taken where unnamed files cannot be made), and replacing N existing files. Only the write of
// the batch is timed; removing the files between rounds is not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/paths.h"

namespace kvo::bench {
namespace {

namespace fs = std::filesystem;

enum class Alvos { Novos, NovosPorRenomeacao, Existentes };

void EscreverLote(benchmark::State& state, Alvos alvos) {
    const std::string pasta = rtl::MakePrivateTempDir("bench-arquivos-", fs::temp_directory_path().string());
    const std::string conteudo = pasta + "/Log/2024-01-01/lote-000123-envio.xml\n";
    std::vector<std::pair<std::string, std::string>> arquivos;
    for (int i = 0; i < state.range(0); ++i)
        arquivos.emplace_back(pasta + "/RPS-" + std::to_string(100000 + i) + ".txt", conteudo);
    rtl::UseRenameForNewFilesForTesting(alvos == Alvos::NovosPorRenomeacao);
    if (alvos == Alvos::Existentes) rtl::WriteFilesBytes(arquivos, 0600, false);
    for (auto _ : state) {
        const auto inicio = std::chrono::steady_clock::now();
        const auto falhas = rtl::WriteFilesBytes(arquivos, 0600, false);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
        if (!falhas.empty()) state.SkipWithError("arquivos não gravados");
        if (alvos != Alvos::Existentes)
            for (const auto& arquivo : arquivos) fs::remove(arquivo.first);
    }
    rtl::UseRenameForNewFilesForTesting(false);
    rtl::RemoveTree(pasta);
    state.counters["us_per_file"] = benchmark::Counter(
        static_cast<double>(state.range(0)) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WriteNewFiles(benchmark::State& state) { EscreverLote(state, Alvos::Novos); }
void BM_WriteNewFilesByRename(benchmark::State& state) { EscreverLote(state, Alvos::NovosPorRenomeacao); }
void BM_ReplaceFiles(benchmark::State& state) { EscreverLote(state, Alvos::Existentes); }

BENCHMARK(BM_WriteNewFiles)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteNewFilesByRename)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceFiles)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvo::bench
