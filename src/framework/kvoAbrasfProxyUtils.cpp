/*
 * Stateless helpers that check the engine, hand Extras from one command to another and test or
 * adjust answer text; what they need comes in as arguments, and the commands keep the results.
 */
#include "framework/kvoAbrasfProxyUtils.h"

#include "engine/kvoCollection.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

TkvoCustomNFSe& EngineDoComando(TkvoCustomNFSe* aVisitor) {
    if (aVisitor == nullptr)
        throw EkvoNFSeCheckParams("O comando foi executado sem o componente NFSe.");
    return *aVisitor;
}

void RepassarExtras(const TkvoCollectionItem& aOrigem, TkvoCollectionItem& aDestino) {
    if (aDestino.Parametros().ParametroExiste("Extras"))
        aDestino.Parametros().SetParametroByName("Extras", aOrigem.Parametros().GetParametroByName("Extras"));
}

bool PedeCabecalho(const TkvoCollectionItem& aComando) {
    // "Cabecalho=TRUE" asks for the header, "Cabecalho=1" does not.
    return rtl::SameText(GetExtraParam(aComando.Parametros().GetParametroByName("Extras"), "Cabecalho"),
                         "true");
}

bool ExisteNoXml(std::string_view aXml, std::string_view aXPath) {
    if (!IsXmlText(aXml)) return false;
    // Text can pass the first check and still be malformed, hence the catch. Exceptions of other
    // types pass through to the caller.
    try {
        const xml::Document documento(aXml);
        return !documento.SelectSingleNode(aXPath).IsNull();
    } catch (const xml::EXmlParseError&) {
        return false;
    }
}

std::string RestaurarDelimitadorLinha(TkvoCustomNFSe& aVisitor, const std::string& aXml) {
    const std::string quebra = aVisitor.Executar("RetornaStringQuebraDeLinha");
    const std::string delimitador = aVisitor.ConfiguracoesImpressao().LineDelimiter();
    // A blank marker would match ordinary spaces all over the XML, and an empty delimiter would
    // delete the breaks. With "|" and ";", "a|b" becomes "a;b".
    if (delimitador.empty() || rtl::Trim(quebra).empty()) return aXml;
    return rtl::StringReplace(aXml, quebra, delimitador, rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

}  // namespace kvo
