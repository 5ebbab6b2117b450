// The JSON and CSV returns of the API object: the JSON text filled from the record templates
// of "Esquemas/Orfeno/", the JSON clean-up of values, and the rewrites of one CSV field.
#pragma once

#include <functional>
#include <string>

#include "api/kvoNFSeRetorno.h"

namespace kvo {

using TkvoLogRetorno = std::function<void(const std::string&)>;

// Where the JSON step finds its files: the host's Arquivos folder (templates under
// "Esquemas/Orfeno/") and the engine's schemas folder (the replacement file under "Orfeno/").
struct TkvoArquivosJson {
    std::string Arquivos;
    std::string DiretorioEsquemas;
};

// The JSON text of RetornoWS: "template_JsonInterno.txt" per record (only the first when
// aTodos is false), joined by ",", inside "template_Json.txt". Every record value is
// JSON-escaped after the replacement file. A template may use only the first of its
// arguments (a missing or empty one gives an empty text); one that asks for more, or uses a
// directive other than "%s", raises.
std::string GerarJsonRetorno(const TListaRetornoWS& aRetornoWS, bool aTodos,
                             const TkvoArquivosJson& aArquivos);
// The same for the taken invoices, with the count and the "true"/"false" of NextPage.
std::string GerarJsonRetornoTomadas(const TListaRetornoWSNotasTomadas& aLista,
                                    const TkvoArquivosJson& aArquivos);
// The replacements of "<DiretorioEsquemas>Orfeno/nfseCaracteresInvalidosJson.ini".
std::string CarregarCaracteresInvalidosJson(const std::string& aDiretorioEsquemas,
                                            const std::string& aTexto);

// The line with its 13th field (index 12) replaced by aChave / its 11th (index 10) by
// aSituacao; fields split at any character of aDelimitador and joined with the whole
// delimiter. A line with too few fields is logged and comes back unchanged.
std::string FormatarChaveCancelamentoCsv(const std::string& aLinha, const std::string& aChave,
                                         const std::string& aDelimitador,
                                         const TkvoLogRetorno& aLog);
std::string AtualizarSituacaoCsv(const std::string& aLinha, const std::string& aSituacao,
                                 const std::string& aDelimitador, const TkvoLogRetorno& aLog);

}  // namespace kvo
