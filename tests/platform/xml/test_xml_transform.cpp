/*
 * Checks TransformXml, which applies an XSLT stylesheet given as text to an XML text and returns
 * the result as a string. One table compares complete outputs, and the other expects an EXsltError
 * with a telling fragment for each stylesheet that can't be read, compiled or run.
 */
#include "platform/xml/xml_transform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace kvo::xml {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Supplies the root element and the xsl prefix that the bodies use. An empty body still gives a
// valid stylesheet.
std::string Stylesheet(const std::string& body) {
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" +
           body + "</xsl:stylesheet>";
}

TEST(XmlTransform, WritesTheResultInUtf8) {
    const struct {
        std::string body;
        const char* expected;
    } cases[] = {
        {"<xsl:output encoding=\"ISO-8859-1\"/><xsl:template match=\"/\"><r>"
         "<xsl:value-of select=\"a\"/></r></xsl:template>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>ção</r>\n"},
        {"<xsl:output method=\"text\"/><xsl:template match=\"/\">"
         "<xsl:value-of select=\"concat(a, '!')\"/></xsl:template>",
         "ção!"},
        {"<xsl:output omit-xml-declaration=\"yes\"/><xsl:template match=\"/a\"><x n=\"{.}\"/>"
         "</xsl:template>",
         "<x n=\"ção\"/>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Compares every byte: XML output ends in a line break and text output doesn't. The first
        // case asks for ISO-8859-1, yet both the declaration and the characters are expected in
        // UTF-8.
        EXPECT_EQ(TransformXml("<a>ção</a>", Stylesheet(c.body)), c.expected);
    }
}

TEST(XmlTransform, RaisesOnEveryFailure) {
    const struct {
        std::string stylesheet;
        const char* fragment;
    } cases[] = {
        {"<xsl:stylesheet", "not well-formed"},
        {Stylesheet("<xsl:bogus/>"), "does not compile"},
        {Stylesheet("<xsl:template match=\"/\"><xsl:value-of select=\"$u\"/></xsl:template>"),
         "Variable 'u'"},
        {Stylesheet("<xsl:template match=\"/\"><xsl:message terminate=\"yes\">pare</xsl:message>"
                    "</xsl:template>"),
         "pare"},
        {Stylesheet("<xsl:template match=\"/\"><r><xsl:copy-of select=\"document('/etc/passwd')\"/>"
                    "</r></xsl:template>"),
         "refused"},
        {Stylesheet("<xsl:include href=\"/etc/passwd\"/>"), "refused"},
        {Stylesheet("<xsl:template match=\"/\"><xsl:document href=\"/tmp/out.xml\"><r/>"
                    "</xsl:document></xsl:template>"),
         "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stylesheet);
        ::testing::internal::CaptureStderr();
        try {
            const std::string out = TransformXml("<a/>", c.stylesheet);
            ADD_FAILURE() << "transformed: " << out;
        } catch (const EXsltError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.fragment));
            // Some cases point at /etc/passwd, whose lines commonly begin with "root:". The
            // message may name that file but not quote it.
            EXPECT_THAT(e.what(), Not(HasSubstr("root:")));
        }
        // The libraries print errors to stderr by default, so this shows that the exception is the
        // only report.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    // A malformed input document raises the parser's own exception type, not EXsltError, even
    // though the stylesheet is usable.
    EXPECT_THROW(TransformXml("<a>", Stylesheet("")), EXmlParseError);
}

}  // namespace
}  // namespace kvo::xml
