// A batch of RPS held in the XSD datasets: loading it record by record the way the unified
// text is loaded (main record open while its services are appended), and walking every RPS
// with its services. Both should grow linearly with the batch.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "foundation/kvoNFSeXsdUtils.h"

namespace kvo {
namespace {

constexpr int kRpsFields = 40;
constexpr int kServicesPerRps = 3;

// The list takes the unique_ptrs of both datasets; rps and servico are plain pointers for reaching
// them and must not be used after the list is gone.
struct Batch {
    TkvoXsdDatasetList list;
    TKvoXSDClientDataSet* rps = nullptr;
    TKvoXSDClientDataSet* servico = nullptr;

    Batch() {
        auto rpsDs = std::make_unique<TKvoXSDClientDataSet>("Rps");
        rpsDs->CreateField<TKvoHandleField>("Handle").SetDataSetLink(rpsDs.get());
        for (int i = 0; i < kRpsFields; ++i) rpsDs->CreateField<TkvoXSDStringField>("Campo" + std::to_string(i), 255);
        auto servicoDs = std::make_unique<TKvoXSDClientDataSet>("Servico");
        servicoDs->CreateField<TKvoHandleField>("Handle").SetDataSetLink(servicoDs.get());
        // Handle_Rps links to the RPS dataset rather than to its own, so it holds the parent's
        // handle, while Handle identifies the service itself.
        servicoDs->CreateField<TKvoHandleField>("Handle_Rps").SetDataSetLink(rpsDs.get());
        servicoDs->CreateField<TkvoXSDStringField>("Descricao", 255);
        servicoDs->CreateField<TkvoXSDStringField>("Valor", 255);
        // Master and detail are joined here: servico is indexed on Handle_Rps and matched to the
        // Handle of the current RPS. BM_WalkBatch depends on this link.
        servicoDs->SetMasterSource(&rpsDs->DataSource());
        servicoDs->SetIndexFieldNames("Handle_Rps");
        servicoDs->SetMasterFields("Handle");
        // Taken before the moves into the list below, which leave both unique_ptrs null.
        rps = rpsDs.get();
        servico = servicoDs.get();
        servico->CreateDataSet();
        rps->CreateDataSet();
        list.Add(std::move(rpsDs));
        list.Add(std::move(servicoDs));
    }

    // Adds count RPS with three services each, so 1000 gives 1000 RPS and 3000 services.
    void Load(int count) {
        for (int n = 0; n < count; ++n) {
            rps->Append();
            for (int i = 0; i < kRpsFields; ++i)
                rps->FieldByName("Campo" + std::to_string(i)).SetAsString("valor do campo");
            // The RPS record is still unposted here, so each service is appended and posted
            // against an open master.
            for (int s = 0; s < kServicesPerRps; ++s) {
                servico->Append();
                servico->FieldByName("Descricao").SetAsString("serviço prestado");
                servico->FieldByName("Valor").SetAsString("100,00");
                servico->Post();
            }
            rps->Post();
        }
    }
};

void BM_LoadBatch(benchmark::State& state) {
    for (auto _ : state) {
        // Built inside the timed loop, so every iteration starts empty and also pays for creating
        // the datasets.
        Batch batch;
        batch.Load(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(batch.rps->RecordCount());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadBatch)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_WalkBatch(benchmark::State& state) {
    Batch batch;
    batch.Load(static_cast<int>(state.range(0)));
    // Looked up once, so the walk does not time a search by name for every service.
    dataset::TField& descricao = batch.servico->FieldByName("Descricao");
    for (auto _ : state) {
        size_t text = 0;
        // Moving the RPS cursor changes which services the inner loop sees, hence First on servico
        // for each RPS.
        for (batch.rps->First(); !batch.rps->Eof(); batch.rps->Next())
            for (batch.servico->First(); !batch.servico->Eof(); batch.servico->Next())
                text += descricao.AsString().size();
        benchmark::DoNotOptimize(text);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WalkBatch)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace kvo
