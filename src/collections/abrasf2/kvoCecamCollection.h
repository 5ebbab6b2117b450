// The Cecam collection ("Cecam"): the ABRASF 2.x command set over the provider's own layout.
// Requests carry the taxpayer's CNPJ and password (Extras "Senha", masked in the logs) instead
// of a signature; answers hold DadosNotaFiscal/NumeroNF for invoices and nested Erro elements
// for errors; an invoice is cancelled with its validation key (ChaveValidacao). Only the
// synchronous send exists; the unified batch query and query by RPS refuse.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyEnvio.h"

namespace kvo::kvoCecamCollection {

inline constexpr const char* kCecamCollectionName = "Cecam";

class TkvoCecamCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoCecamCollection)

protected:
    void RegisterItems() override;
};

class TkvoUtilsCecam {
public:
    // aXml with "<Chave>" + the password (escaped) + "</Chave>" before every "</Header>".
    static std::string AdicionarChave(const std::string& Senha, const std::string& Xml);
};

// The escaped carriage return.
class TkvoRetornaStringQuebraDeLinhaCecam : public TkvoRetornaStringQuebraDeLinhaAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaCecam)

protected:
    std::string ObterStringQuebraDeLinha() override { return "&#xD;"; }
};

// "XML" (the batch in its operation template) with its accents removed, in the envelope. The
// password of each <Chave> goes to the log as a stand-in and to the service as it is. Parameter
// "Extras" is accepted; the log is named after the batch's ID.
class TkvoEnviarLoteRPSCecam : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSCecam)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// Nothing is signed: "XML" comes back as given.
class TkvoAssinarXMLCecam : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLCecam)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "NumeroNFSe" and "Extras" (its "Senha"), both required. "ConsultarNfse.xml": CNPJ, CNPJ,
// password, number, number. Every failure is raised as EkvoNFSeException with its message.
class TkvoConsultarNFSeCecam : public TkvoComSegredos<TkvoConsultarNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeCecam)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // NumeroNFInicial of the request.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// "NumeroNFSe" and "ChaveValidacao" (required), Extras "Senha" (required) and
// "MotivoCancelamento" (kMotivoCancelamentoPadrao when blank). "CancelarNfse.xml": CNPJ, CNPJ,
// password, number, validation key, reason; no signature, no cancellation code.
class TkvoCancelarNFSeCecam : public TkvoComSegredos<TkvoCancelarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeCecam)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // NumeroNF of the request.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// One record per DadosNotaFiscal of a query answer, with the sent batch of the prestador
// (found in the given send log) as its RPS.
class TkvoGerarRegisterXmlNFSeCecam : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeCecam)

    std::string ComandoNodeRps() const override { return R"(//*[local-name()="DadosNotaFiscal"])"; }
    std::string ComandoNodeNfse() const override { return R"(//*[local-name()="DadosNotaFiscal"])"; }
    std::string ComandoSelecaoRpsChave() const override;
    std::string ComandoSelecaoNFSeChave() const override { return ComandoNodeNfse() + "[%d]"; }
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
    // An answer that carries its invoices escaped twice, undone; anything that then holds no
    // DadosNotaFiscal raises EkvoNFSeImpressaoException.
    std::string CompletarEstruturaNfse(const std::string& Xml) override;
};

// The engine's extraction, with the text of the first TextoItem written escaped again so the
// answer stays XML whatever the description holds.
class TkvoExtractEscapedContentCecam : public TkvoExtractEscapedContentAbrasf {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentCecam)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "XML" without its CDATA markers.
class TkvoCorrigeCaracteresXmlCecam : public TkvoCorrigeCaracteresXmlAbrasf {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlCecam)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The password put into the batch header, the batch in "RecepcionarRpsSincrono.xml" (CNPJ,
// batch), then "EnviarLoteRPS" with "XML" and "Extras"; invoices and errors read in the
// provider's layout.
class TkvoEnviarSincrono_ProxyNFSeCecam : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeCecam)

    std::string NomeTemplateWSDL() const override { return "RecepcionarRpsSincrono.xml"; }
    std::string AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ComandoListaErroEnvio() const override { return R"(//*[local-name()="Erro"]/*[local-name()="Erro"])"; }
    std::string ComandoLoteNotas() const override {
        return R"(//*[local-name()="DadosNotaFiscal"]/*[local-name()="NumeroNF"])";
    }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeCecam
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono não disponível para o padrão Cecam. Utilize o envio "
                                             "Síncrono.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeCecam)
};

// "NumeroNota" (required) as "NumeroNFSe" and the Extras given to "ConsultarNFSe"; its answer as it is.
class TkvoConsultarNota_ProxyNFSeCecam : public TkvoConsultarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeCecam)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "ChaveNota" as number "_" validation key; success and failure in the provider's layout.
class TkvoCancelarNota_ProxyNFSeCecam : public TkvoCancelarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeCecam)

    void ObterParametros(TkvoCustomNFSe& Visitor) override;
    std::string XmlSelectCancelamentoSucesso() const override {
        return R"(//*[local-name()="NotaFiscal"]/*[local-name()="NumeroNF"])";
    }
    std::string XmlSelectCancelamentoFalha() const override {
        return R"(//*[local-name()="Erro"]/*[local-name()="Erro"])";
    }
    std::string XmlSelectMotivoFalhaCancelamento() const override {
        return R"(//*[local-name()="Erro"]/*[local-name()="Erro"])";
    }
};

class TkvoConsultarNFSePorRPS_ProxyNFSeCecam
    : public TkvoRecusaAoExecutar<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeCecam)
};

class TkvoConsultarLote_ProxyNFSeCecam
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeCecam)
};

// Registers TkvoCecamCollection under kCecamCollectionName.
void RegisterCecamCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoCecamCollection
