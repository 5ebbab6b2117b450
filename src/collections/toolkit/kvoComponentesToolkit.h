// What a provider command needs when it drives the signer or the REST client itself rather
// than through the engine: a signer made for one call from the engine's certificate and the
// command's settings, the integrity value, and the REST request, page fetch and post-and-save
// over the engine's connection settings.
#pragma once

#include <string>

#include "engine/kvoSignerX.h"

namespace kvo {

class TkvoCustomNFSe;

// ---- signer ------------------------------------------------------------------------------------

// The settings a command gives the signer, after the engine's certificate name, path, password
// and (when ComPin) PIN. Signature and digest algorithms stay the signer's defaults.
struct TkvoConfigSelvano {
    // Some callers give the signer no PIN.
    bool ComPin = true;
    // The element to sign: a local name or an XPath; empty signs the document element.
    std::string Elemento = {};
    // The Id attribute a reference names; empty: "Id".
    std::string AtributoId = {};
    // The RPS nodes the signed element must lie in; empty: anywhere.
    std::string CaminhoNoRps = {};
    TkvoAllowedTransform Transformacoes = tpNenhuma;
    TkvoAdditionalData DadosAdicionais = daNenhum;
};

// aXml signed by a signer made for this call: the element whose Id is aReferencia, or, with
// an empty reference, the element of aConfig.Elemento. The result always holds one signature
// more than aXml; any failure, an empty or an unsigned result raise
// EkvoNFSeSignatureException with the signer's message.
std::string AssinarComSelvano(TkvoCustomNFSe& aEngine, const TkvoConfigSelvano& aConfig, const std::string& aXml,
                              const std::string& aReferencia);

// The signer's integrity value of aTexto (TkvoSelvano::Integrity); never empty.
std::string IntegridadeSelvano(const std::string& aTexto);

// ---- REST client -------------------------------------------------------------------------------

// The time-out of the REST requests of the print-link and PDF commands.
inline constexpr long kTimeOutRestProvedorMs = 60'000;

// aVerbo to aUrl with aCorpo of aContentType (empty: none), the answer body as text. The
// connection is the engine's (trust, proxy); its client certificate goes only to the city's own
// service addresses. A failure raises EkvoNFSeComunicationServerErrorException
// "Ocorreu um erro durante a comunicação com o servidor: " + the client's message.
std::string RequisicaoRest(TkvoCustomNFSe& aEngine, const std::string& aVerbo, const std::string& aUrl,
                           long aTimeOutMs, const std::string& aContentType, const std::string& aCorpo);
// A GET of the page at aUrl as text, as RequisicaoRest does it with kTimeOutRestProvedorMs.
std::string ObterPaginaRest(TkvoCustomNFSe& aEngine, const std::string& aUrl);
// aCorpoFormulario posted as an HTML form to aUrl, the answer written to aArquivo, which is
// replaced only when the whole answer arrived. No client certificate goes with it: the print
// service is no service of the city. Failures as RequisicaoRest.
void PostarESalvarRest(TkvoCustomNFSe& aEngine, const std::string& aUrl, const std::string& aCorpoFormulario,
                       const std::string& aArquivo);

}  // namespace kvo
