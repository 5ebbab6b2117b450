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

}  // namespace kvo
