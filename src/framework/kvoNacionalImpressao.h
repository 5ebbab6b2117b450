// The print side of the national-layout collection: the link of an NFS-e's print page built
// from its access key, the PDF downloaded from that link (retried as the city says), and the
// print register of DPS lists and of NFS-e with the DPS they were sent as.
#pragma once

#include <string>

#include "framework/kvoCollectionUtils.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo {

// "ObterLinkImpressaoNfse": the city's print address ("LinkImpressao", or
// "LinkImpressaoHomologacao" in homologation) followed by the access key, which is the Id of
// the infNFSe of "XML" without "NFS". Every failure is raised as EkvoNFSeException
// "Ocorreu um erro ao obter link de impressao: " + its message.
class TkvoObterLinkImpressaoNFSeNacional : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoNFSeNacional)

    std::string ComandoLink() const override;
    std::string NomeTagLink() const override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "ObterPdfExporta": the PDF of the link of "XML" downloaded to "CaminhoCompletoArquivo",
// tried up to "QtdeTentativasImprime" times (default 3, at least once); the last failure is
// raised as EkvoNFSeImpressaoException.
class TkvoObterPDFNFSeNacional : public TkvoObterPDFExporta {
public:
    KVO_CLASS_NAME(TkvoObterPDFNFSeNacional)

    // Time-out of each download.
    static constexpr long kTimeOutDownloadMs = 60'000;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// "GerarRegisterXml" over the national layout: DPS lists, and NFS-e with the DPS found through
// the pointer files of the national send (named without an RPS type).
class TkvoGerarRegisterXmlNFSeNFSeNacional : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeNFSeNacional)

    std::string GerarRegisterXmlModoRps(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    // The pointer file NormalizeCnpj(Cnpj) + "_" + Numero + "_" + Serie; Tipo is not part of
    // the national name.
    std::string ObterArquivoLogDoPonteiro(const std::string& Numero, const std::string& Serie,
                                          const std::string& Tipo, const std::string& Cnpj,
                                          TkvoCustomNFSe& Visitor) override;
    std::string ComandoNodeRps() const override;
    std::string ComandoNodeNfse() const override;
    // CNPJ, number, series: the DPS element.
    std::string ComandoSelecaoRpsChave() const override;
    // The n-th NFSe element.
    std::string ComandoSelecaoNFSeChave() const override;
    // Appends <Rps> with the DPS of the Indice-th NFS-e as it was sent, or empty.
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
};

}  // namespace kvo
