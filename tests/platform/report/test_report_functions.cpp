// The layout's report functions and expressions, against the values the invoices need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/report/report_data.h"
#include "platform/report/report_functions.h"
#include "platform/report/report_render.h"

namespace kvo::report {
namespace {

// ChamarFuncao takes the function's name and its arguments as text and returns text, so every row
// also fixes the separators and the number of decimals.
TEST(ReportFunctions, MoneyDatesAndTextsComeOutTheBrazilianWay) {
    struct Caso {
        std::string funcao;
        std::vector<std::string> args;
        std::string esperado;
    };
    // A piece of the SomarValores list that is no number adds nothing, so "1.000,00;x;0,5" gives
    // 1.000,50. CompareValue compares numbers, not text ("2" comes before "10"), and treats a
    // difference of 0,00000001 as equal.
    const std::vector<Caso> casos = {
        {"FormataString", {"1.234,5"}, "1.234,50"},
        {"FormataString", {"10.50"}, "1.050,00"},  // the first "." is dropped before reading
        {"FormataString", {"abc"}, "0,00"},
        {"SomarValores", {"1,50;2,25;"}, "3,75"},
        {"SomarValores", {"1.000,00;x;0,5"}, "1.000,50"},
        {"CompareValue", {"1,00000001", "1"}, "0"},
        {"CompareValue", {"2", "10"}, "-1"},
        {"CompareValue", {"10,5", "10"}, "1"},
        {"XmlCurrencyToCurrency", {"  "}, "0"},
        {"XmlCurrencyToCurrency", {"12.34"}, "12,34"},
        {"XMLTimeToDateTime", {"2024-05-10T09:30:05-03:00"}, "10/05/2024 09:30:05"},
        {"XMLTimeToDateTime", {"2024-05-10"}, "10/05/2024"},
        {"XMLTimeToDateTime", {""}, ""},
        {"DateTimeToXMLTime", {"10/05/2024 09:30:05"}, "2024-05-10T09:30:05.000"},
        {"StringReplace", {"NFS123nfs", "nfs", ""}, "123"},
        {"FileExists", {"/nao/existe"}, "false"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.funcao + "(" + (caso.args.empty() ? "" : caso.args[0]) + ")");
        EXPECT_EQ(ChamarFuncao(caso.funcao, caso.args), caso.esperado);
    }
    // A missing argument raises instead of reading as empty. Unreadable text depends on the
    // function: FormataString turns "abc" into 0,00, while XmlCurrencyToCurrency accepts blanks as
    // 0 but raises on a word.
    EXPECT_THROW(ChamarFuncao("FormataString", {}), EReportError);
    EXPECT_THROW(XmlCurrencyToCurrency("doze"), EReportError);
}

TEST(ReportExpressions, FieldsResolveByTableAndComparisonsIgnoreSurroundingBlanks) {
    // Numero is in both tables with different values, so the result shows which table answered.
    const TDados dados = {
        {"DadosImpressao", {"Numero", "Valor"}, {{{"7", "1500.00"}, {}}}},
        {"Config", {"Ambiente", "Numero"}, {{{"2", "config"}, {}}}},
    };
    struct Caso {
        std::string expressao, esperado;
    };
    // In the last row the inner call must run first: it turns 1500.00 into a comma decimal, which
    // FormataString then groups. Given 1500.00 directly, FormataString would drop the point and
    // read 150000.
    const std::vector<Caso> casos = {
        {"Numero", "7"},  // the first table that has the field
        {"Config.Numero", "config"},
        {"Config.Ambiente = '2'", "true"},
        {"Config.Ambiente <> '2'", "false"},
        {"'a''b' + Numero", "a'b7"},
        {"FormataString(XmlCurrencyToCurrency(Valor))", "1.500,00"},
    };
    for (const Caso& caso : casos) EXPECT_EQ(AvaliarExpressao(caso.expressao, dados), caso.esperado) << caso.expressao;
    // Outra.Numero fails although other tables have Numero, because a qualified name does not fall
    // back to them.
    for (const char* errada : {"Desconhecido", "Config.Desconhecido", "Outra.Numero", "Nada(1)", "Numero ="})
        EXPECT_THROW(AvaliarExpressao(errada, dados), EReportError) << errada;
}

}  // namespace
}  // namespace kvo::report
