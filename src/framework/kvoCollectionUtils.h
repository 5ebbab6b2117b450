// The commands that turn an issued NFS-e into something printable: the link of the city's
// print page, a PDF made from that page by the remote HTML-to-PDF print service, and a PDF
// downloaded from the link; their base also holds the schema check of a send XML.
#pragma once

#include <string>

#include "engine/kvoCollection.h"

namespace kvo {

// The cancellation motive a request carries when the host gives none.
inline constexpr const char* kMotivoCancelamentoPadrao = "NFSe cancelada a pedido do prestador.";

class TkvoCorrado;
class TkvoCustomNFSe;

class TkvoCollectionUtils : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoCollectionUtils)

    // With the city key "ValidarEsquemaXmlEnvio" = "1": Xml is checked against the schema
    // that the mapping file names in ENVIAR/XSDFile, in the city's folder of the schemas
    // folder (the mapping's folder when the city has none), with the namespace of its
    // document element. Raises EkvoException.
    static void ValidarXmlEnvio(TkvoCustomNFSe& Engine, const std::string& Xml);
    // The connection settings of the engine (trust, proxy) for a download from aUrl and the
    // largest PDF accepted; the client certificate stays behind unless aComCertificado and
    // aUrl is one of the city's service addresses.
    static void PrepararConexao(TkvoCorrado& aCliente, TkvoCustomNFSe& aEngine, const std::string& aUrl,
                                bool aComCertificado);

protected:
    // The file named by "CaminhoCompletoArquivo" must exist, be larger than aTamanhoMinimoKB
    // and start as a PDF does.
    virtual void SalvarArquivo(double aTamanhoMinimoKB);
    // Runs the active collection's "ObterLinkImpressaoNfse" with this command's "XML".
    std::string ObterLinkImpressao(TkvoCustomNFSe& Visitor);
    // A file of the right size is still no PDF when it is the error page of the site: it must
    // start as a PDF does. Raises EkvoNFSeUnknownException.
    static void ChecarConteudoPdf(const std::string& aArquivo);
};

class TkvoObterLinkImpressao : public TkvoCollectionUtils {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressao)

    // The text of the first ComandoLink node of well-formed XML, else the text of the
    // NomeTagLink element; empty raises EkvoNFSeCheckParams.
    virtual std::string ExtrairLink(const std::string& Xml);
    // XPath of the link in an invoice XML.
    virtual std::string ComandoLink() const = 0;
    // Tag of the link in a text that is no XML.
    virtual std::string NomeTagLink() const = 0;

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoObterPDFImpressao : public TkvoCollectionUtils {
public:
    KVO_CLASS_NAME(TkvoObterPDFImpressao)

    // The options text of the print service.
    virtual std::string ParametrosApiImpressao() = 0;
    // The body posted to the print service for the print link.
    virtual std::string MontarCorpoImpressao(const std::string& aLink) = 0;

    // The print service's address, process-wide; it has no built-in value, and the service
    // is used only over https.
    static std::string EnderecoServicoImpressao();
    static void SetEnderecoServicoImpressao(const std::string& aValue);

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoObterPDFExporta : public TkvoCollectionUtils {
public:
    KVO_CLASS_NAME(TkvoObterPDFExporta)

    // Largest PDF accepted from a link.
    static constexpr long long kTamanhoMaximoPdf = 32LL * 1024 * 1024;

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

}  // namespace kvo
