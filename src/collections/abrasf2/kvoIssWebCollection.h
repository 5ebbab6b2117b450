// The IssWeb collection ("ISSWEB"): an ABRASF 2.x service that authenticates every request with
// a credentials block (the taxpayer's document as user, the Extras "Senha" and "ChavePrivada"),
// masked in the request logs. The cancellation goes unsigned, the unified synchronous send goes
// through "GerarNFSe.xml", and the print link is the city's "LinkImpressao" prefix followed by
// the invoice's UrlNfse. The unified asynchronous send, batch query and note query are refused.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyEnvio.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo::kvoIssWebCollection {

inline constexpr const char* kIssWebCollectionName = "ISSWEB";

class TkvoIssWebCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoIssWebCollection)

protected:
    void RegisterItems() override;
};

// The user of the credentials block: a CNPJ (14 characters) joined by "-" to the municipal
// registration, a CPF (11) alone, anything else empty.
std::string UsuarioIssWeb(const std::string& aDocumento, const std::string& aInscricao);

// The Extras "Senha" (at least 8 characters) and "ChavePrivada" (at least 7), trimmed; a
// short one raises EkvoNFSeCheckParams.
struct TkvoCredenciaisIssWeb {
    std::string Senha;
    std::string ChavePrivada;
};
TkvoCredenciaisIssWeb LerCredenciaisIssWeb(const std::string& aExtras, bool aObrigatorias);

// An invoice text as it may arrive (CDATA, doubled escapes) made plain XML again.
std::string NormalizarXmlNfse(const std::string& aTexto);

// Also "Extras": the credentials block put first inside the element that declares the ABRASF
// namespace, before its Rps. No template: the XML arrives as the body.
class TkvoEnviarLoteRPSIssWeb : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSIssWeb)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// Also "Extras": "ConsultarNfsePorRps.xml" (user, password, private key, number, type, document
// fragment, registration).
class TkvoConsultarNFSePorRPSIssWeb : public TkvoComSegredos<TkvoConsultarNFSePorRpsAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPSIssWeb)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// "Extras", "CodigoCancelamento", "NumeroNFSe", "CodigoVerificacao". Unsigned
// "CancelarNfseEnvio.xml" (user, password, private key, number, document fragment,
// registration, verification code, code, motive) in "CancelarNfse.xml".
class TkvoCancelarNFSeIssWeb : public TkvoComSegredos<TkvoCancelarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeIssWeb)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string CodigoCancelamentoPadrao() const override { return "EE"; }
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// Always "&#xd;".
class TkvoRetornaStringQuebraDeLinhaIssWeb : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaIssWeb)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The 1.0 register over the 2.x RPS layout; the RPS line breaks ("&#xd;") written "|".
class TkvoGerarRegisterXmlNFSeISSWEB : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeISSWEB)

    std::string ComandoNodeRps() const override;
    std::string ComandoSelecaoRpsChave() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
};

// The city's "LinkImpressao" followed by the invoice's UrlNfse.
class TkvoObterLinkImpressaoIssWeb : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoIssWeb)

    std::string ComandoLink() const override { return R"(//*[local-name()="UrlNfse"])"; }
    std::string NomeTagLink() const override { return "UrlNfse"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeIssWeb
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeIssWeb)
};

class TkvoConsultarLote_ProxyNFSeIssWeb
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeIssWeb)
};

class TkvoConsultarNota_ProxyNFSeIssWeb
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeIssWeb)
};

// The batch in "GerarNFSe.xml" (the attributes of its InfDeclaracaoPrestacaoServico removed),
// sent by "EnviarLoteRPS" with the Extras under the synchronous operation (the 2.x flow).
class TkvoEnviarSincrono_ProxyNFSeIssWeb : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeIssWeb)

    std::string NomeTemplateWSDL() const override { return "GerarNFSe.xml"; }
    std::string AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ComandoListaErroEnvio() const override;
};

// The RPS values and the Extras given to "ConsultarNFSePorRPS".
class TkvoConsultarNFSePorRPS_ProxyNFSeIssWeb : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeIssWeb)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "ChaveNota" (number "_" verification code), "Extras", "NumeroNFSe", "CodigoVerificacao": the
// Extras "CodigoVerificacao" wins over the key's second part.
class TkvoCancelarNota_ProxyNFSeIssWeb : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeIssWeb)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoIssWebCollection under kIssWebCollectionName.
void RegisterIssWebCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoIssWebCollection
