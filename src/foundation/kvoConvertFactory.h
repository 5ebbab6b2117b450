// The converter base of the XSD data model and its XML writer. A converter fills a model's
// datasets from one kind of source (unified RQ4 text, XML document, ordinary datasets) and
// shares with the others the model, the mapping file with its command and field-name tables
// and the source; the base also writes the model's document back as XML (GeraXMLEnvio).
//
// The writer builds the tree directly, record by record: each field's path is resolved once
// per call into steps of a per-dataset tree of element names, and a record keeps the elements
// it has created, so writing costs one pass over the records and fields, whatever their count.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/kvoCustomXsdDataset.h"
#include "foundation/kvoMappingFile.h"
#include "foundation/kvoNFSeXsdUtils.h"
#include "platform/dataset/clientdataset.h"
#include "platform/rtl/stringlist.h"
#include "platform/xml/xml_document.h"

namespace kvo {

// The kinds of source a converter reads.
enum TkvoFileType { ftRq4, ftRec, ftXml, ftDatabase };

class TkvoConvertFactory {
public:
    // Works on aCustomXsdDataSet (not owned; may be null, which ValidateDataSets reports);
    // the mapping object and both tables start empty.
    explicit TkvoConvertFactory(TkvoCustomXsdDataset* aCustomXsdDataSet);
    virtual ~TkvoConvertFactory();
    TkvoConvertFactory(const TkvoConvertFactory&) = delete;
    TkvoConvertFactory& operator=(const TkvoConvertFactory&) = delete;

    // The converter for a source kind, owned by the caller: ftRq4 the RQ4 text loader, ftXml
    // the XML reader, ftDatabase the copier of ordinary datasets; ftRec has none (null).
    static std::unique_ptr<TkvoConvertFactory> GetActionFactory(TkvoFileType aFileType,
                                                                TkvoCustomXsdDataset* aCustomXsdDataSet);

    // ---- shared state ------------------------------------------------------------------
    virtual TkvoMappingFile& GetMapping() const { return *FMapping; }
    virtual void SetMapping(std::unique_ptr<TkvoMappingFile> aMapping);
    // The "comandos" lines, lower-cased by LoadMappingLists.
    virtual TkvoXsdStringList& GetComandsList() const { return *FComandsList; }
    virtual void SetComandsList(const rtl::TStringList& aLines) { FComandsList->Assign(aLines); }
    // The lines of the main dataset's section, lower-cased by LoadMappingLists.
    virtual rtl::TStringList& GetFieldsList() const { return *FFieldsList; }
    virtual void SetFieldsList(const rtl::TStringList& aLines) { FFieldsList->Assign(aLines); }
    virtual TkvoCustomXsdDataset* GetCustomXsdDataSet() const { return FCustomXsdDataSet; }
    virtual void SetCustomXsdDataSet(TkvoCustomXsdDataset* aValue) { FCustomXsdDataSet = aValue; }

    // The source: converters override the writers to load what they are given.
    virtual const std::string& GetFileName() const { return FFileName; }
    virtual void SetFileName(const std::string& aValue) { FFileName = aValue; }
    virtual const std::string& GetFileContent() const { return FFileContent; }
    virtual void SetFileContent(const std::string& aValue) { FFileContent = aValue; }

    TkvoMappingFile& Mapping() const { return GetMapping(); }
    TkvoXsdStringList& ComandsList() const { return GetComandsList(); }
    rtl::TStringList& FieldsList() const { return GetFieldsList(); }
    TkvoCustomXsdDataset* CustomXsdDataSet() const { return GetCustomXsdDataSet(); }
    const std::string& FileName() const { return GetFileName(); }
    const std::string& FileContent() const { return GetFileContent(); }

    // When the model has a mapping file: loads it into the mapping object, reads the section
    // "comandos" into the command table and the main dataset's section into the field-name
    // table, then lower-cases both tables. Nothing otherwise. The datasets must be generated.
    virtual void LoadMappingLists();

    // Raises EkvoXSDException when there is no model ("Lista de datasets não está criada ou
    // atribuída."), its datasets are not generated ("Datasets não foram gerados."), it has
    // none ("Não há datasets na lista.") or, unless it ignores unknown elements, no dataset
    // has aName as name or XPath ("DataSet "%s" não encontrado na lista."); an empty aName
    // skips that last check.
    virtual void ValidateDataSets(const TkvoCustomXsdDataset* aCustomXsdDataSet, std::string_view aName) const;

    // ---- the converters' work ----------------------------------------------------------
    // Fills the model from the source.
    virtual void PopulaDataSet() = 0;
    // Copies the records of an ordinary dataset into the model; raises EkvoXSDException for
    // a converter that reads another kind of source.
    virtual void LoadFromDataset(dataset::TClientDataSet& aDataSet);

    // ---- the XML writer ----------------------------------------------------------------
    // The model's document: XMLHeader immediately followed by the root element (the main
    // dataset's name, in its namespace, with the RootAttributes), and below it the records of
    // every dataset, fields in field order and child records at their link's place. Empty
    // fields are written as the model's OnBeforeReadRecord decides (every data field when
    // unassigned). A field text wrapped in "<![CDATA[" and "]]>" becomes a CDATA section; a
    // path ending in "/@name" an attribute. Each call builds a new document; any failure
    // raises, and no text is returned. Leaves every dataset it walked after its last record.
    virtual std::string GeraXMLEnvio();

    // Sets (or replaces) the attribute aName on aElement; "xmlns:p" declares a namespace, and
    // an undeclared "xsi:" prefix is declared with the XML Schema instance namespace.
    virtual void AddAttribute(xml::Document& aDocument, std::string_view aName, std::string_view aValue,
                              xml::Node aElement);
    // Picks which of aField's XPaths the writer writes (0 unless there are several). Without
    // an OnBeforeGenerateNode handler several raise "Campo "%s" possui mais de um XPath.";
    // a handler returning -1 raises "XPath não escolhido para o campo "%s".", one returning
    // an index outside the list "XPath escolhido para o campo "%s" inexistente.".
    virtual void ChooseXPath(dataset::TField& aField, int& aChosenIndex);
    // Decides which fields of aDataSet's current record are written: the model's
    // OnBeforeReadRecord when assigned, else every data field.
    virtual void PrepareRecord(TKvoXSDClientDataSet& aDataSet);

private:
    class Writer;

    std::unique_ptr<TkvoMappingFile> FMapping;
    std::unique_ptr<TkvoXsdStringList> FComandsList;
    std::unique_ptr<rtl::TStringList> FFieldsList;
    TkvoCustomXsdDataset* FCustomXsdDataSet;  // not owned
    std::string FFileName;
    std::string FFileContent;
};

}  // namespace kvo
