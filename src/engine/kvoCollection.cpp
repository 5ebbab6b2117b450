/*
 * Keeps a command's parameters as name=value lines, runs the command and holds its answer, and
 * files commands under aliases and collection builders under names. A caller gets a collection
 * from the factory, looks up a command by alias, sets its parameters, calls Execute and then reads
 * the response. A parameter has to be registered before it is set or loaded, since both raise on
 * an unknown name. The factory guards its tables with a mutex; parameters, commands and command
 * lists have no lock of their own.
 */
#include "engine/kvoCollection.h"

#include <algorithm>
#include <utility>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

// ---- TkvoParams ---------------------------------------------------------------------------

namespace {

bool EmBranco(std::string_view aTexto) { return rtl::TrimView(aTexto).empty(); }

}  // namespace

TkvoParams::TkvoParams() { FList.Delimiter = '|'; }

// Defined here because the header only forward-declares TkvoGovUtils, and unique_ptr needs the
// complete type to delete it.
TkvoParams::~TkvoParams() = default;

TkvoGovUtils& TkvoParams::Utils() const {
    if (!FUtils) FUtils = std::make_unique<TkvoGovUtils>();
    return *FUtils;
}

void TkvoParams::Add(std::string_view name, std::string_view value) {
    if (FList.IndexOfName(name) >= 0)
        throw EkvoNFSeCollectionException("Parâmetro \"%s\" já foi registrado.", {name});
    FList.Add(rtl::Trim(name) + "=" + rtl::Trim(value));
}

// An unregistered name raises even when the parameter is optional. The default stands in for a
// blank value only when required is set, and a blank default then raises too; an optional blank
// value comes back as stored.
std::string TkvoParams::LoadParam(std::string_view name, bool required, std::string_view def) const {
    const std::string n = rtl::Trim(name);
    if (n.empty()) throw EkvoNFSeCheckParams("Nome do parâmetro está vazio");
    const int index = FList.IndexOfName(n);
    if (index < 0)
        throw EkvoNFSeCheckParams("Parâmetro \"%s\" não foi encontrado ou não possui valor", {n});

    // The value is read in place and copied once: the XML of a batch is several MB.
    std::string_view value = FList.ValueViewFromIndex(index);
    if (required && EmBranco(value)) {
        if (EmBranco(def)) throw EkvoNFSeCheckParams("Parâmetro \"%s\" não possui valor", {n});
        value = def;
    }

    // The XML of a command may be given as the path of a file that holds it.
    if (n == "XML" && !IsXmlText(value) && !EmBranco(value)) {
        // A value that is neither XML nor the path of an existing file falls through and is
        // returned unchanged, so the caller may still receive text that is not XML.
        const std::string path = Utils().ExpandPath(std::string(value));
        if (rtl::FileExists(path)) return rtl::Trim(Utils().LoadFromFile(path));
    }
    return std::string(value);
}

// The index is passed on unchecked, so the empty result for an unknown name rests on
// ValueViewFromIndex accepting a negative index.
std::string_view TkvoParams::ValorArmazenado(std::string_view name) const {
    return FList.ValueViewFromIndex(FList.IndexOfName(rtl::Trim(name)));
}

// Goes through LoadParam, so an unknown name raises and an "XML" value that is a path returns the
// file's content.
std::string TkvoParams::GetParametroByName(std::string_view name) const {
    return LoadParam(name, false, {});
}

// Clearing a value changes positions: with A, B, C registered, setting B to empty leaves A, C, B,
// so an index obtained earlier may point to another parameter.
void TkvoParams::SetParametroByName(std::string_view name, std::string_view value) {
    const int index = FList.IndexOfName(name);
    if (index < 0)
        throw EkvoNFSeCollectionException("Não foi encontrado nenhum parâmetro com o nome \"%s\"",
                                          {name});
    if (value.empty()) {
        // A list line without a value is dropped, and the parameter registered again with an
        // empty value: it stays known, at the end of the list.
        FList.Delete(index);
        Add(name, {});
    } else {
        // The value is handed over untrimmed, unlike in Add; one made only of spaces is not empty
        // here, so the parameter keeps its position.
        FList.SetValueFromIndex(index, value);
    }
}

bool TkvoParams::ParametroExiste(std::string_view name) const { return FList.IndexOfName(name) >= 0; }

std::string TkvoParams::Listar() const {
    std::string result;
    for (int i = 0; i < FList.Count(); ++i) {
        if (i > 0) result += ',';
        result += FList.Names(i);
    }
    return result;
}

// ---- TkvoCollectionItem -------------------------------------------------------------------

TkvoCollectionItem::TkvoCollectionItem() : FParams(std::make_unique<TkvoParams>()) {}

TkvoCollectionItem::~TkvoCollectionItem() = default;

// Called by Create once the object is fully built: a virtual call from the base constructor would
// not reach a descendant's RegisterParams.
void TkvoCollectionItem::Initialize() {
    RegisterParams();
    SetResponse({});
}

// The previous response is not cleared first, so if InternalExecute throws before SetResponse, the
// old answer is still there.
void TkvoCollectionItem::Execute(TkvoCustomNFSe* Visitor) { InternalExecute(Visitor); }

void TkvoCollectionItem::InternalExecute(TkvoCustomNFSe* Visitor) { FVisitor = Visitor; }

namespace {

// Answers that carry CDATA were escaped once too often on their way in.
bool EscapadaDemais(const std::string& aResposta) {
    // Both marks must be present; a doubly escaped ampersand without CDATA is left as it is.
    return aResposta.find("<![CDATA[") != std::string::npos && aResposta.find("&amp;amp;") != std::string::npos;
}

// Removes one level of escaping throughout the text, not just inside the CDATA: "A &amp;amp; B"
// becomes "A &amp; B".
std::string Corrigida(const std::string& aResposta) {
    return rtl::StringReplace(aResposta, "&amp;amp;", "&amp;", rtl::rfReplaceAll);
}

}  // namespace

std::string TkvoCollectionItem::GetResponse() const {
    return EscapadaDemais(FResponse) ? Corrigida(FResponse) : FResponse;
}

// Applies the correction itself instead of calling GetResponse, so a descendant's override of
// GetResponse has no effect on this path.
std::string TkvoCollectionItem::ExtrairResposta() {
    std::string resposta = std::exchange(FResponse, std::string());
    return EscapadaDemais(resposta) ? Corrigida(resposta) : resposta;
}

TkvoBaltrix& TkvoCollectionItem::GetGov() {
    if (!FGov) FGov = std::make_unique<TkvoBaltrix>();
    return *FGov;
}

TkvoGovUtils& TkvoCollectionItem::GetUtils() {
    if (!FUtils) FUtils = std::make_unique<TkvoGovUtils>();
    return *FUtils;
}

// ---- TkvoCollectionItemsList --------------------------------------------------------------

TkvoCollectionItemsList::~TkvoCollectionItemsList() {
    // Commands are freed in registration order.
    for (auto& entry : FItemsList) entry.second.reset();
}

int TkvoCollectionItemsList::IndexOf(std::string_view alias) const {
    for (size_t i = 0; i < FItemsList.size(); ++i)
        if (rtl::SameText(FItemsList[i].first, alias)) return static_cast<int>(i);
    return -1;
}

// Takes ownership of item, which must not be null. When the alias is refused, the new command is
// destroyed with the parameter as the exception leaves.
TkvoCollectionItem& TkvoCollectionItemsList::Add(std::unique_ptr<TkvoCollectionItem> item,
                                                 std::string_view alias, bool replace) {
    std::string a = rtl::Trim(alias);
    if (a.empty()) a = item->ClassName();

    for (const auto& entry : FItemsList) {
        if (entry.second.get() == item.get()) {
            // The list owns that object already: the second handle must not free it.
            TkvoCollectionItem* same = item.release();
            throw EkvoNFSeCollectionException(
                "Item \"%s (%s)\" já foi registrado anteriormente com o apelido \"%s\"",
                {a, same->ClassName(), entry.first});
        }
    }

    const int index = IndexOf(a);
    if (index >= 0) {
        if (!replace) throw EkvoNFSeCollectionException("O apelido \"%s\" já está em uso", {a});
        // Destroys the old command, so references from ItemByName or pointers from Find to it are
        // dead afterwards. With A, B, C, replacing A gives B, C, A.
        FItemsList.erase(FItemsList.begin() + index);
    }
    FItemsList.emplace_back(a, std::move(item));
    // The reference outlives later growth of the vector, because the vector moves the owning
    // pointers and not the commands.
    return *FItemsList.back().second;
}

// The alias is compared as given, without the trimming Add applies. An unknown alias yields null
// here, while ItemByName raises.
TkvoCollectionItem* TkvoCollectionItemsList::Find(std::string_view alias) const {
    const int index = IndexOf(alias);
    return index < 0 ? nullptr : FItemsList[static_cast<size_t>(index)].second.get();
}

TkvoCollectionItem& TkvoCollectionItemsList::ItemByName(std::string_view alias) const {
    TkvoCollectionItem* item = Find(alias);
    if (item == nullptr) throw EkvoNFSeCollectionException("Comando \"%s\" não foi encontrado", {alias});
    return *item;
}

std::string TkvoCollectionItemsList::List() const {
    rtl::TStringList aliases;
    for (const auto& entry : FItemsList) aliases.Add(entry.first);
    return aliases.CommaText();
}

// ---- TkvoCollectionFactory ----------------------------------------------------------------

namespace {

// Accepts ASCII letters, digits and underscore, with no leading digit: "Padrao2" passes, "2Padrao"
// and "Padrão" do not.
bool IsIdentifier(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

// Takes no lock: callers must already hold FMutex, which is not recursive.
int TkvoCollectionFactory::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < FCollectionList.size(); ++i)
        if (rtl::SameText(FCollectionList[i].first, name)) return static_cast<int>(i);
    return -1;
}

void TkvoCollectionFactory::RegisterCollection(std::string_view name, CollectionClass collectionClass) {
    if (rtl::Trim(name).empty()) throw EkvoNFSeCollectionException("Nome da coleção está vazio");
    // A collection's name is also its component name, which must be an identifier.
    if (!IsIdentifier(name))
        throw EkvoNFSeCollectionException("Nome da coleção \"%s\" não é um identificador válido.", {name});
    // The duplicate check and the insertion share one lock, so two threads cannot both register
    // the same name.
    std::lock_guard<std::mutex> lock(FMutex);
    if (IndexOf(name) >= 0)
        throw EkvoNFSeCollectionException("Coleção \"%s\" já foi registrada.", {name});
    FCollectionList.emplace_back(std::string(name), std::move(collectionClass));
}

std::unique_ptr<TkvoNFSeCollection> TkvoCollectionFactory::New(std::string_view name) const {
    // The builder is copied under the lock and run after its release, so a collection that uses
    // the factory while being built does not deadlock.
    CollectionClass collectionClass;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        const int index = IndexOf(name);
        if (index >= 0) collectionClass = FCollectionList[static_cast<size_t>(index)].second;
    }
    // An empty function registered under a name ends here too, with the same message as an unknown
    // name.
    if (!collectionClass)
        throw EkvoNFSeCollectionException(
            "Coleção \"%s\" não foi encontrada. Este padrão não está implementado nesta versão do "
            "componente. Por favor, atualize o Componente NFSe e tente novamente. Caso não tenha "
            "sucesso, entre em contato com a consultoria técnica.",
            {name});
    std::unique_ptr<TkvoNFSeCollection> collection = collectionClass();
    // The collection takes the caller's spelling of the name, and only after its commands were
    // registered, so RegisterItems cannot rely on Name.
    collection->SetName(std::string(name));
    return collection;
}

bool TkvoCollectionFactory::IsRegistered(std::string_view name) const {
    std::lock_guard<std::mutex> lock(FMutex);
    return IndexOf(name) >= 0;
}

std::string TkvoCollectionFactory::PastaColecaoBase(std::string_view name) const {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // This map compares names by case, unlike IndexOf, so two spellings of one collection get
        // separate entries.
        if (const auto found = FPastasBase.find(name); found != FPastasBase.end()) return found->second;
        if (IndexOf(name) < 0) return {};
    }
    // Runs unlocked because New takes the same mutex. Two threads may both build a collection
    // here; emplace then keeps the first entry.
    const std::string pasta = New(name)->PastaColecaoBase();
    std::lock_guard<std::mutex> lock(FMutex);
    FPastasBase.emplace(std::string(name), pasta);
    return pasta;
}

std::vector<std::string> TkvoCollectionFactory::Names() const {
    std::lock_guard<std::mutex> lock(FMutex);
    std::vector<std::string> names;
    for (const auto& entry : FCollectionList) names.push_back(entry.first);
    return names;
}

TkvoCollectionFactory& CollectionFactory() {
    // Built on the first call, so registrations made during static initialization in other source
    // files find it ready.
    static TkvoCollectionFactory factory;
    return factory;
}

}  // namespace kvo
