// The SigIss20 collection ("SigIss20"): an ABRASF 2.x service that takes batches synchronously
// only. It signs with the batch-signing family, repairs the synchronous answer when the escaped
// response does not end where the SOAP result does, delimits the generated RPS, finds the RPS of
// the print register by CNPJ, number and series, and takes the print link from LinkNota.
#pragma once

#include <string>

#include "collections/abrasf2/kvoAbaseCollection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoSigIss20Collection {

inline constexpr const char* kSigIss20CollectionName = "SigIss20";

class TkvoSigIss20Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSigIss20Collection)

protected:
    void RegisterItems() override;
};

// The answer's escaped text after the first escaped "</EnviarLoteRpsResposta>", up to the end of
// the SOAP result, moved in front of the escaped "</Correcao>" that comes before it. Only an
// answer that holds all three markers in that order is changed; any other comes back as it was.
std::string CorrigirRespostaSincronaSigIss20(const std::string& aResposta);

// Abase's send, with "EnvioSincrono" = "true" naming the service "EnviarLoteRpsSincronoRequest"
// (the synchronous operation kind of the 2.x base); the sent XML's declarations go before its
// pointer-file keys are read.
class TkvoEnviarLoteRPSSigIss20 : public kvoAbaseCollection::TkvoEnviarLoteRPSAbase {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSigIss20)

    std::string RetornaNomeServico() const override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
};

class TkvoAssinarXmlEnvioSigIss20 : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioSigIss20)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override { return {}; }
};
class TkvoAssinar_ProxyNFSe_SignerX_SigIss20 : public TkvoAssinarXmlEnvioSigIss20 {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_SigIss20)
};

// Abase's: the 2.x request; the answer without CDATA markers and XML declaration.
class TkvoConsultarNFSePorRpsSigIss20 : public kvoAbaseCollection::TkvoConsultarNFSePorRpsAbase {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsSigIss20)
};

class TkvoConsultarNFSeSigIss20 : public TkvoRecusaAoExecutar<TkvoConsultarNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeSigIss20)
};

// Abase's cancellation with the municipality code of the parameter, else the city's (the Extras
// are not read), signed by the 2.x base.
class TkvoCancelarNFSeSigIss20 : public kvoAbaseCollection::TkvoCancelarNFSeAbase {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSigIss20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string AssinarCancelamento(TkvoCustomNFSe& Visitor, const std::string& Xml) override {
        return TkvoCancelarNFSeAbrasf22::AssinarCancelamento(Visitor, Xml);
    }
};

class TkvoExtractEscapedContentSigIss20 : public TkvoExtractEscapedContentAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentSigIss20)
};

// The RPS of the send log selected by CNPJ, number and series (the type takes no part).
class TkvoGerarRegisterXmlNFSeSigIss20 : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeSigIss20)

    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero, const std::string& Serie,
                                       const std::string& Tipo, const std::string& Cnpj) override;
    std::string ComandoSelecaoRpsChave() const override;
};

// LinkNota, read from the XML or, in a text that is no XML, from the tag; "&amp;" as "&".
class TkvoObterLinkImpressaoSigIss20 : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoSigIss20)

    std::string ExtrairLink(const std::string& Xml) override;
    std::string ComandoLink() const override { return R"(//*[local-name()="LinkNota"])"; }
    std::string NomeTagLink() const override { return "LinkNota"; }
};

// Extras "EnvioSincrono" (trimmed) must be "true": the synchronous mapping; the RPS delimited by
// the Extras "Delimitador".
class TkvoGerarXMLPorRQ4_ProxyNFSeSigIss20 : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSigIss20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

class TkvoConsultarLote_ProxyNFSeSigIss20
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSigIss20)
};

class TkvoEnviar_ProxyNFSeSigIss20
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSigIss20)
};

// The answer without its XML declaration and repaired before the base reads it.
class TkvoEnviarSincrono_ProxyNFSeSigIss20 : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSigIss20)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;
};

class TkvoCancelarNota_ProxyNFSeSigIss20 : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeSigIss20)

    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
};

void RegisterSigIss20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSigIss20Collection
