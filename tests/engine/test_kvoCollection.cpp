/*
 * Exercises the command layer from the bottom up: parameter lists, single commands, alias lists of
 * commands and the factory that builds whole collections. Small echo commands stand in for real
 * ones and answer with their own parameters, so a response shows what was stored and which
 * defaults applied. A collection registers its commands under aliases, a caller finds one by
 * alias, sets its parameters, executes it and reads the response. Names are matched without regard
 * to case throughout, and error texts are compared in full.
 */
#include <gtest/gtest.h>

#include "support/engine_fixture_helpers.h"

#include <string>

#include "engine/kvoCollection.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/paths.h"

namespace kvo {
namespace {

using testing::MessageOf;

// A command that records the engine it ran with and answers with its parameters.
class TkvoEcho : public TkvoCollectionItem {
public:
    // The class name serves as the alias when none is given and appears in error messages, so the
    // tests depend on its spelling.
    KVO_CLASS_NAME(TkvoEcho)
    static inline int destroyed = 0;
    // The counter is static and shared by all tests, so a test that reads it must reset it first.
    // Destroying a TkvoEchoExtras counts too, because it derives from this class.
    ~TkvoEcho() override { ++destroyed; }

protected:
    // The parent registers first, so inherited parameters come before the new ones. This order
    // shows in the parameter listing.
    void RegisterParams() override {
        TkvoCollectionItem::RegisterParams();
        Parametros().Add("XML");
        Parametros().Add("Protocolo", "1");
    }
    void InternalExecute(TkvoCustomNFSe* Visitor) override {
        TkvoCollectionItem::InternalExecute(Visitor);
        // Both parameters are required and have no fallback here. With XML set to <x/> and
        // Protocolo left at its registered 1, the response is "<x/>|1".
        SetResponse(Parametros().LoadParam("XML", true, {}) + "|" +
                    Parametros().LoadParam("Protocolo", true, {}));
    }
};

class TkvoEchoExtras : public TkvoEcho {
public:
    KVO_CLASS_NAME(TkvoEchoExtras)

protected:
    void RegisterParams() override {
        TkvoEcho::RegisterParams();
        Parametros().Add("Extras");
    }
};

class TkvoTestCollection : public TkvoNFSeCollection {
public:
    // TkvoDerivedCollection does not override this, so it reports the same name.
    const char* ClassName() const noexcept override { return "TkvoTestCollection"; }

protected:
    void RegisterItems() override {
        AddItem<TkvoEcho>("EnviarLoteRPS");
        AddItem<TkvoEchoExtras>("ConsultarLoteRPS");
    }
};

// A collection built on another: it redefines one alias.
class TkvoDerivedCollection : public TkvoTestCollection {
protected:
    // The parent must run first, so that the alias exists when it is replaced. The true flag
    // permits the replacement; without it a repeated alias is refused.
    void RegisterItems() override {
        TkvoTestCollection::RegisterItems();
        AddItem<TkvoEchoExtras>("EnviarLoteRPS", true);
    }
};

TEST(CommandParams, AddTrimsAndRefusesDuplicatesWhateverTheCase) {
    TkvoParams p;
    // Name and value are both trimmed, so the stored entry is "Protocolo=1".
    p.Add(" Protocolo ", " 1 ");
    EXPECT_EQ(p.GetItem(0), "Protocolo=1");
    p.Add("XML");
    // The message repeats the caller's spelling, not the registered one, and the refused call
    // leaves the count at two.
    EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>([&] { p.Add("xml"); }),
              "Parâmetro \"xml\" já foi registrado.");
    EXPECT_EQ(p.Count(), 2);
    p.SetParametroByName("XML", "<a/>");
    EXPECT_EQ(p.GetParametroByName("xml"), "<a/>");
}

TEST(CommandParams, EmptyValueMovesTheParameterToTheEnd) {
    TkvoParams p;
    p.Add("XML", "a");
    p.Add("Protocolo", "5");
    p.Add("Extras");
    // An empty value does not unregister the parameter: it stays known but goes to the end, so
    // XML, Protocolo, Extras becomes XML, Extras, Protocolo. Positions are therefore not stable
    // across assignments.
    p.SetParametroByName("Protocolo", "");
    EXPECT_EQ(p.Listar(), "XML,Extras,Protocolo");
    EXPECT_TRUE(p.ParametroExiste("protocolo"));
    // Setting a value does not register a name; only Add does.
    EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>([&] { p.SetParametroByName("Lote", "1"); }),
              "Não foi encontrado nenhum parâmetro com o nome \"Lote\"");
    EXPECT_EQ(TkvoParams().Listar(), "");
}

TEST(CommandParams, LoadParamRules) {
    TkvoParams p;
    p.Add("CodigoCancelamento");
    p.Add("Obs");
    p.SetParametroByName("Obs", "  texto  ");  // stored as given, read back untrimmed
    struct Case {
        const char* name;
        bool required;
        const char* def;
        const char* expected;
    };
    // In the first row the parameter is optional, so its empty value is returned and the default
    // ignored. The next two are required and fall back to the default, the third also showing that
    // the name is trimmed and matched in any case. The last returns a stored value with its
    // spaces.
    const Case cases[] = {
        {"CodigoCancelamento", false, "1", ""},
        {"CodigoCancelamento", true, "1", "1"},
        {" codigocancelamento ", true, "2", "2"},
        {"Obs", true, "", "  texto  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.LoadParam(c.name, c.required, c.def), c.expected);
    }
    // A default of only spaces counts as no value, so a required parameter still raises.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { p.LoadParam("CodigoCancelamento", true, " "); }),
              "Parâmetro \"CodigoCancelamento\" não possui valor");
    // The name is checked even for an optional parameter, and so is the registration in the next
    // check. Optional excuses an empty value, not an unknown name.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { p.LoadParam("  ", false, ""); }),
              "Nome do parâmetro está vazio");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { p.LoadParam(" Lote ", false, ""); }),
              "Parâmetro \"Lote\" não foi encontrado ou não possui valor");
}

TEST(CommandParams, XmlParameterMayNameAFile) {
    const std::string dir = rtl::MakePrivateTempDir("params");
    const std::string file = dir + "/lote.xml";
    // The surrounding spaces and line break are in the file on purpose: content read from a file
    // comes back trimmed, unlike a value given directly.
    rtl::WriteFileBytes(file, "  <Lote>1</Lote>\n");
    TkvoParams p;
    p.Add("XML");
    p.SetParametroByName("XML", file);
    EXPECT_EQ(p.LoadParam("XML", true, {}), "<Lote>1</Lote>");
    // Another spelling finds the parameter but never reads a file.
    EXPECT_EQ(p.LoadParam("Xml", true, {}), file);
    // XML text is returned as it is, even when a file of that name could exist.
    p.SetParametroByName("XML", " <a/> ");
    // Text given directly keeps its outer spaces.
    EXPECT_EQ(p.LoadParam("XML", true, {}), " <a/> ");
    rtl::RemoveTree(dir);
}

TEST(CommandItem, ExecuteStoresTheEngineAndResponse) {
    // Create returns the command with its parameters already registered, so they can be listed and
    // set before the first execution.
    auto item = TkvoCollectionItem::Create<TkvoEchoExtras>();
    EXPECT_EQ(item->ListarParametros(), "XML,Protocolo,Extras");
    EXPECT_EQ(item->Response(), "");
    item->Parametros().SetParametroByName("xml", "<x/>");
    // The address is used only as a distinct value to compare with Visitor afterwards.
    auto* engine = reinterpret_cast<TkvoCustomNFSe*>(&item);  // an opaque engine; never dereferenced
    item->Execute(engine);
    EXPECT_EQ(item->Visitor(), engine);
    EXPECT_EQ(item->Response(), "<x/>|1");
}

TEST(CommandItem, ResponseUndoesDoubleEscapingOnlyWithCData) {
    // Returns a fixed text through SetResponse, so the test sees only what the response handling
    // does to it.
    class TkvoFixed : public TkvoCollectionItem {
    public:
        explicit TkvoFixed(std::string text) : text_(std::move(text)) {}

    protected:
        void InternalExecute(TkvoCustomNFSe* v) override {
            TkvoCollectionItem::InternalExecute(v);
            SetResponse(text_);
        }
        std::string text_;
    };
    // One level of escaping is undone: &amp;amp;lt; becomes &amp;lt; and not &lt;. The text
    // without a CDATA section must come back unchanged.
    auto withCData = TkvoCollectionItem::Create<TkvoFixed>("<![CDATA[a &amp;amp;lt; b]]>");
    withCData->Execute(nullptr);
    EXPECT_EQ(withCData->Response(), "<![CDATA[a &amp;lt; b]]>");
    auto without = TkvoCollectionItem::Create<TkvoFixed>("a &amp;amp;lt; b");
    without->Execute(nullptr);
    EXPECT_EQ(without->Response(), "a &amp;amp;lt; b");
}

TEST(CommandItems, AliasRules) {
    TkvoCollectionItemsList list;
    // A blank alias is replaced by the class name, which is why "tkvoecho" collides further down.
    list.Add(TkvoCollectionItem::Create<TkvoEcho>(), "  ");
    list.Add(TkvoCollectionItem::Create<TkvoEcho>(), "Enviar Lote");
    // The list is comma separated, and an alias containing a space is put in quotes.
    EXPECT_EQ(list.List(), "TkvoEcho,\"Enviar Lote\"");
    EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>(
                  [&] { list.Add(TkvoCollectionItem::Create<TkvoEcho>(), "tkvoecho"); }),
              "O apelido \"tkvoecho\" já está em uso");
    // Lookup ignores case but does not trim, so the leading space makes this name unknown.
    EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>([&] { list.ItemByName(" TkvoEcho"); }),
              "Comando \" TkvoEcho\" não foi encontrado");
    EXPECT_EQ(&list.ItemByName("ENVIAR LOTE"), list.Find("enviar lote"));
}

TEST(CommandItems, SameObjectTwiceIsRefusedWithoutFreeingIt) {
    TkvoCollectionItemsList list;
    TkvoCollectionItem& first = list.Add(TkvoCollectionItem::Create<TkvoEcho>(), "A");
    // The list already owns this object, and a second owner is handed in. Add must let go of that
    // pointer before raising, or the object would be freed while the list still holds it.
    EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>(
                  [&] { list.Add(std::unique_ptr<TkvoCollectionItem>(&first), "B"); }),
              "Item \"B (TkvoEcho)\" já foi registrado anteriormente com o apelido \"A\"");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(&list.ItemByName("A"), &first);
}

TEST(CommandItems, ReplaceFreesTheOldCommandAndMovesTheAliasToTheEnd) {
    TkvoEcho::destroyed = 0;
    TkvoCollectionItemsList list;
    list.Add(TkvoCollectionItem::Create<TkvoEcho>(), "A");
    list.Add(TkvoCollectionItem::Create<TkvoEcho>(), "B");
    // The alias matches "A" despite the case. The old command is freed, and the new one is
    // appended under the new spelling, which gives "B,a".
    list.Add(TkvoCollectionItem::Create<TkvoEchoExtras>(), "a", true);
    // Checked while the list is alive, so only the replaced command has been counted.
    EXPECT_EQ(TkvoEcho::destroyed, 1);
    EXPECT_EQ(list.List(), "B,a");
    EXPECT_STREQ(list.ItemByName("A").ClassName(), "TkvoEchoExtras");
}

TEST(CollectionFactory, RegistersCreatesAndRefuses) {
    // A local factory keeps these registrations out of the one shared by the process.
    TkvoCollectionFactory factory;
    factory.RegisterCollection<TkvoTestCollection>("TESTE");
    factory.RegisterCollection<TkvoDerivedCollection>("DERIVADA");
    EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>(
                  [&] { factory.RegisterCollection<TkvoTestCollection>("teste"); }),
              "Coleção \"teste\" já foi registrada.");
    EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>(
                  [&] { factory.RegisterCollection<TkvoTestCollection>("  "); }),
              "Nome da coleção está vazio");
    // Names come in registration order with their original spelling, and the two refused calls
    // have added nothing.
    EXPECT_EQ(factory.Names(), (std::vector<std::string>{"TESTE", "DERIVADA"}));

    auto collection = factory.New("teste");
    // The collection carries the name as requested, not as registered.
    EXPECT_EQ(collection->Name(), "teste");
    EXPECT_EQ(collection->Items().List(), "EnviarLoteRPS,ConsultarLoteRPS");
    TkvoCollectionItem& cmd = collection->ItemByName("enviarloterps");
    cmd.Parametros().SetParametroByName("XML", "<Lote/>");
    cmd.Execute(nullptr);
    EXPECT_EQ(cmd.Response(), "<Lote/>|1");

    auto derived = factory.New("Derivada");
    // The replaced alias moved behind ConsultarLoteRPS, the same rule as in the list of commands.
    EXPECT_EQ(derived->Items().List(), "ConsultarLoteRPS,EnviarLoteRPS");
    EXPECT_STREQ(derived->ItemByName("EnviarLoteRPS").ClassName(), "TkvoEchoExtras");

    EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>([&] { factory.New("NENHUMA"); }),
              "Coleção \"NENHUMA\" não foi encontrada. Este padrão não está implementado nesta "
              "versão do componente. Por favor, atualize o Componente NFSe e tente novamente. Caso "
              "não tenha sucesso, entre em contato com a consultoria técnica.");
}

TEST(CollectionFactory, TheProcessFactoryIsOne) {
    // Both calls must return the same object, since collections registered through one call have
    // to be found through another.
    EXPECT_EQ(&CollectionFactory(), &CollectionFactory());
}

}  // namespace
}  // namespace kvo
