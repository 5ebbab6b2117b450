// The ABRASF 1.0 base collection: its registration, its command table and the commands that
// fix request and answer XML.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAtualizarArquivosNFSe.h"
#include "framework/kvoCollectionRegistry.h"
#include "framework_fixture.h"
#include "framework/kvoEscapeNodesXml.h"
#include "platform/rtl/strings.h"

namespace kvo::testing {
namespace {

using AbrasfCollectionTest = FrameworkTest;

// Checks which collections are registered, which commands they list and what the XML-fixing
// commands return. Registration goes from the static table of rows through a factory, which
// creates collections by name; the engine then picks one from the CollectionName of the current
// city and lists its aliases. Listings are compared in order, not as sets, so moving a
// registration breaks a test. The tests of single commands either run an alias on the engine or
// create the command object and hand it the engine.
TEST(CollectionRegistry, EveryBuiltRowRegistersTheNameItListsAndOnlyOnce) {
    TkvoCollectionFactory factory;
    std::vector<std::string> todos, construidos;
    for (const TkvoCollectionRegistration& colecao : RegisteredCollections()) {
        todos.emplace_back(colecao.Name);
        if (colecao.Register) construidos.emplace_back(colecao.Name);
    }
    RegisterAllCollections(factory);
    EXPECT_EQ(factory.Names(), construidos);
    EXPECT_TRUE(std::is_sorted(todos.begin(), todos.end(), rtl::TextLess{}));

    // The process-wide registration can be asked for again.
    RegisterAllCollections();
    EXPECT_NO_THROW(RegisterAllCollections());
    EXPECT_TRUE(CollectionFactory().IsRegistered(kAbrasfCollectionName));
}

// The whole table of the collection, in its order.
const std::vector<std::string> kTabela{"GerarXMLPorRQ4",
                                       "CorrigirXml",
                                       "AssinarXML",
                                       "EnviarLoteRPS",
                                       "ConsultarSituacaoLoteRPS",
                                       "ConsultarLoteRPS",
                                       "ConsultarNFSe",
                                       "ConsultarNFSePorRPS",
                                       "CancelarNFSe",
                                       "GerarRegisterXml",
                                       "RetornaChave",
                                       "RetornaCampoComum",
                                       "RetornaStringQuebraDeLinha",
                                       "ExtractEscapedContent",
                                       "CorrigirCaracteresXml",
                                       "ConsultarNotasTomadas",
                                       "AtualizarArquivosNFSe",
                                       "GerarXMLPorRQ4_ViaProxy",
                                       "AssinarXML_ViaProxy",
                                       "Enviar_ViaProxy",
                                       "EnviarSincrono_ViaProxy",
                                       "ConsultarLote_ViaProxy",
                                       "ConsultarNota_ViaProxy",
                                       "ConsultarNFSePorRPS_ViaProxy",
                                       "CancelarNota_ViaProxy",
                                       "ConsultarNotasTomadas_ViaProxy"};

TEST_F(AbrasfCollectionTest, TheCityGetsTheTableInItsOrder) {
    const std::vector<std::string> aliases = rtl::SplitString(engine_->ListarComandos(), ",");
    // Walks kTabela and keeps the names the engine listed, so the result is in table order without
    // repeats. The listing equals it just when it is an ordered selection from the table: for
    // "RetornaChave,AssinarXML" the walk gives AssinarXML first and the comparison fails.
    std::vector<std::string> naOrdem;
    for (const std::string& alias : kTabela)
        if (std::find(aliases.begin(), aliases.end(), alias) != aliases.end())
            naOrdem.push_back(alias);
    EXPECT_EQ(aliases, naOrdem) << "an alias outside the table, twice, or out of order";
    // The comparison above accepts a listing with aliases left out, so these are required by name.
    for (const char* alias :
         {"CorrigirXml", "AssinarXML", "EnviarLoteRPS", "RetornaChave", "RetornaCampoComum",
          "RetornaStringQuebraDeLinha", "ExtractEscapedContent", "CorrigirCaracteresXml"})
        EXPECT_NE(std::find(aliases.begin(), aliases.end(), alias), aliases.end()) << alias;
    EXPECT_EQ(engine_->ColecaoAtiva().Name(), kAbrasfCollectionName);
    EXPECT_EQ(engine_->Comando("AssinarXML").ListarParametros(), "XML,NumeroLote");
}

// The full command listing of each base collection, alias by alias in its order. The national
// table is the 1.0 table without the aliases it replaces, then the replaced and new ones in the
// order the collection registers them (a replaced alias moves to the end).
TEST_F(AbrasfCollectionTest, EachBaseCollectionListsItsTableInOrder) {
    const std::vector<std::string> abrasf22{
        "GerarXMLPorRQ4", "CorrigirXml", "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado",
        "ConsultarNFSePorRPS", "ConsultarNfseServicoTomado", "CancelarNFSe", "GerarRegisterXml", "RetornaChave",
        "RetornaCampoComum", "RetornaStringQuebraDeLinha", "ExtractEscapedContent", "CorrigirCaracteresXml",
        "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "GerarXMLPorRQ4_ViaProxy", "AssinarXML_ViaProxy",
        "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
        "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy"};
    // An alias that the national collection replaces must stand in the second group.
    // ConsultarNFSe, for example, comes after ObterPdfExporta's predecessors in that group and not
    // at its place in the 1.0 table.
    const std::vector<std::string> nacional{
        // kept from the 1.0 table
        "GerarXMLPorRQ4", "RetornaChave", "RetornaCampoComum", "RetornaStringQuebraDeLinha",
        "ExtractEscapedContent", "AtualizarArquivosNFSe", "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy",
        "ConsultarNFSePorRPS_ViaProxy", "ConsultarNotasTomadas_ViaProxy",
        // the national table
        "CorrigirXml", "AssinarXML", "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSe", "ConsultarNFSePorRPS",
        "CancelarNFSe", "ConsultarSituacaoLoteRPS", "ConsultarNotasTomadas", "CorrigirCaracteresXml",
        "GerarRegisterXml", "DescompactarXmlZip", "AssinarXML_ViaProxy", "CancelarNota_ViaProxy",
        "ConsultarNota_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ObterLinkImpressaoNfse",
        "ObterPdfExporta"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> casos{
        {"ABRASF", kTabela}, {"ABRASF22", abrasf22}, {"Nacional", nacional}};
    for (const auto& [colecao, tabela] : casos) {
        const std::string cidade = "BASE" + rtl::UpperCase(colecao);
        // Each pass overwrites the whole file with one city, for example BASENACIONAL for
        // "Nacional". LoadLocaisConfig therefore has to run again before the listing is read, or
        // the new city's CollectionName would not be known.
        Write("nfseLocais.ini", "[LOCAIS]\n" + cidade + "=4202404\n[" + cidade + "]\nCollectionName=" + colecao + "\n");
        engine_->SetCidade(cidade);
        engine_->LoadLocaisConfig();
        EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), tabela) << colecao;
        EXPECT_EQ(engine_->ColecaoAtiva().Name(), colecao);
    }
}

TEST_F(AbrasfCollectionTest, EveryCollectionRunsTheFileUpdaterUnderItsAlias) {
    for (const std::string& nome : CollectionFactory().Names()) {
        const auto colecao = CollectionFactory().New(nome);
        // The cast gives null both when Find returns null for the alias and when the alias is
        // served by another type, so one check covers both.
        EXPECT_NE(dynamic_cast<TkvoAtualizarAquivosNFSe*>(colecao->Items().Find("AtualizarArquivosNFSe")),
                  nullptr)
            << nome;
    }
    // Run without its settings, the command must stop on the missing CaminhoArquivosS3. The text
    // is matched in part, leaving the rest of the message free to change.
    EXPECT_TRUE(rtl::ContainsStr(MessageOf<EkvoNFSeCheckParams>(
                                     [&] { engine_->Executar("AtualizarArquivosNFSe"); }),
                                 "(CaminhoArquivosS3) não está configurado"));
}

TEST_F(AbrasfCollectionTest, NodeEscapingEscapesTheMarkupOfTheListedNodesOnly) {
    // One XPath expression per line. The second matches nothing in the documents below, which
    // shows that an expression without a match is passed over and does not stop the command.
    Write("Templates/ABRASF/ListaNodesEscape.txt",
          "//*[local-name()=\"Discriminacao\"]\n//*[local-name()=\"Ausente\"]\n");
    // Created on its own, outside the collection's table, so it is run by calling Execute with the
    // engine and its result is read from Response.
    auto comando = TkvoCollectionItem::Create<TkvoEscapeNodesXmlAbrasf>();
    // The same command object serves all the calls, so the XML parameter is set anew before each
    // Execute.
    const auto corrigir = [&](const std::string& xml) {
        comando->Parametros().SetParametroByName("XML", xml);
        comando->Execute(engine_.get());
        return comando->Response();
    };
    // "&lt;b&gt;" in the text is "<b>": escaped once here and once more by the document.
    EXPECT_EQ(corrigir("<Lote><Discriminacao>a &lt;b&gt; &amp; c</Discriminacao><Obs>&lt;x&gt;</Obs></Lote>"),
              "<Lote><Discriminacao>a &amp;lt;b&amp;gt; &amp;amp; c</Discriminacao><Obs>&lt;x&gt;</Obs></Lote>");
    EXPECT_EQ(corrigir("<Lote><Discriminacao>sem marcas</Discriminacao></Lote>"),
              "<Lote><Discriminacao>sem marcas</Discriminacao></Lote>");
    // Text that does not parse comes back unchanged and raises no error.
    EXPECT_EQ(corrigir("não é XML <"), "não é XML <");
}

TEST_F(AbrasfCollectionTest, FixingCommandsReturnTheXmlTheyAreMeantTo) {
    const std::string xml = "<Lote><Nome>A &amp; B</Nome></Lote>";
    // The blank lines and spaces around the document are there to show that the content of a file
    // is trimmed before it is returned.
    Write("lote.xml", "\n  " + xml + "  \n");
    struct Caso {
        const char* alias;
        std::string entrada;
        std::string saida;
    };
    // The CDATA case must return its content exactly, with "&amp;" still escaped, since CDATA text
    // is not decoded. In the escaped cases one level is undone, so "&lt;Nome&gt;" becomes the tag
    // "<Nome>".
    const std::vector<Caso> casos{
        {"CorrigirXml", xml, xml},
        // A file path is read, its content trimmed.
        {"CorrigirXml", dir_ + "lote.xml", xml},
        {"CorrigirCaracteresXml", "<r><![CDATA[" + xml + "]]></r>", xml},
        {"CorrigirCaracteresXml", "<r>&lt;Lote&gt;&lt;Nome&gt;A&lt;/Nome&gt;&lt;/Lote&gt;</r>",
         "<Lote><Nome>A</Nome></Lote>"},
        {"ExtractEscapedContent", "<r>&lt;Lote&gt;&lt;Nome&gt;A&lt;/Nome&gt;&lt;/Lote&gt;</r>",
         "<Lote><Nome>A</Nome></Lote>"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string(caso.alias) + " " + caso.entrada);
        EXPECT_EQ(Run(caso.alias, {{"XML", caso.entrada}}), caso.saida);
    }
    for (const char* alias : {"CorrigirXml", "CorrigirCaracteresXml", "ExtractEscapedContent"})
        EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] {
                      // A single blank counts as no value, so the parameter check refuses it
                      // before any XML is read.
                      Run(alias, {{"XML", " "}});
                  }),
                  "Parâmetro \"XML\" não possui valor")
            << alias;
}

}  // namespace
}  // namespace kvo::testing
