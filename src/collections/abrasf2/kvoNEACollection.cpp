/*
 * Adapts the base ABRASF 2.2 command set to one provider by laying a table of replacement commands
 * over the inherited ones. The query is assembled from the inside out: a document fragment goes
 * into the request template, and the request goes into the envelope. The generation command checks
 * the Extras before handing over to the inherited flow, and the batch query turns an answer into a
 * result name and a status code.
 */
#include "collections/abrasf2/kvoNEACollection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoNEACollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoConsultarNFSeNEA>("ConsultarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaNEA>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeNEA>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeNEA>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeNEA>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
};

std::string Preencher(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores) {
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)), aValores);
}

}  // namespace

void TkvoNEACollection::RegisterItems() {
    // The inherited items go in first, so that the table is applied over them.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterNEACollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoNEACollection>(kNEACollectionName);
}

std::string TkvoConsultarNFSeNEA::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string inscricao = XmlEscape(Visitor.InscricaoMunicipal());
    const std::string numero = XmlEscape(Parametros().LoadParam("NumeroNFSe", true, ""));
    const std::string cnpj = Visitor.CNPJ();
    // Length alone picks the fragment: 14 characters take Cnpj.xml, and anything else, an empty
    // value included, takes Cpf.xml.
    const std::string documento = Preencher(Visitor, cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml", {XmlEscape(cnpj)});
    // documento is already XML, with its value escaped above, so it goes in without a second
    // escape.
    const std::string pedido = Preencher(Visitor, RetornaNomeTemplate(), {documento, inscricao, numero, numero});
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
}

std::string TkvoConsultarNFSeNEA::ComandoIdentificadorConsulta() const {
    return R"(//*[local-name()="NumeroNfseInicial"])";
}

void TkvoGerarXMLPorRQ4_ProxyNFSeNEA::InternalExecute(TkvoCustomNFSe* Visitor) {
    const std::string sincrono = rtl::Trim(ExtraDoComando(*this, "EnvioSincrono"));
    // The refusal comes before the base call, so nothing is generated; a missing or blank value
    // passes.
    if (rtl::SameText(sincrono, "true"))
        throw EkvoNFSeOperacaoIndisponivelException("Geração de XML Síncrono não disponível para o padrão NEA.");
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22::InternalExecute(Visitor);
}

std::string TkvoGerarXMLPorRQ4_ProxyNFSeNEA::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    std::string delimitador = ExtraDoComando(*this, "Delimitador");
    // A "Delimitador" that is present but empty also falls through to the second key.
    if (delimitador.empty()) delimitador = ExtraDoComando(*this, "DelimitadorRPS");
    return DelimitarListaRps(Xml, delimitador);
}

std::string TkvoConsultarLote_ProxyNFSeNEA::ComandoListaErrosConsulta() const {
    return R"(//*[local-name()="Situacao"])";
}

std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeNEA::ClassificarRetornoLote(const std::string& Xml) {
    // The invoice test comes first, so an answer holding both an invoice number and Situacao 2
    // still gives "4".
    if (ExisteNoXml(Xml, ComandoNumeroNfse())) return {"LoteNotas", "4"};
    std::string situacao;
    TryGetXPathValue(Xml, ComandoListaErrosConsulta(), situacao);
    // A missing Situacao leaves the text empty and ends in "3", while " 2 " is trimmed and gives
    // "2".
    if (rtl::Trim(situacao) == "2") return {"ListaErros", "2"};
    return {"ListaErros", "3"};
}

}  // namespace kvo::kvoNEACollection
