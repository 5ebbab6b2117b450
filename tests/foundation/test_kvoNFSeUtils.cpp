/*
 * Checks the free helper functions of the invoice library: extra parameters, city settings and
 * their sections, the search for template and schema files, XML escaping and unwrapping, XPath
 * queries, and plain text routines. Most tests are tables of inputs and exact results, with the
 * input streamed into the failure message so that the failing row can be found. Files are created
 * through Put below root_, the private host folder against which relative names are resolved. The
 * city tests share one settings file, available both by name and already loaded, so that functions
 * taking either form can be held to the same answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/host_folder_fixture.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "platform/xml/xml_errors.h"

namespace kvo {
namespace {

// Every test runs with a private host folder that also takes the exception log, so raising
// the invoice family writes nothing beside the test program.
using NFSeUtils = testing::HostFolderTest;
using testing::MessageOf;

// ---- GetExtraParam -------------------------------------------------------------------------

TEST_F(NFSeUtils, GetExtraParamReadsEntries) {
    struct Case {
        const char* extras;
        const char* name;
        const char* expected;
    };
    // The literal with the written "ÿ" is split before "b" because a hexadecimal escape takes in
    // all the hex digits that follow it, and "b" is one of them.
    const Case cases[] = {
        {"Senha=abc;Login=joe", "login", "joe"},        // names compared without case
        {"Obs=a b  c ;X=1", "Obs", "a b  c "},          // blanks kept, not trimmed
        {"\"Obs=a;b\";X=1", "Obs", "a;b"},              // quoted entry may hold ";"
        {"Obs=a;b;X=1", "Obs", "a"},                    // unquoted ";" ends the value
        {"Obs=a\tb;X=1", "Obs", "a"},                   // a TAB ends the entry
        {"Obs=a\tb=2;X=1", "b", "2"},                   // ... and starts the next one
        {"X=1;X=2", "X", "1"},                          // the first entry wins
        {"X=;X=2", "X", ""},                            // also when it is empty
        {"Obs=a=b", "Obs", "a=b"},                      // value runs past further "="
        {"Obs=a\xC3\xBF" "b", "Obs", "a b"},            // a written "ÿ" reads as a blank
        {"\"Obs=say \"\"hi\"\"\"", "Obs", "say \"hi\""},  // doubled quotes inside quotes
        {" Senha=x", "Senha", ""},                      // names are not trimmed
        {"A=1;", "A", "1"},
        {"", "A", ""},
        {"Senha", "Senha", ""},                         // an entry without "=" has no name
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetExtraParam(c.extras, c.name), c.expected) << c.extras << " / " << c.name;
}

TEST_F(NFSeUtils, GetExtraParamRequiredRaisesOnMissingOrEmpty) {
    // A required parameter does not tell a missing entry from an empty one: no Senha at all,
    // "Senha=" and an empty list give the same message.
    for (const char* extras : {"Login=joe", "Senha=;Login=joe", ""}) {
        EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { GetExtraParam(extras, "Senha", true); }),
                  "Parâmetro Extra \"Senha\" não possui valor")
            << extras;
    }
    EXPECT_EQ(GetExtraParam("SENHA=s 1", "Senha", true), "s 1");
}

// ---- city settings -----------------------------------------------------------------------

class CitySettings : public NFSeUtils {
protected:
    void SetUp() override {
        // The base SetUp comes first because Put needs the host folder of the fixture.
        NFSeUtils::SetUp();
        // The sections differ on purpose: CURITIBAPR has a test section and an alternative layout,
        // while SAOPAULOSP has only its plain section. Versao is set in the production section
        // alone, which lets a test see whether a missing key is filled in from there.
        file_ = Put("nfseLocais.ini",
                    "[CURITIBAPR]\r\nURL=prod\r\nVersao=1\r\n"
                    "[CURITIBAPR.HOMOLOGACAO]\r\nURL=homolog\r\n"
                    "[CURITIBAPR.DSF20]\r\nURL=dsf\r\n"
                    "[SAOPAULOSP]\r\nURL=sp\r\n");
        // ini_ holds the same content as file_, for the functions that take loaded settings and
        // not a file name. It is not refreshed when a test rewrites the file.
        LoadCitiesIni(ini_, file_);
    }
    std::string file_;
    rtl::TMemIniFile ini_;
};

TEST_F(CitySettings, ResolveCitySection) {
    struct Case {
        const char* city;
        TAmbienteKind ambiente;
        const char* expected;
    };
    // An exact section with a suffix wins even in the test environment, as with CURITIBAPR.DSF20.
    // An unknown suffix such as XPTO is dropped first, and then the environment is applied to
    // CURITIBAPR. Without a test section the plain one is used, and an unknown city comes back
    // unchanged and not as an error.
    const Case cases[] = {
        {"CURITIBAPR", akProducao, "CURITIBAPR"},
        {"CURITIBAPR", akHomologacao, "CURITIBAPR.HOMOLOGACAO"},
        {"SAOPAULOSP", akHomologacao, "SAOPAULOSP"},
        {"CURITIBAPR.XPTO", akProducao, "CURITIBAPR"},
        {"CURITIBAPR.XPTO", akHomologacao, "CURITIBAPR.HOMOLOGACAO"},
        {"CURITIBAPR.DSF20", akHomologacao, "CURITIBAPR.DSF20"},
        {"NOWHERE", akProducao, "NOWHERE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveCitySection(c.city, ini_, c.ambiente), c.expected) << c.city;
        EXPECT_EQ(GetCitySection(c.city, file_, c.ambiente), c.expected) << c.city;
    }
}

TEST_F(CitySettings, ReadCityIniStringAndValue) {
    EXPECT_EQ(ReadCityIniString(file_, "CURITIBAPR", "URL", "d", akProducao), "prod");
    // The key is found although it is written in lower case here and in capitals in the file.
    EXPECT_EQ(ReadCityIniString(file_, "CURITIBAPR", "url", "d", akHomologacao), "homolog");
    // The test section replaces the city section whole: keys it lacks take the default.
    EXPECT_EQ(ReadCityIniString(file_, "CURITIBAPR", "Versao", "d", akHomologacao), "d");
    EXPECT_EQ(ReadCityIniValue("CURITIBAPR.DSF20", file_, "URL", "d", akProducao), "dsf");
    // An unknown city is no error when reading a value: its name is used as the section, nothing
    // is found there, and the default is returned.
    EXPECT_EQ(ReadCityIniValue("NOWHERE", file_, "URL", "d", akProducao), "d");
    // A relative name with "\" is taken from the host program's folder.
    Put("cfg/locais.ini", "[X]\r\nK=v\r\n");
    EXPECT_EQ(ReadCityIniValue("X", "cfg\\locais.ini", "K", "", akProducao), "v");
}

// Parsed once per version of the file and of its custom file: the same parse while neither
// changes, a new one when either does.
TEST_F(CitySettings, TheFileIsParsedOncePerVersion) {
    // Two equal results stand for the same parse, and a different one for a new parse. The earlier
    // result is kept in a variable so that it can be compared after the file has changed.
    const auto primeira = CitiesIni(file_);
    EXPECT_EQ(CitiesIni(file_), primeira);

    Put("nfseLocais.ini", "[CURITIBAPR]\r\nURL=nova\r\n");
    EXPECT_EQ(ReadCityIniString(file_, "CURITIBAPR", "URL", "d", akProducao), "nova");
    const auto segunda = CitiesIni(file_);
    EXPECT_NE(segunda, primeira);

    // The custom file has "custom" put before the extension and lies beside the plain one. Its URL
    // wins over the plain file's, and its mere appearance must count as a new version although
    // nfseLocais.ini itself was not touched.
    Put("nfseLocaiscustom.ini", "[CURITIBAPR]\r\nURL=corrigida\r\n");
    EXPECT_EQ(ReadCityIniString(file_, "CURITIBAPR", "URL", "d", akProducao), "corrigida");
    EXPECT_NE(CitiesIni(file_), segunda);
}

TEST_F(CitySettings, MissingFileRaises) {
    // A missing settings file raises and does not behave like an empty one; otherwise every city
    // would seem to exist without settings.
    EXPECT_THROW(GetCitySection("X", root_ + "absent.ini", akProducao), rtl::EInOutError);
}

TEST_F(CitySettings, ApplyAlternativeLayout) {
    // The layout name is trimmed and matched without case, and the result carries it in capitals.
    EXPECT_EQ(ApplyAlternativeLayout("CURITIBAPR", " dsf20 ", ini_), "CURITIBAPR.DSF20");
    // An existing suffix is replaced, not extended: the result is CURITIBAPR.DSF20 and not
    // CURITIBAPR.HOMOLOGACAO.DSF20.
    EXPECT_EQ(ApplyAlternativeLayout("CURITIBAPR.HOMOLOGACAO", "DSF20", ini_), "CURITIBAPR.DSF20");

    // Only a bare layout name is accepted. The environment name and a name with a dot are refused
    // as well as blanks, and the message quotes the text as it was given, with its blanks and its
    // letter case.
    for (const char* layout : {"", "  ", "homologacao", "DSF.20"}) {
        EXPECT_EQ(MessageOf<EkvoNFSeException>(
                      [&] { ApplyAlternativeLayout("CURITIBAPR", layout, ini_); }),
                  std::string("Layout alternativo inválido: \"") + layout +
                      "\". Informe só o nome do layout, por exemplo DSF20.");
    }
    // A well-formed name without a section of its own gets a different message, which names the
    // bare city without its suffix and the layout in capitals.
    EXPECT_EQ(MessageOf<EkvoNFSeException>(
                  [&] { ApplyAlternativeLayout("CURITIBAPR.HOMOLOGACAO", "abrasf", ini_); }),
              "A cidade CURITIBAPR não tem o layout alternativo ABRASF: a seção "
              "[CURITIBAPR.ABRASF] não existe no nfseLocais.ini.");
}

TEST_F(CitySettings, ResolveAlternativeLayoutSection) {
    struct Case {
        const char* section;
        const char* extras;
        const char* expected;
    };
    // The layout in the extra parameters changes only a plain city section; a test section stays
    // even if a layout is asked for. A missing or blank value means no layout here, whereas
    // ApplyAlternativeLayout refuses a blank one.
    const Case cases[] = {
        {"CURITIBAPR", "Senha=1;LayoutAlternativo=dsf20", "CURITIBAPR.DSF20"},
        {"CURITIBAPR.HOMOLOGACAO", "LayoutAlternativo=DSF20", "CURITIBAPR.HOMOLOGACAO"},
        {"CURITIBAPR", "", "CURITIBAPR"},
        {"CURITIBAPR", "LayoutAlternativo= ", "CURITIBAPR"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveAlternativeLayoutSection(c.section, ini_, c.extras), c.expected)
            << c.section << " / " << c.extras;
    // The layout name is valid, but no section SAOPAULOSP.DSF20 exists. That must raise and not
    // fall back silently to the plain city section.
    EXPECT_THROW(ResolveAlternativeLayoutSection("SAOPAULOSP", ini_, "LayoutAlternativo=DSF20"),
                 EkvoNFSeException);
}

// ---- template and schema files -----------------------------------------------------------

TEST_F(NFSeUtils, ExpandFolderPath) {
    // The result uses "/" and ends with exactly one, with ".." already folded: Templates\sub\..\x
    // becomes Templates/x/. An absolute folder is not placed below root_, and an empty one means
    // root_ itself. Callers can therefore append a file name directly.
    EXPECT_EQ(ExpandFolderPath("Templates\\"), root_ + "Templates/");
    EXPECT_EQ(ExpandFolderPath("Templates\\sub\\..\\x"), root_ + "Templates/x/");
    EXPECT_EQ(ExpandFolderPath("/abs/dir"), "/abs/dir/");
    EXPECT_EQ(ExpandFolderPath(""), root_);
}

TEST_F(NFSeUtils, GetCustomFileVariant) {
    const std::string plain = Put("Envio.xml");
    // Checked before the custom file is created, since without one the plain name must come back.
    EXPECT_EQ(GetCustomFileVariant(plain), plain);
    const std::string custom = Put("EnvioCustom.xml");
    EXPECT_EQ(GetCustomFileVariant(plain), custom);
    // The folder name contains a dot but the file has no extension. "Custom" must go to the end of
    // the file name, and not before the ".v2" of the folder.
    const std::string noExt = Put("dir.v2/Leiame");
    EXPECT_EQ(GetCustomFileVariant(noExt), noExt);
    const std::string noExtCustom = Put("dir.v2/LeiameCustom");
    EXPECT_EQ(GetCustomFileVariant(noExt), noExtCustom);
}

TEST_F(NFSeUtils, FindTemplateOrSchemaFilePrecedence) {
    // Most preferred first: the name itself (relative to the host program's folder), then the
    // city section, the collection, its base collection and the base folder, the Custom variant
    // before the plain.
    const std::vector<std::string> order = {
        Put("EnvioCustom.xml"),
        Put("Envio.xml"),
        Put("Templates/CURITIBAPR/EnvioCustom.xml"),
        Put("Templates/CURITIBAPR/Envio.xml"),
        Put("Templates/GINFES/EnvioCustom.xml"),
        Put("Templates/GINFES/Envio.xml"),
        Put("Templates/ABRASF/EnvioCustom.xml"),
        Put("Templates/ABRASF/Envio.xml"),
        Put("Templates/EnvioCustom.xml"),
        Put("Templates/Envio.xml"),
    };
    for (const std::string& expected : order) {
        EXPECT_EQ(FindTemplateOrSchemaFile("Templates\\", "Esquemas\\", "CURITIBAPR", "GINFES",
                                           "Envio.xml", strTemplate, "", "ABRASF"),
                  expected);
        // Deleting the winner makes the next entry of the list the expected one. After ten rounds
        // nothing is left, and the same call must then raise.
        rtl::DeleteFile(expected);
    }
    EXPECT_THROW(FindTemplateOrSchemaFile("Templates\\", "Esquemas\\", "CURITIBAPR", "GINFES",
                                          "Envio.xml", strTemplate, "", "ABRASF"),
                 EkvoNFSeFileNotFoundException);
    // Without a base collection its folder is not looked at.
    const std::string daBase = Put("Templates/ABRASF/Envio.xml");
    EXPECT_THROW(FindTemplateOrSchemaFile("Templates\\", "Esquemas\\", "CURITIBAPR", "GINFES",
                                          "Envio.xml", strTemplate, ""),
                 EkvoNFSeFileNotFoundException);
    rtl::DeleteFile(daBase);
}

TEST_F(NFSeUtils, FindTemplateOrSchemaFileFolders) {
    struct Case {
        const char* existing;
        TkvoTipoRecurso kind;
        const char* fileName;
        const char* versionFolder;
    };
    // Each row leaves exactly one file on disk, so the result shows that its folder is searched
    // for that kind of file. The folders are passed without a trailing separator here and with one
    // in the test above; both must work.
    const Case cases[] = {
        {"Esquemas/GINFES/servico.xsd", strEsquema, "servico.xsd", ""},
        {"Esquemas/GINFES/v3/servico.xsd", strEsquema, "servico.xsd", "v3\\"},
        {"Templates/GINFES/Envio.xml", strTemplate, "Envio.xml", "v3\\"},  // templates: no version
        {"Templates/Impressao/GINFES/nota.fr3", strImpressao, "nota.fr3", ""},
        {"Templates/curitibapr/ENVIO.XML", strTemplate, "Envio.xml", ""},  // any letter case
        {"Templates/GINFES/sub/Envio.xml", strTemplate, "sub\\Envio.xml", ""},
    };
    for (const Case& c : cases) {
        // The expected path is the one that was created. For the row with ENVIO.XML the function
        // must therefore return the spelling found on disk, not the one asked for.
        const std::string expected = Put(c.existing);
        EXPECT_EQ(FindTemplateOrSchemaFile("Templates", "Esquemas", "CURITIBAPR", "GINFES",
                                           c.fileName, c.kind, c.versionFolder),
                  expected)
            << c.existing;
        rtl::DeleteFile(expected);
    }
    // A full path to an existing file is used as it stands, even outside the template folders and
    // with a blank in its name.
    const std::string outside = Put("elsewhere/My Envio.xml");
    EXPECT_EQ(FindTemplateOrSchemaFile("Templates", "Esquemas", "CURITIBAPR", "GINFES", outside,
                                       strTemplate, ""),
              outside);
    // A blank name is taken as no file wanted, which gives an empty result and no exception.
    EXPECT_EQ(FindTemplateOrSchemaFile("Templates", "Esquemas", "CURITIBAPR", "GINFES", "  ",
                                       strTemplate, ""),
              "");
}

TEST_F(NFSeUtils, FindTemplateOrSchemaFileMissingNamesBothPaths) {
    const std::string tail =
        "\".Utilize o método AtualizarArquivos. Caso não tenha sucesso na atualização entre em "
        "contato com o Suporte.\"";
    // The "%s" in the file name must come through untouched, so the name must not be treated as a
    // format string while the message is built. The version folder v1 does not appear in these
    // paths because templates have none; the schema message below does contain it.
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>([&] {
                  FindTemplateOrSchemaFile("Templates\\", "Esquemas\\", "CURITIBAPR", "GINFES",
                                           "Envio%s.xml", strTemplate, "v1\\");
              }),
              "Arquivo de template não encontrado: \"Arquivo: Envio%s.xml Não encontrado nos "
              "diretórios: \"" + root_ + "Templates/CURITIBAPR/Envio%s.xml\" e \"" + root_ +
                  "Templates/GINFES/Envio%s.xml" + tail);
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>([&] {
                  FindTemplateOrSchemaFile("Templates\\", "Esquemas\\", "CURITIBAPR", "GINFES",
                                           "servico.xsd", strEsquema, "v1\\");
              }),
              "Arquivo de esquema não encontrado: \"Arquivo: servico.xsd Não encontrado nos "
              "diretórios: \"" + root_ + "Esquemas/CURITIBAPR/v1/servico.xsd\" e \"" + root_ +
                  "Esquemas/GINFES/v1/servico.xsd" + tail);
}

// ---- XML text ----------------------------------------------------------------------------

TEST_F(NFSeUtils, XmlEscapeRoundTrip) {
    // Some texts already contain entities. Escaping turns "&lt;" into "&amp;lt;", and unescaping
    // must take back just that one level, or the round trip would end in "<".
    const char* texts[] = {"", "plain", "a&b<c>\"d'e", "&lt;already&gt; &amp;amp;",
                           "ação & <tag attr='x'>", "&apos;&quot;"};
    for (const char* text : texts) {
        EXPECT_EQ(XmlUnescape(XmlEscape(text)), text);
        EXPECT_EQ(XmlUnescapeFast(XmlEscape(text)), text);
    }
    EXPECT_EQ(XmlEscape("a&b<c>\"d'e"), "a&amp;b&lt;c&gt;&quot;d&apos;e");
    // The basic variant leaves both kinds of quotes alone, so its result fits element text but not
    // every attribute value.
    EXPECT_EQ(XmlEscapeBasic("a&b<c>\"d'e"), "a&amp;b&lt;c&gt;\"d'e");
}

TEST_F(NFSeUtils, XmlUnescapeOnePassEach) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Text produced by a replacement is not looked at again: "&amp;lt;" ends as "&lt;" and not as
    // "<". The fast variant has to agree with the plain one on each row.
    const Case cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;", "&amp;"},
        {"&bull; item", "\xE2\x80\xA2 item"},
        {"&AMP;", "&AMP;"},  // exact case
        {"&lt;a x=&quot;1&quot;&gt;", "<a x=\"1\">"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlUnescape(c.text), c.expected) << c.text;
        EXPECT_EQ(XmlUnescapeFast(c.text), c.expected) << c.text;
    }
}

TEST_F(NFSeUtils, UnwrapEmbeddedXml) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Unwrapping goes down through nested CDATA sections to the innermost document and accepts a
    // section that is never closed. Where no embedded document is found, the text comes back
    // exactly as it was, with its escapes and CDATA markers still in place.
    const Case cases[] = {
        {"<return>&lt;a x=&quot;1&quot;&gt;1&lt;/a&gt;</return>", "<a x=\"1\">1</a>"},
        {"<return><![CDATA[<a>1</a>]]></return>", "<a>1</a>"},
        {"<r><![CDATA[<x><![CDATA[<a/>]]></x>]]></r>", "<a/>"},
        {"<r><![CDATA[<a>1</a>", "<a>1</a>"},
        {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><R><return>\n &lt;a/&gt; </return></R>"
         "</s:Body></s:Envelope>",
         "<a/>"},
        {"  &lt;a&gt;1&lt;/a&gt;", "<a>1</a>"},
        {"<return>&lt;a&gt;A &amp; B&lt;/a&gt;</return>", "<a>A & B</a>"},  // a bare "&" inside
        {"<a>1</a>", "<a>1</a>"},
        {"", ""},
        // An escaped or CDATA "<" in invoice text is text, not the start of a document.
        {"<R><Nfse><Discriminacao>pre\xC3\xA7o &lt; custo</Discriminacao></Nfse></R>",
         "<R><Nfse><Discriminacao>pre\xC3\xA7o &lt; custo</Discriminacao></Nfse></R>"},
        {"<R><D><![CDATA[pre\xC3\xA7o < custo]]></D></R>",
         "<R><D><![CDATA[pre\xC3\xA7o < custo]]></D></R>"},
        {"pre\xC3\xA7o &lt; custo", "pre\xC3\xA7o &lt; custo"},
        // A request in the published shape: the data part, not the header before it.
        {"<Op><nfseCabecMsg><![CDATA[<cabecalho/>]]></nfseCabecMsg>"
         "<nfseDadosMsg>&lt;Envio&gt;1&lt;/Envio&gt;</nfseDadosMsg></Op>",
         "<Envio>1</Envio>"},
        // The first leaf in document order that holds a document; blanks and comments before
        // its markup, a "<" that starts no document and text beside child elements do not count.
        {"<r>&lt;p/&gt;<a><x>&lt; 1</x><y> <!--n--> &lt;q/&gt;</y></a><z>&lt;w/&gt;</z></r>", "<q/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(UnwrapEmbeddedXml(c.text), c.expected) << c.text;

    // Invoice text escaped twice inside an escaped answer stays text once unwrapped.
    const std::string unwrapped = UnwrapEmbeddedXml(
        "<outputXML>&lt;EnviarLoteRpsResposta xmlns=&quot;http://nfse.abrasf.org.br&quot;&gt;"
        "&lt;Discriminacao&gt;pre\xC3\xA7o &amp;lt; custo&lt;/Discriminacao&gt;"
        "&lt;/EnviarLoteRpsResposta&gt;</outputXML>");
    // An assertion that stops the test, because the XPath query below says nothing useful about a
    // text that cannot be parsed.
    ASSERT_TRUE(IsWellFormedXml(unwrapped)) << unwrapped;
    std::string discriminacao;
    // The unwrapped root declares a default namespace, so a plain //Discriminacao would find
    // nothing; local-name() matches whatever the namespace is.
    EXPECT_TRUE(TryGetXPathValue(unwrapped, R"(//*[local-name()="Discriminacao"])", discriminacao));
    EXPECT_EQ(discriminacao, "pre\xC3\xA7o < custo");
}

// The two steps at once give what they give one after the other, and hand back the text
// itself, not a copy, exactly when neither changes it.
TEST_F(NFSeUtils, UnwrapEmbeddedXmlWithoutCDataCopiesOnlyWhatChanges) {
    const struct {
        // This has to be a std::string and not a char pointer: the function takes a string by
        // reference, and a temporary made for the call would never have the address that is
        // compared below.
        std::string text;
        bool same;
    } cases[] = {
        {"<Lote><Rps><Numero>1</Numero><D>pre\xC3\xA7o &lt; custo &amp; &gt;</D></Rps></Lote>", true},
        {"", true},
        {"<![CDATA[<Lote/>]]>", false},
        {"<r><![cdata[<Lote/>]]></r>", false},
        {"<r>a]]&gt;b</r>", true},
        {"<r>a]]>b</r>", false},
        {"<r><D>&lt;x/&gt;</D></r>", false},
        {"<r><D>&#60;x/&#62;</D></r>", false},
        {"<r><D>1 &#38; 2</D></r>", false},  // a character reference always asks for the parse
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The result may refer to this string, so storage must live as long as the result is used.
        std::string storage;
        const std::string& result = UnwrapEmbeddedXmlWithoutCData(c.text, storage);
        EXPECT_EQ(result, UnwrapEmbeddedXml(RemoveCData(c.text)));
        // Compares addresses and not contents, since an equal copy would pass a comparison of the
        // texts.
        EXPECT_EQ(&result == &c.text, c.same);
    }
}

TEST_F(NFSeUtils, ExtractTagValueAndTextBetween) {
    struct Case {
        const char* tag;
        const char* text;
        const char* expected;
    };
    // The search is plain text and does not parse. In "</a><a>1</a>" the first closing tag stands
    // before the opening one, so the result is empty although a complete element follows.
    const Case cases[] = {
        {"a", "<x><a>1</a><a>2</a></x>", "1"},
        {"a", "<x>1</a></x>", ""},         // closing tag only
        {"a", "</a><a>1</a>", ""},         // closing tag first
        {"a", "<a x='1'>1</a>", ""},       // attributes are not recognised
        {"a", "<a>1", ""},
        {"ns:a", "<ns:a>v</ns:a>", "v"},
        {"a", "<A>1</A>", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractTagValue(c.tag, c.text), c.expected) << c.text;

    // The first end marker after the start closes the text, so the second "]" is not reached.
    EXPECT_EQ(TextBetween("[", "]", "x[abc]y]"), "abc");
    EXPECT_EQ(TextBetween("[", "]", "x]abc[y"), "");
    // "ab" starts at the first character and the first "b" is the second one, which lies inside
    // the start marker. The later "b" is not tried, so the "-" is not returned.
    EXPECT_EQ(TextBetween("ab", "b", "ab-b"), "");  // the first end marker, inside the start
    EXPECT_EQ(TextBetween("[", "", "[x"), "");
}

TEST_F(NFSeUtils, MakeTag) {
    // Empty or blank content gives the short form of the element, so a value made of blanks alone
    // is lost.
    EXPECT_EQ(MakeTag("a", ""), "<a/>");
    EXPECT_EQ(MakeTag("a", " \t\r\n"), "<a/>");
    // Blanks are kept beside real content, and the content is not escaped: the "<" goes through as
    // it is. Callers must escape the text before they pass it.
    EXPECT_EQ(MakeTag("a", " x<"), "<a> x<</a>");
}

TEST_F(NFSeUtils, DecodeHtmlEntities) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Decoding stops at the first entity it cannot read and leaves the rest as it was. That is why
    // the valid "&amp;" after "&copy;" stays encoded, as does the one after "&#65", which lacks
    // its semicolon. 1114112 is one more than the highest code point, 1114111.
    const Case cases[] = {
        {"a &amp; b", "a & b"},
        {"&lt;x&gt;&quot;&nbsp;", "<x>\" "},
        {"a&#231;&#227;o", "a\xC3\xA7\xC3\xA3o"},
        {"&amp;lt;", "&lt;"},
        {"a &copy; &amp;", "a &copy; &amp;"},  // an unknown entity ends the decoding
        {"&#65 &amp;", "&#65 &amp;"},
        {"&#;", "&#;"},
        {"&#1114112;", "&#1114112;"},          // beyond Unicode
        {"tail &", "tail &"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeHtmlEntities(c.text), c.expected) << c.text;
}

TEST_F(NFSeUtils, EscapeTagContentsKeepsNamedElementsEscaped) {
    struct Case {
        const char* xml;
        const char* expected;
    };
    // In the first row "1 &lt; 2" inside D stays escaped while the markup around it is opened, and
    // both D elements are treated, not just the first. X is not in the list and is simply
    // unwrapped.
    const Case cases[] = {
        // Unwrapped naively, the "<" inside D would break the document.
        {"<r>&lt;L&gt;&lt;D&gt;1 &lt; 2&lt;/D&gt;&lt;X&gt;a&lt;/X&gt;&lt;D&gt;3 &gt; 2&lt;/D&gt;"
         "&lt;/L&gt;</r>",
         "<L><D>1 &lt; 2</D><X>a</X><D>3 &gt; 2</D></L>"},
        {"<r><![CDATA[<L><D>1 &lt; 2</D></L>]]></r>", "<r><L><D>1 &lt; 2</D></L></r>"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string result = EscapeTagContents(c.xml, {"D"});
        EXPECT_EQ(result, c.expected) << c.xml;
        // The empty text is left out of this check, because a document without a root element is
        // not well formed.
        EXPECT_TRUE(!*c.expected || IsWellFormedXml(result)) << result;
    }
}

// ---- XML documents and XPath -------------------------------------------------------------

TEST_F(NFSeUtils, TryGetXPathValue) {
    struct Case {
        const char* xml;
        const char* xpath;
        bool found;
        const char* value;
    };
    // Found and empty are different answers: <b/> gives true with an empty value, a missing b
    // gives false. Text that cannot be parsed also gives false and does not raise. With several
    // matches the first one counts, and the text of child elements is joined in, as in "xy".
    const Case cases[] = {
        {"<a><b>1</b><b>2</b></a>", "//b", true, "1"},
        {"<a><b x='7'/></a>", "//b/@x", true, "7"},
        {"<a><b>x<c>y</c></b></a>", "//b", true, "xy"},
        {"<n:a xmlns:n='urn:n'><n:b>1</n:b></n:a>", "//*[local-name()='b']", true, "1"},
        {"<a><b/></a>", "//b", true, ""},
        {"<a/>", "//b", false, ""},
        {"<a><b>1</b>", "//b", false, ""},
        {"", "//b", false, ""},
    };
    for (const Case& c : cases) {
        // The old content must be replaced even when nothing is found, so that a caller who
        // ignores the result does not go on with the value of an earlier query.
        std::string value = "stale";
        EXPECT_EQ(TryGetXPathValue(c.xml, c.xpath, value), c.found) << c.xml;
        EXPECT_EQ(value, c.value) << c.xml;
    }
}

TEST_F(NFSeUtils, GetRootElementXml) {
    // The XML declaration and the comment before the root are dropped; the root keeps its
    // attributes and content.
    EXPECT_EQ(GetRootElementXml("<?xml version=\"1.0\"?>\n<!--c--><a x=\"1\"><b/></a>"),
              "<a x=\"1\"><b/></a>");
    // Only the beginning of the message is compared, which leaves the wording after it open.
    EXPECT_TRUE(rtl::StartsStr("could not load xml ", MessageOf<rtl::Exception>([] {
                                   GetRootElementXml("<a>");
                               })));
}

TEST_F(NFSeUtils, ExtractSoapBody) {
    struct Case {
        const char* xml;
        const char* expected;
    };
    // The first element inside Body is returned and later ones, such as r:Next, are left out. A
    // Body counts only inside an Envelope, so the document with the root x:a comes back unchanged.
    // Text that is no XML at all, such as an HTTP error, also passes through.
    const Case cases[] = {
        {"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<r:Resp xmlns:r=\"urn:r\"><x>1</x></r:Resp></soap:Body></soap:Envelope>",
         "<r:Resp xmlns:r=\"urn:r\"><x>1</x></r:Resp>"},
        // Any envelope prefix; the element keeps the namespaces it uses.
        {"<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:r=\"urn:r\"><env:Header/><env:Body><r:Resp>1</r:Resp><r:Next/></env:Body>"
         "</env:Envelope>",
         "<r:Resp xmlns:r=\"urn:r\">1</r:Resp>"},
        {"<Envelope><Body><Resp/></Body></Envelope>", "<Resp/>"},
        {"<x:a xmlns:x=\"urn:x\"><x:Body><x:b/></x:Body></x:a>",
         "<x:a xmlns:x=\"urn:x\"><x:Body><x:b/></x:Body></x:a>"},
        {"<a><Nota>1</Nota></a>", "<a><Nota>1</Nota></a>"},
        {"HTTP 500 erro", "HTTP 500 erro"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractSoapBody(c.xml), c.expected) << c.xml;

    // This text contains a Nota element but cannot be parsed because of what follows it. Unlike
    // the plain HTTP error above it raises, and the message is the whole text, so the answer
    // received is not lost.
    const std::string broken = "<Nota>123</Nota> & resto";
    EXPECT_EQ(MessageOf<EkvoNFSeAutorizadaXmlInvalidoException>([&] { ExtractSoapBody(broken); }),
              broken);
}

TEST_F(NFSeUtils, SelectNodeXmlByName) {
    struct Case {
        const char* xml;
        const char* name;
        const char* expected;
    };
    // The selected element is written with the namespace declaration it inherits from the root, so
    // it can be parsed alone. The first match wins. In the last row Item belongs to urn:b while
    // the root is in urn:a, hence no match.
    const Case cases[] = {
        {"<ns:L xmlns:ns=\"urn:x\"><ns:Item>1</ns:Item><ns:Item>2</ns:Item></ns:L>", "Item",
         "<ns:Item xmlns:ns=\"urn:x\">1</ns:Item>"},
        {"<L xmlns=\"urn:x\"><G><Item>1</Item></G></L>", "Item", "<Item xmlns=\"urn:x\">1</Item>"},
        {"<L><Item>1</Item></L>", "Item", "<Item>1</Item>"},
        {"<L><Item>1</Item></L>", "Other", ""},
        {"<L xmlns=\"urn:a\"><Item xmlns=\"urn:b\"/></L>", "Item", ""},  // root's namespace only
    };
    for (const Case& c : cases) EXPECT_EQ(SelectNodeXmlByName(c.xml, c.name), c.expected) << c.xml;
}

TEST_F(NFSeUtils, FindNodeByChildValue) {
    const std::string xml =
        "<n:Lista xmlns:n=\"urn:x\">"
        "<n:Nfse><n:Inf><n:Numero>1</n:Numero></n:Inf></n:Nfse>"
        "<n:Nfse><n:Inf><n:Numero>it's \"2\"</n:Numero></n:Inf></n:Nfse>"
        "</n:Lista>";
    struct Case {
        const char* value;
        const char* expected;
    };
    // The value "it's "2"" contains both kinds of quotes, which a single XPath 1.0 string literal
    // cannot hold. The names are given without a prefix although the document uses one, and the
    // whole Nfse element comes back without its namespace.
    const Case cases[] = {
        {"1", "<Nfse><Inf><Numero>1</Numero></Inf></Nfse>"},
        {"it's \"2\"", "<Nfse><Inf><Numero>it's \"2\"</Numero></Inf></Nfse>"},
        {"3", ""},
        {"x' or '1'='1", ""},  // a value never becomes part of the expression
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindNodeByChildValue(xml, "Nfse", "Inf/Numero", c.value), c.expected) << c.value;
}

TEST_F(NFSeUtils, RemoveNamespaces) {
    // Declarations and prefixes go from elements and attributes alike, so b:att becomes att.
    // Escaped text, comments and processing instructions must survive; GetRootElementXml reduces
    // the result to the root element for the comparison.
    EXPECT_EQ(GetRootElementXml(RemoveNamespaces(
                  "<a:R xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" b:att=\"v\" id=\"1\">"
                  "<b:C>t &amp; u</b:C><!--c--><?pi x?><D xmlns=\"urn:d\"/></a:R>")),
              "<R att=\"v\" id=\"1\"><C>t &amp; u</C><!--c--><?pi x?><D/></R>");
    EXPECT_THROW(RemoveNamespaces("<a>"), xml::EXmlParseError);
}

TEST_F(NFSeUtils, TransformXml) {
    // Text output keeps an XML declaration out of the result, so a successful run gives just
    // "[1]".
    const std::string head =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:output method=\"text\"/><xsl:template match=\"/\">";
    const std::string tail = "</xsl:template></xsl:stylesheet>";
    Put("xsl/ok.xsl", head + "[<xsl:value-of select=\"//b\"/>]" + tail);
    Put("xsl/stop.xsl", head + "<xsl:message terminate=\"yes\">no</xsl:message>" + tail);
    // The head alone leaves its elements open, so this stylesheet cannot be parsed.
    Put("xsl/broken.xsl", head);

    EXPECT_EQ(TransformXml("<a><b>1</b></a>", "xsl\\ok.xsl"), "[1]");
    // Each kind of failure has its own exception: bad input, a stylesheet that stops itself with a
    // message, and a stylesheet that cannot be loaded. The input comes before the stylesheet in
    // the argument list.
    EXPECT_THROW(TransformXml("<a>", "xsl/ok.xsl"), xml::EXmlParseError);
    EXPECT_THROW(TransformXml("<a/>", "xsl/stop.xsl"), xml::EXsltError);
    EXPECT_THROW(TransformXml("<a/>", "xsl/broken.xsl"), xml::EXmlError);
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>(
                  [] { TransformXml("<a/>", "xsl/none.xsl"); }),
              "Arquivo XSL não encontrado: \"" + root_ + "xsl/none.xsl\"");
}

TEST_F(NFSeUtils, LoadXmlDomIgnoresFailures) {
    EXPECT_EQ(LoadXmlDom50("<a><b/></a>").DocumentElement().LocalName(), "a");
    // A failed load gives a document without a root and no exception, so a caller has to test
    // DocumentElement().IsNull() before using the result. A missing file below behaves the same
    // way.
    EXPECT_TRUE(LoadXmlDom50("<a>").DocumentElement().IsNull());
    Put("doc.xml", "<f/>");
    // The flag decides whether the first argument is a file name, taken relative to the host
    // folder, or the XML text itself.
    EXPECT_EQ(LoadXmlDom("doc.xml", true).DocumentElement().LocalName(), "f");
    EXPECT_EQ(LoadXmlDom("<t/>", false).DocumentElement().LocalName(), "t");
    EXPECT_TRUE(LoadXmlDom("absent.xml", true).DocumentElement().IsNull());
    // Nothing outside the text is read while loading: the entity stays unexpanded.
    const std::string secret = Put("secret.txt", "SECRET");
    const xml::Document doc = LoadXmlDom50("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret +
                                           "\">]><a>&e;</a>");
    EXPECT_EQ(doc.Xml().find("SECRET"), std::string::npos);
}

// ---- other routines --------------------------------------------------------------------

TEST_F(NFSeUtils, MethodCompatibleCities) {
    // Letter case does not matter, but the rest of the name must match exactly: "CURITIBAPR" with
    // its state letters and " ITU" with a leading blank are both refused below.
    for (const char* city : {"curitiba", "RioDeJaneiro", "ITU", "contagem"})
        EXPECT_TRUE(IsMethodCompatibleCity(city)) << city;
    for (const char* city : {"", "CURITIBAPR", " ITU", "SAOPAULO"})
        EXPECT_FALSE(IsMethodCompatibleCity(city)) << city;
    EXPECT_NO_THROW(CheckMethodCompatibleCity("Niteroi"));
    EXPECT_EQ(MessageOf<EkvoNFSeException>([] { CheckMethodCompatibleCity("SAOPAULO"); }),
              "O método utilizado não é compatível com SAOPAULO. Favor utilizar o componente "
              "ProxyNFSe ou Comandos.");
}

TEST_F(NFSeUtils, IsBlank) {
    for (const char* text : {"", " ", "\t\r\n "}) EXPECT_TRUE(IsBlank(text));
    // The last text is a no-break space in UTF-8. It counts as content, since only ordinary
    // blanks, tabs and line breaks are blank.
    for (const char* text : {"x", " . ", "\xC2\xA0"}) EXPECT_FALSE(IsBlank(text));
}

TEST_F(NFSeUtils, NextDelimiterPosCountsCharacters) {
    // Positions start at 1 and the start position itself is included, so a search from 2 finds the
    // ";" at 2 again. To go on, a caller must search from the position after the last hit. A
    // result of 0 means that no delimiter is left.
    EXPECT_EQ(NextDelimiterPos(";,", "a;b,c", 1), 2);
    EXPECT_EQ(NextDelimiterPos(";,", "a;b,c", 2), 2);
    EXPECT_EQ(NextDelimiterPos(";,", "a;b,c", 3), 4);
    EXPECT_EQ(NextDelimiterPos(";,", "a;b,c", 5), 0);
    // Each of the two letters before the ";" takes two bytes, so the delimiter is the fifth byte
    // but the third character, and 3 is the answer.
    EXPECT_EQ(NextDelimiterPos(";", "\xC3\xA7\xC3\xA3;x", 1), 3);
    EXPECT_EQ(NextDelimiterPos("\xC2\xA7", "a\xC2\xA7" "b", 1), 2);
}

TEST_F(NFSeUtils, SplitText) {
    using V = std::vector<std::string>;
    // Empty pieces are kept, so n delimiters give n + 1 pieces: "a;b;;c" has three and gives four.
    // The empty text is the exception and gives no piece at all, not one empty piece.
    EXPECT_EQ(SplitText("a;b;;c", ";"), (V{"a", "b", "", "c"}));
    EXPECT_EQ(SplitText(";", ";"), (V{"", ""}));
    EXPECT_EQ(SplitText("", ";"), V{});
    // The second argument is a set of single delimiters, not one separator string.
    EXPECT_EQ(SplitText("a_b-c", "_-"), (V{"a", "b", "c"}));
    EXPECT_EQ(SplitText(" a ;\xC3\xA9", ";"), (V{" a ", "\xC3\xA9"}));
    EXPECT_EQ(SplitText("a\xC2\xA7" "b", "\xC2\xA7"), (V{"a", "b"}));
    // A broken character next to a delimiter: the delimiter still splits, the bad byte comes
    // back as the replacement character.
    EXPECT_EQ(SplitText("a\xC3\nb\xFF", "\r\n"), (V{"a\xEF\xBF\xBD", "b\xEF\xBF\xBD"}));
}

TEST_F(NFSeUtils, ReplaceTextFastMatchesStringReplace) {
    struct Case {
        const char* text;
        const char* oldText;
        const char* newText;
        rtl::ReplaceFlags flags;
        const char* expected;
    };
    const auto all = rtl::rfReplaceAll;
    const auto allIc = rtl::rfReplaceAll | rtl::rfIgnoreCase;
    // Replacement goes from left to right and does not search its own output: "aaa" becomes "ba",
    // and "abc" replaced by "abcdef" does not grow without end. Ignoring case must also cover
    // accented letters, and an empty search text changes nothing.
    const Case cases[] = {
        {"aXbXc", "X", "YY", all, "aYYbYYc"},
        {"aXbXc", "X", "Y", rtl::rfNone, "aYbXc"},
        {"aXbXc", "X", "", all, "abc"},
        {"aaa", "aa", "b", all, "ba"},  // occurrences do not overlap
        {"aXbxc", "x", "-", allIc, "a-b-c"},
        {"aXbxc", "x", "--", rtl::rfIgnoreCase, "a--bxc"},
        {"A\xC3\xA7\xC3\x83o a\xC3\xA7\xC3\xA3o", "A\xC3\x87\xC3\x83O", "x", allIc, "x x"},
        {"abc", "", "x", all, "abc"},
        {"", "a", "x", all, ""},
        {"abc", "abc", "abcdef", all, "abcdef"},
        {"abc", "z", "y", all, "abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceTextFast(c.text, c.oldText, c.newText, c.flags), c.expected) << c.text;
        // The comparison with StringReplace holds the fast version to the behaviour it replaces,
        // besides the result written in the table. A new row has to satisfy both.
        EXPECT_EQ(ReplaceTextFast(c.text, c.oldText, c.newText, c.flags),
                  rtl::StringReplace(c.text, c.oldText, c.newText, c.flags))
            << c.text;
    }
}

}  // namespace
}  // namespace kvo
