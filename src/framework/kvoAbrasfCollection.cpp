/*
 * Builds the command table of the ABRASF collection, in which each command name leads to the class
 * that runs it, and implements three small commands that work on XML text. Other code asks the
 * engine for a command by its name, so a derived collection changes behaviour by putting another
 * class under the same name. The XML commands share one course: run the base step, read the
 * required "XML" parameter and leave the result as the response for the caller to pick up.
 */
#include "framework/kvoAbrasfCollection.h"

#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "framework/kvoAtualizarArquivosNFSe.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfEnvioLote.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyEnvio.h"
#include "framework/kvoConsultarNotasTomadas.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"
#include "framework/kvoGerarXMLPorRQ4.h"

namespace kvo {

void TkvoAbrasfCollection::RegisterItems() {
    // The inherited commands go in first, and the ABRASF ones are then added on top of them.
    TkvoNFSeCollection::RegisterItems();
    AddItem<TkvoGerarXMLPorRQ4_Abrasf>("GerarXMLPorRQ4");
    AddItem<TkvoCorrigeXmlAbrasf>("CorrigirXml");
    AddItem<TkvoAssinarXMLAbrasf>("AssinarXML");
    AddItem<TkvoEnviarLoteRPSAbrasf>("EnviarLoteRPS");
    AddItem<TkvoConsultarSituacaoLoteRpsAbrasf>("ConsultarSituacaoLoteRPS");
    AddItem<TkvoConsultarLoteRpsAbrasf>("ConsultarLoteRPS");
    AddItem<TkvoConsultarNFSeAbrasf>("ConsultarNFSe");
    AddItem<TkvoConsultarNFSePorRpsAbrasf>("ConsultarNFSePorRPS");
    AddItem<TkvoCancelarNFSeAbrasf>("CancelarNFSe");
    AddItem<TkvoGerarRegisterXmlNFSeAbrasf>("GerarRegisterXml");
    AddItem<TkvoRetornaChaveAbrasf>("RetornaChave");
    AddItem<TkvoRetornaCampoComumAbrasf>("RetornaCampoComum");
    AddItem<TkvoRetornaStringQuebraDeLinhaAbrasf>("RetornaStringQuebraDeLinha");
    AddItem<TkvoExtractEscapedContentAbrasf>("ExtractEscapedContent");
    AddItem<TkvoCorrigeCaracteresXmlAbrasf>("CorrigirCaracteresXml");
    AddItem<TkvoConsultarNotasTomadasAbrasf>("ConsultarNotasTomadas");
    AddItem<TkvoAtualizarAquivosNFSe>("AtualizarArquivosNFSe");
    // The proxy commands have names of their own, so they stand beside the direct ones:
    // "ConsultarNotasTomadas" and "ConsultarNotasTomadas_ViaProxy" are both available.
    AddItem<TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf>("GerarXMLPorRQ4_ViaProxy");
    AddItem<TkvoAssinar_ProxyNFSeAbrasf>("AssinarXML_ViaProxy");
    AddItem<TkvoEnviar_ProxyNFSeAbrasf>("Enviar_ViaProxy");
    AddItem<TkvoEnviarSincrono_ProxyNFSeAbrasf>("EnviarSincrono_ViaProxy");
    AddItem<TkvoConsultarLote_ProxyNFSeAbrasf>("ConsultarLote_ViaProxy");
    AddItem<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy");
    AddItem<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf>("ConsultarNFSePorRPS_ViaProxy");
    AddItem<TkvoCancelarNota_ProxyNFSeAbrasf>("CancelarNota_ViaProxy");
    AddItem<TkvoConsultarNotasTomadas_ProxyNFSeAbrasf>("ConsultarNotasTomadas_ViaProxy");
}

void TkvoCorrigeXmlAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    // Even without a correction the text must be set as the response, because callers such as
    // TkvoAssinarXMLAbrasf go on with Response() and not with what they passed in.
    SetResponse(Parametros().LoadParam("XML", true, ""));
}

void TkvoCorrigeCaracteresXmlAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    SetResponse(UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, "")));
}

void TkvoExtractEscapedContentAbrasf::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    // This class derives from TkvoCollectionItem and not from TkvoXMLItem, so it registers "XML"
    // itself, under the name InternalExecute loads.
    Parametros().Add("XML");
}

void TkvoExtractEscapedContentAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(TkvoCustomNFSe::ExtractEscapedContent(Parametros().LoadParam("XML", true, "")));
}

void RegisterAbrasfCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAbrasfCollection>(kAbrasfCollectionName);
}

}  // namespace kvo
