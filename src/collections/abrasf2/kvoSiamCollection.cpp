/*
 * Adapts the ABRASF 2.x commands to a service whose requests are not signed and whose errors may
 * arrive without a root element. Signing only corrects and compacts the XML, while cancellation
 * fills a document fragment and then the request template around it. The answers to cancellation
 * and batch query are decoded by the base first and then pass through NomearRespostaSiam, which
 * names the root when it finds an error.
 */
#include "collections/abrasf2/kvoSiamCollection.h"

#include <array>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoSiamCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoGerarXMLPorRQ4_Siam>("GerarXMLPorRQ4"),
    Substitui<TkvoEnviarLoteRPSSiam>("EnviarLoteRPS"),
    Substitui<TkvoAssinar_ProxyNFSeSiam>("AssinarXML_ViaProxy"),
    Substitui<TkvoCancelarNFSeSiam>("CancelarNFSe"),
    Substitui<TkvoConsultarLoteRpsSiam>("ConsultarLoteRPS"),
    Substitui<TkvoEnviar_ProxyNFSeSiam>("Enviar_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeSiam>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeSiam>("ConsultarNFSePorRPS_ViaProxy"),
};

// Both forms are listed because the declaration may stand in the envelope itself or in the escaped
// XML it carries. Another encoding is not matched.
constexpr TkvoLimpeza kSemDeclaracao[] = {
    {TkvoTipoLimpeza::RemoverIgnorandoCaixa, R"(<?xml version="1.0" encoding="utf-8"?>)"},
    {TkvoTipoLimpeza::RemoverIgnorandoCaixa, R"(&lt;?xml version="1.0" encoding="utf-8"?&gt;)"},
};

std::string Preencher(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores) {
    // Compaction touches the template only, before the values are in it.
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)), aValores);
}

}  // namespace

void TkvoSiamCollection::RegisterItems() {
    // The base set comes first because the table's entries stand in for commands of that set.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSiamCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSiamCollection>(kSiamCollectionName);
}

std::string NomearRespostaSiam(const std::string& aResposta, std::initializer_list<const char*> aGatilhos,
                               const std::string& aRaiz) {
    std::string resposta = AplicarLimpezas(aResposta, kSemDeclaracao);
    bool erro = false;
    // One trigger found is enough, and the search is case-sensitive. With none found, the answer
    // leaves with only its declarations removed.
    for (const char* g : aGatilhos) erro = erro || resposta.find(g) != std::string::npos;
    if (!erro) return resposta;
    // The new root is written escaped, at the same level as the error list it encloses, so both
    // become elements together when the content is unescaped.
    resposta = rtl::StringReplace(resposta, "<a:xmlString>", "&lt;" + aRaiz + "&gt;", rtl::rfReplaceAll | rtl::rfIgnoreCase);
    return rtl::StringReplace(resposta, "</a:xmlString>", "&lt;/" + aRaiz + "&gt;", rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

void TkvoAssinar_ProxyNFSeSiam::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the general item's step, not that of the signing class it derives from, so the
    // inherited signing does not run.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = Parametros().LoadParam("XML", true, "");
    TkvoCollectionItem& corrigir = engine.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", xml);
    corrigir.Execute(&engine);
    SetResponse(TratarValorXml(CompactXmlText(corrigir.Response()), engine.RemoverAcentos()));
}

std::string TkvoCancelarNFSeSiam::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const TkvoDadosCancelamento d = LerDadosCancelamento(*this, Visitor);
    const std::string motivo = rtl::Trim(GetExtraParam(d.Extras, "Motivo", false));

    const std::string cnpj = Visitor.CNPJ();
    // A document of 14 characters uses the CNPJ fragment; any other length, such as 11 or an empty
    // one, uses the CPF one. The filled fragment goes into the request unescaped because it is
    // already XML, unlike the values beside it.
    const std::string documento = Preencher(Visitor, cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml", {XmlEscape(cnpj)});
    const std::string pedido =
        Preencher(Visitor, RetornaNomeTemplate(),
                  {XmlEscape(d.Numero), documento, XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(d.Municipio),
                   XmlEscape(d.Codigo), XmlEscape(motivo)});
    // Accents are treated before the envelope is added, so the envelope text is left out of that
    // step.
    return EnvelopeXml(Visitor, TratarValorXml(PrepararXmlResposta(Visitor, pedido), Visitor.RemoverAcentos()));
}

std::string TkvoCancelarNFSeSiam::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // The trigger has no closing bracket, so it also matches longer names such as
    // ListaMensagemRetornoLote.
    return NomearRespostaSiam(TkvoCancelarNFSeAbrasf22::DecodificarResposta(Visitor, Resposta),
                              {"&lt;ListaMensagemRetorno"}, "CancelarNfseResposta");
}

std::string TkvoConsultarLoteRpsSiam::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string protocolo;
    // The wrappers come off first, since XPath cannot see elements held as text. The lookup's
    // result is not checked: without a Protocolo the identifier is empty.
    TryGetXPathValue(UnwrapEmbeddedXml(RemoveCData(Xml)), R"(//*[local-name()="Protocolo"])", protocolo);
    // "12/2024" becomes "122024".
    return rtl::StringReplace(protocolo, "/", "", rtl::rfReplaceAll);
}

std::string TkvoConsultarLoteRpsSiam::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // A lone Erro element counts as an error here too, unlike in the cancellation.
    return NomearRespostaSiam(TkvoConsultarLoteRpsAbrasf22::DecodificarResposta(Visitor, Resposta),
                              {"&lt;ListaMensagemRetorno", "&lt;Erro&gt;"}, "ConsultarLoteRpsResposta");
}

}  // namespace kvo::kvoSiamCollection
