/*
 * Adapts the ABRASF 2.2 collection to a 2.1 variant and adds invoice substitution. The
 * substitution command fills a template with the cancellation data and the new RPS, signs the
 * cancellation, then hands the document to the signing command, which recognises it by its root
 * element and signs the RPS in it. Other documents take the inherited signing route. The remaining
 * commands choose the synchronous service on request, rename cancellation tags, classify batch
 * answers and build the print link from city settings.
 */
#include "collections/abrasf2/kvoAbrasf21Collection.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoAbrasf21Collection {

namespace {

// One class serves both signing names, so the substitution route is available through either.
// SubstituirNFSe is added, not replaced, unlike the other entries.
constexpr std::array kTabela{
    Substitui<TkvoAssinarXMLAbrasf21>("AssinarXML"),
    Substitui<TkvoAssinarXMLAbrasf21>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviarLoteRPSAbrasf21>("EnviarLoteRPS"),
    Substitui<TkvoGerarRegisterXmlNFSeAbrasf21>("GerarRegisterXml"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAbrasf21>("RetornaStringQuebraDeLinha"),
    Adiciona<TkvoSubstituirNFSeAbrasf21>("SubstituirNFSe"),
    Substitui<TkvoConsultarLote_ProxyNFSeAbrasf21>("ConsultarLote_ViaProxy"),
    Substitui<TkvoObterLinkImpressaoAbrasf21>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
};

// The first rule has no "<" and so covers the opening and the closing tag at once.
// PedidoCancelamento needs two full tags: a bare "PedidoCancelamento>" would also match the end of
// "InfPedidoCancelamento>" and rename that element.
constexpr TkvoLimpeza kTagsCancelamento[] = {
    {TkvoTipoLimpeza::Substituir, "ConfirmacaoCancelamento>", "Confirmacao>"},
    {TkvoTipoLimpeza::Substituir, "<PedidoCancelamento>", "<Pedido>"},
    {TkvoTipoLimpeza::Substituir, "</PedidoCancelamento>", "</Pedido>"},
};

constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";
// The order is part of the meaning, as transforms are applied in sequence: the first takes the
// Signature element out of the signed content, the second puts the rest into canonical form.
constexpr const char* kTransformacoes[] = {"http://www.w3.org/2000/09/xmldsig#enveloped-signature",
                                           "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"};

constexpr const char* kXPathRps = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])";

// The local name is compared, so a namespace prefix on the root makes no difference. Text that is
// not XML counts as no substitution and is left to the inherited route.
bool DocumentoDeSubstituicao(const std::string& aXml) {
    if (!IsWellFormedXml(aXml)) return false;
    const xml::Document documento(aXml);
    return documento.DocumentElement().LocalName() == "SubstituirNfseEnvio";
}

}  // namespace

void TkvoAbrasf21Collection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterAbrasf21Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAbrasf21Collection>(kAbrasf21CollectionName);
}

// ---- signing -------------------------------------------------------------------------------------

void TkvoAssinarXMLAbrasf21::InserirAssinatura(TkvoCustomNFSe& Visitor, const std::string& aId, xml::Node& aPai) {
    // The inherited insertion runs first, because the code below edits the Signature it expects as
    // the last child of aPai. If that node or its Reference is absent, the method returns without
    // changing anything more.
    TkvoAssinarXMLAbrasf22::InserirAssinatura(Visitor, aId, aPai);
    const xml::Node assinatura = aPai.LastChild();
    if (!assinatura || assinatura.LocalName() != "Signature") return;
    xml::Node referencia = assinatura.SelectSingleNode(R"(.//*[local-name()="Reference"])");
    if (!referencia) return;
    xml::Document& documento = aPai.OwnerDocument();
    xml::Node transformacoes = referencia.SelectSingleNode(R"(*[local-name()="Transforms"])");
    // Existing transforms are cleared so that exactly the two of kTransformacoes remain. A new
    // Transforms element goes in as the first child, since the XML signature schema places it
    // before DigestMethod and DigestValue.
    if (transformacoes) {
        while (transformacoes.FirstChild()) transformacoes.RemoveChild(transformacoes.FirstChild());
    } else {
        transformacoes = referencia.InsertBefore(documento.CreateElement("Transforms", kDsig), referencia.FirstChild());
    }
    for (const char* algoritmo : kTransformacoes) {
        xml::Node transformacao = transformacoes.AppendChild(documento.CreateElement("Transform", kDsig));
        transformacao.SetAttribute("Algorithm", algoritmo);
    }
}

void TkvoAssinarXMLAbrasf21::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // Everything but a SubstituirNfseEnvio document is handled entirely by the inherited command;
    // the rest of this method serves substitution alone.
    if (!DocumentoDeSubstituicao(Parametros().GetParametroByName("XML"))) {
        TkvoAssinarXMLAbrasf22::InternalExecute(Visitor);
        return;
    }
    // Calls the TkvoCollectionItem version directly, because going through TkvoAssinarXMLAbrasf22
    // would run the inherited signing on this document too.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCollectionItem& corrigir = engine.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", Parametros().LoadParam("XML", true, ""));
    corrigir.Execute(&engine);
    // Correction, compaction and accent handling all come before the RPS signatures: a change to
    // signed content afterwards, even in whitespace, would no longer match its digest.
    std::string xml = TratarValorXml(CompactXmlText(corrigir.Response()), engine.RemoverAcentos());
    // With RPS signing switched off, the caller still gets the corrected and compacted XML, only
    // without RPS signatures.
    if (!engine.ConfiguracoesWebService().GerarAssinaturaRps()) {
        SetResponse(xml);
        return;
    }
    const std::string& idTag = engine.ConfiguracoesWebService().IdTag();
    // The identifiers are copied out as strings, so the parsed document can be released at the end
    // of the block before AssinarCada works on the text. Two RPS with ids "R1" and "R2" give one
    // call with both.
    std::vector<std::string> ids;
    {
        const xml::Document documento(xml);
        for (const xml::Node& no : documento.SelectNodes(kXPathRps)) {
            // One RPS without the configured attribute stops the whole document before the signing
            // below begins, so no partly signed result is returned.
            if (!no.HasAttribute(idTag))
                throw EkvoNFSeSignatureException("Atributo \"%s\" não encontrado no nó %s.",
                                                 {idTag, ElementoAssinaturaRps()});
            ids.push_back(no.GetAttribute(idTag));
        }
    }
    if (ids.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    // Every RPS in one parsed document, as the batch route signs them.
    xml = AssinarCada(engine, xml, ElementoAssinaturaRps(), ids);
    SetResponse(xml);
}

// ---- send, register, batch query -----------------------------------------------------------

std::string TkvoEnviarLoteRPSAbrasf21::RetornaNomeServico() const {
    // The same test stands in RetornaSoapActionName; the two must change together, or the service
    // name and the SOAP action would disagree.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")
               ? "RecepcionarLoteRpsSincrono"
               : TkvoEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSAbrasf21::RetornaSoapActionName() const {
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")
               ? "RecepcionarLoteRpsSincrono"
               : TkvoEnviarLoteRPSAbrasf22::RetornaSoapActionName();
}

std::string TkvoGerarRegisterXmlNFSeAbrasf21::GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor,
                                                                        const std::string& Xml,
                                                                        const std::string& RpsLogEnvio) {
    // The renaming is done on the finished text of the inherited method, so it reaches every
    // matching tag in the result.
    return AplicarLimpezas(TkvoGerarRegisterXmlNFSeAbrasf22::GerarRegisterXmlModoNfse(Visitor, Xml, RpsLogEnvio),
                           kTagsCancelamento);
}

std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeAbrasf21::ClassificarRetornoLote(
    const std::string& Xml) {
    // The rules hold bare pointers into these two strings, so they need to be named locals that
    // live until ClassificarResposta returns; c_str() on a temporary would dangle.
    const std::string numero = ComandoNumeroNfse();
    const std::string erros = ComandoListaErrosConsulta();
    const TkvoRegraStatus regras[] = {
        {TkvoTesteStatus::NoExiste, numero.c_str(), "LoteNotas", "4"},
        {TkvoTesteStatus::ContemTextoSemCaixa, "Todos os RPS do arquivo foram convertidos em NFS-e com sucesso.",
         "LoteNotas", "4"},
        {TkvoTesteStatus::NoExiste, erros.c_str(), "ListaErros", "3"},
    };
    TkvoStatusResposta status = ClassificarResposta(Xml, regras);
    return {std::move(status.TipoRetorno), std::move(status.SituacaoLote)};
}

// ---- substitution --------------------------------------------------------------------------

void TkvoSubstituirNFSeAbrasf21::RegisterParams() {
    TkvoSOAPItem::RegisterParams();
    Parametros().Add("NumeroNFSe");
    Parametros().Add("CodigoCancelamento", "1");
    Parametros().Add("CodigoMunicipioIBGE");
}

std::string TkvoSubstituirNFSeAbrasf21::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    // The municipality defaults to the engine's own IBGE code, so a caller gives it only to name
    // another one.
    const std::string municipio = Parametros().LoadParam("CodigoMunicipioIBGE", true, Visitor.ObterCodigoIBGE());
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "1");

    const std::string rps = TratarRps(Visitor, RpsUnicoDaSubstituicao(ValorArmazenado(Parametros(), "XML"), ComandoRps()));

    const std::string nome = "SubstituirNfseEnvio.xml";
    // The six values follow the order of the places in the template. The RPS goes in unescaped
    // because it is markup, and DocumentoPrestador returns text that is already escaped.
    std::string xml = PreencherTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                                        {XmlEscape(numero), DocumentoPrestador(Visitor),
                                         XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio),
                                         XmlEscape(codigo), rps});
    xml = PrepararXmlResposta(Visitor, xml);
    // The cancellation is signed only once the template is filled and prepared, since a later
    // change to its content would invalidate the signature.
    xml = TkvoCollectionItem::Create<TkvoCancelarNFSeAbrasf22>()->AssinarCancelamento(Visitor, xml);

    // Passing through the registered command leads back to TkvoAssinarXMLAbrasf21, where the
    // SubstituirNfseEnvio root selects the branch that signs the RPS.
    TkvoCollectionItem& assinar = Visitor.Comando("AssinarXML_ViaProxy");
    assinar.Parametros().SetParametroByName("XML", xml);
    xml = Visitor.Executar("AssinarXML_ViaProxy");

    const std::string operacao = "SubstituirNfse.xml";
    // Only the root element enters the operation template, as a declaration may not appear inside
    // another document.
    return EnvelopeXml(Visitor, FillDocumentTemplate(operacao, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(operacao)),
                                                     GetRootElementXml(xml)));
}

const char* TkvoSubstituirNFSeAbrasf21::ComandoRps() const { return kXPathRps; }

// Escapes its own result because MontarXMLEnvio inserts it as it is; a version returning something
// else has to do the same for plain text.
std::string TkvoSubstituirNFSeAbrasf21::DocumentoPrestador(TkvoCustomNFSe& Visitor) {
    return XmlEscape(Visitor.CNPJ());
}

// ---- print link ------------------------------------------------------------------------------

void TkvoObterLinkImpressaoAbrasf21::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = RemoveCData(Parametros().LoadParam("XML", true, ""));
    // The address comes from the city's settings for the current environment. A blank one is
    // reported as a configuration problem before the XML is looked at.
    const std::string base = rtl::Trim(
        ReadCityIniValue(engine.Cidade(), engine.ArquivoLocais(), "LinkImpressao", "", engine.Ambiente()));
    if (base.empty())
        throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique as configurações da cidade.");
    // Text that is not XML has no element to read the two values from.
    std::string numero;
    std::string codigo;
    if (IsWellFormedXml(xml)) {
        TryGetXPathValue(xml, R"(//*[local-name()="Numero"])", numero);
        TryGetXPathValue(xml, ComandoLink(), codigo);
    }
    // Both values are needed, so one missing or empty element is enough to blame the Xml
    // parameter.
    if (numero.empty() || codigo.empty())
        throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    // The query string starts here, so the configured address must not carry one of its own. Code
    // "AB1" and number "25" add "?key=AB1&num=25".
    SetResponse(base + "?key=" + UrlEncode(codigo) + "&num=" + UrlEncode(numero));
}

}  // namespace kvo::kvoAbrasf21Collection
