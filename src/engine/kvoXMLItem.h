// The command bases between the command framework and the provider commands: TkvoXMLItem (a
// command with an "XML" parameter and small template fillers), TkvoSOAPItem (build a request,
// envelope it, log it, post it, decode and log the answer, in overridable steps) and
// TkvoGerarRegisterXmlNFSeItem (the print register XML of an invoice or RPS). Also the one
// naming rule of the print pointer files that send commands write and printing reads.
#pragma once

#include <string>
#include <string_view>

#include "engine/kvoCollection.h"
#include "engine/kvoConfiguracoesWebService.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

class TkvoCustomNFSe;
class TkvoMappingDatasets;

// ---- print pointer files -------------------------------------------------------------------

// The name (without ".txt") of the pointer file of one RPS: the provider's document
// normalised by NormalizeCnpj, then number, series and type, joined by "_". The send commands
// that write the files and the print register that reads them both name files through here,
// so that a document written with or without its mask finds the same file.
std::string NomeArquivoPonteiroImpressao(std::string_view aCnpj, std::string_view aNumero,
                                         std::string_view aSerie, std::string_view aTipo);
// Full path of a pointer file in aMotor's print XML folder: aNome with path separators, control
// characters and "..", which could leave the folder, replaced by "_", followed by ".txt".
std::string CaminhoArquivoPonteiroImpressao(const TkvoCustomNFSe& aMotor, std::string_view aNome);

// ---- TkvoXMLItem ---------------------------------------------------------------------------

// A command that carries an "XML" parameter.
class TkvoXMLItem : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoXMLItem)

    // Valor (an XML body; escaped when the city escapes its XML) filled into the template
    // NomeTemplate of the city, compacted. A template without exactly one "%s" raises
    // EkvoNFSeLoadTemplateException naming it.
    std::string AplicarTemplateXML(TkvoCustomNFSe& Visitor, const std::string& Valor,
                                   const std::string& NomeTemplate);
    // "Cpf.xml" (11 characters) or "Cnpj.xml" (14) filled with the document without "/", "-"
    // and "." (XML-escaped); empty for any other length.
    std::string AplicarTemplateCpfCnpj(TkvoCustomNFSe& Visitor, const std::string& CpfCnpj);
    // A whole XML document with its accents removed (RemoverAcentos) or passed through the
    // utilities' escaping, both of which keep the markup intact.
    std::string TratarValorXml(const std::string& Valor, bool RemoverAcentos);

protected:
    void RegisterParams() override;
};

// ---- TkvoSOAPItem --------------------------------------------------------------------------

// A command that posts a SOAP request. InternalExecute runs MontarXMLEnvio, then
// ProcessarEnvio; every step below is virtual and provider commands override single steps,
// so the order of the steps and the default of each are what they all rely on.
class TkvoSOAPItem : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoSOAPItem)

    // The names the engine gave to the request and answer logs of the last execution.
    const std::string& EnvioLogFileName() const { return FEnvioLogFileName; }
    void SetEnvioLogFileName(const std::string& aValue) { FEnvioLogFileName = aValue; }
    const std::string& RetornoLogFileName() const { return FRetornoLogFileName; }
    void SetRetornoLogFileName(const std::string& aValue) { FRetornoLogFileName = aValue; }
    // The body the default MontarXMLEnvio starts from.
    const std::string& SourceXML() const { return FSourceXML; }
    void SetSourceXML(const std::string& aValue) { FSourceXML = aValue; }

    // ---- the steps, public so that commands composed of other commands can run them ----

    // Validates Xml against the schema the mapping file names for RetornaNomeServico, when
    // the city validates its requests.
    virtual void ValidarEsquemaXml(TkvoCustomNFSe& Visitor, const std::string& Xml);
    virtual void CompactarXml(TkvoCustomNFSe& Visitor, std::string& Xml);
    // Escapes Xml when the city's settings ask for escaped XML.
    virtual void EscaparXmlEnvio(TkvoCustomNFSe& Visitor, std::string& Xml);
    // Service name for the address lookup, the SOAP call and the schema.
    virtual std::string RetornaNomeServico() const = 0;
    // Prefix of the log names, such as "enviar_lote_rps_".
    virtual std::string RetornaPrefixoLog() const = 0;
    virtual std::string RetornaSoapActionName() const { return {}; }
    // File name of the request template; empty here.
    virtual std::string RetornaNomeTemplate() const { return {}; }
    // SourceXML validated, compacted, escaped, enveloped and compacted again. Descendants
    // usually build their own request instead.
    virtual std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor);
    virtual TkvoServicoNfse RetornaTipoServico() const = 0;
    // Applied by descendants to the request body right before EnvelopeXml; unchanged here.
    virtual std::string PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml);
    // Last step applied to the answer before it becomes Response; unchanged here.
    virtual std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml);
    // Posts the envelope through the engine's SendBySOAP; REST commands override it.
    virtual std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml);
    // The send pipeline: "CorrigirXml", request log, post, decoding, answer log, Response.
    virtual void ProcessarEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml);
    // Sending commands fill Lista with the pointer-file names of the batch they sent.
    virtual void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista);
    // Writes one pointer file per name of Lista holding the full path of Conteudo (a log
    // name). Called after the municipality accepted a batch, so it never raises: a file that
    // cannot be written is recorded in the exception log and the rest are still written.
    virtual void SalvarXmlImpressao(const std::string& Conteudo, const rtl::TStringList& Lista);
    // Xml unchanged when it already is a SOAP 1.1 envelope, else in the city's envelope.
    virtual std::string EnvelopeXml(TkvoCustomNFSe& Visitor, const std::string& Xml);
    // The XML carried in a CDATA section or as escaped text of Xml.
    virtual std::string ExtrairConteudoCDATA(const std::string& Xml);
    // An identifier of the request (batch number, protocol) that names the log files.
    virtual std::string ObterIdentificadorEnvio(const std::string& Xml);
    virtual std::string ObterInscricaoMunicipal(TkvoCustomNFSe& Visitor);
    // City key "DecodificarUtf8" = "1": an answer whose UTF-8 bytes were read as single-byte
    // characters is repaired.
    virtual std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta);
    virtual std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta);

protected:
    // Builds the request, then ProcessarEnvio; a foreign exception becomes
    // EkvoNFSeUnknownException, one of the family passes unchanged.
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    std::string FEnvioLogFileName;
    std::string FRetornoLogFileName;
    std::string FSourceXML;
};

// ---- TkvoGerarRegisterXmlNFSeItem ----------------------------------------------------------

// Turns an invoice or RPS XML into the register XML ("Impressao" with one "Registro" per
// document) from which the print layout is filled.
class TkvoGerarRegisterXmlNFSeItem : public TkvoXMLItem {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeItem)

    // "/Registro[]": the record path of the register.
    virtual std::string RegisterXmlNode() const;
    virtual std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                                 const std::string& RpsLogEnvio) = 0;
    virtual std::string GerarRegisterXmlModoRps(TkvoCustomNFSe& Visitor, const std::string& Xml) = 0;
    // Every text of the document with its line-break forms turned into "|".
    virtual std::string PrepararXmlRegistro(TkvoCustomNFSe& Visitor, const std::string& Xml);

    // "Impressao" and "Registro": the root and record names of the register.
    std::string ObterNomeNoRaiz() const;
    std::string ObterNomeNoRegistro() const;

protected:
    void RegisterParams() override;
    // The print mode of the engine's print settings chooses the register: printRPS or
    // printNFSe; any other raises EkvoNFSeImpressaoException.
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    // The engine's print datasets of the last execution (not owned).
    const TkvoMappingDatasets& MappingDatasets() const;
    const TkvoMappingDatasets* FMappingDatasets = nullptr;
};

}  // namespace kvo
