/*
 * Checks ReadFieldsStreamed, which hands chosen fields of repeated elements to a callback, against
 * a second reader written here over the Document tree. Streamed collects what the callback
 * receives, FromTree answers the same question by walking the loaded tree, and the main table
 * expects both results to be equal and of a stated length. The other tests cover very large
 * values, the size cap, malformed text, documents with a document type and a callback that throws.
 */
#include "platform/xml/xml_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/xml/xml_document.h"

namespace kvo::xml {
namespace {

using ::testing::HasSubstr;

// Paths start below the visited element, and the empty one means that element itself. An Rps
// holding only Inf with Num therefore gives a value, nullopt for Serie, and values for the last
// two paths. The order here is the order of the values in each visit.
const std::vector<FieldPath> kFields = {{"Inf", "Num"}, {"Inf", "Serie"}, {"Inf"}, {}};

// A false result means the text was left to the tree, so it counts as a failure here. The
// expectation doesn't stop the helper, and the visits gathered so far are still returned.
std::vector<FieldValues> Streamed(const std::string& text, const std::vector<FieldPath>& fields = kFields) {
    std::vector<FieldValues> visits;
    EXPECT_TRUE(ReadFieldsStreamed(text, "Rps", "Lista", fields,
                                   [&](const FieldValues& values) { visits.push_back(values); }));
    return visits;
}

// The first element in document order reached from node through children of these local names.
Node FirstOnPath(const Node& node, const FieldPath& path, size_t step = 0) {
    // With an empty path this holds at once, and the result is the starting node.
    if (step == path.size()) return node;
    // A child that matches this step but leads nowhere doesn't end the search. With a first Inf
    // holding only X and a second one holding Num 7, the first is entered, found lacking, and the
    // second gives 7.
    for (Node child = node.FirstChild(); child; child = child.NextSibling())
        if (child.NodeType() == NodeKind::Element && child.LocalName() == path[step])
            if (Node found = FirstOnPath(child, path, step + 1)) return found;
    return {};
}

// Visits an element before its descendants, so an outer Rps comes before one nested inside it.
// Names are compared without their prefix or namespace.
void CollectFromTree(const Node& node, const std::vector<FieldPath>& fields, std::vector<FieldValues>& visits) {
    for (Node child = node.FirstChild(); child; child = child.NextSibling()) {
        if (child.NodeType() != NodeKind::Element) continue;
        // Only a direct child of a Lista element counts. The walk starts at the document node, so
        // the parent's type is tested before its name.
        if (child.LocalName() == "Rps" && node.NodeType() == NodeKind::Element && node.LocalName() == "Lista") {
            FieldValues values;
            for (const FieldPath& path : fields) {
                const Node found = FirstOnPath(child, path);
                // Keeps a missing field apart from an empty one: no element gives nullopt, while
                // an element without content still gives a string.
                values.push_back(found ? std::optional<std::string>(found.Text()) : std::nullopt);
            }
            visits.push_back(std::move(values));
        }
        // Descends into visited elements too, because a Rps may hold another Lista. The case with
        // such a list expects 3 visits for this reason.
        CollectFromTree(child, fields, visits);
    }
}

// What the tree gives for the same question, in document order.
std::vector<FieldValues> FromTree(const std::string& text, const std::vector<FieldPath>& fields = kFields) {
    const Document doc(text);
    std::vector<FieldValues> visits;
    CollectFromTree(doc.DocumentNode(), fields, visits);
    return visits;
}

TEST(XmlStream, ReadsWhatTheTreeHolds) {
    const struct {
        const char* why;
        const char* text;
        size_t visits;
    } cases[] = {
        {"prefixes and default namespaces",
         "<n:L xmlns:n='urn:a'><n:Lista><n:Rps><n:Inf><n:Num>1</n:Num></n:Inf></n:Rps>"
         "<Rps xmlns='urn:b'><Inf><Serie>S</Serie><Num>2</Num></Inf></Rps>"
         "<m:Rps xmlns:m='urn:c'><m:Inf><Num xmlns='urn:d'>3</Num></m:Inf></m:Rps></n:Lista></n:L>",
         3},
        {"CDATA and references",
         "<Lista><Rps><Inf><Num><![CDATA[<x>&amp;]]>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#231;</Num></Inf></Rps></Lista>",
         1},
        {"elements, comments and instructions inside a field",
         "<Lista><Rps><Inf><Num>a<b>b<c>c</c></b><!--no--><?pi no?>d</Num></Inf></Rps></Lista>", 1},
        {"missing and empty fields",
         "<Lista><Rps/><Rps><Inf/></Rps><Rps><Inf><Num/><Serie></Serie></Inf></Rps></Lista>", 3},
        {"the first element on the path, across siblings",
         "<Lista><Rps><Inf><X>no</X></Inf><Inf><Num>7</Num><Num>8</Num></Inf><Inf><Serie>S</Serie></Inf>"
         "</Rps></Lista>",
         1},
        {"field names off the path",
         "<Lista><Rps><Inf><X/></Inf><Outro><Num>no</Num></Outro><Num>no</Num><Inf><X><Num>no</Num></X></Inf></Rps>"
         "</Lista>",
         1},
        {"two lists, and Rps elsewhere",
         "<Rps><Lote><Lista><Rps><Inf><Num>1</Num><Rps><Inf><Num>no</Num></Inf></Rps></Inf></Rps></Lista>"
         "<Outra><Rps><Inf><Num>no</Num></Inf></Rps></Outra>"
         "<Lista><Rps><Inf><Num>2</Num></Inf></Rps></Lista></Lote></Rps>",
         2},
        {"a list inside a visited element",
         "<Lista><Rps><Inf><Num>1</Num><Lista><Rps><Inf><Num>2</Num></Inf></Rps></Lista></Inf></Rps>"
         "<Rps><Inf><Num>3</Num></Inf></Rps></Lista>",
         3},
        {"whitespace",
         "<?xml version='1.0'?>\n<Lista>\n  <Rps>\n    <Inf>\n      <Num> 1 \n</Num>\r\n\t<Serie>\n</Serie>\n    </Inf>\n"
         "  </Rps>\n</Lista>\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<FieldValues> streamed = Streamed(c.text);
        EXPECT_EQ(streamed, FromTree(c.text));
        // The stated count catches a case where both readers agree but are wrong, for example when
        // neither visits anything.
        EXPECT_EQ(streamed.size(), c.visits);
    }
}

TEST(XmlStream, ReadsADocumentAboveLibxmlsOwnLimits) {
    // 11,000,000 characters exceed the 10,000,000 that libxml2 accepts in one text node by
    // default, so the read succeeds only with that limit lifted.
    const std::string value(11 * 1000 * 1000, 'x');
    const std::vector<FieldValues> visits = Streamed("<Lista><Rps><Inf><Num>" + value + "</Num></Inf></Rps></Lista>");
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0][0], value);
}

TEST(XmlStream, RefusesWhatTheTreeRefuses) {
    // In order: empty text, unclosed elements, a mismatched end tag, an undeclared prefix, an
    // undeclared entity and content after the root.
    for (const std::string text : {"", "<Lista><Rps>", "<Lista><Rps></Lista>", "<p:Lista/>",
                                   "<Lista><Rps><Inf><Num>&e;</Num></Inf></Rps></Lista>",
                                   "<Lista><Rps/></Lista><extra/>"}) {
        SCOPED_TRACE(text);
        std::string expected;
        try {
            Document doc(text);
            // The tree has to fail first, since its message is what the streamed reader is
            // measured against. FAIL leaves the test at once if it doesn't.
            FAIL() << "the tree loaded";
        } catch (const EXmlParseError& e) {
            expected = e.what();
        }
        ::testing::internal::CaptureStderr();
        try {
            ReadFieldsStreamed(text, "Rps", "Lista", kFields, [](const FieldValues&) {});
            ADD_FAILURE() << "read";
        } catch (const EXmlParseError& e) {
            EXPECT_EQ(e.what(), expected);
        }
        // By default libxml2 prints its errors to stderr. Empty output shows that they reach the
        // caller only through the exception.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// A document type makes the function return false without an exception and before any visit, so a
// caller can turn to the tree without having handled an element twice. The second text shows that
// this holds even when no entity is declared.
TEST(XmlStream, LeavesADocumentTypeToTheTree) {
    for (const std::string text : {"<!DOCTYPE Lista [<!ENTITY e 'abc'>]><Lista><Rps><Inf><Num>&e;</Num></Inf></Rps></Lista>",
                                   "<?xml version='1.0'?><!DOCTYPE Lista><Lista><Rps/></Lista>"}) {
        SCOPED_TRACE(text);
        int visits = 0;
        EXPECT_FALSE(ReadFieldsStreamed(text, "Rps", "Lista", kFields, [&](const FieldValues&) { ++visits; }));
        EXPECT_EQ(visits, 0);
    }
}

TEST(XmlStream, AVisitorsExceptionStopsTheRead) {
    const std::string text = "<Lista><Rps/><Rps/><Rps/></Lista>";
    int visits = 0;
    try {
        ReadFieldsStreamed(text, "Rps", "Lista", kFields, [&](const FieldValues&) {
            if (++visits == 2) throw std::runtime_error("stop here");
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "stop here");
    }
    // The exception from the second of three elements passes through to the caller unchanged, and
    // the third is never visited.
    EXPECT_EQ(visits, 2);
}

TEST(XmlStream, RefusesADocumentAboveTheCap) {
    const std::string text = "<Lista><Rps/></Lista>";
    // One byte less than the text, so the text is just above the cap. The setting isn't tied to a
    // document and would also apply to later tests.
    SetMaxDocumentBytes(text.size() - 1);
    try {
        ReadFieldsStreamed(text, "Rps", "Lista", kFields, [](const FieldValues&) {});
        // Records the failure without leaving the test, so that the cap is still reset below.
        ADD_FAILURE() << "read above the cap";
    } catch (const EXmlParseError& e) {
        EXPECT_THAT(e.Reason(), HasSubstr("The document is too large"));
    }
    SetMaxDocumentBytes(0);
}

}  // namespace
}  // namespace kvo::xml
