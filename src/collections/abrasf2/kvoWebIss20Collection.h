// The WebIss20 collection ("WebIss20"): an ABRASF 2.x service with the requests inside
// nfseDadosMsg. The query by invoice number is the published range query over one invoice, the
// services provided have a request of their own, the cancellation code "0" is sent as "2", the
// unified batch query reads two answers as "still being processed", and printing goes through a
// city link pattern (two formats) and the printable page the remote HTML-to-PDF service turns
// into a PDF. Most commands are those of the Embras and Simpliss20 family, which shares the
// service.
#pragma once

#include <string>

#include "collections/abrasf2/kvoEmbrasCollection.h"
#include "collections/abrasf2/kvoSimpliss20Collection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoCollectionUtils.h"

namespace kvo::kvoWebIss20Collection {

inline constexpr const char* kWebIss20CollectionName = "WebIss20";

class TkvoWebIss20Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoWebIss20Collection)

protected:
    void RegisterItems() override;
};

// With "EnvioSincrono" = "true" (letter case ignored) the synchronous batch
// "RecepcionarLoteRpsSincrono" under its action; otherwise the batch reception, which goes out
// under the action the city names for it (the operation its request element is). A one-RPS
// GerarNfse document is refused: the service takes synchronous batches only.
class TkvoEnviarLoteRPSWebIss20 : public TkvoEnvioSomenteLoteSincrono<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSWebIss20)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override { return "RecepcionarLoteRpsSincrono"; }
};

// The range query over one invoice ("ConsultarNfse.xml": CPF/CNPJ fragment, registration
// element, the number twice). City key "InscricaoMunicipalConsultaNfse" = "0" leaves the
// registration out.
class TkvoConsultarNFSeWebIss20 : public kvoEmbrasCollection::TkvoConsultarNFSeEmbras {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeWebIss20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

class TkvoConsultarNFSePorRpsWebIss20 : public kvoEmbrasCollection::TkvoConsultarNFSePorRpsEmbras {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsWebIss20)
};

// Code "0" is sent as "2"; the log identifier is read from nfseDadosMsg.
class TkvoCancelarNFSeWebIss20 : public kvoSimpliss20Collection::TkvoCancelarNFSeSimpliss20 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeWebIss20)
};

// The city's StringQuebraDeLinha; else "\s\n" for Niterói ("Niteroi" or "NiteroiRJ", letter
// case ignored) and the escaped "<br />" elsewhere.
class TkvoRetornaStringQuebraDeLinhaWebIss20 : public kvoEmbrasCollection::TkvoRetornaStringQuebraDeLinhaEmbras {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaWebIss20)

protected:
    std::string ObterStringQuebraDeLinha() override;
};

// Services provided ("ConsultarNotasPrestadas.xml" in "envelope_soapPrestadas.xml").
class TkvoConsultarNFSeServicoPrestado : public kvoSimpliss20Collection::TkvoConsultarNFSeServicoPrestado {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeServicoPrestado)
};

// The RPS as sent: the Rps whose declaration has that prestador's Cnpj and that number, series
// and type.
class TkvoGerarRegisterXmlNFSeWebIss20 : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeWebIss20)

    std::string ComandoSelecaoRpsChave() const override;
    std::string ComandoNodeNfse() const override { return R"(//*[local-name()="CompNfse"])"; }
};

// City keys "LinkImpressao" (the pattern; required) and "FormatoLinkImpressao" ("1", or "2":
// pattern filled with registration, number and code). Format "1": the pattern followed by
// document/code/number. The values are percent-encoded; an invoice XML that is not well-formed
// gives the pattern unchanged.
class TkvoObterLinkImpressaoWebIss20 : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoWebIss20)

    std::string ComandoLink() const override { return R"(//*[local-name()="InfNfse"])"; }
    std::string NomeTagLink() const override { return "InfNfse"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The invoice's printable page made a PDF by the remote HTML-to-PDF print service (configured,
// over https, else refused before anything is fetched): format "2" posts an image page of the
// link; other formats fetch the provider's page and post it rewritten to stand alone. The file
// is checked against the city's "TamanhoMinimoPdf" and must be a PDF.
class TkvoObterPDFImpressaoWebIss20 : public TkvoObterPDFExporta {
public:
    KVO_CLASS_NAME(TkvoObterPDFImpressaoWebIss20)

    // The provider's page aPagina of the site aSite rewritten to stand alone: its invoice part in
    // the unit's page template with the site's style sheet, and the QR code and images pointed at
    // the site.
    static std::string MontarPaginaImpressao(const std::string& aPagina, const std::string& aSite);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoAssinarXMLWebIss20 : public kvoEmbrasCollection::TkvoAssinarXMLEmbras {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLWebIss20)
};

class TkvoGerarXMLPorRQ4_ProxyNFSeWebIss20 : public kvoEmbrasCollection::TkvoGerarXMLPorRQ4_ProxyNFSeEmbras {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeWebIss20)
};

class TkvoConsultarLote_ProxyNFSeWebIss20 : public kvoSimpliss20Collection::TkvoConsultarLote_ProxyNFSeSimpliss20 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeWebIss20)
};

// A failed send is an answer with a message code and no CompNfse: invoices issued with warnings
// are a success.
class TkvoEnviarSincrono_ProxyNFSeWebIss20 : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeWebIss20)

    bool PossuiErros(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

void RegisterWebIss20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoWebIss20Collection
