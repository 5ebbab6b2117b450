// The GeisWeb20 collection ("GeisWeb20"): a provider close to ABRASF 2.x with its own element
// names (EnviaLoteRps of Rps, PrestadorServico/IdentificacaoPrestador/CnpjCpf, NumeroRps,
// answers with Nfse/IdentificacaoNfse/NumeroNfse, errors under Msg/Erro, the public invoice
// page at LinkConsulta). Every request carries the city's namespace in place of
// "##NAMESPACE##"; invoices are issued synchronously, one RPS at a time; each Rps is signed on
// its own; the PDF is the public invoice page turned into a PDF by the HTML-to-PDF print
// service.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoSignerX.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo::kvoGeisWeb20Collection {

inline constexpr const char* kGeisWeb20CollectionName = "GeisWeb20";
// Options appended to the page posted to the print service when the host gives none.
inline constexpr const char* kParametrosApiPrinterGeisWeb20 = "&margin_top=10";

class TkvoGeisWeb20Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoGeisWeb20Collection)

protected:
    void RegisterItems() override;
};

// ---- unit routines ---------------------------------------------------------------------------

// Every "##NAMESPACE##" of aRequisicao replaced by the city key "NameSpace" (XML-escaped). A
// city without it raises EkvoNFSeException: a request never goes out with an empty namespace.
std::string InserirNamespaceGeisWeb20(TkvoCustomNFSe& aVisitor, const std::string& aRequisicao);
// The provider's answers escape their ampersands once more, except before "lt;" and "gt;".
std::string EscaparEComercialRespostaGeisWeb20(const std::string& aTexto);
// The answer as the link is read from it: without CDATA markers, every ampersand escaped once.
std::string CorrigirXmlLinkGeisWeb20(const std::string& aTexto);
// The invoice page with its relative image sources under aPortal + aNamespace + "/nfse/";
// aPortal empty leaves them as they are.
std::string AjustarImagensGeisWeb20(const std::string& aPagina, const std::string& aPortal,
                                    const std::string& aNamespace);
// "html=" + the page (ISO-8859-1 declared as UTF-8, entities undone, the text between the
// head and the body removed) form-encoded + aParametros (kParametrosApiPrinterGeisWeb20 when
// blank).
std::string MontarFormularioImpressaoGeisWeb20(const std::string& aPagina, const std::string& aParametros);

// ---- send, query, cancellation -----------------------------------------------------------------

// The request is "XML" in the envelope with the city's namespace; the invoice number is the
// protocol; one pointer file per Rps, named by CnpjCpf and NumeroRps.
class TkvoEnviarLoteRPSGeisWeb20 : public TkvoEnviarLoteRPSAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSGeisWeb20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
    std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) override;
    std::string ComandoContagemRps() const override;
    std::string ComandoProtocolo() const override { return R"(//*[local-name()="NumeroNfse"])"; }
};

// "ConsultarNfsePorRps.xml" with (CNPJ, CNPJ, RPS number); build failures as EkvoNFSeException.
class TkvoConsultarNFSePorRPSGeisWeb20 : public TkvoConsultarNFSePorRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPSGeisWeb20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) override;
};

// "CancelarNfse.xml" with (CNPJ, CNPJ, NFS-e number); build failures as EkvoNFSeException.
class TkvoCancelarNFSeGeisWeb20 : public TkvoCancelarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeGeisWeb20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) override;
    std::string ComandoIdentificadorCancelamento() const override {
        return R"(//*[local-name()="NumeroNfse"])";
    }
};

// ---- signing -----------------------------------------------------------------------------------

// Each Rps signed on its own, the signature closing the Rps; no batch signature. An Rps is
// signed by its Id ("RPS_" + NumeroRps given to one without it), in a document that repeats
// its ancestors' namespace declarations, so that the signature verifies where it stands.
// Without any Rps, or when a signed Rps cannot be put back in place, EkvoNFSeSignatureException
// is raised: the document never goes out unsigned.
class TkvoAssinarXmlEnvioGeisWeb20 : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioGeisWeb20)

    virtual void ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor);
    virtual TkvoSignType TipoAssinaturaRPS() const { return taRps; }
    std::string AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, const std::string& Xml);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoGerarXMLPorRQ4_GeisWeb20 : public TkvoGerarXMLPorRQ4_Abrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_GeisWeb20)

protected:
    std::string RetornaSecaoConfiguracao() const override { return "ENVIAR"; }
};

// Every bare "&" escaped; entities and character references stay as they are.
class TkvoCorrigeCaracteresXmlGeisWeb20 : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlGeisWeb20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// ---- unified commands --------------------------------------------------------------------------

class TkvoEnviar_ProxyNFSeGeisWeb20
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                             "Envio Assíncrono de NFS-e não disponível para o padrão GeisWeb20.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeGeisWeb20)
};

class TkvoConsultarNota_ProxyNFSeGeisWeb20
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeGeisWeb20)
};

class TkvoConsultarLote_ProxyNFSeGeisWeb20
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeGeisWeb20)
};

// Cancelled when the answer holds an Nfse; failed with the Msg's Status.
class TkvoCancelarNota_ProxyNFSeGeisWeb20 : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeGeisWeb20)

    std::string XmlSelectCancelamentoSucesso() const override { return R"(//*[local-name()="Nfse"])"; }
    std::string XmlSelectCancelamentoFalha() const override { return R"(//*[local-name()="Msg"])"; }
    std::string XmlSelectMotivoFalhaCancelamento() const override {
        return R"(//*[local-name()="Msg"]//*[local-name()="Status"])";
    }
    std::string TratarXmlCancelamento(const std::string& Xml) override;
};

// The unified generation of one RPS: a file with more than one "INCLUIRRPS" and Extras without
// "EnvioSincrono" "true" refuse before anything is generated; the synchronous mapping; the
// line-break marker only.
class TkvoGerarXMLPorRQ4_ProxyNFSeGeisWeb20 : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeGeisWeb20)

protected:
    void CarregarParametros(TkvoCustomNFSe* Visitor) override;
    void TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) override;
};

class TkvoEnviarSincrono_ProxyNFSeGeisWeb20 : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeGeisWeb20)

    std::string ComandoListaErroEnvio() const override { return R"(//*[local-name()="Msg"]/*[local-name()="Erro"])"; }
    std::string ComandoLoteNotas() const override {
        return R"(//*[local-name()="Nfse"]/*[local-name()="IdentificacaoNfse"]/*[local-name()="NumeroNfse"])";
    }
};

// ---- printing ----------------------------------------------------------------------------------

// The LinkConsulta of a send or query answer, its ampersands plain.
class TkvoObterLinkImpressaoGeisWeb20 : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoGeisWeb20)

    std::string ComandoLink() const override { return R"(//*[local-name()="LinkConsulta"])"; }
    std::string NomeTagLink() const override { return "LinkConsulta"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The public invoice page of the link, its images made absolute under the portal (setting
// "UrlPortal"), posted to the HTML-to-PDF print service (https only); the PDF is written
// to "CaminhoCompletoArquivo" and checked. Failures after the link as
// EkvoNFSeImpressaoException.
class TkvoObterPDFExportaGeisWeb20 : public TkvoObterPDFExporta {
public:
    KVO_CLASS_NAME(TkvoObterPDFExportaGeisWeb20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// A query answer read as a send answer; one record per IdentificacaoNfse.
class TkvoGerarRegisterXmlNFSeGeisWeb20 : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeGeisWeb20)

    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override;
    std::string ComandoNodeRps() const override { return R"(//*[local-name()="Rps"])"; }
    std::string ComandoNodeNfse() const override { return R"(//*[local-name()="IdentificacaoNfse"])"; }
    std::string ComandoSelecaoRpsChave() const override;
    std::string ComandoSelecaoNFSeChave() const override;
};

// Registers TkvoGeisWeb20Collection under kGeisWeb20CollectionName.
void RegisterGeisWeb20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoGeisWeb20Collection
