// The Saturno collection ("Saturno"): a service of the provider's own layout (a batch of "nota"
// elements) reached through the ABRASF 2.x base. The only send is synchronous ("GerarNfse"),
// the taxpayer's password ("Senha" in Extras) travels in the request and is masked in the logs,
// the invoice query asks for a whole month and picks the wanted invoice out of the answer, and
// the print link comes from the city's "LinkImpressao" or the invoice's url element. Requests
// are not signed.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyEnvio.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"
#include "framework/kvoGerarXMLPorRQ4.h"

namespace kvo::kvoSaturnoCollection {

inline constexpr const char* kSaturnoCollectionName = "Saturno";

class TkvoSaturnoCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSaturnoCollection)

protected:
    void RegisterItems() override;
};

// A month's answer with its entities undone, its XML declaration dropped and every ampersand
// that begins no entity written "&amp;".
std::string NormalizarRespostaConsulta(const std::string& aTexto);

// The answer given when the month's list does not hold the invoice asked for.
std::string RespostaNotaNaoEncontrada(const std::string& aNumero);

// Always the escaped "<br />".
class TkvoRetornaStringQuebraDeLinhaSaturno : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaSaturno)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Always synchronous, "GerarNfse" as service and action; the password goes in a <chave> after
// each </inscricao>, the <nota> wrappers are dropped and the batch goes into
// "RecepcionarRpsSincrono.xml".
class TkvoEnviarLoteRPSSaturno : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSaturno)

    std::string RetornaNomeServico() const override { return "GerarNfse"; }
    std::string RetornaSoapActionName() const override { return "GerarNfse"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnOther; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// Parameters "NumeroNFSe", "Ano", "Mes", "Senha". The month (current year and month when not
// given) is asked for; the answer is the nota of that number, the provider's error answer, or
// RespostaNotaNaoEncontrada. Without a number the month's answer comes back as it is.
class TkvoConsultarNFSeSaturno : public TkvoComSegredos<TkvoConsultarNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeSaturno)

    std::string RetornaNomeTemplate() const override { return "consultarnfse.xml"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The city's "LinkImpressao" with the verification code, else the invoice's url.
class TkvoObterLinkImpressaoSaturno : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoSaturno)

    std::string ComandoLink() const override { return R"(//*[local-name()="url"])"; }
    std::string NomeTagLink() const override { return "url"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// One record per nota of the given XML, its line breaks written "|".
class TkvoGerarRegisterXmlNFSeSaturno : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeSaturno)

    std::string ComandoNodeRps() const override { return R"(//*[local-name()="nota"])"; }
    std::string ComandoNodeNfse() const override { return R"(//*[local-name()="nota"])"; }
    std::string ComandoSelecaoNFSeChave() const override { return ComandoNodeNfse() + "[%d]"; }
    std::string PrepararXmlRegistro(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// "NumeroNota" and the Extras "Ano", "Mes", "Senha" given to "ConsultarNFSe"; its answer as it is.
class TkvoConsultarNota_ProxyNFSeSaturno : public TkvoConsultarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeSaturno)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The 1.0 synchronous flow; the batch is schema-checked and escaped when the city asks, the
// send applies its own template.
class TkvoEnviarSincrono_ProxyNFSeSaturno : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSaturno)

    std::string NomeTemplateWSDL() const override { return "RecepcionarRpsSincrono.xml"; }
    std::string ValidarLoteEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoEnviar_ProxyNFSeSaturno
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSaturno)
};

// Nothing is signed: "XML" comes back as given.
class TkvoAssinar_ProxyNFSeSaturno : public TkvoAssinar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSeSaturno)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarLote_ProxyNFSeSaturno
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSaturno)
};

class TkvoCancelarNota_ProxyNFSeSaturno
    : public TkvoRecusaAoExecutar<TkvoCancelarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeSaturno)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeSaturno
    : public TkvoRecusaAoExecutar<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeSaturno)
};

// The batch element is nota: the Extras "Delimitador" goes before each nota and before the
// closing tag of their list, so every nota stands between two delimiters.
class TkvoGerarXMLPorRQ4_ProxyNFSeSaturno : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSaturno)

    std::string ComandoRps() const override { return R"(//*[local-name()="nota"])"; }
};

// Registers TkvoSaturnoCollection under kSaturnoCollectionName.
void RegisterSaturnoCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSaturnoCollection
