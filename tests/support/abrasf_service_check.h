// What a real ABRASF municipal service checks before it reads a request, for the test doubles:
// the SOAP shape its WSDL publishes, the cabecalho and data documents against the official
// schemas, and every XML-DSig signature verified in place in the data document as the service
// unwraps it from nfseDadosMsg.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/fake_municipality.h"

namespace kvo::testing {

// Codes of the refusals (MensagemRetorno/Codigo):
// - E900: the request's shape: SOAP 1.1 envelope, Content-Type, SOAPAction, the operation
//   element and its parts (names, namespace, order, text not elements), the cabecalho, the
//   data document's root element for the operation, a document that is not well formed.
// - E901: the cabecalho (2.04) or the data document does not validate against the official
//   schema; one message per libxml2 report.
// - E902: a Signature element that does not verify where it stands (digest, signature value,
//   certificate not issued by the trusted CA, reference outside the document).
inline constexpr const char* kAbrasfCodigoForma = "E900";
inline constexpr const char* kAbrasfCodigoEsquema = "E901";
inline constexpr const char* kAbrasfCodigoAssinatura = "E902";

enum class AbrasfLayout { V204, V100 };

// Where the checks find their files. Schemas are compiled once per process and file.
struct AbrasfServiceFiles {
    std::string schemaFolder;  // holds ABRASF204/nfse_v2-04.xsd and ABRASF100/nfse.xsd
    std::string wsdlFile;      // an ABRASF 2.x WSDL that carries its types
    std::string trustedCaPem;  // empty: the test CA (TestPki::Shared())

    // data/Esquemas and tests/support/wsdl/HAlagoinhasBA-WebISS.wsdl of the source tree.
    static AbrasfServiceFiles FromSourceTree();
};

// The ABRASF operation the request's SOAP action names (its last "/" or "#" segment, when that
// is an operation of the 2.x WSDL or of the 1.0 layout); "" when it names none.
std::string AbrasfOperationOf(const RecordedRequest& request,
                              const AbrasfServiceFiles& files = AbrasfServiceFiles::FromSourceTree());

// Every problem a service would refuse the request for; empty when it is accepted. Meant for
// requests whose SOAP action names an ABRASF operation.
std::vector<ErrorMessage> CheckAbrasfRequest(
    const RecordedRequest& request,
    const AbrasfServiceFiles& files = AbrasfServiceFiles::FromSourceTree());

// The layout of the request: the data document's namespace, else the cabecalho's, else 1.0
// for the operations only 1.0 has, else 2.04.
AbrasfLayout AbrasfLayoutOf(const RecordedRequest& request,
                            const AbrasfServiceFiles& files = AbrasfServiceFiles::FromSourceTree());

// The text value of nfseDadosMsg (CDATA or escaped), as the service reads it; throws
// std::runtime_error when the envelope has no such part.
std::string AbrasfDataPart(const RecordedRequest& request);

// The layout's namespace and the root of the operation's answer document
// ("EnviarLoteRpsResposta" for RecepcionarLoteRps …); throws std::invalid_argument for an
// operation the layout does not have.
std::string AbrasfNamespace(AbrasfLayout layout);
std::string AbrasfAnswerRoot(std::string_view operation, AbrasfLayout layout);

// The WSDL's output shape: a SOAP 1.1 envelope with {http://nfse.abrasf.org.br}<Op>Response
// holding outputXML, whose escaped text is answerXml.
std::string AbrasfOutputEnvelope(
    std::string_view operation, std::string_view answerXml,
    const AbrasfServiceFiles& files = AbrasfServiceFiles::FromSourceTree());

// HTTP 200 with the operation's answer document carrying the messages as
// ListaMensagemRetorno, in the request's layout and the WSDL's output shape.
CannedAnswer AbrasfRefusal(const RecordedRequest& request,
                           const std::vector<ErrorMessage>& messages,
                           const AbrasfServiceFiles& files = AbrasfServiceFiles::FromSourceTree());

}  // namespace kvo::testing
