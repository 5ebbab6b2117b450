// The EL20 collection ("EL20"): an ABRASF 2.x service that, like SH3's, takes batches
// synchronously only. Nothing is signed, accents are removed from the whole batch request, and
// the print link is built from the NFS-e XML and city settings, optionally with a client id
// obtained from the provider first. The unified note and batch queries are not offered.
#pragma once

#include <string>

#include "collections/abrasf2/kvoSH3Collection.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoEL20Collection {

inline constexpr const char* kEL20CollectionName = "EL20";

class TkvoEL20Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoEL20Collection)

protected:
    void RegisterItems() override;
};

// SH3's synchronous action; the "XML" (optional) with its accents removed, enveloped.
class TkvoEnviarLoteRPSEL20 : public kvoSH3Collection::TkvoEnviarLoteRPSSH3 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSEL20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// "CancelarNfseEnvio.xml" with five values — number, CPF/CNPJ fragment, registration,
// municipality code, code ("0" becomes the default code) — unsigned, inside
// "CancelarNfse.xml"; SH3's request identifier.
class TkvoCancelarNFSeEL20 : public kvoSH3Collection::TkvoCancelarNFSeSH3 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeEL20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// SH3's register; the RPS of the send log, given or found, goes through the register's
// line-break rule too.
class TkvoGerarRegisterXmlNFSeEL20 : public kvoSH3Collection::TkvoGerarRegisterXmlNFSeSH3 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeEL20)

    std::string TratarRpsDoLog(TkvoCustomNFSe& Visitor, const std::string& Rps) override {
        return PrepararXmlRegistro(Visitor, Rps);
    }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Embedded XML unwrapped, then "&amp;" and bare "&" both written "&amp;".
class TkvoCorrigeCaracteresXmlEL20 : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlEL20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Nothing is signed: "XML" (required) comes back unchanged.
class TkvoAssinarXMLEL20 : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLEL20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeEL20
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                             "Envio Assíncrono de NFS-e não disponível para o padrão EL20">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeEL20)
};

class TkvoConsultarNota_ProxyNFSeEL20
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeEL20)
};

class TkvoConsultarLote_ProxyNFSeEL20
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeEL20)
};

// SH3's failure XPaths, in the base order and without header cleaning.
class TkvoCancelarNota_ProxyNFSeEL20 : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeEL20)

    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
};

class TkvoGerarXMLPorRQ4_ProxyNFSeEL20
    : public TkvoGerarXMLSomenteSincrono<TkvoRecusa<
          EkvoNFSeOperacaoIndisponivelException,
          "Geração de Xml Assíncrono não suportado para EL20, utilize o modo Síncrono.">> {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeEL20)
};

class TkvoEnviarSincrono_ProxyNFSeEL20 : public TkvoEnviarSincronoSemRpsRepetido {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeEL20)
};

// "XML" (required) -> MontarLinkNfse.
class TkvoGerarLinkNfse : public TkvoCollectionUtils {
public:
    KVO_CLASS_NAME(TkvoGerarLinkNfse)

    // The client id the provider's print service gives at aEndereco (a GET answering JSON with
    // "idCliente", else "id"); raises EkvoNFSeException when the answer has neither.
    static std::string ObterIdClienteImpressao(TkvoCustomNFSe& aVisitor, const std::string& aEndereco);
    // The print link of the NFS-e in aXml: the city's LinkImpressao filled with the client id,
    // the masked CNPJ and the verification code when the city sets LinkImpressaoAuth; else
    // with the CNPJ and the invoice's Id (its verification code when the city sets
    // ImpressaoLinkTipoVerificacao). Each value is URL-encoded; the link is trimmed.
    static std::string MontarLinkNfse(const std::string& aXml, TkvoCustomNFSe& aVisitor);

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoEL20Collection under kEL20CollectionName.
void RegisterEL20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoEL20Collection
