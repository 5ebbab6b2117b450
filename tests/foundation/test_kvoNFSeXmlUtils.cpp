/*
 * Tests XPath selection, schema validation and the XML text routines. The selecting class holds a
 * document, a list of prefixes and the last selection, while the validator works on its own
 * document or on the caller's, after a schema has been registered. The faster routines that scan
 * text or walk the tree are checked against the parsed document or the equivalent XPath query,
 * which serves as the reference. Expected failures are matched by exception type and message.
 */
#include "foundation/kvoNFSeXmlUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/host_folder_fixture.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/strings.h"
#include "platform/xml/abrasf_samples.h"
#include "platform/xml/xml_document.h"

namespace kvo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace kvo::testing_samples;
using kvo::testing::HostFolderTest;
using kvo::testing::MessageOf;

// The default namespace matters: a plain "//Numero" would find nothing here, so queries need a
// bound prefix or local-name(). Two invoices, numbered 7 and 8, make selecting one node differ
// from selecting all.
const std::string kAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ConsultarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse>"
    "<CompNfse><Nfse><InfNfse><Numero>7</Numero></InfNfse></Nfse></CompNfse>"
    "<CompNfse><Nfse><InfNfse><Numero>8</Numero></InfNfse></Nfse></CompNfse>"
    "</ListaNfse></ConsultarLoteRpsResposta>";

TEST(TkvoXPath, SelectsWithPrefixesAndByLocalName) {
    TkvoXPath xpath;
    xpath.SetXml(kAnswer);
    EXPECT_EQ(xpath.Xml(), kAnswer);

    // This works before any prefix has been registered, because local-name() ignores namespaces.
    ASSERT_TRUE(xpath.SelectNodes("//*[local-name()='Numero']"));
    EXPECT_EQ(xpath.SelectedNodes().Count(), 2);

    // The prefix is bound to the namespace address and need not occur in the document, which uses
    // none.
    xpath.AddNameSpace("xmlns:ns='http://www.abrasf.org.br/nfse.xsd'");
    ASSERT_TRUE(xpath.SelectSingleNode("//ns:CompNfse/ns:Nfse/ns:InfNfse/ns:Numero"));
    EXPECT_EQ(xpath.SelectedNode().Text(), "7");
    ASSERT_TRUE(xpath.SelectNodes("//ns:Numero"));
    // Items are counted from 0, so 1 is the second invoice.
    EXPECT_EQ(xpath.SelectedNodes().Item(1).Text(), "8");

    // A second list replaces the first.
    xpath.AddNameSpace("xmlns:n='http://www.abrasf.org.br/nfse.xsd'");
    EXPECT_TRUE(xpath.SelectSingleNode("//n:Numero"));
    // The old prefix is now unknown, which is an error in the expression itself; it is not
    // reported as an empty match.
    EXPECT_THROW(xpath.SelectSingleNode("//ns:Numero"), xml::EXPathError);
}

TEST(TkvoXPath, EmptyMatchesLeaveNothingSelected) {
    TkvoXPath xpath;
    // With no document loaded, the result is a null node and not an exception.
    EXPECT_TRUE(xpath.GetLastChildNode().IsNull());
    xpath.SetXml("<r><a/></r><!--fim-->");
    // This is the last child of the document, not of the root element, so a comment after the root
    // is what comes back.
    EXPECT_EQ(xpath.GetLastChildNode().NodeType(), xml::NodeKind::Comment);
    // Both selections are filled first, so that the failed queries below have something to clear.
    ASSERT_TRUE(xpath.SelectSingleNode("/r/a"));
    ASSERT_TRUE(xpath.SelectNodes("/r/a"));

    EXPECT_FALSE(xpath.SelectSingleNode("/r/b"));
    EXPECT_TRUE(xpath.SelectedNode().IsNull());
    EXPECT_FALSE(xpath.SelectNodes("/r/b"));
    EXPECT_TRUE(xpath.SelectedNodes().Empty());

    // A new text drops the selection made in the old one.
    ASSERT_TRUE(xpath.SelectSingleNode("/r/a"));
    // Without this reset the selection would go on pointing at a node of the previous document.
    xpath.SetXml("<s/>");
    EXPECT_TRUE(xpath.SelectedNode().IsNull());
    EXPECT_EQ(xpath.GetLastChildNode().NodeName(), "s");
}

TEST(TkvoCustomXML, SetXmlRaisesTheRunTimeErrorWithReasonAndSource) {
    TkvoXPath xpath;
    try {
        xpath.SetXml("<a>\n<b></c>\n</a>");
        FAIL() << "loaded";
    } catch (const kvoNFSeException::EkvoException&) {
        // Handlers are tried in order, so the invoice family has to be listed before the general
        // type; otherwise a wrong exception could be caught below and pass unnoticed.
        FAIL() << "raised as the invoice family";
    } catch (const rtl::Exception& e) {
        // The class name must be exactly the base one, not that of a descendant.
        EXPECT_STREQ(e.ClassName(), "Exception");
        EXPECT_THAT(e.Message(), StartsWith("could not load xml Opening and ending tag mismatch"));
        // The message ends its account with the source line where parsing failed, in brackets.
        EXPECT_THAT(e.Message(), HasSubstr(" [<b></c>]"));
    }
}

// Adds nothing to the host folder fixture; the derived type gives these tests their own suite
// name.
class TkvoSchemaValidatorTest : public HostFolderTest {};

TEST_F(TkvoSchemaValidatorTest, ValidatesAgainstTheAbrasfSchema) {
    // Noted before any folder is set, so the last check can show that validation leaves the
    // process's current directory where it was.
    const std::string before = CurrentDir();
    TkvoSchemaValidator validator;
    validator.SetSchemaFolder(kAbrasfFolder + "/");
    // The trailing slash is removed, so code that builds a path from this value has to add its own
    // separator.
    EXPECT_EQ(validator.SchemaFolder(), kAbrasfFolder);
    validator.AddSchema(kAbrasfNamespace, kAbrasfSchema);

    validator.SetXml(kValidConsulta);
    // Empty text means that the document is valid; errors in the document are returned, not
    // raised.
    EXPECT_EQ(validator.Validate(), "");

    validator.SetXml(kConsultaWithThreeErrors);
    rtl::TStringList errors;
    // The sample breaks the schema in three places, and the list keeps them in line order, one
    // entry each.
    validator.BuildErrorList(&errors);
    ASSERT_EQ(errors.Count(), 3);
    EXPECT_THAT(errors[0], StartsWith("line 3:"));
    EXPECT_THAT(errors[1], StartsWith("line 4:"));
    EXPECT_THAT(errors[2], StartsWith("line 6:"));
    // The same errors joined into one text, with CR LF after each of them, the last included.
    EXPECT_EQ(validator.Validate(), errors[0] + "\r\n" + errors[1] + "\r\n" + errors[2] + "\r\n");
    // A null list is accepted, so the call must return without writing to it.
    validator.BuildErrorList(nullptr);
    EXPECT_EQ(CurrentDir(), before);
}

TEST_F(TkvoSchemaValidatorTest, WorksOnTheCallersDocument) {
    xml::Document document(kCancelWithBadSignature);
    // The validator is given a document here instead of text, and it keeps working on that same
    // object.
    TkvoSchemaValidator validator(document);
    validator.AddSchema(kAbrasfNamespace, kAbrasfSchema);
    // Registering a schema does not attach it. Asked directly, the document still reports that it
    // has none; Validate attaches the schema first and then finds the real error in the signature.
    const std::vector<std::string> before = validator.GetAllErrors();
    ASSERT_EQ(before.size(), 1u);  // AttachSchemas not called yet
    EXPECT_THAT(before[0], HasSubstr("No schema"));
    EXPECT_THAT(validator.Validate(), HasSubstr("SignedInfo"));

    // The prefix must be set before "//ds:Signature" can be used. The node is removed through the
    // caller's document, and the next validation passes without SetXml being called again, which
    // shows that no copy is involved.
    document.SetSelectionNamespaces("xmlns:ds='http://www.w3.org/2000/09/xmldsig#'");
    document.SelectSingleNode("//ds:Signature").ParentNode().RemoveChild(
        document.SelectSingleNode("//ds:Signature"));
    EXPECT_EQ(validator.Validate(), "");
    EXPECT_EQ(validator.Xml(), document.Xml());
}

TEST_F(TkvoSchemaValidatorTest, SchemaFolderMustExist) {
    TkvoSchemaValidator validator;
    // An empty folder is refused and does not fall back to the host folder. A Windows path with a
    // drive is refused as well.
    for (const std::string folder : {"", "absent", "C:\\nada\\"}) {
        SCOPED_TRACE(folder);
        // The folder appears in the message as it was passed in, and the accent in "doesn´t" is
        // part of the text being matched.
        EXPECT_EQ(MessageOf<kvoNFSeException::EkvoException>([&] { validator.SetSchemaFolder(folder); }),
                  "Invalid Schema Folder " + folder + ". Directory doesn´t exist.");
    }
    // A relative folder is taken relative to the host program's folder.
    Folder("Esquemas/GINFES");
    // Backslashes are converted and the last one dropped, so the stored folder is absolute and has
    // no trailing separator.
    validator.SetSchemaFolder("Esquemas\\GINFES\\");
    EXPECT_EQ(validator.SchemaFolder(), root_ + "Esquemas/GINFES");
}

TEST_F(TkvoSchemaValidatorTest, ValidateXmlSchemaRaisesWithTheFirstErrorOnly) {
    // The macro expands to a string literal, which the compiler joins with the text after it, so
    // the schemas are read from the source tree and not from the fixture's folder.
    const std::string root = TRIVELA_SOURCE_DIR "/data/Esquemas/";
    EXPECT_EQ(ValidateXmlSchema(kValidConsulta, kAbrasfNamespace, root, "ABRASF204",
                                "nfse_v2-04.xsd"),
              "");
    const std::string message = MessageOf<kvoNFSeException::EkvoException>([&] {
        ValidateXmlSchema(kConsultaWithThreeErrors, kAbrasfNamespace, root, "ABRASF204",
                          "nfse_v2-04.xsd");
    });
    EXPECT_THAT(message, StartsWith("O arquivo contém 1 ou mais erros na validação de esquema:\r\n"
                                    "line 3: Element"));
    EXPECT_THAT(message, Not(HasSubstr("line 4")));
    // Text that cannot be parsed raises the loading error, not the validation message, so callers
    // have to expect both kinds.
    EXPECT_THAT(MessageOf<rtl::Exception>([&] {
                    ValidateXmlSchema("<a", kAbrasfNamespace, root, "ABRASF204", "nfse_v2-04.xsd");
                }),
                StartsWith("could not load xml "));
    EXPECT_THAT(MessageOf<kvoNFSeException::EkvoException>([&] {
                    ValidateXmlSchema(kValidConsulta, kAbrasfNamespace, root, "NADA", "x.xsd");
                }),
                HasSubstr("Invalid Schema Folder"));
}

// Read from the text, the first element's text is what the parsed document gives; where the
// text cannot tell, the caller is told to parse.
TEST(KvoNFSeXmlUtils, TextoDoPrimeiroElementoSemParseIsTheParsedText) {
    struct Case {
        const char* xml;
        // True if the scan can answer by itself; false if it must return no value, so that the
        // caller parses instead.
        bool decided;
    };
    // A missing element and an empty one both count as decided, with empty text. A longer name,
    // the name inside text and the name in an attribute must not be mistaken for the tag, and
    // blanks around the 7 are kept. The undecided rows are those where raw text and parsed text
    // may differ: a parser turns "5\r\n" into "5\n" and "&amp;" into "&", and a tag inside a
    // comment or an instruction is no element.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\n<E xmlns=\"urn:a\"><L Id=\"x\"><NumeroLote>12</NumeroLote></L></E>", true},
        {"<p:E xmlns:p=\"urn:a\"><p:NumeroLoteX>1</p:NumeroLoteX><p:NumeroLote> 7 </p:NumeroLote></p:E>", true},
        {"<E><D>NumeroLote</D><D a=\"NumeroLote\">x:NumeroLote></D><NumeroLote>3</NumeroLote></E>", true},
        {"<E><Numero>1</Numero></E>", true},  // none
        {"<E><NumeroLote></NumeroLote></E>", true},
        {"<E><NumeroLote a=\"1\">5</NumeroLote></E>", false},
        {"<E><NumeroLote/><NumeroLote>5</NumeroLote></E>", false},
        {"<E><!-- <NumeroLote>9</NumeroLote> --><NumeroLote>5</NumeroLote></E>", false},
        {"<E><NumeroLote>5 &amp; 6</NumeroLote></E>", false},
        {"<E><NumeroLote><I>5</I></NumeroLote></E>", false},
        {"<E><NumeroLote>5\r\n</NumeroLote></E>", false},
        {"<E><?pi <NumeroLote>9</NumeroLote>?><NumeroLote>5</NumeroLote></E>", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> lido = TextoDoPrimeiroElementoSemParse(c.xml, "NumeroLote");
        ASSERT_EQ(lido.has_value(), c.decided) << c.xml;
        // For an undecided row, returning no value is the whole expected result.
        if (!lido) continue;
        const xml::Document documento(c.xml);
        std::string esperado;
        // Returning true ends the walk, so only the first match counts. If there is none, the
        // expected text stays empty, which is what the scan gives for a missing element.
        PercorrerElementos(documento.DocumentElement(), [&](const xml::Node& no) {
            if (no.LocalName() != "NumeroLote") return false;
            esperado = no.Text();
            return true;
        });
        EXPECT_EQ(*lido, esperado) << c.xml;
    }
}

TEST(KvoNFSeXmlUtils, TextTests) {
    // Outer blanks are ignored, but what remains must end with the markup: a single character
    // after it is enough for false.
    EXPECT_TRUE(IsXmlText("  <a/>\r\n"));
    EXPECT_FALSE(IsXmlText("<a/>x"));
    EXPECT_FALSE(IsXmlText(""));
    EXPECT_FALSE(IsXmlText("   "));

    EXPECT_TRUE(IsWellFormedXml("<a/>"));
    EXPECT_FALSE(IsWellFormedXml("<a>"));
    EXPECT_FALSE(IsWellFormedXml(""));

    EXPECT_EQ(CountTextOccurrences("ab", "ab cd ab"), 2);
    EXPECT_EQ(CountTextOccurrences("aa", "aaa"), 1);  // occurrences do not overlap
    EXPECT_EQ(CountTextOccurrences("x", "abc"), 0);
    EXPECT_EQ(CountTextOccurrences("", "abc"), 0);
    EXPECT_EQ(CountTextOccurrences("a", ""), 0);
    // "ç" takes two bytes in UTF-8 and is still counted as one occurrence each time.
    EXPECT_EQ(CountTextOccurrences("ç", "çaç"), 2);
}

TEST(KvoNFSeXmlUtils, TextRoutines) {
    using Routine = std::function<std::string(std::string_view)>;
    // This routine changes its argument in place, so it is wrapped to fit the signature shared by
    // the others.
    const auto brToLineBreak = [](std::string_view s) {
        std::string text(s);
        BrToLineBreak(text);
        return text;
    };
    // A line that starts with text keeps one blank in front, so joining "um" and "dois" does not
    // run the words together. In the joined-closing row, removing the openings from
    // "a]]<![CDATA[>b<![<![CdAtA[c" leaves "a]]>b<![c", and removing the closing then gives
    // "ab<![c". For accents, "º" becomes "o", "°" becomes a blank and "ÿ" stays as it is.
    const struct {
        const char* name;
        Routine routine;
        std::string in;
        std::string out;
    } cases[] = {
        {"BrToLineBreak", brToLineBreak, "a<br>b<br/>c<br />d<BR>", "a\nb\nc\nd<BR>"},
        {"JoinTrimmedLines", JoinTrimmedLines, "  <a>\r\n  text \n\n\t</a>  ",
         "<a>\r\n text\r\n\r\n</a>\r\n"},
        {"CompactXmlText", CompactXmlText, "<a>\n  <b>um\n  dois</b>\n</a>",
         "<a><b>um dois</b></a>"},
        {"NormalizeXml (not well formed)", NormalizeXml, "<a>\n <b>x</b>\n", "<a>\n<b>x</b>"},
        {"NormalizeXml (well formed)", NormalizeXml,
         "<?xml version=\"1.0\"?>\n<a>\n  <b>x<br/>y</b>\n</a>",
         "<?xml version=\"1.0\"?>\n<a>\n<b>x\ny</b>\n</a>"},
        {"RemoveCData", RemoveCData, "<a><![CDATA[x]]><![cdata[y]]></a>", "<a>xy</a>"},
        {"RemoveCData (no section)", RemoveCData, "<a><![x]]</a>", "<a><![x]]</a>"},
        // Openings go first: a closing split by one is removed once they are gone.
        {"RemoveCData (closing joined)", RemoveCData, "a]]<![CDATA[>b<![<![CdAtA[c", "ab<![c"},
        {"RemoveMaskChars", RemoveMaskChars, "11.222.333/0001-81", "11222333000181"},
        {"TextBeforeHyphen", TextBeforeHyphen, "123-4-5", "123"},
        {"TextBeforeHyphen (no hyphen)", TextBeforeHyphen, "12345", "12345"},
        {"RemoveSpecialChars", RemoveSpecialChars, "a/b-c.d@e#f$g%h&i,j;k\\l m", "abcdefghijkl m"},
        {"RemoveControlChars", RemoveControlChars, "a\r\nb\tc d", "abc d"},
        {"RemoveAccents", RemoveAccents, "Ação nº 1, 20°, ÿ", "Acao no 1, 20 , ÿ"},
        {"StripXmlDeclarations (well formed)", StripXmlDeclarations,
         "<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?><a/>"},
        {"StripXmlDeclarations (plain)", StripXmlDeclarations,
         "<r><?XML version=\"1.0\" encoding=\"utf-8\"?><a>1<BR>2</a>\r\n<?xml version=\"1.0\"?>",
         "<r><a>12</a>"},
        {"StripXmlDeclarations (escaped)", StripXmlDeclarations,
         "x&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot; standalone=&quot;yes&quot;"
         "?&gt;&lt;a/&gt;<?xml version=\"1.0\"?>",
         "x&lt;a/&gt;<?xml version=\"1.0\"?>"},
    };
    // The declaration rows depend on the kind of text. A well-formed document keeps its
    // declaration. Otherwise plain declarations are removed in any case, along with "<BR>" and
    // line breaks. If an escaped declaration is present, that one is removed and the plain one at
    // the end stays.
    for (const auto& c : cases) {
        // Adds the row's name to a failure, since several rows use the same routine.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.routine(c.in), c.out);
    }
}

}  // namespace
}  // namespace kvo

namespace kvo {
namespace {

// The one-pass answers must be exactly what asking each position's XPath gives, for the
// patterns the signers ship and the ones a city may set (nested Rps of the 2.x layout, a
// parent with two lists, a pattern the shortcut does not take).
TEST(NosPorPosicao, GivesWhatEachPositionsQueryGives) {
    // Each outer Rps holds another Rps, which is the first in its own parent. "//Rps[2]" is
    // therefore the second outer one, while "(//Rps)[2]" is the inner one of the first, so a walk
    // that mixes up the two forms gives wrong nodes here.
    const std::string lote2x =
        "<EnviarLoteRpsEnvio><LoteRps><ListaRps>"
        "<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>1</Numero></IdentificacaoRps></Rps>"
        "</InfDeclaracaoPrestacaoServico></Rps>"
        "<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>2</Numero></IdentificacaoRps></Rps>"
        "</InfDeclaracaoPrestacaoServico></Rps>"
        "<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>3</Numero></IdentificacaoRps></Rps>"
        "</InfDeclaracaoPrestacaoServico></Rps>"
        "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    // With two lists, a position counted per parent differs from one counted over the document:
    // the Rps numbered 8 is first in its list but fourth overall. The second Rps has no number, so
    // patterns that go down to it must give a null node there and not skip ahead to 9.
    const std::string lote10 =
        "<EnviarLoteRpsEnvio><LoteRps><ListaRps>"
        "<Rps><InfRps><IdentificacaoRps><Numero>7</Numero></IdentificacaoRps></InfRps></Rps>"
        "<Rps><InfRps/></Rps>"
        "<Rps><InfRps><IdentificacaoRps><Numero>9</Numero></IdentificacaoRps></InfRps></Rps>"
        "</ListaRps><ListaRps><Rps><InfRps><IdentificacaoRps><Numero>8</Numero></IdentificacaoRps>"
        "</InfRps></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    // The patterns differ in where the position stands: inside the step it counts siblings, after
    // the parentheses it counts the whole result.
    const char* const padroes[] = {
        R"(//*[local-name()="Rps"][%d]//*[local-name()="IdentificacaoRps"])",
        R"((//*[local-name()="Rps"][*[local-name()="InfDeclaracaoPrestacaoServico"]])[%d]//*[local-name()="Numero"])",
        R"((//*[local-name()="Rps"])[%d])",
        R"(//*[local-name()="Rps"][%d])",
        R"(//*[local-name()="Rps"][%d]/*[local-name()="InfRps"])",
        R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"][%d]//*[local-name()="Numero"])",
    };
    for (const std::string& texto : {lote2x, lote10}) {
        const xml::Document documento(texto);
        for (const char* padrao : padroes) {
            const auto formatar = [&](int i) {
                // Without flags only the first "%d" is replaced, which is enough because each
                // pattern has just one.
                return rtl::StringReplace(padrao, "%d", std::to_string(i), rtl::rfNone);
            };
            // Five positions are more than the outer Rps elements in either batch. The result must
            // still have five entries, with null nodes where nothing matches.
            const std::vector<xml::Node> nos = NosPorPosicao(documento, padrao, 5, formatar);
            ASSERT_EQ(nos.size(), 5u);
            // XPath positions start at 1 and the vector at 0, hence the shift by one.
            for (int i = 1; i <= 5; ++i)
                EXPECT_EQ(nos[static_cast<size_t>(i - 1)], documento.SelectSingleNode(formatar(i)))
                    << padrao << " at " << i << " in " << texto.substr(0, 40);
        }
    }
}


// The walk must give what "//*" gives below the node it starts from: every element in
// document order, none outside that node, none from text, comments or instructions.
TEST(PercorrerElementos, GivesTheElementsXPathGivesBelowTheStart) {
    // The elements in document order are a, b, c, d, e, f and g. Two of them are in another
    // namespace, which must not hide them from the walk.
    const xml::Document documento(
        "<?xml version=\"1.0\"?><!-- antes --><a><b>texto<c><d/></c><!-- c --><?pi x?></b>"
        "<e xmlns=\"urn:x\"><f/>fim</e><g/></a>");
    // Copies the nodes into a vector so that both results can be compared directly, order
    // included.
    const auto comoLista = [](const xml::NodeList& aNos) {
        std::vector<xml::Node> nos(aNos.begin(), aNos.end());
        return nos;
    };
    const auto percorridos = [](const xml::Node& aInicio) {
        std::vector<xml::Node> nos;
        // This visitor returns nothing, so the walk cannot be stopped early and has to reach every
        // element.
        PercorrerElementos(aInicio, [&](const xml::Node& no) { nos.push_back(no); });
        return nos;
    };
    EXPECT_EQ(percorridos(documento.DocumentNode()), comoLista(documento.SelectNodes("//*")));
    const xml::Node b = documento.SelectSingleNode("/a/b");
    // The starting element itself is included, giving b, c and d. The siblings e and g come after
    // it and must not appear.
    EXPECT_EQ(percorridos(b), comoLista(b.SelectNodes("descendant-or-self::*")));
    const xml::Node d = documento.SelectSingleNode("//d");
    // From a leaf the walk must stop at once; going on to the next node in the document would
    // leave the starting point.
    EXPECT_EQ(percorridos(d), std::vector<xml::Node>{d});
    // A null start visits nothing, so callers may pass the result of a failed query.
    EXPECT_TRUE(percorridos(xml::Node()).empty());
}

}  // namespace
}  // namespace kvo
