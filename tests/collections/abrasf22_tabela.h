// The ABRASF 2.x command table as the collections that start from it see it, and the table a
// collection must end with after its own rows (each replaced or added alias at the end, in row
// order).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace kvo::testing {

inline const std::vector<std::string>& Abrasf22Aliases() {
    static const std::vector<std::string> aliases{
        "GerarXMLPorRQ4", "CorrigirXml", "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSeServicoPrestado",
        "ConsultarNFSePorRPS", "ConsultarNfseServicoTomado", "CancelarNFSe", "GerarRegisterXml", "RetornaChave",
        "RetornaCampoComum", "RetornaStringQuebraDeLinha", "ExtractEscapedContent", "CorrigirCaracteresXml",
        "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "GerarXMLPorRQ4_ViaProxy", "AssinarXML_ViaProxy",
        "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy",
        "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy", "ConsultarNotasTomadas_ViaProxy"};
    return aliases;
}

inline std::vector<std::string> TabelaSobreAbrasf22(const std::vector<std::string>& aLinhas) {
    std::vector<std::string> tabela;
    for (const std::string& a : Abrasf22Aliases())
        if (std::find(aLinhas.begin(), aLinhas.end(), a) == aLinhas.end()) tabela.push_back(a);
    tabela.insert(tabela.end(), aLinhas.begin(), aLinhas.end());
    return tabela;
}

}  // namespace kvo::testing
