/*
 * Sets up the TinusUP commands and implements those that differ from their bases. RegisterItems
 * loads the inherited table and then lays kTabela over it. The signing class chooses the signer
 * settings and the Ids to sign, the correction command brings the attribute name into one
 * spelling, and the print register refuses the NFS-e mode.
 */
#include "collections/own/kvoTinusUPCollection.h"

#include "collections/toolkit/kvoProviderToolkit.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoTinusUPCollection {

namespace {

constexpr TkvoLinhaComando kTabela[] = {
    Substitui<TkvoAssinarXmlEnvioTinus>("AssinarXML"),
    Adiciona<TkvoCorrigeCaracteresXmlAbrasf>("CorrigirCaracteresXml"),
    Substitui<TkvoGerarRegisterXmlNFSeTinusUP>("GerarRegisterXml"),
    Substitui<TkvoRetornaStringQuebraDeLinhaTinusUP>("RetornaStringQuebraDeLinha"),
    Adiciona<TkvoExtractEscapedContentAbrasf>("ExtractEscapedContent"),
    Substitui<TkvoAssinar_ProxyNFSeTinus>("AssinarXML_ViaProxy"),
    Substitui<TkvoCorrigeXmlTinusUP>("CorrigirXml"),
};

}  // namespace

void TkvoTinusUPCollection::RegisterItems() {
    TkvoAbrasfRemessaCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void TkvoAssinarXmlEnvioTinus::ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) {
    // The inherited setup runs first, so the transforms and additional data set below have the
    // last word.
    TkvoAssinar_ProxyNFSe_SignerX::ConfigurarAssinador(Signer, Visitor);
    Signer.SetTransformacoesPermitidas(tpAmbas);
    Signer.SetDadosAdicionais(daNenhum);
}

std::string TkvoAssinarXmlEnvioTinus::ComandoGetIdxPath() const {
    // The XPath union takes either spelling of the attribute, since XML names are case-sensitive.
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@Id|)"
           R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@id)";
}

std::string TkvoGerarRegisterXmlNFSeTinusUP::GerarRegisterXmlModoNfse(TkvoCustomNFSe& /*Visitor*/,
                                                                      const std::string& /*Xml*/,
                                                                      const std::string& /*RpsLogEnvio*/) {
    throw EkvoNFSeOperacaoIndisponivelException(
        "Impressão de NFSe não suportado para o padrão TinusUP, apenas impressão de RPS.");
}

void TkvoCorrigeXmlTinusUP::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Goes straight to TkvoXMLItem and not through the direct base TkvoCorrigeXmlAbrasf, so the
    // replacement below is the whole correction.
    TkvoXMLItem::InternalExecute(Visitor);
    SetResponse(rtl::StringReplace(Parametros().LoadParam("XML", true, ""), " id=\"", " Id=\"", rtl::rfReplaceAll));
}

void RegisterTinusUPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoTinusUPCollection>(kTinusUPCollectionName);
}

}  // namespace kvo::kvoTinusUPCollection
