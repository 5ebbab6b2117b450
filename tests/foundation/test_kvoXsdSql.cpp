// SQL statements of an XSD model: the load query with its paging, filter, function form and
// sub-queries, the save and delete statements, literals, refused names, and the copier of
// ordinary datasets.
#include "foundation/kvoXsdSql.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/xsd_model_fixture.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/fields.h"

namespace kvo::testing {
namespace {

// Lote (the document) holds repeating Rps, each with repeating Servico.
const std::string kLote =
    "<xsd:element name=\"Lote\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"Rps\" type=\"TRps\" maxOccurs=\"unbounded\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element>"
    "<xsd:complexType name=\"TRps\"><xsd:sequence>"
    "<xsd:element name=\"Numero\" type=\"xsd:string\"/>"
    "<xsd:element name=\"Quantidade\" type=\"xsd:integer\" minOccurs=\"0\"/>"
    "<xsd:element name=\"Data\" type=\"xsd:dateTime\" minOccurs=\"0\"/>"
    "<xsd:element name=\"Servico\" type=\"TServico\" maxOccurs=\"unbounded\"/>"
    "</xsd:sequence></xsd:complexType>"
    "<xsd:complexType name=\"TServico\"><xsd:sequence>"
    "<xsd:element name=\"Codigo\" type=\"xsd:string\"/>"
    "<xsd:element name=\"Valor\" type=\"xsd:string\"/>"
    "</xsd:sequence></xsd:complexType>";


// The fields come out in schema order, qualified with the quoted dataset name. The repeating
// Servico is a dataset of its own, so it leaves no column here.
const std::string kSelectRps = "SELECT \"Rps\".Numero,\"Rps\".Quantidade,\"Rps\".Data FROM \"Rps\"";

class XsdSql : public XsdModelTest {
protected:
    void SetUp() override {
        XsdModelTest::SetUp();
        // The factory gets the address of options_, so a test can change the options between two
        // calls and the next query follows them.
        factory_.SetOptions(&options_);
    }
    // The Rps record being edited, with its handle set to aHandle (0: none).
    TKvoXSDClientDataSet& Rps(int aHandle, const FieldValues& aValues) {
        TKvoXSDClientDataSet& rps = DataSet("Rps");
        // The record stays pending, as nothing here posts it. A caller that asks for another
        // record cancels this one first.
        rps.Append();
        for (const auto& [name, value] : aValues) rps.FieldByName(name).SetAsString(value);
        // The handle decides the statement: with a null one GetSaveQuery inserts and
        // GetDeleteQuery returns an empty text, with a number both address that row.
        if (aHandle == 0)
            rps.FieldByName("Handle").Clear();
        else
            rps.FieldByName("Handle").SetAsInteger(aHandle);
        return rps;
    }

    // Declared before factory_, so it is destroyed after the factory that points to it.
    TkvoConvertSQLOptions options_;
    TkvoSQLFactory factory_;
};

TEST_F(XsdSql, TheLoadQueryReadsTheFirstDatasetBelowTheDocument) {
    Generate(kLote, "Lote");
    struct Caso {
        const char* filtro;
        const char* ordem;
        int inicio, limite;
        std::string esperado;
    };
    // A start of 20 with limit 0 gives no OFFSET, since paging depends on the limit. An empty
    // filter or order still leaves its separating blank: OFFSET alone follows three blanks, ORDER
    // BY without a filter follows two. No blank is left at the end of the statement.
    for (const Caso& c : {Caso{"", "", 20, 0, kSelectRps},
                          Caso{"", "", 20, 10, kSelectRps + "   OFFSET 20 LIMIT 10"},
                          Caso{"Numero = :N", "Numero DESC", 0, 5,
                               kSelectRps + " WHERE Numero = :N ORDER BY Numero DESC OFFSET 0 LIMIT 5"},
                          Caso{"", "Numero", 0, 0, kSelectRps + "  ORDER BY Numero"}}) {
        // All four options are set in each round, because options_ keeps the values of the
        // previous case.
        options_.SetFilter(c.filtro);
        options_.SetOrder(c.ordem);
        options_.SetStart(c.inicio);
        options_.SetLimit(c.limite);
        factory_.GetLoadQueries(model_);
        EXPECT_EQ(factory_.MainQuery(), c.esperado) << c.filtro << "|" << c.ordem << "|" << c.limite;
        EXPECT_EQ(factory_.SubQueries().Count(), 0);
    }
}

TEST_F(XsdSql, TheCallersSelectListAndTheFunctionForm) {
    Generate(kLote, "Lote");
    options_.Fields().Add("Numero");
    // An expression passes through as it stands, and the comma that ends the list is dropped, so
    // that no empty column stands before FROM.
    options_.Fields().Add("count(*) AS total,");
    factory_.GetLoadQueries(model_);
    EXPECT_EQ(factory_.MainQuery(), "SELECT Numero,count(*) AS total FROM \"Rps\"");

    // In the function form the filter "1, 'x'" becomes the argument list instead of a WHERE
    // clause, FROM disappears and the order is still appended.
    options_.SetIsFunction(true);
    options_.SetFilter("1, 'x'");
    options_.SetOrder("Numero");
    // Servico is a valid relationship that would get a sub-query in the table form, so the count
    // of 0 below is due to the function form alone.
    options_.Relationships().Add("Servico");
    factory_.GetLoadQueries(model_);
    EXPECT_EQ(factory_.MainQuery(), "SELECT Rps(1, 'x') as Numero,count(*) AS total ORDER BY Numero");
    EXPECT_EQ(factory_.SubQueries().Count(), 0);
}

TEST_F(XsdSql, RelatedDatasetsGetSubQueriesOnTheMasterHandle) {
    Generate(kLote, "Lote");
    // The part after "=" is the select list, and without it the query reads "*". The dataset is
    // found whatever the case, but the entry keeps the caller's spelling, so "Servico" and
    // "servico" give two entries. An unknown name and the document itself are passed over without
    // an error.
    for (const char* linha : {"Servico=Codigo,Valor", "servico", "Inexistente=x", "Lote"})
        options_.Relationships().Add(linha);
    factory_.GetLoadQueries(model_);
    EXPECT_EQ(factory_.SubQueries().Text(),
              "Servico=SELECT Codigo,Valor FROM \"Servico\" WHERE Handle_Rps = :MASTER_HANDLE\r\n"
              "servico=SELECT * FROM \"Servico\" WHERE Handle_Rps = :MASTER_HANDLE\r\n");

    // A and B list each other, so B has no single master column to filter on; its sub-query goes
    // through the pairs in A_B instead.
    Generate(testing::kAssociationBody, "R");
    // The options outlive the regenerated model, so the four lines of the first part have to go.
    options_.Relationships().Clear();
    options_.Relationships().Add("B");
    factory_.GetLoadQueries(model_);
    EXPECT_EQ(factory_.MainQuery(), "SELECT \"A\".x FROM \"A\"");
    EXPECT_EQ(factory_.SubQueries().Text(),
              "B=SELECT * FROM \"B\" WHERE handle IN (SELECT handle_B FROM \"A_B\" WHERE handle_A = "
              ":MASTER_HANDLE)\r\n");
}

TEST_F(XsdSql, SaveAndDeleteStatementsOfARecord) {
    Generate(kLote, "Lote");
    // The quote inside the text is doubled, and the two fields without a value are written as NULL
    // rather than left out.
    TKvoXSDClientDataSet& novo = Rps(0, {{"Numero", "O'Brien"}});
    EXPECT_EQ(factory_.GetSaveQuery(novo),
              "INSERT INTO \"Rps\" (Numero,Quantidade,Data) VALUES ('O''Brien',NULL,NULL) RETURNING HANDLE;\r\n");
    // A record without a handle was never stored, so there is nothing to delete.
    EXPECT_EQ(factory_.GetDeleteQuery(novo, "Lote"), "");
    novo.Cancel();

    // The literal is split before each backslash, and each such piece is an escape string with the
    // backslash doubled: C:\x\y becomes three pieces joined by ||. The blank Data counts as no
    // value and gives NULL.
    TKvoXSDClientDataSet& gravado = Rps(7, {{"Numero", "C:\\x\\y"}, {"Quantidade", "3"}, {"Data", " "}});
    EXPECT_EQ(factory_.GetSaveQuery(gravado),
              "UPDATE \"Rps\" SET Numero='C:'||E'\\\\x'||E'\\\\y',Quantidade='3',Data=NULL WHERE HANDLE = 7;\r\n");
    EXPECT_EQ(factory_.GetDeleteQuery(gravado, "Lote"), "DELETE FROM \"Rps\" WHERE HANDLE = 7;\r\n");
    gravado.Cancel();
}

TEST_F(XsdSql, AnAssociationStoresItsPairOnceAndDeletesThePairsOfTheMainRecord) {
    Generate(testing::kAssociationBody, "R");
    // No record is appended: the statements of an association carry its handles as named
    // parameters, not as values.
    const TKvoXSDClientDataSet& par = DataSet("A_B");
    // When the pair is already stored the SELECT yields no row, so nothing is inserted and
    // RETURNING gives no handle.
    EXPECT_EQ(factory_.GetSaveQuery(par),
              "INSERT INTO \"A_B\" (HANDLE_A,HANDLE_B) SELECT :HANDLE_A,:HANDLE_B WHERE NOT EXISTS "
              "(SELECT handle FROM \"A_B\" WHERE HANDLE_A=:HANDLE_A AND HANDLE_B=:HANDLE_B) RETURNING HANDLE;\r\n");
    // The second argument picks the handle column. With "A" the pairs of that A go, whichever B
    // they point to.
    EXPECT_EQ(factory_.GetDeleteQuery(par, "A"), "DELETE FROM \"A_B\" WHERE HANDLE_A = :HANDLE_A;\r\n");
}

TEST_F(XsdSql, NamesThatAreNoPlainIdentifiersAndMissingInputsAreRefused) {
    // A field name from a mapping file can be any text.
    model_.SetOnBeforeCreateNewDataSet([](TKvoXSDClientDataSet& aDataSet) {
        // The handler runs while the datasets are being created, so it is set before Generate.
        // Copied unchecked into a statement, this name would end an assignment and comment out the
        // rest.
        if (aDataSet.Name() == "Rps") aDataSet.FieldByName("Numero").SetFieldName("Numero=1;--");
    });
    Generate(kLote, "Lote");
    const std::string recusa = "Nome inválido para SQL: \"Numero=1;--\"";
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { factory_.GetLoadQueries(model_); }), recusa);
    // Handle 7 leads to the UPDATE form, which has to check the field names as the load query
    // does.
    TKvoXSDClientDataSet& rps = Rps(7, {});
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { factory_.GetSaveQuery(rps); }), recusa);
    rps.Cancel();

    // The handler only touches Rps, so this model has plain names; the refused one comes from the
    // caller's argument.
    Generate(testing::kAssociationBody, "R");
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { factory_.GetDeleteQuery(DataSet("A_B"), "A\" OR 1=1"); }),
              "Nome inválido para SQL: \"A\" OR 1=1\"");

    // Without CreateXsdDataSet the model has no main dataset to build a query from.
    TkvoCustomXsdDataset vazio;
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { factory_.GetLoadQueries(vazio); }),
              "Não foi encontrado o dataset para geração de SQL");
    // SetOptions is not called on this factory, so the missing options are what it reports.
    TkvoSQLFactory semOpcoes;
    EXPECT_EQ(MessageOf<EkvoXSDException>([&] { semOpcoes.GetLoadQueries(model_); }),
              "Opções de conversão de SQL estão vazias");
}

TEST_F(XsdSql, TheCopierAddsOneRecordPerSourceRecordWithAValueForTheModel) {
    Generate(kLote, "Lote");
    dataset::TClientDataSet origem("rps");
    // NUMERO matches the model's Numero despite the case, while Outro has no counterpart there.
    origem.CreateField<dataset::TStringField>("NUMERO", 20);
    origem.CreateField<dataset::TStringField>("Outro", 20);
    origem.CreateDataSet();
    // The second record has a value only in Outro, so it adds nothing to the model: three source
    // records give "1;2;".
    for (const auto& [numero, outro] : {std::pair{"1", ""}, std::pair{"", "so outro"}, std::pair{"2", "x"}}) {
        origem.Append();
        if (*numero != '\0') origem.FieldByName("NUMERO").SetAsString(numero);
        if (*outro != '\0') origem.FieldByName("Outro").SetAsString(outro);
        origem.Post();
    }

    auto copiador = TkvoConvertFactory::GetActionFactory(ftDatabase, &model_);
    copiador->LoadFromDataset(origem);

    TKvoXSDClientDataSet& rps = DataSet("Rps");
    // Browse state shows that the copier posted its last record and left none pending.
    EXPECT_EQ(rps.State(), dataset::dsBrowse);
    std::string numeros;
    for (rps.First(); !rps.Eof(); rps.Next()) numeros += rps.FieldByName("Numero").AsString() + ";";
    EXPECT_EQ(numeros, "1;2;");
    // This copier takes its data from a dataset handed to it, and refuses PopulaDataSet even after
    // a successful load.
    EXPECT_THROW(copiador->PopulaDataSet(), EkvoXSDException);
}

}  // namespace
}  // namespace kvo::testing
