/*
 * Adapts the national collection to a service whose batch query is a REST GET with the protocol in
 * the address. Registration lays six replacement commands over the inherited table. The query
 * loads its parameters, logs a small request text, sends the GET and stores the answer in the form
 * built by the shared national item. The send command passes its XML through untouched and
 * afterwards finds the protocol in the answer, which is the value the batch query needs.
 */
#include "collections/abrasf2/kvoAbase20Collection.h"

#include <array>
#include <exception>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoAbase20Collection {

using kvoNFSeException::EkvoNFSeException;

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarDpsAbase20>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeAbase20>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSeAbase20>("ConsultarNFSe"),
    Substitui<TkvoConsultarLoteRpsAbase20>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarLote_ProxyNFSeAbase20>("ConsultarLote_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeAbase20>("Enviar_ViaProxy"),
};

}  // namespace

void TkvoAbase20Collection::RegisterItems() {
    // The national commands must be in the table before kTabela replaces six of them.
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterAbase20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAbase20Collection>(kAbase20CollectionName);
}

void TkvoConsultarLote_ProxyNFSeAbase20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    // The parameters are loaded inside the block, so a missing protocol reaches the caller with
    // the same message prefix as a failed request.
    try {
        TkvoCustomNFSe& engine = *Visitor;
        const std::string extras = Parametros().LoadParam("Extras", false, "");
        const std::string protocolo = Parametros().LoadParam("Protocolo", true, "");
        const std::string url =
            engine.GetEnviarAddress(ssnConsultarLoteRps, "") + "/" + kvo::SegmentoUrl("Protocolo", protocolo);
        // The GET has no body, so this text is built for the log alone. The protocol is escaped to
        // keep the logged XML well formed.
        engine.Log(rtl::Format("<Protocolo>%s</Protocolo>", {XmlEscapeBasic(protocolo)}), "consultar_lote_rps_envio",
                   protocolo, "");
        TkvoNFSeNacionalItem& rest = TkvoNFSeNacionalItem::Padrao();
        const std::string resposta =
            rest.MontarResposta(engine, rest.SendByRest(engine, "GET", url, "application/json", "", extras), "LoteDps");
        engine.Log(resposta, "consultar_lote_rps_resposta", protocolo, "");
        SetResponse(resposta);
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Ocorreu um erro ao consultar lote: " + rtl::ExceptionMessage(e));
    }
}

std::string TkvoEnviar_ProxyNFSeAbase20::PrepararXmlParaEnvio(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    // The batch goes on exactly as the caller gave it, with no envelope or template added at this
    // step.
    return Xml;
}

std::string TkvoEnviar_ProxyNFSeAbase20::ObterNumeroProtocolo(const std::string& Resposta) {
    try {
        // Unwrapping comes first, so the clean-up also reaches the XML that was embedded in the
        // answer. The carriage-return references are then dropped from it.
        std::string xml = rtl::StringReplace(UnwrapEmbeddedXml(Resposta), "&#xD;", "", rtl::rfReplaceAll);
        // An XML declaration is legal just at the very start of a document, so one left inside the
        // unwrapped text would break the parsing. This exact spelling is the one removed.
        xml = rtl::StringReplace(xml, R"(<?xml version="1.0" encoding="UTF-8"?>)", "", rtl::rfReplaceAll);
        std::string protocolo;
        // A Protocolo element in any namespace is tried first, then the path from
        // ObterComandoProtocolo. If neither is found the result is an empty text, not an
        // exception, so callers have to check for it.
        if (!TryGetXPathValue(xml, R"(//*[local-name()="Protocolo"])", protocolo))
            TryGetXPathValue(xml, ObterComandoProtocolo(), protocolo);
        return protocolo;
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Ocorreu um erro ao obter protocolo: " + rtl::ExceptionMessage(e));
    }
}

}  // namespace kvo::kvoAbase20Collection
