// The XML reader of the XSD data model: reads a document whose structure the model's schema
// describes into the model's datasets, one record per occurrence of a dataset's element, each
// field taking the text of the element or attribute its XPath names. Paths are built from
// local names, so namespace prefixes play no part. A field read from a CDATA section keeps the
// CDATA markers, so that the writer writes it back as a CDATA section.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/kvoConvertFactory.h"
#include "foundation/kvoNFSeXmlUtils.h"

namespace kvo {

class TKvoConvertXMLToDataSet : public TkvoConvertFactory {
public:
    explicit TKvoConvertXMLToDataSet(TkvoCustomXsdDataset* aCustomXsdDataSet);

    // Reads the file (decoded as the utilities object decodes files) into the document; an
    // empty name only stores it.
    void SetFileName(const std::string& aValue) override;
    // Loads the text into the document; an unparsable text raises as the XML wrapper does.
    void SetFileContent(const std::string& aValue) override;

    // Appends the document's records to the model's datasets. Raises EkvoXSDException
    // "Dataset ainda não foi criado" for a model without datasets, "XML está vazio." for no
    // document, and EkvoXSDEmptyParent "Estrutura do XML não corresponde à estrutura da lista
    // de datasets gerada" when the root's local name is not the main dataset's name (letter
    // case counts). Nodes that match no dataset and no field are passed over.
    void PopulaDataSet() override;

    virtual TkvoXPath& GetXml() { return FXml; }
    // The dataset whose record is being filled; null outside a dataset element.
    virtual TKvoXSDClientDataSet* GetDsAtual() const { return FDsAtual; }
    virtual void SetDsAtual(TKvoXSDClientDataSet* aValue) { FDsAtual = aValue; }

    // No child of aNode is an element (attributes are not children; text, CDATA and comments
    // do not count).
    virtual bool IsLeafNode(const xml::Node& aNode) const;
    // The first dataset whose non-empty XPath is aPath, or whose XPath is empty and whose
    // name is aLocalName (both with letter case); null when none.
    virtual TKvoXSDClientDataSet* FindDataSet(std::string_view aLocalName, std::string_view aPath) const;
    // Reads one node at aPath (local names joined by "/", attributes as "/@name").
    virtual void ReadNode(const xml::Node& aNode, const std::string& aPath);

private:
    // The field of the current dataset whose XPath list holds aPath (without regard to case).
    dataset::TField* FieldByXPath(std::string_view aPath);

    TkvoXPath FXml;
    TKvoXSDClientDataSet* FDsAtual = nullptr;  // not owned
    TkvoGovUtils FUtils;
    // Per dataset, its fields by folded XPath (the first in field order); built per read.
    std::unordered_map<const TKvoXSDClientDataSet*, std::unordered_map<std::string, dataset::TField*>> FFieldIndex;
};

}  // namespace kvo
