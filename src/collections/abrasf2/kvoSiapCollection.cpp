#include "collections/abrasf2/kvoSiapCollection.h"

#include <array>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoSiapCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoCancelarNFSeSiap>("CancelarNFSe"),
    Substitui<TkvoConsultarLoteRpsSiap>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarSituacaoLoteRpsSiap>("ConsultarSituacaoLoteRPS"),
    Substitui<TkvoConsultarNFSeSiap>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsSiap>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNotasTomadasSiap>("ConsultarNotasTomadas"),
    Substitui<TkvoAssinarXMLSiap>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSiap>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeSiap>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSiap>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeSiap>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeSiap>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeSiap>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeSiap>("CancelarNota_ViaProxy"),
    Substitui<TkvoConsultarNotasTomadas_ProxyNFSeSiap>("ConsultarNotasTomadas_ViaProxy"),
};

constexpr const char* kComandoIdRps = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@Id|)"
                                      R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@id)";

constexpr const char* kFalhaServidor = "O servidor não pôde processar a solicitação.";

// The plain batch root written without attributes moved to the provider's prefixed element, the
// ABRASF namespace as its default. The prefix is declared on the element itself so the batch
// stays well-formed XML. The closing tag follows its opening only: a root with attributes keeps
// its name at both ends, so the document is never left with mismatched tags. A batch already
// moved comes back unchanged.
std::string MoverParaRaizProvedor(std::string aXml) {
    if (aXml.find("<EnviarLoteRpsSincronoEnvio>") == std::string::npos) return aXml;
    const std::string abertura = std::string("<san:Enviarloterpssincronoenvio xmlns=\"") +
                                 "http://www.abrasf.org.br/nfse.xsd\" xmlns:san=\"http://www.abrasf.org.br/nfse.xsd\">";
    aXml = rtl::StringReplace(aXml, "<EnviarLoteRpsSincronoEnvio>", abertura, rtl::rfReplaceAll);
    return rtl::StringReplace(aXml, "</EnviarLoteRpsSincronoEnvio>", "</san:Enviarloterpssincronoenvio>",
                              rtl::rfReplaceAll);
}

}  // namespace

void TkvoSiapCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSiapCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSiapCollection>(kSiapCollectionName);
}

// ---- batch query -----------------------------------------------------------------------------

std::string TkvoConsultarLoteRpsSiap::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string xml = Xml;
    for (const char* prefixo : {"san:", "nfse:"}) {
        xml = rtl::StringReplace(xml, std::string("<") + prefixo, "<", rtl::rfReplaceAll);
        xml = rtl::StringReplace(xml, std::string("</") + prefixo, "</", rtl::rfReplaceAll);
    }
    // A request that does not parse once its prefixes are gone raises here.
    const xml::Document documento(xml);
    const xml::NodeList nos = documento.SelectNodes(R"(//*[local-name()="Protocolo"])");
    return nos.Empty() ? std::string() : nos.Item(0).Text();
}

// ---- unified signing -------------------------------------------------------------------------

std::string TkvoAssinarXMLSiap::AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, std::string aXml) {
    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", aXml);
    corrigir.Execute(&Visitor);
    aXml = corrigir.Response();

    const TConfiguracoesWebService& ws = Visitor.ConfiguracoesWebService();
    if (!ws.GerarAssinaturaRps()) return aXml;
    if (ws.IdRpsAutomatico()) aXml = RegerarIdsRps(aXml, ws.IdTag());
    // Inclusive canonicalisation digests the namespaces in scope of each RPS: the RPS are signed
    // under the root they are posted with, so the move into the ABRASF namespace that the
    // synchronous send makes happens here first. An escaped batch goes out as it is signed.
    if (!ws.EscaparXml()) aXml = MoverParaRaizProvedor(aXml);
    std::vector<std::string> ids;
    {
        const xml::Document documento(aXml);
        for (const xml::Node& id : documento.SelectNodes(kComandoIdRps)) ids.push_back(id.Text());
    }
    // The city asked for the RPS signatures: a document without them never goes out unsigned.
    if (ids.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    // Every RPS in one parsed document, as the batch route signs them.
    return AssinarCada(Visitor, aXml, ElementoAssinaturaRps(), ids);
}

void TkvoAssinarXMLSiap::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    SetResponse(AssinarXmlEnvioLoteRps(engine, Parametros().LoadParam("XML", true, "")));
}

// ---- unified synchronous send ----------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeSiap::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    std::string xml = MoverParaRaizProvedor(ValidarLoteEnvio(Visitor, Xml));
    if (Visitor.ConfiguracoesWebService().EscaparXml()) xml = TkvoCustomNFSe::EscapeXml(Xml);
    return AplicarTemplateWSDL(Visitor, xml);
}

// ---- unified batch query ---------------------------------------------------------------------

std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeSiap::ClassificarRetornoLote(const std::string& Xml) {
    if (ExisteNoXml(Xml, ComandoNumeroNfse())) return {"LoteNotas", "4"};
    std::vector<std::string> codigos;
    try {
        const xml::Document documento(Xml);
        for (const xml::Node& no : documento.SelectNodes(ComandoListaErrosConsulta())) codigos.push_back(no.Text());
    } catch (const std::exception&) {
        // An answer that is no XML carries no code; the text rules below still apply.
    }
    for (const std::string& codigo : codigos)
        if (codigo == "E178") return {"ListaErros", "2"};
    if (!codigos.empty()) return {"ListaErros", "3"};
    if (Xml.find(kFalhaServidor) != std::string::npos) return {"ListaErros", "2"};
    return {"undefined", "1"};
}

}  // namespace kvo::kvoSiapCollection
