// Checks of a provider's request document by independent tools: xmllint with the provider's
// shipped schema and xmlsec1 on each signature, for collections whose requests are not in the
// ABRASF 2.04 layout the test municipality checks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/framework_fixture.h"
#include "platform/rtl/strings.h"

namespace kvo::testing {

// aXml (written to aArquivo) with exactly aQuantas signatures, each verified by xmlsec1 against
// the test CA, the Id attributes being "Id" on the elements aElementosId ("{ns}:Name" or "Name").
inline ::testing::AssertionResult AssinaturasVerificam(const std::string& aArquivo, const std::string& aXml,
                                                       int aQuantas, const std::vector<std::string>& aElementosId) {
    if (CountSignatures(aXml) != aQuantas)
        return ::testing::AssertionFailure() << CountSignatures(aXml) << " signatures\n" << aXml;
    rtl::WriteFileBytes(aArquivo, aXml);
    for (int i = 1; i <= aQuantas; ++i) {
        std::string comando = "xmlsec1 --verify --trusted-pem '" + TestPki::Shared().CaPem() + "'";
        for (const std::string& el : aElementosId) comando += " --id-attr:Id " + el;
        comando += " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(i) + "]\" '" + aArquivo + "'";
        const CommandResult r = RunCommand(comando);
        if (!r.ok) return ::testing::AssertionFailure() << "signature " << i << ": " << r.output << "\n" << aXml;
    }
    return ::testing::AssertionSuccess();
}

// aXml valid against data/Esquemas/<aEsquema>, with aAssinaturas signatures that verify against
// the test CA, the Id attributes being "Id" on the elements aElementosId ("{ns}:Name" or "Name").
inline ::testing::AssertionResult DocumentoDoProvedorValido(const std::string& aPasta, const std::string& aXml,
                                                            const std::string& aEsquema, int aAssinaturas,
                                                            const std::vector<std::string>& aElementosId) {
    const std::string arquivo = aPasta + "pedido-provedor.xml";
    rtl::WriteFileBytes(arquivo, aXml);
    const CommandResult esquema = RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR "/data/Esquemas/" +
                                             aEsquema + "' '" + arquivo + "'");
    if (!esquema.ok) return ::testing::AssertionFailure() << esquema.output << "\n" << aXml;
    return AssinaturasVerificam(arquivo, aXml, aAssinaturas, aElementosId);
}

// A request of the batch query, the query by RPS and the cancellation, with the signatures the
// provider's document carries (the cancellation's pedido only).
struct PedidoDoProvedor {
    const char* alias;
    std::vector<std::pair<std::string, std::string>> parametros;
    int assinaturas;
};
inline std::vector<PedidoDoProvedor> PedidosDeConsultaECancelamento() {
    return {
        {"ConsultarLoteRPS", {{"Protocolo", "2024/77"}}, 0},
        {"ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}}, 0},
        {"CancelarNFSe", {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}, {"CodigoMunicipioIBGE", ""}}, 1},
    };
}

// The example batch without what only the 2.04 layout has (deductions, the intermediary's
// municipality).
inline std::string RQ4SemCampos204() {
    std::string rq4;
    bool deducao = false;
    for (const std::string& linha : rtl::SplitString(rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf204.rq4"), "\n")) {
        if (rtl::StartsText("INCLUIRDEDUCAO", linha)) deducao = true;
        const bool fora = deducao || rtl::StartsText("CodigoMunicipioIntermediario", linha);
        if (rtl::StartsText("SALVARDEDUCAO", linha)) deducao = false;
        if (!fora) rq4 += linha + "\n";
    }
    return rq4;
}

}  // namespace kvo::testing
