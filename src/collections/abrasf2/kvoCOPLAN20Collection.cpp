/*
 * Applies the DPS command table over the ABRASF 2.2 one and holds what differs from COPLAN in
 * code: batch signing, the service name of the send and the query by DPS identifier. Signing is
 * driven by a configuration that points back to RegerarIdsDps, so the Ids are rewritten by the
 * signing family and not by the send. The query builds its request from the command parameters and
 * the engine's provider data, and cleans the answer with COPLAN's SemCData.
 */
#include "collections/abrasf2/kvoCOPLAN20Collection.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoNacionalImpressao.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoCOPLAN20Collection {

namespace {

// An entry of the COPLAN table that is not repeated here, such as "Enviar_ViaProxy", is not taken
// over from it, because RegisterItems starts from the ABRASF 2.2 collection. The CamacariBA signer
// named here is this namespace's own class, which signs infDPS elements.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteDpsCOPLAN20>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioCOPLAN20>("AssinarXML"),
    Substitui<TkvoConsultarLoteDpsCOPLAN20>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarNFSePorDpsCOPLAN20>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeCOPLAN20>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeCOPLAN20>("CancelarNFSe"),
    Substitui<TkvoExtractEscapedContentCOPLAN20>("ExtractEscapedContent"),
    Substitui<TkvoGerarRegisterXmlNFSeNFSeNacional>("GerarRegisterXml"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_CamacariBA>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN20>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeCOPLAN20>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeCOPLAN20>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeCoplan20>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeCoplan20>("CancelarNota_ViaProxy"),
};

}  // namespace

void TkvoCOPLAN20Collection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterCOPLAN20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoCOPLAN20Collection>(kCOPLAN20CollectionName);
}

std::string RegerarIdsDps(const std::string& aXml, const std::string& aIdTag) {
    xml::Document documento(aXml);
    // Only a batch root is rewritten; any other document goes back as the very text received,
    // without a pass through the parser's output.
    if (!EhDocumentoDeLote(documento.DocumentElement().LocalName())) return aXml;
    // The n-th Dps that holds an infDPS: a Dps nested in another element of that name is not
    // counted twice.
    AtribuirIdsPorPosicao(documento, R"(//*[local-name()="infDPS"])",
                          R"((//*[local-name()="Dps"][*[local-name()="infDPS"]])[%d])"
                          R"(//*[local-name()="IdentificacaoDps"]//*[local-name()="Numero"])",
                          aIdTag);
    return GetRootElementXml(documento.Xml());
}

TkvoConfigAssinaturaLote TkvoAssinarXmlEnvioCOPLAN20::ConfigAssinatura() const {
    TkvoConfigAssinaturaLote cfg;
    // The three names belong together: the signed element, the path to its Id (either spelling of
    // the attribute) and the function that numbers it must all speak of infDPS.
    cfg.ElementoRps = "infDPS";
    cfg.ComandoIdRps = R"(//*[local-name()="infDPS"]/@Id|//*[local-name()="infDPS"]/@id)";
    cfg.RegerarIds = &RegerarIdsDps;
    cfg.ElementoLote = "LoteDps";
    return cfg;
}

std::string TkvoEnviarLoteDpsCOPLAN20::RetornaNomeServico() const {
    // The test ignores letter case; any value other than "true", a missing one included, gives an
    // empty service name.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true") ? "RecepcionarLoteDpsSincrono"
                                                                                   : std::string();
}

std::string TkvoConsultarNFSePorDpsCOPLAN20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    const std::string cnpj = NormalizeCnpj(Visitor.CNPJ());
    std::string id = numero;
    // With a seven-digit IBGE code the parts add up to 3 + 7 + 1 + 14 + 5 + 15 = 45 characters,
    // the same length that marks a ready-made identifier here.
    if (rtl::CodePointLength(numero) != 45)
        // A CPF is written in 14 digits, so the identifier keeps its 45 characters.
        id = "DPS" + Visitor.ObterCodigoIBGE() + (cnpj.size() == 14 ? "2" : "1") + ZeroPadLeft(cnpj, 14) +
             PadText(Parametros().LoadParam("SerieRPS", false, ""), 5, '0', true) + PadText(numero, 15, '0', true);
    // The provider is identified in the query whichever way the identifier came.
    const std::string documento = PreencherModelo(Visitor, Visitor.CNPJ().size() == 14 ? "Cnpj.xml" : "Cpf.xml",
                                                  {XmlEscape(cnpj)});
    const std::string inscricao = Visitor.InscricaoMunicipal();
    // The document fragment is already XML with its value escaped; escaping it again would turn
    // its tags into text.
    const std::string pedido = PreencherModelo(Visitor, RetornaNomeTemplate(), {XmlEscape(id), documento, XmlEscape(inscricao)});
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
}

std::string TkvoConsultarNFSePorDpsCOPLAN20::DecodificarResposta(TkvoCustomNFSe& Visitor,
                                                                 const std::string& Resposta) {
    return kvoCOPLANCollection::SemCData(TkvoConsultarNFSePorRpsAbrasf22::DecodificarResposta(Visitor, Resposta));
}

}  // namespace kvo::kvoCOPLAN20Collection
