// The NFSeBrasil collection ("NFSeBrasil"): an ABRASF 2.x service (layout versions 2.01, 2.02 and
// 2.04) whose every city has its own namespace, schema address and environment path word, read
// from the city settings and written into each request, in place of the provider's generic
// addresses in ready-made XML. Only the synchronous send exists; the unified commands refuse in
// homologation where the city has no homologation servers.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyEnvio.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"
#include "framework/kvoGerarXMLPorRQ4.h"

namespace kvo::kvoNFSeBrasilCollection {

inline constexpr const char* kNFSeBrasilCollectionName = "NFSeBrasil";

class TkvoNFSeBrasilCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoNFSeBrasilCollection)

protected:
    void RegisterItems() override;
};

// The city's values, each key defaulting to the city name (the city key without its state
// letters, in lower case).
struct TNamespacesCidade {
    std::string Cidade;
    // "nfseserv" in production, "homologacao" in homologation.
    std::string Caminho;
    std::string NameSpaceCidade;
    // NameSpaceCidadeProducao / NameSpaceCidadeHomologacao.
    std::string NameSpace;
    // WsdlCidadeProducao / WsdlCidadeHomologacao.
    std::string Wsdl;
};
TNamespacesCidade LerNamespacesCidade(TkvoCustomNFSe& aVisitor);

// aXml with the generic WSDL addresses written as the city's namespace, then the generic schema
// addresses as the city's WSDL value, each in "https://" and "http://": the provider's own
// (".../webservices/2.04/nfse.wsdl" and ".../nfse_v204.xsd" on the provider setting
// "HostProvedor", when given) and the layout's public ones the generated batches carry
// (provider settings "NameSpaceGenerico" and "EsquemaGenerico").
std::string SubstituirEnderecosProvedor(TkvoCustomNFSe& aVisitor, const std::string& aXml);

// In homologation, for a city whose "AmbienteHomologacaoHabilitado" reads false, raises
// EkvoNFSeOperacaoIndisponivelException; production never reads the key.
void VerificarAmbienteHomologacao(TkvoCustomNFSe& aVisitor);

// "EnvioSincrono" = "true" (letter case ignored) posts "RecepcionarLoteRpsSincrono" with the
// city's action (else its namespace + "/RecepcionarLoteRpsSincrono"); the request gets the
// city's addresses; escaped CDATA markers leave the answer. Pointer files are keyed by
// CPF/CNPJ, number and type.
class TkvoEnviarLoteRPSNFSeBrasil : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSNFSeBrasil)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override;
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    bool Sincrono() const;
    std::string FSoapActionSincrona;
};

// The RPS of a send log found by CPF/CNPJ, number and type (the series may be empty), the
// pointer file named as the send names it; cancellation elements renamed in the register.
class TkvoGerarRegisterXmlNFSeNFSeBrasil : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeNFSeBrasil)

    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override;
    std::string ObterArquivoLogDoPonteiro(const std::string& Numero, const std::string& Serie,
                                          const std::string& Tipo, const std::string& Cnpj,
                                          TkvoCustomNFSe& Visitor) override;
    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero,
                                       const std::string& Serie, const std::string& Tipo,
                                       const std::string& Cnpj) override;
    std::string ExtrairRpsDosArquivosDeLog(const std::string& Cnpj, const std::string& Numero,
                                           const std::string& Serie, const std::string& Tipo,
                                           TkvoCustomNFSe& Visitor, const std::string& RpsLogEnvio) override;
    std::string ComandoNodeRps() const override {
        return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/..)";
    }
    // CNPJ, number, type.
    std::string ComandoSelecaoRpsChave() const override;
    std::string TratarRegisterXml(const std::string& Xml) override;
};

// Empty when the city's "TemQuebraDeLinha" is "0"; else the line-break settings file's.
class TkvoRetornaStringQuebraDeLinhaNFSeBrasil : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaNFSeBrasil)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "consultarNfseServicoPrestado.xml": city namespace, NameSpaceCidade, path word, city WSDL,
// prestador fragment, number, number, page ("1" when blank).
class TkvoConsultarNFSeNFSeBrasil : public TkvoConsultarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeNFSeBrasil)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The "NumeroNFSe" parameter.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// "ConsultarNfsePorRps.xml": city namespace, NameSpaceCidade, path word, city WSDL, number,
// series, type, CPF/CNPJ fragment, municipal registration.
class TkvoConsultarNFSePorRpsNFSeBrasil : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsNFSeBrasil)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // "Numero-Serie-Tipo"; empty when the number is.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// "CancelarNfseEnvio.xml" (city WSDL, "C1", number, CPF/CNPJ fragment, registration,
// municipality, code; "0" sent as "1"), signed, inside "CancelarNfse.xml" (city namespace,
// NameSpaceCidade, path word, signed pedido).
class TkvoCancelarNFSeNFSeBrasil : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeNFSeBrasil)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    virtual std::string ObterCodigoCancelamentoPadrao() const { return "1"; }
};

// "XML" with the city's addresses, then the ABRASF 2.x signing.
class TkvoAssinarXMLNFSeBrasil : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLNFSeBrasil)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeNFSeBrasil
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeNFSeBrasil)
};

// The 1.0 synchronous flow in "RecepcionarLoteRps.xml" by the city's layout version; an answer
// with error "A8" that still carries its CompNfse is a success.
class TkvoEnviarSincrono_ProxyNFSeNFSeBrasil : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeNFSeBrasil)

    // "2.01" and "2.04": city WSDL and batch; "2.02": the batch without the header part. Any
    // other version raises: the request would go out empty.
    std::string AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarNota_ProxyNFSeNFSeBrasil : public TkvoConsultarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeNFSeBrasil)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarNFSePorRPS_ProxyNFSeNFSeBrasil : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeNFSeBrasil)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoCancelarNota_ProxyNFSeNFSeBrasil : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeNFSeBrasil)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarLote_ProxyNFSeNFSeBrasil
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeNFSeBrasil)
};

// The synchronous generation only (with the synchronous mapping, so the document is the one the
// synchronous send posts); without "EnvioSincrono=true" in the Extras it refuses.
class TkvoGerarXMLPorRQ4_ProxyNFSeNFSeBrasil
    : public TkvoGerarXMLSomenteSincrono<TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                                    "Geração de Xml Assíncrono não suportado pelo padrão NFSeBrasil.">> {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeNFSeBrasil)
};

// "CampoImpressao_QRCode" followed by "&ID=" and the InfNfse Id.
class TkvoObterLinkImpressaoNFSeBrasil : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoNFSeBrasil)

    std::string ComandoLink() const override { return R"(//*[local-name()="InfNfse"]/@Id)"; }
    std::string NomeTagLink() const override { return "InfNfse"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoNFSeBrasilCollection under kNFSeBrasilCollectionName.
void RegisterNFSeBrasilCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoNFSeBrasilCollection
