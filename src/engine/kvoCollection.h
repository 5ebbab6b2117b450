// The command framework every provider collection stands on: a command (TkvoCollectionItem)
// with its ordered, case-insensitive parameter list (TkvoParams) and its Response text;
// collections of commands keyed by alias; and the one process-wide factory that maps a
// collection name to the code that builds that collection.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/stringlist.h"

namespace kvo {

class TkvoCustomNFSe;
class TkvoGovUtils;
class TkvoBaltrix;

// Ordered name=value parameters of a command; names compare without regard to case.
class TkvoParams {
public:
    TkvoParams();
    ~TkvoParams();
    TkvoParams(const TkvoParams&) = delete;
    TkvoParams& operator=(const TkvoParams&) = delete;

    // Registers a parameter (name and value trimmed). A name already present raises
    // EkvoNFSeCollectionException "Parâmetro "%s" já foi registrado.".
    void Add(std::string_view name, std::string_view value = {});
    // The value of a parameter; see the rules in the source. "XML" (exact case) accepts the
    // path of a file that holds the XML.
    std::string LoadParam(std::string_view name, bool required, std::string_view def) const;
    std::string GetParametroByName(std::string_view name) const;
    // The value as stored, without copy and without the file rule of "XML" ("" when the
    // parameter is not registered); valid until the parameter is set again.
    std::string_view ValorArmazenado(std::string_view name) const;
    // Sets a registered parameter; an empty value moves it to the end of the list.
    void SetParametroByName(std::string_view name, std::string_view value);
    bool ParametroExiste(std::string_view name) const;
    // The names in list order joined by ",".
    std::string Listar() const;
    int Count() const { return FList.Count(); }
    const std::string& GetItem(int index) const { return FList.Strings(index); }
    void SetItem(int index, std::string_view line) { FList.SetStrings(index, line); }

private:
    TkvoGovUtils& Utils() const;

    rtl::TStringList FList;
    mutable std::unique_ptr<TkvoGovUtils> FUtils;
};

// One named command: parameters, the engine that runs it, and its result text.
class TkvoCollectionItem {
public:
    TkvoCollectionItem();
    virtual ~TkvoCollectionItem();
    TkvoCollectionItem(const TkvoCollectionItem&) = delete;
    TkvoCollectionItem& operator=(const TkvoCollectionItem&) = delete;

    // Builds a command of class T and runs its registration phase (RegisterParams), as the
    // virtual constructor does.
    template <class T, class... Args>
    static std::unique_ptr<T> Create(Args&&... args) {
        auto item = std::make_unique<T>(std::forward<Args>(args)...);
        static_cast<TkvoCollectionItem*>(item.get())->Initialize();
        return item;
    }

    virtual const char* ClassName() const noexcept { return "TkvoCollectionItem"; }

    // Runs the command with the engine; the result is left in Response.
    virtual void Execute(TkvoCustomNFSe* Visitor);
    std::string Response() const { return GetResponse(); }
    // Response, moved out of the command (left empty): for a command run only for its answer,
    // whose multi-MB text must not stay behind in it.
    std::string ExtrairResposta();
    TkvoParams& Parametros() { return *FParams; }
    const TkvoParams& Parametros() const { return *FParams; }
    std::string ListarParametros() const { return FParams->Listar(); }
    // The engine of the last execution (not owned).
    TkvoCustomNFSe* Visitor() const { return FVisitor; }

    TkvoBaltrix& GetGov();
    TkvoGovUtils& GetUtils();

protected:
    // Registration phase: each descendant calls the inherited one first, then adds its own
    // parameters, so a command's parameters are those of its ancestors followed by its own.
    virtual void RegisterParams() {}
    // Stores the engine; descendants call it first, then do their work and SetResponse.
    virtual void InternalExecute(TkvoCustomNFSe* Visitor);
    virtual std::string GetResponse() const;
    void SetResponse(std::string text) { FResponse = std::move(text); }
    // The text stored as the answer, before GetResponse's correction.
    const std::string& RespostaArmazenada() const { return FResponse; }

private:
    void Initialize();

    std::string FResponse;
    std::unique_ptr<TkvoParams> FParams;
    TkvoCustomNFSe* FVisitor = nullptr;
    std::unique_ptr<TkvoGovUtils> FUtils;
    std::unique_ptr<TkvoBaltrix> FGov;
};

// Declares the class name that messages and default aliases use.
#define KVO_CLASS_NAME(Name) \
    const char* ClassName() const noexcept override { return #Name; }

// Alias -> command, in registration order; aliases compare without regard to case. Owns the
// commands.
class TkvoCollectionItemsList {
public:
    TkvoCollectionItemsList() = default;
    ~TkvoCollectionItemsList();
    TkvoCollectionItemsList(const TkvoCollectionItemsList&) = delete;
    TkvoCollectionItemsList& operator=(const TkvoCollectionItemsList&) = delete;

    // Registers item under alias (its class name when blank). An alias in use raises unless
    // replace is set; then the old command is freed and the new one goes to the end.
    TkvoCollectionItem& Add(std::unique_ptr<TkvoCollectionItem> item, std::string_view alias = {},
                            bool replace = false);
    TkvoCollectionItem& ItemByName(std::string_view alias) const;
    TkvoCollectionItem* Find(std::string_view alias) const;
    // The aliases in registration order as comma text.
    std::string List() const;
    int Count() const { return static_cast<int>(FItemsList.size()); }

private:
    int IndexOf(std::string_view alias) const;

    std::vector<std::pair<std::string, std::unique_ptr<TkvoCollectionItem>>> FItemsList;
};

// A named set of commands keyed by alias.
class TkvoCollection {
public:
    TkvoCollection() = default;
    virtual ~TkvoCollection() = default;
    TkvoCollection(const TkvoCollection&) = delete;
    TkvoCollection& operator=(const TkvoCollection&) = delete;

    virtual const char* ClassName() const noexcept { return "TkvoCollection"; }

    TkvoCollectionItemsList& Items() { return FItems; }
    const TkvoCollectionItemsList& Items() const { return FItems; }
    TkvoCollectionItem& ItemByName(std::string_view alias) const { return FItems.ItemByName(alias); }

    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }

    // The folder (under Templates/ and Esquemas/) of the base collection this one is built on:
    // where the collection's own folder lacks a template, mapping or schema, the base's serves.
    virtual std::string PastaColecaoBase() const { return {}; }

    // Builds a collection of class T and runs its registration phase (RegisterItems).
    template <class T>
    static std::unique_ptr<T> Create() {
        auto collection = std::make_unique<T>();
        static_cast<TkvoCollection*>(collection.get())->RegisterItems();
        return collection;
    }

protected:
    // A provider collection registers its commands here; one derived from another provider's
    // collection calls the inherited one first and registers its own with replace set.
    virtual void RegisterItems() {}

    // Registers a new command of class T under alias.
    template <class T>
    T& AddItem(std::string_view alias, bool replace = false) {
        return static_cast<T&>(FItems.Add(TkvoCollectionItem::Create<T>(), alias, replace));
    }

private:
    std::string FName;
    TkvoCollectionItemsList FItems;
};

// Base class of every provider collection and the type of the engine's active collection.
class TkvoNFSeCollection : public TkvoCollection {
public:
    const char* ClassName() const noexcept override { return "TkvoNFSeCollection"; }
};

// Collection name -> the code that builds that collection, in registration order; names
// compare without regard to case.
class TkvoCollectionFactory {
public:
    using CollectionClass = std::function<std::unique_ptr<TkvoNFSeCollection>()>;

    void RegisterCollection(std::string_view name, CollectionClass collectionClass);
    template <class T>
    void RegisterCollection(std::string_view name) {
        RegisterCollection(name, [] { return TkvoCollection::Create<T>(); });
    }
    // A new collection registered under name, with its commands; the caller owns it.
    std::unique_ptr<TkvoNFSeCollection> New(std::string_view name) const;
    bool IsRegistered(std::string_view name) const;
    // The registered names in registration order.
    std::vector<std::string> Names() const;
    // PastaColecaoBase of the collection registered under name ("" for an unknown name); asked of
    // one collection per name and kept.
    std::string PastaColecaoBase(std::string_view name) const;

private:
    int IndexOf(std::string_view name) const;

    mutable std::mutex FMutex;
    std::vector<std::pair<std::string, CollectionClass>> FCollectionList;
    mutable std::map<std::string, std::string, std::less<>> FPastasBase;
};

// The one process-wide factory.
TkvoCollectionFactory& CollectionFactory();

}  // namespace kvo
