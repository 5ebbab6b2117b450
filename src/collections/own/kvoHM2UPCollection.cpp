/*
 * Builds the HM2UP command table on top of the upload-only base: one correction command is added
 * and both signing aliases are replaced, one of them by a class that adjusts the signer.
 */
#include "collections/own/kvoHM2UPCollection.h"

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAbrasfEnvioLote.h"

namespace kvo::kvoHM2UPCollection {

namespace {

constexpr TkvoLinhaComando kTabela[] = {
    Adiciona<TkvoCorrigeXmlAbrasf>("CorrigirXml"),
    Substitui<TkvoAssinarXMLAbrasf>("AssinarXML"),
    Substitui<TkvoAssinar_ProxyNFSeHM2UP>("AssinarXML_ViaProxy"),
};

}  // namespace

void TkvoHM2UPCollection::RegisterItems() {
    TkvoAbrasfRemessaCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void TkvoAssinar_ProxyNFSeHM2UP::ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) {
    // Calls the TkvoAssinarXML setup by name; the two setters follow it so that their values are
    // the ones that stand.
    TkvoAssinarXML::ConfigurarAssinador(Signer, Visitor);
    Signer.SetTransformacoesPermitidas(tpAmbas);
    Signer.SetRemoverAcentos(false);
}

void RegisterHM2UPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoHM2UPCollection>(kHM2UPCollectionName);
}

}  // namespace kvo::kvoHM2UPCollection
