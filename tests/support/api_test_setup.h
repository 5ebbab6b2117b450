// The API object as the tests and benchmarks configure it: folders under one private folder and
// the test PKI's client certificate, CNPJ and CA.
#pragma once

#include <string>

#include "api/kvoNFSe.h"
#include "support/test_pki.h"

namespace kvo::testing {

// aDir ends with "/": the log, error-log and print-XML folders go under it.
inline void ConfigurarApiDeTeste(TkvoNFSe& aApi, const std::string& aArquivos, const std::string& aDir) {
    aApi.SetDiagnosticMode(false);
    aApi.SetArquivos(aArquivos);
    aApi.SetDiretorioLog(aDir + "Log");
    aApi.SetDiretorioLogErro(aDir + "LogErro");
    aApi.SetDiretorioXmlImpressao(aDir + "XmlImpressao");
    aApi.SetTipoCertificado(ckFile);
    aApi.SetCaminhoCertificado(TestPki::Shared().ClientPfx());
    aApi.SetSenhaCertificado(TestPki::Shared().PfxPassword());
    aApi.SetCNPJ(TestPki::kClientCnpj);
    aApi.ComponenteNFSe().SetArquivoCAAdicional(TestPki::Shared().CaPem());
}

}  // namespace kvo::testing
