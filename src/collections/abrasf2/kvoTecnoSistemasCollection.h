// The TecnoSistemas collection ("TecnoSistemas"): an ABRASF 2.x service whose batches wrap each
// RPS in a tcDeclaracaoPrestacaoServico element, whose queries carry the prestador's company name
// (Extras "RazaoSocial") and whose cancellation carries a reason. Signing gives the batch and
// every RPS identifiers of the provider's form and signs the RPSs only.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoTecnoSistemasCollection {

inline constexpr const char* kTecnoSistemasCollectionName = "TecnoSistemas";

class TkvoTecnoSistemasCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoTecnoSistemasCollection)

protected:
    void RegisterItems() override;
};

// ---- unit routines ---------------------------------------------------------------------------

// Raises EkvoNFSeCollectionException aMensagem when the Extras' RazaoSocial is blank.
void ValidarRazaoSocialExtras(const std::string& aExtras, const std::string& aMensagem);
// The Extras' RazaoSocial, trimmed and XML-escaped; an "&amp;" given in the Extras stays one
// ampersand.
std::string RazaoSocialExtras(const std::string& aExtras);
// "Prestador.xml" with the CPF/CNPJ fragment, the company name (escaped by the caller) and the
// municipal registration.
std::string AplicarTemplatePrestadorRazaoSocial(TkvoCustomNFSe& aVisitor, const std::string& aCnpj,
                                                const std::string& aRazaoSocial, const std::string& aInscricao);
// The year of the first DataEmissao; the first NumeroLote; the first Numero of the n-th Rps
// (from 0; empty when there is none).
std::string ObterAnoDataEmissao(const std::string& aXml);
std::string ObterNumeroLote(const std::string& aXml);
std::string ObterNumeroRps(int aIndice, const std::string& aXml);
// aTexto left-padded with "0" to aLargura; a longer text stays whole.
std::string PreencherZerosEsquerda(const std::string& aTexto, std::size_t aLargura);

// ---- plain commands ----------------------------------------------------------------------------

// The pointer-file keys of a batch read through each RPS's tcDeclaracaoPrestacaoServico.
class TkvoEnviarLoteRPSTecnoSistemas : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSTecnoSistemas)

    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
};

// Parameters "Protocolo" (required) and "Extras" (RazaoSocial required).
class TkvoConsultarLoteRpsTecnoSistemas : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsTecnoSistemas)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;

protected:
    void RegisterParams() override;
};

// Parameters "NumeroNFSe" and "Extras" only.
class TkvoConsultarNFSeTecnoSistemas : public TkvoConsultarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeTecnoSistemas)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    // "NumeroNfse.xml" with the number twice (first and last of the range).
    std::string AplicarTemplateNumeroNfse(TkvoCustomNFSe& Visitor, const std::string& NumeroNFSe) override;

protected:
    void RegisterParams() override;
};

// The 2.x cancellation with a reason (Extras MotivoCancelamento, else Motivo, else the default
// text); "CancelarNfse.xml" holds the whole request.
class TkvoCancelarNFSeTecnoSistemas : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeTecnoSistemas)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// The provider's batch-sequence query: "ConsultaSequenciaLote.xml" holds the whole request.
class TkvoConsultaSequenciaLoteTecnoSistemas : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TkvoConsultaSequenciaLoteTecnoSistemas)

    std::string RetornaNomeServico() const override { return "NFSeConsultaSequenciaLote"; }
    std::string RetornaPrefixoLog() const override { return "consulta_seq_lote_"; }
    // The engine puts the city's service namespace (SoapURI) before it.
    std::string RetornaSoapActionName() const override { return "mConsultaSequenciaLoteNotaRPS"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnOther; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override {}
};

// The 2.x register through the tcDeclaracaoPrestacaoServico element of each RPS.
class TkvoGerarRegisterXmlNFSeTecnoSistemas : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeTecnoSistemas)

    std::string ComandoNodeRps() const override;
    std::string ComandoSelecaoRpsChave() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
};

// "XML" corrected, the batch given its Id ("1", year, CNPJ, batch number) unless it has one,
// and, while the city signs RPSs, every RPS given its Id ("1", CNPJ, RPS number) and signed.
// The batch itself is never signed.
class TkvoAssinarXMLTecnoSistemas : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLTecnoSistemas)

    std::string AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, const std::string& Xml);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoObterLinkImpressaoTecnoSistemas : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoTecnoSistemas)

    std::string ExtrairLink(const std::string& Xml) override;
    std::string ComandoLink() const override { return R"(//*[local-name()="LinkNota"])"; }
    std::string NomeTagLink() const override { return "LinkNota"; }
};

// ---- unified commands ----------------------------------------------------------------------------

// "ConsultarLoteRPS" with this command's protocol and Extras (the company name goes with them).
class TkvoConsultarLote_ProxyNFSeTecnoSistemas : public TkvoConsultarLote_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeTecnoSistemas)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "ConsultarNFSeServicoPrestado" with the note number and the Extras; its answer unchanged.
class TkvoConsultarNota_ProxyNFSeTecnoSistemas : public TkvoConsultarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeTecnoSistemas)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviarSincrono_ProxyNFSeTecnoSistemas
    : public TkvoRecusaAoExecutar<TkvoEnviarSincrono_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeEnvioSincronoInexistente,
                                             "Envio Síncrono de NFS-e não disponível para este padrão">> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeTecnoSistemas)
};

// Registers TkvoTecnoSistemasCollection under kTecnoSistemasCollectionName.
void RegisterTecnoSistemasCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoTecnoSistemasCollection
