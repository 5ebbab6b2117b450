// The fake municipality's ABRASF checks for a provider whose requests carry elements of its own
// beside the published 2.x shape (a token in the data part, credentials beside the header):
// each named element must be there; once it is taken out the request must be what the
// published service accepts, while every signature verifies in the request as posted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/abrasf_service_check.h"
#include "support/fake_municipality.h"

namespace kvo::testing {

inline void CheckAbrasfWithout(FakeMunicipality& aServer, std::vector<std::string> aElementos) {
    aServer.CheckAbrasfRequests(false);
    aServer.SetRequestCheck("extra-elements", [aElementos](RecordedRequest& r) -> std::optional<CannedAnswer> {
        if (AbrasfOperationOf(r).empty()) return std::nullopt;
        RecordedRequest semExtras = r;
        std::vector<ErrorMessage> erros;
        for (const std::string& nome : aElementos) {
            const std::size_t abre = semExtras.body.find("<" + nome + ">");
            const std::string fim = "</" + nome + ">";
            const std::size_t fecha = semExtras.body.find(fim);
            if (abre == std::string::npos || fecha == std::string::npos || fecha < abre)
                erros.push_back({"X1", nome + " não informado", ""});
            else
                semExtras.body.erase(abre, fecha + fim.size() - abre);
        }
        // The schema reads the request without the extra elements; a signature verifies where
        // it stands, in the request as posted.
        for (const ErrorMessage& e : CheckAbrasfRequest(semExtras))
            if (e.codigo != kAbrasfCodigoAssinatura) erros.push_back(e);
        for (const ErrorMessage& e : CheckAbrasfRequest(r))
            if (e.codigo == kAbrasfCodigoAssinatura) erros.push_back(e);
        if (erros.empty()) return std::nullopt;
        r.refusal = erros;
        return AbrasfRefusal(r, erros);
    });
}

}  // namespace kvo::testing
