// The Abase collection ("Abase"): an ABRASF 2.x service that takes batches asynchronously only.
// It signs with the batch-signing family, reads the numeric Situacao of the batch query into the
// unified answer, strips CDATA markers and declarations from its answers, queries a batch by CNPJ,
// registration and protocol, and prints by having the invoice's public page, cleaned of its
// scripts and buttons, turned into a PDF by the HTML-to-PDF print service.
#pragma once

#include <string>
#include <utility>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoAbaseCollection {

inline constexpr const char* kAbaseCollectionName = "Abase";
// The options the print service gets when the caller gives none.
inline constexpr const char* kParametrosApiPrinterAbase = "&zoom=1.22&encoding=UTF-8&margin_top=5";

class TkvoAbaseCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoAbaseCollection)

protected:
    void RegisterItems() override;
};

// Every "<![CDATA[" and "]]>", letter case ignored, removed.
std::string RemoverCDataAbase(const std::string& aTexto);
// The invoice page for the print service: its scripts and "btn-" spans removed (each of the
// first three scripts and four spans found, with every copy of it), and its grey background
// made white.
std::string LimparHtmlImpressaoAbase(const std::string& aPagina);

// The batch reception of the city (kind 0); "RecepcionarLoteRpsSincrono" only when a caller asks
// for the synchronous send. Answers lose their CDATA markers; the protocol is read without
// "&#xD;" and declarations.
class TkvoEnviarLoteRPSAbase : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSAbase)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override { return "RecepcionarLoteRpsSincrono"; }
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
};

class TkvoAssinarXmlEnvioAbase : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioAbase)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override { return {}; }
};
class TkvoAssinar_ProxyNFSe_SignerX_Abase : public TkvoAssinarXmlEnvioAbase {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_Abase)
};

// "ConsultarLoteRPS.xml": CNPJ, municipal registration, protocol. The protocol without "/" names
// the logs.
class TkvoConsultarLoteRpsAbase : public TkvoConsultarLoteRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsAbase)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoConsultarNFSePorRpsAbase : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsAbase)

    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

using TkvoRecusaConsultaAbase =
    TkvoRecusa<EkvoNFSeOperacaoIndisponivelException, "Consulta de NFSe não disponível para o padrão Abase.">;

class TkvoConsultarNFSeAbase : public TkvoRecusaAoExecutar<TkvoConsultarNFSeAbrasf, TkvoRecusaConsultaAbase> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeAbase)
};

// The 2.x request, its InfPedidoCancelamento signed under "C1"; the answer without declaration
// and envelope; the request's nfseDadosMsg names the logs.
class TkvoCancelarNFSeAbase : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeAbase)

    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::string AssinarCancelamento(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoExtractEscapedContentAbase : public TkvoExtractEscapedContentAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentAbase)
};

// Refuses Extras "EnvioSincrono" = "true"; otherwise the ABRASF 1.0 generation with the
// engine's mapping set to "Mapping.txt".
class TkvoGerarXMLPorRQ4_ProxyNFSeAbase : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeAbase)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The cleaned answer; with "Cabecalho=true" its Situacao gives the header: 4 "LoteNotas", 2 and 3
// "ListaErros", anything else "undefined" "1".
class TkvoConsultarLote_ProxyNFSeAbase : public TkvoConsultarLote_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeAbase)

    std::string ComandoNumeroNfse() const override;
    std::string ComandoListaErrosConsulta() const override;
    std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

class TkvoConsultarNota_ProxyNFSeAbase
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoRecusaConsultaAbase> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeAbase)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeAbase : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeAbase)
};

class TkvoEnviar_ProxyNFSeAbase : public TkvoEnviar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeAbase)

    std::string ObterNumeroProtocolo(const std::string& Resposta) override;
};

class TkvoEnviarSincrono_ProxyNFSeAbase
    : public TkvoRecusaAoExecutar<
          TkvoEnviarSincrono_ProxyNFSeAbrasf22,
          TkvoRecusa<EkvoNFSeEnvioSincronoInexistente,
                     "Envio Síncrono de NFS-e não disponível para o padrão Abase. Utilize o envio Assíncrono.">> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeAbase)
};

// Success and failure need their node with text: an empty InfPedidoCancelamento or
// ListaMensagemRetorno says neither.
class TkvoCancelarNota_ProxyNFSeAbase : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeAbase)

    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
    bool CancelamentoSucesso(const std::string& Xml) override;
    bool CancelamentoFalha(const std::string& Xml) override;
};

// The Link of the invoice XML (embedded XML unwrapped); a text that is no XML has none.
class TkvoObterLinkImpressaoAbase : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoAbase)

    std::string ExtrairLink(const std::string& Xml) override;
    std::string ComandoLink() const override { return R"(//*[local-name()="Link"])"; }
    std::string NomeTagLink() const override { return "Link"; }
};

// The invoice page fetched from its link, cleaned, posted as "html=" + the form-encoded page +
// "ParametrosApiPrinter" to the print service (TkvoObterPDFImpressao's address), written to
// "CaminhoCompletoArquivo" and checked against the city's TamanhoMinimoPdf. The response is the
// file's path.
class TkvoObterPDFExportaAbase : public TkvoObterPDFExporta {
public:
    KVO_CLASS_NAME(TkvoObterPDFExportaAbase)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

void RegisterAbaseCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoAbaseCollection
