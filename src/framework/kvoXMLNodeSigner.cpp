#include "framework/kvoXMLNodeSigner.h"

#include <unordered_map>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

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

// The city's signature template parsed once for a batch. Filled with two markers in place of
// the signature Id and the reference, it knows the attributes that hold them; each element
// gets a copy with its own values there, the tree that filling and parsing the text for that
// element gives. A template whose markers stand anywhere else (text, names, declarations) or
// that does not parse is filled and parsed for each element, as before.
class TkvoXMLNodeSigner::TModeloDoLote {
public:
    // The template for aId, a node of aDestino not yet in its tree; a null node when this
    // element needs the text filled and parsed.
    xml::Node Copia(TkvoCustomNFSe& Visitor, xml::Document& aDestino, const std::string& aId) {
        if (!FPreparado) Preparar(Visitor);
        // Compacting the filled text joins its lines and drops CR, LF and TAB, which changes
        // the values of an Id that holds them: such an Id takes the text route.
        if (!FCopiavel || aId.find_first_of("\t\n\r") != std::string::npos) return {};
        const std::string idAssinatura = "Ass_" + aId;
        const std::string referencia = "#" + aId;
        for (Lugar& lugar : FLugares) {
            std::string valor = rtl::StringReplace(lugar.Valor, kMarcaId, idAssinatura, rtl::rfReplaceAll);
            valor = rtl::StringReplace(valor, kMarcaReferencia, referencia, rtl::rfReplaceAll);
            lugar.Elemento.SetAttribute(lugar.Atributo, valor);
        }
        return aDestino.ImportNode(FDocumento.DocumentElement(), true);
    }

private:
    static constexpr const char* kMarcaId = "kvoMarcaIdAssinaturaDoLote";
    static constexpr const char* kMarcaReferencia = "kvoMarcaReferenciaDoLote";

    struct Lugar {
        xml::Node Elemento;
        std::string Atributo;
        std::string Valor;  // with the markers
    };

    void Preparar(TkvoCustomNFSe& Visitor) {
        FPreparado = true;
        const std::string modelo = ModeloAssinatura(Visitor, kMarcaId, kMarcaReferencia);
        if (!IsWellFormedXml(modelo)) return;
        FDocumento.Load(modelo);
        const int marcas = CountTextOccurrences(kMarcaId, modelo) + CountTextOccurrences(kMarcaReferencia, modelo);
        int encontradas = 0;
        PercorrerElementos(FDocumento.DocumentElement(), [&](const xml::Node& elemento) {
            for (const xml::Node& atributo : elemento.Attributes()) {
                const std::string valor = atributo.Text();
                const int aqui = CountTextOccurrences(kMarcaId, valor) + CountTextOccurrences(kMarcaReferencia, valor);
                if (aqui == 0) continue;
                encontradas += aqui;
                FLugares.push_back({elemento, atributo.NodeName(), valor});
            }
        });
        FCopiavel = encontradas == marcas;
    }

    bool FPreparado = false;
    bool FCopiavel = false;
    xml::Document FDocumento;
    std::vector<Lugar> FLugares;
};

std::string TkvoXMLNodeSigner::AssinarCada(TkvoCustomNFSe& Visitor, const std::string& aXml,
                                           const std::string& aElemento,
                                           const std::vector<std::string>& aIds) {
    TkvoXPath leitor;
    leitor.SetXml(aXml);
    AssinarCada(Visitor, leitor.XmlDocument(), aElemento, aIds);
    return leitor.XmlDocument().Xml();
}

void TkvoXMLNodeSigner::AssinarCada(TkvoCustomNFSe& Visitor, xml::Document& aDocumento,
                                    const std::string& aElemento, const std::vector<std::string>& aIds) {
    const std::string& idTag = Visitor.ConfiguracoesWebService().IdTag();
    std::unordered_map<std::string, std::vector<xml::Node>> porId;
    PercorrerElementos(aDocumento.DocumentElement(), [&](const xml::Node& no) {
        if (no.HasAttribute(idTag) && no.LocalName() == aElemento) porId[no.GetAttribute(idTag)].push_back(no);
    });

    std::vector<xml::Node> modelos;
    modelos.reserve(aIds.size());
    const TkvoModeloAssinaturaFixo modeloFixo(Visitor);
    TModeloDoLote modeloDoLote;
    TModeloDoLote* const anterior = FModeloDoLote;
    FModeloDoLote = &modeloDoLote;
    try {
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
    } catch (...) {
        FModeloDoLote = anterior;
        throw;
    }
    FModeloDoLote = anterior;
    Visitor.AssinarModelos(aDocumento, modelos);
}

void TkvoXMLNodeSigner::InserirAssinatura(TkvoCustomNFSe& Visitor, const std::string& aId,
                                          xml::Node& aPai) {
    if (FModeloDoLote != nullptr)
        if (const xml::Node copia = FModeloDoLote->Copia(Visitor, aPai.OwnerDocument(), aId)) {
            aPai.AppendChild(copia);
            return;
        }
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
