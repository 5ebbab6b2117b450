// Building the XSD data model of the ABRASF 2.04 send request from the shipped schemas: the
// schema files are read, the walk runs and every dataset's table is created, once per
// iteration, as a command does before it loads a batch.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/kvoCustomXsdDataset.h"

namespace kvo {
namespace {

const std::string kSchema = TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF204/nfse_v2-04.xsd";

void BM_GenerateAbrasf204SendRequest(benchmark::State& state) {
    TkvoCustomXsdDataset model;
    model.SetXsdFile(kSchema);
    for (auto _ : state) {
        model.CreateXsdDataSet("EnviarLoteRpsEnvio");
        benchmark::DoNotOptimize(model.DataSetList().Count());
    }
    state.counters["datasets"] = model.DataSetList().Count();
}
BENCHMARK(BM_GenerateAbrasf204SendRequest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvo
