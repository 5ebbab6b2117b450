// Test helpers of the RQ4 loader, the configured XSD dataset and the invoice dataset facade: a
// small lot schema (Lote with repeating Rps, each with repeating Servico) and its mapping file,
// written into the test's host folder.
#pragma once

#include <string>

#include "foundation/xsd_model_fixture.h"

namespace kvo::testing {

inline const std::string kLoteSchema =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<xsd:element name=\"Lote\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"Numero\" type=\"xsd:string\"/>"
    "<xsd:element name=\"Rps\" maxOccurs=\"unbounded\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"NumeroRps\" type=\"xsd:string\"/>"
    "<xsd:element name=\"Obs\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "<xsd:element name=\"Discriminacao\" type=\"xsd:string\" minOccurs=\"0\"/>"
    "<xsd:element name=\"Servico\" minOccurs=\"0\" maxOccurs=\"unbounded\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"Descricao\" type=\"xsd:string\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element>"
    "</xsd:sequence></xsd:complexType></xsd:element>"
    "</xsd:sequence></xsd:complexType></xsd:element>"
    "</xsd:schema>";

// The mapping of kLoteSchema; aExtra is appended (more sections, or keys of [ENVIAR] when it
// starts with a key line).
inline std::string LoteMapping(const std::string& aConfigExtra = "", const std::string& aExtra = "") {
    return "; lote de teste\n"
           "[ENVIAR]\nXsdFile=lote.xsd\nXSDElementName=Lote\n" +
           aConfigExtra +
           "\n[comandos]\nLote.Insert=INCLUIR\nLote.Post=SALVAR\nRps.Insert=INCLUIRRPS\nRps.Post=SALVARRPS\n"
           "Servico.Insert=INCLUIRSERVICO\nServico.Post=SALVARSERVICO\n"
           "[Lote]\nNumeroLote=Lote/Numero\nNumeroRps=Lote/Rps/NumeroRps\nObs=Lote/Rps/Obs\n"
           "Discriminacao=Lote/Rps/Discriminacao\nDescricao=Lote/Rps/Servico/Descricao\n" +
           aExtra;
}

class LoteTest : public XsdModelTest {
protected:
    // Writes lote.xsd and the mapping (in aFolder below the root); returns the mapping's path.
    std::string PutLote(const std::string& aMapping = LoteMapping(), const std::string& aFolder = "") {
        Put(aFolder + "lote.xsd", kLoteSchema);
        return Put(aFolder + "Mapping.txt", aMapping);
    }
};

}  // namespace kvo::testing
