// The SIAPPA collection ("SIAPPA"): one NFS-e at a time through web services of the provider's
// own shape (ws_001 send, ws_002 cancellation, ws_003 query), reached through the ABRASF 2.x
// command set. Every send, query and cancellation first asks the token service for a token
// with the taxpayer's login (Extras "InscricaoSequencial" and "Senha") and carries login,
// password and token; none of them reaches a log. Nothing is signed.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo::kvoSIAPPACollection {

inline constexpr const char* kSIAPPACollectionName = "SIAPPA";

class TkvoSIAPPACollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSIAPPACollection)

protected:
    void RegisterItems() override;
};

// The taxpayer's login and the token obtained with it, as stand-ins of aSegredos (the
// inscrição sequencial is the login, so it is kept out of the logs as the password is).
struct TkvoLoginSiappa {
    std::string InscricaoSequencial;
    std::string Senha;
    std::string Token;
};

// "T" in homologation, "D" in production.
std::string OpcaoExecucaoSiappa(TkvoCustomNFSe& aEngine);

// The token of one request: "GerarToken.xml" (inscrição sequencial, CNPJ, password, execution
// option) posted to the address "NFSeObterToken"; the text of the answer's first
// Ws_000_out_token. A failed post raises its communication error; an answer without a token
// raises EkvoNFSeException with the service's fault text when it has one: a request never goes
// out without its token.
std::string ObterTokenSiappa(TkvoCustomNFSe& aEngine, const std::string& aInscricaoSequencial,
                             const std::string& aSenha, const std::string& aCnpj);

// Extras "InscricaoSequencial" and "Senha" (required, trimmed; a missing one raises
// EkvoNFSeCheckParams with the provider's login message), then the token for aCnpj.
TkvoLoginSiappa LoginSiappa(TkvoCustomNFSe& aEngine, const std::string& aExtras, const std::string& aCnpj,
                            TkvoSegredosRequisicao& aSegredos);

// Generation from the unified text in the section "ENVIAR", the operation element renamed to
// "ws_gera_nfse_token.Execute".
class TkvoGerarXMLPorRQ4_Siappa : public TkvoGerarXMLPorRQ4_Abrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_Siappa)

protected:
    std::string RetornaSecaoConfiguracao() const override { return "ENVIAR"; }
    void TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) override;
};

// The ws_001 send: accents removed, the "?" of the password, login and token elements filled,
// the execution option of production, in the city's envelope. Always the batch-reception
// service kind; pointer file named after the prestador's CNPJ when the answer carries a
// validation code.
class TkvoEnviarLoteRPSSiappa : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSiappa)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    TkvoServicoNfse RetornaTipoServico() const override { return ssnRecepcionarLoteRps; }
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;

protected:
    void RegisterParams() override;
};

// The ws_003 query of one NFS-e: "NumeroNFSe" and the Extras keys "CodigoPreNota",
// "EnvioEmail", "CodigoAtividade", "MesNFSe", "AnoNFSe" in "ConsultarNfse.xml".
class TkvoConsultarNFSeSiappa : public TkvoComSegredos<TkvoConsultarNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeSiappa)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// The ws_002 cancellation: "NumeroNFSe", "CodigoNota", "CodigoAtividade", "Mes", "Ano" in
// "CancelarNfse.xml", unsigned.
class TkvoCancelarNFSeSiappa : public TkvoComSegredos<TkvoCancelarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSiappa)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ComandoIdentificadorCancelamento() const override;

protected:
    void RegisterParams() override;
};

class TkvoConsultarLoteRpsSiappa : public TkvoRecusaAoMontar<TkvoConsultarLoteRpsAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsSiappa)
};

// The link of a send or query answer (ws_001/ws_003_out_nfse_url_emissao).
class TkvoObterLinkImpressaoSiappa : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoSiappa)

    std::string ExtrairLink(const std::string& Xml) override;
    std::string ComandoLink() const override { return R"(//*[local-name()="ws_003_out_nfse_url_emissao"])"; }
    std::string NomeTagLink() const override { return "ws_003_out_nfse_url_emissao"; }
};

// The register of a query answer; a send answer is refused with the provider's message.
class TkvoGerarRegisterXmlNFSeSiappa : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeSiappa)

    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override;
    std::string ComandoNodeRps() const override { return R"(//*[local-name()="Sdt_ws_001_in_gera_nfse_token"])"; }
    std::string ComandoNodeNfse() const override { return R"(//*[local-name()="Sdt_ws_003_out_cons_nfse_token"])"; }
    std::string ComandoSelecaoNFSeChave() const override { return ComandoNodeNfse() + "[%d]"; }
};

class TkvoExtractEscapedContentSiappa : public TkvoExtractEscapedContentAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentSiappa)
};

class TkvoEnviar_ProxyNFSeSiappa : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf, TkvoEnvioAssincronoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSiappa)
};

// "XML" through "CorrigirXml", compacted, accents removed or escaped as the engine says; no
// signature.
class TkvoAssinar_ProxyNFSeSiappa : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSeSiappa)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarNFSePorRPS_ProxyNFSeSiappa
    : public TkvoRecusaAoExecutar<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeSiappa)
};

// "ConsultarNFSe" of "NumeroNota" with the Extras; the detailed description escaped.
class TkvoConsultarNota_ProxyNFSeSiappa : public TkvoConsultarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeSiappa)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "ChaveNota" = number_activity_note code_month_year.
class TkvoCancelarNota_ProxyNFSeSiappa : public TkvoCancelarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeSiappa)

    void ObterParametros(TkvoCustomNFSe& Visitor) override;
    std::string XmlSelectCancelamentoSucesso() const override;
    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
    bool CancelamentoSucesso(const std::string& Xml) override;
    bool CancelamentoFalha(const std::string& Xml) override;
};

// The 2.x synchronous flow with the Extras passed on. The answer always carries a return code
// and an NFS-e number: a return code other than "0" is a failure, a number other than "0" an
// issued NFS-e (the paths select only such values).
class TkvoEnviarSincrono_ProxyNFSeSiappa : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSiappa)

    std::string ComandoListaErroEnvio() const override;
    std::string ComandoLoteNotas() const override;
};

// Registers TkvoSIAPPACollection under kSIAPPACollectionName.
void RegisterSIAPPACollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSIAPPACollection
