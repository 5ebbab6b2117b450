// The SIM collection ("SIM"): invoices go out as ABRASF 2.x batches over SOAP (the 2.1 send),
// while the batch query asks a REST address for the DPS of a protocol and the cancellation sends
// a national cancellation event inside the provider's own SOAP envelope. A send answer's
// authentication block is copied into its invoice. Its own table, not the 2.x one.
#pragma once

#include <string>

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfProxyConsultas.h"

namespace kvo::kvoSIMCollection {

inline constexpr const char* kSIMCollectionName = "SIM";

class TkvoSIMCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSIMCollection)

protected:
    void RegisterItems() override;
};

// The NFS-e number inside a 50-digit national access key: its 13 digits from position 24
// without leading zeros ("0" when all are). Any other key raises EkvoNFSeException.
std::string ObterNDFSe(const std::string& aChave);

// The national cancellation event (pedido within evento) of the access key aChave, with the
// XML declaration left to the caller: "CancelarNfse.xml" (code, motive) inside "PedRegEvento.xml".
// Every failure raises EkvoNFSeException with its message.
std::string MontarEventoCancelamento(TkvoCustomNFSe& aEngine, const std::string& aChave, const std::string& aMotivo,
                                     const std::string& aCodigo);

// The address of the DPS batch query: the servers file's "NFSeConsultarDps" when it differs from
// the invoice query's, else the query-by-RPS address, with "/nfse" made "/dps" and
// "ConsultarNFSe" "ConsultarDPS" when it names no "/dps", without trailing separators.
std::string ObterEnderecoConsultaDps(TkvoCustomNFSe& aEngine);

// An answer whose text names no authentication block goes on exactly as received; otherwise,
// entities undone (when escaped) and XML declarations removed, the block is copied into the
// invoice before its closing tag and the text compacted.
std::string DecodificarRespostaEnvioSIM(const std::string& aResposta);

class TkvoConsultarLoteRpsSIM : public TkvoConsultarLoteRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsSIM)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// The 2.1 send; its answer decoded by DecodificarRespostaEnvioSIM instead of the engine's.
class TkvoEnviarSincronoNFSeSim : public kvoAbrasf21Collection::TkvoEnviarLoteRPSAbrasf21 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincronoNFSeSim)

    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// Parameters of the 2.x cancellation and "MotivoCancelamento" (the default motive when blank):
// the national cancellation event of the access key "NumeroNFSe" in "EnvioCancelamento.xml",
// inside "envelope_soap_sim.xml"; not signed.
class TkvoCancelarNFSeSim : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSim)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;

protected:
    void RegisterParams() override;
};

// "Numero-Serie-Tipo" of the request; empty without a number.
class TkvoConsultarNFSePorRPSSIM : public TkvoConsultarNFSePorRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPSSIM)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// The 2.x query of issued invoices over the last eleven months by default; logs named by the
// NumeroNfse of the request.
class TkvoConsultarNFSeSim : public TkvoConsultarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeSim)

    std::string DataInicialPadrao() const override;
    std::string DataFinalPadrao() const override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string ComandoNumeroNfse() const { return R"(//*[local-name()="NumeroNfse"])"; }
};

// The 2.1 signer: both reference transforms in every signature.
class TkvoAssinarXmlSim : public kvoAbrasf21Collection::TkvoAssinarXMLAbrasf21 {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlSim)
};

// Parameters "Protocolo" (required) and "Extras": a GET of the DPS address + "/" + protocol,
// read as a generic national answer. Every failure is "Ocorreu um erro ao consultar lote: " and
// its message.
class TkvoConsultarLote_ProxyNFSeSim : public TkvoConsultarLote_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSim)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// An answer is an error answer only when its code stands inside a ListaMensagemRetorno.
class TkvoEnviarSincrono_ProxyNFSeSim : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSim)

    std::string ComandoListaErroEnvio() const override {
        return R"(//*[local-name()="ListaMensagemRetorno"]/*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])";
    }
};

void RegisterSIMCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSIMCollection
