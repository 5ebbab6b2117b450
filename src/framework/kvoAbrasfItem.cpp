/*
 * Posts ABRASF requests over plain HTTP and returns the answer text, undoing UTF-8 that was
 * decoded one byte per character. SendByRest finds the address first, then sets up a client local
 * to the call with the engine's connection settings and encoding. The taken-invoice query reaches
 * it through EnviarPorSoap, the last step of its parent's EnviarSOAP.
 */
#include "framework/kvoAbrasfItem.h"

#include <exception>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "platform/baltrix/baltrix.h"
#include "platform/corrado/corrado.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

constexpr long kTimeOutRestMs = 60'000;
constexpr const char* kComunicacaoPrefixo = "Ocorreu um erro durante a comunicação com o servidor: ";

// An answer whose UTF-8 bytes were taken one byte per character comes back repaired; any
// other text stays as it is.
std::string RepararUtf8(const std::string& aResposta) {
    // A misread "ã" arrives as the two characters "Ã£"; mapped back to Cp1252 they are the bytes
    // C3 A3, valid UTF-8 for "ã", so those bytes are returned. A correct "ã" becomes the lone byte
    // E3, which is not valid UTF-8, and the answer is kept.
    const std::string bytes = rtl::Utf8ToCp1252(aResposta);
    if (bytes == aResposta || !rtl::IsValidUtf8(bytes)) return aResposta;
    // The way back must give the same text; a character that Cp1252 cannot hold would otherwise be
    // lost in the repair.
    return rtl::Cp1252ToUtf8(bytes) == aResposta ? bytes : aResposta;
}

}  // namespace

std::string TkvoAbrasfItem::SendByRest(TkvoCustomNFSe& aVisitor, TkvoServicoNfse AServicoNfse,
                                       const std::string& AXML, const std::string& aContentType,
                                       const std::string& /*aSoapAction*/, const std::string& aToken,
                                       const std::string& /*aParams*/,
                                       const std::string& ACustomServiceName,
                                       const std::string& ASoapActionName) {
    // Address errors are the engine's own and reach the caller unchanged.
    const std::string url = aVisitor.GetEnviarAddress(AServicoNfse, ACustomServiceName);
    try {
        TkvoCorrado cliente;
        cliente.Connection() = aVisitor.GetGov().Http();
        cliente.SetEncoding(aVisitor.ConfiguracoesWebService().WebserviceEncoding());
        const std::string resposta = cliente.RequestWithAction(
            "POST", url, ASoapActionName, aContentType, kTimeOutRestMs, aToken, AXML);
        return RepararUtf8(resposta);
    } catch (const std::exception& e) {
        // Client set-up, the request and the repair of the answer all fail as this one exception
        // type.
        throw kvoNFSeException::EkvoNFSeComunicationServerErrorException(kComunicacaoPrefixo +
                                                                         rtl::ExceptionMessage(e));
    }
}

std::string TkvoConsultarNFSeTomadasAbrasfItem::EnviarPorSoap(TkvoCustomNFSe& Visitor,
                                                             TkvoServicoNfse Tipo,
                                                             const std::string& Xml,
                                                             const std::string& NomeServico,
                                                             const std::string& NomeSoapAction) {
    return TkvoAbrasfItem::SendByRest(Visitor, Tipo, Xml, RetornaContentType(), {},
                                      RetornaTokenRest(), Extras(), NomeServico, NomeSoapAction);
}

}  // namespace kvo
