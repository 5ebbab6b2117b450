// The TinusUP collection ("TinusUP"): Tinus cities that take no web-service call. The batch is
// signed with the Tinus signing commands (both signing aliases) and imported by the taxpayer on
// the city's portal; only the RPS prints, and texts break lines with CR LF.
#pragma once

#include <string>

#include "engine/kvoAssinarXML.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAbrasfRemessaCollection.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo::kvoTinusUPCollection {

inline constexpr const char* kTinusUPCollectionName = "TinusUP";

class TkvoTinusUPCollection : public TkvoAbrasfRemessaCollection {
public:
    KVO_CLASS_NAME(TkvoTinusUPCollection)

protected:
    void RegisterItems() override;
};

// The Tinus signing of a built batch: every InfDeclaracaoPrestacaoServico by its Id (or id)
// attribute, both transforms allowed, no additional key data.
class TkvoAssinarXmlEnvioTinus : public TkvoAssinar_ProxyNFSe_SignerX {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioTinus)

    void ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) override;
    TkvoSignType TipoAssinaturaRPS() const override { return taInfDeclaracaoPrestacaoServico; }
    std::string ComandoGetIdxPath() const override;
};

class TkvoAssinar_ProxyNFSeTinus : public TkvoAssinarXmlEnvioTinus {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSeTinus)
};

// RPS mode as the ABRASF 1.0 register; NFS-e mode refuses.
class TkvoGerarRegisterXmlNFSeTinusUP : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeTinusUP)

    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override;
};

// The city's StringQuebraDeLinha when set, else CR LF.
class TkvoRetornaStringQuebraDeLinhaTinusUP : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaTinusUP)

protected:
    std::string ObterStringQuebraDeLinha() override { return "\r\n"; }
};

// "XML" with the attribute name id turned into Id (the text ` id="` only, so no other name is
// touched).
class TkvoCorrigeXmlTinusUP : public TkvoCorrigeXmlAbrasf {
public:
    KVO_CLASS_NAME(TkvoCorrigeXmlTinusUP)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoTinusUPCollection under kTinusUPCollectionName.
void RegisterTinusUPCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoTinusUPCollection
