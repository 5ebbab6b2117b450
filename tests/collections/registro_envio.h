// A query answer as an ABRASF 2.04 service writes it for one issued NFS-e: the provider named in
// the NFS-e (IdentificacaoPrestador) and in the declaration of the RPS it came from, so a print
// register finds that RPS by the same key its send wrote.
#pragma once

#include <string>

namespace kvo::testing {

// NFS-e 101 of RPS aNumero/A/1 of the provider 11222333000181.
inline std::string RespostaNfseDoRps(const std::string& aNumero = "1") {
    return "<ConsultarNfseRpsResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><CompNfse><Nfse versao=\"2.04\">"
           "<InfNfse Id=\"N1\"><Numero>101</Numero><CodigoVerificacao>C</CodigoVerificacao>"
           "<PrestadorServico><IdentificacaoPrestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
           "</IdentificacaoPrestador></PrestadorServico><DeclaracaoPrestacaoServico>"
           "<InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>" +
           aNumero +
           "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps><Prestador><CpfCnpj>"
           "<Cnpj>11222333000181</Cnpj></CpfCnpj></Prestador></InfDeclaracaoPrestacaoServico>"
           "</DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse></ConsultarNfseRpsResposta>";
}

}  // namespace kvo::testing
