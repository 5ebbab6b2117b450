/*
 * Fills the command table of the upload-only collection and words its refusals. Web-service
 * aliases, plain and _ViaProxy alike, are bound to classes that raise as soon as they run, with
 * the text built by MensagemNaoSuportadoRemessa from the operation and the city. Batch generation,
 * the taken-invoice query and the file updater keep classes without that refusal.
 */
#include "framework/kvoAbrasfRemessaCollection.h"

#include <string>

#include "engine/kvoCustomNFSe.h"
#include "framework/kvoAtualizarArquivosNFSe.h"
#include "framework/kvoConsultarNotasTomadas.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"
#include "framework/kvoGerarXMLPorRQ4.h"

namespace kvo {

void TkvoAbrasfRemessaCollection::RegisterItems() {
    TkvoNFSeCollection::RegisterItems();
    AddItem<TkvoGerarXMLPorRQ4_Abrasf>("GerarXMLPorRQ4");
    // Each alias refuses by itself: a _ViaProxy command raises before it would run its plain
    // counterpart, so replacing one in a derived table leaves the other refusing.
    AddItem<TkvoAssinarXMLAbrasfRemessa>("AssinarXML");
    AddItem<TkvoEnviarLoteRPSAbrasfRemessa>("EnviarLoteRPS");
    AddItem<TkvoConsultarSituacaoLoteRpsAbrasfRemessa>("ConsultarSituacaoLoteRPS");
    AddItem<TkvoConsultarLoteRpsAbrasfRemessa>("ConsultarLoteRPS");
    AddItem<TkvoConsultarNFSeAbrasfRemessa>("ConsultarNFSe");
    AddItem<TkvoConsultarNFSePorRPSAbrasfRemessa>("ConsultarNFSePorRPS");
    AddItem<TkvoCancelarNFSeAbrasfRemessa>("CancelarNFSe");
    AddItem<TkvoRetornaStringQuebraDeLinhaAbrasfRemessa>("RetornaStringQuebraDeLinha");
    AddItem<TkvoConsultarNotasTomadasAbrasf>("ConsultarNotasTomadas");
    AddItem<TkvoAtualizarAquivosNFSe>("AtualizarArquivosNFSe");
    AddItem<TkvoGerarRegisterXmlNFSeAbrasfNaoDisponivel>("GerarRegisterXml", true);
    AddItem<TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf>("GerarXMLPorRQ4_ViaProxy");
    // The refusal comes before the base class would ask the engine for "CorrigirXml", which this
    // table does not register.
    AddItem<TkvoAssinar_ProxyNFSeAbrasfRemessa>("AssinarXML_ViaProxy");
    AddItem<TkvoEnviar_ProxyNFSeAbrasfRemessa>("Enviar_ViaProxy");
    AddItem<TkvoEnviarSincrono_ProxyNFSeAbrasfRemessa>("EnviarSincrono_ViaProxy");
    AddItem<TkvoConsultarLote_ProxyNFSeAbrasfRemessa>("ConsultarLote_ViaProxy");
    AddItem<TkvoConsultarNota_ProxyNFSeAbrasfRemessa>("ConsultarNota_ViaProxy");
    AddItem<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasfRemessa>("ConsultarNFSePorRPS_ViaProxy");
    AddItem<TkvoCancelarNota_ProxyNFSeAbrasfRemessa>("CancelarNota_ViaProxy");
    AddItem<TkvoConsultarNotasTomadas_ProxyNFSeAbrasf>("ConsultarNotasTomadas_ViaProxy");
}

std::string MensagemNaoSuportadoRemessa(TkvoOperacaoRemessa aOperacao, const std::string& aCidade) {
    // The switch has no default: a new operation needs its own case, or its message would start
    // with a blank name.
    const char* operacao = "";
    switch (aOperacao) {
        case TkvoOperacaoRemessa::Assinatura: operacao = "Assinatura"; break;
        case TkvoOperacaoRemessa::Envio: operacao = "Envio"; break;
        case TkvoOperacaoRemessa::ConsultaSituacao: operacao = "Consulta de situação"; break;
        case TkvoOperacaoRemessa::ConsultaLote: operacao = "Consulta de lote"; break;
        case TkvoOperacaoRemessa::ConsultaNFSe: operacao = "Consulta de NFSe"; break;
        case TkvoOperacaoRemessa::ConsultaNFSePorRps: operacao = "Consulta de NFSe por RPS"; break;
        case TkvoOperacaoRemessa::Cancelamento: operacao = "Cancelamento"; break;
    }
    // Cancelamento with the city "X" gives "Cancelamento não suportado para a cidade X."
    std::string mensagem = std::string(operacao) + " não suportado para a cidade " + aCidade + ".";
    // Envio is shared by the plain send and both _ViaProxy sends, so all three tell the user about
    // the portal.
    if (aOperacao == TkvoOperacaoRemessa::Envio)
        mensagem += " Para essa cidade é necessário importar a remessa no portal da prefeitura para gerar uma NFSe.";
    return mensagem;
}

// Nothing here registers itself at load time; this has to be called on a factory before that
// factory can know the collection from here.
void RegisterAbrasfRemessaCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAbrasfRemessaCollection>(kAbrasfRemessaCollectionName);
}

}  // namespace kvo
