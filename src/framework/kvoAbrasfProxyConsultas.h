// The unified query and cancel commands of the ABRASF 1.0 collection, through which the public
// API queries a batch, an NFS-e by number or by RPS, and cancels an NFS-e given by a key. Each
// runs the provider's plain command of the active collection; the batch query and the
// cancellation can wrap the answer in a header that says what it means, so that the caller
// needs no knowledge of the provider's layout.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/kvoCollection.h"

namespace kvo {

// aXml with every bare "&" written "&amp;": entities and character references ("&amp;",
// "&lt;", "&#xD;" …) stay as they are, so a well-formed answer comes back unchanged.
std::string RepararEComercial(std::string_view aXml);

// Base of the unified query commands; the helpers below serve the query commands of the
// providers that derive from it.
class TkvoConsultaBase_ProxyNFSeAbrasf : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoConsultaBase_ProxyNFSeAbrasf)

    // The Extras entry "Protocolo".
    virtual std::string ObterProtocoloExtras();
    // Runs the engine's "ConsultarLote_ViaProxy" for Protocolo with this command's Extras and
    // keeps its answer formatted by FormatarRespostaConsulta.
    virtual void ExecutarConsultaLote(TkvoCustomNFSe& Visitor, const std::string& Protocolo, bool Escapar);
    // The node ComandoRespostaConsulta selects in the body of the SOAP answer (unwrapped first
    // with Escapar), in FormatoRespostaConsulta; XML-escaped with Escapar.
    virtual std::string FormatarRespostaConsulta(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                                 bool Escapar);
    // A template with one "%s", and the XPath of the part of the answer to keep: a provider
    // command that uses FormatarRespostaConsulta supplies both; here they raise.
    virtual std::string FormatoRespostaConsulta();
    virtual std::string ComandoRespostaConsulta(TkvoCustomNFSe& Visitor);
};

// Parameters "Protocolo" and "Extras". The answer of "ConsultarLoteRPS" without envelope and
// escaping; with "Cabecalho=true", in a header with the kind of answer, the batch situation
// and the cancelled NFS-e.
class TkvoConsultarLote_ProxyNFSeAbrasf : public TkvoConsultaBase_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeAbrasf)

    virtual std::string ComandoNumeroNfse() const;
    virtual std::string ComandoListaErrosConsulta() const;
    virtual std::string ComandoNotasCanceladas() const;
    // The provider's own batch situation from "ConsultarSituacaoLoteRPS" for this command's
    // protocol; empty when the answer has none. For derived commands.
    virtual std::string ComandoSituacaoLote(TkvoCustomNFSe& Visitor);
    virtual std::string ComandoSituacao() const;
    // "<NotasCanceladas>" with one "<NumeroNfse>" per cancelled NFS-e of Xml; empty when none.
    virtual std::string ObterNotasCanceladas(TkvoCustomNFSe& Visitor, const std::string& Xml);
    virtual std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Resposta);
    // TipoRetorno and SituacaoLote of the header for the answer Xml: "LoteNotas" "4" with an
    // issued NFS-e, "ListaErros" "3" with an error code, else "undefined" "1".
    virtual std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml);

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Parameters "NumeroNota" (required) and "Extras" (not passed on). The answer of
// "ConsultarNFSe" for that number, unchanged.
class TkvoConsultarNota_ProxyNFSeAbrasf : public TkvoConsultaBase_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeAbrasf)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Parameters "NumeroRPS", "SerieRPS", "TipoRPS" and "Extras" (not passed on). The answer of
// "ConsultarNFSePorRPS", unchanged.
class TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf : public TkvoConsultaBase_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf)

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Parameters "ChaveNota" (the NFS-e number, "_" and optionally an access key) and "Extras"
// ("CodigoCancelamento", "MotivoCancelamento", "Cabecalho"). The answer of the plain cancel
// command; with "Cabecalho=true", in a header saying whether the NFS-e was cancelled.
class TkvoCancelarNota_ProxyNFSeAbrasf : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeAbrasf)

    virtual std::string NomeComandoCancelamento() const { return "CancelarNFSe"; }
    // Part Indice (from 0) of "ChaveNota" cut at "_" (blanks also cut; a quoted part stays
    // whole); a missing part raises EkvoNFSeException.
    virtual std::string ObterValorChave(int Indice);
    virtual std::string ObterNumeroNFSe();
    // Empty when the key has no second part.
    virtual std::string ObterChaveAcesso();
    // Empty here; providers that need it override.
    virtual std::string ObterCodigoMunicipioIBGE(TkvoCustomNFSe& Visitor);
    // The Extras entry "CodigoCancelamento"; "0" when blank.
    virtual std::string ObterCodigoCancelamento();
    virtual std::string ObterMotivoCancelamento();
    // Fills the plain cancel command's parameters; "NumeroNFSe", "CodigoMunicipioIBGE" and
    // "CodigoCancelamento" must exist in it, the others are set when it has them.
    virtual void ObterParametros(TkvoCustomNFSe& Visitor);
    virtual std::string XmlSelectCancelamentoSucesso() const;
    virtual std::string XmlSelectCancelamentoFalha() const;
    virtual std::string XmlSelectMotivoFalhaCancelamento() const;
    virtual std::string ObterMotivoFalhaCancelamento(TkvoCustomNFSe& Visitor, const std::string& Xml);
    virtual bool CancelamentoSucesso(const std::string& Xml);
    virtual bool CancelamentoFalha(const std::string& Xml);
    virtual std::string TratarXmlCancelamento(const std::string& Xml) { return Xml; }
    // The answer's document element, as the header tests read it: without envelope and escaped
    // content, through TratarXmlCancelamento.
    virtual std::string ExtrairXmlCancelamento(const std::string& Resposta);
    virtual std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Resposta);

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    std::string Extra(const char* aNome) const;
};

}  // namespace kvo
