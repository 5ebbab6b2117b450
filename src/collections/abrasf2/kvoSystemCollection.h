// The System collection ("System"): the DEISS provider's commands with its own service names
// and SOAP actions, a batch signer that also signs a request of one RPS without a batch element,
// a substitution signed through the collection's batch signer and reached by the unified
// synchronous send when the Extras name the NFS-e to substitute, and a print register that
// reads the signed RPS from the logged send.
#pragma once

#include <string>

#include "collections/abrasf2/kvoAbrasf21Collection.h"
#include "collections/abrasf2/kvoDEISSCollection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoSystemCollection {

inline constexpr const char* kSystemCollectionName = "System";

class TkvoSystemCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSystemCollection)

protected:
    void RegisterItems() override;
};

// The service "EnviarLoteRpsSincronoRequest" when "EnvioSincrono" is "true", no SOAP action of
// its own; the request's CDATA markers and UTF-8 declarations (either quotes) are removed before
// its RPS list gives the pointer files.
class TkvoEnviarLoteRPSSystem : public kvoDEISSCollection::TkvoEnviarLoteRPSDEISS {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSystem)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override { return {}; }
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
};

class TkvoConsultarNFSePorRpsSystem : public kvoDEISSCollection::TkvoConsultarNFSePorRpsDEISS {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsSystem)
};

class TkvoConsultarNFSeSystem : public kvoDEISSCollection::TkvoConsultarNFSeDEISS {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeSystem)
};

class TkvoCancelarNFSeSystem : public kvoDEISSCollection::TkvoCancelarNFSeDEISS {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSystem)
};

// The batch-signing family; a request without LoteRps but with its one RPS (a substitution)
// has that RPS signed under its own Id by the batch step, unless the RPS step already signed it.
class TkvoAssinarXmlEnvioSystem : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioSystem)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override {
        TkvoConfigAssinaturaLote cfg;
        cfg.RemoverAcentosDoMotor = true;
        cfg.RpsSemLote = true;
        return cfg;
    }
};

class TkvoAssinar_ProxyNFSe_SignerX_System : public TkvoAssinarXmlEnvioSystem {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_System)
};

class TkvoGerarXMLPorRQ4_ProxyNFSeSystem : public kvoDEISSCollection::TkvoGerarXMLPorRQ4_ProxyNFSeDEISS {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSystem)
};

class TkvoConsultarLote_ProxyNFSeSystem
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSystem)
};

class TkvoExtractEscapedContentSystem : public kvoDEISSCollection::TkvoExtractEscapedContentDEISS {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentSystem)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeSystem
    : public TkvoRecusaAoExecutar<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeSystem)
};

class TkvoEnviar_ProxyNFSeSystem
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSystem)
};

// Extras with an entry "NumeroNFSe" make the send the substitution of that NFS-e (a blank
// number is refused with the substitution's message); anything else goes as the 2.x synchronous
// send. An answer with error codes but also an issued NFS-e (CompNfse) is a success.
class TkvoEnviarSincrono_ProxyNFSeSystem : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSystem)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoCancelarNota_ProxyNFSeSystem : public kvoDEISSCollection::TkvoCancelarNota_ProxyNFSeDEISS {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeSystem)
};

// The 2.1 substitution ("XML", "NumeroNFSe", "CodigoCancelamento" "1", "CodigoMunicipioIBGE"
// the city's, and "Extras", not read) with the prestador's document fragment; the order is
// signed (C1) and the whole text then goes through "AssinarXML_ViaProxy". An RPS that came
// signed loses that signature when the signer signs it again.
class TkvoSubstituirNFSeSystem : public kvoAbrasf21Collection::TkvoSubstituirNFSeAbrasf21 {
public:
    KVO_CLASS_NAME(TkvoSubstituirNFSeSystem)

    // The outer Rps element, with the signature it may carry.
    const char* ComandoRps() const override;
    std::string DocumentoPrestador(TkvoCustomNFSe& Visitor) override { return FragmentoCpfCnpj(Visitor); }
    std::string TratarRps(TkvoCustomNFSe& Visitor, const std::string& Rps) override;
    // The number of the substitute RPS.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// The 2.x register with the RPS taken from the logged send as its outer Rps element (with its
// signature), the log read without CDATA markers and UTF-8 declarations.
class TkvoGerarRegisterXmlNFSeSystem : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeSystem)

    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero, const std::string& Serie,
                                       const std::string& Tipo, const std::string& Cnpj) override;
    std::string ComandoSelecaoRpsChave() const override;
};

// Registers TkvoSystemCollection under kSystemCollectionName.
void RegisterSystemCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSystemCollection
