#include "foundation/kvoConvertFactory.h"

#include <gtest/gtest.h>
#include <iostream>

namespace kvo {
namespace {
TEST(Dump, Abrasf) {
    TkvoCustomXsdDataset model;
    model.SetXsdFile(TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF204/nfse_v2-04.xsd");
    model.CreateXsdDataSet("EnviarLoteRpsEnvio");
    for (int i = 0; i < model.DataSetList().Count(); ++i) {
        auto& ds = model.DataSetList().GetItems(i);
        std::cout << "DS " << ds.Name() << " xpath=" << ds.XPath() << " master=" << ds.MasterName() << " assoc=" << ds.AssociationName() << "\n";
        for (int f = 0; f < ds.FieldCount(); ++f) {
            auto& x = dynamic_cast<IkvoXSDField&>(ds.Fields(f));
            std::cout << "   " << ds.Fields(f).FieldName() << " | " << x.GetXsdType() << " | " << x.GetXPathText() << " | " << ds.Fields(f).Size() << "\n";
        }
    }
    std::cout << model.XpathsNamespaces().Text() << "\n" << model.UsedNamespaces().Text();
}
}
}
