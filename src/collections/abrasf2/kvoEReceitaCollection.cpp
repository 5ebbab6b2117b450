/*
 * Sends, queries, cancels and substitutes invoices on top of the ABRASF 2.2 commands, which do the
 * work wherever nothing is overridden here. A synchronous send looks in the XML for the number of
 * a replaced invoice: when the name is there, the substitution command builds, signs and posts the
 * request, otherwise the base send runs. The asynchronous send refuses such an XML. Synchronous
 * and substitution posts switch the engine's SOAP namespace for the length of the call, so that
 * setting is shared state which a guard restores. Signing comes after every change to the text,
 * since a later change would break the digests.
 */
#include "collections/abrasf2/kvoEReceitaCollection.h"

#include <array>
#include <cctype>
#include <exception>
#include <string>
#include <string_view>

#include "collections/toolkit/kvoComponentesToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoEReceitaCollection {

namespace {

// Applied after the base has registered its own commands, so the keys must match the base's names
// for the replacement to take effect. The substitution is the one entry that is added.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSEReceita>("EnviarLoteRPS"),
    Substitui<TkvoConsultarLoteRpsEReceita>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsEReceita>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeEReceita>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoCancelarNFSeEReceita>("CancelarNFSe"),
    Adiciona<TkvoSubstituirNFSeEReceita>("SubstituirNFSe"),
    Substitui<TkvoGerarRegisterXmlNFSeEReceita>("GerarRegisterXml"),
    Substitui<TkvoAssinarXMLEReceita>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeEReceita>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeEReceita>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeEReceita>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeEReceita>("ConsultarLote_ViaProxy"),
};

// Serves both as the text searched for and as the tag name read, so the test and the extraction
// stay on the same element.
constexpr const char* kSubstituida = "NumeroNfseSubstituida";
constexpr const char* kXPathRps = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])";
// Nothing here writes this Id into the XML, so the block to be signed must bring it from the
// filled template.
constexpr const char* kIdSubstituicao = "S1";

// A text search without regard to case, not an XML query: it also finds the name inside CDATA or
// escaped markup, and an element with no content counts as well.
bool NomeiaSubstituida(const std::string& aXml) { return rtl::ContainsText(aXml, kSubstituida); }

// The success flag is dropped on purpose: a path that selects nothing leaves the string empty,
// which the callers treat as absent.
std::string Valor(const std::string& aXml, const char* aXPath) {
    std::string valor;
    TryGetXPathValue(aXml, aXPath, valor);
    return valor;
}

// The post of aEnviar made with the provider's namespace as the engine's SOAP namespace, which
// the engine puts in front of the action; the city's namespace is given back afterwards.
template <class F>
std::string EnviarNoNamespaceDoProvedor(TkvoCustomNFSe& aVisitor, F&& aEnviar) {
    // The guard copies the current namespace before the change below. Its destructor runs on
    // return and on an exception alike, so a failed post does not leave the provider's namespace
    // behind for the next command.
    TConfiguracoesWebService& ws = aVisitor.ConfiguracoesWebService();
    struct TRestauraNamespace {
        TConfiguracoesWebService& ws;
        std::string anterior;
        ~TRestauraNamespace() { ws.SetSoapURI(anterior); }
    } restaura{ws, ws.SoapURI()};
    // Must come after the guard is built, or the guard would save the new value and restore
    // nothing.
    ws.SetSoapURI(LerConfigProvedor(aVisitor, kEReceitaCollectionName, kChaveNamespaceServico, kNamespaceServicoPadrao));
    // The post has to run inside this function: a callable that only stored the work for later
    // would find the old namespace back in place.
    return aEnviar();
}

// aXml without its NumeroNfseSubstituida elements: the provider's schema has no place for them.
std::string SemNumeroSubstituida(const std::string& aXml) {
    // Without the element the text comes back byte for byte, with no parsing or reserialising.
    if (!NomeiaSubstituida(aXml)) return aXml;
    xml::Document documento(aXml);
    for (xml::Node no : documento.SelectNodes(R"(//*[local-name()="NumeroNfseSubstituida"])"))
        no.ParentNode().RemoveChild(no);
    // Only the root element is returned, because the result is placed inside another document.
    return GetRootElementXml(documento.Xml());
}

}  // namespace

// The base comes first: its table would otherwise overwrite the commands of this provider.
void TkvoEReceitaCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterEReceitaCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoEReceitaCollection>(kEReceitaCollectionName);
}

// For example "A & B &lt; C &#38; D &#x;" becomes "A &amp; B &lt; C &#38; D &amp;#x;": the bare
// one and the reference without digits are escaped, the other two stay. A second run changes
// nothing, since each "&amp;" it wrote is now recognised.
std::string CorrigirEntidadesXml(const std::string& aTexto) {
    static constexpr std::string_view kEntidades[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
    // Takes the position after the ampersand. When the ampersand is the last character that
    // position equals the length, which substr accepts and answers with an empty view.
    const auto ehReferencia = [&](std::size_t aDepois) {
        const std::string_view resto = std::string_view(aTexto).substr(aDepois);
        // The semicolon is part of the compared text and case matters, so "&amp" without it,
        // "&AMP;" and HTML names such as "&nbsp;" all count as bare ampersands.
        for (std::string_view e : kEntidades)
            if (resto.substr(0, e.size()) == e) return true;
        if (resto.empty() || resto[0] != '#') return false;
        std::size_t j = 1;
        // The digits start at index 1 for a decimal reference and at index 2 after an "x", and the
        // same flag picks which digits are accepted.
        const bool hex = j < resto.size() && (resto[j] == 'x' || resto[j] == 'X');
        if (hex) ++j;
        const std::size_t inicio = j;
        while (j < resto.size() && (hex ? std::isxdigit(static_cast<unsigned char>(resto[j]))
                                        : std::isdigit(static_cast<unsigned char>(resto[j]))))
            ++j;
        // At least one digit and a closing semicolon are required: "&#12;" passes, while "&#;" and
        // "&#12" do not.
        return j > inicio && j < resto.size() && resto[j] == ';';
    };
    std::string saida;
    saida.reserve(aTexto.size());
    for (std::size_t i = 0; i < aTexto.size(); ++i) {
        saida += aTexto[i];
        // The ampersand itself is already in the output, so only the rest of the entity is
        // appended.
        if (aTexto[i] == '&' && !ehReferencia(i + 1)) saida += "amp;";
    }
    return saida;
}

std::string ObterNumeroNfseSubstituida(const std::string& aXml) { return ExtractTagValue(kSubstituida, aXml); }

// Number 15, series A and type 1 give "15_A_1". The order is that of the child elements in the
// document, not one fixed here.
std::string ObterIdRpsSubstituicao(const std::string& aXml) {
    const xml::Document documento(aXml);
    const xml::Node identificacao =
        documento.SelectSingleNode(R"(//*[local-name()="Rps"][1]//*[local-name()="IdentificacaoRps"])");
    if (!identificacao) return {};
    std::string id;
    bool primeiro = true;
    for (const xml::Node& filho : identificacao.ChildNodes()) {
        // Whitespace between the elements is a node too; counting it would add stray separators.
        if (filho.NodeType() != xml::NodeKind::Element) continue;
        // A flag instead of a test for an empty id keeps the places: an empty first child still
        // yields "_A_1".
        if (!primeiro) id += "_";
        primeiro = false;
        id += rtl::Trim(filho.Text());
    }
    return id;
}

// ---- send ----------------------------------------------------------------------------------------

bool TkvoEnviarLoteRPSEReceita::Sincrono() const {
    // Read at each call, because both the post and the unwrapping of its answer depend on it; the
    // parameter must not change between the two. Values other than "true", in any case, mean
    // asynchronous.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true");
}

std::string TkvoEnviarLoteRPSEReceita::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    if (!Sincrono()) return TkvoEnviarLoteRPSAbrasf22::EnviarSOAP(Visitor, Xml);
    return EnviarNoNamespaceDoProvedor(Visitor, [&] { return TkvoEnviarLoteRPSAbrasf22::EnviarSOAP(Visitor, Xml); });
}

std::string TkvoEnviarLoteRPSEReceita::ExtrairConteudoCDATA(const std::string& Xml) {
    // Unwrapping goes first, so that ampersands which only surface once the inner document is
    // extracted are escaped too.
    const std::string xml = TkvoEnviarLoteRPSAbrasf22::ExtrairConteudoCDATA(Xml);
    return Sincrono() ? CorrigirEntidadesXml(xml) : xml;
}

// ---- queries and cancellation ----------------------------------------------------------------

std::string TkvoConsultarLoteRpsEReceita::ObterIdentificadorEnvio(const std::string& Xml) {
    // Inside a CDATA section the request is mere text to XPath, so the markers are removed before
    // the search.
    return Valor(RemoveCData(Xml), R"(//*[local-name()="Protocolo"])");
}

std::string TkvoConsultarNFSePorRpsEReceita::ObterIdentificadorEnvio(const std::string& Xml) {
    // With the CDATA markers gone, an inner declaration would stand in the middle of the document,
    // where XML forbids it. Only this exact spelling is removed.
    const std::string xml = CompactXmlText(rtl::StringReplace(RemoveCData(Xml), R"(<?xml version="1.0" encoding="utf-8"?>)",
                                                              "", rtl::rfReplaceAll));
    const std::string numero = Valor(xml, R"(//*[local-name()="Numero"])");
    // Number 15, series A and type 1 give "15-A-1". Only the number is decisive: with no series
    // the name is still built, as "15--1".
    if (numero.empty()) return {};
    return numero + "-" + Valor(xml, R"(//*[local-name()="Serie"])") + "-" + Valor(xml, R"(//*[local-name()="Tipo"])");
}

std::string TkvoCancelarNFSeEReceita::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string xml =
        RemoveCData(rtl::StringReplace(Xml, R"(<?xml version="1.0" encoding="utf-8"?>)", "", rtl::rfReplaceAll));
    return Valor(xml, R"(//*[local-name()="Numero"])");
}

// ---- substitution --------------------------------------------------------------------------------

void TkvoSubstituirNFSeEReceita::RegisterParams() {
    // The SOAP item registers "XML".
    TkvoSOAPItem::RegisterParams();
    Parametros().Add("NumeroNFSe");
    // The same default is repeated where the parameter is loaded, so the two must be changed
    // together.
    Parametros().Add("CodigoCancelamento", "2");
}

// Fills the request, signs it from the inside out and only then wraps it. A signature holds a
// digest of its element, so whatever lies within the substitution block must be final before that
// block is signed.
std::string TkvoSubstituirNFSeEReceita::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string municipio = Visitor.ObterCodigoIBGE();
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "2");

    // The replaced number is taken out here because the request names that invoice through
    // "NumeroNFSe" instead.
    const std::string rps =
        RpsUnicoDaSubstituicao(SemNumeroSubstituida(rtl::Trim(ValorArmazenado(Parametros(), "XML"))), kXPathRps);
    // The values fill the template by position. The RPS is markup and goes in as it is; the plain
    // texts are escaped.
    std::string xml = PreencherModelo(Visitor, "SubstituirNfseEnvio.xml",
                                      {XmlEscape(numero), XmlEscape(Visitor.CNPJ()),
                                       XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio),
                                       XmlEscape(codigo), rps});
    // Has to stay ahead of the signatures, since any normalising done afterwards would invalidate
    // them.
    xml = PrepararXmlResposta(Visitor, xml);
    // A base cancellation command is created just for its signing step; the registered one and its
    // parameters are not touched.
    xml = TkvoCollectionItem::Create<TkvoCancelarNFSeAbrasf22>()->AssinarCancelamento(Visitor, xml);
    xml = AssinarSubstituicao(Visitor, xml);

    const std::string operacao = "SubstituirNfse.xml";
    // Compression is applied to the template alone, before the signed document is put in, so the
    // signed text is not altered.
    return EnvelopeXml(Visitor, FillDocumentTemplate(operacao, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(operacao)),
                                                     GetRootElementXml(xml)));
}

std::string TkvoSubstituirNFSeEReceita::AssinarSubstituicao(TkvoCustomNFSe& Visitor, const std::string& aXml) {
    std::string id;
    std::string xml;
    {
        xml::Document documento(aXml);
        xml::Node rps = documento.SelectSingleNode(kXPathRps);
        if (!rps) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
        // An RPS that has its Id is signed under it; one without gets Numero_Serie_Tipo.
        id = rps.GetAttribute("Id");
        // An Id of blanks counts as missing, as a signature reference needs a usable name.
        if (rtl::Trim(id).empty()) {
            id = ObterIdRpsSubstituicao(aXml);
            if (id.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
            // The Id must be in the serialised text before signing, because the signature refers
            // to its element by it.
            rps.SetAttribute("Id", id);
        }
        xml = GetRootElementXml(documento.Xml());
    }
    TkvoConfigSelvano config;
    config.Transformacoes = tpAmbas;
    config.DadosAdicionais = daNenhum;
    config.Elemento = "InfDeclaracaoPrestacaoServico";
    xml = AssinarComSelvano(Visitor, config, xml, id);
    // The second signature takes the output of the first as its input, with only the element name
    // changed in the configuration.
    config.Elemento = "SubstituicaoNfse";
    return AssinarComSelvano(Visitor, config, xml, kIdSubstituicao);
}

std::string TkvoSubstituirNFSeEReceita::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return EnviarNoNamespaceDoProvedor(Visitor, [&] { return TkvoSubstituirNFSeAbrasf21::EnviarSOAP(Visitor, Xml); });
}

std::string TkvoSubstituirNFSeEReceita::ObterIdentificadorEnvio(const std::string& Xml) {
    // Requires the number to be a direct child of the invoice identification, so the number of the
    // new RPS in the same request is not picked up.
    return Valor(RemoveCData(Xml), R"(//*[local-name()="IdentificacaoNfse"]/*[local-name()="Numero"])");
}

// ---- print register and signing ------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeEReceita::ComandoSelecaoRpsChave() const {
    // The placeholders are filled in the order CNPJ, number, series. Each "/.." climbs one level,
    // so a matching value leads back to an ancestor from which the next condition descends; a
    // change in nesting depth needs a change in the number of steps.
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(//*[local-name()="Cnpj" and text()="%s"]/../../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Serie" and text()="%s"]/../../..)";
}

void TkvoAssinarXMLEReceita::InternalExecute(TkvoCustomNFSe* Visitor) {
    ComoFalhaDeAssinatura([&] {
        // Accents are removed before the signature, which would not match text changed later. The
        // result is stored back in the parameter because the base signer takes its input there.
        Parametros().SetParametroByName("XML", RemoveAccents(Parametros().LoadParam("XML", true, "")));
        TkvoAssinarXMLAbrasf22::InternalExecute(Visitor);
    });
}

// ---- unified commands ----------------------------------------------------------------------------

void TkvoEnviar_ProxyNFSeEReceita::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the root class directly and so skips the base's own send, which the steps below
    // replace.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = Parametros().LoadParam("XML", false, "");
    // Checked before anything is prepared or posted, so a refused substitution has no effect at
    // the service.
    if (NomeiaSubstituida(xml))
        throw EkvoNFSeOperacaoIndisponivelException(
            "Substituição de NFSe disponível apenas pelo método de envio síncrono.");
    const std::string preparado = PrepararXmlParaEnvio(engine, xml);
    TkvoCollectionItem& comando = ObterComandoEnvio(engine);
    comando.Parametros().SetParametroByName("XML", preparado);
    comando.Execute(&engine);
    // The response belongs to the inner command and is valid only after its execution, hence the
    // order of these lines.
    SetResponse(MontarRetornoEnvio(comando.Response(), comando));
}

void TkvoEnviarSincrono_ProxyNFSeEReceita::InternalExecute(TkvoCustomNFSe* Visitor) {
    const std::string xml = ValorArmazenado(Parametros(), "XML");
    // The plain send is left wholly to the base, whose answer then passes through the override of
    // ExtrairXmlResposta below.
    if (!NomeiaSubstituida(xml)) {
        TkvoEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(Visitor);
        return;
    }
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // The number is read from the original XML, as the substitution command removes that element
    // while building its request.
    SetResponse(ExecutarSubstituicao(engine, xml, ObterNumeroNfseSubstituida(xml)).Response());
}

std::string TkvoEnviarSincrono_ProxyNFSeEReceita::ExtrairXmlResposta(TkvoCustomNFSe& Visitor,
                                                                     const std::string& Resposta) {
    return CorrigirEntidadesXml(TkvoEnviarSincrono_ProxyNFSeAbrasf22::ExtrairXmlResposta(Visitor, Resposta));
}

std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeEReceita::ClassificarRetornoLote(const std::string& Xml) {
    // The base decides first and only the situation is replaced: a pair with "ListaErros" and code
    // E92 keeps "ListaErros" and gets "2". Other codes and other kinds of answer keep the base's
    // result.
    auto classificacao = TkvoConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(Xml);
    if (classificacao.first == "ListaErros" &&
        Valor(Xml, R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])") == "E92")
        classificacao.second = "2";
    return classificacao;
}

}  // namespace kvo::kvoEReceitaCollection
