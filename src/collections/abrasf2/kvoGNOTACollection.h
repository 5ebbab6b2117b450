// The GNOTA collection ("GNOTA"): an ABRASF 2.x service that takes batches asynchronously
// (the ABRASF 1.0 send), answers the batch status query and offers no NFS-e query nor the
// synchronous send. Each request names its logs by an identifier of its own; the batch is
// signed on LoteRps; the unified batch query reads code "E92" as a batch still in progress;
// the print link is built from InfNfse's Id.
#pragma once

#include <string>
#include <utility>

#include "collections/abrasf2/kvoSigCorpCollection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoGNOTACollection {

inline constexpr const char* kGNOTACollectionName = "GNOTA";

class TkvoGNOTACollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoGNOTACollection)

protected:
    void RegisterItems() override;
};

// Log identifier: the batch number; the pointer files read the sent batch with its CDATA
// markers removed.
class TkvoEnviarLoteRPSGNOTA : public TkvoEnviarLoteRPSAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSGNOTA)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
};

// Log identifier: the protocol.
class TkvoConsultarLoteRpsGNOTA : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsGNOTA)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

class TkvoConsultarSituacaoLoteRpsGNOTA : public TkvoConsultarSituacaoLoteRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarSituacaoLoteRpsGNOTA)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// Log identifier: number, series and type joined by "-"; empty without a number.
class TkvoConsultarNFSePorRpsGNOTA : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsGNOTA)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// Log identifier: the NFS-e number.
class TkvoCancelarNFSeGNOTA : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeGNOTA)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

struct TkvoConsultaIndisponivelGNOTA {
    static EkvoNFSeOperacaoIndisponivelException Excecao() {
        return EkvoNFSeOperacaoIndisponivelException("Consulta de NFS-e não disponível para este padrão");
    }
};

class TkvoConsultarNFSeGNOTA : public TkvoRecusaAoExecutar<TkvoConsultarNFSeAbrasf22, TkvoConsultaIndisponivelGNOTA> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeGNOTA)
};

// The batch signed with both reference transforms, accents kept (the engine's switch goes off
// for good).
class TkvoAssinarXMLGNOTA : public kvoSigCorpCollection::TkvoAssinarXMLSigCorp {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLGNOTA)
};

class TkvoEnviarSincrono_ProxyNFSeGNOTA
    : public TkvoRecusaAoExecutar<TkvoEnviarSincrono_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeEnvioSincronoInexistente,
                                             "Envio Síncrono de NFS-e não disponível para este padrão">> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeGNOTA)
};

class TkvoConsultarNota_ProxyNFSeGNOTA
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf22, TkvoConsultaIndisponivelGNOTA> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeGNOTA)
};

// LoteNotas "4" with an invoice number; ListaErros "2" for the code "E92" (batch still being
// processed), "3" for any other code; else undefined "1".
class TkvoConsultarLote_ProxyNFSeGNOTA : public TkvoConsultarLote_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeGNOTA)

    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

// The city's "LinkImpressao" followed by InfNfse's Id (percent-encoded).
class TkvoObterLinkImpressaoGNOTA : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoGNOTA)

    std::string ComandoLink() const override { return R"(//*[local-name()="InfNfse"])"; }
    std::string NomeTagLink() const override { return "InfNfse"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoGNOTACollection under kGNOTACollectionName.
void RegisterGNOTACollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoGNOTACollection
