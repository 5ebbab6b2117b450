// The DEISS collection ("DEISS"): an ABRASF 2.x service that takes batches synchronously only,
// answers with CDATA sections and UTF-8 declarations that are stripped, signs each RPS as
// "RPS_" + number, and substitutes an NFS-e ("SubstituirNFSe": the order, the RPS and the
// substitution element each signed). The unified synchronous send of an RPS document that names
// the NFS-e it replaces (a NumeroNfseSubstituida element) becomes that substitution. Its
// commands are the COPLAN provider's where the two services agree; the System collection
// builds on them.
#pragma once

#include <optional>
#include <string>

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/abrasf2/kvoCOPLANCollection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoDEISSCollection {

inline constexpr const char* kDEISSCollectionName = "DEISS";

class TkvoDEISSCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoDEISSCollection)

protected:
    void RegisterItems() override;
};

// The text (trimmed) of the NumeroNfseSubstituida element of the RPS document aXml; nullopt
// when it has no such element or is no XML. The element is read from the parsed document: the
// name inside a text (escaped markup included), an attribute or another name does not count.
std::optional<std::string> ObterNumeroNfseSubstituida(const std::string& aXml);
// aXml without its NumeroNfseSubstituida elements (which are not part of the request); a text
// without them, or that is no XML, comes back unchanged.
std::string RemoverNumeroNfseSubstituida(const std::string& aXml);

// The synchronous batch action whatever "EnvioSincrono" says, the CDATA markers stripped from
// the answer, the UTF-8 declaration removed before the protocol is looked for.
class TkvoEnviarLoteRPSDEISS : public kvoCOPLANCollection::TkvoEnviarLoteRPSCOPLAN {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSDEISS)
};

// The 2.x request; the answer without CDATA markers and UTF-8 declaration.
class TkvoConsultarNFSePorRpsDEISS : public kvoCOPLANCollection::TkvoConsultarNFSePorRpsCOPLAN {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsDEISS)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// "NumeroNFSe" as both ends of a one-number range ("ConsultarNfse.xml").
class TkvoConsultarNFSeDEISS : public kvoCOPLANCollection::TkvoConsultarNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeDEISS)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// The 2.x cancellation with code "0" sent as "2"; the answer without CDATA markers, UTF-8
// declaration and envelope.
class TkvoCancelarNFSeDEISS : public kvoCOPLANCollection::TkvoCancelarNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeDEISS)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string CodigoCancelamentoPadrao() const override { return "2"; }
};

// The batch-signing family: each InfDeclaracaoPrestacaoServico as "RPS_" + number, then the
// LoteRps under its Id ("L1" when it has none); accents removed as the engine's switch says.
class TkvoAssinarXmlEnvioDEISS : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioDEISS)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override {
        TkvoConfigAssinaturaLote cfg;
        cfg.RemoverAcentosDoMotor = true;
        return cfg;
    }
};

// The same command under the unified alias, with the same parameters ("XML", "Extras").
class TkvoAssinar_ProxyNFSe_SignerX_CamacariBA : public TkvoAssinarXmlEnvioDEISS {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_CamacariBA)
};

// Extras "EnvioSincrono=true" chooses the synchronous mapping file, anything else "Mapping.txt".
class TkvoGerarXMLPorRQ4_ProxyNFSeDEISS : public kvoCOPLANCollection::TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeDEISS)
};

class TkvoConsultarLote_ProxyNFSeDEISS
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeDEISS)
};

// The "XML" parameter unchanged: nothing is unescaped.
class TkvoExtractEscapedContentDEISS : public TkvoExtractEscapedContentAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentDEISS)
};

// The base query by RPS: number, series and type passed on, the Extras not.
class TkvoConsultarNFSePorRPS_ProxyNFSeDEISS : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeDEISS)
};

class TkvoEnviar_ProxyNFSeDEISS
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeDEISS)
};

// An RPS document with a NumeroNfseSubstituida element goes out as "SubstituirNFSe" of that
// NFS-e; anything else as the 2.x synchronous send. The answer is read without its UTF-8
// declaration.
class TkvoEnviarSincrono_ProxyNFSeDEISS : public kvoCOPLANCollection::TkvoEnviarSincrono_ProxyNFSeCoplan {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeDEISS)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// A failure is a ListaMensagemRetorno; its reason the answer's Mensagem.
class TkvoCancelarNota_ProxyNFSeDEISS : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeDEISS)

    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
};

// The substitution: "XML", "NumeroNFSe" (required), "CodigoCancelamento" ("1" when empty); the
// municipality is the city's and the provider goes in by the engine's CNPJ. The RPS is taken
// without its NumeroNfseSubstituida; the order is signed (C1), then the RPS under its Id (built
// as "RPS_" + its identification when it has none), then SubstituicaoNfse (S1).
class TkvoSubstituirNFSeDEISS : public kvoAbrasf21Collection::TkvoSubstituirNFSeAbrasf21 {
public:
    KVO_CLASS_NAME(TkvoSubstituirNFSeDEISS)

    std::string RetornaSoapActionName() const override { return "SubstituirNfse"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The number of the NFS-e substituted.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    virtual std::string AssinarSubstituicao(TkvoCustomNFSe& Visitor, const std::string& Xml);

protected:
    void RegisterParams() override;
};

// Registers TkvoDEISSCollection under kDEISSCollectionName.
void RegisterDEISSCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoDEISSCollection
