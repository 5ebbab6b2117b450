/*
 * Exercises the XML document and node classes built on libxml2: loading and its limits,
 * serialising, reading and changing the tree, and XPath selection. Many tests are tables of small
 * cases run in a loop, with SCOPED_TRACE naming the case that fails. The usual path is text into a
 * Document, a change or a query through Node handles, then a comparison of the exact text from
 * Xml(), so a change in the serialiser breaks tests far from it. Failures are expected as
 * exceptions: EXmlParseError for loading, EXmlError for tree operations and EXPathError for
 * queries. The cap on document size is shared by the whole process, so the test that lowers it has
 * to restore it.
 */
#include "platform/xml/xml_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/rtl/strings.h"

namespace kvo::xml {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Each case is loaded and written back, and the result is compared byte for byte. The expected
// text differs from the input where the parser normalises: quotes around the declaration's values,
// a BOM, \r\n line ends and character references.
TEST(XmlDocument, SerialisesWhatItLoaded) {
    const struct {
        const char* text;
        const char* xml;
        const char* why;
    } cases[] = {
        {"<a/>", "<a/>", "no declaration in, none out"},
        {"<a></a>", "<a/>", "empty element"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x=\"ç\">ç</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"ç\">ç</a>",
         "declaration kept; the text is UTF-8 whatever it declares; no character references"},
        {"\xEF\xBB\xBF<?xml version='1.0'?><a/>", "<?xml version=\"1.0\"?>\n<a/>", "BOM"},
        {"<?xml version='1.0' standalone='yes'?><a/>",
         "<?xml version=\"1.0\" standalone=\"yes\"?>\n<a/>", "standalone"},
        {"<a>\n  <b> x </b>\r\n</a>", "<a>\n  <b> x </b>\n</a>", "blanks kept (signed content)"},
        {"<a>&amp;&lt;&gt;&#231;&quot;</a>", "<a>&amp;&lt;&gt;ç\"</a>", "references"},
        {"<!--c--><a/><?pi d?>", "<!--c-->\n<a/>\n<?pi d?>", "top-level nodes, one per line"},
        {"<a><![CDATA[<x>]]></a>", "<a><![CDATA[<x>]]></a>", "CDATA"},
        {"<n:a xmlns:n=\"urn:n\" n:x=\"1\"/>", "<n:a xmlns:n=\"urn:n\" n:x=\"1\"/>", "prefixes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Document(c.text).Xml(), c.xml);
    }
}

// A line of 0 in the table means that the reported line is not checked; the empty text uses it.
TEST(XmlDocument, RefusesTextThatIsNotXmlQuietly) {
    const struct {
        std::string text;
        const char* reason;
        const char* source;
        int line;
    } cases[] = {
        {"hello", "Start tag expected", "hello", 1},
        {"<a><b>", "Premature end of data", "<a><b>", 1},
        {"<a>\xE7</a>", "not proper UTF-8", "<a>", 1},
        {"<a>\n<b>\n</c></a>", "mismatch", "</c></a>", 3},
        {"<p:a/>", "Namespace prefix p", "<p:a/>", 1},
        {"", "Document is empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Loading over an existing document shows that a failed load also discards the earlier
        // content: were it kept, the checks after the catch would find <previous/>.
        Document doc("<previous/>");
        ::testing::internal::CaptureStderr();
        try {
            doc.Load(c.text);
            // ADD_FAILURE lets the function go on, where FAIL would return from it with stderr
            // still captured.
            ADD_FAILURE() << "loaded";
        } catch (const EXmlParseError& e) {
            EXPECT_THAT(e.Reason(), HasSubstr(c.reason));
            EXPECT_THAT(e.SourceText(), HasSubstr(c.source));
            EXPECT_THAT(e.what(), HasSubstr(c.source));
            // The message quotes the source text, and one case holds the lone byte E7; the message
            // must be valid UTF-8 all the same.
            EXPECT_TRUE(rtl::IsValidUtf8(e.what()));
            if (c.line > 0) {
                EXPECT_EQ(e.Line(), c.line);
            }
        }
        // libxml2 prints its errors to stderr by default, so an empty capture shows that the fault
        // is reported through the exception alone.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // A failed load leaves an empty document that can be used again.
        EXPECT_TRUE(doc.DocumentElement().IsNull());
        EXPECT_EQ(doc.Xml(), "");
        doc.Load("<next/>");
        EXPECT_EQ(doc.Xml(), "<next/>");
    }
}

// The single line is over a million bytes long and its fault, the wrong end tag, comes last. The
// excerpt must stay within 160 bytes and still contain that tag, so it has to be cut around the
// error and not from the start of the line.
TEST(XmlDocument, ShowsOnlyTheTextAroundAnErrorOfALongLine) {
    const std::string text = "<a>" + std::string(1 << 20, 'x') + "</b>";
    try {
        Document doc(text);
        FAIL() << "loaded";
    } catch (const EXmlParseError& e) {
        EXPECT_LE(e.SourceText().size(), 160u);
        EXPECT_THAT(e.SourceText(), HasSubstr("</b>"));
    }
}

TEST(XmlDocument, LoadsATenMegabyteDocument) {
    std::string text = "<lote>";
    const std::string filler(40, 'v');
    int count = 0;
    // An item takes about 64 bytes, so passing 10 MiB needs more than 100,000 of them; the
    // numbering in n lets the last one be checked against count.
    while (text.size() < 10u * 1024 * 1024) {
        text += "<item n=\"" + std::to_string(++count) + "\">" + filler + "</item>";
    }
    text += "</lote>";
    const Document doc(text);
    EXPECT_EQ(doc.SelectNodes("/lote/item").Count(), count);
    EXPECT_EQ(doc.DocumentElement().LastChild().GetAttribute("n"), std::to_string(count));
    // Equal sizes are expected because the text has no declaration, no blanks between items and
    // nothing that is escaped differently on output.
    EXPECT_EQ(doc.Xml().size(), text.size());
}

// Builds a document type whose entities nest ten to one: lol0 is 3 bytes, lol1 stands for 30, lol2
// for 300, and lol9 for 3,000,000,000. The text ends after the DOCTYPE, so the caller has to
// append the root element that refers to lol9.
std::string BillionLaughs() {
    std::string text = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        text += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) text += "&lol" + std::to_string(i - 1) + ";";
        text += "\">";
    }
    return text + "]>";
}

// libxml2 measures what the references would amount to, without building it, and refuses
// the document; the flag that would lift that limit is never set.
TEST(XmlDocument, RefusesAnEntityBombWithoutExpandingIt) {
    // An entity can be referenced in element content and in an attribute value, so both places are
    // tried.
    for (const std::string body : {"<lolz>&lol9;</lolz>", "<lolz a=\"&lol9;\"/>"}) {
        SCOPED_TRACE(body);
        try {
            Document doc(BillionLaughs() + body);
            FAIL() << "loaded";
        } catch (const EXmlParseError& e) {
            EXPECT_THAT(e.Reason(), HasSubstr("entity reference loop"));
        }
    }
}

// A signed batch of thousands of RPS is tens of MB, beyond libxml2's own 10 MB limits; the
// cap of our own decides instead, and a text that large may not declare entities at all.
TEST(XmlDocument, LargeDocumentsParseUpToTheCapAndDeclareNoEntities) {
    // 11,000,000 characters in one text node exceed libxml2's default limit of 10,000,000 for a
    // text node, so loading it shows that this limit is not the one applied.
    const std::string texto(11 * 1000 * 1000, 'x');
    const std::string grande = "<r><t>" + texto + "</t></r>";
    const Document doc(grande);
    EXPECT_EQ(doc.DocumentElement().FirstChild().Text().size(), texto.size());

    try {
        // The long comment makes the text large without touching the entities. The expected reason
        // therefore differs from the small bomb's: the declarations themselves are refused, before
        // any measuring of what they expand to.
        Document bomba(BillionLaughs() + "<lolz>&lol9;</lolz><!--" + texto + "-->");
        FAIL() << "loaded";
    } catch (const EXmlParseError& e) {
        EXPECT_THAT(e.Reason(), HasSubstr("Entity declarations are not accepted"));
    }

    // One byte below the size of the text that has just loaded, so the cap alone can explain the
    // refusal.
    SetMaxDocumentBytes(grande.size() - 1);
    try {
        Document acima(grande);
        // Not FAIL, which would return here and leave the lowered cap in force for the tests that
        // run later in this process.
        ADD_FAILURE() << "loaded above the cap";
    } catch (const EXmlParseError& e) {
        EXPECT_THAT(e.Reason(), HasSubstr("The document is too large"));
    }
    // Zero brings back the default, as the next line checks.
    SetMaxDocumentBytes(0);
    EXPECT_EQ(MaxDocumentBytes(), kDefaultMaxDocumentBytes);
}

// A large text is parsed a slice at a time: characters of several bytes that fall across the
// slices, and faults far from the start, read as in a text parsed whole.
TEST(XmlDocument, LargeTextsReadInSlicesParseAsAWhole) {
    // Holds characters of two, three and four bytes and an entity reference, in 31 bytes. As 31 is
    // odd, repeating it moves the characters to ever different offsets against slices of an even
    // size.
    const std::string elemento = "<e a=\"\xC3\xA9\">\xC3\xA7\xC3\xA3o\xE2\x82\xAC\xF0\x9D\x84\x9E&amp;</e>";
    // Prefixes of 0 to 3 bytes shift everything after them, so a boundary that misses the inside
    // of a four-byte character in one run can fall inside it in another.
    for (const std::string prefixo : {"", "x", "xy", "xyz"}) {
        SCOPED_TRACE(prefixo.size());
        std::string texto = "<r>" + prefixo;
        int quantos = 0;
        // At 31 bytes an element, this takes 29,033 of them, whichever prefix is used.
        while (texto.size() < 900 * 1000) {
            texto += elemento;
            ++quantos;
        }
        texto += "</r>";
        const Document doc(texto);
        int lidos = 0;
        for (Node e = doc.DocumentElement().FirstChild(); e; e = e.NextSibling()) {
            // A prefix that is not empty becomes a text node ahead of the first element, and is
            // not counted.
            if (e.NodeType() != NodeKind::Element) continue;
            ++lidos;
            // ASSERT stops at the first difference; EXPECT could report the same fault for
            // thousands of elements.
            ASSERT_EQ(e.Text(), "\xC3\xA7\xC3\xA3o\xE2\x82\xAC\xF0\x9D\x84\x9E&");
            ASSERT_EQ(e.GetAttribute("a"), "\xC3\xA9");
        }
        EXPECT_EQ(lidos, quantos);
        EXPECT_EQ(doc.Xml(), texto);
    }

    // Puts 600,000 bytes ahead of the fault in each case below, so it is met long after parsing
    // has begun.
    const std::string corpo(600 * 1000, 'x');
    const struct {
        const char* nome;
        std::string texto;
        const char* motivo;
    } falhas[] = {
        {"truncated", "<r><t>" + corpo + "</t>", "Premature end of data"},
        {"undeclared prefix at the end", "<r><t>" + corpo + "</t><p:x/></r>", "Namespace prefix p"},
        {"second root", "<r>" + corpo + "</r><r/>", "Extra content at the end of the document"},
        {"bad byte", "<r>" + corpo + "\xFF</r>", "not proper UTF-8"},
    };
    for (const auto& falha : falhas) {
        SCOPED_TRACE(falha.nome);
        try {
            Document doc(falha.texto);
            ADD_FAILURE() << "loaded";
        } catch (const EXmlParseError& e) {
            EXPECT_THAT(e.Reason(), HasSubstr(falha.motivo));
        }
    }
}

// The entity reference stays in the tree as a node of its own. Text() and GetAttribute() skip it,
// giving "xy" and an empty string, while Xml() writes &e; back, so loading and saving loses
// nothing.
TEST(XmlDocument, KeepsEntitiesOfAnInternalDtdUnexpanded) {
    const Document doc("<!DOCTYPE r [<!ENTITY e 'abc'>]><r a='&e;'>x&e;y</r>");
    const Node r = doc.DocumentElement();
    EXPECT_EQ(r.Text(), "xy");
    EXPECT_EQ(r.GetAttribute("a"), "");
    EXPECT_THAT(doc.Xml(), HasSubstr("<r a=\"&e;\">x&e;y</r>"));
    // XPath's string value does not expand the entity either.
    EXPECT_FALSE(doc.SelectSingleNode("/r[. = 'xy']").IsNull());
    EXPECT_TRUE(doc.SelectSingleNode("//*[contains(., 'abc')]").IsNull());
}

// Tries external general entities, an external DTD and external parameter entities. Either outcome
// is accepted, a document without the content or a parse error, provided that nothing from the
// files shows up in the tree or the message.
TEST(XmlDocument, NeverReadsExternalEntitiesOrDtds) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("xml-ext-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "secret.txt") << "TOPSECRET";
    std::ofstream(dir / "secret.dtd") << "<!ATTLIST r d CDATA 'TOPSECRET'><!ENTITY e 'TOPSECRET'>";
    const std::string txt = (dir / "secret.txt").string();
    const std::string dtd = (dir / "secret.dtd").string();

    const std::string cases[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + txt + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + txt + "\">]><r a=\"&x;\">&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"/etc/passwd\">]><r>&x;</r>",
        "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r>&e;</r>",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::string seen;
        try {
            const Document doc(text);
            const Node r = doc.DocumentElement();
            // Gathers the places where file content could surface: entity text in the element or
            // in attribute a, and attribute d, which would appear by default if the DTD's ATTLIST
            // were read.
            seen = doc.Xml() + r.Text() + r.GetAttribute("d") + r.GetAttribute("a");
            EXPECT_TRUE(doc.SelectSingleNode("//*[contains(., 'TOP') or @d]").IsNull());
        } catch (const EXmlParseError& e) {
            seen = e.what();  // an undefined entity, since its declarations were never read
        }
        EXPECT_THAT(seen, Not(HasSubstr("TOPSECRET")));
        // The usual first line of /etc/passwd begins with "root:", which would give away that the
        // third case had read it.
        EXPECT_THAT(seen, Not(HasSubstr("root:")));
    }
    fs::remove_all(dir);
}

// A handle taken before the move must report the new owner and still work for removing its node.
// The document moved from becomes empty and can load again.
TEST(XmlDocument, HandlesFollowTheDocumentWhenItMoves) {
    Document first("<r><x/></r>");
    const Node x = first.SelectSingleNode("//x");
    Document second(std::move(first));
    EXPECT_EQ(&x.OwnerDocument(), &second);
    second.DocumentElement().RemoveChild(x);
    EXPECT_EQ(second.Xml(), "<r/>");
    EXPECT_EQ(first.Xml(), "");
    first.Load("<again/>");
    EXPECT_EQ(first.Xml(), "<again/>");
}

// Two rows are easy to get wrong: y has no namespace, since a default declaration does not apply
// to attributes, and n:x is Item(0) although xmlns declarations are written before it.
TEST(XmlNode, ReportsNamesAndTypes) {
    const Document doc(
        "<?pi data?><n:a xmlns:n=\"urn:n\" xmlns=\"urn:d\" n:x=\"1\" y=\"2\">"
        "<b>t<![CDATA[c]]><!--k--></b></n:a>");
    const Node root = doc.DocumentElement();
    const Node b = root.FirstChild();
    const struct {
        Node node;
        NodeKind kind;
        const char* name;
        const char* local;
        const char* prefix;
        const char* uri;
    } cases[] = {
        {doc.DocumentNode(), NodeKind::Document, "#document", "", "", ""},
        {doc.DocumentNode().FirstChild(), NodeKind::ProcessingInstruction, "pi", "pi", "", ""},
        {root, NodeKind::Element, "n:a", "a", "n", "urn:n"},
        {root.Attributes().Item(0), NodeKind::Attribute, "n:x", "x", "n", "urn:n"},
        {root.Attributes().Item(1), NodeKind::Attribute, "y", "y", "", ""},
        {b, NodeKind::Element, "b", "b", "", "urn:d"},
        {b.ChildNodes().Item(0), NodeKind::Text, "#text", "", "", ""},
        {b.ChildNodes().Item(1), NodeKind::CData, "#cdata-section", "", "", ""},
        {b.LastChild(), NodeKind::Comment, "#comment", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.node.IsNull());
        EXPECT_EQ(c.node.NodeType(), c.kind);
        EXPECT_EQ(c.node.NodeName(), c.name);
        EXPECT_EQ(c.node.LocalName(), c.local);
        EXPECT_EQ(c.node.Prefix(), c.prefix);
        EXPECT_EQ(c.node.NamespaceURI(), c.uri);
    }
    // The DOM's rules: attributes and the document have no parent or siblings.
    const Node x = root.Attributes().Item(0);
    EXPECT_TRUE(x.ParentNode().IsNull());
    // Attribute y comes after x, yet x has no sibling: attributes are reached through
    // Attributes().
    EXPECT_TRUE(x.NextSibling().IsNull());
    EXPECT_EQ(x.OwnerElement(), root);
    EXPECT_TRUE(doc.DocumentNode().ParentNode().IsNull());
    EXPECT_EQ(b.ParentNode(), root);
    EXPECT_EQ(b.ChildNodes().Count(), 3);
    // An index past the end gives a null node, while reading the name of a null node, below,
    // throws.
    EXPECT_TRUE(b.ChildNodes().Item(3).IsNull());
    EXPECT_THROW(Node().NodeName(), EXmlError);
}

// Text() joins text and CDATA at every depth in document order and leaves comments out: x, y, <z>
// and w give "xy<z>w".
TEST(XmlNode, ReadsAllDescendantTextAndWritesTextLiterally) {
    Document doc("<a>x<b>y<![CDATA[<z>]]></b><!--no-->w</a>");
    Node a = doc.DocumentElement();
    const Node b = a.FirstChild().NextSibling();
    EXPECT_EQ(a.Text(), "xy<z>w");
    EXPECT_EQ(doc.DocumentNode().Text(), "xy<z>w");

    // The argument is plain text, not markup, so the "&amp;" in it is escaped once more and
    // becomes "&amp;amp;" in the output, and Text() returns the argument unchanged.
    a.SetText("<&> &amp;");
    EXPECT_EQ(doc.Xml(), "<a>&lt;&amp;&gt; &amp;amp;</a>");
    EXPECT_EQ(a.Text(), "<&> &amp;");
    // The replaced children stay usable, outside the tree.
    EXPECT_EQ(b.Xml(), "<b>y<![CDATA[<z>]]></b>");
    EXPECT_TRUE(b.ParentNode().IsNull());

    a.SetAttribute("k", "v");
    a.Attributes().Item(0).SetText("\"ç\"");
    EXPECT_EQ(doc.Xml(), "<a k=\"&quot;ç&quot;\">&lt;&amp;&gt; &amp;amp;</a>");

    EXPECT_THROW(a.SetText("\xE7"), EXmlError);
    EXPECT_THROW(a.SetText("bell\x07"), EXmlError);
    // The explicit length of 4 keeps the NUL in the string; built from the literal alone it would
    // stop at "nul" and be accepted.
    EXPECT_THROW(a.SetAttribute("k", std::string("nul\0", 4)), EXmlError);
}

TEST(XmlNode, ReadsAndChangesAttributes) {
    Document doc("<r xmlns=\"urn:r\" xmlns:p=\"urn:p\" a=\"1\"><e/></r>");
    Node r = doc.DocumentElement();
    Node e = r.FirstChild();
    EXPECT_EQ(r.GetAttribute("a"), "1");
    EXPECT_EQ(r.GetAttribute("xmlns"), "urn:r");
    EXPECT_EQ(r.GetAttribute("xmlns:p"), "urn:p");
    EXPECT_TRUE(r.HasAttribute("xmlns:p"));
    EXPECT_FALSE(r.HasAttribute("b"));
    EXPECT_EQ(r.GetAttribute("b"), "");
    EXPECT_EQ(r.Attributes().Count(), 1);  // declarations are not attributes

    r.SetAttribute("a", "2");
    e.SetAttribute("p:k", "<v>");  // prefix declared on an ancestor
    // Has to precede the next line, because a prefix must already be declared when an attribute
    // uses it. In the output the declaration comes before p:k, although it was set later.
    e.SetAttribute("xmlns:q", "urn:q");
    e.SetAttribute("q:z", "ç");
    EXPECT_EQ(doc.Xml(),
              "<r xmlns=\"urn:r\" xmlns:p=\"urn:p\" a=\"2\">"
              "<e xmlns:q=\"urn:q\" p:k=\"&lt;v&gt;\" q:z=\"ç\"/></r>");
    EXPECT_EQ(e.GetAttribute("p:k"), "<v>");

    const Node k = e.Attributes().Item(0);
    e.RemoveAttribute("p:k");
    // Removing an attribute that is not there does nothing and does not throw.
    e.RemoveAttribute("absent");
    EXPECT_FALSE(e.HasAttribute("p:k"));
    EXPECT_EQ(k.Text(), "<v>");  // the removed attribute lives on

    EXPECT_THROW(e.SetAttribute("u:k", "1"), EXmlError);       // undeclared prefix
    EXPECT_THROW(e.SetAttribute("1k", "1"), EXmlError);        // not a name
    EXPECT_THROW(e.SetAttribute("xmlns", "urn:x"), EXmlError); // e is in urn:r
    // Refused although p:k has just left the tree and nothing in it uses p any more: an existing
    // declaration can be neither rebound nor removed.
    EXPECT_THROW(r.SetAttribute("xmlns:p", "urn:x"), EXmlError);
    EXPECT_THROW(r.RemoveAttribute("xmlns:p"), EXmlError);
    // e is empty, so its first child is already null and the call is made on a null node.
    EXPECT_THROW(r.FirstChild().FirstChild().SetAttribute("a", "1"), EXmlError);  // null node
}

TEST(XmlBuild, BuildsNamespacedDocuments) {
    Document doc;
    doc.SetXmlDeclaration(true);
    Node root = doc.AppendChild(doc.CreateElement("EnviarLoteRpsEnvio", "urn:nfse"));
    Node lote = root.AppendChild(doc.CreateElement("LoteRps", "urn:nfse"));
    lote.SetAttribute("Id", "L1");
    // Created without a namespace below an element in urn:nfse, so the serialiser must write
    // xmlns="" to keep it from inheriting the default one.
    lote.AppendChild(doc.CreateElement("Extra"));
    lote.AppendChild(doc.CreateTextNode("a<b"));
    lote.AppendChild(doc.CreateCDataSection("<c/>"));
    root.AppendChild(doc.CreateElement("ds:Signature", "http://www.w3.org/2000/09/xmldsig#"));
    doc.AppendChild(doc.CreateComment(" fim "));

    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<EnviarLoteRpsEnvio xmlns=\"urn:nfse\"><LoteRps Id=\"L1\"><Extra xmlns=\"\"/>a&lt;b"
        "<![CDATA[<c/>]]></LoteRps>"
        "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/></EnviarLoteRpsEnvio>\n"
        "<!-- fim -->";
    EXPECT_EQ(doc.Xml(), expected);
    // What was built reads back with the same namespaces.
    Document reread(doc.Xml());
    reread.SetSelectionNamespaces("xmlns:n='urn:nfse'");
    EXPECT_EQ(reread.SelectSingleNode("/n:EnviarLoteRpsEnvio/n:LoteRps/Extra").NamespaceURI(), "");

    // Supplies a node of another document, which two of the refusals below try to use.
    Document other("<x/>");
    const struct {
        std::function<void()> action;
        const char* why;
    } refusals[] = {
        {[&] { doc.CreateElement("1bad"); }, "not a name"},
        {[&] { doc.CreateElement("p:x"); }, "prefix without namespace"},
        {[&] { doc.CreateComment("a--b"); }, "comment with --"},
        {[&] { doc.CreateCDataSection("]]>"); }, "CDATA end inside CDATA"},
        {[&] { doc.AppendChild(doc.CreateElement("second")); }, "second root element"},
        {[&] { doc.AppendChild(doc.CreateTextNode("t")); }, "text at the top"},
        {[&] { root.AppendChild(other.DocumentElement()); }, "node of another document"},
        {[&] { lote.AppendChild(root); }, "ancestor below its descendant"},
        {[&] { lote.InsertBefore(doc.CreateElement("n"), other.DocumentElement()); },
         "reference node elsewhere"},
        {[&] { lote.RemoveChild(root); }, "not a child"},
        {[&] { lote.ChildNodes().Item(1).AppendChild(doc.CreateElement("z")); },
         "children under a text node"},
    };
    // The refusals share one document and run in order. Comparing Xml() with the earlier text
    // after the loop shows that no rejected call left a partial change. In the last case Item(1)
    // is the text "a<b", as Item(0) is Extra.
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.why);
        EXPECT_THROW(r.action(), EXmlError);
    }
    EXPECT_EQ(doc.Xml(), expected);
}

// p and the default namespace are declared on r, outside the element being written. Its text must
// carry both to be parsed alone, since p:a and p:k use the first and b the second, but must leave
// out the unused one.
TEST(XmlNode, XmlOfAnInnerElementDeclaresWhatItUses) {
    const Document doc(
        "<r xmlns=\"urn:r\" xmlns:p=\"urn:p\" xmlns:unused=\"urn:u\"><p:a p:k=\"v\"><b/></p:a></r>");
    const std::string inner = doc.DocumentElement().FirstChild().Xml();
    EXPECT_THAT(inner, Not(HasSubstr("urn:u")));
    Document alone(inner);
    alone.SetSelectionNamespaces("xmlns:p='urn:p' xmlns:r='urn:r'");
    EXPECT_FALSE(alone.SelectSingleNode("/p:a[@p:k='v']/r:b").IsNull());
    // The three declarations on r are not counted as attributes.
    EXPECT_EQ(doc.DocumentElement().Attributes().Count(), 0);
}

TEST(XmlNode, MovesAndRemovesNodes) {
    Document doc("<r xmlns=\"urn:r\"><a><i/></a><b/><c/></r>");
    Node r = doc.DocumentElement();
    Node a = r.FirstChild();
    Node b = a.NextSibling();
    Node c = b.NextSibling();

    // Appending a node that is already in the tree moves it: a goes from first to last, and no
    // copy stays behind.
    r.AppendChild(a);
    EXPECT_EQ(doc.Xml(), "<r xmlns=\"urn:r\"><b/><c/><a><i/></a></r>");
    r.InsertBefore(c, b);
    EXPECT_EQ(doc.Xml(), "<r xmlns=\"urn:r\"><c/><b/><a><i/></a></r>");
    // The new node comes first and the replaced one second; the replaced one is returned, as
    // RemoveChild returns the node it removes.
    EXPECT_EQ(r.ReplaceChild(doc.CreateElement("x", "urn:r"), b), b);
    EXPECT_EQ(r.RemoveChild(a), a);
    EXPECT_EQ(doc.Xml(), "<r xmlns=\"urn:r\"><c/><x/></r>");

    // Nodes out of the tree keep their namespace and can come back.
    EXPECT_EQ(a.Xml(), "<a xmlns=\"urn:r\"><i/></a>");
    EXPECT_EQ(b.Xml(), "<b xmlns=\"urn:r\"/>");
    EXPECT_TRUE(a.ParentNode().IsNull());
    // Back under an element in urn:r, a needs no declaration of its own, so the one seen in its
    // detached text is gone from the output below.
    c.AppendChild(a);
    EXPECT_EQ(doc.Xml(), "<r xmlns=\"urn:r\"><c><a><i/></a></c><x/></r>");
    EXPECT_EQ(a.NamespaceURI(), "urn:r");
}

TEST(XmlNode, ImportsAndClones) {
    Document target("<r/>");
    {
        // The source document is destroyed at the end of this block while the imported nodes are
        // read after it, so the import must not depend on the source's memory.
        const Document source("<s:a xmlns:s=\"urn:s\" k=\"1\"><b>t</b></s:a>");
        const Node a = source.DocumentElement();
        target.DocumentElement().AppendChild(target.ImportNode(a, true));
        // A shallow import keeps the element's attributes and namespace and drops its children.
        target.DocumentElement().AppendChild(target.ImportNode(a, false));
        EXPECT_EQ(source.Xml(), "<s:a xmlns:s=\"urn:s\" k=\"1\"><b>t</b></s:a>");
    }
    EXPECT_EQ(target.Xml(),
              "<r><s:a xmlns:s=\"urn:s\" k=\"1\"><b>t</b></s:a><s:a xmlns:s=\"urn:s\" k=\"1\"/></r>");

    const Node b = target.DocumentElement().FirstChild().FirstChild();
    EXPECT_EQ(b.CloneNode(true).Xml(), "<b>t</b>");
    EXPECT_EQ(b.CloneNode(false).Xml(), "<b/>");
    EXPECT_TRUE(b.CloneNode(true).ParentNode().IsNull());
    // The document node cannot be cloned; this throws instead of returning a null node.
    EXPECT_THROW(target.DocumentNode().CloneNode(true), EXmlError);
}

TEST(XmlXPath, SelectsWithPrefixesAndByLocalName) {
    Document doc(
        "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse>"
        "<CompNfse><Nfse><InfNfse><Numero>1</Numero></InfNfse></Nfse></CompNfse>"
        "<CompNfse><Nfse><InfNfse><Numero>2</Numero></InfNfse></Nfse></CompNfse>"
        "</ListaNfse></ConsultarLoteRpsResposta>");
    EXPECT_EQ(doc.SelectNodes("//Numero").Count(), 0);  // the elements are in a namespace
    EXPECT_EQ(doc.SelectNodes("//*[local-name()='Numero']").Count(), 2);

    // The prefix in a query need not appear in the document: n is bound to the URI that the
    // document declares as its default namespace.
    doc.SetSelectionNamespaces("xmlns:n='http://www.abrasf.org.br/nfse.xsd'");
    EXPECT_EQ(doc.SelectSingleNode("//n:Numero").Text(), "1");
    const NodeList comps = doc.SelectNodes("/n:ConsultarLoteRpsResposta/n:ListaNfse/n:CompNfse");
    ASSERT_EQ(comps.Count(), 2);
    EXPECT_EQ(comps.Item(0).SelectSingleNode("n:Nfse/n:InfNfse/n:Numero").Text(), "1");
    // The leading dot keeps the search below the second CompNfse. A bare // starts at the
    // document's root and would find "1" first.
    EXPECT_EQ(comps.Item(1).SelectSingleNode(".//n:Numero").Text(), "2");
    EXPECT_EQ(comps.Item(1).SelectSingleNode("..").LocalName(), "ListaNfse");
    std::string numbers;
    for (const Node& n : doc.SelectNodes("//n:Numero")) numbers += n.Text();
    EXPECT_EQ(numbers, "12");

    // A new list replaces the old one.
    doc.SetSelectionNamespaces("xmlns:x=\"http://www.abrasf.org.br/nfse.xsd\"  xmlns:y='urn:y'");
    EXPECT_EQ(doc.SelectNodes("//x:Numero").Count(), 2);
    // Prefix n belonged to the replaced list, so using it is now an error. Compare y at the end of
    // this test: it is bound but matches nothing, which gives a null node and no exception.
    EXPECT_THROW(doc.SelectNodes("//n:Numero"), EXPathError);
    EXPECT_EQ(doc.SelectionNamespaces(),
              "xmlns:x=\"http://www.abrasf.org.br/nfse.xsd\"  xmlns:y='urn:y'");
    EXPECT_TRUE(doc.SelectSingleNode("//y:Numero").IsNull());
}

// Covers a syntax error, an unbound prefix, results that are a number or a string instead of
// nodes, namespace nodes and an empty expression. Each must raise an error that quotes the
// expression.
TEST(XmlXPath, RaisesNamingTheExpression) {
    Document doc("<a xmlns:p=\"urn:p\"><p:b/></a>");
    for (const char* xpath : {"//a[", "//q:b", "count(//a)", "//namespace::*", "", "string(/a)"}) {
        SCOPED_TRACE(xpath);
        try {
            doc.SelectNodes(xpath);
            ADD_FAILURE() << "selected";
        } catch (const EXPathError& e) {
            EXPECT_THAT(e.what(), HasSubstr("\"" + std::string(xpath) + "\""));
        }
    }
    // In order: a value without quotes, no xmlns declaration, a missing closing quote and a prefix
    // that is not a valid name.
    for (const char* list : {"xmlns:a=uri", "foo", "xmlns:a='unterminated", "xmlns:1a='u'"}) {
        SCOPED_TRACE(list);
        EXPECT_THROW(doc.SetSelectionNamespaces(list), EXPathError);
    }
}

// XPath 1.0 has no escape inside a string literal, so the quote is chosen by the value: single
// quotes by default, double ones if it holds an apostrophe, and concat() if it holds both. There
// the value is split at the apostrophes: a'b"c becomes 'a', "'" and 'b"c'.
TEST(XmlXPath, LiteralsStandForTheirValueExactly) {
    const struct {
        const char* value;
        const char* literal;
    } cases[] = {
        {"abc", "'abc'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"a'b\"c", "concat('a',\"'\",'b\"c')"},
        {"'\"", "concat(\"'\",'\"')"},
        {"x' or '1'='1", "\"x' or '1'='1\""},
    };
    // The other element is there to catch a query that matches too much. With plain single quotes
    // around the last value, the test would read @v='x' or '1'='1' and select all three elements
    // instead of one.
    Document doc("<r><e/><other v=\"x\"/></r>");
    Node e = doc.DocumentElement().FirstChild();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(XPathLiteral(c.value), c.literal);
        e.SetAttribute("v", c.value);
        const NodeList found = doc.SelectNodes("//*[@v=" + XPathLiteral(c.value) + "]");
        // Holds for the empty value too: r has no v attribute, and a comparison with an absent
        // attribute is false even against ''.
        ASSERT_EQ(found.Count(), 1);
        EXPECT_EQ(found.Item(0), e);
    }
}

}  // namespace
}  // namespace kvo::xml
