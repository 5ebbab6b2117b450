/*
 * Tests path resolution, file and folder checks, and text helpers. The file tests build a small
 * tree under the fixture's root folder and pass names relative to it, because the functions
 * resolve such names below the host program's folder. Refusals are checked through the exception
 * type together with its complete Portuguese message, so a change of wording breaks them. The text
 * tests touch no files and compare plain results.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/host_folder_fixture.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

using testing::MessageOf;
using NFSeUtilsFiles = testing::HostFolderTest;

// ---- paths and folders -------------------------------------------------------------------

TEST(NFSeUtilsPaths, AddTrailingBackslashUsesSlash) {
    // Every backslash is turned into a slash, not just the last one. Empty text stays empty,
    // because adding a slash would turn it into the root of the file system.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"a", "a/"}, {"a/", "a/"}, {"a\\b", "a/b/"}, {"a\\", "a/"}, {"/", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(AddTrailingBackslash(in), out) << in;
}

TEST_F(NFSeUtilsFiles, FolderExistsResolvesBelowHostFolder) {
    Folder("Log");
    Put("arquivo.txt");
    const std::string outside = rtl::MakePrivateTempDir("outside");
    // The target lies outside the host folder, so the link can only count as a folder if it is
    // followed.
    ASSERT_EQ(symlink(outside.c_str(), (root_ + "link").c_str()), 0);

    EXPECT_TRUE(FolderExists("Log"));          // relative: below the host folder
    EXPECT_TRUE(FolderExists("Log\\"));
    EXPECT_TRUE(FolderExists(root_ + "Log"));
    EXPECT_TRUE(FolderExists("link"));         // a link to a folder counts
    EXPECT_FALSE(FolderExists("arquivo.txt"));
    EXPECT_FALSE(FolderExists("nada"));
    // A path that runs through a plain file is simply not a folder; it gives false and no error.
    EXPECT_FALSE(FolderExists("arquivo.txt/sub"));
    // Empty text does not stand for the host folder here, although ResolvePath maps it to that
    // folder.
    EXPECT_FALSE(FolderExists(""));
    // This folder was created outside the fixture's root, so the test removes it itself.
    rtl::RemoveTree(outside);
}

TEST_F(NFSeUtilsFiles, GetHostFolderRaisesWhenMissing) {
    EXPECT_EQ(GetHostFolder(), root_);
    // Points the host program's folder at a directory that was never created, so the next call has
    // to fail. The message shows that path with its trailing slash.
    rtl::SetHostProgramDirForTesting(root_ + "gone/");
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>([] { GetHostFolder(); }),
              "Não foi possível encontrar o Diretório Atual: " + root_ + "gone/");
}

TEST_F(NFSeUtilsFiles, ResolvePath) {
    Folder("Log");
    Put("Templates/Envio.xml");
    // An existing folder comes back absolute with a trailing slash, an existing file absolute
    // without one. A relative name found nowhere stays relative, so a caller cannot count on an
    // absolute result. Absolute names that do not exist are returned as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"Log", root_ + "Log/"},
        {"Log\\", root_ + "Log/"},
        {"Templates\\Envio.xml", root_ + "Templates/Envio.xml"},
        {"nada\\x", "nada/x"},         // exists nowhere: as given, slashes fixed
        {"", root_},
        {root_ + "Log", root_ + "Log/"},  // absolute folder gets its separator
        {"/nonexistent/x", "/nonexistent/x"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ResolvePath(in), out) << in;
        // Both functions must agree on every row.
        EXPECT_EQ(ResolveRelativePath(in), out) << in;
    }
}

TEST_F(NFSeUtilsFiles, CheckPropertyFileAndFolder) {
    Put("cert.pfx");
    Folder("Esquemas");
    EXPECT_NO_THROW(CheckPropertyFile("cert.pfx", "ArquivoCertificado"));
    EXPECT_NO_THROW(CheckPropertyFolder("Esquemas\\", "DiretorioEsquemas"));
    // The message names the property and quotes the value as it was configured, not the resolved
    // path.
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>(
                  [] { CheckPropertyFile("falta.pfx", "ArquivoCertificado"); }),
              "Arquivo configurado na propriedade \"ArquivoCertificado\" não foi encontrado: "
              "\"falta.pfx\"");
    // A file is no folder.
    EXPECT_EQ(MessageOf<EkvoNFSeFolderNotFoundException>(
                  [] { CheckPropertyFolder("cert.pfx", "DiretorioEsquemas"); }),
              "Pasta configurada na propriedade \"DiretorioEsquemas\" não foi encontrada: "
              "\"cert.pfx\"");
}

TEST_F(NFSeUtilsFiles, DeleteFolderRemovesTreeWithoutFollowingLinks) {
    Put("tree/a.txt");
    Put("tree/sub/deeper/b.txt");
    const std::string outside = rtl::MakePrivateTempDir("outside");
    rtl::WriteFileBytes(rtl::JoinPath(outside, "keep.txt"), "k");
    // The link sits two levels down, so the recursion meets it on its way. Following it would
    // empty a folder outside the tree; only the link itself may go.
    ASSERT_EQ(symlink(outside.c_str(), (root_ + "tree/sub/link").c_str()), 0);

    DeleteFolder("tree");
    EXPECT_FALSE(rtl::DirectoryExists(root_ + "tree"));
    EXPECT_TRUE(rtl::FileExists(rtl::JoinPath(outside, "keep.txt")));

    // Since an empty name can resolve to the host folder, deleting it has to do nothing, or one
    // blank setting would wipe the whole folder.
    DeleteFolder("");  // never the host folder
    EXPECT_TRUE(rtl::DirectoryExists(root_));
    rtl::RemoveTree(outside);
}

TEST_F(NFSeUtilsFiles, CheckFileMinSizeNeedsMoreThanTheMinimum) {
    // The minimum is given in KB of 1024 bytes, so 3 means 3072 bytes. A file of exactly that size
    // is refused and one more byte is enough.
    const std::string exact = Put("exact.pdf", std::string(3072, 'x'));
    const std::string bigger = Put("bigger.pdf", std::string(3073, 'x'));
    EXPECT_NO_THROW(CheckFileMinSize(bigger, 3));
    EXPECT_EQ(MessageOf<EkvoNFSeUnknownException>([&] { CheckFileMinSize(exact, 3); }),
              "O tamanho do arquivo: " + exact +
                  " é diferente do esperado, entre em contato com o suporte técnico.");
    // A missing file has its own exception type and message, so it is not mistaken for a file that
    // is too small.
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>([] { CheckFileMinSize("x.pdf", 3); }),
              "O arquivo x.pdf não existe, entre em contato com o suporte técnico");
}

TEST_F(NFSeUtilsFiles, CheckPdfSizeReadsTheCityMinimum) {
    // The comma in "1,5" is a decimal separator: the limit is 1536 bytes and the 1500-byte file
    // fails, whereas a limit cut to 1 KB would let it pass. An unreadable value and a missing one
    // refuse the file with the same exception, so a bad setting neither switches the check off nor
    // surfaces as a conversion error.
    const std::string ini =
        Put("nfseLocais.ini", "[UM]\r\nTamanhoMinimoPdf=1\r\n[RUIM]\r\nTamanhoMinimoPdf=abc\r\n"
                              "[MEIO]\r\nTamanhoMinimoPdf=1,5\r\n[PADRAO]\r\n");
    const std::string pdf = Put("nota.pdf", std::string(1500, 'x'));  // 1.46 KB
    EXPECT_NO_THROW(CheckPdfSize(pdf, "UM", ini, akProducao));
    EXPECT_THROW(CheckPdfSize(pdf, "MEIO", ini, akProducao), EkvoNFSeUnknownException);
    EXPECT_THROW(CheckPdfSize(pdf, "RUIM", ini, akProducao), EkvoNFSeUnknownException);
    EXPECT_THROW(CheckPdfSize(pdf, "PADRAO", ini, akProducao), EkvoNFSeUnknownException);
}

TEST_F(NFSeUtilsFiles, CheckRq4Input) {
    Put("lote.rq4");
    // The argument may be a path, relative or absolute, or the content itself, which is recognised
    // by its format line.
    EXPECT_TRUE(CheckRq4Input("lote.rq4"));
    EXPECT_TRUE(CheckRq4Input(root_ + "lote.rq4"));
    EXPECT_TRUE(CheckRq4Input("FORMATO=RQ4\r\nINCLUIRRPS\r\n"));
    // The ".txt" ending is matched in any case and makes the text a path, so the message reports a
    // missing file.
    EXPECT_EQ(MessageOf<EkvoNFSeException>([] { CheckRq4Input("lote.TXT"); }),
              "Arquivo RQ4 não foi encontrado no caminho \"lote.TXT\"");
    // Content that names a ".txt" is taken as a path.
    EXPECT_THROW(CheckRq4Input("formato=rq4\r\nArquivo=a.txt"), EkvoNFSeException);
    // Neither a path nor content with the format line, so this is reported as invalid content and
    // not as a missing file.
    EXPECT_EQ(MessageOf<EkvoNFSeException>([] { CheckRq4Input("<xml/>"); }),
              "Conteúdo do Rq4 informado inválido.");
}

// ---- text ----------------------------------------------------------------------------------

TEST(NFSeUtilsText, PadTextCountsCharacters) {
    // "ção" has three characters but five bytes in UTF-8. Counting bytes would find the width of 5
    // already reached and add nothing. The last argument chooses the side: true pads on the left.
    EXPECT_EQ(PadText("ção", 5, ' ', true), "  ção");
    EXPECT_EQ(PadText("ção", 5, '*', false), "ção**");
    EXPECT_EQ(PadText("abcdef", 3, '0', true), "abcdef");
    // A negative width is allowed and leaves the text as it is.
    EXPECT_EQ(PadText("ab", -1, '0', true), "ab");
}

TEST(NFSeUtilsText, SplitDelimitedRecordReplacesTheList) {
    rtl::TStringList list;
    list.Add("old");
    list.Add("older");
    // Blanks do not split a field, and quotes are dropped even in the middle of one, so the last
    // field reads "d x e".
    SplitDelimitedRecord("a;\"b c\";d \"x\" e", ';', list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "b c", "d x e"}));
    // Two delimiters in a row give an empty field, and so does one at the end: three semicolons
    // always make four fields here.
    SplitDelimitedRecord("1;;2;", ';', list);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"1", "", "2", ""}));
}

TEST(NFSeUtilsText, NameValueLookup) {
    // The key occurs twice in different case to show that the first line wins. Lines may end in CR
    // LF or in a bare LF.
    const std::string text = "Cidade=Recife\r\nchave=primeira\r\nCHAVE=segunda\nvazio=";
    // All three getters have the same signature and must give the same answers. An empty value and
    // a missing name both return empty text, so callers cannot tell them apart.
    for (const auto get : {&GetListValue, &GetTextValue, &GetNameValue}) {
        EXPECT_EQ(get(text, "Chave"), "primeira");
        EXPECT_EQ(get(text, "cidade"), "Recife");
        EXPECT_EQ(get(text, "vazio"), "");
        EXPECT_EQ(get(text, "ausente"), "");
    }
}

TEST(NFSeUtilsText, CharacterFilters) {
    EXPECT_EQ(EncloseText("x", "'"), "'x'");
    // The second argument is a set of characters, not a substring. The two-byte "ã" is kept or
    // dropped as a whole.
    EXPECT_EQ(KeepOnlyChars("São Paulo-SP", "aoãSP"), "SãoPaoSP");
    EXPECT_EQ(KeepDigits("11.222.333/0001-81 ç"), "11222333000181");
    // The cut is made at the first dot, so "v2" goes along with the extension.
    EXPECT_EQ(TextBeforeDot("nota.v2.xml"), "nota");
    EXPECT_EQ(TextBeforeDot("semponto"), "semponto");
}

TEST(NFSeUtilsText, CountOccurrences) {
    const struct {
        const char* sub;
        const char* text;
        int count;
    } cases[] = {
        {"aa", "aaaaa", 2}, {"a", "banana", 3}, {"", "abc", 0}, {"x", "", 0}, {"ab", "a", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CountOccurrences(c.sub, c.text), c.count) << c.sub;
}

TEST(NFSeUtilsText, RemoveMaskAndLeadingZeros) {
    EXPECT_EQ(RemoveMaskAndLeadingZeros("00.123/0001-00"), "123000100");
    // The mask has to go before the zeros. Stripping zeros first would stop at the dot and leave
    // "00" instead of nothing.
    EXPECT_EQ(RemoveMaskAndLeadingZeros("0.0-0"), "");
    // The zero after the letter is not a leading one and stays.
    EXPECT_EQ(RemoveMaskAndLeadingZeros("A-01"), "A01");
}

TEST(NFSeUtilsText, FortalezaCpfPrefix) {
    EXPECT_EQ(FortalezaCpfPrefix("FORTALEZA", "12345678901"), "CPF12345678901");
    // The city name must match in upper case, and only the 11-character number gets the prefix;
    // the 14-character one does not.
    EXPECT_EQ(FortalezaCpfPrefix("Fortaleza", "12345678901"), "12345678901");
    EXPECT_EQ(FortalezaCpfPrefix("FORTALEZA", "11222333000181"), "11222333000181");
}

TEST(NFSeUtilsText, DoubleEncodedUtf8AndAccents) {
    // Double encoding means UTF-8 bytes read as code page 1252 and encoded again, so "ç" (C3 A7)
    // turns into two characters. The second bytes of Í, Ï and Ý (8D, 8F, 9D) have no character in
    // that code page, which is why they need a row of their own. Each double-encoded row also
    // counts as accented, but not the other way round.
    const struct {
        std::string text;
        bool doubleEncoded;
        bool accents;
    } cases[] = {
        {rtl::Cp1252ToUtf8("Servi\xC3\xA7o"), true, true},  // "ç" encoded twice: "Ã§"
        {rtl::Cp1252ToUtf8("N\xC2\xBA"), true, true},       // "º" encoded twice: "Âº"
        {"Ã\xC2\x9D", true, true},                          // the stand-in for Í, Ï, Ý
        {"Serviço", false, true},
        {"ÉPOCA", false, true},
        {"€", false, true},  // a character of a pair ("Ã€" is "À") counts as an accent
        {"Servico", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasDoubleEncodedUtf8(c.text), c.doubleEncoded) << c.text;
        EXPECT_EQ(HasAccents(c.text), c.accents) << c.text;
    }
}

TEST(NFSeUtilsText, RegularExpressions) {
    // The anchors work per line and case is ignored. The result is the matched text in its
    // original case, not the pattern's.
    EXPECT_EQ(RegexMatchMultiline("linha\nCODIGO=12\nfim", "^codigo=\\d+$"), "CODIGO=12");
    EXPECT_EQ(RegexMatchMultiline("abc", "x"), "");
    // One matching pattern is enough, and it may match inside the text: "E1\d\d" finds "E160"
    // after "^ok$" has failed. An empty list matches nothing.
    EXPECT_TRUE(RegexMatchesAny("erro E160", {"^ok$", "E1\\d\\d"}));
    EXPECT_FALSE(RegexMatchesAny("erro", {"^ok$"}));
    EXPECT_FALSE(RegexMatchesAny("erro", {}));
}

}  // namespace
}  // namespace kvo
