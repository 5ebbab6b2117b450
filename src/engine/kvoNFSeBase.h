// The engine object the API creates: the ABRASF engine plus what the API needs around the web
// service commands — the protocol of a send answer, the documents of an XML for printing, the
// document print actions, an XSLT transform, a node extraction and sign-and-send.
#pragma once

#include <string>

#include "engine/kvoNFSeAbrasf.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

class TkvoNFSeBase : public TkvoNFSeAbrasf {
public:
    TkvoNFSeBase() = default;

    const char* ClassName() const noexcept override { return "TkvoNFSeBase"; }

    // The Protocolo (or protocolo) element of a send answer, also when the answer carries its
    // document escaped or in CDATA; empty when there is none. Failures: EkvoNFSeException.
    std::string ObterNumeroProtocolo(const std::string& aXmlRespostaEnvio);
    // Replaces AList with the numbers of the documents of aXml for the current print mode
    // (RPS numbers in smiRPS, NFS-e numbers in smiNFSe, none in the print modes); text that is
    // not XML gives an empty list.
    void ObterNumerosImpressao(const std::string& aXml, rtl::TStringList& AList);
    // The first document of aXml whose number is aNumero (InfRps in smiRPS, the element that
    // holds InfNfse in smiNFSe); empty when none.
    std::string ExtrairXmlParaImpressao(const std::string& aXml, const std::string& aNumero);

    // The document print actions through the engine's print object.
    void VisualizarDocumento(const std::string& aXml, const std::string& aArquivoModelo);
    void ImprimirDocumento(const std::string& aXml, const std::string& aArquivoModelo,
                           const std::string& aImpressora);
    void EditarDocumento(const std::string& aXml, const std::string& aArquivoModelo);
    void ExportarDocumentoParaPDF(const std::string& aXml, const std::string& aArquivoModelo,
                                  const std::string& aFileName, int aFormatoExportacao);

    // The XSL file AFileName applied to AXML.
    std::string XMLTransform(const std::string& AXML, const std::string& AFileName);
    // Signs the RPS list as batch ANumeroLote and sends it; the send answer.
    std::string EnviarLoteRPS(const std::string& ANumeroLote, const std::string& AListaRps);
    // The ANodeName element whose child ASearchName holds ASearchValue, namespaces ignored.
    std::string ExtrairXML(const std::string& AXML, const std::string& ANodeName,
                           const std::string& ASearchName, const std::string& ASearchValue);
};

}  // namespace kvo
