/*
 * Configures an XSD data model from one INI section and moves data between it and RQ4 or XML
 * sources. Setting the section or the mapping file runs LoadConfig, which fills in the schema
 * path, element names and filters that CreateXSDDataset later builds from. The loaders choose a
 * file type and a source, then Populate builds the datasets if there are none and leaves the
 * reading to the converter; AsXML asks the same converter for the document. FSource and
 * FSourceHandedOver record which source is current and whether the converter already has it.
 */
#include "foundation/kvoXSDDataset.h"

#include "foundation/kvoFileStamp.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Each line starts with ";", which marks a comment in an INI file; the rule lines are 1 + 99 = 100
// characters long.
void AddBanner(rtl::TStringList& aLines, std::string_view aText) {
    const std::string rule = ";" + std::string(99, '*');
    aLines.Add(rule);
    aLines.Add(";" + std::string(aText));
    aLines.Add(rule);
}

}  // namespace

// The handle and link tests come first, so such a field yields null even if it also implements
// IkvoXSDField.
IkvoXSDField* XsdDataField(dataset::TField& aField) {
    if (dynamic_cast<TKvoHandleField*>(&aField) || dynamic_cast<TKvoFieldLink*>(&aField)) return nullptr;
    return dynamic_cast<IkvoXSDField*>(&aField);
}

TkvoXSDDataset::TkvoXSDDataset() {
    // The lambda calls a virtual method, so an override of SelectFieldsToWrite in a derived class
    // takes effect when the event fires.
    SetOnBeforeReadRecord([this](TKvoXSDClientDataSet& aDataSet) { SelectFieldsToWrite(aDataSet); });
}

TkvoXSDDataset::TkvoXSDDataset(const std::string& aMappingFileName, const std::string& aConfigSection,
                               bool aCreateDataSets) {
    const std::string expanded = TkvoGovUtils().ExpandPath(aMappingFileName);
    if (!rtl::FileExists(expanded)) throw EkvoXSDFileNotFound("Arquivo não encontrado: \"%s\"", {expanded});
    SetOnBeforeReadRecord([this](TKvoXSDClientDataSet& aDataSet) { SelectFieldsToWrite(aDataSet); });
    // The section has to be set before the mapping file, because SetMappingFileName runs
    // LoadConfig, which raises on an empty section name. Virtual calls made from this constructor
    // reach this class's versions, not those of a derived class.
    SetConfigSection(aConfigSection);
    SetMappingFileName(aMappingFileName);
    if (aCreateDataSets) CreateXSDDataset();
}

void TkvoXSDDataset::SetMappingFileName(const std::string& aValue) {
    TkvoCustomXsdDataset::SetMappingFileName(aValue);
    LoadConfig();
}

void TkvoXSDDataset::CreateXsdDataSet(const std::string& aElementName) {
    // Emptied before the base call replaces the datasets, so that no handler is left over for a
    // dataset that is gone.
    FHandlerList.Clear();
    TkvoCustomXsdDataset::CreateXsdDataSet(aElementName);
}

void TkvoXSDDataset::SetConfigSection(std::string_view aValue) {
    FConfigSection = aValue;
    LoadConfig();
}

void TkvoXSDDataset::LoadConfig() {
    if (FConfigSection.empty()) throw EkvoXSDException("Propriedade ConfigSection não configurada.");
    const std::shared_ptr<const rtl::TMemIniFile> shared = SharedIniFile(MappingFileName());
    const rtl::TMemIniFile& ini = *shared;
    rtl::TStringList keys;
    ini.ReadSection(FConfigSection, keys);
    // A section that exists but has no keys is treated like a missing one: the earlier settings
    // stay as they were.
    if (keys.Empty()) return;

    // The schema is named relative to the mapping file's folder, which ends with "/".
    const std::string folder =
        rtl::IncludeTrailingPathDelimiter(rtl::ExtractFilePath(TkvoGovUtils().ExpandPath(MappingFileName())));
    SetXsdFile(folder + ini.ReadString(FConfigSection, "XsdFile", ""));

    rtl::TStringList ignored;
    // Blank pieces are dropped and the others trimmed, so "a/b; ;a/c" gives the two paths a/b and
    // a/c.
    for (const std::string& xpath : rtl::SplitString(ini.ReadString(FConfigSection, "IgnoredXPaths", ""), ";"))
        if (!rtl::Trim(xpath).empty()) ignored.Add(rtl::Trim(xpath));
    SetIgnoredXPaths(ignored);

    SetXSDElementName(ini.ReadString(FConfigSection, "XSDElementName", ""));
    SetXMLHeader(ini.ReadString(FConfigSection, "XMLHeader", ""));
    SetXSDStartNode(ini.ReadString(FConfigSection, "XSDStartNode", ""));
    SetUseNamespacePrefixes(ini.ReadBool(FConfigSection, "UseNamespacePrefixes", false));
    // Each ";" becomes a line break, so "a=1;b=2" reaches the list as the two lines a=1 and b=2.
    SetRootAttributes(rtl::TStringList(
        rtl::StringReplace(ini.ReadString(FConfigSection, "RootAttributes", ""), ";", "\n", rtl::rfReplaceAll)));
    // The default is the element name stored a few lines above, so this read has to come after
    // SetXSDElementName.
    SetFieldNamesSection(ini.ReadString(FConfigSection, "FieldNamesSection", FXSDElementName));
    SetIgnoreUnknownElements(ini.ReadBool(FConfigSection, "IgnoreUnknownElements", false));
}

void TkvoXSDDataset::SetFileType(TkvoFileType aValue) {
    // Only a real change drops the converter. GetConverter clears FSourceHandedOver when it makes
    // the next one, so the current source is handed over again.
    if (aValue != FFileType) FConverter.reset();
    FFileType = aValue;
}

void TkvoXSDDataset::SetFileName(const std::string& aValue) {
    // FFilename holds the expanded path, so only a value already in that form skips the expansion
    // and the existence check. SetSource runs either way, so naming the same file again makes the
    // converter load it again.
    if (aValue != FFilename) {
        const std::string expanded = TkvoGovUtils().ExpandPath(aValue);
        if (!rtl::FileExists(expanded)) throw EkvoXSDException("Arquivo não encontrado: \"%s\"", {aValue});
        FFilename = expanded;
    }
    SetSource(Source::File);
}

void TkvoXSDDataset::SetFileContent(const std::string& aValue) {
    FFileContent = aValue;
    SetSource(Source::Content);
}

void TkvoXSDDataset::SetSource(Source aSource) {
    FSource = aSource;
    FSourceHandedOver = false;
}

void TkvoXSDDataset::CreateXSDDataset() {
    SetStartNode(FXSDStartNode);
    CreateXsdDataSet(FXSDElementName);
}

// A new converter has no source yet, so creating one clears the flag and the code goes on to the
// handover. The flag is set only after the handover succeeds: if the converter raises on a bad
// source, the next call tries again. With Source::None nothing is passed, and a later SetFileName
// or SetFileContent clears the flag.
TkvoConvertFactory& TkvoXSDDataset::GetConverter() {
    if (!FConverter) {
        FConverter = TkvoConvertFactory::GetActionFactory(FFileType, this);
        if (!FConverter) throw EkvoXSDException("Não há conversor para o tipo de origem configurado.");
        FSourceHandedOver = false;
    }
    // The source goes over once per change: handing it again would parse it again.
    if (!FSourceHandedOver) {
        if (FSource == Source::File) FConverter->SetFileName(FFilename);
        if (FSource == Source::Content) FConverter->SetFileContent(FFileContent);
        FSourceHandedOver = true;
    }
    return *FConverter;
}

void TkvoXSDDataset::Populate() {
    // The datasets have to exist first, since the XML converter raises on a model without any.
    // Nothing is emptied here, so a second call appends the same source's records once more.
    if (!DataSetsGerados()) CreateXSDDataset();
    GetConverter().PopulaDataSet();
}

void TkvoXSDDataset::LoadFromRq4(const std::string& aFileOrText) {
    if (rtl::FileExists(aFileOrText)) {
        SetFileType(ftRq4);
        SetFileName(aFileOrText);
    } else {
        // The text is judged before anything is changed, so a rejected one leaves the file type,
        // converter and source as they were.
        CheckRq4Input(aFileOrText);
        SetFileType(ftRq4);
        SetFileContent(aFileOrText);
    }
    Populate();
}

void TkvoXSDDataset::LoadFromXMLFile(const std::string& aFileName) {
    if (!rtl::FileExists(aFileName))
        throw EkvoXSDException("O arquivo XML \"%s\" não foi encontrado.", {aFileName});
    SetFileType(ftXml);
    SetFileName(aFileName);
    Populate();
}

void TkvoXSDDataset::LoadFromXMLContent(const std::string& aXml) {
    if (aXml.empty()) throw EkvoXSDException("XML não informado.");
    SetFileType(ftXml);
    SetFileContent(aXml);
    Populate();
}

std::string TkvoXSDDataset::AsXML() {
    if (!DataSetsGerados()) CreateXSDDataset();
    return GetConverter().GeraXMLEnvio();
}

TkvoXsdClientDatasetHandler& TkvoXSDDataset::DataSetByName(std::string_view aName) {
    TKvoXSDClientDataSet* dataSet = GetDataSetByName(aName);
    if (dataSet == nullptr) throw EkvoXSDException("DataSet %s não foi encontrado", {aName});
    return FHandlerList.Load(*dataSet);
}

void TkvoXSDDataset::GenerateMapping(rtl::TStringList& aLines) const {
    if (!DataSetsGerados()) throw EkvoXSDException("Datasets não foram gerados");
    const TkvoXsdDatasetList& list = DataSetList();
    aLines.Clear();
    AddBanner(aLines, "        ARQUIVO DE MAPEAMENTO");
    aLines.Add("");

    AddBanner(aLines, "Configurações para a geração do XML");
    aLines.Add("[XML]");
    aLines.Add("XSDElementName=" + FXSDElementName);
    aLines.Add("XSDFile=" + rtl::ExtractFileName(XsdFile()));
    aLines.Add("XSDStartNode=" + FXSDStartNode);
    aLines.Add("IgnoredXPaths=" + rtl::JoinStrings(IgnoredXPaths().Lines(), ";"));
    aLines.Add("UseNamespacePrefixes=0");
    aLines.Add("XMLHeader=");
    aLines.Add("RootAttributes=");
    aLines.Add("");

    AddBanner(aLines, "Nomes dos comandos para os respectivos datasets (para uso nos arquivos RQ4)");
    aLines.Add("[comandos]");
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& name = list.GetItems(i).Name();
        // The first dataset's commands carry no suffix: for datasets Nota and Item the lines
        // include Nota.Insert=INCLUIR and Item.Insert=INCLUIRITEM.
        const std::string suffix = i == 0 ? std::string() : rtl::UpperCase(name);
        aLines.Add(name + ".Insert=INCLUIR" + suffix);
        aLines.Add(name + ".Post=SALVAR" + suffix);
    }
    aLines.Add("");

    AddBanner(aLines, "Nomes dos Campos do XML");
    // The fields of all the datasets share one section, named after the first dataset.
    if (list.Count() > 0) aLines.Add("[" + list.GetItems(0).Name() + "]");
    for (int i = 0; i < list.Count(); ++i) {
        const TKvoXSDClientDataSet& dataSet = list.GetItems(i);
        for (int f = 0; f < dataSet.FieldCount(); ++f) {
            dataset::TField& field = dataSet.Fields(f);
            const IkvoXSDField* xsdField = XsdDataField(field);
            if (xsdField == nullptr) continue;
            const rtl::TStringList& xpaths = xsdField->GetXPath();
            // Of several XPaths only the first is written; a field with none gets an empty value.
            aLines.Add(field.FieldName() + "=" + (xpaths.Empty() ? std::string() : xpaths[0]));
        }
    }
}

void TkvoXSDDataset::SelectFieldsToWrite(TKvoXSDClientDataSet& aDataSet) {
    for (const TkvoCampoXsd& campo : aDataSet.CamposXsd()) {
        IkvoXSDField* xsdField = campo.Xsd;
        bool write = !campo.Campo->AsString().empty();
        if (!write && !xsdField->GetXPath().Empty()) write = Mapping().IsMandatoryTag(xsdField->GetXPath()[0]);
        // Set to true or false for each record, so the choice made for the previous record does
        // not carry over.
        xsdField->SetGenerateFieldInXML(write);
    }
}

}  // namespace kvo
