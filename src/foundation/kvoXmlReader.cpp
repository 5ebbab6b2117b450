// The XML reader of the XSD data model.
#include "foundation/kvoXmlReader.h"

#include <libxml/tree.h>

#include "foundation/kvoNFSeException.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";

// libxml2 keeps a declared prefix apart from the name, so an element written n:Item gives Item.
std::string LocalNameOf(const xmlNode* aNode) {
    return aNode->name != nullptr ? reinterpret_cast<const char*>(aNode->name) : std::string();
}

bool IsElement(const xmlNode* aNode) { return aNode->type == XML_ELEMENT_NODE; }

}  // namespace

TKvoConvertXMLToDataSet::TKvoConvertXMLToDataSet(TkvoCustomXsdDataset* aCustomXsdDataSet)
    : TkvoConvertFactory(aCustomXsdDataSet) {}

void TKvoConvertXMLToDataSet::SetFileName(const std::string& aValue) {
    TkvoConvertFactory::SetFileName(aValue);
    if (!aValue.empty()) FXml.SetXml(FUtils.LoadFromFile(aValue));
}

void TKvoConvertXMLToDataSet::SetFileContent(const std::string& aValue) {
    TkvoConvertFactory::SetFileContent(aValue);
    // Unlike an empty file name, an empty content also discards the document loaded before, so a
    // following PopulaDataSet raises "XML está vazio.".
    if (aValue.empty()) {
        FXml.XmlDocument() = xml::Document();
        return;
    }
    FXml.SetXml(aValue);
}

void TKvoConvertXMLToDataSet::PopulaDataSet() {
    const TkvoCustomXsdDataset* model = CustomXsdDataSet();
    if (model == nullptr || model->DataSetList().Count() == 0 || model->DsPrincipal() == nullptr)
        throw EkvoXSDException("Dataset ainda não foi criado");
    const xml::Node root = FXml.XmlDocument().DocumentElement();
    if (root.IsNull()) throw EkvoXSDException("XML está vazio.");
    const std::string rootName = LocalNameOf(root.Raw());
    if (rootName != model->DsPrincipal()->Name())
        throw EkvoXSDEmptyParent("Estrutura do XML não corresponde à estrutura da lista de datasets gerada");

    // The index is keyed by dataset address and holds field pointers, which go stale when the
    // model's datasets are rebuilt, so each read starts with an empty one.
    FFieldIndex.clear();
    FDsAtual = nullptr;
    try {
        // Paths begin with the root's local name and no leading "/", so a field's XPath has to
        // look like Nota/Item/@id to be found.
        ReadNode(root, rootName);
    } catch (...) {
        FDsAtual = nullptr;
        throw;
    }
    FDsAtual = nullptr;
}

bool TKvoConvertXMLToDataSet::IsLeafNode(const xml::Node& aNode) const {
    for (const xmlNode* child = aNode.Raw()->children; child != nullptr; child = child->next)
        if (IsElement(child)) return false;
    return true;
}

TKvoXSDClientDataSet* TKvoConvertXMLToDataSet::FindDataSet(std::string_view aLocalName, std::string_view aPath) const {
    const TkvoXsdDatasetList& list = CustomXsdDataSet()->DataSetList();
    for (int i = 0; i < list.Count(); ++i) {
        TKvoXSDClientDataSet& dataSet = list.GetItems(i);
        // A dataset with an XPath is matched by path alone, even when its name equals the local
        // name. That keeps same-named elements apart: a dataset Item at Nota/Item does not take
        // Nota/Outro/Item.
        if (dataSet.XPath().empty() ? dataSet.Name() == aLocalName : dataSet.XPath() == aPath) return &dataSet;
    }
    return nullptr;
}

dataset::TField* TKvoConvertXMLToDataSet::FieldByXPath(std::string_view aPath) {
    // The index of a dataset is built at its first lookup and reused for its later records.
    // FDsAtual must not be null here; ReadNode checks it before both calls.
    auto [it, added] = FFieldIndex.try_emplace(FDsAtual);
    auto& index = it->second;
    if (added) {
        // First field in field order for each path, as FindFieldByXPath answers.
        for (int i = 0; i < FDsAtual->FieldCount(); ++i) {
            dataset::TField& field = FDsAtual->Fields(i);
            if (const auto* xsd = dynamic_cast<const IkvoXSDField*>(&field)) {
                for (const std::string& line : xsd->GetXPath().Lines()) index.try_emplace(rtl::AnsiLowerCase(line), &field);
            }
        }
    }
    auto found = index.find(rtl::AnsiLowerCase(aPath));
    return found != index.end() ? found->second : nullptr;
}

// A node that matches a dataset opens a record, and its content is read into that record. A leaf
// puts its text in a field of the current dataset. Other elements pass their children on with the
// current dataset unchanged, so fields inside a plain wrapper element land in the enclosing
// record. With datasets Nota and Item, Nota/Item/Valor is stored in Item's record, in the field
// whose XPath list holds that path.
void TKvoConvertXMLToDataSet::ReadNode(const xml::Node& aNode, const std::string& aPath) {
    xmlNodePtr node = aNode.Raw();
    if (node == nullptr) return;
    // Guards each use of properties below: an attribute is an xmlAttr cast to xmlNode, which
    // shares the leading members such as type, name and children but has no properties.
    const bool element = IsElement(node);
    // An empty element without attributes (or an empty attribute, a text) holds nothing.
    if (node->children == nullptr && (!element || node->properties == nullptr)) return;

    const std::string localName = LocalNameOf(node);
    if (element || node->type == XML_ATTRIBUTE_NODE) {
        if (TKvoXSDClientDataSet* dataSet = FindDataSet(localName, aPath)) {
            TKvoXSDClientDataSet* remembered = FDsAtual;
            FDsAtual = dataSet;
            dataSet->Append();
            if (element) {
                for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
                    ReadNode(xml::Node(reinterpret_cast<xmlNodePtr>(a)), aPath + "/@" + LocalNameOf(reinterpret_cast<xmlNodePtr>(a)));
            }
            // A repeated element with text only, say Email, is a dataset Email with a field Email,
            // so its text goes to the field named like the dataset.
            if (IsLeafNode(aNode) && localName == dataSet->Name()) {
                if (dataset::TField* field = dataSet->FindField(localName)) field->SetAsString(aNode.Text());
            } else {
                for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
                    ReadNode(xml::Node(child), aPath + "/" + LocalNameOf(child));
            }
            dataSet->Post();
            // The outer dataset becomes current again, so elements that follow a nested record go
            // into the outer record.
            FDsAtual = remembered;
            return;
        }
    }

    if (IsLeafNode(aNode)) {
        if (FDsAtual == nullptr) return;
        if (dataset::TField* field = FieldByXPath(aPath)) {
            std::string text = aNode.Text();
            if (node->children != nullptr && node->children->type == XML_CDATA_SECTION_NODE)
                text = std::string(kCDataOpen) + text + std::string(kCDataClose);
            field->SetAsString(text);
        }
        // A leaf element's attributes are read too, so that none is lost.
        if (!element) return;
    } else {
        // Text and comment children need no filter: they have no children of their own, so
        // ReadNode returns at once.
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
            ReadNode(xml::Node(child), aPath + "/" + LocalNameOf(child));
    }
    if (FDsAtual == nullptr || !element) return;
    // Attributes of an element that is not a dataset are looked up directly as fields of the
    // current record, for example Nota/Valor/@moeda.
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        if (dataset::TField* field = FieldByXPath(aPath + "/@" + LocalNameOf(reinterpret_cast<xmlNodePtr>(a))))
            field->SetAsString(xml::Node(reinterpret_cast<xmlNodePtr>(a)).Text());
    }
}

}  // namespace kvo
