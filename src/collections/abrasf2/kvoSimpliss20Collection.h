// The Simpliss20 collection ("Simpliss20"): an ABRASF 2.x service, the requests inside
// nfseDadosMsg, with the asynchronous flow only: batch send and batch query, query by RPS,
// cancellation, the query of services provided in the provider's own shape and the print link
// (the invoice's UrlNota). The synchronous send and the note query of the unified API refuse.
#pragma once

#include <string>
#include <utility>

#include "collections/abrasf2/kvoEmbrasCollection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoSimpliss20Collection {

inline constexpr const char* kSimpliss20CollectionName = "Simpliss20";

class TkvoSimpliss20Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSimpliss20Collection)

protected:
    void RegisterItems() override;
};

// The document fragment of the query of services provided: "Cnpj.xml" when the document
// without its mask has 14 characters, "Cpf.xml" with 11 (filled with the document as written),
// "" otherwise.
std::string FragmentoDocumento(TkvoCustomNFSe& Visitor, const std::string& aDocumento);

class TkvoConsultarNFSePorRpsSimpliss20 : public kvoEmbrasCollection::TkvoConsultarNFSePorRpsEmbras {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsSimpliss20)
};

// Code "0" is sent as "2"; the log identifier is read from nfseDadosMsg.
class TkvoCancelarNFSeSimpliss20 : public kvoEmbrasCollection::TkvoCancelarNFSeEmbras {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSimpliss20)

    std::string CodigoCancelamentoPadrao() const override { return "2"; }
};

// The city's StringQuebraDeLinha, else "&#xd;".
class TkvoRetornaStringQuebraDeLinhaSimpliss20 : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaSimpliss20)

protected:
    std::string ObterStringQuebraDeLinha() override { return "&#xd;"; }
};

// Parameters "TomadorCPFCNPJ", "TomadorIM", "DataInicial", "DataFinal", "Pagina" (all
// optional). "ConsultarNotasPrestadas.xml" with prestador document and registration (the
// taker's when the component has no CNPJ), the competence period, taker document and
// registration and the page, inside "envelope_soapPrestadas.xml". Build failures are raised as
// EkvoNFSeException.
class TkvoConsultarNFSeServicoPrestado : public TkvoConsultarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeServicoPrestado)

    std::string RetornaNomeServico() const override { return "ConsultarNFSeServicoPrestado"; }
    std::string RetornaSoapActionName() const override { return "ConsultarNfseServicoPrestado"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    TkvoServicoNfse RetornaTipoServico() const override { return ssnOther; }

protected:
    void RegisterParams() override;
};

// The ABRASF escaped-content extraction, then its first "&#xD;" removed.
class TkvoExtractEscapedContentSimpliss20 : public TkvoExtractEscapedContentAbrasf {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentSimpliss20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The batch-signing family with the accents kept and the RPS Ids as given.
class TkvoAssinarXMLSimpliss20 : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLSimpliss20)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override {
        TkvoConfigAssinaturaLote cfg;
        cfg.RemoverAcentos = false;
        cfg.RegerarIdsRps = false;
        return cfg;
    }
};

class TkvoGerarXMLPorRQ4_ProxyNFSeSimpliss20 : public kvoEmbrasCollection::TkvoGerarXMLPorRQ4_ProxyNFSeEmbras {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSimpliss20)
};

class TkvoConsultarNota_ProxyNFSeSimpliss20
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Consulta de NFSe não disponível para o padrão Simpliss20.">> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeSimpliss20)
};

class TkvoEnviarSincrono_ProxyNFSeSimpliss20
    : public TkvoRecusaAoExecutar<TkvoEnviarSincrono_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Síncrono de NFS-e não disponível para este padrão.">> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSimpliss20)
};

// The unified batch query with the provider's situations: error "E178" (batch still being
// processed) and the service's own processing fault give "2".
class TkvoConsultarLote_ProxyNFSeSimpliss20 : public TkvoConsultarLote_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSimpliss20)

    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

// The invoice's UrlNota, read from an answer that may carry it in a SOAP body, in CDATA or
// escaped.
class TkvoObterLinkImpressaoSimpliss20 : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoSimpliss20)

    std::string ExtrairLink(const std::string& Xml) override;
    std::string ComandoLink() const override { return R"(//*[local-name()="UrlNota"])"; }
    std::string NomeTagLink() const override { return "UrlNota"; }
};

// Registers TkvoSimpliss20Collection under kSimpliss20CollectionName.
void RegisterSimpliss20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSimpliss20Collection
