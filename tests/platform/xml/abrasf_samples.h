// ABRASF 2.04 documents shared by the tests that validate against the shipped schemas.
#pragma once

#include <unistd.h>

#include <string>

namespace kvo::testing_samples {

// TRIVELA_SOURCE_DIR must expand to a string literal, since the compiler joins it to the path that
// follows it.
inline const std::string kAbrasfFolder = TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF204";
// Built from kAbrasfFolder when the program starts, so it has to stay below that definition.
inline const std::string kAbrasfSchema = kAbrasfFolder + "/nfse_v2-04.xsd";
// The samples below spell this URI out in their own text, so a change here has to be made in them
// too.
inline const std::string kAbrasfNamespace = "http://www.abrasf.org.br/nfse.xsd";

// The Cnpj has 14 digits here and 13 in the faulty sample below.
inline const std::string kValidConsulta =
    "<ConsultarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">\n"
    "<Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj>"
    "<InscricaoMunicipal>12345</InscricaoMunicipal></Prestador>\n"
    "<Protocolo>ABC123</Protocolo>\n"
    "</ConsultarLoteRpsEnvio>";

// Three independent faults, on lines 3, 4 and 6.
inline const std::string kConsultaWithThreeErrors =
    "<ConsultarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">\n"
    "<Prestador><CpfCnpj>\n"
    "<Cnpj>1122233300018</Cnpj></CpfCnpj>\n"
    "<InscricaoMunicipal>1234567890123456</InscricaoMunicipal></Prestador>\n"
    "<Protocolo>ABC123</Protocolo>\n"
    "<Sobra/>\n"
    "</ConsultarLoteRpsEnvio>";

// Valid but for the signature, whose declaration comes from the imported XML-DSig schema.
inline const std::string kCancelWithBadSignature =
    "<CancelarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Pedido>"
    "<InfPedidoCancelamento Id=\"C1\"><IdentificacaoNfse><Numero>1</Numero>"
    "<CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj><CodigoMunicipio>3550308</CodigoMunicipio>"
    "</IdentificacaoNfse><CodigoCancelamento>1</CodigoCancelamento></InfPedidoCancelamento>"
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><Bogus/></Signature>"
    "</Pedido></CancelarNfseEnvio>";

// getcwd returns null when the path does not fit in the 4096 bytes or the folder cannot be
// resolved; the caller then gets an empty string.
inline std::string CurrentDir() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

}  // namespace kvo::testing_samples
