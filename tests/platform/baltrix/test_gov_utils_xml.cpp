#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/stringlist.h"
#include "platform/xml/abrasf_samples.h"
#include "platform/xml/xml_document.h"
#include "platform/xml/xml_errors.h"

namespace kvo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace kvo::testing_samples;

TEST(GovUtilsXml, EscapeKeepsReferencesAndEscapesTheRest) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
        {"\"'", "&quot;&apos;"},
        {"&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;"},
        {"&#231;&#xE7;&#x1F600;", "&#231;&#xE7;&#x1F600;"},
        {"&nbsp;", "&amp;nbsp;"},        // not a predefined entity: undefined in XML
        {"&#0;&#x1;", "&amp;#0;&amp;#x1;"},  // characters XML does not allow
        {"&#;&#x;&#12", "&amp;#;&amp;#x;&amp;#12"},
        {"&amp", "&amp;amp"},
        {"ção", "ção"},
    };
    const TkvoGovUtils utils;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string escaped = utils.Escape(c.text);
        EXPECT_EQ(escaped, c.escaped);
        // The result is always well-formed element content.
        EXPECT_NO_THROW(xml::Document("<a>" + escaped + "</a>"));
    }
}

TEST(GovUtilsXml, EscapeLeavesAWellFormedDocumentIntact) {
    const TkvoGovUtils utils;
    const std::string lote = "<Lote Id=\"L1\"><Obs>Ação &amp; &lt;serviço&gt;</Obs></Lote>";
    EXPECT_EQ(utils.Escape(lote), lote);
    EXPECT_EQ(utils.Escape("<Lote><Obs>a & b</Obs></Lote>"),
              "&lt;Lote&gt;&lt;Obs&gt;a &amp; b&lt;/Obs&gt;&lt;/Lote&gt;");  // not XML: a value
}

TEST(GovUtilsXml, RemoveAccentsMapsTheTable) {
    const TkvoGovUtils utils;
    EXPECT_EQ(utils.RemoveAccents("áéíóúàèìòùâêîôûäëïöüãõñçýÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇÝºª°"),
              "aeiouaeiouaeiouaeiouaoncyAEIOUAEIOUAEIOUAEIOUAONCYoa ");
    EXPECT_EQ(utils.RemoveAccents("São Paulo, nº 5, 20°C"), "Sao Paulo, no 5, 20 C");
    EXPECT_EQ(utils.RemoveAccents("ÿ ß € \xE7"), "ÿ ß € \xE7");  // outside the table, or invalid
}

TEST(GovUtilsXml, ValidateSchemaRaisesWithEveryError) {
    TkvoGovUtils utils;
    EXPECT_NO_THROW(utils.ValidateSchema(kValidConsulta, kAbrasfNamespace, kAbrasfSchema));
    EXPECT_EQ(utils.ValidatorErrors(), "");

    try {
        utils.ValidateSchema(kConsultaWithThreeErrors, "", kAbrasfSchema);
        FAIL() << "valid";
    } catch (const xml::EValidationError& e) {
        EXPECT_EQ(e.Errors().size(), 3u);
    }
    const rtl::TStringList lines(utils.ValidatorErrors());
    ASSERT_EQ(lines.Count(), 3);
    EXPECT_THAT(lines[0], StartsWith("line 3:"));
    EXPECT_THAT(lines[2], StartsWith("line 6:"));

    EXPECT_THROW(utils.ValidateSchema("<a>", "", kAbrasfSchema), xml::EXmlParseError);
    EXPECT_THAT(utils.ValidatorErrors(), HasSubstr("Premature end of data"));
    EXPECT_THROW(utils.ValidateSchema(kValidConsulta, "urn:other", kAbrasfSchema), xml::ESchemaError);
    EXPECT_THAT(utils.ValidatorErrors(), HasSubstr("urn:other"));
}

TEST(GovUtilsXml, ValidateSchemaByDirectoryUsesTheFileOfTheRootElement) {
    TkvoGovUtils utils;
    EXPECT_NO_THROW(utils.ValidateSchemaByDirectory(kValidConsulta, kAbrasfFolder));
    EXPECT_THROW(utils.ValidateSchemaByDirectory(kCancelWithBadSignature, kAbrasfFolder),
                 xml::EValidationError);
    EXPECT_THAT(utils.ValidatorErrors(), HasSubstr("SignedInfo"));
    EXPECT_THROW(utils.ValidateSchemaByDirectory("<Outro xmlns=\"urn:x\"/>", kAbrasfFolder),
                 xml::ESchemaError);
    EXPECT_THAT(utils.ValidatorErrors(), HasSubstr("{urn:x}Outro"));
    EXPECT_THROW(utils.ValidateSchemaByDirectory(kValidConsulta, kAbrasfFolder + "/absent"),
                 xml::ESchemaError);
}

}  // namespace
}  // namespace kvo
