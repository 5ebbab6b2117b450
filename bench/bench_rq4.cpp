// The RQ4 text to batch XML path of the ABRASF 2.04 send request, through the invoice dataset
// facade and the shipped mapping: lots of 1, 100, 1,000 and 10,000 RPS made from the sample
// batch of docs/exemplos. The model is generated once (bench_xsd_dataset measures that); each iteration
// loads the text into emptied datasets and writes the XML. Next to it, each iteration parses
// and serialises the produced XML with libxml2; "ratio" is the load-and-write time over that
// time. "max_rss_kb" is the process's memory peak (getrusage) after the run.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/kvoNFSeDataSet.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

const std::string kMapping = TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF22/Mapping.txt";
const std::string kSample = TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf204.rq4";

// The sample's lot with its three RPS repeated, renumbered, until there are aCount.
std::string Lot(int aCount) {
    const std::string sample = rtl::ReadTextFile(kSample);
    const size_t first = sample.find("INCLUIRRPS");
    const std::string header = rtl::StringReplace(sample.substr(0, first), "QuantidadeRps=3",
                                                  "QuantidadeRps=" + std::to_string(aCount), rtl::rfNone);
    std::vector<std::string> blocks;
    for (size_t at = first; at != std::string::npos;) {
        const size_t next = sample.find("INCLUIRRPS", at + 1);
        blocks.push_back(sample.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    std::string text = header;
    for (int i = 0; i < aCount; ++i) {
        const std::string& block = blocks[static_cast<size_t>(i) % blocks.size()];
        const std::string number = std::to_string(i + 1);
        std::string rps = rtl::StringReplace(block, "\nNumeroRps=", "\nNumeroRps=" + number + "0", rtl::rfNone);
        text += rtl::StringReplace(rps, "IdDeclaracaoPrestacaoServico=dps",
                                   "IdDeclaracaoPrestacaoServico=dps" + number + "_", rtl::rfNone);
    }
    return text;
}

using bench::ParseAndSerialise;

long MaxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Rq4ToAbrasf204Lot(benchmark::State& state) {
    const std::string text = Lot(static_cast<int>(state.range(0)));
    TkvoNFSeDataSet facade;
    facade.SetMappingFileName(kMapping);
    facade.CreateDataSets();

    using Clock = std::chrono::steady_clock;
    double load = 0, write = 0, libxml2 = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        facade.XSDDataSet().DataSetList().CleanDataSetsInList();
        const auto t0 = Clock::now();
        facade.LoadFromRQ4(text);
        const auto t1 = Clock::now();
        const std::string xml = facade.LoteXML();
        const auto t2 = Clock::now();
        ParseAndSerialise(xml);
        const auto t3 = Clock::now();
        const double l = std::chrono::duration<double>(t1 - t0).count();
        const double w = std::chrono::duration<double>(t2 - t1).count();
        load += l;
        write += w;
        libxml2 += std::chrono::duration<double>(t3 - t2).count();
        bytes = xml.size();
        state.SetIterationTime(l + w);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rq4_bytes"] = static_cast<double>(text.size());
    state.counters["xml_bytes"] = static_cast<double>(bytes);
    state.counters["load_ms"] = load * 1000.0 / n;
    state.counters["write_ms"] = write * 1000.0 / n;
    state.counters["libxml2_ms"] = libxml2 * 1000.0 / n;
    state.counters["ratio"] = libxml2 > 0 ? (load + write) / libxml2 : 0;
    state.counters["max_rss_kb"] = static_cast<double>(MaxRssKb());
}
BENCHMARK(BM_Rq4ToAbrasf204Lot)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvo
