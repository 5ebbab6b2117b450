// The kept generations of the XSD data model: a model built from a kept generation equals a
// fresh one for every shipped mapping file, a changed input file gives the new model, the
// generation hooks act on each model of their own, and models are built on several threads.
#include "foundation/kvoXsdModelCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "foundation/kvoNFSeDataSet.h"
#include "foundation/rq4_fixture.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"

namespace kvo {
namespace {

namespace fs = std::filesystem;
using testing::LoteMapping;
using testing::LoteTest;
using testing::MessageOf;

int PositionOfSource(const TkvoXsdDatasetList& aList, const dataset::TDataSource* aSource) {
    for (int i = 0; i < aList.Count(); ++i)
        if (&aList.GetItems(i).DataSource() == aSource) return i;
    return -1;
}

// Everything of a generated model that the writer, the loaders and the provider commands read;
// with aSchemas, also the names of its schema files.
std::string Describe(TkvoXSDDataset& aModel, bool aSchemas = true) {
    std::ostringstream out;
    const TkvoXsdDatasetList& list = aModel.DataSetList();
    for (int i = 0; i < list.Count(); ++i) {
        TKvoXSDClientDataSet& ds = list.GetItems(i);
        out << "dataset " << ds.Name() << " xpath=" << ds.XPath() << " type=" << ds.TypeName()
            << " assoc=" << ds.Associativo() << '/' << ds.AssociationName() << " abstract=" << ds.Abstrato()
            << " master=" << ds.MasterName() << '@' << PositionOfSource(list, ds.MasterSource())
            << " index=" << ds.IndexFieldNames() << " masterFields=" << ds.MasterFields()
            << " active=" << ds.Active() << '\n';
        for (int f = 0; f < ds.FieldCount(); ++f) {
            dataset::TField& field = ds.Fields(f);
            out << "  " << field.FieldName() << ' ' << typeid(field).name() << " size=" << field.Size()
                << " label=" << field.DisplayLabel() << " width=" << field.DisplayWidth()
                << " validate=" << static_cast<bool>(field.OnValidate());
            if (const auto* xsd = dynamic_cast<const IkvoXSDField*>(&field))
                out << " kind=" << xsd->GetXsdType() << " xpaths=" << xsd->GetXPathText()
                    << " emptyTag=" << xsd->GetGeraTagVazia();
            if (const auto* text = dynamic_cast<const TKvoXSDCustomStringField*>(&field))
                out << " textEmptyTag=" << text->GeraTagVazia();
            if (const auto* link = dynamic_cast<const TKvoFieldLink*>(&field)) out << " bidi=" << link->Bidirecional();
            if (const auto* handle = dynamic_cast<const TKvoHandleField*>(&field))
                out << " handleOf=" << (handle->DataSetLink() ? handle->DataSetLink()->Name() : "-");
            out << '\n';
        }
    }
    out << "principal=" << (aModel.DsPrincipal() ? aModel.DsPrincipal()->Name() : "-")
        << " startXPath=" << aModel.XpathStartNode() << " startNode=" << aModel.StartNode()
        << " names=" << aModel.FieldNamesSection() << '\n';
    out << "used:\n" << aModel.UsedNamespaces().Text() << "prefixes:\n" << aModel.NsPrefixes().Text();
    const rtl::TStringList& xpaths = aModel.XpathsNamespaces();
    out << "xpaths:\n";
    for (int i = 0; i < xpaths.Count(); ++i)
        out << xpaths[i] << " -> " << aModel.ObterPrefixoDoNode(xpaths.Names(i), true) << '|'
            << aModel.ObterPrefixoDoNode(xpaths.Names(i), false) << '\n';
    if (!aSchemas) return out.str();
    out << "schemas:";
    for (int i = 0; i < aModel.XmlSchemas().Count(); ++i) out << ' ' << aModel.XmlSchemas().GetItems(i).XmlSchemaName();
    return out.str();
}

// A facade over aMapping's section; aFresh walks the schema whatever is kept (the debug mode
// always walks).
std::unique_ptr<TkvoNFSeDataSet> Facade(const std::string& aMapping, const std::string& aSection, bool aFresh) {
    auto facade = std::make_unique<TkvoNFSeDataSet>();
    facade->SetMappingFileName(aMapping);
    facade->SetConfigSection(aSection);
    if (aFresh) {
        facade->XSDDataSet().SetDebugMode(true);
        facade->XSDDataSet().SetOnDebugOutput([](const std::string&) {});
    }
    facade->CreateDataSets();
    return facade;
}

// The model's description, or the message of what its generation raised.
std::string Outcome(const std::string& aMapping, const std::string& aSection, bool aFresh, bool aSchemas = true) {
    try {
        return Describe(Facade(aMapping, aSection, aFresh)->XSDDataSet(), aSchemas);
    } catch (const rtl::Exception& e) {
        return "raised: " + e.Message();
    } catch (const std::exception& e) {
        return std::string("raised: ") + e.what();
    }
}

// The XML the facade writes for the RQ4 text, or the message of what it raised.
std::string XmlOf(const std::string& aMapping, const std::string& aSection, bool aFresh, const std::string& aRq4) {
    try {
        auto facade = Facade(aMapping, aSection, aFresh);
        facade->LoadFromRQ4(aRq4);
        return facade->LoteXML();
    } catch (const rtl::Exception& e) {
        return "raised: " + e.Message();
    }
}

std::vector<std::string> FilesBelow(const std::string& aFolder, const std::string& aPrefix, const std::string& aExt) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(aFolder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind(aPrefix, 0) == 0 && entry.path().extension() == aExt)
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class KeptXsdModel : public LoteTest {};

TEST_F(KeptXsdModel, EveryShippedMappingGivesTheModelAndXmlOfAFreshGeneration) {
    const std::string source = TRIVELA_SOURCE_DIR;
    std::vector<std::string> samples;
    for (const std::string& file : FilesBelow(source + "/docs/exemplos", "", ".rq4"))
        samples.push_back(rtl::ReadFileBytes(file));
    ASSERT_FALSE(samples.empty());

    int sections = 0;
    int written = 0;
    for (const std::string& mapping : FilesBelow(source + "/data/Esquemas", "Mapping", ".txt")) {
        const rtl::TMemIniFile ini(mapping);
        for (const char* section : {"ENVIAR", "XMLENVIO"}) {
            if (!ini.ValueExists(section, "XsdFile")) continue;
            SCOPED_TRACE(mapping + " [" + section + "]");
            ++sections;
            const std::string fresh = Outcome(mapping, section, true);
            EXPECT_EQ(fresh.rfind("raised:", 0), std::string::npos) << fresh;
            EXPECT_EQ(Outcome(mapping, section, false), fresh);  // generates and keeps
            EXPECT_EQ(Outcome(mapping, section, false), fresh);  // built from what was kept
            for (const std::string& rq4 : samples) {
                const std::string xml = XmlOf(mapping, section, true, rq4);
                EXPECT_EQ(XmlOf(mapping, section, false, rq4), xml);
                if (xml.rfind("raised:", 0) != 0) ++written;
            }
        }
    }
    EXPECT_GE(sections, 10);
    // Every sample fits the two sending sections of at least one layout.
    EXPECT_GE(written, 2 * static_cast<int>(samples.size()));
}

// Rewrites a file in place with bytes of the same size and gives it back its modification
// time: a reader that trusts size and time alone cannot tell.
void OverwriteUnnoticed(const std::string& aPath) {
    struct stat before{};
    ASSERT_EQ(::stat(aPath.c_str(), &before), 0);
    {
        std::fstream file(aPath, std::ios::in | std::ios::out | std::ios::binary);
        file << std::string(static_cast<size_t>(before.st_size), ' ');
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, aPath.c_str(), times, 0), 0);
}

TEST_F(KeptXsdModel, AnUnchangedSchemaIsNotReadAgain) {
    const std::string mapping = PutLote();
    const std::string fresh = Outcome(mapping, "ENVIAR", false, false);
    OverwriteUnnoticed(root_ + "lote.xsd");
    // The schema documents themselves are read only when asked for.
    EXPECT_EQ(Outcome(mapping, "ENVIAR", false, false), fresh);
    // The walk itself reads the file: it no longer holds a schema.
    EXPECT_EQ(Outcome(mapping, "ENVIAR", true).rfind("raised:", 0), 0u);
}

TEST_F(KeptXsdModel, AChangedInputFileGivesTheNewModel) {
    const std::string includer =
        "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:include schemaLocation=\"parte.xsd\"/>"
        "<xsd:element name=\"Lote\" type=\"TLote\"/></xsd:schema>";
    const auto part = [](const std::string& aElement) {
        return "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:complexType name=\"TLote\">"
               "<xsd:sequence><xsd:element name=\"" + aElement + "\" type=\"xsd:string\"/></xsd:sequence>"
               "</xsd:complexType></xsd:schema>";
    };
    const auto bumpTime = [](const std::string& aPath) {
        fs::last_write_time(aPath, fs::last_write_time(aPath) + std::chrono::seconds(5));
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& aRoot)> change;
        std::string expected;  // a line the new model's description holds
    };
    const std::vector<Case> cases = {
        {"main schema rewritten", [](const std::string& r) { rtl::WriteFileBytes(r + "lote.xsd", testing::kLoteSchema); }, "  NumeroRps "},
        {"included schema rewritten", [&](const std::string& r) { rtl::WriteFileBytes(r + "parte.xsd", part("Soma")); }, "  Soma "},
        {"same size, new time",
         [&](const std::string& r) {
             const std::string path = r + "parte.xsd";
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file << part("Nova");
             file.close();
             bumpTime(path);
         },
         "  Nova "},
        {"mapping names a field anew",
         [](const std::string& r) { rtl::WriteFileBytes(r + "Mapping.txt", LoteMapping("", "ValorTotal=Lote/Nome\n")); },
         "  ValorTotal "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("lote.xsd", includer);
        Put("parte.xsd", part("Nome"));
        const std::string mapping = Put("Mapping.txt", LoteMapping());
        const std::string before = Outcome(mapping, "ENVIAR", false);
        ASSERT_NE(before.find("  Nome "), std::string::npos) << before;
        c.change(root_);
        const std::string after = Outcome(mapping, "ENVIAR", false);
        EXPECT_EQ(after, Outcome(mapping, "ENVIAR", true));
        EXPECT_NE(after.find(c.expected), std::string::npos) << after;
    }
}

TEST_F(KeptXsdModel, GenerationHooksActOnEachModel) {
    Put("lote.xsd", testing::kLoteSchema);
    const std::string mapping =
        Put("Mapping.txt", "[ENVIAR]\nXsdFile=lote.xsd\nXSDElementName=Lote\n[OBRIGATORIEDADE]\nLote/Numero=true\n");
    Facade(mapping, "ENVIAR", false);  // kept, then gone with its handlers
    auto facade = Facade(mapping, "ENVIAR", false);
    // The facade's hook sizes the long texts and sets the empty-tag flags.
    TKvoXSDClientDataSet& rps = *facade->XSDDataSet().GetDataSetByName("Rps");
    EXPECT_EQ(rps.FieldByName("Discriminacao").Size(), 4000);
    TKvoXSDClientDataSet& lote = *facade->XSDDataSet().GetDataSetByName("Lote");
    dataset::TField* emptyTag = nullptr;
    for (int f = 0; f < lote.FieldCount() && emptyTag == nullptr; ++f)
        if (lote.Fields(f).OnValidate()) emptyTag = &lote.Fields(f);
    ASSERT_NE(emptyTag, nullptr);
    const auto* text = dynamic_cast<TKvoXSDCustomStringField*>(emptyTag);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->GeraTagVazia());
    // Its handler belongs to this model (the first one's is gone).
    lote.Append();
    EXPECT_NE(MessageOf<EkvoXSDException>([&] { emptyTag->SetAsString("x"); }).find("tag obrigatória"),
              std::string::npos);
}

TEST_F(KeptXsdModel, ModelsAreBuiltOnSeveralThreadsAtOnce) {
    const std::string mapping = PutLote();
    const std::string fresh = Outcome(mapping, "ENVIAR", true);
    Put("lote.xsd", testing::kLoteSchema);  // nothing kept for this version yet
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (std::string& result : results)
        threads.emplace_back([&mapping, &result] {
            for (int i = 0; i < 5; ++i) result = Outcome(mapping, "ENVIAR", false);
        });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(result, fresh);
}

}  // namespace
}  // namespace kvo
