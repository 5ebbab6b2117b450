// "GerarXMLPorRQ4" of the ABRASF 1.0 collection: turns the unified RQ4 text into the batch XML
// of the city's provider layout, through the invoice dataset facade and the mapping file of the
// city's collection. Provider collections derive from it to adjust the datasets or the XML.
#pragma once

#include <string>

#include "engine/kvoCollection.h"
#include "foundation/kvoNFSeDataSet.h"

namespace kvo {

// Parameter "ArquivoRQ4": the RQ4 text or the path of a file holding it. The answer is the
// batch XML; a failure raises and leaves no answer.
class TkvoGerarXMLPorRQ4_Abrasf : public TkvoCollectionItem {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_Abrasf)

    // The text or path exactly as passed in "ArquivoRQ4"; kept between executions.
    const std::string& GetRQ4File() const { return FRQ4File; }
    void SetRQ4File(const std::string& aValue) { FRQ4File = aValue; }

protected:
    void RegisterParams() override;
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

    // Reads "ArquivoRQ4" (required).
    virtual void CarregarParametros(TkvoCustomNFSe* Visitor);
    // The mapping-file section that configures the datasets for generation.
    virtual std::string RetornaSecaoConfiguracao() const { return "XMLENVIO"; }
    // Adjusts the loaded datasets before the XML is written; nothing here.
    virtual void PrepararDatasetParaGeracaoDeXml(TkvoNFSeDataSet& Dataset) {}
    // Replaces the print line-break marker of the unified text by the provider's line break.
    virtual void TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml);

private:
    std::string FRQ4File;
};

// "GerarXMLPorRQ4_ViaProxy": the same conversion for the unified API, reading the mapping
// section "ENVIAR"; with "Delimitador" in the Extras, every RPS start tag and the end of the RPS
// list are preceded by that mark, for a caller that cuts the batch.
class TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf : public TkvoGerarXMLPorRQ4_Abrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf)

protected:
    void RegisterParams() override;
    std::string RetornaSecaoConfiguracao() const override { return "ENVIAR"; }
    void TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) override;
    virtual std::string ComandoRps() const { return "//*[local-name()=\"Rps\"]"; }
    virtual std::string RealizarDelimitacaoLoteRps(const std::string& Xml);
};

}  // namespace kvo
