// Template members of kvoProviderToolkit.h.
#pragma once

#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/strings.h"

namespace kvo {

template <class Recusa>
void TkvoGerarXMLSomenteSincrono<Recusa>::InternalExecute(TkvoCustomNFSe* Visitor) {
    if (!rtl::ContainsText(this->Parametros().GetParametroByName("Extras"), "EnvioSincrono=true"))
        throw Recusa::Excecao();
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22::InternalExecute(Visitor);
}

template <class Recusa>
std::string TkvoGerarXMLSomenteSincrono<Recusa>::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    return DelimitarListaRps(Xml, GetExtraParam(this->Parametros().GetParametroByName("Extras"), "Delimitador", false));
}

template <class Base>
std::string TkvoEnvioSomenteLoteSincrono<Base>::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    if (this->RetornaSoapActionName() == "RecepcionarLoteRpsSincrono" &&
        OperacaoEnvioSincrono(this->Parametros()) == "GerarNfse")
        throw EkvoNFSeOperacaoIndisponivelException(
            "Envio síncrono por GerarNfse não disponível para este padrão: o envio síncrono é feito em lote "
            "(RecepcionarLoteRpsSincrono). Verifique a chave OperacaoEnvioSincrono da cidade.");
    return Base::MontarXMLEnvio(Visitor);
}

template <class Base>
void TkvoComSegredos<Base>::InternalExecute(TkvoCustomNFSe* Visitor) {
    FSegredos.Limpar();
    Base::InternalExecute(Visitor);
}

template <class Base>
std::string TkvoComSegredos<Base>::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    try {
        return Base::EnviarSOAP(Visitor, FSegredos.Revelar(Xml));
    } catch (const std::exception& e) {
        const std::string mensagem = e.what();
        const std::string mascarada = FSegredos.Mascarar(mensagem);
        if (mascarada == mensagem) throw;
        throw EkvoNFSeComunicationServerErrorException(mascarada);
    }
}

template <class Base>
std::string TkvoComSegredos<Base>::TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) {
    return FSegredos.Mascarar(Base::TratarXmlResposta(XmlEnvio, Resposta));
}

}  // namespace kvo
