/*
 * Turns the sections of a mapping file into a tree of record tables, fills them from XML and
 * writes them out as XML again. CreateMappingDataset builds a table and then, recursively, one for
 * each Link field, so the tree must exist before anything is loaded or generated. CarregarDataset
 * walks the XML with paths whose "[]" slots are filled by record position, appending records
 * parent first. All reading and writing goes through each table's cursor, FAtual, and a child's
 * visible records depend on its parent's cursor. GerarXmlDataset therefore moves the cursors while
 * it writes, and callers should not rely on a position across it.
 */
#include "engine/kvoMappingDataset.h"

#include <algorithm>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

namespace {

constexpr int kTamanhoPadrao = 255;

// Field names are written out as element names, so an empty name, a leading digit or a character
// other than letters, digits and "_" is refused: "Nome_1" passes, "1Nome" and "A-B" do not. The
// casts matter because isdigit and isalnum are undefined for a negative char.
bool NomeValido(const std::string& aNome) {
    if (aNome.empty() || std::isdigit(static_cast<unsigned char>(aNome[0]))) return false;
    return std::all_of(aNome.begin(), aNome.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// "[60]" gives 60; anything else 255.
int Tamanho(const std::string& aValor) {
    // For "[60]", abre is 0 and fecha is 3, so two characters are taken from position 1. Reversed
    // brackets, as in "]5[", and an empty pair both end at the default.
    const auto abre = aValor.find('['), fecha = aValor.find(']');
    if (abre == std::string::npos || fecha == std::string::npos || fecha < abre) return kTamanhoPadrao;
    return rtl::StrToIntDef(aValor.substr(abre + 1, fecha - abre - 1), kTamanhoPadrao);
}

// Each "[]" from the left takes the next index; those beyond the list stay.
std::string Indexar(std::string aCaminho, const std::vector<int>& aIndices) {
    // With indices {2, 5}, "/A/Registro[]/B/Registro[]" becomes "/A/Registro[2]/B/Registro[5]".
    // With {2} alone the last "[]" survives, which CarregarDataset relies on when it hands a Link
    // path to the child.
    std::size_t p = 0;
    for (const int indice : aIndices) {
        p = aCaminho.find("[]", p);
        if (p == std::string::npos) break;
        const std::string numero = "[" + std::to_string(indice) + "]";
        aCaminho.replace(p, 2, numero);
        p += numero.size();
    }
    return aCaminho;
}

// Values go into the print XML as text; the markers become entities when the document is
// finished, and a bare "&" is escaped there too.
std::string TextoParaXml(const std::string& aValor) {
    return rtl::StringReplace(rtl::StringReplace(aValor, "<", "###lt###", rtl::rfReplaceAll), ">", "###gt###",
                              rtl::rfReplaceAll);
}

}  // namespace

// ---- TkvoMappingDataset ----------------------------------------------------------------------

TkvoMappingDataset::TkvoMappingDataset(std::string aNome, TkvoMappingDataset* aPai)
    : FNome(std::move(aNome)), FPai(aPai) {
    // Holds one "[]" per level of the tree: "Itens" under the root "Nota" gets
    // "/Nota/Registro[]/Itens/Registro[]". It is computed once, so a later SetNome does not change
    // it.
    FXPath = (aPai ? aPai->XPath() : std::string()) + "/" + FNome + "/Registro[]";
}

// Names are compared without regard to case, which also makes "Valor" and "VALOR" duplicates when
// the tree is built.
int TkvoMappingDataset::IndiceCampo(const std::string& aNome) const {
    for (std::size_t i = 0; i < FCampos.size(); ++i)
        if (rtl::SameText(FCampos[i].nome, aNome)) return int(i);
    return -1;
}

// The pointers go into FRegistros and are good only until the next Append, which may move the
// records. Without a current record in the parent, pai is 0 and matches just the records appended
// in that state.
std::vector<const TkvoMappingDataset::Registro*> TkvoMappingDataset::Visiveis() const {
    std::vector<const Registro*> visiveis;
    const int pai = FPai ? FPai->RegistroAtual() : 0;
    for (const Registro& r : FRegistros)
        if (!FPai || r.idPai == pai) visiveis.push_back(&r);
    return visiveis;
}

// The id alone is not enough: once the parent moves to another record, the child's old cursor no
// longer counts and the child has no current record until First, Append or SetCampo.
TkvoMappingDataset::Registro* TkvoMappingDataset::Atual() {
    for (Registro& r : FRegistros)
        if (r.id == FAtual && (!FPai || r.idPai == FPai->RegistroAtual())) return &r;
    return nullptr;
}

// The cast is harmless because the non-const overload changes nothing.
const TkvoMappingDataset::Registro* TkvoMappingDataset::Atual() const {
    return const_cast<TkvoMappingDataset*>(this)->Atual();
}

// Ids start at 1, so 0 cannot be mistaken for a record.
int TkvoMappingDataset::RegistroAtual() const {
    const Registro* r = Atual();
    return r ? r->id : 0;
}

void TkvoMappingDataset::Append() {
    // The values are sized by the fields known now, so the fields must be complete before the
    // first record. The parent must already stand on the owning record, as its id is stored here
    // and not updated later.
    FRegistros.push_back({FProximoId++, FPai ? FPai->RegistroAtual() : 0, std::vector<std::string>(FCampos.size())});
    FAtual = FRegistros.back().id;
}

void TkvoMappingDataset::First() {
    const auto visiveis = Visiveis();
    FAtual = visiveis.empty() ? 0 : visiveis.front()->id;
}

// Moves in order of appending among the visible records. With 3 and 7 visible, it goes from 3 to 7
// and from 7 to -1, an id no record has, so Eof becomes true. A cursor left behind by a moved
// parent also ends at -1.
void TkvoMappingDataset::Next() {
    const auto visiveis = Visiveis();
    for (std::size_t i = 0; i < visiveis.size(); ++i)
        if (visiveis[i]->id == FAtual) {
            FAtual = i + 1 < visiveis.size() ? visiveis[i + 1]->id : -1;
            return;
        }
    FAtual = -1;
}

bool TkvoMappingDataset::Eof() const { return Atual() == nullptr; }

int TkvoMappingDataset::RecordCount() const { return int(Visiveis().size()); }

// An unknown field, a missing record and an empty value all give the same empty string;
// CampoExiste tells the first case apart.
std::string TkvoMappingDataset::Campo(const std::string& aNome) const {
    const Registro* r = Atual();
    const int i = IndiceCampo(aNome);
    return r && i >= 0 ? r->valores[std::size_t(i)] : std::string();
}

void TkvoMappingDataset::SetCampo(const std::string& aNome, const std::string& aValor) {
    const int i = IndiceCampo(aNome);
    if (i < 0) return;
    // After Eof the cursor goes back to the first visible record, so the write lands there; a
    // record is appended only when none is visible.
    if (Atual() == nullptr) {
        First();
        if (Atual() == nullptr) Append();
    }
    Atual()->valores[std::size_t(i)] = aValor;
}

// ---- TkvoMappingDatasets ---------------------------------------------------------------------

TkvoMappingDatasets::~TkvoMappingDatasets() = default;

std::string TkvoMappingDatasets::GetRootNode() const { return "Impressao"; }

std::string TkvoMappingDatasets::GetRegisterNode() const { return "Registro"; }

// The empty brackets are the slot that Indexar later fills with a record position.
std::string TkvoMappingDatasets::RegisterXmlNode() const { return "/" + GetRegisterNode() + "[]"; }

TkvoMappingDatasets::Secao TkvoMappingDatasets::LerSecaoMapping(const std::string& aArquivo,
                                                                const std::string& aNome) const {
    std::string arquivo = rtl::ExpandFileName(rtl::FixSlash(aArquivo));
    // A redirection that comes back to a file already read would never end.
    for (int saltos = 0; saltos < 32; ++saltos) {
        const rtl::TMemIniFile ini(arquivo);
        const std::string secao = "PrintXml_" + aNome;
        if (!ini.SectionExists(secao))
            throw EkvoNFSeMappingDatasetsException("Dataset de Impressão \"%s\" não configurado no Mapping:\r%s",
                                                   {aNome, aArquivo});
        rtl::TStringList linhas;
        ini.ReadSectionValues(secao, linhas);
        // Keeps the file the section was really found in, because the sections of its Link fields
        // are looked up there and not in the file first asked for.
        Secao resultado{arquivo, {}};
        for (int i = 0; i < linhas.Count(); ++i) resultado.entradas.emplace_back(linhas.Names(i), linhas.ValueFromIndex(i));
        // A redirection counts only as the first entry and with the exact name "FILE"; the same
        // section name is then sought in the next file.
        if (resultado.entradas.empty() || resultado.entradas.front().first != "FILE") return resultado;
        // Relative to the folder of the redirecting file: "FILE=base/b.ini" inside "/cfg/a.ini"
        // leads to "/cfg/base/b.ini".
        arquivo = rtl::ExpandFileName(rtl::ExtractFilePath(arquivo) + rtl::FixSlash(resultado.entradas.front().second));
    }
    throw EkvoNFSeMappingDatasetsException("Dataset de Impressão \"%s\" não configurado no Mapping:\r%s",
                                           {aNome, aArquivo});
}

TkvoMappingDataset& TkvoMappingDatasets::CreateMappingDataset(const std::string& aArquivo, const std::string& aNome,
                                                              TkvoMappingDataset* aPai) {
    // Read before anything is added, so a missing section adds no dataset of that name.
    const Secao secao = LerSecaoMapping(aArquivo, aNome);
    FDataSetList.push_back(std::make_unique<TkvoMappingDataset>(aNome, aPai));
    // The reference outlives the growth of the list during the recursion below, since the list
    // holds pointers and the dataset itself stays put. Adding it before its children keeps the
    // root at the front.
    TkvoMappingDataset& ds = *FDataSetList.back();
    if (aPai) aPai->FFilhos.push_back(&ds);
    // Added ahead of the mapping's entries, so an entry with either of these names is refused as a
    // duplicate.
    ds.FCampos.push_back({"HANDLE", TkvoMappingField::Handle, "", 0});
    if (aPai) ds.FCampos.push_back({"HANDLE_" + aPai->Nome(), TkvoMappingField::Handle, "", 0});
    for (const auto& [nome, valor] : secao.entradas) {
        if (!NomeValido(nome) || ds.CampoExiste(nome))
            throw EkvoNFSeMappingDatasetsException("Campo \"%s\" inválido no dataset de impressão \"%s\" do Mapping:\r%s",
                                                   {nome, aNome, secao.arquivo});
        TkvoMappingField campo{nome, TkvoMappingField::Texto, valor, kTamanhoPadrao};
        // Three forms: "/Itens/Item[]" is a Link to a child dataset, "/Numero" a text field with a
        // path and the default size, and "[60]" a text field with a size and no path.
        if (rtl::StartsStr("/", valor) && rtl::EndsStr("[]", valor)) {
            campo.tipo = TkvoMappingField::Link;
        } else if (!rtl::StartsStr("/", valor)) {
            campo.tamanho = Tamanho(valor);
        }
        if (nome == "OutrasInformacoes") campo.tamanho = 2000;
        ds.FCampos.push_back(campo);
        // The Link field's name doubles as the name of the child dataset and of its section.
        if (campo.tipo == TkvoMappingField::Link) CreateMappingDataset(secao.arquivo, nome, &ds);
    }
    return ds;
}

// The mapping file name must be set first. A further call adds another root behind the first, and
// the loaders keep using the first as their default.
void TkvoMappingDatasets::CriarMappingDatasets(const std::string& aNome) {
    CreateMappingDataset(FMappingFileName, aNome, nullptr);
}

// Must run before front() is taken, which is undefined on an empty list.
void TkvoMappingDatasets::VerificarDatasets() const {
    if (FDataSetList.empty()) throw EkvoNFSeMappingDatasetsException("Datasets ainda não foram gerados");
}

void TkvoMappingDatasets::CarregarDataset(TkvoXPath& aXPath, TkvoMappingDataset& aDataset, const std::string& aCaminho,
                                          const std::vector<int>& aIndices, TModo aModo) {
    // Dropping the final "[]" selects all siblings at once: "/Registro[2]/Itens/Item[]" becomes
    // "Impressao/Registro[2]/Itens/Item".
    const std::string consulta = GetRootNode() + aCaminho.substr(0, aCaminho.size() >= 2 ? aCaminho.size() - 2 : 0);
    if (!aXPath.SelectNodes(consulta)) return;
    // Counted before the loop because nested calls select on the same aXPath; from here on nodes
    // are addressed by position instead.
    const int quantidade = aXPath.SelectedNodes().Count();
    for (int r = 1; r <= quantidade; ++r) {
        std::vector<int> indices = aIndices;
        // XPath positions start at 1. The list is copied for each record, so siblings share the
        // ancestors' indices and differ in the last.
        indices.push_back(r);
        // Makes the new record current, which ties the child records loaded below to it.
        aDataset.Append();
        for (const TkvoMappingField& campo : aDataset.Campos()) {
            // Gets the position among its siblings, starting again at 1 under each parent record,
            // and not the internal record id.
            if (campo.nome == "HANDLE" || campo.nome == "XSDDS_ID") {
                aDataset.SetCampo(campo.nome, std::to_string(r));
                continue;
            }
            std::string caminho;
            if (aModo == Mapeamento) {
                if (campo.tipo == TkvoMappingField::Handle || !rtl::StartsStr("/", campo.valor)) continue;
                // Mapping paths start at the outer Registro even in a child: "/Itens/Item[]/Nome"
                // with indices {2, 3} reads "/Registro[2]/Itens/Item[3]/Nome".
                caminho = RegisterXmlNode() + campo.valor;
            } else {
                if (campo.tipo == TkvoMappingField::Handle) continue;
                caminho = aDataset.XPath() + "/" + campo.nome;
                if (campo.tipo == TkvoMappingField::Link) caminho += RegisterXmlNode();
            }
            caminho = Indexar(caminho, indices);
            if (campo.tipo == TkvoMappingField::Link) {
                if (TkvoMappingDataset* filho = FindDataset(campo.nome))
                    CarregarDataset(aXPath, *filho, caminho, indices, aModo);
                continue;
            }
            if (!aXPath.SelectSingleNode(GetRootNode() + caminho)) continue;
            std::string valor = aXPath.SelectedNode().Text();
            if (campo.nome == "OutrasInformacoes") valor = rtl::StringReplace(valor, "&", "&amp;", rtl::rfReplaceAll);
            // In the print XML "|" stands for a line break, so "a|b" is stored as two lines; text
            // from the register XML keeps its bars.
            if (aModo == NomeCampo) valor = rtl::StringReplace(valor, "|", "\r\n", rtl::rfReplaceAll);
            aDataset.SetCampo(campo.nome, valor);
        }
    }
}

void TkvoMappingDatasets::CarregarRegisterXml(const std::string& aXml) {
    VerificarDatasets();
    TkvoXPath xpath;
    xpath.SetXml(aXml);
    // The path starts at Registro without the dataset's name, and only the first dataset and its
    // descendants are filled. Records are added to those already there.
    CarregarDataset(xpath, *FDataSetList.front(), RegisterXmlNode(), {}, Mapeamento);
}

void TkvoMappingDatasets::CarregarXml(const std::string& aXml, const std::string& aNome) {
    VerificarDatasets();
    if (!IsWellFormedXml(aXml)) throw EkvoNFSeMappingDatasetsException("XML inválido");
    TkvoXPath xpath;
    xpath.SetXml(aXml);
    TkvoMappingDataset& ds = aNome.empty() ? *FDataSetList.front() : DatasetByName(aNome);
    // Without this test a document for another dataset would load as zero records and raise
    // nothing. It also requires the dataset's element to sit directly under the root node.
    if (!xpath.SelectSingleNode(GetRootNode() + "/" + ds.Nome()))
        throw EkvoNFSeMappingDatasetsException("XML não corresponde ao dataset gerado");
    CarregarDataset(xpath, ds, ds.XPath(), {}, NomeCampo);
}

std::string TkvoMappingDatasets::GerarXmlDataset(TkvoMappingDataset& aDataset) {
    aDataset.First();
    std::string texto = "<" + aDataset.Nome() + ">";
    for (; !aDataset.Eof(); aDataset.Next()) {
        texto += "<" + GetRegisterNode() + ">";
        for (const TkvoMappingField& campo : aDataset.Campos()) {
            if (campo.tipo == TkvoMappingField::Link) {
                // The recursion restarts the child with First while this dataset stands on the
                // current record, so just that record's children are written.
                if (TkvoMappingDataset* filho = FindDataset(campo.nome)) texto += GerarXmlDataset(*filho);
                continue;
            }
            // An empty field as an empty element: normalising the document puts line breaks
            // between tags, which would become the field's text.
            const std::string valor = aDataset.Campo(campo.nome);
            texto += valor.empty() ? "<" + campo.nome + "/>"
                                   : "<" + campo.nome + ">" + TextoParaXml(valor) + "</" + campo.nome + ">";
        }
        texto += "</" + GetRegisterNode() + ">";
    }
    // Leaves the dataset on its first record instead of at Eof, so fields can be read straight
    // after.
    aDataset.First();
    return texto + "</" + aDataset.Nome() + ">";
}

std::string TkvoMappingDatasets::GerarXml() {
    VerificarDatasets();
    return GerarXmlDataset(*FDataSetList.front());
}

// Searches the whole tree, not one parent's children; with equal names the one built first is
// returned.
TkvoMappingDataset* TkvoMappingDatasets::FindDataset(const std::string& aNome) {
    for (const auto& ds : FDataSetList)
        if (rtl::SameText(ds->Nome(), aNome)) return ds.get();
    return nullptr;
}

TkvoMappingDataset& TkvoMappingDatasets::DatasetByName(const std::string& aNome) {
    if (TkvoMappingDataset* ds = FindDataset(aNome)) return *ds;
    throw EkvoNFSeImpressaoException("Dataset \"%s\" não encontrado", {aNome});
}

// References and pointers handed out earlier dangle after this, and the mapping file name must be
// set again before the next build.
void TkvoMappingDatasets::Reset() {
    FDataSetList.clear();
    FMappingFileName.clear();
}

// ---- TkvoPrintNfseDatasets -------------------------------------------------------------------

std::string TkvoPrintNfseDatasets::GerarXml() {
    VerificarDatasets();
    // Wrapping the datasets side by side gives the layout that CarregarXml looks for, the
    // dataset's element directly under the root node.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + GetRootNode() + ">";
    xml += GerarXmlDataset(*DataSetList().front());
    if (TkvoMappingDataset* config = FindDataset("Config")) xml += GerarXmlDataset(*config);
    return NormalizeXml(xml + "</" + GetRootNode() + ">");
}

}  // namespace kvo
