// The ABRASF 2.x base collection ("ABRASF22"): its own command table over the ABRASF 1.0
// commands, for providers of the 2.x layout — RPS signed on InfDeclaracaoPrestacaoServico, an
// optional synchronous send ("GerarNfse"), queries of services provided and taken, and the
// cancellation signed on its own Id "C1". Provider collections of the family start from it.
#pragma once

#include <functional>
#include <string>

#include "engine/kvoCollection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfEnvioLote.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyEnvio.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"
#include "framework/kvoGerarXMLPorRQ4.h"

namespace kvo {

class TkvoXPath;

inline constexpr const char* kAbrasf22CollectionName = "ABRASF22";
// The mapping file of a synchronous batch, chosen by the Extras entry "EnvioSincrono=true"
// (MappingEnvioSincronoDaCidade: a city whose "OperacaoEnvioSincrono" is "GerarNfse" takes
// the one-RPS "MappingGerarNfse.txt" instead).
inline constexpr const char* kMappingEnvioSincrono = "MappingEnvioSincrono.txt";

class TkvoAbrasf22Collection : public TkvoAbrasfCollection {
public:
    KVO_CLASS_NAME(TkvoAbrasf22Collection)

    std::string PastaColecaoBase() const override { return kAbrasf22CollectionName; }

protected:
    // Its own table, not the 1.0 one: no "AssinarXML", "ConsultarSituacaoLoteRPS" or
    // "ConsultarNFSe".
    void RegisterItems() override;
};

// ---- unit routines ---------------------------------------------------------------------------

// "Cnpj.xml" for a document of exactly 14 characters, else "Cpf.xml", inside "Prestador.xml"
// with the municipal registration. Values are XML-escaped.
std::string AplicarTemplatePrestador(TkvoCustomNFSe& Visitor, const std::string& Documento,
                                     const std::string& InscricaoMunicipal);
// The command's CPF/CNPJ fragment of the document (masks removed) inside "Consulente.xml".
std::string AplicarTemplateConsulente(TkvoXMLItem& Comando, TkvoCustomNFSe& Visitor,
                                      const std::string& Documento, const std::string& InscricaoMunicipal);
// A request's municipality code when its own parameter gives none: the Extras entry
// "CodigoMunicipio" (trimmed), else the city's IBGE code.
std::string CodigoMunicipioDaCidade(TkvoCustomNFSe& Visitor, const std::string& Extras);
// "PeriodoCompetencia.xml" with the two dates.
std::string AplicarTemplatePeriodoCompetencia(TkvoCustomNFSe& Visitor, const std::string& DataInicial,
                                              const std::string& DataFinal);
// The first node at Caminho (one "%s") with "Cnpj", else "Cpf"; neither raises.
std::string ObterCpfCnpjPrestadorRps(TkvoXPath& Documento, const std::string& Caminho);

// The published operation of a synchronous send: "GerarNfse" for a one-RPS GerarNfseEnvio
// document, else "RecepcionarLoteRpsSincrono" (an EnviarLoteRpsSincronoEnvio batch).
std::string OperacaoEnvioSincrono(std::string_view Xml);
// The same of the "XML" parameter of a command, read in place when it holds the XML itself.
std::string OperacaoEnvioSincrono(const TkvoParams& aParametros);

// ---- XML generation and the synchronous mapping ----------------------------------------------

// Switches the engine to the synchronous mapping file for one send and gives the previous one
// back when that send is over (TkvoEnviar_ProxyNFSeAbrasf22 and the synchronous send call
// RestaurarMappingEnvio), so a later asynchronous batch is generated and checked with its own.
class TkvoSeletorMappingAbrasf22 {
public:
    virtual ~TkvoSeletorMappingAbrasf22() = default;
    // With Extras entry "EnvioSincrono" (trimmed) "true": kMappingEnvioSincrono.
    void SelecionarMapping(TkvoCustomNFSe& Visitor, const std::string& Extras);
    void RestaurarMapping(TkvoCustomNFSe& Visitor);

private:
    bool FTrocado = false;
    std::string FMappingAnterior;
};

// Every generator of the active collection that switched the mapping gives it back.
void RestaurarMappingEnvio(TkvoCustomNFSe& Visitor);

class TkvoGerarXMLPorRQ4_Abrasf22 : public TkvoGerarXMLPorRQ4_Abrasf, public TkvoSeletorMappingAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_Abrasf22)

protected:
    void RegisterParams() override;
    // The switch takes effect after this generation, for the commands that follow.
    void TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) override;
};

class TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf,
                                             public TkvoSeletorMappingAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22)

protected:
    // The mapping is switched before generating, so the synchronous document is generated.
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// ---- small commands ----------------------------------------------------------------------------

// The 1.0 correction; a "GerarNfseEnvio" document switches the batch signature off (it has no
// batch) until the city settings are read again.
class TkvoCorrigeXmlAbrasf22 : public TkvoCorrigeXmlAbrasf {
public:
    KVO_CLASS_NAME(TkvoCorrigeXmlAbrasf22)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The "XML" parameter unchanged, for providers whose answers carry no escaped content.
class TkvoExtractEscapedContentAbrasf22 : public TkvoExtractEscapedContentAbrasf {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentAbrasf22)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The 1.0 lookup; CR LF when it finds nothing.
class TkvoRetornaStringQuebraDeLinhaAbrasf22 : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaAbrasf22)

protected:
    std::string ObterStringQuebraDeLinha() override;
};

// "AssinarXML_ViaProxy": every InfDeclaracaoPrestacaoServico (and the LoteRps while the batch
// signature is on) signed by the engine, each in a small document of its own.
class TkvoAssinarXMLAbrasf22 : public TkvoAssinar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLAbrasf22)

    std::string ElementoAssinaturaRps() const override { return "InfDeclaracaoPrestacaoServico"; }
};

// ---- send ----------------------------------------------------------------------------------------

// Parameters "XML" and "EnvioSincrono": "true" (letter case ignored, not trimmed) posts the
// synchronous operation the document belongs to (OperacaoEnvioSincrono: "GerarNfse" or
// "RecepcionarLoteRpsSincrono", which also names its address key) instead of the batch reception. Pointer files are written for a batch accepted
// with a protocol and for a synchronous answer that carries an invoice number.
class TkvoEnviarLoteRPSAbrasf22 : public TkvoEnviarLoteRPSAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSAbrasf22)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override;
    TkvoServicoNfse RetornaTipoServico() const override;
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
    // NumeroLote, else the first Numero.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
    virtual std::string ComandoNumeroNfse() const;

protected:
    void RegisterParams() override;
    // The pointer files of the send XmlEnvio when aAceito() says the municipality accepted it.
    // Any failure, of aAceito too, is recorded in the exception log and goes no further: the
    // answer still stands.
    void GravarPonteirosSeAceito(const std::string& XmlEnvio, const std::function<bool()>& aAceito);

private:
    bool Sincrono() const;
    std::string OperacaoSincrona() const;
};

// ---- queries and cancellation -----------------------------------------------------------------

// Template "ConsultarLoteRPS.xml": prestador fragment, protocol.
class TkvoConsultarLoteRpsAbrasf22 : public TkvoConsultarLoteRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsAbrasf22)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// Template "ConsultarNfsePorRps.xml": number, series, type, CPF/CNPJ fragment, registration.
class TkvoConsultarNFSePorRpsAbrasf22 : public TkvoConsultarNFSePorRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsAbrasf22)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // "Numero-Serie-Tipo"; empty when the number is.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// Services provided: the 1.0 parameters, then "CompetenciaDataInicial",
// "CompetenciaDataFinal", "Pagina". Template "consultarNfseServicoPrestado.xml": prestador,
// number, emission period (always present), competence period, taker, intermediary, page.
class TkvoConsultarNFSeAbrasf22 : public TkvoConsultarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeAbrasf22)

    std::string RetornaNomeTemplate() const override { return "consultarNfseServicoPrestado.xml"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The published operation's action ("ConsultarNfseServicoPrestado") goes out unless the city
    // names its own SoapActionConsultarNfse (the engine's default is the 1.0 operation's).
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // "Tomador.xml": CPF/CNPJ fragment and registration.
    std::string AplicarTemplateTomador(TkvoCustomNFSe& Visitor, const std::string& CpfCnpj,
                                       const std::string& InscricaoMunicipal) override;
    // "IntermediarioServico.xml": CPF/CNPJ fragment and registration (the name is not sent).
    std::string AplicarTemplateIntermediario(TkvoCustomNFSe& Visitor, const std::string& RazaoSocial,
                                             const std::string& CpfCnpj,
                                             const std::string& InscricaoMunicipal) override;
    // "2003-01-01" and tomorrow: the emission period when either date is missing.
    virtual std::string DataInicialPadrao() const;
    virtual std::string DataFinalPadrao() const;

protected:
    void RegisterParams() override;
};

// Services taken: also "ConsulenteCPFCNPJ", "ConsulenteIM". Template
// "consultarNfseServicoTomado.xml": consulting party, number, emission period, competence
// period, prestador, taker, intermediary, page.
class TkvoConsultarNFSeServicoTomado : public TkvoConsultarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeServicoTomado)

    // The published operation's action (the service descriptions name it so).
    std::string RetornaSoapActionName() const override { return "ConsultarNfseServicoTomado"; }
    std::string RetornaNomeTemplate() const override { return "consultarNfseServicoTomado.xml"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnOther; }

protected:
    void RegisterParams() override;
};

// For providers without the query: refuses before anything is posted.
class TkvoConsultarNFSeAbrasf22Indisponivel : public TkvoConsultarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeAbrasf22Indisponivel)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// Parameters "NumeroNFSe" (required), "CodigoMunicipioIBGE" (Extras "CodigoMunicipio", else
// the city's IBGE code, when blank), "CodigoCancelamento" (required; "0" becomes
// CodigoCancelamentoPadrao), "Extras". "CancelarNfseEnvio.xml" (Id "C1", number, CPF/CNPJ
// fragment, registration, municipality, code), signed, inside "CancelarNfse.xml".
class TkvoCancelarNFSeAbrasf22 : public TkvoCancelarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeAbrasf22)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    virtual std::string CodigoCancelamentoPadrao() const { return "1"; }
    // InfPedidoCancelamento signed by the engine; raises when the request has none.
    virtual std::string AssinarCancelamento(TkvoCustomNFSe& Visitor, const std::string& Xml);

protected:
    void RegisterParams() override;
};

// XPath predicate of a register's key selection: the element is a Cnpj or a Cpf whose text,
// padded with zeros to 14 digits as NormalizeCnpj pads the key's document, is the "%s".
inline constexpr const char* kPredicadoDocumentoPrestador =
    R"([(local-name()="Cnpj" or local-name()="Cpf") and )"
    R"(concat(substring("00000000000000", 1, 14 - string-length(text())), text())="%s"])";

// Appends to aRegistro <Rps> with the RPS of the Indice-th NFS-e as it was sent, found by the
// key the 2.x send wrote its pointer file under: the provider's document is the CNPJ, else the
// CPF, of the Prestador of the RPS declaration the NFS-e carries (else the CNPJ of its
// IdentificacaoPrestador), with the RPS number, series and type.
void IncluirRpsPelaChaveDoEnvio(TkvoGerarRegisterXmlNFSeAbrasf& aRegistro, TkvoCustomNFSe& aVisitor, TkvoXPath& aXPath,
                                const std::string& aRpsLogEnvio, int aIndice);

// The print register over the 2.x layout: RPS as InfDeclaracaoPrestacaoServico, found by the
// key its send wrote (IncluirRpsPelaChaveDoEnvio; a CPF provider as well as a CNPJ one).
class TkvoGerarRegisterXmlNFSeAbrasf22 : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeAbrasf22)

    std::string ComandoNodeRps() const override;
    std::string ComandoNodeNfse() const override;
    std::string ComandoSelecaoRpsChave() const override;
    std::string ComandoSelecaoNFSeChave() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
};

// ---- unified commands ----------------------------------------------------------------------------

// The batch is checked against the schema the mapping file names (when the city validates),
// not by the engine's 1.0 batch check.
class TkvoEnviar_ProxyNFSeAbrasf22 : public TkvoEnviar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeAbrasf22)

    std::string ValidarLoteEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;

protected:
    // The synchronous mapping, when a generator chose it, is given back afterwards.
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Runs "EnviarLoteRPS" with "EnvioSincrono" = "true" for this send only (set back to "false"
// even when the send fails), in "RecepcionarRpsSincrono.xml".
class TkvoEnviarSincrono_ProxyNFSeAbrasf22 : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeAbrasf22)

    std::string ValidarLoteEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // "GerarNfse.xml" for a GerarNfseEnvio document, else "RecepcionarRpsSincrono.xml".
    std::string NomeTemplateWSDL() const override;

protected:
    // "EnvioSincrono" is accepted and not read.
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "ConsultarLoteRPS" without the Extras; the batch situation comes from its own answer.
class TkvoConsultarLote_ProxyNFSeAbrasf22 : public TkvoConsultarLote_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeAbrasf22)

    // The Situacao of the last batch-query answer; empty when absent.
    std::string ComandoSituacaoLote(TkvoCustomNFSe& Visitor) override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    std::string FUltimaResposta;
};

// "ConsultarNFSeServicoPrestado" with the note number and the query values of the Extras.
class TkvoConsultarNota_ProxyNFSeAbrasf22 : public TkvoConsultarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeAbrasf22)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The 1.0 flow, whose parameters already hand this command's Extras to the cancellation.
class TkvoCancelarNota_ProxyNFSeAbrasf22 : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeAbrasf22)
};

// Registers TkvoAbrasf22Collection under kAbrasf22CollectionName.
void RegisterAbrasf22Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo
