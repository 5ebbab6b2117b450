// The SIL20 collection ("SIL20"): a SOAP provider on the national-layout base. Its batch (an
// ABRASF 2.x batch, or for national-emitter cities a national NFS-e with its DPS) goes out by
// SOAP in the provider's templates, signed with the provider's signature kinds; the batch query
// reads the national DPS resource by REST, the query by RPS is an ABRASF SOAP request (signed
// when the city asks), and the cancellation is a signed national event in the provider's SOAP
// envelope. The print register reads ABRASF RPS and, for national-emitter cities, DPS and NFSe.
#pragma once

#include <string>

#include "engine/kvoAssinarXML.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfEnvioLote.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyEnvio.h"
#include "framework/kvoGerarXMLPorRQ4.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalEventos.h"

namespace kvo::kvoSIL20Collection {

inline constexpr const char* kSIL20CollectionName = "SIL20";

// The provider settings (city section of nfseLocais.ini, else a "SIL20" section of
// nfseProvedores.ini) naming the two namespaces of the SOAP operation elements: the provider's
// own, which the templates carry as "##NamespaceSIL##", and the ABRASF one that replaces it in
// requests holding a national DPS. Both default to the public ABRASF service namespace, as no
// value of the provider's own ships.
inline constexpr const char* kChaveNamespaceSIL = "NamespaceSIL";
inline constexpr const char* kChaveNamespaceAbrasf = "NamespaceAbrasf";
inline constexpr const char* kNamespaceAbrasfPadrao = "http://nfse.abrasf.org.br";

class TkvoSIL20Collection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoSIL20Collection)

    // The cancellation answer as the unified layer reads it: the packed invoice it carries
    // (with the cancellation element when "situacao" says "CANCELADA"), else its errors in an
    // XmlRetorno document, else the answer as it came.
    static std::string TratarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta);

protected:
    void RegisterItems() override;
};

// ---- shared steps ----------------------------------------------------------------------------

// In homologation, unless the city's PossuiAmbienteHomologacao is "1", raises
// EkvoNFSeProxyException with the provider's no-homologation message.
void ChecarAmbienteHomologacao(TkvoCustomNFSe& Engine);
// The address of the national DPS resource, derived from the city's query addresses; empty
// when none is set.
std::string ObterUrlConsultaDps(TkvoCustomNFSe& Engine);
// The city's template aNome compacted, its namespace marker filled, with Xml as its one "%s".
std::string AplicarModeloSIL20(TkvoCustomNFSe& Engine, const std::string& aNome, const std::string& Xml);
// aXml with every occurrence of the provider's namespace replaced by the ABRASF one when it
// holds a national DPS ("infDPS", letter case ignored); unchanged otherwise.
std::string TrocarNamespaceDps(TkvoCustomNFSe& Engine, const std::string& aXml);
// The pointer-file name of one RPS, written by the send and read by the print register.
std::string ChavePonteiroSIL20(const std::string& Cnpj, const std::string& Numero, const std::string& Serie,
                               const std::string& Tipo);

// The query signer: the element aElemento of Xml signed as a whole (Reference URI ""), both
// transforms, the engine's certificate without PIN.
class TkvoUtilsSil20 {
public:
    static std::string AssinarXml(TkvoCustomNFSe& Engine, const std::string& Xml, const std::string& aElemento);
};

// ---- send and signing ------------------------------------------------------------------------

class TkvoEnviarLoteRPSSIL20 : public TkvoEnviarLoteRPSAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSIL20)

    // "NotaFiscalNacionalGerar.xml" for an XML holding "infNFSe", else "RecepcionarLoteRps.xml".
    std::string RetornaNomeTemplate() const override;
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The homologation check, then the batch in the operation's template.
    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // One pointer-file name per Rps of ListaRps; the provider document must be a Cnpj.
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
    // The answer without its foreign declarations; for a national-emitter city, an answer that
    // reports "SUCESSO" becomes the sent NFSe with its number from the answer.
    std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) override;

protected:
    void RegisterParams() override;
};

// The batch signed with the provider's kinds: infDPS and infNFSe for a national document, else
// InfDeclaracaoPrestacaoServico and the batch (or the element the city's
// ElementNameAssinatura names).
class TkvoAssinarXMLSIL20 : public TkvoAssinar_ProxyNFSe_SignerX {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLSIL20)

    void ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) override;
    TkvoSignType TipoAssinaturaRPS() const override;
    TkvoSignType TipoAssinaturaLote() const override { return FTipoAssinaturaLote; }
    std::string ComandoGetIdxPath() const override;
    std::string ObterXPathLote() const override;

private:
    bool FXmlDps = false;
    TkvoSignType FTipoAssinaturaLote = taLoteRPS;
};

// "XML" and "Extras" handed to "EnviarLoteRPS" as they are (no validation, escaping or WSDL
// template here: the send command wraps the batch itself).
class TkvoEnviar_ProxyNFSeSIL20 : public TkvoEnviar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSIL20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviarSincrono_ProxyNFSeSIL20 : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSIL20)

    std::string ComandoListaErroEnvio() const override {
        return R"(//*[local-name()="Retorno"]/*[local-name()="MensagemErro"])";
    }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// An RQ4 file with more than one RPS is refused.
class TkvoGerarXMLPorRQ4_ProxyNFSeSIL20 : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSIL20)

protected:
    void CarregarParametros(TkvoCustomNFSe* Visitor) override;
};

// ---- queries -----------------------------------------------------------------------------------

// Logs an ABRASF-shaped batch query (signed when the city asks) and reads the batch's DPS by
// REST; the answer comes back inside the SOAP envelope.
class TkvoConsultarLoteRpsSIL20 : public TkvoConsultarLoteRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsSIL20)

    std::string RetornaNomeTemplate() const override { return "ConsultarLoteRps.xml"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;

protected:
    void RegisterParams() override;
};

// The DPS of "Protocolo" read by REST, with both logs; no plain command, no header document.
class TkvoConsultarLote_ProxyNFSeSIL20 : public TkvoConsultarLote_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSIL20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarSituacaoLoteSIL20 : public TkvoConsultarSituacaoLoteRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarSituacaoLoteSIL20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

class TkvoConsultarNFSePorRpsSIL20 : public TkvoConsultarNFSePorRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsSIL20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

class TkvoConsultarNFSePorRPS_ProxyNFSeSIL20 : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeSIL20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Needs the city's "NFSeConsultarNfse" address in the servers file; "ConsultarNFSe" gets the
// Extras.
class TkvoConsultarNota_ProxyNFSeSIL20 : public TkvoConsultarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeSIL20)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// ---- cancellation ------------------------------------------------------------------------------

// The national cancellation event, its infEvento signed, in "EnvioCancelamento.xml", posted
// over HTTP to the cancel address with the city's cancel SOAP action.
class TkvoCancelarNFSeSil20 : public TkvoCancelarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSil20)

    std::string RetornaSoapActionName() const override { return FSoapAction; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    // The signed event of the access key Chave; failures raise EkvoNFSeException.
    std::string MontarEventoCancelamento(TkvoCustomNFSe& Visitor, const std::string& Chave,
                                         const std::string& Codigo, const std::string& Motivo);

private:
    std::string FSoapAction;
};

// ---- print register ----------------------------------------------------------------------------

class TkvoGerarRegisterXmlNFSeSil20 : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeSil20)

    // The RPS of the log by CNPJ, number and type (the series is not compared).
    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero,
                                       const std::string& Serie, const std::string& Tipo,
                                       const std::string& Cnpj) override;
    std::string ComandoNodeRps() const override;
    std::string ComandoNodeNfse() const override;
    std::string ComandoSelecaoRpsChave() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
    void IncluirNfseAoRegisterXml(TkvoXPath& XPath, int Indice) override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    bool EmissorNacional() const;
};

void RegisterSIL20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSIL20Collection
