/*
 * Signs XML and makes REST calls for commands that drive these components themselves. Each call
 * builds its own signer or client, loads it from the engine, uses it once and drops it, so no
 * setting leaks into the next call. Component failures leave as the engine's own exception types:
 * signature, general or communication errors.
 */
#include "collections/toolkit/kvoComponentesToolkit.h"

#include <exception>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "framework/kvoCollectionUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/corrado/corrado.h"
#include "platform/rtl/strings.h"
#include "platform/selvano/selvano.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

constexpr const char* kAssinaturas = R"(//*[local-name()="Signature" and )"
                                     R"(namespace-uri()="http://www.w3.org/2000/09/xmldsig#"])";
constexpr const char* kComunicacaoPrefixo = "Ocorreu um erro durante a comunicação com o servidor: ";

// Counts by namespace as well as local name, so a Signature element of another vocabulary is left
// out.
int ContarAssinaturas(const std::string& aXml) {
    return xml::Document(aXml).SelectNodes(kAssinaturas).Count();
}

template <class F>
auto ComoFalhaDeComunicacao(F&& aChamada) {
    // The connection setup runs inside the callable too, so its failures get the same prefix and
    // type as those of the request.
    try {
        return aChamada();
    } catch (const std::exception& e) {
        throw EkvoNFSeComunicationServerErrorException(kComunicacaoPrefixo + rtl::ExceptionMessage(e));
    }
}

}  // namespace

std::string AssinarComSelvano(TkvoCustomNFSe& aEngine, const TkvoConfigSelvano& aConfig, const std::string& aXml,
                              const std::string& aReferencia) {
    try {
        TkvoSelvano assinador;
        assinador.SetCertificateName(aEngine.NomeCertificado().Text());
        assinador.SetCertificatePath(aEngine.CaminhoCertificado());
        assinador.SetCertificatePassword(aEngine.SenhaCertificado());
        if (aConfig.ComPin) assinador.SetPinCode(aEngine.PinCode());
        assinador.UseHostStore(aEngine.GetGov().Http());
        assinador.SetElementName(aConfig.Elemento);
        assinador.SetIdAttribute(aConfig.AtributoId);
        assinador.SetRpsNodePath(aConfig.CaminhoNoRps);
        assinador.SetAllowedTransforms(aConfig.Transformacoes);
        assinador.SetAdditionalData(aConfig.DadosAdicionais);
        // The count is compared with that of the input and not with zero: a batch whose RPS is
        // already signed holds one signature before the call and must come back with at least two.
        const std::string assinado = assinador.SignXml(aXml, aReferencia);
        // A request never goes out without the signature it was signed for.
        if (rtl::Trim(assinado).empty() || ContarAssinaturas(assinado) <= ContarAssinaturas(aXml))
            throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
        return assinado;
    } catch (const EkvoNFSeSignatureException&) {
        // Passed on as it is, otherwise the handler below would rebuild the exception from its
        // message.
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(rtl::ExceptionMessage(e));
    }
}

std::string IntegridadeSelvano(const std::string& aTexto) {
    try {
        return TkvoSelvano().Integrity(aTexto);
    } catch (const std::exception& e) {
        // Raises the general exception, not the signature one, so callers that catch only
        // signature errors miss it.
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

std::string RequisicaoRest(TkvoCustomNFSe& aEngine, const std::string& aVerbo, const std::string& aUrl,
                           long aTimeOutMs, const std::string& aContentType, const std::string& aCorpo) {
    return ComoFalhaDeComunicacao([&] {
        TkvoCorrado cliente;
        TkvoCollectionUtils::PrepararConexao(cliente, aEngine, aUrl, true);
        cliente.SetContentType(aContentType);
        return cliente.RequestUtf8(aVerbo, aUrl, aTimeOutMs, aCorpo);
    });
}

std::string ObterPaginaRest(TkvoCustomNFSe& aEngine, const std::string& aUrl) {
    return RequisicaoRest(aEngine, "GET", aUrl, kTimeOutRestProvedorMs, "", "");
}

void PostarESalvarRest(TkvoCustomNFSe& aEngine, const std::string& aUrl, const std::string& aCorpoFormulario,
                       const std::string& aArquivo) {
    ComoFalhaDeComunicacao([&] {
        TkvoCorrado cliente;
        // The false here, against true in RequisicaoRest, is what keeps the client certificate out
        // of this call.
        TkvoCollectionUtils::PrepararConexao(cliente, aEngine, aUrl, false);
        cliente.SetContentType("application/x-www-form-urlencoded");
        cliente.PostToFile("POST", aUrl, aCorpoFormulario, aArquivo);
        return 0;
    });
}

}  // namespace kvo
