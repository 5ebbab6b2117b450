// The Actcon collection ("Actcon"): an ABRASF 2.x service whose requests carry the city's own
// namespace and WSDL addresses, taken per environment from the city settings. Batches go out
// synchronously only; the test environment is refused unless the city has test servers.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoActconCollection {

inline constexpr const char* kActconCollectionName = "Actcon";

class TkvoActconCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoActconCollection)

protected:
    void RegisterItems() override;
};

// ---- unit routines ---------------------------------------------------------------------------

// The text of IdentificacaoRps/aElemento of the aIndice-th Rps (1-based) of aRequisicao; none
// raises EkvoNFSeException "Erro ao gerar arquivos-ponteiros: …".
std::string ObterValorIdentificacaoRps(int aIndice, const std::string& aElemento, TkvoXPath& aRequisicao);
// aTexto without any "&lt;![CDATA[" and "]]&gt;" (letter case ignored).
std::string RemoverCDataEscapado(const std::string& aTexto);
// aXml with the provider's generic 2.04 addresses replaced by the city's: every quoted address
// that ends in the generic WSDL path by the city's namespace address, every one that ends in the
// generic schema path by the city's WSDL address (both of the engine's environment).
std::string AjustarNamespacesCidade(TkvoCustomNFSe& aVisitor, const std::string& aXml);

// ---- plain commands ----------------------------------------------------------------------------

// "RecepcionarLoteRpsSincrono" with "EnvioSincrono" "true"; the request is the "XML" in its
// envelope with the city's addresses; the pointer-file keys of every RPS of a ListaRps.
class TkvoEnviarLoteRPSActcon : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSActcon)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override;
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// The invoice query by number (initial and final number of the range, one page).
class TkvoConsultarNFSeActcon : public TkvoConsultarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeActcon)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The range query's action ("ConsultarNfsePorFaixa") unless the city names its own.
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoConsultarNFSePorRpsActcon : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsActcon)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// The 2.x cancellation (signed on "C1") with the city's addresses and, when the city's
// TagDocumentoPrestador is on, the document inside CpfCnpj.
class TkvoCancelarNFSeActcon : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeActcon)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// The ABRASF 1.0 register over the 2.x layout, or over InfRps for the cities that send it; the
// series is not compared, and the cancellation elements are renamed Pedido and Confirmacao.
class TkvoGerarRegisterXmlNFSeActcon : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeActcon)

    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override;
    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero,
                                       const std::string& Serie, const std::string& Tipo,
                                       const std::string& Cnpj) override;
    // An empty series is allowed: it is not compared.
    std::string ExtrairRpsDosArquivosDeLog(const std::string& Cnpj, const std::string& Numero,
                                           const std::string& Serie, const std::string& Tipo,
                                           TkvoCustomNFSe& Visitor, const std::string& RpsLogEnvio) override;
    std::string ComandoNodeRps() const override;
    // Three values: CNPJ, number, type.
    std::string ComandoSelecaoRpsChave() const override;
};

// TemQuebraDeLinha "0": no line break; otherwise the 1.0 lookup.
class TkvoRetornaStringQuebraDeLinhaActcon : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaActcon)

protected:
    std::string ObterStringQuebraDeLinha() override;
};

// The 2.x signing after the city's addresses replace the generic ones, so the signatures cover
// what is posted. Any failure is a signature failure.
class TkvoAssinarXMLActcon : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLActcon)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoObterLinkImpressaoActcon : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoActcon)

    std::string ComandoLink() const override { return R"(//*[local-name()="InfNfse"]/@Id)"; }
    std::string NomeTagLink() const override { return "InfNfse"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// ---- unified commands ----------------------------------------------------------------------------

// Raises the test-environment refusal when the engine is in test and the city's
// AmbienteHomologacaoHabilitado is off.
void ChecarAmbienteHomologacao(TkvoCustomNFSe& aVisitor);

template <class Base>
class TkvoComAmbienteHomologacao : public Base {
protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override {
        ChecarAmbienteHomologacao(EngineDoComando(Visitor));
        Base::InternalExecute(Visitor);
    }
};

class TkvoEnviar_ProxyNFSeActcon
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeActcon)
};

class TkvoConsultarLote_ProxyNFSeActcon
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeActcon)
};

// The 1.0 generation, only for a synchronous batch.
class TkvoGerarXMLPorRQ4_ProxyNFSeActcon : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeActcon)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The 1.0 synchronous send in the city's operation template: the layouts 2.01 and 2.04 carry
// the provider header with the city's WSDL address, 2.02 goes without it. An answer whose first
// error is "A8" but which carries the issued invoice is a success.
class TkvoEnviarSincrono_ProxyNFSeActcon : public TkvoComAmbienteHomologacao<TkvoEnviarSincrono_ProxyNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeActcon)

    std::string AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                    const TkvoCollectionItem& Comando) override;
};

class TkvoConsultarNota_ProxyNFSeActcon : public TkvoComAmbienteHomologacao<TkvoConsultarNota_ProxyNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeActcon)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeActcon
    : public TkvoComAmbienteHomologacao<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeActcon)
};

class TkvoCancelarNota_ProxyNFSeActcon : public TkvoComAmbienteHomologacao<TkvoCancelarNota_ProxyNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeActcon)
};

// Registers TkvoActconCollection under kActconCollectionName.
void RegisterActconCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoActconCollection
