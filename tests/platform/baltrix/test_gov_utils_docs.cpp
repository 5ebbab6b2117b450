#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"

namespace kvo {
namespace {

struct DocumentCase {
    const char* document;
    bool expected;
    const char* why;
};

void ExpectVerdicts(bool (TkvoGovUtils::*check)(const std::string&) const,
                    std::initializer_list<DocumentCase> cases) {
    const TkvoGovUtils utils;
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(std::string(c.document) + ": " + c.why);
        EXPECT_EQ((utils.*check)(c.document), c.expected);
    }
}

// Check digits computed by hand with the published weights.
TEST(GovUtilsDocs, ValidateCNPJ) {
    ExpectVerdicts(&TkvoGovUtils::ValidateCNPJ, {
        {"11.222.333/0001-81", true, "masked"},
        {"11222333000181", true, "plain"},
        {" 11.222.333/0001-81 ", true, "blanks around"},
        {"11.444.777/0001-61", true, "another"},
        {"11.222.333/0005-05", true, "first digit from remainder 0"},
        {"11.222.333/0014-04", true, "first digit from remainder 1"},
        {"11.222.333/0001-82", false, "second digit wrong"},
        {"11.222.333/0001-71", false, "first digit wrong"},
        {"00.000.000/0000-00", false, "one digit repeated passes modulo 11 but is invalid"},
        {"1122233300018", false, "13 digits"},
        {"112223330001811", false, "15 digits"},
        {"12.ABC.345/01DE-35", false, "alphanumeric is not a numeric CNPJ"},
        {"11 222 333 0001 81", false, "blank is not a mask character"},
        {"", false, "empty"},
    });
}

TEST(GovUtilsDocs, ValidateCPF) {
    ExpectVerdicts(&TkvoGovUtils::ValidateCPF, {
        {"529.982.247-25", true, "masked"},
        {"52998224725", true, "plain"},
        {"111.444.777-35", true, "another"},
        {"123.456.789-09", true, "first digit from remainder below 2"},
        {"529.982.247-26", false, "second digit wrong"},
        {"529.982.247-15", false, "first digit wrong"},
        {"111.111.111-11", false, "one digit repeated passes modulo 11 but is invalid"},
        {"000.000.000-00", false, "zeros"},
        {"5299822472", false, "10 digits"},
        {"529982247255", false, "12 digits"},
        {"11.222.333/0001-81", false, "a CNPJ"},
        {"", false, "empty"},
    });
}

TEST(GovUtilsDocs, IsCNPJAlfanumerico) {
    ExpectVerdicts(&TkvoGovUtils::IsCNPJAlfanumerico, {
        {"12.ABC.345/01DE-35", true, "published example"},
        {"12ABC34501DE35", true, "plain"},
        {"12.abc.345/01de-35", true, "letters are upper-cased first"},
        {"12ABC345001400", true, "both digits zero (remainders 1 and 0)"},
        {"12.ABC.345/01DE-36", false, "second digit wrong"},
        {"12.ABC.345/01DE-25", false, "first digit wrong"},
        {"12ABC34501DE3", false, "13 characters"},
        {"012ABC34501DE35", false, "15 characters"},
        {"11.222.333/0001-81", false, "a numeric CNPJ has no letter"},
        {"12ABC34501DE3A", false, "check digits are numeric"},
        {"12AB@34501DE81", false, "'@' is not a letter, though its digits would fit"},
        {"", false, "empty"},
    });
}

TEST(GovUtilsDocs, NormalizarCNPJAlfanumerico) {
    const struct {
        const char* document;
        const char* expected;
    } cases[] = {
        {"12.abc.345/01de-35", "12ABC34501DE35"},
        {"ABC.345/01DE-35", "00ABC34501DE35"},
        {"1.222.333/0001-81", "01222333000181"},
        {"123456789012345", "123456789012345"},  // a longer text is not cut
    };
    const TkvoGovUtils utils;
    for (const auto& c : cases) EXPECT_EQ(utils.NormalizarCNPJAlfanumerico(c.document), c.expected);
}

TEST(GovUtilsDocs, RegexIsMatchIsCaseSensitive) {
    const TkvoGovUtils utils;
    EXPECT_TRUE(utils.RegexIsMatch("^\\d{3}$", "123"));
    EXPECT_FALSE(utils.RegexIsMatch("^\\d{3}$", "1234"));
    EXPECT_TRUE(utils.RegexIsMatch("erro", "houve um erro no lote"));
    EXPECT_FALSE(utils.RegexIsMatch("erro", "ERRO"));
}

TEST(GovUtilsDocs, RegexMatchInsensitiveMultilineReturnsTheFirstMatch) {
    const TkvoGovUtils utils;
    const std::string text = "Lote 7\nCODIGO: 42\ncodigo: 43";
    EXPECT_EQ(utils.RegexMatchInsensitiveMultiline("^codigo: \\d+$", text), "CODIGO: 42");
    EXPECT_EQ(utils.RegexMatchInsensitiveMultiline("^protocolo", text), "");
    EXPECT_THROW(utils.RegexMatchInsensitiveMultiline("(", text), rtl::ERegularExpressionError);
}

}  // namespace
}  // namespace kvo
