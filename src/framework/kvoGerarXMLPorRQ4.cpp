#include "framework/kvoGerarXMLPorRQ4.h"

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/rtl/strings.h"

namespace kvo {

void TkvoGerarXMLPorRQ4_Abrasf::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    Parametros().Add("ArquivoRQ4");
}

void TkvoGerarXMLPorRQ4_Abrasf::CarregarParametros(TkvoCustomNFSe* Visitor) {
    SetRQ4File(Parametros().LoadParam("ArquivoRQ4", true, ""));
}

void TkvoGerarXMLPorRQ4_Abrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    // The batch of an earlier run must not pass for this one's when this one fails.
    SetResponse({});
    CarregarParametros(Visitor);
    CheckRq4Input(FRQ4File);

    std::string xml;
    {
        TkvoNFSeDataSet dataSet;
        dataSet.SetConfigSection(RetornaSecaoConfiguracao());
        dataSet.SetMappingFileName(Visitor->MappingFullFileName());
        dataSet.CreateDataSets();
        dataSet.LoadFromRQ4(FRQ4File);
        PrepararDatasetParaGeracaoDeXml(dataSet);
        xml = dataSet.LoteXML();
    }
    TratarXmlGerado(Visitor, xml);
    SetResponse(std::move(xml));
}

void TkvoGerarXMLPorRQ4_Abrasf::TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) {
    const std::string quebra = Visitor->Executar("RetornaStringQuebraDeLinha");
    const std::string marcador = Visitor->ConfiguracoesImpressao().LineDelimiter();
    if (!marcador.empty())
        Xml = rtl::StringReplace(Xml, marcador, quebra, rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

}  // namespace kvo
