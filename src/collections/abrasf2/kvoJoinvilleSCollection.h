// The JoinvilleSC collection ("JoinvilleSC"): the municipality of Joinville's own ABRASF 2.x
// service, which works asynchronously (a batch is sent, then queried by its protocol). Its
// batch query knows the city's MensagemRetornoLote and code "A999", its production batches
// name the production service, its default cancellation code is "2", and its PDF is the city's
// print page turned into a PDF by the remote HTML-to-PDF print service.
#pragma once

#include <string>
#include <utility>

#include "collections/abrasf2/kvoEL20Collection.h"
#include "collections/abrasf2/kvoSH3Collection.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoJoinvilleSCollection {

inline constexpr const char* kJoinvilleSCollectionName = "JoinvilleSC";

class TkvoJoinvilleSCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoJoinvilleSCollection)

protected:
    void RegisterItems() override;
};

// The city's StringQuebraDeLinha, else the two characters backslash and "n".
class TkvoRetornaStringQuebraDeLinhaJoinvilleSC : public kvoSH3Collection::TkvoRetornaStringQuebraDeLinhaSH3 {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaJoinvilleSC)
};

class TkvoEnviarSincrono_ProxyNFSeJoinvilleSC
    : public TkvoRecusaAoExecutar<
          TkvoEnviarSincrono_ProxyNFSeAbrasf,
          TkvoRecusa<EkvoNFSeEnvioSincronoInexistente,
                     "Envio Síncrono de NFS-e não disponível para o padrão Joinville - SC">> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeJoinvilleSC)
};

class TkvoConsultarNota_ProxyNFSeJoinvilleSC
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Consulta de NFSe não disponível para Jonville - SC.">> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeJoinvilleSC)
};

// The header reads the city's MensagemRetornoLote codes as errors and "A999" as a batch still
// in process.
class TkvoConsultarLote_ProxyNFSeJoinvilleSCSC : public TkvoConsultarLote_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeJoinvilleSCSC)

    std::string ComandoListaErrosConsulta() const override;
    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

// SH3's register, with the RPS of every NFS-e taken from the send request passed in
// RpsLogEnvio (its first RPS), its line breaks as "|".
class TkvoGerarRegisterXmlNFSeJoinvilleSC : public kvoSH3Collection::TkvoGerarRegisterXmlNFSeSH3 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeJoinvilleSC)

    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero, const std::string& Serie,
                                       const std::string& Tipo, const std::string& Cnpj) override;
    std::string ComandoSelecaoRpsChave() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
};

class TkvoCancelarNota_ProxyNFSeJoinvilleSC : public kvoEL20Collection::TkvoCancelarNota_ProxyNFSeEL20 {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeJoinvilleSC)
};

// The asynchronous generation only: "EnvioSincrono=true" in the Extras is refused.
class TkvoGerarXMLPorRQ4_ProxyNFSeJoinvilleSC : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeJoinvilleSC)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoCorrigeCaracteresXmlJoinvilleSC : public kvoEL20Collection::TkvoCorrigeCaracteresXmlEL20 {
public:
    KVO_CLASS_NAME(TkvoCorrigeCaracteresXmlJoinvilleSC)
};

// In production the city's homologation service address in the batch becomes its production
// address (city keys UrlWebServiceHomologacao and UrlWebServiceProducao) before the ABRASF 2.x
// signing.
class TkvoAssinarXMLJoinville : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLJoinville)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoCancelarNFSeJoinvilleSC : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeJoinvilleSC)

    std::string CodigoCancelamentoPadrao() const override { return "2"; }
};

// The city's LinkImpressao filled with the verification code, the NFS-e number and the
// component's CNPJ (URL-encoded); any of them missing raises EkvoNFSeCheckParams.
class TkvoObterLinkImpressaoJoinville : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoJoinville)

    std::string ComandoLink() const override { return {}; }
    std::string NomeTagLink() const override { return {}; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The city's print page of the link, its buttons hidden and its logo made absolute, posted to
// the remote HTML-to-PDF print service (configured, https only); the PDF is written to
// "CaminhoCompletoArquivo" and checked.
class TkvoObterPDFExportaJoinville : public TkvoObterPDFExporta {
public:
    KVO_CLASS_NAME(TkvoObterPDFExportaJoinville)

    // "html=" + the page with its entities undone, form-encoded, + ObterParametrosApiPrinter.
    static std::string MontarCorpoImpressao(const std::string& aPagina, const std::string& aParametros);
    // aParametros, or "&zoom=1.17&encoding=UTF-8&margin_top=5" when blank.
    static std::string ObterParametrosApiPrinter(const std::string& aParametros);
    // "submit" and "button" (letter case ignored) as "hidden"; the relative logo path under
    // aPortal (the city's UrlPortalNfse; left as it is when empty).
    static std::string AjustarPaginaImpressao(const std::string& aPagina, const std::string& aPortal);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoJoinvilleSCollection under kJoinvilleSCollectionName.
void RegisterJoinvilleSCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoJoinvilleSCollection
