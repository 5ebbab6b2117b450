// The XML writer of the XSD data model on the ABRASF 2.04 send request: a lot of 1, 100 and
// 1,000 RPS, filled into the datasets once, written per iteration. Next to it, each iteration
// also parses and serialises the produced XML with libxml2; "ratio" is the writer's time over
// that time, the yardstick of a linear writer.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <string>

#include "bench_support.h"
#include "../tests/foundation/abrasf204_sample.h"
#include "foundation/kvoConvertFactory.h"

namespace kvo {
namespace {

using bench::ParseAndSerialise;

void BM_WriteAbrasf204Lot(benchmark::State& state) {
    TkvoCustomXsdDataset model;
    testing::GenerateAbrasf204(model);
    testing::FillAbrasf204Lot(model, static_cast<int>(state.range(0)));
    auto converter = TkvoConvertFactory::GetActionFactory(ftXml, &model);

    using Clock = std::chrono::steady_clock;
    double writer = 0, libxml2 = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string xml = converter->GeraXMLEnvio();
        const auto t1 = Clock::now();
        ParseAndSerialise(xml);
        const auto t2 = Clock::now();
        const double w = std::chrono::duration<double>(t1 - t0).count();
        writer += w;
        libxml2 += std::chrono::duration<double>(t2 - t1).count();
        bytes = xml.size();
        state.SetIterationTime(w);
    }
    state.counters["xml_bytes"] = static_cast<double>(bytes);
    state.counters["libxml2_ms"] =
        benchmark::Counter(libxml2 * 1000.0 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = libxml2 > 0 ? writer / libxml2 : 0;
}
BENCHMARK(BM_WriteAbrasf204Lot)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvo
