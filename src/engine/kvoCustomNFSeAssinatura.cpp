// The engine's signing: one element of a document named by its signature template, and the
// RPS of a batch list, each in a small document of its own.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/xmldsig.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

// The constants below are identifiers fixed by the W3C standards, not addresses to fetch. They are
// compared as whole strings, so a small change such as https for http stops the templates from
// matching and leaves the transform bits unset.
constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kTransformEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
// Canonical XML 1.0 without comments. The variant that keeps comments and exclusive
// canonicalization have other URIs, so a template that names one of those gets no bit 2.
constexpr const char* kTransformC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

constexpr const char* kListaRpsInvalida =
    "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o campo ListaRps do "
    "tipo complexo tcLoteRps)";
// Takes the attribute name first and the Id value second; the signing methods that throw it pass
// them in that order.
constexpr const char* kIdRepetido = "Foram encontrados mais de um nó com o atributo %s igual a %s";

// The element before aNo among its siblings. Blank text and comments between them are layout
// (documents written by hand or indented by a tool), not the element the template follows.
xml::Node ElementoAnterior(const xml::Node& aNo) {
    // Walks backwards and stops at the first node that decides. With an element, a line break and
    // a comment before aNo, the element is returned; with an element and then the text "abc", the
    // result is a null node, as it is when no sibling is left. Callers must test for null.
    for (xml::Node anterior = aNo.PreviousSibling(); anterior;
         anterior = anterior.PreviousSibling()) {
        if (anterior.NodeType() == xml::NodeKind::Element) return anterior;
        if (anterior.NodeType() == xml::NodeKind::Text && !rtl::Trim(anterior.Text()).empty())
            return {};
    }
    return {};
}

// The transform selection of the signer (bit 1 enveloped signature, bit 2 Canonical XML 1.0)
// that the template's Transform elements ask for.
int TransformacoesDoModelo(const xml::Node& aAssinatura) {
    int selecao = 0;
    // The ds prefix in this query has to be bound first, which AssinarXml does with AddNameSpace.
    // The bits are joined with OR, so a repeated transform changes nothing and an unknown
    // algorithm adds nothing: enveloped plus Canonical XML 1.0 gives 1 | 2 = 3.
    for (const xml::Node& transform : aAssinatura.SelectNodes(".//ds:Transforms/ds:Transform")) {
        const std::string algoritmo = transform.GetAttribute("Algorithm");
        if (algoritmo == kTransformEnveloped) selecao |= 1;
        if (algoritmo == kTransformC14N) selecao |= 2;
    }
    return selecao;
}

// aNo is the signature namespace's element aNome. The templates of a batch are matched by
// name and namespace, whatever prefix they use.
bool ElementoDsig(const xml::Node& aNo, std::string_view aNome) {
    return aNo.LocalName() == aNome && aNo.NamespaceURI() == kDsigNs;
}

// The first Reference below aModelo, in document order.
xml::Node ReferenciaDoModelo(const xml::Node& aModelo) {
    xml::Node referencia;
    PercorrerElementos(aModelo, [&](const xml::Node& no) {
        // The callback cannot end the walk, so the test on referencia is what keeps the first
        // match when later References follow. aModelo itself is excluded, because only nodes below
        // it count.
        if (!referencia && no != aModelo && ElementoDsig(no, "Reference")) referencia = no;
    });
    return referencia;
}

// TransformacoesDoModelo by a walk of aModelo: the Transform children of every Transforms
// below it.
int TransformacoesPorPercurso(const xml::Node& aModelo) {
    int selecao = 0;
    PercorrerElementos(aModelo, [&](const xml::Node& no) {
        // Must give the same bits as TransformacoesDoModelo for the same template, since both feed
        // TransformSelection. A new algorithm has to be added to both functions.
        if (no == aModelo || !ElementoDsig(no, "Transforms")) return;
        for (xml::Node transform = no.FirstChild(); transform; transform = transform.NextSibling()) {
            if (transform.NodeType() != xml::NodeKind::Element || !ElementoDsig(transform, "Transform"))
                continue;
            const std::string algoritmo = transform.GetAttribute("Algorithm");
            if (algoritmo == kTransformEnveloped) selecao |= 1;
            if (algoritmo == kTransformC14N) selecao |= 2;
        }
    });
    return selecao;
}

// The template's Id on the signature the signer made for aValorId: the signer writes a
// Signature of its own, and the Id lies outside SignedInfo, so setting it changes no digest.
std::string ComIdDaAssinatura(const std::string& aXml, const std::string& aIdAssinatura,
                              const std::string& aValorId) {
    TkvoXPath assinado;
    assinado.SetXml(aXml);
    assinado.AddNameSpace(std::string("xmlns:ds='") + kDsigNs + "'");
    // Rebuilds the Reference URI that the new signature is expected to carry: "R1" gives "#R1",
    // and an empty value gives an empty URI.
    const std::string uri = aValorId.empty() ? std::string() : "#" + aValorId;
    // Signatures that already have an Id are passed over, so one made earlier in the same document
    // keeps its own. If no signature fits, the signed text is returned unchanged, without an
    // error.
    if (!assinado.SelectSingleNode("//ds:Signature[not(@Id)][ds:SignedInfo/ds:Reference/@URI=" +
                                   xml::XPathLiteral(uri) + "]"))
        return aXml;
    assinado.SelectedNode().SetAttribute("Id", aIdAssinatura);
    return assinado.GetXml();
}

}  // namespace

// With an empty Id the document must hold exactly one Signature; the longer overload throws when
// there are none or several.
void TkvoCustomNFSe::AssinarXml(std::string& aXml) { AssinarXml(aXml, ""); }

void TkvoCustomNFSe::AssinarXml(std::string& aXml, const std::string& aIdAssinatura) {
    try {
        // A reference to the settings object held by GetGov(), not a copy. What is written here
        // outlasts the call, so each field used for signing is set again below rather than taken
        // from an earlier document.
        SignerSettings& signer = GetGov().Signer();
        signer.IdAttribute.clear();
        const std::string& idTag = ConfiguracoesWebService().IdTag();

        TkvoXPath documento;
        documento.SetXml(aXml);
        // XPath finds namespaced elements only through a bound prefix. ds is a private choice for
        // these queries, and the document may use another prefix or none.
        documento.AddNameSpace(std::string("xmlns:ds='") + kDsigNs + "'");

        std::string selecao = "//ds:Signature";
        if (!aIdAssinatura.empty()) selecao += "[@Id=" + xml::XPathLiteral(aIdAssinatura) + "]";
        const bool encontrou = documento.SelectNodes(selecao);
        // The count matters only when the caller gave no Id. With an Id, the query already filters
        // by it and the first match is taken.
        if (aIdAssinatura.empty() && encontrou && documento.SelectedNodes().Count() != 1)
            throw EkvoNFSeSignatureException(
                "Foi encontrado mais de um nó de assinatura, é necessário informar o Id do nó de "
                "assinatura");
        if (!encontrou)
            throw EkvoNFSeSignatureException(
                "Não foi possível encontrar nó de assinatura com o Id \"%s\"", {aIdAssinatura});
        const xml::Node assinatura = documento.SelectedNodes().Item(0);

        const xml::Node referencia = assinatura.SelectSingleNode(".//ds:Reference");
        if (!referencia || !referencia.HasAttribute("URI"))
            throw EkvoNFSeSignatureException(
                "Erro na assinatura: nó de assinatura está incompleto (falta o atributo "
                "//Reference/@URI)");
        const std::string uri = referencia.GetAttribute("URI");

        std::string valorId;
        xml::Node elemento;
        // An empty URI, or a bare "#", names no Id. The template then refers to the element just
        // before it, and valorId stays empty until the Id attribute of that element is looked up
        // below.
        if (uri.empty() || uri == "#") {
            elemento = ElementoAnterior(assinatura);
        } else if (uri[0] != '#') {
            throw EkvoNFSeSignatureException(
                "Erro na assinatura: o atributo //Reference/@URI deve iniciar com \"#\"");
        } else {
            valorId = uri.substr(1);
            // Looks through the whole document, whatever the element name. With the attribute Id
            // and the URI "#R1" it asks for any element whose Id is R1. Exactly one must answer:
            // with two, the reference would not say which one is signed.
            const xml::NodeList comId = documento.XmlDocument().SelectNodes(
                "//*[@" + idTag + "=" + xml::XPathLiteral(valorId) + "]");
            if (comId.Count() > 1) throw EkvoNFSeSignatureException(kIdRepetido, {idTag, valorId});
            if (comId.Empty())
                throw EkvoNFSeSignatureException(
                    "Não foi encontrado nenhum nó com o atributo %s igual a %s", {idTag, valorId});
            elemento = comId.Item(0);
        }
        if (!elemento)
            throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");

        signer.ElementName = elemento.LocalName();
        // An element reached by position may have an Id after all, and then its value is used for
        // signing. Without one, both IdAttribute and valorId are empty when SignXmlNfse is called.
        if (elemento.HasAttribute(idTag)) {
            signer.IdAttribute = idTag;
            valorId = elemento.GetAttribute(idTag);
        } else {
            signer.IdAttribute.clear();
        }
        // The transforms, the parent and the template's Id are all read before RemoveChild takes
        // the template out. The signer adds a Signature of its own, so a template left in place
        // would stay beside it.
        signer.TransformSelection = TransformacoesDoModelo(assinatura);
        signer.SignaturePlacementOption = 0;
        xml::Node pai = assinatura.ParentNode();
        // Places the signature by the parent's local name, so the expression works whatever prefix
        // or namespace the parent has.
        signer.SignaturePlacement = rtl::Format("//*[local-name()=\"%s\"]", {pai.LocalName()});
        const bool modeloComId = assinatura.HasAttribute("Id");
        const std::string idModelo = assinatura.GetAttribute("Id");

        pai.RemoveChild(assinatura);
        // aXml changes only once it is signed: a caller that goes on after a failure still
        // holds the document with its template, never one that looks finished.
        std::string assinado = GetGov().SignXmlNfse(documento.GetXml(), valorId);
        if (modeloComId) assinado = ComIdDaAssinatura(assinado, idModelo, valorId);
        aXml = std::move(assinado);
    } catch (const EkvoNFSeSignatureException&) {
        // Signature errors pass with their own text; other standard exceptions are turned into the
        // same class below, with the cause in the message. Callers therefore have one class to
        // catch for a failed signing.
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException("Houve um erro durante a assinatura: %s",
                                         {rtl::ExceptionMessage(e)});
    }
}

// Signs several templates inside one document that is already parsed, in the order of aModelos.
// The work is done in place: if a template fails, those before it have already been replaced by
// signatures, so after an exception aDocumento is not the document that was passed in.
void TkvoCustomNFSe::AssinarModelos(xml::Document& aDocumento,
                                    const std::vector<xml::Node>& aModelos) {
    try {
        SignerSettings& signer = GetGov().Signer();
        const std::string& idTag = ConfiguracoesWebService().IdTag();
        // One walk indexes the elements by Id, so that each template needs only a lookup instead
        // of a search of the whole document. Elements sharing an Id go into the same vector, which
        // is how a repeated Id is noticed, though only when a template refers to it.
        std::unordered_map<std::string, std::vector<xml::Node>> porId;
        PercorrerElementos(aDocumento.DocumentElement(), [&](const xml::Node& no) {
            if (no.HasAttribute(idTag)) porId[no.GetAttribute(idTag)].push_back(no);
        });
        // One signer per transform selection: the templates of one batch ask for the same.
        std::map<int, std::unique_ptr<baltrix::XmlSigner>> assinadores;

        for (xml::Node modelo : aModelos) {
            const xml::Node referencia = ReferenciaDoModelo(modelo);
            if (!referencia || !referencia.HasAttribute("URI"))
                throw EkvoNFSeSignatureException(
                    "Erro na assinatura: nó de assinatura está incompleto (falta o atributo "
                    "//Reference/@URI)");
            const std::string uri = referencia.GetAttribute("URI");
            xml::Node elemento;
            if (uri.empty() || uri == "#") {
                elemento = ElementoAnterior(modelo);
            } else if (uri[0] != '#') {
                throw EkvoNFSeSignatureException(
                    "Erro na assinatura: o atributo //Reference/@URI deve iniciar com \"#\"");
            } else {
                const std::string valor = uri.substr(1);
                const auto achados = porId.find(valor);
                if (achados == porId.end())
                    throw EkvoNFSeSignatureException(
                        "Não foi encontrado nenhum nó com o atributo %s igual a %s", {idTag, valor});
                if (achados->second.size() > 1)
                    throw EkvoNFSeSignatureException(kIdRepetido, {idTag, valor});
                elemento = achados->second.front();
            }
            // Unlike AssinarXml, this path requires an Id even when the element was found by
            // position. A null elemento gives an empty valorId, and the test below then stops
            // before it calls ParentNode on it.
            const std::string valorId = elemento ? elemento.GetAttribute(idTag) : std::string();
            // The signature closes the signed element's parent, where the template stands.
            if (valorId.empty() || modelo.ParentNode() != elemento.ParentNode())
                throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");

            const int transformacoes = TransformacoesPorPercurso(modelo);
            std::unique_ptr<baltrix::XmlSigner>& assinador = assinadores[transformacoes];
            // The settings are filled before NfseSigner() creates the signer for this selection.
            // Later templates with the same bits reuse it and hand their own element and Id to
            // SignElement. For example, ten templates that all give 3 create one signer.
            if (!assinador) {
                signer.ElementName = elemento.LocalName();
                signer.IdAttribute = idTag;
                signer.TransformSelection = transformacoes;
                signer.SignaturePlacementOption = 0;
                signer.SignaturePlacement.clear();
                assinador = GetGov().NfseSigner();
            }
            const bool modeloComId = modelo.HasAttribute("Id");
            const std::string idModelo = modelo.GetAttribute("Id");
            // The selection and the template's Id were read above, while the template was still in
            // place. SignElement returns the new signature node, so the Id can be set on it
            // directly, without the search that ComIdDaAssinatura makes.
            modelo.ParentNode().RemoveChild(modelo);
            xml::Node assinatura = assinador->SignElement(aDocumento, elemento, valorId);
            if (modeloComId) assinatura.SetAttribute("Id", idModelo);
        }
    } catch (const EkvoNFSeSignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException("Houve um erro durante a assinatura: %s",
                                         {rtl::ExceptionMessage(e)});
    }
}

void TkvoCustomNFSe::AssinarListaRps(const std::string& aListaRps, std::string& aResultado) {
    // Stands outside the try block, so an exception from the certificate check reaches the caller
    // with its own class.
    if (ExigeCertificado()) CheckCertificateIfConfigured();
    try {
        aResultado.clear();
        TkvoXPath lista;
        lista.SetXml(aListaRps);
        const xml::Node raiz = lista.XmlDocument().DocumentElement();
        if (!raiz || raiz.LocalName() != "ListaRps") throw EkvoNFSeException(kListaRpsInvalida);

        const std::string prefixo = raiz.Prefix().empty() ? "default" : raiz.Prefix();
        const std::string ns = raiz.NamespaceURI();
        std::string selecao = "/ListaRps/Rps/InfRps";
        if (!ns.empty()) {
            lista.AddNameSpace(rtl::Format("xmlns:%s=\"%s\"", {prefixo, ns}));
            selecao = rtl::Format("/%s:ListaRps/%s:Rps/%s:InfRps", {prefixo, prefixo, prefixo});
        }
        // A list without a single InfRps is refused here with the same message as a wrong root, so
        // the loop below has at least one RPS.
        if (!lista.SelectNodes(selecao)) throw EkvoNFSeException(kListaRpsInvalida);
        const xml::NodeList rps = lista.SelectedNodes();
        SetQuantidadeRPS(rps.Count());

        const TConfiguracoesWebService& ws = ConfiguracoesWebService();
        const std::string& idTag = ws.IdTag();
        // For prefix p and namespace urn:x this is the text xmlns:p="urn:x" with a leading space.
        // It must match the serialized declaration character for character to be removed from each
        // InfRps below.
        const std::string declaracao = rtl::Format(" xmlns:%s=\"%s\"", {prefixo, ns});
        const std::string modeloRps = CompressXML(LoadTemplate("Rps.xml"));
        const std::string modeloAssinatura =
            ws.GerarAssinaturaRps() ? CompressXML(GetSignatureInfo()) : "";
        // Each RPS is signed in a document of its own, where a repeated Id cannot be seen;
        // in the batch it would make the references ambiguous.
        std::set<std::string> ids;

        for (xml::Node infRps : rps) {
            std::string chave;
            // In automatic mode the computed key replaces an Id that the caller wrote; otherwise
            // the caller's attribute is required. Either way chave equals the Id in the XML, which
            // the signature reference built from it depends on.
            if (ws.IdRpsAutomatico()) {
                ObterChaveIdentificacaoRps(infRps, chave);
                infRps.SetAttribute(idTag, chave);
            } else {
                if (!infRps.HasAttribute(idTag))
                    throw EkvoNFSeException("Atributo \"%s\" não encontrado no nó InfRps.",
                                            {idTag});
                chave = infRps.GetAttribute(idTag);
            }
            // Serialized after SetAttribute, so that the text carries the new Id. Without flags
            // only the first occurrence of the declaration is removed.
            const std::string xmlInfRps =
                rtl::StringReplace(infRps.Xml(), declaracao, "", rtl::rfNone);

            std::string item;
            if (ws.GerarAssinaturaRps()) {
                if (!ids.insert(chave).second)
                    throw EkvoNFSeSignatureException(kIdRepetido, {idTag, chave});
                // For the key R1 the template gets the Id Ass_R1 and the URI #R1. AssinarXml cuts
                // off the "#" and looks for the element whose Id attribute is R1, here the InfRps.
                const std::string assinatura = CompressXML(
                    FillTemplateFile("signature_info.xml", modeloAssinatura,
                                    {XmlEscape("Ass_" + chave), XmlEscape("#" + chave)}));
                item = CompressXML(FillTemplateFile("Rps.xml", modeloRps, {xmlInfRps, assinatura}));
                // Signs the item alone, before it joins the batch. The overload without an Id
                // relies on the item holding a single Signature, which would no longer be true of
                // the joined list.
                AssinarXml(item);
            } else {
                item = CompressXML(FillTemplateFile("Rps.xml", modeloRps, {xmlInfRps, ""}));
            }
            aResultado += item;
        }

        // Restores the root that the loop left behind: prefix p gives p:ListaRps around the items,
        // while a list with no namespace or with a default one gets a plain ListaRps.
        if (ns.empty() || prefixo == "default")
            aResultado = "<ListaRps>" + aResultado + "</ListaRps>";
        else
            aResultado =
                rtl::Format("<%s:ListaRps>%s</%s:ListaRps>", {prefixo, aResultado, prefixo});
    } catch (const EkvoNFSeException&) {
        // The signing errors keep their class, which callers may tell apart.
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

}  // namespace kvo
