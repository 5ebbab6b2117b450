// The ABRASF 1.0 SOAP commands that query the municipality (situation of a batch, a batch, an
// NFS-e by its RPS, NFS-e by number, period, taker or intermediary) and cancel an NFS-e. Each
// fills its request template from its parameters and the engine's taxpayer and goes through
// the SOAP pipeline unchanged; provider collections derive from them and usually change only
// a template name, an identifier or a fragment.
#pragma once

#include <string>

#include "engine/kvoXMLItem.h"

namespace kvo {

// Parameter "Protocolo". Template "ConsultarSituacaoLoteRps.xml": document, municipal
// registration, protocol.
class TkvoConsultarSituacaoLoteRpsAbrasf : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TkvoConsultarSituacaoLoteRpsAbrasf)

    std::string RetornaNomeServico() const override { return "ConsultarSituacaoLoteRps"; }
    std::string RetornaPrefixoLog() const override { return "consultar_situacao_lote_rps_"; }
    std::string RetornaNomeTemplate() const override { return "ConsultarSituacaoLoteRps.xml"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnConsultarSituacaoLoteRps; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The protocol of the request.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// Parameter "Protocolo". Template "ConsultarLoteRPS.xml": document, municipal registration,
// protocol.
class TkvoConsultarLoteRpsAbrasf : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsAbrasf)

    std::string RetornaNomeServico() const override { return "ConsultarLoteRps"; }
    std::string RetornaPrefixoLog() const override { return "consultar_lote_rps_"; }
    std::string RetornaNomeTemplate() const override { return "ConsultarLoteRPS.xml"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnConsultarLoteRps; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The protocol of the request.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// Parameters "NumeroRPS", "SerieRPS", "TipoRPS". Template "ConsultarNfsePorRps.xml": number,
// series, type, document, municipal registration.
class TkvoConsultarNFSePorRpsAbrasf : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsAbrasf)

    // As the transport knows it, with a lower-case "s" after "NF".
    std::string RetornaNomeServico() const override { return "ConsultarNFsePorRps"; }
    std::string RetornaPrefixoLog() const override { return "consultar_nfse_rps_"; }
    std::string RetornaNomeTemplate() const override { return "ConsultarNfsePorRps.xml"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnConsultarNfsePorRps; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // "Numero-Serie-Tipo" of the request.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// Parameters "NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM",
// "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM", none required.
// Template "ConsultarNfse.xml": document, municipal registration, then the number, period,
// taker and intermediary fragments, each empty when its parameters are.
class TkvoConsultarNFSeAbrasf : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeAbrasf)

    std::string RetornaNomeServico() const override { return "ConsultarNFSe"; }
    std::string RetornaPrefixoLog() const override { return "consultar_nfse_"; }
    std::string RetornaNomeTemplate() const override { return "ConsultarNfse.xml"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnConsultarNfse; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The NFS-e number of the request (ComandoIdentificadorConsulta).
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

    virtual std::string ComandoIdentificadorConsulta() const;
    // The fragments; their values are XML-escaped.
    // "NumeroNfse.xml": the number.
    virtual std::string AplicarTemplateNumeroNfse(TkvoCustomNFSe& Visitor, const std::string& NumeroNFSe);
    // "PeriodoEmissao.xml": the two dates.
    virtual std::string AplicarTemplatePeriodoEmissao(TkvoCustomNFSe& Visitor,
                                                      const std::string& DataInicial,
                                                      const std::string& DataFinal);
    // "Tomador.xml": document and municipal registration.
    virtual std::string AplicarTemplateTomador(TkvoCustomNFSe& Visitor, const std::string& CpfCnpj,
                                               const std::string& InscricaoMunicipal);
    // "IntermediarioServico.xml": name, document and municipal registration.
    virtual std::string AplicarTemplateIntermediario(TkvoCustomNFSe& Visitor,
                                                     const std::string& RazaoSocial,
                                                     const std::string& CpfCnpj,
                                                     const std::string& InscricaoMunicipal);

protected:
    void RegisterParams() override;
};

// Parameters "NumeroNFSe" (required), "CodigoMunicipioIBGE" ("0" when blank),
// "CodigoCancelamento". The signed request "PedidoCancelamento.xml" (with the city's
// UsarIdCancelamento: Id "Cancelamento_<number>", then number, CNPJ, municipal registration,
// city code, cancel code, signature template) goes into "CancelarNfse.xml".
class TkvoCancelarNFSeAbrasf : public TkvoSOAPItem {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeAbrasf)

    std::string RetornaNomeServico() const override { return "CancelarNFSe"; }
    std::string RetornaPrefixoLog() const override { return "cancelar_nfse_"; }
    std::string RetornaNomeTemplate() const override { return "CancelarNfse.xml"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnCancelarNfse; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The NFS-e number of the request (ComandoIdentificadorCancelamento).
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

    virtual std::string ComandoIdentificadorCancelamento() const;

protected:
    void RegisterParams() override;
};

}  // namespace kvo
