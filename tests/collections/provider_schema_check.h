// Checks of a provider's request document by independent tools: xmllint with the provider's
// shipped schema and xmlsec1 on each signature, for collections whose requests are not in the
// ABRASF 2.04 layout the test municipality checks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/framework_fixture.h"
#include "platform/rtl/strings.h"

namespace kvo::testing {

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
    if (CountSignatures(aXml) != aAssinaturas)
        return ::testing::AssertionFailure() << CountSignatures(aXml) << " signatures\n" << aXml;
    for (int i = 1; i <= aAssinaturas; ++i) {
        std::string comando = "xmlsec1 --verify --trusted-pem '" + TestPki::Shared().CaPem() + "'";
        for (const std::string& el : aElementosId) comando += " --id-attr:Id " + el;
        comando += " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(i) + "]\" '" + arquivo + "'";
        const CommandResult r = RunCommand(comando);
        if (!r.ok) return ::testing::AssertionFailure() << "signature " << i << ": " << r.output << "\n" << aXml;
    }
    return ::testing::AssertionSuccess();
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
