// The SH3 collection ("SH3"): an ABRASF 2.x service that takes batches synchronously only and
// wraps part of its answers in a CDATA header (nfseCabecMsg). Its table is the ABRASF 2.x one
// with fourteen commands replaced; the Desenvolve and EL20 collections reuse several of them.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoSH3Collection {

inline constexpr const char* kSH3CollectionName = "SH3";

class TkvoSH3Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSH3Collection)

protected:
    void RegisterItems() override;
};

// A text holding "nfseCabecMsg" (letter case ignored) with its entities undone, its XML
// declarations removed and the CDATA section that opens <nfseCabecMsg> undone with both its
// markers, so the header is markup inside the element.
std::string LimparCabecalho(const std::string& aTexto);

// The synchronous batch action whatever "EnvioSincrono" says (the engine prefixes the city's
// SOAP namespace URI), so a one-RPS GerarNfse document is refused.
class TkvoEnviarLoteRPSSH3 : public TkvoEnvioSomenteLoteSincrono<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSH3)

    std::string RetornaSoapActionName() const override { return "RecepcionarLoteRpsSincrono"; }
};

// The identifier of the logged request: its first Numero, read with the CDATA markers removed.
class TkvoCancelarNFSeSH3 : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSH3)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

class TkvoConsultarNFSePorRpsSH3 : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsSH3)

    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// The city's StringQuebraDeLinha, else the two characters backslash and "n".
class TkvoRetornaStringQuebraDeLinhaSH3 : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaSH3)

protected:
    std::string ObterStringQuebraDeLinha() override { return "\\n"; }
};

// The ABRASF 1.0 register with the RPS read from the 2.x ListaRps layout and the CNPJ of the
// component; a doubled CompNfse wrapper is taken as one.
class TkvoGerarRegisterXmlNFSeSH3 : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeSH3)

    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override;
    std::string ComandoNodeRps() const override;
    std::string ComandoSelecaoRpsChave() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
    // The RPS found, without namespaces, as it goes into the register; unchanged here.
    virtual std::string TratarRpsDoLog(TkvoCustomNFSe& /*Visitor*/, const std::string& Rps) { return Rps; }
};

// The batch-signing family with the accents removed.
class TkvoAssinarXmlEnvioSH3 : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioSH3)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override { return {}; }
};

// The plain generation reads the mapping section "ENVIAR".
class TkvoGerarXMLPorRQ4_SH3 : public TkvoGerarXMLPorRQ4_Abrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_SH3)

protected:
    std::string RetornaSecaoConfiguracao() const override { return "ENVIAR"; }
};

// "&amp;" and bare "&" both become "&amp;"; embedded XML is not unwrapped.
class TkvoCorrigeCaracteresXmlSH3 : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlSH3)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeSH3
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                             "Envio Assíncrono de NFS-e não disponível para o padrão SH3">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSH3)
};

class TkvoConsultarNota_ProxyNFSeSH3
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeSH3)
};

class TkvoConsultarLote_ProxyNFSeSH3
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSH3)
};

// Failures read from ListaMensagemRetorno; the header is cleaned before the escaped content is
// extracted.
class TkvoCancelarNota_ProxyNFSeSH3 : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeSH3)

    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
    std::string TratarXmlCancelamento(const std::string& Xml) override { return LimparCabecalho(Xml); }
    std::string ExtrairXmlCancelamento(const std::string& Resposta) override;
};

class TkvoGerarXMLPorRQ4_ProxyNFSeSH3
    : public TkvoGerarXMLSomenteSincrono<TkvoRecusa<
          EkvoNFSeOperacaoIndisponivelException,
          "Geração de Xml Assíncrono não suportado para SH3, utilize o modo Síncrono.">> {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSH3)
};

// The duplicate RPS number refused before the post; the answer's header cleaned.
class TkvoEnviarSincrono_ProxyNFSeSH3 : public TkvoEnviarSincronoSemRpsRepetido {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSH3)

    std::string ExtrairXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// Registers TkvoSH3Collection under kSH3CollectionName.
void RegisterSH3Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSH3Collection
