// The DSF30 collection ("DSF30"): the national-layout REST requests of the DSF provider, whose
// answers carry the invoice or the event packed in "nfseXmlGZipB64"/"eventoXmlGZipB64" and
// their errors in "erros" ("codigo", "mensagem"); the cancellation is always the national
// registration event, the unified send passes the signed DPS on as it is, and the RQ4
// generation takes one RPS, synchronously.
#pragma once

#include <string>

#include "framework/kvoGerarXMLPorRQ4.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"

namespace kvo::kvoDSF30Collection {

inline constexpr const char* kDSF30CollectionName = "DSF30";

class TkvoDSF30Collection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoDSF30Collection)

protected:
    void RegisterItems() override;
};

// The provider's answer builder: Tipo "NFSe" (root "DPSRetorno") or "EVENTO" ("EventoRetorno").
// The answer is always read as JSON; every failure raises EkvoNFSeException "Ocorreu um erro
// inesperado ao obter o XML de Resposta. %s".
class TkvoNFSeDSF30Item : public TkvoNFSeNacionalItem {
public:
    static TkvoNFSeDSF30Item& Instancia();

    std::string MontarRespostaNacional(TkvoCustomNFSe& Engine, const std::string& Resposta,
                                       const std::string& Tipo) override;
};

class TkvoEnviarDpsDSF30 : public TkvoEnviarDPSNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviarDpsDSF30)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoNFSeDSF30Item::Instancia(); }
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// The national registration event, posted to the cancel address + ["/" + key] + "/eventos".
class TkvoCancelarNFSeDSF30 : public TkvoCancelarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeDSF30)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoNFSeDSF30Item::Instancia(); }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoConsultarNFSeDSF30 : public TkvoConsultarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeDSF30)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoNFSeDSF30Item::Instancia(); }
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoConsultarNFSePorRpsDSF30 : public TkvoConsultarNFSePorRpsNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsDSF30)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoNFSeDSF30Item::Instancia(); }
    std::string MontarRespostaConsulta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoConsultarLoteRpsDSF30 : public TkvoConsultarLoteRpsNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsDSF30)
};

// The signed DPS goes to "EnviarLoteRPS" as it is: no batch validation, escaping or template.
class TkvoEnviar_ProxyNFSeDSF30 : public TkvoEnviar_ProxyNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeDSF30)

    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// One RPS per file, synchronous generation only (the engine's mapping becomes the synchronous
// one).
class TkvoGerarXMLPorRQ4_ProxyNFSeDSF30 : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeDSF30)

protected:
    void CarregarParametros(TkvoCustomNFSe* Visitor) override;
    void TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) override;
};

void RegisterDSF30Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoDSF30Collection
