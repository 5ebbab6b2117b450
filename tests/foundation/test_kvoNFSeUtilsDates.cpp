/*
 * Runs the date, number, document, URL, JSON and XML helpers on fixed inputs and compares the
 * results with exact expected values. A typical test is a table of input and expected output
 * walked by one loop, which streams the input into the failure message so the failing row can be
 * found. Date results pass through one formatting helper, so those checks also rest on the
 * formatter, which has its own test against literal text. The series test uses the host folder
 * fixture because its helpers read a city setting from an ini file.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "foundation/host_folder_fixture.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/errors.h"
#include "platform/xml/xml_document.h"

namespace kvo {
namespace {

using testing::MessageOf;
using NFSeUtilsDates = testing::HostFolderTest;

// Dates are compared as text with milliseconds, so a lost fraction shows up and a failure prints
// two readable dates.
std::string Stamp(rtl::TDateTime value) { return DateTimeToIsoMs(value); }

// ---- dates ---------------------------------------------------------------------------------

TEST(NFSeUtilsDateText, TextToDateTimeForms) {
    // The digits after the point are a fraction of a second, so ".5" is 500 ms, not 5 ms. Two rows
    // are both 27 characters long, one ISO and one day/month/year, so length alone cannot choose
    // the form: the first keeps its 042 ms and the second loses it. A leading hyphen is dropped,
    // and a date without a time means midnight.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-03-05T14:07:09.045", "2024-03-05T14:07:09.045"},
        {"2024-03-05T14:07:09.5", "2024-03-05T14:07:09.500"},
        {"2024-03-05T14:07:09.0451234-03:00", "2024-03-05T14:07:09.045"},
        {"2024-03-05T14:07:09-03:00", "2024-03-05T14:07:09.000"},  // offset ignored
        {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09.000"},
        {"2024-03-05T14:07:09.0420000", "2024-03-05T14:07:09.042"},  // 27 characters, ISO
        {"05/03/2024 14:07:09", "2024-03-05T14:07:09.000"},
        {"05/03/2024 14:07:09.987", "2024-03-05T14:07:09.000"},  // day/month/year: no fraction
        {"05/03/2024 -03 14:07:09.042", "2024-03-05T14:07:09.000"},  // fixed-width, 27 chars
        // Fixed-width AM/PM form: time at known positions, without its milliseconds.
        {"2024-03-05 (Ter) 09:07:09:042 AM", "2024-03-05T09:07:09.000"},
        {"-2024-03-05T14:07:09", "2024-03-05T14:07:09.000"},
        {"2024-03-05", "2024-03-05T00:00:00.000"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Stamp(TextToDateTime(text)), expected) << text;
}

TEST(NFSeUtilsDateText, TextToDateTimeRejects) {
    // Impossible values raise instead of rolling over: 2024 is a leap year, yet 30 February is
    // still refused, as are month 13 and hour 25. An empty text is an error too, not a zero date.
    for (const char* text : {"", "2024-13-05T00:00:00", "2024-02-30", "abc", "2024-03-05T25:00:00"})
        EXPECT_THROW(TextToDateTime(text), rtl::EConvertError) << text;
}

TEST(NFSeUtilsDateText, IsoAndXsdReadingSkipsTheRewrites) {
    // The offset is dropped, not applied: 14:07 at +01:00 stays 14:07 and is not moved to 13:07.
    // The milliseconds survive.
    EXPECT_EQ(Stamp(IsoTextToDateTime("2024-03-05T14:07:09.045+01:00")), "2024-03-05T14:07:09.045");
    EXPECT_EQ(Stamp(XsdDateTimeToDateTime("2024-03-05T14:07:09Z")), "2024-03-05T14:07:09.000");
    // Day/month/year is not rewritten: its groups are read as year 5, month 3, day 2024.
    EXPECT_THROW(IsoTextToDateTime("05/03/2024 14:07:09"), rtl::EConvertError);
    EXPECT_THROW(IsoTextToDateTime(""), rtl::EConvertError);
}

// Slashed dates are read day first, so 05/03/2024 is 5 March and not 3 May. ISO text is still
// accepted and keeps its milliseconds.
TEST(NFSeUtilsDateText, TextToDateTriesRegionalThenIso) {
    EXPECT_EQ(Stamp(TextToDate("05/03/2024 14:07:09")), "2024-03-05T14:07:09.000");
    EXPECT_EQ(Stamp(TextToDate("05/03/2024")), "2024-03-05T00:00:00.000");
    EXPECT_EQ(Stamp(TextToDate("2024-03-05T14:07:09.045")), "2024-03-05T14:07:09.045");
    // Whatever the reason for the refusal, the caller gets this one message, so empty text,
    // garbage and month 13 cannot be told apart by it.
    for (const char* text : {"", "xyz", "2024-13-01"})
        EXPECT_EQ(MessageOf<rtl::EConvertError>([&] { TextToDate(text); }),
                  "Data especificada não pertence a nenhum formato conhecido")
            << text;
    // In this format "nn" stands for minutes because "mm" is already the month. The seconds are
    // not asked for, so 14:07:09 becomes 14:07.
    EXPECT_EQ(ReformatDateText("2024-03-05T14:07:09", "dd/mm/yyyy hh:nn"), "05/03/2024 14:07");
}

TEST(NFSeUtilsDateText, DateTimeToIsoMsRoundTrips) {
    // 42 ms needs a leading zero in the text. Written as ".42" it would read back as 420 ms, which
    // the round trip below would show.
    const rtl::TDateTime value = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 42);
    EXPECT_EQ(DateTimeToIsoMs(value), "2024-03-05T14:07:09.042");
    EXPECT_EQ(DateTimeToIsoMs(TextToDateTime(DateTimeToIsoMs(value))), "2024-03-05T14:07:09.042");
    // 999 ms must not be rounded up: one extra millisecond here would carry through every field
    // and give 1 January 2000.
    EXPECT_EQ(DateTimeToIsoMs(rtl::EncodeDateTime(1999, 12, 31, 23, 59, 59, 999)),
              "1999-12-31T23:59:59.999");
}

// ---- numbers -------------------------------------------------------------------------------

TEST(NFSeUtilsNumbers, DotTextToFloat) {
    // A single point or comma is taken as the decimal separator, so "1234.5" and "1234,5" give the
    // same number.
    const std::pair<const char*, double> cases[] = {
        {"1234.5", 1234.5}, {"1234,5", 1234.5}, {"-0.25", -0.25}, {"10", 10.0}, {"0.001", 0.001},
    };
    for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(DotTextToFloat(text), value) << text;
    // A text with both separators is refused in either order, so grouped thousands must be removed
    // before the call. Empty text raises as well and does not count as zero.
    for (const char* text : {"", "abc", "1.234,56", "1,234.56"})
        EXPECT_THROW(DotTextToFloat(text), rtl::EConvertError) << text;
}

TEST(NFSeUtilsNumbers, FloatToDotTextHasTwoDecimalsAndAPoint) {
    // 0.125 is exact in binary and lies midway between two results, so 0.13 shows that this tie
    // goes up; rounding to even would give 0.12. Large values get neither a thousands separator
    // nor an exponent.
    const std::pair<double, const char*> cases[] = {
        {1234.5, "1234.50"}, {0, "0.00"},          {-3.5, "-3.50"},
        {0.125, "0.13"},     {1e9, "1000000000.00"}, {1234567.891, "1234567.89"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FloatToDotText(value), text) << value;
}

TEST(NFSeUtilsNumbers, ZeroPadAndIntegerChecks) {
    // The width is a minimum. Six digits padded to five come back whole, because cutting them
    // would change the number.
    EXPECT_EQ(ZeroPadLeft("42", 5), "00042");
    EXPECT_EQ(ZeroPadLeft("123456", 5), "123456");
    // Empty text passes, so this check does not enforce that a field is filled in. Blanks around
    // the number are tolerated, and the largest signed 64-bit value still fits.
    EXPECT_NO_THROW(CheckNumericValue("Numero", ""));
    EXPECT_NO_THROW(CheckNumericValue("Numero", " 9223372036854775807 "));
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([] { CheckNumericValue("Numero", "12a"); }),
              "Valor inválido para o campo Numero, deve ser um numero.");

    // The accepted range is 0 to 2147483647, the signed 32-bit maximum. One more gives false, as
    // do empty and fractional texts; none of them raises.
    const std::pair<const char*, bool> ints[] = {
        {"0", true}, {"2147483647", true}, {"-1", false}, {"2147483648", false}, {"", false},
        {"1.5", false},
    };
    for (const auto& [text, ok] : ints) EXPECT_EQ(IsNonNegativeInt(text), ok) << text;
}

TEST(NFSeUtilsNumbers, IsIPv4Address) {
    // An address needs exactly four decimal groups from 0 to 255. A lone "0" is fine but "01" is
    // not, and signs and surrounding blanks are refused. "$A" is there because Pascal number
    // parsing reads it as hexadecimal 10.
    const std::pair<const char*, bool> cases[] = {
        {"192.168.0.1", true},  {"0.0.0.0", true},     {"255.255.255.255", true},
        {"256.1.1.1", false},   {"1.2.3.1000", false}, {"1.2.3", false},
        {"1.2.3.4.5", false},   {"1..3.4", false},     {"1.2.3.", false},
        {"+1.2.3.4", false},    {"-1.2.3.4", false},   {"01.2.3.4", false},
        {" 1.2.3.4", false},    {"1.2.3.4 ", false},   {"a.b.c.d", false},
        {"$A.1.1.1", false},    {"", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(IsIPv4Address(text), ok) << text;
}

// ---- documents and labels ------------------------------------------------------------------

TEST(NFSeUtilsDocuments, FormatDocumentMask) {
    // The old mask and outer blanks come off first, then the length picks the new mask: 11
    // characters or 14. Letters are accepted in the 14-character form and come out in upper case;
    // 13 digits fit neither mask.
    const std::pair<const char*, const char*> cases[] = {
        {"12345678901", "123.456.789-01"},
        {" 123.456.789-01 ", "123.456.789-01"},
        {"11222333000181", "11.222.333/0001-81"},
        {"1122233300018", "1122233300018"},  // 13 digits: unchanged
        {"12ABC34501DE35", "12.ABC.345/01DE-35"},
        {"12.abc.345/01de-35", "12.ABC.345/01DE-35"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(FormatDocumentMask(in), out) << in;
}

TEST(NFSeUtilsDocuments, NormalizeCnpjChecksAlphanumericDigits) {
    // Thirteen digits gain a leading zero even though the check digits do not fit: the weighted
    // sum of 011222333000 is 99, which leaves 0 modulo 11, so the first check digit would be 0 and
    // not 1. Numbers with letters are checked. When that fails, the mask is still removed but the
    // letters keep their lower case, as the row ending in 36 shows.
    const std::pair<const char*, const char*> cases[] = {
        {"1122233300018", "01122233300018"},
        {"11.222.333/0001-81", "11222333000181"},
        {"12.abc.345/01de-35", "12ABC34501DE35"},  // published example: valid check digits
        {"12.abc.345/01de-36", "12abc34501de36"},  // wrong check digit: not normalised
        {"123456789012345", "123456789012345"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeCnpj(in), out) << in;
}

TEST_F(NFSeUtilsDates, SeriesFollowTheCitySetting) {
    const std::string ini = Put("nfseLocais.ini",
                                "[CIDADE]\r\nSerieFormatarZerosEsquerda= 000 \r\n[OUTRA]\r\n");
    // The setting is trimmed to "000", so numeric series are padded to three places: "1" gives
    // "001", while "0012" is already longer and stays. The number form drops leading zeros but
    // leaves one digit, so "000" gives "0". Series with letters, empty series and a city without
    // the setting pass through both functions unchanged.
    const struct {
        const char* serie;
        const char* city;
        const char* zeros;
        const char* number;
    } cases[] = {
        {"1", "CIDADE", "001", "1"},      {" 7 ", "CIDADE", "007", "7"},
        {"0012", "CIDADE", "0012", "12"}, {"000", "CIDADE", "000", "0"},
        {"A1", "CIDADE", "A1", "A1"},     {"", "CIDADE", "", ""},
        {"01", "OUTRA", "01", "01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSerieZeros(c.serie, ini, c.city, akProducao), c.zeros) << c.serie;
        EXPECT_EQ(FormatSerieNumber(c.serie, ini, c.city, akProducao), c.number) << c.serie;
    }
}

TEST(NFSeUtilsDocuments, AmbienteText) {
    EXPECT_EQ(AmbienteText(0), "Produção");
    EXPECT_EQ(AmbienteText(1), "Homologação");
    // An unknown code gives empty text instead of an exception.
    EXPECT_EQ(AmbienteText(2), "");
}

// ---- encodings -----------------------------------------------------------------------------

TEST(NFSeUtilsEncodings, UrlEncode) {
    // Hexadecimal digits are in lower case and a blank becomes "+", so a real plus sign has to be
    // written as %2b or it would decode as a blank. The slash is encoded while the backslash is
    // left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"a b", "a+b"},
        {"é", "%c3%a9"},
        {"a/b", "a%2fb"},
        {"a\\b", "a\\b"},
        {"AZaz09!()*-._~", "AZaz09!()*-._~"},
        {"x=1&y=?#%+", "x%3d1%26y%3d%3f%23%25%2b"},
        {"€", "%e2%82%ac"},
        {"😀", "%f0%9f%98%80"},  // outside the BMP: its four UTF-8 bytes
        {"\n", "%0a"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(UrlEncode(in), out) << in;
}

TEST(NFSeUtilsEncodings, JsonEscape) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\\b", "a\\\\b"},
        {"diz \"oi\"", "diz \\\"oi\\\""},
        {"l1\r\nl2\nl3\rl4", "l1\\nl2\\nl3\\rl4"},
        {"\t\b\f", "\\t\\b\\f"},
        {std::string("\x01", 1), "\\u0001"},
        {"ação", "ação"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JsonEscape(in), out) << in;

    // Whatever the text (CR LF aside, which becomes one line end), the JSON reader gets the
    // same text back.
    std::string nasty = "q\"b\\s/\r\t\b\f\n";
    // The loop starts at 1, so NUL is left out. No CR is followed directly by LF anywhere in the
    // text: the literal has a tab after its CR, and here 0x0D is followed by 0x0E. Such a pair
    // would come back as a single LF and break the comparison.
    for (char c = 1; c < 0x20; ++c) nasty.push_back(c);
    // The escaped text carries no quotes of its own, so they are added here to make a JSON string.
    EXPECT_EQ(nlohmann::json::parse("\"" + JsonEscape(nasty) + "\"").get<std::string>(), nasty);
}

TEST(NFSeUtilsEncodings, BooleanAndMoneyKeys) {
    EXPECT_TRUE(IsBooleanText("true"));
    EXPECT_TRUE(IsBooleanText("false"));
    EXPECT_FALSE(IsBooleanText("True"));
    EXPECT_FALSE(IsBooleanText("1"));
    // A key counts as money if it contains "valor" in any case, or if it equals a listed key apart
    // from case. A listed key is not a prefix: "descontoIncond" does not match "Desconto".
    const std::vector<std::string> keys = {"Desconto"};
    EXPECT_TRUE(IsMoneyKey("ValorServicos", keys));
    EXPECT_TRUE(IsMoneyKey("basevalor", keys));
    EXPECT_TRUE(IsMoneyKey("desconto", keys));
    EXPECT_FALSE(IsMoneyKey("descontoIncond", keys));
    EXPECT_FALSE(IsMoneyKey("aliquota", {}));
}

TEST(NFSeUtilsJson, JsonToXmlWritesEachKind) {
    // The ordered type keeps members in the order written. The default JSON type sorts them by
    // key, and the exact comparison below would fail.
    const auto answer = nlohmann::ordered_json::parse(R"({
        "numero": 123, "ValorServicos": 1500, "desconto": 10, "aliquota": 2.5,
        "ativo": true, "obs": null, "descricao": "A & B <c>",
        "tomador": {"cnpj": "11222333000181"},
        "itens": [{"codigo": "1"}, {"codigo": "2"}], "tags": ["x", 7], "1a chave:x": "v"})");
    const std::string xml = JsonToXml(answer, {"Desconto"});
    // Whole numbers get decimals only under a money key: 1500 and 10 do, 123 does not, while 2.5
    // becomes 2.50 under an ordinary key. An array repeats its element once per item. In names,
    // blanks and colons become underscores, and one is put in front of a leading digit, which XML
    // does not allow there.
    EXPECT_EQ(xml,
              "<numero>123</numero><ValorServicos>1500.00</ValorServicos>"
              "<desconto>10.00</desconto><aliquota>2.50</aliquota><ativo>True</ativo>"
              "<obs></obs><descricao>A &amp; B &lt;c&gt;</descricao>"
              "<tomador><cnpj>11222333000181</cnpj></tomador>"
              "<itens><codigo>1</codigo></itens><itens><codigo>2</codigo></itens>"
              "<tags>x</tags><tags>7</tags><_1a_chave_x>v</_1a_chave_x>");
    // The result is a row of sibling elements, so it needs a root around it before it can be
    // parsed.
    EXPECT_NO_THROW(xml::Document("<r>" + xml + "</r>"));

    // A refusal's message may carry control characters; the XML must stay well formed.
    const std::string controles = JsonToXml(
        nlohmann::ordered_json::parse(R"({"mensagem": "a\tb\u0001c\r\nd\u001f"})"), {});
    // Tab, CR and LF are written as character references because a parser would turn a raw CR LF
    // into a single LF. U+0001 and U+001F cannot appear in XML 1.0 even as references, so each
    // becomes a blank.
    EXPECT_EQ(controles, "<mensagem>a&#9;b c&#13;&#10;d </mensagem>");
    EXPECT_EQ(xml::Document("<r>" + controles + "</r>").DocumentElement().Text(), "a\tb c\r\nd ");

    // Only an object has names for elements, so a top-level array gives empty text, as do null and
    // an object without members.
    EXPECT_EQ(JsonToXml(nlohmann::ordered_json::parse("[1, 2]"), {}), "");
    EXPECT_EQ(JsonToXml(nlohmann::ordered_json(), {}), "");
    EXPECT_EQ(JsonToXml(nlohmann::ordered_json::object(), {}), "");
}

TEST(NFSeUtilsJson, XmlToJsonLayout) {
    const xml::Document doc(
        "<r a='1'>\n  <!--c-->\n  <a>x</a>\n  <b>true</b>\n  <c><d>1</d></c>\n  <e/>\n"
        "  <f>diz \"oi\"\\</f>\n  <g><![CDATA[<b>]]></g>\n</r>");
    // The root's name, its attribute, the comment and the indentation leave no trace. Only the
    // lower-case words true and false are written without quotes; the digit 1 stays a string. An
    // empty element becomes an empty object, not an empty string, and the line breaks around each
    // comma are part of the expected text.
    EXPECT_EQ(XmlToJson(doc.DocumentElement()),
              "{\"a\":\"x\"\r\n,\r\n\"b\":true\r\n,\r\n\"c\":{\"d\":\"1\"}\r\n,\r\n\"e\":{}"
              "\r\n,\r\n\"f\":\"diz \\\"oi\\\"\\\\\"\r\n,\r\n\"g\":\"<b>\"}");
    EXPECT_EQ(XmlToJson(xml::Document("<r/>").DocumentElement()), "{}");
}

TEST(NFSeUtilsJson, RoundTripOfASmallAnswer) {
    const auto answer = nlohmann::ordered_json::parse(R"({
        "numero": "15", "cancelada": false, "ValorServicos": 100,
        "prestador": {"cnpj": "11222333000181", "razao": "Ação & Cia \"X\" <ltda>"}})");
    const xml::Document doc("<r>" + JsonToXml(answer, {}) + "</r>");
    // The comparison is made on parsed values, so the line breaks between members do not matter.
    // "False" stays a string because only the lower-case word is recognised as a boolean, and the
    // amount has two decimals because its key contains "Valor".
    const auto back = nlohmann::ordered_json::parse(XmlToJson(doc.DocumentElement()));
    // Booleans come back as the XML's "False" text and numbers as texts.
    EXPECT_EQ(back, nlohmann::ordered_json::parse(R"({
        "numero": "15", "cancelada": "False", "ValorServicos": "100.00",
        "prestador": {"cnpj": "11222333000181", "razao": "Ação & Cia \"X\" <ltda>"}})"));
}

}  // namespace
}  // namespace kvo
