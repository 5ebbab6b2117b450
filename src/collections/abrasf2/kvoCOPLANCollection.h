// The COPLAN collection ("COPLAN"): an ABRASF 2.x service whose batches all go to the
// synchronous reception action, whose RPS are signed as "RPS_" + number before the batch, whose
// NFS-e query asks for a one-number range, and whose answers carry CDATA markers and XML
// declarations that are stripped. Its commands are the base of the CPQD and Smarapd ones.
#pragma once

#include <string>
#include <utility>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoCOPLANCollection {

inline constexpr const char* kCOPLANCollectionName = "COPLAN";
// The declaration the provider puts before its answer documents.
inline constexpr const char* kDeclaracaoUtf8 = R"(<?xml version="1.0" encoding="UTF-8"?>)";

class TkvoCOPLANCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoCOPLANCollection)

protected:
    void RegisterItems() override;
};

// aTexto without "<![CDATA[" and "]]>" (letter case ignored).
std::string SemCData(const std::string& aTexto);
// The text of the request part aXPath selects (nfseDadosMsg …); empty without it.
std::string TextoDaParte(const std::string& aXml, const std::string& aXPath);
// aTexto with every "&lt;" and "&gt;" escaped once more, so one unescaping keeps them.
std::string DobrarEscapeMenorMaior(const std::string& aTexto);

// The synchronous batch action whatever "EnvioSincrono" says; the service name is the
// synchronous one only when it says "true".
class TkvoEnviarLoteRPSCOPLAN : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSCOPLAN)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override { return "RecepcionarLoteRpsSincrono"; }
    // An asynchronous batch too, unless the city names its own SoapActionRecepcionarLoteRps.
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    // The XML declaration is removed before the protocol or NFS-e number is searched.
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
};

class TkvoConsultarLoteRpsCOPLAN : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsCOPLAN)

    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// Decoding also removes the XML declaration.
class TkvoConsultarNFSePorRpsCOPLAN : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsCOPLAN)

    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// "NumeroNFSe" (required) as both ends of a range: "ConsultarNfse.xml" with the CPF/CNPJ
// fragment, the municipal registration and the number twice. The range query's action goes out
// unless the city names its own SoapActionConsultarNfse.
class TkvoConsultarNFSeCOPLAN : public TkvoConsultarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeCOPLAN)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ComandoIdentificadorConsulta() const override;
    // The range's first number, read in nfseDadosMsg; empty without that part.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// A code that is empty or "0" (trimmed) becomes the city's CodigoCancelamentoDefault, "2"
// unless set; any other goes out as given.
class TkvoCancelarNFSeCOPLAN : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeCOPLAN)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string CodigoCancelamentoPadrao() const override { return FCodigoPadrao; }
    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // The 1.0 identifier, read in nfseDadosMsg; empty without that part.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;

private:
    std::string FCodigoPadrao = "2";
};

// The batch-signing family: each InfDeclaracaoPrestacaoServico as "RPS_" + number, then the
// LoteRps under its Id ("L1" when it has none).
class TkvoAssinarXmlEnvioCOPLAN : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioCOPLAN)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override { return {}; }
};

// The same command under the unified alias, with the same parameters ("XML", "Extras").
class TkvoAssinar_ProxyNFSe_SignerX_CamacariBA : public TkvoAssinarXmlEnvioCOPLAN {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_CamacariBA)
};

// Every generation chooses its mapping file: "MappingEnvioSincrono.txt" with the Extras entry
// "EnvioSincrono" (trimmed) "true", else "Mapping.txt".
class TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The answer cleaned as the provider writes it (XML declaration removed, "&lt;"/"&gt;" kept
// through the unescaping); the header tells a batch still in process by the first error code.
class TkvoConsultarLote_ProxyNFSeCOPLAN : public TkvoConsultarLote_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeCOPLAN)

    std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
    // The code (contained in the first error code, letter case ignored) of a batch in process.
    virtual std::string CodigoLoteEmProcessamento() const { return "E178"; }
    virtual bool RemoveDeclaracao() const { return true; }
};

// The "XML" parameter unchanged: nothing is unescaped.
class TkvoExtractEscapedContentCOPLAN : public TkvoExtractEscapedContentAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentCOPLAN)
};

// The answer of "ConsultarNFSePorRPS" with "&lt;" and "&gt;" escaped once more; the Extras are
// not passed on.
class TkvoConsultarNFSePorRPS_ProxyNFSeCOPLAN : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeCOPLAN)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The 1.0 unified send (the engine's batch checks); the protocol is searched without the XML
// declaration.
class TkvoEnviar_ProxyNFSeCoplan : public TkvoEnviar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeCoplan)

    std::string ObterNumeroProtocolo(const std::string& Resposta) override;
};

// The answer read without the XML declaration.
class TkvoEnviarSincrono_ProxyNFSeCoplan : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeCoplan)

    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;
};

// A failure is a ListaMensagemRetorno; its reason the Mensagem of the answer.
class TkvoCancelarNota_ProxyNFSeCoplan : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeCoplan)

    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
};

// Registers TkvoCOPLANCollection under kCOPLANCollectionName.
void RegisterCOPLANCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoCOPLANCollection
