#include "platform/dataset/clientdataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/errors.h"

namespace kvo::dataset {
namespace {

using Texts = std::vector<std::string>;

// A table of items: Id (whole number), Nome (text of 10) and Grupo (text), the link to a
// master in the master-detail tests.
class Items : public ::testing::Test {
protected:
    void SetUp() override {
        items_.CreateField<TIntegerField>("Id");
        items_.CreateField<TStringField>("Nome", 10);
        items_.CreateField<TStringField>("Grupo", 10);
        items_.CreateDataSet();
    }
    void Add(TClientDataSet& ds, const Texts& values) {
        ds.Append();
        for (size_t i = 0; i < values.size(); ++i) ds.Fields(static_cast<int>(i)).SetAsString(values[i]);
        ds.Post();
    }
    // The given field of every record shown, walking from the first.
    static Texts Column(TClientDataSet& ds, const char* field) {
        Texts out;
        for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).AsString());
        return out;
    }
    template <class E>
    static std::string ErrorOf(const std::function<void()>& op) {
        try {
            op();
        } catch (const E& e) {
            return e.what();
        }
        return "no exception";
    }

    TClientDataSet items_{"Itens"};
};

TEST_F(Items, FieldLookupIgnoresCaseAndNamesTheDataSetWhenMissing) {
    EXPECT_EQ(&items_.FieldByName("NOME"), &items_.Fields(1));
    EXPECT_EQ(items_.FindField("nome")->Index(), 1);
    EXPECT_EQ(items_.FindField("Preco"), nullptr);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items_.FieldByName("Preco"); }),
              "Itens: Field 'Preco' not found");
    EXPECT_EQ(items_.FieldDefs().IndexOf("grupo"), 2);

    TClientDataSet accents;
    TField& descricao = accents.CreateField<TStringField>("Descrição");
    EXPECT_EQ(accents.FindField("DESCRIÇÃO"), &descricao) << "Latin-1 letters fold too";
    descricao.SetFieldName("Resumo");
    EXPECT_EQ(accents.FindField("descrição"), nullptr);
    EXPECT_EQ(accents.FindField("RESUMO"), &descricao);
    EXPECT_EQ(descricao.Name(), "Descrição") << "the component name stays";
}

TEST_F(Items, StructureErrors) {
    TClientDataSet fresh;
    fresh.CreateField<TStringField>("Valor");
    struct Case {
        const char* what;
        std::function<void()> op;
        const char* message;
    };
    const Case componentErrors[] = {
        {"not an identifier", [&] { fresh.CreateField<TStringField>("Valor-Total"); },
         "'Valor-Total' is not a valid component name"},
        {"starts with a digit", [&] { fresh.CreateField<TStringField>("1Valor"); },
         "'1Valor' is not a valid component name"},
        {"same name in other case", [&] { fresh.CreateField<TStringField>("VALOR"); },
         "A component named VALOR already exists"},
    };
    for (const Case& c : componentErrors) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorOf<EComponentError>(c.op), c.message);
    }
    EXPECT_EQ(fresh.FieldCount(), 1);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items_.CreateField<TStringField>("Extra"); }),
              "Itens: Cannot perform this operation on an open dataset");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items_.Fields(0).SetSize(4); }),
              "Itens: Cannot perform this operation on an open dataset");
    EXPECT_EQ(ErrorOf<EComponentError>([] { TClientDataSet bad("a b"); }),
              "'a b' is not a valid component name");
    EXPECT_TRUE(IsValidIdent("Ação_1"));
}

TEST_F(Items, ValuesAreConvertedToTheFieldKind) {
    TClientDataSet kinds;
    kinds.CreateField<TStringField>("Texto", 5);
    kinds.CreateField<TMemoField>("Memo");
    kinds.CreateField<TIntegerField>("Inteiro");
    kinds.CreateField<TCurrencyField>("Valor");
    kinds.CreateField<TDateTimeField>("Data");
    kinds.CreateDataSet();
    kinds.Append();
    struct Case {
        const char* field;
        TFieldValue given;
        std::string text;
        bool null;
    };
    const std::string longText(600, 'x');
    const Case cases[] = {
        {"Texto", std::string("açúcar"), "açúca", false},  // cut to 5 code points
        {"Texto", std::string(""), "", true},
        {"Texto", 42LL, "42", false},
        {"Memo", longText, longText, false},
        {"Inteiro", std::string(" 17"), "17", false},
        {"Inteiro", 2.6, "3", false},
        {"Inteiro", std::string(""), "", true},
        {"Valor", std::string("1234,5"), "1234,5", false},
        {"Valor", 3LL, "3", false},
        {"Data", std::string("05/03/2024 14:07:09"), "05/03/2024 14:07:09", false},
        {"Data", std::string("05/03/2024"), "05/03/2024", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.text);
        TField& f = kinds.FieldByName(c.field);
        f.SetValue(c.given);
        EXPECT_EQ(f.AsString(), c.text);
        EXPECT_EQ(f.IsNull(), c.null);
    }
    EXPECT_EQ(kinds.FieldByName("Valor").AsFloat(), 3.0);
    kinds.FieldByName("Inteiro").Clear();
    EXPECT_EQ(kinds.FieldByName("Inteiro").AsInteger(), 0);

    EXPECT_EQ(ErrorOf<rtl::EConvertError>([&] { kinds.FieldByName("Inteiro").SetAsString("12a"); }),
              "'12a' is not a valid integer value");
    EXPECT_EQ(ErrorOf<rtl::EConvertError>([&] { kinds.FieldByName("Inteiro").SetValue(5000000000LL); }),
              "'5000000000' is not a valid integer value");
    EXPECT_TRUE(kinds.FieldByName("Inteiro").IsNull()) << "a refused value is not stored";
}

TEST_F(Items, ValidateSeesTheNewValueAndMayRefuseIt) {
    TField& nome = items_.FieldByName("Nome");
    std::string seen;
    nome.SetOnValidate([&](TField& f) {
        seen = f.AsString();
        if (f.AsString() == "proibido") throw rtl::EConvertError("recusado");
    });
    items_.Append();
    nome.SetAsString("aceito");
    EXPECT_EQ(seen, "aceito");
    EXPECT_THROW(nome.SetAsString("proibido"), rtl::EConvertError);
    EXPECT_EQ(seen, "proibido");
    EXPECT_EQ(nome.AsString(), "aceito");
}

TEST_F(Items, StateRules) {
    EXPECT_EQ(items_.State(), dsBrowse);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items_.Post(); }), "Itens: Dataset not in edit or insert mode");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items_.Edit(); }),
              "Itens: Cannot perform this operation on an empty dataset");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items_.Delete(); }),
              "Itens: Cannot perform this operation on an empty dataset");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items_.FieldByName("Nome").SetAsString("x"); }),
              "Itens: Dataset not in edit or insert mode");
    items_.Cancel();  // nothing pending: nothing happens
    EXPECT_EQ(items_.State(), dsBrowse);

    TClientDataSet closed("Fechado");
    closed.CreateField<TStringField>("A");
    EXPECT_EQ(closed.State(), dsInactive);
    EXPECT_TRUE(closed.FieldByName("A").IsNull());
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { closed.Append(); }),
              "Fechado: Cannot perform this operation on a closed dataset");
}

TEST_F(Items, EditingKeepsOrCancelsChanges) {
    Add(items_, {"1", "a"});
    Add(items_, {"2", "b"});
    items_.First();
    items_.Edit();
    items_.FieldByName("Nome").SetAsString("A");
    EXPECT_TRUE(items_.Modified());
    items_.Cancel();
    EXPECT_EQ(items_.FieldByName("Nome").AsString(), "a");
    items_.Edit();
    items_.FieldByName("Nome").SetAsString("A");
    items_.Post();
    EXPECT_EQ(Column(items_, "Nome"), (Texts{"A", "b"}));

    items_.Last();
    items_.Append();
    items_.FieldByName("Nome").SetAsString("c");
    items_.Cancel();
    EXPECT_EQ(items_.RecordCount(), 2);
    EXPECT_EQ(items_.RecNo(), 2) << "the cursor is back where it was";
}

TEST_F(Items, HooksRunInOrder) {
    std::vector<std::string> log;
    auto note = [&](const char* what) { return [&log, what](TClientDataSet&) { log.push_back(what); }; };
    items_.SetBeforeInsert(note("BeforeInsert"));
    items_.SetOnNewRecord(note("OnNewRecord"));
    items_.SetAfterInsert(note("AfterInsert"));
    items_.SetBeforeEdit(note("BeforeEdit"));
    items_.SetAfterEdit(note("AfterEdit"));
    items_.SetBeforePost(note("BeforePost"));
    items_.SetAfterPost(note("AfterPost"));
    items_.SetBeforeCancel(note("BeforeCancel"));
    items_.SetAfterCancel(note("AfterCancel"));
    items_.SetBeforeDelete(note("BeforeDelete"));
    items_.SetAfterDelete(note("AfterDelete"));
    struct Step {
        const char* what;
        std::function<void()> op;
        std::vector<std::string> hooks;
    };
    const Step steps[] = {
        {"append", [&] { items_.Append(); }, {"BeforeInsert", "OnNewRecord", "AfterInsert"}},
        {"post", [&] { items_.Post(); }, {"BeforePost", "AfterPost"}},
        {"edit", [&] { items_.Edit(); }, {"BeforeEdit", "AfterEdit"}},
        {"cancel", [&] { items_.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
        {"insert", [&] { items_.Insert(); }, {"BeforeInsert", "OnNewRecord", "AfterInsert"}},
        // An insert nobody changed is dropped when the cursor moves.
        {"move while inserting", [&] { items_.First(); }, {"BeforeCancel", "AfterCancel"}},
        {"delete", [&] { items_.Delete(); }, {"BeforeDelete", "AfterDelete"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        log.clear();
        s.op();
        EXPECT_EQ(log, s.hooks);
    }
}

TEST_F(Items, AHookThatRaisesStopsTheOperation) {
    items_.SetBeforePost([](TClientDataSet&) { throw rtl::EConvertError("não"); });
    items_.Append();
    EXPECT_THROW(items_.Post(), rtl::EConvertError);
    EXPECT_EQ(items_.State(), dsInsert);
    items_.Cancel();

    items_.SetBeforePost(nullptr);
    items_.SetOnNewRecord([](TClientDataSet&) { throw rtl::EConvertError("não"); });
    EXPECT_THROW(items_.Append(), rtl::EConvertError);
    EXPECT_EQ(items_.State(), dsBrowse);
    EXPECT_TRUE(items_.IsEmpty());
}

TEST_F(Items, NavigationFlags) {
    EXPECT_TRUE(items_.Bof());
    EXPECT_TRUE(items_.Eof());
    EXPECT_TRUE(items_.IsEmpty());
    EXPECT_EQ(items_.RecNo(), 0);
    for (const char* id : {"1", "2", "3"}) Add(items_, {id});
    items_.First();
    EXPECT_TRUE(items_.Bof());
    EXPECT_FALSE(items_.Eof());
    items_.Prior();
    EXPECT_TRUE(items_.Bof());
    EXPECT_EQ(items_.RecNo(), 1);
    items_.Last();
    EXPECT_TRUE(items_.Eof());
    EXPECT_EQ(items_.RecNo(), 3);
    items_.Next();
    EXPECT_TRUE(items_.Eof());
    EXPECT_EQ(items_.FieldByName("Id").AsInteger(), 3);
    items_.Prior();
    EXPECT_FALSE(items_.Eof());
    EXPECT_EQ(items_.RecNo(), 2);
    EXPECT_EQ(items_.RecordCount(), 3);
}

TEST_F(Items, InsertGoesBeforeTheCurrentRecordAndDeleteKeepsThePosition) {
    for (const char* id : {"1", "3"}) Add(items_, {id});
    items_.Last();
    items_.Insert();
    items_.FieldByName("Id").SetAsInteger(2);
    items_.Post();
    EXPECT_EQ(items_.RecNo(), 2);
    EXPECT_EQ(Column(items_, "Id"), (Texts{"1", "2", "3"}));

    items_.First();
    items_.Next();
    items_.Delete();
    EXPECT_EQ(items_.FieldByName("Id").AsInteger(), 3);
    items_.Delete();
    EXPECT_EQ(items_.FieldByName("Id").AsInteger(), 1) << "deleting the last moves to the new last";
    Add(items_, {"4"});  // a freed slot is reused without showing old values
    EXPECT_EQ(Column(items_, "Id"), (Texts{"1", "4"}));
    items_.Last();
    EXPECT_TRUE(items_.FieldByName("Nome").IsNull());
}

TEST_F(Items, LocateOnSeveralFields) {
    Add(items_, {"1", "Ana", "A"});
    Add(items_, {"2", "Ana", "B"});
    Add(items_, {"3", "anabela", "B"});
    struct Case {
        Texts values;
        TLocateOptions options;
        int id;  // 0: not found
    };
    const Case cases[] = {
        {{"Ana", "B"}, 0, 2},
        {{"ANA", "B"}, 0, 0},
        {{"ANA", "B"}, loCaseInsensitive, 2},
        {{"Anab", "B"}, 0, 0},
        {{"ana", "B"}, loPartialKey, 3},
        {{"ANAB", "b"}, loPartialKey | loCaseInsensitive, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values[0] + ";" + c.values[1]);
        items_.First();
        EXPECT_EQ(items_.Locate("Nome;Grupo", c.values, c.options), c.id != 0);
        EXPECT_EQ(items_.FieldByName("Id").AsInteger(), c.id != 0 ? c.id : 1) << "not found: stays";
    }
    EXPECT_THROW(items_.Locate("Nome;Grupo", {"Ana"}), EDatabaseError);
}

TEST_F(Items, FilterShowsOnlyAcceptedRecords) {
    Add(items_, {"1", "a", "A"});
    Add(items_, {"2", "b", "B"});
    Add(items_, {"3", "c", "A"});
    TField& grupo = items_.FieldByName("Grupo");
    std::vector<TDataSetState> statesSeen;
    items_.SetOnFilterRecord([&](TClientDataSet& ds) {
        statesSeen.push_back(ds.State());
        return grupo.AsString() == "A";
    });
    items_.SetFiltered(true);
    EXPECT_EQ(Column(items_, "Id"), (Texts{"1", "3"}));
    EXPECT_EQ(statesSeen.front(), dsFilter);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] {
                  items_.SetOnFilterRecord([&](TClientDataSet&) {
                      grupo.SetAsString("X");
                      return true;
                  });
              }),
              "Itens: Dataset not in edit or insert mode");
    items_.SetOnFilterRecord([&](TClientDataSet&) { return grupo.AsString() == "A"; });

    // A record posted outside the filter leaves the view.
    items_.First();
    items_.Edit();
    grupo.SetAsString("B");
    items_.Post();
    EXPECT_EQ(Column(items_, "Id"), (Texts{"3"}));

    items_.SetFiltered(false);
    EXPECT_EQ(Column(items_, "Id"), (Texts{"1", "2", "3"}));
}

TEST_F(Items, AFailingFilterLeavesTheViewAsItWas) {
    Add(items_, {"1", "a", "A"});
    Add(items_, {"2", "b", "B"});
    items_.SetOnFilterRecord([](TClientDataSet& ds) {
        if (ds.FieldByName("Id").AsInteger() == 2) throw rtl::EConvertError("filtro");
        return true;
    });
    EXPECT_THROW(items_.SetFiltered(true), rtl::EConvertError);
    EXPECT_FALSE(items_.Filtered());
    EXPECT_EQ(Column(items_, "Id"), (Texts{"1", "2"}));
}

TEST_F(Items, EmptyDataSetDropsPendingAndAllRecords) {
    Add(items_, {"1"});
    items_.Append();
    items_.FieldByName("Id").SetAsInteger(2);
    items_.EmptyDataSet();
    EXPECT_EQ(items_.State(), dsBrowse);
    EXPECT_TRUE(items_.IsEmpty());
    Add(items_, {"3"});
    EXPECT_EQ(Column(items_, "Id"), (Texts{"3"}));
}

TEST(ClientDataSetDefs, FieldsFromDefinitions) {
    TClientDataSet ds;
    ds.FieldDefs().Add("Nome", ftWideString, 30);
    ds.FieldDefs().Add("Qtd", ftSmallint);
    ds.FieldDefs().Add("Preco", ftBCD);
    ds.FieldDefs().Add("Quando", ftTimeStamp);
    ds.FieldDefs().Add("Texto", ftFmtMemo);
    ds.CreateDataSet();
    ASSERT_EQ(ds.FieldCount(), 5);
    EXPECT_NE(dynamic_cast<TStringField*>(&ds.Fields(0)), nullptr);
    EXPECT_EQ(ds.Fields(0).Size(), 30);
    EXPECT_NE(dynamic_cast<TIntegerField*>(&ds.Fields(1)), nullptr);
    EXPECT_NE(dynamic_cast<TCurrencyField*>(&ds.Fields(2)), nullptr);
    EXPECT_NE(dynamic_cast<TDateTimeField*>(&ds.Fields(3)), nullptr);
    EXPECT_NE(dynamic_cast<TMemoField*>(&ds.Fields(4)), nullptr);
    EXPECT_EQ(ds.Fields(0).Name(), "") << "fields made from definitions have no component name";

    TClientDataSet bad("Ruim");
    bad.FieldDefs().Add("Nome", ftString, 10);
    bad.FieldDefs().Add("Flag", ftBoolean);
    EXPECT_THROW(bad.CreateDataSet(), EDatabaseError);
    EXPECT_EQ(bad.FieldCount(), 0);
    EXPECT_EQ(bad.State(), dsInactive);

    TClientDataSet twice;
    twice.FieldDefs().Add("A", ftString, 10);
    twice.FieldDefs().Add("a", ftString, 10);
    EXPECT_THROW(twice.CreateDataSet(), EDatabaseError);
    EXPECT_EQ(twice.FieldCount(), 0) << "no half-built field list";
}

// Orders (master, key Numero) and their lines (detail, linked by Pedido).
class OrdersAndLines : public Items {
protected:
    void SetUp() override {
        Items::SetUp();
        orders_.CreateField<TIntegerField>("Numero");
        orders_.CreateField<TStringField>("Cliente");
        orders_.CreateDataSet();
        lines_.CreateField<TIntegerField>("Pedido");
        lines_.CreateField<TStringField>("Produto");
        lines_.SetIndexFieldNames("Pedido");
        lines_.CreateDataSet();
        lines_.SetMasterSource(&orders_.DataSource());
        lines_.SetMasterFields("Numero");
    }
    void AddOrder(int numero, const Texts& products) {
        orders_.Append();
        orders_.FieldByName("Numero").SetAsInteger(numero);
        orders_.Post();
        for (const std::string& p : products) {
            lines_.Append();
            lines_.FieldByName("Produto").SetAsString(p);
            lines_.Post();
        }
    }
    TClientDataSet orders_{"Pedidos"};
    TClientDataSet lines_{"Linhas"};
};

TEST_F(OrdersAndLines, DetailFollowsTheMastersCurrentRecord) {
    AddOrder(10, {"lápis", "caneta"});
    AddOrder(20, {"papel"});
    AddOrder(30, {});
    orders_.First();
    EXPECT_EQ(Column(lines_, "Produto"), (Texts{"lápis", "caneta"}));
    EXPECT_EQ(Column(lines_, "Pedido"), (Texts{"10", "10"})) << "new lines got the master's key";
    orders_.Next();
    EXPECT_EQ(lines_.RecordCount(), 1);
    EXPECT_EQ(lines_.FieldByName("Produto").AsString(), "papel");
    orders_.Next();
    EXPECT_TRUE(lines_.IsEmpty());
    ASSERT_TRUE(orders_.Locate("Numero", {"10"}));
    EXPECT_EQ(lines_.RecordCount(), 2);
    EXPECT_TRUE(lines_.Bof()) << "moving the master puts the detail on its first record";
}

TEST_F(OrdersAndLines, EditingTheLinkMovesALineToAnotherMaster) {
    AddOrder(10, {"lápis", "caneta"});
    AddOrder(20, {});
    orders_.First();
    lines_.First();
    lines_.Edit();
    lines_.FieldByName("Pedido").SetAsInteger(20);
    lines_.Post();
    EXPECT_EQ(Column(lines_, "Produto"), (Texts{"caneta"}));
    orders_.Last();
    EXPECT_EQ(Column(lines_, "Produto"), (Texts{"lápis"}));
}

TEST_F(OrdersAndLines, PendingDetailIsResolvedBeforeTheMasterMoves) {
    AddOrder(10, {});
    AddOrder(20, {});
    orders_.First();
    lines_.Append();
    lines_.FieldByName("Produto").SetAsString("clipe");
    orders_.Next();  // the assigned line is posted under order 10
    EXPECT_EQ(lines_.State(), dsBrowse);
    lines_.Append();  // nothing assigned: dropped
    orders_.Prior();
    EXPECT_EQ(Column(lines_, "Produto"), (Texts{"clipe"}));
    orders_.Last();
    EXPECT_TRUE(lines_.IsEmpty());

    orders_.Edit();
    lines_.Append();
    lines_.FieldByName("Produto").SetAsString("grampo");
    orders_.Cancel();  // the master's change is given up, and the detail's with it
    EXPECT_EQ(lines_.State(), dsBrowse);
    EXPECT_TRUE(lines_.IsEmpty());
}

TEST_F(OrdersAndLines, ANewMasterKeyIsFollowedWhileTheMasterIsInserting) {
    AddOrder(10, {"lápis"});
    orders_.Append();
    EXPECT_TRUE(lines_.IsEmpty()) << "an inserting master without key has no lines";
    orders_.FieldByName("Numero").SetAsInteger(10);
    EXPECT_EQ(lines_.RecordCount(), 1);
    orders_.FieldByName("Numero").SetAsInteger(11);
    lines_.Append();
    lines_.FieldByName("Produto").SetAsString("régua");
    lines_.Post();
    orders_.Post();
    EXPECT_EQ(Column(lines_, "Pedido"), (Texts{"11"}));
}

TEST_F(OrdersAndLines, EmptyingTheDetailRemovesHiddenRecordsToo) {
    AddOrder(10, {"lápis"});
    AddOrder(20, {"papel"});
    lines_.EmptyDataSet();
    orders_.First();
    EXPECT_TRUE(lines_.IsEmpty());
}

TEST_F(OrdersAndLines, LinkSetUpErrors) {
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { orders_.SetMasterSource(&lines_.DataSource()); }),
              "Pedidos: Circular datalinks are not allowed");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { lines_.SetMasterFields("Numero;Cliente"); }),
              "Linhas: Master fields and index field names do not match");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { lines_.SetIndexFieldNames("Quantidade"); }),
              "Linhas: Field 'Quantidade' not found");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { lines_.SetIndexFieldNames("Pedido;Produto"); }),
              "Linhas: Master fields and index field names do not match");
    AddOrder(10, {"lápis"});
    AddOrder(20, {});
    orders_.First();
    EXPECT_EQ(Column(lines_, "Produto"), (Texts{"lápis"})) << "the link is as it was";

    TClientDataSet unindexed("SemIndice");
    unindexed.CreateField<TIntegerField>("Pedido");
    unindexed.SetMasterSource(&orders_.DataSource());
    unindexed.SetMasterFields("Numero");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { unindexed.CreateDataSet(); }),
              "SemIndice: Master fields and index field names do not match");
    EXPECT_FALSE(unindexed.Active());
}

TEST_F(OrdersAndLines, ADetailOutlivingItsMasterShowsAllRecords) {
    auto master = std::make_unique<TClientDataSet>("Outro");
    master->CreateField<TIntegerField>("Numero");
    master->CreateDataSet();
    AddOrder(10, {"lápis"});
    AddOrder(20, {"papel"});
    lines_.SetMasterSource(&master->DataSource());
    EXPECT_TRUE(lines_.IsEmpty());
    master.reset();
    EXPECT_EQ(lines_.MasterSource(), nullptr);
    EXPECT_EQ(Column(lines_, "Produto"), (Texts{"lápis", "papel"}));
}

}  // namespace
}  // namespace kvo::dataset
