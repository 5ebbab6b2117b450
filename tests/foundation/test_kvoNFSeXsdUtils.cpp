/*
 * Exercises the XSD client datasets, the fields they hold, and the lists and handlers that drive
 * them. The Model tests share a three-level chain, Rps over Servico over Item, in which a child
 * finds its master through a handle link field. They append, post, cancel or delete through a
 * dataset, the list or a handler, then walk the records and compare handles. The XsdFields tests
 * need no chain and check fields on their own: path lookup, path text, flags, and the class chosen
 * for a field definition.
 */
#include "foundation/kvoNFSeXsdUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/errors.h"

namespace kvo {
namespace {

using dataset::dsBrowse;
using dataset::dsEdit;
using dataset::dsInsert;
using Ints = std::vector<int>;

// A dataset laid out as the generator lays it out: its own key "Handle" first, then, for a
// child, the key to its master and the master-detail link, then the data fields.
std::unique_ptr<TKvoXSDClientDataSet> NewDataSet(const std::string& name, const std::string& xpath,
                                                 TKvoXSDClientDataSet* master,
                                                 const std::vector<std::string>& dataFields) {
    auto ds = std::make_unique<TKvoXSDClientDataSet>(name);
    ds->SetXPath(xpath);
    auto& handle = ds->CreateField<TKvoHandleField>("Handle");
    handle.SetDataSetLink(ds.get());
    handle.SetXsdType("HandleField");
    if (master != nullptr) {
        // For a master named Rps this field is Handle_Rps. Its dataset link points at the master,
        // while the link of the dataset's own Handle points back at the dataset itself.
        auto& link = ds->CreateField<TKvoHandleField>(HandleLinkFieldName(master->Name()));
        link.SetDataSetLink(master);
        link.GetXPath().Add(xpath);
        ds->SetMasterName(master->Name());
        // The child keeps the address of a member of the master, so the master has to stay alive
        // while the child uses it. Moving the owning unique_ptr later is harmless, because the
        // dataset itself does not move.
        ds->SetMasterSource(&master->DataSource());
        // The index on the link field pairs with the master field Handle: a child record belongs
        // to the master record whose Handle equals its link value.
        ds->SetIndexFieldNames(link.FieldName());
        ds->SetMasterFields("Handle");
    }
    for (const std::string& field : dataFields) {
        auto& f = ds->CreateField<TkvoXSDStringField>(field, 255);
        // The root has an empty path and falls back to its name, so Numero gets "Rps/Numero";
        // Descricao under Servico gets "Rps/Servico/Descricao".
        f.GetXPath().Add((xpath.empty() ? name : xpath) + "/" + field);
    }
    return ds;
}

template <class Kind>
bool IsA(dataset::TField& field) {
    // The pointer form of dynamic_cast yields null on a mismatch instead of throwing, so the
    // result can go straight into an expectation.
    return dynamic_cast<Kind*>(&field) != nullptr;
}

// Collects one integer field from the records the dataset currently shows; for a child, those are
// the records under the master's current record. The walk leaves the cursor at the end, so callers
// reposition it before reading a particular record.
Ints Handles(TKvoXSDClientDataSet& ds, const char* field = "Handle") {
    Ints out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).AsInteger());
    return out;
}

// Rps (main) > Servico > Item, created children first as the generator finishes them.
class Model : public ::testing::Test {
protected:
    void SetUp() override {
        auto rps = NewDataSet("Rps", "", nullptr, {"Numero"});
        auto servico = NewDataSet("Servico", "Rps/Servico", rps.get(), {"Descricao"});
        auto item = NewDataSet("Item", "Rps/Servico/Item", servico.get(), {"Valor"});
        // The raw pointers are taken before the moves below, which leave the unique_ptrs empty.
        rps_ = rps.get();
        servico_ = servico.get();
        item_ = item.get();
        item_->CreateDataSet();
        servico_->CreateDataSet();
        rps_->CreateDataSet();
        // The list owns the datasets from here on. The order of adding fixes the indexes used by
        // the tests: Rps is 0, Servico 1 and Item 2.
        list_.Add(std::move(rps));
        list_.Add(std::move(servico));
        list_.Add(std::move(item));
    }
    static void AppendPost(TKvoXSDClientDataSet& ds) {
        ds.Append();
        ds.Post();
    }

    TkvoXsdDatasetList list_;
    // Borrowed from list_: each pointer dangles once the list replaces or deletes that dataset.
    TKvoXSDClientDataSet* rps_ = nullptr;
    TKvoXSDClientDataSet* servico_ = nullptr;
    TKvoXSDClientDataSet* item_ = nullptr;
};

TEST_F(Model, HandlesAreNeverGivenBack) {
    AppendPost(*rps_);
    AppendPost(*rps_);
    // The cancelled record uses up handle 3, so the next one posted gets 4.
    rps_->Append();
    rps_->Cancel();
    AppendPost(*rps_);
    EXPECT_EQ(Handles(*rps_), (Ints{1, 2, 4}));
    EXPECT_EQ(rps_->LastHandle(), 4);

    rps_->First();
    rps_->Delete();
    list_.CleanDataSetsInList();
    EXPECT_EQ(rps_->RecordCount(), 0);
    EXPECT_EQ(rps_->LastHandle(), 4) << "emptying keeps the numbering";
    AppendPost(*rps_);
    EXPECT_EQ(Handles(*rps_), (Ints{5}));
}

TEST_F(Model, AppendingToAChildWithoutMasterRecordMakesOneOnEachLevel) {
    // No Rps or Servico record exists yet, so this one append has to create a record at both
    // levels above to have something to link to.
    item_->Append();
    EXPECT_EQ(item_->FieldByName("Handle").AsInteger(), 1);
    EXPECT_EQ(item_->FieldByName("Handle_Servico").AsInteger(), 1);
    item_->Post();
    // The masters made on the way are already posted; otherwise they would still be in the insert
    // state here.
    EXPECT_EQ(rps_->State(), dsBrowse);
    EXPECT_EQ(servico_->State(), dsBrowse);
    EXPECT_EQ(Handles(*rps_), (Ints{1}));
    EXPECT_EQ(Handles(*servico_, "Handle_Rps"), (Ints{1}));
    EXPECT_EQ(Handles(*item_), (Ints{1}));
}

TEST_F(Model, ChildRecordsHangFromTheMastersCurrentRecord) {
    // Two invoices, loaded the way the unified text is: the master is still being inserted
    // while its services are appended and saved.
    const std::vector<std::vector<const char*>> invoices = {{"limpeza", "pintura"}, {"reparo"}};
    for (const auto& services : invoices) {
        // The first pass gives Rps 1 with Servico 1 and 2, the second gives Rps 2 with Servico 3.
        // Child handles run on across masters instead of restarting at 1.
        rps_->Append();
        for (const char* description : services) {
            servico_->Append();
            servico_->FieldByName("Descricao").SetAsString(description);
            servico_->Post();
        }
        rps_->Post();
    }
    // Moving the master's cursor changes which services are visible: 1 and 2 under the first
    // invoice, 3 under the second.
    rps_->First();
    EXPECT_EQ(Handles(*servico_), (Ints{1, 2}));
    EXPECT_EQ(Handles(*servico_, "Handle_Rps"), (Ints{1, 1}));
    rps_->Next();
    EXPECT_EQ(Handles(*servico_), (Ints{3}));
    EXPECT_EQ(Handles(*servico_, "Handle_Rps"), (Ints{2}));
    TkvoXsdClientDatasetHandler handler(*servico_);
    // The handler counts what the link lets through, 1 record, not the 3 stored.
    EXPECT_EQ(handler.Count(), 1);
}

TEST_F(Model, PostingTheListPostsChildrenBeforeMasters) {
    std::vector<std::string> posted;
    for (TKvoXSDClientDataSet* ds : {rps_, servico_, item_})
        ds->SetAfterPost([&posted](dataset::TClientDataSet& d) { posted.push_back(d.Name()); });
    rps_->Append();
    servico_->Append();
    list_.PostDataSetsInList();
    // Servico comes first although the list holds Rps first. Item has the callback too but was
    // never put into insert or edit, so it is not posted.
    EXPECT_EQ(posted, (std::vector<std::string>{"Servico", "Rps"}));
    EXPECT_EQ(rps_->State(), dsBrowse);
    EXPECT_EQ(servico_->RecordCount(), 1) << "the unassigned child was posted, not dropped";

    // Both datasets are in the insert state again, so cancelling has to drop a record at each
    // level; Rps is left with the one record posted above.
    rps_->Append();
    servico_->Append();
    servico_->FieldByName("Descricao").SetAsString("x");
    list_.CancelDataSetsInList();
    EXPECT_EQ(rps_->RecordCount(), 1);
    EXPECT_EQ(servico_->State(), dsBrowse);
}

TEST_F(Model, HandlerEditsOnlyInTheStateItNeeds) {
    TkvoXsdClientDatasetHandler handler(*rps_);
    handler.Salvar();  // browse: nothing
    EXPECT_THROW(handler.Editar(), dataset::EDatabaseError) << "nothing to edit in an empty dataset";
    handler.Incluir();
    EXPECT_EQ(handler.State(), dsInsert);
    // Neither call disturbs an insert in progress: Editar does not switch to the edit state and
    // Incluir does not start a second record, which is why Count is 1 at the end.
    handler.Editar();
    handler.Incluir();
    EXPECT_EQ(handler.State(), dsInsert);
    // Campo trims the blanks around the name, and the later lookup of "numero" shows that it
    // ignores case.
    handler.Campo(" Numero ").SetAsString("15");
    handler.Salvar();
    handler.Editar();
    EXPECT_EQ(handler.State(), dsEdit);
    handler.Cancelar();
    EXPECT_EQ(handler.Count(), 1);
    EXPECT_EQ(handler.Campo("numero").AsString(), "15");
    EXPECT_THROW(handler.Campo("Serie"), dataset::EDatabaseError);
    // Names are joined with semicolons in the order the fields were created: own key, link to the
    // master, then data.
    EXPECT_EQ(TkvoXsdClientDatasetHandler(*item_).GetFieldList(), "Handle;Handle_Servico;Valor");
}

TEST_F(Model, CampoExisteSkipsTheFirstDefinition) {
    TkvoXsdClientDatasetHandler handler(*servico_);
    const struct {
        const char* name;
        bool exists;
    } cases[] = {{"Handle", false}, {"HANDLE_RPS", true}, {"  Descricao ", true}, {"Valor", false}};
    // Handle is a field of Servico but sits at the first position, so it is reported as missing.
    // Handle_Rps at the second position is found whatever its case, and Valor belongs to Item.
    for (const auto& c : cases) EXPECT_EQ(handler.CampoExiste(c.name), c.exists) << c.name;
}

TEST_F(Model, HandlerAndDataSetLookups) {
    TkvoXsdClientDatasetHandlerList handlers;
    TkvoXsdClientDatasetHandler& first = handlers.Load(*rps_);
    // Loading a dataset a second time returns the handler it already has, so Count is 2 after
    // three Load calls.
    EXPECT_EQ(&handlers.Load(*rps_), &first);
    handlers.Load(*servico_);
    EXPECT_EQ(handlers.Count(), 2);
    EXPECT_EQ(first.Name(), "hndlRps");
    EXPECT_EQ(handlers.GetHandlerByName("hndlRps"), &first);
    EXPECT_EQ(handlers.GetHandlerByName("HNDLRPS"), nullptr) << "handler names are case-sensitive";
    EXPECT_EQ(handlers.GetHandlerByDataSet("Servico")->Name(), "hndlServico");
    EXPECT_EQ(&handlers.GetHandlerByIndex(1).XSDClientDataset(), servico_);
    // The message has to be compared as well as the type, hence the try block. With two handlers,
    // index 2 is just past the end and raises EkvoXSDException, while a negative index raises
    // EArgumentError.
    try {
        handlers.GetHandlerByIndex(2);
        ADD_FAILURE() << "no exception";
    } catch (const EkvoXSDException& e) {
        EXPECT_STREQ(e.what(), "Indexador \"2\" não foi encontrado.");
    }
    EXPECT_THROW(handlers.GetHandlerByIndex(-1), rtl::EArgumentError);
    handlers.Clear();
    EXPECT_EQ(handlers.Count(), 0);

    EXPECT_EQ(list_.GetDataSetByName("SERVICO"), servico_) << "dataset names are not";
    EXPECT_EQ(list_.GetDataSetByName("Nota"), nullptr);
    EXPECT_EQ(&list_.GetItems(2), item_);
    EXPECT_THROW(list_.GetItems(3), rtl::EArgumentError);
}

TEST_F(Model, ReplacingOrDeletingADataSetFreesIt) {
    // The list takes over the new dataset and frees Item, so item_ must not be used from here on.
    // Item goes before Servico because it holds a pointer to Servico's data source.
    list_.SetItems(2, NewDataSet("Outro", "Rps/Outro", nullptr, {}));
    EXPECT_EQ(list_.GetItems(2).Name(), "Outro");
    list_.Delete(1);  // Servico goes; its child is gone already
    EXPECT_EQ(list_.Count(), 2);
    EXPECT_EQ(list_.GetDataSetByName("Servico"), nullptr);
    // Rps must still take records after the datasets that hung from it are gone.
    AppendPost(*rps_);
    EXPECT_EQ(Handles(*rps_), (Ints{1}));
}

TEST(XsdFields, FindFieldByXPathIgnoresCaseAndNeedsXsdFields) {
    TKvoXSDClientDataSet ds("Rps");
    // One field may carry several paths, and a lookup by any of them returns it.
    auto& cnpj = ds.CreateField<TkvoXSDStringField>("Cnpj", 14);
    cnpj.GetXPath().Add("Rps/Prestador/Cpf");
    cnpj.GetXPath().Add("Rps/Prestador/Cnpj");
    EXPECT_EQ(ds.FindFieldByXPath("rps/prestador/CNPJ"), &cnpj);
    // The whole path has to match; the leading part of a stored path finds nothing.
    EXPECT_EQ(ds.FindFieldByXPath("Rps/Prestador"), nullptr);
    // A field without XSD support turns a miss from null into an exception, because the search now
    // reaches it. A match on an earlier field still returns first.
    ds.CreateField<dataset::TStringField>("Plain");
    EXPECT_EQ(ds.FindFieldByXPath("Rps/Prestador/Cpf"), &cnpj) << "found before the plain field";
    EXPECT_THROW(ds.FindFieldByXPath("Rps/Outro"), rtl::EConvertError);
}

TEST(XsdFields, XPathText) {
    const struct {
        std::vector<const char*> lines;
        const char* text;
    } cases[] = {
        {{"A/B", "A/C"}, "A/B,A/C"},
        {{"A/@Id"}, "A/@Id"},
        {{" A/B "}, "A/B"},
        {{"A B", "C"}, "A B,C"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        TkvoXSDStringField field;
        for (const char* line : c.lines) field.XPath().Add(line);
        // Lines are joined with a bare comma. Outer blanks disappear, while a blank inside a line
        // stays and brings no quotes.
        EXPECT_EQ(field.XPathText(), c.text);
        EXPECT_EQ(static_cast<const IkvoXSDField&>(field).GetXPathText(), c.text);
    }
}

TEST(XsdFields, FlagsAndKinds) {
    TkvoXSDStringField text(10);
    EXPECT_TRUE(text.GenerateFieldInXML());
    EXPECT_EQ(text.Size(), 10);
    EXPECT_FALSE(TKvoFieldLink().GenerateFieldInXML());
    EXPECT_FALSE(TKvoFieldLink().Bidirecional());
    EXPECT_FALSE(TKvoHandleField().GenerateFieldInXML());

    // The XSD flag and the text field's own empty-tag flag are two flags.
    text.SetGeraTagVazia(true);
    // The static type picks the flag: through this reference the calls reach the base class's
    // flag, through text the derived one's. The interface, checked last, follows the derived flag.
    TKvoXSDCustomStringField& asCustom = text;
    EXPECT_FALSE(asCustom.GeraTagVazia());
    asCustom.SetGeraTagVazia(true);
    text.SetGeraTagVazia(false);
    EXPECT_TRUE(asCustom.GeraTagVazia());
    EXPECT_FALSE(static_cast<IkvoXSDField&>(text).GetGeraTagVazia());

    rtl::TStringList xpaths;
    xpaths.Add("A/B");
    text.SetXPath(xpaths);
    xpaths.Add("A/C");
    EXPECT_EQ(text.XPath().Count(), 1) << "the lines are copied";
}

TEST(XsdFields, FieldsFromDefinitionsAreXsdFields) {
    using namespace dataset;
    TKvoXSDClientDataSet ds;
    // The order fixes the indexes checked below: 0 to 2 become text fields, 3 and 4 integer, 5 to
    // 7 currency, 8 and 9 date and time.
    const TFieldType types[] = {ftString, ftMemo, ftWideString, ftWord,      ftInteger,
                                ftFloat,  ftBCD,  ftCurrency,   ftTimeStamp, ftDate};
    // The enum's number in the name keeps the field names distinct.
    for (TFieldType type : types) ds.FieldDefs().Add("F" + std::to_string(static_cast<int>(type)), type, 30);
    ds.CreateDataSet();
    EXPECT_TRUE(IsA<TkvoXSDStringField>(ds.Fields(0)));
    EXPECT_TRUE(IsA<TkvoXSDStringField>(ds.Fields(1))) << "memo types too";
    EXPECT_TRUE(IsA<TkvoXSDStringField>(ds.Fields(2)));
    EXPECT_TRUE(IsA<TKvoXSDIntegerField>(ds.Fields(3)));
    EXPECT_TRUE(IsA<TKvoXSDIntegerField>(ds.Fields(4)));
    for (int i : {5, 6, 7}) EXPECT_TRUE(IsA<TKvoXSDCurrencyField>(ds.Fields(i))) << i;
    for (int i : {8, 9}) EXPECT_TRUE(IsA<TKvoXSDDateTimeField>(ds.Fields(i))) << i;
    EXPECT_EQ(ds.Fields(0).Size(), 30);
}

TEST(XsdFields, HandleLinkFieldNameIsCutTo31Characters) {
    EXPECT_EQ(HandleLinkFieldName("Rps"), "Handle_Rps");
    // "Handle_" takes 7 of the 31 characters, leaving 24 for the master's name. Long names that
    // agree in their first 24 characters therefore give the same link name.
    EXPECT_EQ(HandleLinkFieldName("InfDeclaracaoPrestacaoServico"), "Handle_InfDeclaracaoPrestacaoSe");
    EXPECT_EQ(HandleLinkFieldName("InfDeclaracaoPrestacaoServico").size(), 31u);
}

}  // namespace
}  // namespace kvo
