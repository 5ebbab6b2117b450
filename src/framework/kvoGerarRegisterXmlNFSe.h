// "GerarRegisterXml" of the ABRASF 1.0 collection: the register XML a print layout is filled
// from. Mode RPS makes one record per RPS of a list; mode NFS-e one record per NFS-e of a
// query answer, holding the RPS as it was sent (found through the print pointer files of the
// send, or in a request log given by the caller) followed by the NFS-e. Provider collections
// of other layouts override the selections and steps one by one.
#pragma once

#include <string>
#include <vector>

#include "engine/kvoXMLItem.h"
#include "foundation/kvoNFSeXmlUtils.h"

namespace kvo {

class TkvoGerarRegisterXmlNFSeAbrasf : public TkvoGerarRegisterXmlNFSeItem {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeAbrasf)

    std::string GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                         const std::string& RpsLogEnvio) override;
    std::string GerarRegisterXmlModoRps(TkvoCustomNFSe& Visitor, const std::string& Xml) override;

    // ---- the steps -----------------------------------------------------------------------

    // The request-log path held by the RPS's pointer file, trimmed; empty without the file.
    virtual std::string ObterArquivoLogDoPonteiro(const std::string& Numero, const std::string& Serie,
                                                  const std::string& Tipo, const std::string& Cnpj,
                                                  TkvoCustomNFSe& Visitor);
    // The XML of the first RPS of the request log LogXml with that provider and identification;
    // empty when the log is not XML or holds no such RPS.
    virtual std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero,
                                               const std::string& Serie, const std::string& Tipo,
                                               const std::string& Cnpj);
    // The RPS as sent, from RpsLogEnvio when given, else through the pointer files; a series
    // not found is tried again without its leading zeros when the city formats series so.
    // Empty when any key is empty (nothing is read then). A failure raises
    // EkvoNFSeImpressaoException with its message.
    virtual std::string ExtrairRpsDosArquivosDeLog(const std::string& Cnpj, const std::string& Numero,
                                                   const std::string& Serie, const std::string& Tipo,
                                                   TkvoCustomNFSe& Visitor, const std::string& RpsLogEnvio);
    // Selections, matched by local name. The two key selections are formats whose quoted
    // "%s" receive the values as XPath literals, and whose %d receive the 1-based position.
    virtual std::string ComandoNodeRps() const;
    virtual std::string ComandoNodeNfse() const;
    // CNPJ, number, series, type: the RPS's InfRps in the ABRASF 1.0 layout.
    virtual std::string ComandoSelecaoRpsChave() const;
    // The n-th NFS-e's CompNfse element.
    virtual std::string ComandoSelecaoNFSeChave() const;
    // Text of the first element Filho below an element Pai of the Indice-th NFS-e; empty when
    // none.
    virtual std::string ObterValorNfsePorPai(TkvoXPath& XPath, const std::string& Pai, const std::string& Filho,
                                             int Indice);
    // Text of the first element Nome of the Indice-th NFS-e; empty when none.
    virtual std::string ObterValorNfse(TkvoXPath& XPath, const std::string& Nome, int Indice);
    // The RPS of the Indice-th NFS-e as it was sent (ExtrairRpsDosArquivosDeLog), found by the
    // NFS-e's IdentificacaoRps number, series and type and by Cnpj.
    std::string RpsEnviadoDaNfse(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice, const std::string& Cnpj);
    // Appends <Rps> with the RPS of the Indice-th NFS-e as it was sent, or empty.
    virtual void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                         int Indice);
    // Appends <Nfse> with the Indice-th CompNfse; raises EkvoNFSeImpressaoException when
    // there is none.
    virtual void IncluirNfseAoRegisterXml(TkvoXPath& XPath, int Indice);
    // Number of NFS-e / RPS; none raises EkvoNFSeImpressaoException. ObterQtdeRps leaves the
    // RPS selected in XPath.
    virtual int ObterQtdeNfse(TkvoXPath& XPath);
    virtual int ObterQtdeRps(TkvoXPath& XPath);
    // An answer whose NFS-e carry only InfNfse gets the CompNfse and Nfse wrappers.
    virtual std::string CompletarEstruturaNfse(const std::string& Xml);
    // Last hook of the NFS-e mode; the register unchanged here.
    virtual std::string TratarRegisterXml(const std::string& Xml);

    void AdicionarAoRegisterXml(const std::string& Texto) { FRegisterXml += Texto; }
    void AbrirTag(const std::string& Nome) { FRegisterXml += "<" + Nome + ">"; }
    void FecharTag(const std::string& Nome) { FRegisterXml += "</" + Nome + ">"; }
    const std::string& RegisterXml() const { return FRegisterXml; }
    void SetRegisterXml(const std::string& aValue) { FRegisterXml = aValue; }

protected:
    // The RPS as sent, from RpsLogEnvio when given, else from the log the pointer file names;
    // empty when neither holds it.
    std::string BuscarRps(const std::string& Cnpj, const std::string& Numero, const std::string& Serie,
                          const std::string& Tipo, TkvoCustomNFSe& Visitor, const std::string& RpsLogEnvio);
    // The XML of the first node ComandoSelecaoRpsChave() selects in Xml, its "%s" filled with
    // Valores in order as XPath literals; empty when Xml is not XML or holds no such node.
    std::string SelecionarRpsDoLog(const std::string& Xml, const std::vector<std::string>& Valores);

    // For layouts whose RPS key is CNPJ, number and type (ComandoSelecaoRpsChave with three
    // values): the series takes no part in finding the RPS.
    std::string ObterRpsDoLogSemSerie(const std::string& LogXml, const std::string& Numero,
                                      const std::string& Tipo, const std::string& Cnpj);
    // ExtrairRpsDosArquivosDeLog for those layouts: empty when the CNPJ, number or type is
    // empty; an empty series is allowed and not retried. A failure raises
    // EkvoNFSeImpressaoException with its message.
    std::string ExtrairRpsSemSerie(const std::string& Cnpj, const std::string& Numero, const std::string& Serie,
                                   const std::string& Tipo, TkvoCustomNFSe& Visitor, const std::string& RpsLogEnvio);

private:

    std::string FRegisterXml;
};

// Registered by collections that cannot print from XML: refuses in every print mode.
class TkvoGerarRegisterXmlNFSeAbrasfNaoDisponivel : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeAbrasfNaoDisponivel)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
