// libFuzzer target: the RQ4 loader with the shipped ABRASF 2.04 batch mapping, and the batch XML
// built from what it loaded. The model is built once; each input starts from empty datasets.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "foundation/kvoNFSeDataSet.h"
#include "foundation/kvoXSDDataset.h"

namespace {

kvo::TkvoNFSeDataSet& Model() {
    static std::unique_ptr<kvo::TkvoNFSeDataSet> model = [] {
        auto m = std::make_unique<kvo::TkvoNFSeDataSet>();
        m->SetMappingFileName(TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF22/Mapping.txt");
        m->CreateDataSets();
        return m;
    }();
    return *model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvo::TkvoNFSeDataSet& model = Model();
    kvo::TkvoXsdDatasetList& list = model.XSDDataSet().DataSetList();
    for (int i = 0; i < list.Count(); ++i) list.GetItems(i).EmptyDataSet();
    // The loader takes a text only when it says it is one.
    const std::string text = "formato=rq4\n" + std::string(reinterpret_cast<const char*>(data), size);
    try {
        model.LoadFromRQ4(text);
        model.LoteXML();
    } catch (const std::exception&) {
        // Refusals are the expected outcome of most inputs; crashes and leaks are the findings.
    }
    return 0;
}
