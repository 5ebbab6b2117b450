#include "framework/kvoXMLNodeSigner.h"

#include <unordered_map>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/format.h"

namespace kvo {

namespace {

xml::Node PrimeiroElemento(const xml::Node& aPai) {
    for (xml::Node filho = aPai.FirstChild(); filho; filho = filho.NextSibling())
        if (filho.NodeType() == xml::NodeKind::Element) return filho;
    return {};
}

}  // namespace

void TkvoXMLNodeSigner::RegisterParams() {
    TkvoXMLItem::RegisterParams();
    Parametros().Add("ElementoXML");
    Parametros().Add("IdElementoXML");
}

void TkvoXMLNodeSigner::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    if (Visitor == nullptr)
        throw EkvoNFSeCheckParams("O comando foi executado sem o componente NFSe.");
    const std::string xml = Parametros().LoadParam("XML", true, "");
    const std::string elemento = Parametros().LoadParam("ElementoXML", true, "");
    const std::string id = Parametros().LoadParam("IdElementoXML", true, "");
    SetResponse(Assinar(*Visitor, xml, elemento, id));
}

std::string TkvoXMLNodeSigner::Assinar(TkvoCustomNFSe& Visitor, const std::string& aXml,
                                       const std::string& aElemento, const std::string& aId) {
    const std::string& idTag = Visitor.ConfiguracoesWebService().IdTag();
    TkvoXPath documento;
    documento.SetXml(aXml);
    if (!documento.SelectSingleNode("//*[local-name()=" + xml::XPathLiteral(aElemento) + " and @" +
                                    idTag + "=" + xml::XPathLiteral(aId) + "]"))
        throw EkvoNFSeSignatureException(
            "Não foi encontrado nenhum nó com o atributo %s igual a %s", {idTag, aId});
    xml::Node pai = documento.SelectedNode().ParentNode();
    InserirAssinatura(Visitor, aId, pai);
    const xml::Node assinado = AssinarNo(Visitor, pai, aId);
    pai.ParentNode().ReplaceChild(assinado, pai);
    return documento.GetXml();
}

std::string TkvoXMLNodeSigner::AssinarCada(TkvoCustomNFSe& Visitor, const std::string& aXml,
                                           const std::string& aElemento,
                                           const std::vector<std::string>& aIds) {
    const std::string& idTag = Visitor.ConfiguracoesWebService().IdTag();
    TkvoXPath leitor;
    leitor.SetXml(aXml);
    xml::Document& documento = leitor.XmlDocument();
    std::unordered_map<std::string, std::vector<xml::Node>> porId;
    for (const xml::Node& no : documento.SelectNodes("//*[local-name()=" + xml::XPathLiteral(aElemento) +
                                                     " and @" + idTag + "]"))
        porId[no.GetAttribute(idTag)].push_back(no);

    std::vector<xml::Node> modelos;
    modelos.reserve(aIds.size());
    const TkvoModeloAssinaturaFixo modeloFixo(Visitor);
    for (const std::string& id : aIds) {
        const auto achados = porId.find(id);
        if (achados == porId.end())
            throw EkvoNFSeSignatureException(
                "Não foi encontrado nenhum nó com o atributo %s igual a %s", {idTag, id});
        // The same Id twice would leave one of the elements unsigned.
        if (achados->second.size() > 1)
            throw EkvoNFSeSignatureException(
                "Foram encontrados mais de um nó com o atributo %s igual a %s", {idTag, id});
        xml::Node pai = achados->second.front().ParentNode();
        const xml::Node antes = pai.LastChild();
        InserirAssinatura(Visitor, id, pai);
        const xml::Node modelo = pai.LastChild();
        if (!modelo || modelo == antes || modelo.LocalName() != "Signature")
            throw EkvoNFSeSignatureException(
                "Não foi possível encontrar nó de assinatura com o Id \"%s\"", {"Ass_" + id});
        modelos.push_back(modelo);
    }
    Visitor.AssinarModelos(documento, modelos);
    return documento.Xml();
}

void TkvoXMLNodeSigner::InserirAssinatura(TkvoCustomNFSe& Visitor, const std::string& aId,
                                          xml::Node& aPai) {
    const std::string modelo = ModeloAssinatura(Visitor, "Ass_" + aId, "#" + aId);
    if (!IsWellFormedXml(modelo)) return;
    const xml::Document assinatura(modelo);
    aPai.AppendChild(aPai.OwnerDocument().ImportNode(assinatura.DocumentElement(), true));
}

xml::Node TkvoXMLNodeSigner::AssinarNo(TkvoCustomNFSe& Visitor, const xml::Node& aNo,
                                       const std::string& aId) {
    // Inclusive canonicalisation takes every namespace in scope into the digest, declared
    // where it may be: the small document repeats aNo's ancestors, without their other
    // content, so that the signature also holds in the whole document.
    std::vector<xml::Node> ancestrais;
    for (xml::Node n = aNo.ParentNode(); n && n.NodeType() == xml::NodeKind::Element;
         n = n.ParentNode())
        ancestrais.push_back(n);
    xml::Document isolado;
    xml::Node onde = isolado.DocumentNode();
    for (auto it = ancestrais.rbegin(); it != ancestrais.rend(); ++it)
        onde = onde.AppendChild(isolado.ImportNode(*it, false));
    onde.AppendChild(isolado.ImportNode(aNo, true));

    std::string texto = isolado.Xml();
    Visitor.AssinarXml(texto, "Ass_" + aId);

    const xml::Document assinado(texto);
    xml::Node no = assinado.DocumentElement();
    for (size_t nivel = 0; nivel < ancestrais.size(); ++nivel) no = PrimeiroElemento(no);
    return aNo.OwnerDocument().ImportNode(no, true);
}

}  // namespace kvo
