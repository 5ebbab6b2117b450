// What the national NFS-e service checks in a posted document, for the test doubles: the JSON
// member that carries it packed (gzip + Base64), the document's root, the national schema
// (the compilable copy in data/Esquemas/NACIONAL/libxml2) and its signature, verified in place
// in the unpacked document.
#pragma once

#include <string>
#include <vector>

#include "support/fake_municipality.h"

namespace kvo::testing {

// Codes of the refusals, as the ABRASF checks use them:
// - E900: the body is not a JSON object, the member is not gzip + Base64, the unpacked text is
//   not well formed or its root is not the member's document.
// - E901: the document does not validate against the national schema (libxml2's messages).
// - E902: the document carries no signature, or a signature does not verify in place.
inline constexpr const char* kNacionalCodigoForma = "E900";
inline constexpr const char* kNacionalCodigoEsquema = "E901";
inline constexpr const char* kNacionalCodigoAssinatura = "E902";

struct NacionalServiceFiles {
    std::string schemaFolder;  // the compilable national schemas
    std::string trustedCaPem;  // empty: the test CA (TestPki::Shared())

    // data/Esquemas/NACIONAL/libxml2 of the source tree.
    static NacionalServiceFiles FromSourceTree();
};

// True when the body is a JSON object with a member that carries a national document: the
// DPS ("dpsXmlGZipB64") or an event request ("pedidoRegistroEventoXmlGZipB64").
bool CarriesNacionalDocument(const RecordedRequest& request);

// Every problem the service would refuse the request for; empty when it is accepted.
std::vector<ErrorMessage> CheckNacionalRequest(
    const RecordedRequest& request,
    const NacionalServiceFiles& files = NacionalServiceFiles::FromSourceTree());

// HTTP 400 with {"erros":[{"Codigo","Descricao","Complemento"}…]}, as the service refuses.
CannedAnswer NacionalRefusal(const std::vector<ErrorMessage>& messages);

}  // namespace kvo::testing
