// The SysIssOnline collection ("SysIssOnline"): an ABRASF 2.x service that takes batches
// synchronously only, under one fixed SOAP action; the batch is signed on its LoteRps, the
// cancellation goes unsigned and the print link is the invoice's URL element. Its table is the
// ABRASF 2.x one with fifteen rows on top.
#pragma once

#include <string>

#include "collections/abrasf2/kvoDesenvolveCollection.h"
#include "collections/abrasf2/kvoSH3Collection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoSysIssOnlineCollection {

inline constexpr const char* kSysIssOnlineCollectionName = "SysIssOnline";

class TkvoSysIssOnlineCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSysIssOnlineCollection)

protected:
    void RegisterItems() override;
};

class TkvoEnviarLoteRPSSysIssOnline : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSysIssOnline)

    std::string RetornaSoapActionName() const override { return "wsaction/AWS.ENVIARLOTERPSSINCRONO"; }
};

// The 2.x cancellation without its signature.
class TkvoCancelarNFSeSysIssOnline : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSysIssOnline)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

class TkvoRetornaStringQuebraDeLinhaSysIssOnline : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaSysIssOnline)

protected:
    std::string ObterStringQuebraDeLinha() override { return "&#xD;"; }
};

// The invoice's URL element, with "&amp;" undone and blanks removed.
class TkvoObterLinkImpressaoSysIssOnline : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoSysIssOnline)

    std::string ExtrairLink(const std::string& Xml) override;
    std::string ComandoLink() const override { return R"(//*[local-name()="URL"])"; }
    std::string NomeTagLink() const override { return "URL"; }
};

// Only the batch is signed, accents kept: on LoteRps by its IdTag attribute ("L1" added when
// it has none) while the city uses the batch Id, else over the whole document. With the
// city's batch signature off the corrected batch comes back unsigned.
class TkvoAssinarXmlEnvioSysIssOnline : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioSysIssOnline)

    std::string AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, std::string aXml);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoGerarXMLPorRQ4_SysIssOnline : public kvoSH3Collection::TkvoGerarXMLPorRQ4_SH3 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_SysIssOnline)
};

class TkvoCorrigeCaracteresXmlSysIssOnline : public kvoSH3Collection::TkvoCorrigeCaracteresXmlSH3 {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlSysIssOnline)
};

class TkvoEnviar_ProxyNFSeSysIssOnline
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                             "Envio Assíncrono de NFS-e não disponível para o padrão SysIssOnline.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSysIssOnline)
};

class TkvoConsultarNota_ProxyNFSeSysIssOnline
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeSysIssOnline)
};

class TkvoConsultarLote_ProxyNFSeSysIssOnline
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSysIssOnline)
};

// Failures read from ListaMensagemRetorno.
class TkvoCancelarNota_ProxyNFSeSysIssOnline : public kvoDesenvolveCollection::TkvoCancelarNota_ProxyNFSeDesenvolve {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeSysIssOnline)
};

class TkvoGerarXMLPorRQ4_ProxyNFSeSysIssOnline
    : public TkvoGerarXMLSomenteSincrono<TkvoRecusa<
          EkvoNFSeOperacaoIndisponivelException,
          "Geração de Xml Assíncrono não suportado para SysIssOnline, utilize o modo Síncrono.">> {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSysIssOnline)
};

// A repeated RPS number refused before the post; the batch always goes escaped.
class TkvoEnviarSincrono_ProxyNFSeSysIssOnline : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSysIssOnline)

    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// Registers TkvoSysIssOnlineCollection under kSysIssOnlineCollectionName.
void RegisterSysIssOnlineCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSysIssOnlineCollection
