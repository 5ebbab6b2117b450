// The collection table: every name a city may give, sorted and unique without regard to case;
// built collections resolve in any letter case, the others raise the factory's error; and
// every CollectionName of the cities files in the source tree names a collection that is built.
#include "framework/kvoCollectionRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/kvoNFSeException.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"

namespace kvo::testing {
namespace {

// The collection names the system knows, grouped by the base of their collection.
const std::vector<std::string> kNomesEsperados = {
    "ABRASF", "DSF", "SaoPaulo", "PontaGrossa", "MaisISS", "SIL", "GOIANIA", "Osasco",
    "ABRASFRemessa", "SaoPauloTS", "OSASCONFRE", "ABACO", "Curitiba", "RioDeJaneiro", "ABRASF22",
    "BeloHorizonte", "Salvador", "GINFES", "TIPLAN", "Nacional", "EQUIPLANO", "BETHA", "GOVBR",
    "CSM", "FissLex", "WebIss", "SIMPLISS", "THEMA", "PUBLICA", "Maringa", "Lexsom", "INFISC",
    "ISSONLINE", "AUAD", "LONDRINA", "IPM", "Fiorilli", "ISSNETONLINE", "NATAL", "SIGISS",
    "FGMAISS", "SAATRI", "ISSIntel", "SEMFAZONLINE", "METROPOLIS", "Tinus", "MAKERPLANET",
    "Governa", "INTERSOL", "Agili", "Conam", "SISTEMAS4R", "DBSeller", "Obaratec", "Memory",
    "SinSoft", "GeisWeb", "Manaus", "Softplan", "Cotia", "Fisco", "Centi", "Ativ", "SafeWeb",
    "D2TI", "SaoJoseDosCampos", "EddyData", "SigIssWeb", "ABACO20", "ISSMAP", "DSF20", "Prescon",
    "JanelaUnica", "IssMapApi", "Sintese", "Fisco20", "ASPEC", "ISSLEGAL", "ENotaFiscal",
    "NFOnline", "BARUERISPWS", "CittaWeb", "BauhausWS", "IPM20", "WebPublico", "ItaFacil",
    "ElmarWS", "XTROnline", "TributusWS", "SSInformatica", "Simple", "TcheInformatica", "SISGENFe",
    "NFEletronicaWS", "ISSNETONLINE20", "ISSNETONLINE30", "Kalana", "Azimuth", "HM2WS", "KEEP",
    "Conceito", "TresTecnos", "Fiorilli20", "Caucaia", "GovDigital", "Abrasf21", "Saturno", "SIM",
    "Prodata", "ISSSIMPLES", "ISSWEB", "EReceita", "ISSDigital", "Actcon", "TecnoSistemas", "El",
    "Consist", "GovBR20", "WebIss20", "NEA", "ModPublica", "CPQD", "JGBaiao", "JoinvilleSC",
    "AstenNFSe", "Embras", "COPLAN", "Abase", "Siam", "SIAPPA", "DEISS", "System", "ISSDIGITAL20",
    "Smarapd", "EL20", "SigIss20", "iiBrasil", "Fintel", "Desenvolve", "AEG", "Cecam", "Saturno20",
    "PublicSoft", "ArrecadaNet", "SH3", "Futurize", "Simpliss20", "Siap", "SysIssOnline",
    "GeisWeb20", "GNOTA", "Freire", "ISANETO", "ETICONS", "SigCorp", "GissOnline", "COPLAN20",
    "NFSeBrasil", "Blumenau", "EL30", "DSF30", "SIL20", "GovBR30", "SIGCORP20", "Abase20",
    "CittaWeb20", "Rlz", "INTERSOL20", "TRIBUTUS", "PresconUP", "Bauhaus", "SIGISSWEBUP",
    "JoinvilleUP", "BARUERISP", "TinusUP", "SolucaoPublica", "SAOGONCALODOAMARANTECE", "EmbrasUP",
    "PubliCenter", "DataPublic", "ELMAR", "NFEletronica", "ColumbiaUP", "CebiUP", "HM2UP",
    "TresTecnosUP", "SIGISSUP", "KDSUP", "ENotaUP", "DEVEL", "TECSYSTEM", "BAURU", "Giap",
    "MaisISS20",
};

// The names are copied in the table's own order and are not sorted here, so comparing the result
// with a sorted list checks the order of the table as well as its content.
std::vector<std::string> NomesDaTabela() {
    std::vector<std::string> nomes;
    for (const TkvoCollectionRegistration& row : RegisteredCollections()) nomes.push_back(row.Name);
    return nomes;
}

TEST(CollectionRegistryTest, TheTableHoldsExactlyTheKnownNamesSortedAndUnique) {
    // The expected list is grouped by base, not by name, so a copy is sorted before the
    // comparison. Only this side is sorted: a row out of place in the table makes the vectors
    // differ. The elements compare as exact strings, so a name spelt in another letter case fails
    // too, although the sort itself ignores case.
    std::vector<std::string> esperados = kNomesEsperados;
    std::sort(esperados.begin(), esperados.end(), rtl::TextLess());
    EXPECT_EQ(NomesDaTabela(), esperados);
    // A name added to both the table and the expected list still fails here until this number is
    // raised. As an ASSERT it also stops the test before the loop below, which would compare
    // nothing on an empty table.
    ASSERT_EQ(RegisteredCollections().size(), 194u);
    const auto rows = RegisteredCollections();
    // Starts at 1 because each row is compared with the one before it. The result must be strictly
    // negative: two names that differ only in letter case compare as 0 and fail, which is what
    // keeps a lookup that ignores case unambiguous.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rtl::CompareText(rows[i - 1].Name, rows[i].Name), 0) << rows[i].Name;
}

TEST(CollectionRegistryTest, BuiltCollectionsResolveInAnyCaseAndTheOthersRaiseTheFactoryError) {
    // One factory is filled once and then asked for every row, so a built collection must be
    // reachable by name among all the others registered with it.
    TkvoCollectionFactory factory;
    RegisterAllCollections(factory);
    // Counts the rows that have a Register function. The total is compared with the size of the
    // factory after the loop, so the factory may hold neither fewer nor more names than the table
    // marks as built.
    int construidas = 0;
    for (const TkvoCollectionRegistration& row : RegisteredCollections()) {
        SCOPED_TRACE(row.Name);
        // Compares addresses, not contents: the lookup has to return the very row of the table.
        // The loop variable must therefore stay a reference, since a copy of the row would have
        // another address.
        EXPECT_EQ(FindCollectionRegistration(rtl::LowerCase(row.Name)), &row);
        const std::string pedido = rtl::LowerCase(row.Name);
        // A null Register marks a name that is known but has no collection behind it. Such a row
        // is found by the lookup above, yet the factory must refuse it.
        if (row.Register != nullptr) {
            ++construidas;
            const auto colecao = factory.New(pedido);
            // ASSERT and not EXPECT, because the next line dereferences the result.
            ASSERT_NE(colecao, nullptr);
            // The collection reports the name as it was asked for, not as the table spells it:
            // asked for "abrasf", it answers "abrasf" although the row says "ABRASF".
            EXPECT_EQ(colecao->Name(), pedido);
        } else {
            try {
                factory.New(pedido);
                // Reached only when New returns normally. ADD_FAILURE records the failure without
                // throwing, so the loop goes on with the next row. An exception of another type is
                // not caught below and ends the test as a failure.
                ADD_FAILURE() << "no exception";
            } catch (const kvoNFSeException::EkvoNFSeCollectionException& e) {
                // Only the start of the message is fixed; whatever the factory adds after this
                // sentence is free to change. The quoted name is the lower-case one that was
                // requested.
                EXPECT_TRUE(rtl::StartsStr("Coleção \"" + pedido + "\" não foi encontrada.", e.what()))
                    << e.what();
            }
        }
    }
    // Names() gives an unsigned size, so the cast keeps both sides of the comparison signed.
    EXPECT_EQ(static_cast<int>(factory.Names().size()), construidas);
    // A fixed name that must be built. Without it, a table whose rows all had a null Register
    // would agree with an empty factory and pass the loop and the count above.
    ASSERT_NE(FindCollectionRegistration("abrasf"), nullptr);
    EXPECT_NE(FindCollectionRegistration("abrasf")->Register, nullptr);
    // An unknown name gives a null pointer from the lookup, while the factory raises an exception
    // for it. Callers of the lookup have to test the result.
    EXPECT_EQ(FindCollectionRegistration("NaoExiste"), nullptr);
}

// The city sections that name a collection no factory builds, on purpose.
struct SecaoExcluida {
    // Compared as an exact string with the path made by generic_string(), so it is written with
    // forward slashes on every platform and in the letter case of the folders.
    const char* arquivo;  // relative to the source folder
    // Compared without regard to letter case, unlike the path.
    const char* secao;
    const char* motivo;
};
// Each entry must be met by a section that still has a CollectionName key, because the city test
// compares the number of hits with the size of this list. Renaming a fixture section or moving its
// file means changing the entry as well.
const std::vector<SecaoExcluida> kSecoesExcluidas{
    {"tests/engine/fixtures/Arquivos/nfseLocais.ini", "BLUMENAU.HOMOLOGACAO",
     "the engine tests read every key of the homologation section, the collection name as text"},
    {"tests/engine/fixtures/Arquivos/nfseLocais.ini", "BLUMENAU.ABRASF20",
     "an alternative-layout section that the engine tests look up by its name only"},
    {"tests/engine/fixtures/Arquivos/nfseLocais.ini", "NACIONALTESTE",
     "a national-layout version makes the engine ignore CollectionName"},
    {"tests/api/fixtures/Arquivos/nfseLocais.ini", "ABRASFTHEMA",
     "a provider of the table whose collection is not built; the taken-invoice query only names the city"},
};

// Every cities file of the source tree: the shipped data, the demo's and the tests' fixtures.
std::vector<std::filesystem::path> ArquivosDeCidades() {
    namespace fs = std::filesystem;
    // Holds the full paths; the caller makes them relative to the source folder when it needs them
    // for messages and exclusions.
    std::vector<fs::path> arquivos;
    // The iterator is written out because skipping a folder is a call on the iterator itself,
    // which a range-based for would hide. A default-constructed iterator is the end. The
    // constructor throws when the source folder does not exist, which fails the test that called
    // this.
    for (auto it = fs::recursive_directory_iterator(TRIVELA_SOURCE_DIR); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string nome = it->path().filename().string();
        // Pruning has to happen before the loop advances, since the increment is what enters the
        // folder. The check applies to the folders below the root and not to the root, so a source
        // folder that itself contains a CMakeCache.txt is still walked.
        if (it->is_directory()) {
            // Build trees and hidden folders hold copies or nothing of ours.
            if (rtl::StartsStr(".", nome) || fs::exists(it->path() / "CMakeCache.txt")) it.disable_recursion_pending();
            continue;
        }
        // The file name is matched in any letter case, so a differently cased copy is also found
        // on a file system that distinguishes case.
        if (it->is_regular_file() && rtl::SameText(nome, "nfseLocais.ini")) arquivos.push_back(it->path());
    }
    // Directory iteration has no defined order. Sorting makes the order of the checks, and so of
    // the failure messages, the same from run to run.
    std::sort(arquivos.begin(), arquivos.end());
    return arquivos;
}

TEST(CollectionRegistryTest, EveryShippedCityNamesACollectionTheFactoryBuilds) {
    TkvoCollectionFactory fabrica;
    RegisterAllCollections(fabrica);
    const std::vector<std::filesystem::path> arquivos = ArquivosDeCidades();
    // With no file found, the loops below would run zero times; this stops the test with the
    // folder that was searched instead.
    ASSERT_FALSE(arquivos.empty()) << "no nfseLocais.ini under " << TRIVELA_SOURCE_DIR;
    int verificadas = 0;
    std::vector<std::string> excluidasVistas;
    for (const std::filesystem::path& arquivo : arquivos) {
        // The generic form uses forward slashes on Windows too, which lets it match the paths in
        // kSecoesExcluidas.
        const std::string relativo = std::filesystem::relative(arquivo, TRIVELA_SOURCE_DIR).generic_string();
        const rtl::TMemIniFile ini(arquivo.string());
        rtl::TStringList secoes;
        ini.ReadSections(secoes);
        for (const std::string& secao : secoes.Lines()) {
            // Sections without the key, such as a plain list of cities, name no collection and are
            // neither checked nor counted.
            if (!ini.ValueExists(secao, "CollectionName")) continue;
            // File and section must both match. A section of the same name in another cities file,
            // for instance the shipped one, is still checked.
            const auto excluida = std::find_if(kSecoesExcluidas.begin(), kSecoesExcluidas.end(), [&](const auto& e) {
                return relativo == e.arquivo && rtl::SameText(secao, e.secao);
            });
            if (excluida != kSecoesExcluidas.end()) {
                // Recorded before the section is skipped, so that the end of the test can tell
                // whether the exclusions are still in use.
                excluidasVistas.push_back(excluida->secao);
                continue;
            }
            // Blanks around the value are removed before the factory sees it, so they do not count
            // as part of the name.
            const std::string colecao = rtl::Trim(ini.ReadString(secao, "CollectionName", ""));
            const std::string onde = relativo + " [" + secao + "] CollectionName=" + colecao;
            // The factory throws for a name it cannot build. Catching inside the loop turns that
            // into one failure naming file, section and value, and the remaining cities are still
            // checked in the same run.
            try {
                EXPECT_NE(fabrica.New(colecao), nullptr) << onde;
            } catch (const std::exception& e) {
                ADD_FAILURE() << onde << ": " << e.what();
            }
            ++verificadas;
        }
    }
    // Guards against a pass with nothing tested, as would happen if files were found but every
    // section was excluded or lacked the key.
    EXPECT_GT(verificadas, 0);
    // An exclusion whose section is gone must leave the list.
    EXPECT_EQ(excluidasVistas.size(), kSecoesExcluidas.size());
    // Writes the number of cities checked into the test's entry of the result report; it does not
    // affect the outcome.
    RecordProperty("CidadesVerificadas", verificadas);
}

// ---- the command table of every built collection ----------------------------------------------

// A built collection's table as its description gives it: the table of its base collection (or
// none), then its own rows in order. A row whose alias the base holds takes that entry out and
// goes to the end; a new alias is appended. A collection that is built adds its row here.
struct TabelaEsperada {
    // Matched letter by letter with the name in the collection table. A row spelt in another case
    // is not found and shows up as a wrong count at the end of the order test.
    const char* colecao;
    // A base named here needs a row of its own in kTabelas, otherwise it contributes no commands
    // and the expected order consists of the collection's own rows alone.
    const char* base;  // nullptr: a table of its own
    // The order matters, also for aliases that the base already holds, because each one moves to
    // the end in turn.
    std::vector<std::string> linhas;
};

const std::vector<TabelaEsperada> kTabelas{
    {"ABRASF", nullptr,
     {"GerarXMLPorRQ4", "CorrigirXml", "AssinarXML", "EnviarLoteRPS", "ConsultarSituacaoLoteRPS", "ConsultarLoteRPS",
      "ConsultarNFSe", "ConsultarNFSePorRPS", "CancelarNFSe", "GerarRegisterXml", "RetornaChave", "RetornaCampoComum",
      "RetornaStringQuebraDeLinha", "ExtractEscapedContent", "CorrigirCaracteresXml", "ConsultarNotasTomadas",
      "AtualizarArquivosNFSe", "GerarXMLPorRQ4_ViaProxy", "AssinarXML_ViaProxy", "Enviar_ViaProxy",
      "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
      "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy"}},
    {"ABRASF22", nullptr,
     {"GerarXMLPorRQ4", "CorrigirXml", "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado",
      "ConsultarNFSePorRPS", "ConsultarNfseServicoTomado", "CancelarNFSe", "GerarRegisterXml", "RetornaChave",
      "RetornaCampoComum", "RetornaStringQuebraDeLinha", "ExtractEscapedContent", "CorrigirCaracteresXml",
      "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "GerarXMLPorRQ4_ViaProxy", "AssinarXML_ViaProxy",
      "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
      "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy"}},
    {"Nacional", "ABRASF",
     {"CorrigirXml", "AssinarXML", "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSe", "ConsultarNFSePorRPS",
      "CancelarNFSe", "ConsultarSituacaoLoteRPS", "ConsultarNotasTomadas", "CorrigirCaracteresXml", "GerarRegisterXml",
      "DescompactarXmlZip", "AssinarXML_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNota_ViaProxy",
      "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ObterLinkImpressaoNfse", "ObterPdfExporta"}},
    {"Abrasf21", "ABRASF22",
     {"AssinarXML", "AssinarXML_ViaProxy", "EnviarLoteRPS", "GerarRegisterXml", "RetornaStringQuebraDeLinha",
      "SubstituirNFSe", "ConsultarLote_ViaProxy", "ObterLinkImpressaoNfse", "ObterPdfExporta"}},
    {"SH3", "ABRASF22",
     {"EnviarLoteRPS", "CancelarNFSe", "RetornaStringQuebraDeLinha", "ConsultarLote_ViaProxy", "GerarRegisterXml",
      "CorrigirCaracteresXml", "GerarXMLPorRQ4", "ConsultarNFSePorRPS", "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy",
      "AssinarXML_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy"}},
    // Without its signed query by RPS, which is not built (the README says why): the inherited
    // "ConsultarNFSePorRPS" keeps its place.
    {"Desenvolve", "ABRASF22",
     {"EnviarLoteRPS", "CancelarNFSe", "AssinarXML", "GerarRegisterXml", "CorrigirCaracteresXml",
      "ConsultarLoteRPS", "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy",
      "EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNota_ViaProxy"}},
    {"GovDigital", "ABRASF22",
     {"RetornaStringQuebraDeLinha", "CancelarNFSe", "ConsultarLote_ViaProxy", "Enviar_ViaProxy",
      "EnviarSincrono_ViaProxy"}},
    {"Blumenau", "Nacional",
     {"EnviarLoteRPS", "CancelarNFSe", "ConsultarNFSe", "ConsultarLoteRPS", "Enviar_ViaProxy"}},
    {"Siap", "ABRASF22",
     {"CancelarNFSe", "ConsultarLoteRPS", "ConsultarSituacaoLoteRPS", "ConsultarNFSe", "ConsultarNFSePorRPS",
      "ConsultarNotasTomadas", "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy",
      "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
      "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy"}},
    {"Saturno", "ABRASF22",
     {"RetornaStringQuebraDeLinha", "EnviarLoteRPS", "ConsultarNFSe", "ObterLinkImpressaoNfse", "GerarRegisterXml",
      "ObterPdfExporta", "ConsultarNota_ViaProxy", "EnviarSincrono_ViaProxy", "Enviar_ViaProxy",
      "AssinarXML_ViaProxy", "ConsultarLote_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
      "GerarXMLPorRQ4_ViaProxy"}},
    {"ISSWEB", "ABRASF22",
     {"EnviarLoteRPS", "ConsultarNFSePorRPS", "AssinarXML_ViaProxy", "CancelarNFSe", "RetornaStringQuebraDeLinha",
      "GerarRegisterXml", "ObterLinkImpressaoNfse", "ObterPdfExporta", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy",
      "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy"}},
    {"AstenNFSe", "ABRASF22",
     {"EnviarLoteRPS", "ConsultarNFSePorRPS", "RetornaStringQuebraDeLinha", "SubstituirNFSe", "GerarRegisterXml",
      "AssinarXML_ViaProxy", "ConsultarNota_ViaProxy", "ConsultarLote_ViaProxy", "CancelarNota_ViaProxy",
      "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarNFSePorRPS_ViaProxy"}},
    {"JGBaiao", "ABRASF22",
     {"ConsultarNFSePorRPS", "CancelarNFSe", "SubstituirNFSe", "RetornaStringQuebraDeLinha", "AssinarXML_ViaProxy",
      "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy",
      "ConsultarNFSePorRPS_ViaProxy", "ConsultarNota_ViaProxy", "EnviarLoteRPS"}},
    {"Consist", "ABRASF22",
     {"ConsultarNFSe", "CancelarNFSe", "EnviarLoteRPS", "ValidarNFSe", "ObterLinkImpressaoNfse", "GerarRegisterXml",
      "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy", "AssinarXML_ViaProxy",
      "Enviar_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy"}},
};

// Builds the expected order by recursion through the bases; Blumenau, for example, goes through
// Nacional to ABRASF. GovDigital shows the rule: ABRASF22 gives 25 aliases, all five rows of
// GovDigital are among them, so 20 keep their place and the five follow, again 25. Abrasf21 has
// nine rows of which five are inherited, which leaves 20 and ends with 29.
std::vector<std::string> OrdemEsperada(const std::string& aColecao) {
    const auto tabela = std::find_if(kTabelas.begin(), kTabelas.end(),
                                     [&](const TabelaEsperada& t) { return aColecao == t.colecao; });
    // An empty result means that the collection has no row in kTabelas, and the order test skips
    // it for that reason.
    if (tabela == kTabelas.end()) return {};
    // The recursion ends at a collection without a base, so the bases must not form a circle.
    std::vector<std::string> ordem = tabela->base != nullptr ? OrdemEsperada(tabela->base) : std::vector<std::string>{};
    for (const std::string& alias : tabela->linhas) {
        // Erasing an alias that is not there does nothing, so replaced and new aliases take the
        // same two steps. The erase has to come first, or it would remove the entry just appended.
        std::erase(ordem, alias);
        ordem.push_back(alias);
    }
    return ordem;
}

// The listing the engine shows (ListarComandos) is the collection's table in order. The bases and
// the first collections are checked here; the collections of later families check their own table
// order in their case-table tests (tests/collections/), so a built name without a row is skipped.
TEST(CollectionRegistryTest, EveryBuiltCollectionListsItsCommandsInTheOrderOfItsTable) {
    TkvoCollectionFactory fabrica;
    RegisterAllCollections(fabrica);
    int conferidas = 0;
    for (const TkvoCollectionRegistration& row : RegisteredCollections()) {
        // The factory would throw for a collection that is not built.
        if (row.Register == nullptr) continue;
        SCOPED_TRACE(row.Name);
        const std::vector<std::string> esperada = OrdemEsperada(row.Name);
        if (esperada.empty()) continue;
        // List() gives the aliases in one string separated by commas. Splitting it compares them
        // position by position, so a missing, extra or moved command fails.
        EXPECT_EQ(rtl::SplitString(fabrica.New(row.Name)->Items().List(), ","), esperada);
        ++conferidas;
    }
    // A row of kTabelas is only counted if the loop reached its collection. A misspelt or unbuilt
    // name would otherwise be passed over silently; here it leaves the count too low.
    EXPECT_EQ(conferidas, static_cast<int>(kTabelas.size())) << "a row of kTabelas names a collection not built";
}

// The ABRASF 2.x and national-layout provider collections, and the ABRASF 2.x collections of the
// providers with their own service dialects: every name resolves to a built collection.
const std::vector<std::string> kColecoesAbrasf2Nacional = {
    "DSF30", "EL30", "GovBR30", "Abase20", "Rlz", "CittaWeb20", "SIL20", "SIGCORP20", "INTERSOL20",
    "Futurize", "GeisWeb20", "ArrecadaNet", "AstenNFSe", "JGBaiao", "DEISS", "System", "SH3",
    "Desenvolve", "EL20", "JoinvilleSC", "COPLAN", "COPLAN20", "CPQD", "Smarapd", "ISANETO", "Abase",
    "SigIss20", "ISSDIGITAL20", "Fintel", "NEA", "Siam", "NFSeBrasil", "SIAPPA", "PublicSoft",
    "iiBrasil", "Embras", "Saturno20", "Simpliss20", "GissOnline", "AEG", "SysIssOnline", "Freire",
    "SigCorp", "ModPublica", "GNOTA", "Cecam", "Siap",
};
// Joined to the list above at run time. Only the first list has its size asserted, so a name can
// be added here without changing a number.
const std::vector<std::string> kColecoesDialetosProprios = {
    "EReceita", "Saturno", "SIM", "ISSWEB", "GovDigital", "Blumenau", "Actcon",
    "TecnoSistemas", "ISSDigital", "El", "WebIss20", "GovBR20", "Consist",
};

TEST(CollectionRegistryTest, EveryAbrasf2AndNationalLayoutCollectionNameResolvesToABuiltCollection) {
    // Notices a name dropped from the list, which would otherwise just be tested no more.
    ASSERT_EQ(kColecoesAbrasf2Nacional.size(), 47u);
    TkvoCollectionFactory fabrica;
    RegisterAllCollections(fabrica);
    std::vector<std::string> nomes = kColecoesAbrasf2Nacional;
    nomes.insert(nomes.end(), kColecoesDialetosProprios.begin(), kColecoesDialetosProprios.end());
    for (const std::string& nome : nomes) {
        SCOPED_TRACE(nome);
        // The lookup ignores letter case, so finding the row does not prove the spelling; the
        // exact comparison two lines below does that.
        const TkvoCollectionRegistration* row = FindCollectionRegistration(nome);
        ASSERT_NE(row, nullptr) << "not in the collection table";
        EXPECT_EQ(std::string(row->Name), nome) << "spelt otherwise in the table";
        // A failed ASSERT leaves the whole test, so the names after the first unbuilt one are not
        // checked in that run. The trace gives the name concerned.
        ASSERT_NE(row->Register, nullptr) << "not built";
        const auto colecao = fabrica.New(nome);
        ASSERT_NE(colecao, nullptr);
        // A collection that can be created but registers no commands would pass the checks above,
        // so its listing must not be empty.
        EXPECT_FALSE(colecao->Items().List().empty());
    }
}

}  // namespace
}  // namespace kvo::testing
