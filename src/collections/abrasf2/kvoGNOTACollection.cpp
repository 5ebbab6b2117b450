/*
 * Adapts the ABRASF 2.x commands to the GNOTA service, mostly by choosing what a request is logged
 * under. The identifier methods share one path: the CDATA markers are stripped so that the
 * embedded document becomes elements, and Valor then reads the first match by local name. Answers
 * to the batch query are reduced to a status pair, and the print link joins a city setting to an
 * Id taken from the XML.
 */
#include "collections/abrasf2/kvoGNOTACollection.h"

#include <array>
#include <string>
#include <utility>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoGNOTACollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSGNOTA>("EnviarLoteRPS"),
    Substitui<TkvoConsultarLoteRpsGNOTA>("ConsultarLoteRPS"),
    Substitui<TkvoGerarRegisterXmlNFSeAbrasfNaoDisponivel>("GerarRegisterXml"),
    Substitui<TkvoConsultarNFSePorRpsGNOTA>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeGNOTA>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoCancelarNFSeGNOTA>("CancelarNFSe"),
    Substitui<TkvoConsultarSituacaoLoteRpsGNOTA>("ConsultarSituacaoLoteRPS"),
    Substitui<TkvoObterLinkImpressaoGNOTA>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAbrasf>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoAssinarXMLGNOTA>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeGNOTA>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeGNOTA>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeGNOTA>("ConsultarLote_ViaProxy"),
};

constexpr const char* kDeclaracao = R"(<?xml version="1.0" encoding="utf-8"?>)";

// The first aLocalName of the request read with its CDATA markers removed; empty when none.
std::string Valor(const std::string& aXml, const char* aLocalName) {
    std::string valor;
    // The name is pasted into the predicate as it stands, so it must be a plain element name
    // without quotes.
    TryGetXPathValue(aXml, std::string(R"(//*[local-name()=")") + aLocalName + "\"]", valor);
    return valor;
}

std::string SemDeclaracao(const std::string& aXml) {
    // With the markers gone, an embedded declaration would sit in the middle of the document,
    // where XML does not allow one. Beyond letter case the text has to match exactly: a
    // declaration with other spacing or attributes is left in place.
    return rtl::StringReplace(RemoveCData(aXml), kDeclaracao, "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

}  // namespace

void TkvoGNOTACollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterGNOTACollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoGNOTACollection>(kGNOTACollectionName);
}

// ---- log identifiers -----------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSGNOTA::ObterIdentificadorEnvio(const std::string& Xml) {
    return Valor(RemoveCData(Xml), "NumeroLote");
}

void TkvoEnviarLoteRPSGNOTA::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    TkvoEnviarLoteRPSAbrasf::ProcessarRetornoEnvio(RemoveCData(XmlEnvio), Resposta);
}

std::string TkvoConsultarLoteRpsGNOTA::ObterIdentificadorEnvio(const std::string& Xml) {
    return Valor(RemoveCData(Xml), "Protocolo");
}

std::string TkvoConsultarSituacaoLoteRpsGNOTA::ObterIdentificadorEnvio(const std::string& Xml) {
    return Valor(RemoveCData(Xml), "Protocolo");
}

std::string TkvoConsultarNFSePorRpsGNOTA::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string xml = CompactXmlText(SemDeclaracao(Xml));
    const std::string numero = Valor(xml, "Numero");
    // Number 15, series A and type 1 give "15-A-1"; without a series both dashes remain, as in
    // "15--1".
    return numero.empty() ? std::string() : numero + "-" + Valor(xml, "Serie") + "-" + Valor(xml, "Tipo");
}

std::string TkvoCancelarNFSeGNOTA::ObterIdentificadorEnvio(const std::string& Xml) {
    return Valor(SemDeclaracao(Xml), "Numero");
}

// ---- unified batch query and print link ------------------------------------------------------------

std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeGNOTA::ClassificarRetornoLote(const std::string& Xml) {
    std::string valor;
    // Invoices are looked for first, so an answer holding both an invoice number and an error list
    // counts as "4".
    if (TryGetXPathValue(Xml, ComandoNumeroNfse(), valor)) return {"LoteNotas", "4"};
    if (TryGetXPathValue(Xml, ComandoListaErrosConsulta(), valor)) return {"ListaErros", valor == "E92" ? "2" : "3"};
    return {"undefined", "1"};
}

void TkvoObterLinkImpressaoGNOTA::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = RemoveCData(Parametros().LoadParam("XML", true, ""));
    std::string id;
    // Malformed XML skips the lookup and ends in the same parameter error as a missing or empty
    // Id.
    if (IsWellFormedXml(xml)) {
        TkvoXPath documento;
        documento.SetXml(xml);
        if (documento.SelectSingleNode(ComandoLink())) id = documento.SelectedNode().GetAttribute("Id");
    }
    if (id.empty()) throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    // The setting is joined to the Id with nothing in between, so it has to end exactly where the
    // Id begins; the encoding covers the Id alone.
    SetResponse(ReadCityIniString(engine.ArquivoLocais(), engine.Cidade(), "LinkImpressao", "", engine.Ambiente()) +
                UrlEncode(id));
}

}  // namespace kvo::kvoGNOTACollection
