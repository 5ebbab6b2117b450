/*
 * Wraps an XSD data model so that callers edit it by part and field name and get it back as XML.
 * Incluir or Editar takes the document out of the browse state, and Salvar or Cancelar returns it
 * there; the part operations and Campo act according to that state. Before a dataset is created, a
 * handler sizes its text fields and sets the empty-tag flags from the mapping file.
 * DoBeforeReadRecord, where attached, uses those flags to decide which fields of a record appear
 * in the XML.
 */
#include "foundation/kvoNFSeDataSet.h"

#include <array>

#include "foundation/kvoFileStamp.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Section of the mapping file whose lines are keyed by field name or by XPath.
constexpr std::string_view kObrigatoriedade = "OBRIGATORIEDADE";

struct FieldSize {
    std::string_view name;
    int size;
};

// The long texts of the known layouts; every other text field keeps 255 characters.
constexpr std::array<FieldSize, 30> kFieldSizes{{
    {"Discriminacao", 4000},          {"tsObs", 500},
    {"DiscriminacaoRps", 4000},       {"DiscrSrv", 4000},
    {"DescricaoRPS", 1500},           {"DescricaoObservacao", 1000},
    {"dsDiscriminacaoServico", 1500}, {"DiscriminacaoDetalhada", 1000},
    {"DiscriminacaoServico", 5000},   {"obs", 1500},
    {"descservico_txt", 2000},        {"OutrasInformacoes", 2000},
    {"OBSERVACAO", 5000},             {"Correcao", 1000},
    {"OBSSERVICO", 5000},             {"descricao", 2500},
    {"descricaoNF", 1400},            {"dadosAdicionais", 600},
    {"InformacoesAdicionais", 2300},  {"descricaoServico", 1000},
    {"descritivo", 1000},             {"InformacoesComplementares", 2000},
    {"DiscriminacaoDeducoes", 4000},  {"descServico", 4000},
    {"servicoDiscriminacao", 2000},   {"texto", 3200},
    {"InfAdic", 510},                 {"DiscriminacaoServicoNFSe", 5000},
    {"xDescServ", 2000},              {"xInfComp", 2000},
}};

// Where a layout's schema allows less than the table above: the layout's folder of mapping
// files, the field, the schema's maxLength (ABRASF 1.00 and 2.04: tsDiscriminacao).
struct LayoutFieldSize {
    std::string_view folder;
    std::string_view name;
    int size;
};
constexpr LayoutFieldSize kLayoutFieldSizes[] = {
    {"ABRASF", "Discriminacao", 2000},
    {"ABRASF22", "Discriminacao", 2000},
};

// Shared by Salvar and SalvarParte, which both refuse to work in the browse state.
constexpr std::string_view kDataSetNotOpen =
    "O Dataset principal ainda não foi aberto, é necessário abrí-lo para inclusão ou edição antes de continuar.";

// The empty-tag flag of the obligatoriness rule: a text field's own flag; for a long-text
// field, which has none, the XSD one.
bool EmptyTagFlag(const TkvoCampoXsd& aCampo) {
    return aCampo.Texto != nullptr ? aCampo.Texto->GeraTagVazia() : aCampo.Xsd->GetGeraTagVazia();
}

void SetEmptyTagFlag(dataset::TField& aField, IkvoXSDField& aXsdField, bool aValue) {
    // Must pick the same holder that EmptyTagFlag reads; otherwise a flag set here would go unseen
    // when the records are read.
    if (auto* text = dynamic_cast<TKvoXSDCustomStringField*>(&aField))
        text->SetGeraTagVazia(aValue);
    else
        aXsdField.SetGeraTagVazia(aValue);
}

// A folder named GINFES anywhere in the mapping file's path (the whole folder name).
bool IsGinfesMapping(std::string_view aPath) {
    // Comparing whole path parts makes "maps\ginfes\Mapping.txt" match, while a folder "GINFES2"
    // does not.
    for (const std::string& part : rtl::SplitString(rtl::FixSlash(aPath), "/"))
        if (rtl::SameText(part, "GINFES")) return true;
    return false;
}

// "CPF" + the CPF into the CNPJ field, the CPF field emptied, on the current record.
void MoveCpfToCnpj(dataset::TClientDataSet& aDataSet, std::string_view aCpfField, std::string_view aCnpjField) {
    dataset::TField& cpf = aDataSet.FieldByName(aCpfField);
    // Without a CPF the record is not touched, so a CNPJ already there stays. This also makes a
    // second run harmless, because the first one emptied the CPF.
    if (cpf.AsString().empty()) return;
    aDataSet.Edit();
    aDataSet.FieldByName(aCnpjField).SetAsString("CPF" + cpf.AsString());
    // Cleared only after the copy, since cpf is the live field: "111" has by now become "CPF111"
    // in the other one.
    cpf.SetAsString("");
    aDataSet.Post();
}

}  // namespace

// ---- TkvoNFSeUtil --------------------------------------------------------------------------

void TkvoNFSeUtil::RedimensionaCampo(TKvoXSDClientDataSet& aDataSet, std::string_view aMappingFileName) {
    // Names this dataset lacks are skipped, so one table serves all layouts.
    for (const FieldSize& entry : kFieldSizes)
        if (dataset::TField* field = aDataSet.FindField(entry.name)) field->SetSize(entry.size);
    // The inner call drops the file name and the outer one keeps the last folder:
    // "maps/ABRASF/Mapping.txt" gives "ABRASF".
    const std::string folder = rtl::ExtractFileName(rtl::ExtractFileDir(rtl::FixSlash(aMappingFileName)));
    // Runs after the general table so that the layout's size wins: under ABRASF, Discriminacao is
    // set to 4000 and then to 2000.
    for (const LayoutFieldSize& entry : kLayoutFieldSizes)
        if (rtl::SameText(folder, entry.folder))
            if (dataset::TField* field = aDataSet.FindField(entry.name)) field->SetSize(entry.size);
}

void TkvoNFSeUtil::ChecarObrigatoriedade(const TkvoXSDDataset& aModel) {
    const std::shared_ptr<const rtl::TMemIniFile> shared = SharedIniFile(aModel.MappingFileName());
    const rtl::TMemIniFile& ini = *shared;
    rtl::TStringList keys;
    ini.ReadSection(kObrigatoriedade, keys);
    // With no lines in the section the flags keep their present values; they are not reset to
    // false.
    if (keys.Empty()) return;

    const TkvoXsdDatasetList& list = aModel.DataSetList();
    for (int i = 0; i < list.Count(); ++i) {
        TKvoXSDClientDataSet& dataSet = list.GetItems(i);
        for (int f = 0; f < dataSet.FieldCount(); ++f) {
            dataset::TField& field = dataSet.Fields(f);
            IkvoXSDField* xsdField = XsdDataField(field);
            if (xsdField == nullptr) continue;
            // The field name is tried first and the first XPath only when that gives nothing, so a
            // line by name overrides one by path.
            std::string value = rtl::Trim(ini.ReadString(kObrigatoriedade, field.FieldName(), ""));
            if (value.empty() && !xsdField->GetXPath().Empty())
                value = rtl::Trim(ini.ReadString(kObrigatoriedade, xsdField->GetXPath()[0], ""));
            bool mandatory = false;
            // "true" or "1" sets the flag; a blank or absent value, "false" or "0" clears it;
            // anything else, such as "yes", raises.
            if (rtl::SameText(value, "true") || value == "1")
                mandatory = true;
            else if (!value.empty() && !rtl::SameText(value, "false") && value != "0")
                throw EkvoNFSeDatasetException("Obrigatoriedade inválida para o campo " + field.FieldName());
            // Written in both cases, so a flag set earlier is cleared when the section has lines
            // but none asks for this field.
            SetEmptyTagFlag(field, *xsdField, mandatory);
        }
    }
}

void TkvoNFSeUtil::DoBeforeReadRecord(TKvoXSDClientDataSet& aDataSet) {
    for (const TkvoCampoXsd& campo : aDataSet.CamposXsd()) {
        dataset::TField& field = *campo.Campo;
        IkvoXSDField* xsdField = campo.Xsd;
        const std::string text = field.AsString();
        // The word NULL, in any case and with blanks around it, is a marker: the stored text is
        // emptied and the tag suppressed, even for a field whose empty-tag flag is set.
        if (rtl::SameText(rtl::Trim(text), "NULL")) {
            aDataSet.Edit();
            field.SetAsString("");
            aDataSet.Post();
            xsdField->SetGenerateFieldInXML(false);
            continue;
        }
        // A field with text gets its tag, an empty one only when flagged. The switch is set again
        // for each record because a NULL in an earlier record may have left it off.
        xsdField->SetGenerateFieldInXML(!text.empty() || EmptyTagFlag(campo));
    }
}

// ---- TkvoNFSeDataSet -----------------------------------------------------------------------

TkvoNFSeDataSet::TkvoNFSeDataSet() : FXSDDataSet(std::make_unique<TkvoXSDDataset>()) {
    AttachGenerationHandler();
    FXSDDataSet->SetOnBeforeReadRecord(&TkvoNFSeUtil::DoBeforeReadRecord);
}

TkvoNFSeDataSet::TkvoNFSeDataSet(const std::string& aMappingFileName, const std::string& aConfigSection)
    : FXSDDataSet(std::make_unique<TkvoXSDDataset>(aMappingFileName, aConfigSection, true)),
      FMappingFileName(aMappingFileName),
      FConfigSection(aConfigSection) {
    AttachGenerationHandler();
    // Incluir, Editar, Salvar and the navigation calls act on the part of this name. It keeps its
    // initial value when the model has no principal dataset.
    if (const TKvoXSDClientDataSet* principal = FXSDDataSet->DsPrincipal()) FDataSetPrincipal = principal->Name();
}

void TkvoNFSeDataSet::AttachGenerationHandler() {
    // The handler holds this object's address, so it is valid only while the object lives and
    // stays in place.
    FXSDDataSet->SetOnBeforeCreateNewDataSet([this](TKvoXSDClientDataSet& aDataSet) { PrepararParaGeracao(aDataSet); });
}

void TkvoNFSeDataSet::PrepararParaGeracao(TKvoXSDClientDataSet& aDataSet) {
    TkvoNFSeUtil::RedimensionaCampo(aDataSet, FMappingFileName);
    TkvoNFSeUtil::ChecarObrigatoriedade(*FXSDDataSet);
}

void TkvoNFSeDataSet::CreateDataSets() {
    FXSDDataSet->SetConfigSection(FConfigSection);
    // Tested explicitly because SharedIniFile answers a missing file with an empty INI, not with
    // an error.
    if (!rtl::FileExists(FMappingFileName))
        throw EkvoNFSeDatasetException(
            "O caminho do arquivo configurado: \"%s\", no existe. Utilize o caminho do Mapping.txt pertencente ao "
            "padro da cidade.",
            {FMappingFileName});
    FXSDDataSet->SetMappingFileName(FMappingFileName);
    FXSDDataSet->SetXMLHeader("");
    FXSDDataSet->CreateXSDDataset();
}

void TkvoNFSeDataSet::LoadFromRQ4(const std::string& aFileOrText) {
    // Input that is neither an existing file nor accepted by CheckRq4Input is not loaded.
    if (rtl::FileExists(aFileOrText) || CheckRq4Input(aFileOrText)) FXSDDataSet->LoadFromRq4(aFileOrText);
}

std::string TkvoNFSeDataSet::LoteXML() {
    // Must precede AsXML, which would otherwise write the CPFs in their old fields. It changes the
    // stored records themselves, not a copy.
    AjustarCpfGinfes();
    return FXSDDataSet->AsXML();
}

void TkvoNFSeDataSet::AjustarCpfGinfes() {
    TKvoXSDClientDataSet* lote = FXSDDataSet->GetDataSetByName("EnviarLoteRpsEnvio");
    TKvoXSDClientDataSet* rps = FXSDDataSet->GetDataSetByName("Rps");
    if (lote == nullptr || rps == nullptr) return;
    // Both cursors return to the first record for other mappings too, as these calls stand before
    // the folder test.
    lote->First();
    rps->First();
    if (!IsGinfesMapping(FMappingFileName)) return;
    for (; !lote->Eof(); lote->Next()) {
        MoveCpfToCnpj(*lote, "Cpf", "Cnpj");
        // Every batch record has its own RPS (the detail shows only the current batch's).
        for (rps->First(); !rps->Eof(); rps->Next()) MoveCpfToCnpj(*rps, "CpfPrestador", "CnpjPrestador");
    }
}

void TkvoNFSeDataSet::Incluir() {
    if (FState != nfseBrowse)
        throw EkvoNFSeException("Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.");
    // Set before the call below, because IncluirParte refuses to work in the browse state.
    FState = nfseAppend;
    IncluirParte(FDataSetPrincipal);
}

void TkvoNFSeDataSet::Editar() {
    if (FState != nfseBrowse)
        throw EkvoNFSeException("Edição não permitida. O Dataset está aberto, salve-o antes de continuar.");
    // Set first for the same reason as in Incluir: EditarParte checks it.
    FState = nfseEdit;
    EditarParte(FDataSetPrincipal);
}

void TkvoNFSeDataSet::Salvar() {
    if (FState == nfseBrowse) throw EkvoNFSeException(std::string(kDataSetNotOpen));
    SalvarParte(FDataSetPrincipal);
    // Reached only when the save succeeds. If SalvarParte raises, the document stays open and can
    // be corrected and saved again, or cancelled.
    FState = nfseBrowse;
}

void TkvoNFSeDataSet::Cancelar() {
    // Covers the datasets in the list, not just the principal one. There is no state check, so
    // calling it in the browse state raises no exception of its own.
    FXSDDataSet->DataSetList().CancelDataSetsInList();
    FState = nfseBrowse;
}

void TkvoNFSeDataSet::IncluirParte(std::string_view aDataSetName) {
    // Only the browse state is refused, so a part can gain new records while the document is open
    // for editing as well as for inclusion.
    if (FState == nfseBrowse)
        throw EkvoNFSeException("Inclusão não permitida. Abra o dataset principal para inclusão antes de continuar.");
    Parte(aDataSetName).Incluir();
}

void TkvoNFSeDataSet::EditarParte(std::string_view aDataSetName) {
    if (FState == nfseBrowse)
        throw EkvoNFSeException("Edição não permitida. Abra o dataset principal para edição antes de continuar.");
    Parte(aDataSetName).Editar();
}

void TkvoNFSeDataSet::SalvarParte(std::string_view aDataSetName) {
    if (FState == nfseBrowse) throw EkvoNFSeException(std::string(kDataSetNotOpen));
    Parte(aDataSetName).Salvar();
}

TkvoXsdClientDatasetHandler& TkvoNFSeDataSet::Parte(std::string_view aDataSetName) {
    return FXSDDataSet->DataSetByName(aDataSetName);
}

TKvoXSDCustomStringField* TkvoNFSeDataSet::FindCampo(std::string_view aFieldName,
                                                      TKvoXSDClientDataSet** aDataSet) const {
    // Datasets are searched in list order, so a name found in several of them resolves to the
    // first match.
    const TkvoXsdDatasetList& list = FXSDDataSet->DataSetList();
    for (int i = 0; i < list.Count(); ++i) {
        TKvoXSDClientDataSet& dataSet = list.GetItems(i);
        // The first definition is the dataset's own key.
        if (dataSet.FieldDefs().IndexOf(aFieldName) <= 0) continue;
        // A field of another type does not end the search; a later dataset may hold a string field
        // of the same name.
        if (auto* field = dynamic_cast<TKvoXSDCustomStringField*>(dataSet.FindField(aFieldName))) {
            if (aDataSet != nullptr) *aDataSet = &dataSet;
            return field;
        }
    }
    return nullptr;
}

TKvoXSDCustomStringField& TkvoNFSeDataSet::Campo(std::string_view aFieldName) {
    TKvoXSDClientDataSet* dataSet = nullptr;
    TKvoXSDCustomStringField* field = FindCampo(aFieldName, &dataSet);
    if (field == nullptr) throw EkvoNFSeException("Campo \"%s\" não encontrado", {aFieldName});
    // A dataset still in browse is opened to match the document's state, so the caller can write
    // to the field at once. One already open is left alone, which keeps successive writes in the
    // same record: the first Campo after Incluir may append, the next does not.
    if (dataSet->State() == dataset::dsBrowse) {
        if (FState == nfseAppend) dataSet->Append();
        if (FState == nfseEdit) dataSet->Edit();
    }
    return *field;
}

bool TkvoNFSeDataSet::CampoExiste(std::string_view aFieldName) const {
    const std::string name = rtl::Trim(aFieldName);
    if (name.empty()) throw EkvoNFSeException("O nome do campo a ser pesquisado não foi informado");
    // Passing null asks only whether the field exists; unlike Campo, this opens no dataset.
    return FindCampo(name, nullptr) != nullptr;
}

// Navigation moves the principal part only and does not consult FState.
void TkvoNFSeDataSet::First() { Parte(FDataSetPrincipal).First(); }
void TkvoNFSeDataSet::Last() { Parte(FDataSetPrincipal).Last(); }
void TkvoNFSeDataSet::Next() { Parte(FDataSetPrincipal).Next(); }
void TkvoNFSeDataSet::Prior() { Parte(FDataSetPrincipal).Prior(); }
bool TkvoNFSeDataSet::Eof() { return Parte(FDataSetPrincipal).Eof(); }
int TkvoNFSeDataSet::Count() { return Parte(FDataSetPrincipal).Count(); }

}  // namespace kvo
