// Test helpers of the XML writer and reader: a fixture with a generated model over a schema
// written for the test, record filling by field name, a dump of a model's records that follows
// the master-detail links (so that two models can be compared), and validation of a document
// with xmllint as an independent oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "foundation/abrasf204_sample.h"
#include "foundation/host_folder_fixture.h"
#include "foundation/kvoConvertFactory.h"
#include "foundation/kvoCustomXsdDataset.h"
#include "platform/rtl/paths.h"

namespace kvo::testing {

inline const std::string kSchemaOpen =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:e\" "
    "xmlns=\"urn:e\" elementFormDefault=\"qualified\">";

// R holds A's, an A holds B's and a B holds A's: A and B list each other and meet in the
// association dataset A_B.
inline const std::string kAssociationBody =
    "<xsd:element name=\"R\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"A\" type=\"TA\" maxOccurs=\"unbounded\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element>"
    "<xsd:complexType name=\"TA\"><xsd:sequence>"
    "<xsd:element name=\"B\" type=\"TB\" maxOccurs=\"unbounded\"/>"
    "<xsd:element name=\"x\" type=\"xsd:string\"/></xsd:sequence></xsd:complexType>"
    "<xsd:complexType name=\"TB\"><xsd:sequence>"
    "<xsd:element name=\"A\" type=\"TA\" maxOccurs=\"unbounded\"/>"
    "<xsd:element name=\"y\" type=\"xsd:string\"/></xsd:sequence></xsd:complexType>";

// E: a Cab with two children and an Id attribute, an Obs, the repeating Item, a Fim.
inline const std::string kModelBody =
    "<xsd:element name=\"E\" type=\"TE\"/>"
    "<xsd:complexType name=\"TE\"><xsd:sequence>"
    "<xsd:element name=\"Cab\" type=\"TCab\"/>"
    "<xsd:element name=\"Obs\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "<xsd:element name=\"Item\" type=\"TItem\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
    "<xsd:element name=\"Fim\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "</xsd:sequence></xsd:complexType>"
    "<xsd:complexType name=\"TCab\"><xsd:sequence>"
    "<xsd:element name=\"Cnpj\" type=\"xsd:string\"/>"
    "<xsd:element name=\"Inscricao\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "</xsd:sequence><xsd:attribute name=\"Id\" type=\"xsd:string\"/></xsd:complexType>"
    "<xsd:complexType name=\"TItem\"><xsd:sequence>"
    "<xsd:element name=\"Valor\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "<xsd:element name=\"Desc\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "</xsd:sequence></xsd:complexType>";

class XsdModelTest : public HostFolderTest {
protected:
    // Writes e.xsd (kSchemaOpen + aBody, or aSchema whole when given) and generates aElement.
    void Generate(const std::string& aBody, const std::string& aElement = "E", const std::string& aSchema = "") {
        schema_ = Put("e.xsd", aSchema.empty() ? kSchemaOpen + aBody + "</xsd:schema>" : aSchema);
        model_.SetXsdFile(schema_);
        model_.CreateXsdDataSet(aElement);
    }
    TKvoXSDClientDataSet& DataSet(const std::string& aName) {
        TKvoXSDClientDataSet* dataSet = model_.GetDataSetByName(aName);
        if (dataSet == nullptr) throw std::runtime_error("no dataset " + aName);
        return *dataSet;
    }
    void Add(const std::string& aDataSet, const FieldValues& aValues) { AppendRecord(DataSet(aDataSet), aValues); }
    std::string Write() { return TkvoConvertFactory::GetActionFactory(ftXml, &model_)->GeraXMLEnvio(); }

    // Runs xmllint on the document; "" when it validates, its report otherwise.
    std::string SchemaErrors(const std::string& aXml, const std::string& aSchema) const {
        const std::string file = Put("doc.xml", aXml);
        const std::string command = "xmllint --noout --nonet --schema '" + aSchema + "' '" + file + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return "xmllint did not run";
        std::string out;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        return pclose(pipe) == 0 ? std::string() : out;
    }

    TkvoCustomXsdDataset model_;
    std::string schema_;
};

// Every record of the model from the main dataset down, children under their master's record,
// as "dataset: field=value" lines (fields with a value only).
inline void DumpRecords(const TkvoCustomXsdDataset& aModel, TKvoXSDClientDataSet& aDataSet, const std::string& aIndent,
                        std::string& aOut) {
    for (aDataSet.First(); !aDataSet.Eof(); aDataSet.Next()) {
        aOut += aIndent + aDataSet.Name() + ":";
        for (int i = 0; i < aDataSet.FieldCount(); ++i) {
            dataset::TField& field = aDataSet.Fields(i);
            if (dynamic_cast<TKvoHandleField*>(&field) != nullptr) continue;
            if (auto* link = dynamic_cast<TKvoFieldLink*>(&field)) {
                aOut += "\n";
                const auto& lines = link->XPath();
                if (TKvoXSDClientDataSet* child = aModel.GetDataSetByXPath(lines[lines.Count() - 1]))
                    DumpRecords(aModel, *child, aIndent + "  ", aOut);
                aOut += aIndent;
            } else if (!field.AsString().empty()) {
                aOut += " " + field.FieldName() + "=" + field.AsString();
            }
        }
        aOut += "\n";
    }
}

inline std::string DumpRecords(const TkvoCustomXsdDataset& aModel) {
    std::string out;
    DumpRecords(aModel, *aModel.DsPrincipal(), "", out);
    return out;
}

}  // namespace kvo::testing
