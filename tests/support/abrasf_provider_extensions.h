// The ABRASF checks of the test municipality for a provider whose own schema adds elements to
// the ABRASF 2.04 documents (credentials in the data document, a signature on a query). The
// shape, the signatures in place and every other schema report still refuse the request; only
// the schema report (E901) about one of the added elements is let through.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/abrasf_service_check.h"
#include "support/fake_municipality.h"

namespace kvo::testing {

// The schema report names the unexpected element as '{namespace}Name' or 'Name'.
inline bool AbrasfExtensionReport(const ErrorMessage& aErro, const std::vector<std::string>& aElementos) {
    if (aErro.codigo != kAbrasfCodigoEsquema) return false;
    for (const std::string& elemento : aElementos)
        if (aErro.mensagem.find("}" + elemento + "'") != std::string::npos ||
            aErro.mensagem.find("'" + elemento + "'") != std::string::npos)
            return true;
    return false;
}

// Replaces the server's ABRASF check (CheckAbrasfRequests) by one that accepts aElementos.
inline void CheckAbrasfRequestsWithExtensions(FakeMunicipality& aServer, std::vector<std::string> aElementos) {
    aServer.SetRequestCheck("abrasf", [elementos = std::move(aElementos)](
                                          RecordedRequest& r) -> std::optional<CannedAnswer> {
        if (AbrasfOperationOf(r).empty()) return std::nullopt;
        std::vector<ErrorMessage> recusa;
        for (ErrorMessage& e : CheckAbrasfRequest(r))
            if (!AbrasfExtensionReport(e, elementos)) recusa.push_back(std::move(e));
        r.refusal = recusa;
        if (recusa.empty()) return std::nullopt;
        return AbrasfRefusal(r, recusa);
    });
}

}  // namespace kvo::testing
