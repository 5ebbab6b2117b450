// The configured XSD dataset: the XSD data model set up from one mapping file's
// configuration section. It builds its datasets, loads data from an RQ4 text or an XML
// document through the matching converter, writes the XML back, hands out record-editing
// handlers by dataset name and writes the skeleton of a mapping file for its schema.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/kvoConvertFactory.h"
#include "foundation/kvoCustomXsdDataset.h"
#include "foundation/kvoNFSeXsdUtils.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

// The XSD interface of a data field; null for a key or a link to a child dataset.
IkvoXSDField* XsdDataField(dataset::TField& aField);

class TkvoXSDDataset : public TkvoCustomXsdDataset {
public:
    // An empty model: source kind ftRq4, no converter, no datasets.
    TkvoXSDDataset();
    // A model configured from the section aConfigSection of aMappingFileName, its datasets
    // generated when aCreateDataSets is set. A missing mapping file raises EkvoXSDFileNotFound
    // "Arquivo não encontrado: "%s"".
    TkvoXSDDataset(const std::string& aMappingFileName, const std::string& aConfigSection, bool aCreateDataSets);

    // Loads the mapping file, then its configuration section (ConfigSection must be set first).
    void SetMappingFileName(const std::string& aValue) override;
    // Replaces the datasets; the handlers of the old ones are dropped with them.
    void CreateXsdDataSet(const std::string& aElementName) override;

    // ---- configuration -----------------------------------------------------------------
    virtual const std::string& XSDElementName() const { return FXSDElementName; }
    virtual void SetXSDElementName(std::string_view aValue) { FXSDElementName = aValue; }
    virtual const std::string& XSDStartNode() const { return FXSDStartNode; }
    virtual void SetXSDStartNode(std::string_view aValue) { FXSDStartNode = aValue; }
    virtual const std::string& ConfigSection() const { return FConfigSection; }
    // Stores the name and reads that section.
    virtual void SetConfigSection(std::string_view aValue);
    // Reads the configuration section of the mapping file: XsdFile (relative to the mapping
    // file's folder), XSDElementName, XSDStartNode, IgnoredXPaths (";"-separated), XMLHeader,
    // RootAttributes (";"-separated), UseNamespacePrefixes, FieldNamesSection (default the
    // element name) and IgnoreUnknownElements. A missing section changes nothing; an empty
    // ConfigSection raises EkvoXSDException "Propriedade ConfigSection não configurada.".
    virtual void LoadConfig();

    // ---- source ------------------------------------------------------------------------
    virtual TkvoFileType FileType() const { return FFileType; }
    // A different kind drops the converter; the next use makes the new kind's one.
    virtual void SetFileType(TkvoFileType aValue);
    virtual const std::string& FileName() const { return FFilename; }
    // Stores the expanded path; a path that names no file raises EkvoXSDException
    // "Arquivo não encontrado: "%s"".
    virtual void SetFileName(const std::string& aValue);
    virtual const std::string& FileContent() const { return FFileContent; }
    virtual void SetFileContent(const std::string& aValue);

    // ---- data --------------------------------------------------------------------------
    // Generates the datasets from XSDElementName, starting at XSDStartNode.
    virtual void CreateXSDDataset();
    // The converter of FileType, created on first use, holding the source given last. Raises
    // EkvoXSDException for a kind without converter.
    virtual TkvoConvertFactory& GetConverter();
    // Generates the datasets when needed, then appends the source's records to them.
    virtual void Populate();
    // An existing file or an RQ4 text (CheckRq4Input judges the text; raises EkvoNFSeException).
    virtual void LoadFromRq4(const std::string& aFileOrText);
    // Raises EkvoXSDException "O arquivo XML "%s" não foi encontrado." for a missing file.
    virtual void LoadFromXMLFile(const std::string& aFileName);
    // Raises EkvoXSDException "XML não informado." for an empty text.
    virtual void LoadFromXMLContent(const std::string& aXml);
    // The document of the datasets (generated first when needed).
    virtual std::string AsXML();
    // The handler of the dataset of that name (without regard to case), the same one on every
    // call; raises EkvoXSDException "DataSet %s não foi encontrado".
    virtual TkvoXsdClientDatasetHandler& DataSetByName(std::string_view aName);
    // Fills aLines with a mapping-file skeleton for the generated datasets; raises
    // EkvoXSDException "Datasets não foram gerados" before a generation.
    virtual void GenerateMapping(rtl::TStringList& aLines) const;
    // The default per-record choice of fields to write: a field with text, or an empty one
    // whose first XPath is a mandatory tag of the mapping file.
    virtual void SelectFieldsToWrite(TKvoXSDClientDataSet& aDataSet);

    TkvoXsdClientDatasetHandlerList& HandlerList() { return FHandlerList; }

private:
    // Which source was given last, and whether the converter has it yet.
    enum class Source { None, File, Content };
    void SetSource(Source aSource);

    std::string FFilename;
    std::unique_ptr<TkvoConvertFactory> FConverter;
    std::string FXSDElementName;
    std::string FXSDStartNode;
    TkvoFileType FFileType = ftRq4;
    std::string FFileContent;
    TkvoXsdClientDatasetHandlerList FHandlerList;
    std::string FConfigSection;
    Source FSource = Source::None;
    bool FSourceHandedOver = false;
};

}  // namespace kvo
