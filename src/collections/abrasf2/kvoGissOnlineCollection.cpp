/*
 * Binds command names to GissOnline classes on top of the ABRASF 2.2 collection and builds the
 * service's requests, register records and print link. The lote, RPS and cancellation requests
 * take the same path: a template is filled from parameters and the engine's taxpayer data, one
 * element is signed, and the result goes through Operacao, PrepararXmlResposta and EnvelopeXml.
 * Sending a batch differs, as it wraps XML received ready-made in the "XML" parameter. State comes
 * from the engine passed as Visitor and from the command's Parametros. Filling must be finished
 * before signing, since a signature covers the content it was computed over.
 */
#include "collections/abrasf2/kvoGissOnlineCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoGissOnlineCollection {

namespace {

// Each entry ties a command name to the class that serves it in this collection. A name that is
// not listed keeps whatever the base collection registered, so removing a line changes behaviour
// silently rather than failing at compile time. Synchronous sending is bound to a "NaoDisponivel"
// class, in step with the generation command below, which refuses "EnvioSincrono=true".
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSGissOnline>("EnviarLoteRPS"),
    Substitui<TkvoConsultarLoteRpsGissOnline>("ConsultarLoteRPS"),
    Substitui<TkvoCancelarNFSeGissOnline>("CancelarNFSe"),
    Substitui<TkvoConsultarNfsePorRpsGissOnline>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeAbrasf22Indisponivel>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAbrasf>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoCorrigeCaracteresXmlGissOnline>("CorrigirCaracteresXml"),
    Substitui<TkvoAssinarXMLGissOnline>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeGissOnline>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeGissOnline>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeAbrasfNaoDisponivel>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeAbrasf22>("ConsultarLote_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeGissOnline>("CancelarNota_ViaProxy"),
    Substitui<TkvoObterLinkImpressaoGissOnline>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoGerarRegisterXmlGissOnline>("GerarRegisterXml"),
};

// Matched as literal text when the print link is built, so a declaration with other quotes,
// spacing or letter case, such as "UTF-8", is not removed.
constexpr const char* kDeclaracaoUtf8 = R"(<?xml version="1.0" encoding="utf-8"?>)";

// The operation template aNome with the signed document as its data part.
std::string Operacao(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::string& aDocumento) {
    // Only the template passes through CompressXML here; the signed document is inserted
    // afterwards, so this step does not alter signed content. Just the root element is taken,
    // because an XML declaration is not allowed in the middle of another document.
    return FillDocumentTemplate(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)),
                                GetRootElementXml(aDocumento));
}

// "Cnpj.xml" for a document of exactly 14 characters, else "Cpf.xml", with the provider's
// "ns4:" prefix where a template writes "tip:"; the document as the engine holds it.
std::string FragmentoDocumento(TkvoCustomNFSe& aVisitor) {
    // The choice counts characters and does not look at their content: a 14-digit CNPJ picks
    // "Cnpj.xml", while an 11-digit CPF, or a text of any other length, picks "Cpf.xml".
    const std::string nome = aVisitor.CNPJ().size() == 14 ? "Cnpj.xml" : "Cpf.xml";
    // The prefix is changed in the template before the value is filled in, so the replacement
    // cannot touch the document number itself.
    const std::string modelo = rtl::StringReplace(aVisitor.LoadTemplate(nome), "tip:", "ns4:", rtl::rfReplaceAll);
    return TkvoCustomNFSe::CompressXML(PreencherTemplate(nome, modelo, {XmlEscape(aVisitor.CNPJ())}));
}

}  // namespace

void TkvoGissOnlineCollection::RegisterItems() {
    // The base items go in first so that the table's entries, registered after them, can take the
    // place of those with the same name.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterGissOnlineCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoGissOnlineCollection>(kGissOnlineCollectionName);
}

// ---- signing one element ---------------------------------------------------------------------

std::string TkvoAssinaturaGiss::AssinarConsultaGiss(const std::string& Xml, TkvoCustomNFSe& Engine,
                                                    const std::string& Id, const std::string& ElementName) {
    // With an Id, the node signer handles the element that carries it, as the cancellation does
    // with "InfPedidoCancelamento". The two queries pass an empty Id and take the path below,
    // which finds the element by its local name alone and therefore works under any namespace
    // prefix.
    if (!Id.empty()) {
        const auto assinador = TkvoCollectionItem::Create<TkvoXMLNodeSigner>();
        return assinador->Assinar(Engine, Xml, ElementName, Id);
    }
    TkvoXPath documento;
    documento.SetXml(Xml);
    if (!documento.SelectSingleNode("//*[local-name()=" + xml::XPathLiteral(ElementName) + "]"))
        throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    // The id is derived from the element name, for example "Ass_ConsultarLoteRpsEnvio". The same
    // value goes into the signature model and into AssinarXml, so both must keep using this one
    // variable.
    const std::string idAssinatura = "Ass_" + ElementName;
    const xml::Document modelo(ModeloAssinatura(Engine, idAssinatura, ""));
    xml::Node elemento = documento.SelectedNode();
    // A DOM node belongs to the document that created it, so the model is imported, with its whole
    // subtree, before being appended as the element's last child. This must happen before GetXml,
    // otherwise the text handed to AssinarXml would hold no signature block to fill.
    elemento.AppendChild(elemento.OwnerDocument().ImportNode(modelo.DocumentElement(), true));
    std::string assinado = documento.GetXml();
    Engine.AssinarXml(assinado, idAssinatura);
    return assinado;
}

// Reads the Id by plain text search, so it also works on an answer that is not well-formed XML.
// Without the marker the result is empty. The marker has no opening bracket, so a prefixed element
// such as "ns2:InfNfse" matches too.
std::string ObterIdInfNfse(const std::string& Xml) {
    const std::string marca = "InfNfse Id=";
    const auto inicio = Xml.find(marca);
    if (inicio == std::string::npos) return {};
    // The extra 1 skips the opening quote. For InfNfse Id="N12"> followed by a Numero element, the
    // rest starts at N12, is cut just before "Numero", and then ends at the closing quote and
    // bracket, which leaves N12.
    std::string resto = Xml.substr(inicio + marca.size() + 1);
    const auto numero = resto.find("Numero");
    if (numero != std::string::npos) resto = resto.substr(0, numero);
    // Either quote style may close the attribute; the double-quoted ending is tried first, and the
    // first ending found decides the result.
    for (const char* fim : {"\">", "'>"}) {
        const auto corte = resto.find(fim);
        if (corte != std::string::npos) return resto.substr(0, corte);
    }
    return resto;
}

// ---- requests ------------------------------------------------------------------------------------

std::string TkvoConsultarLoteRpsGissOnline::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The protocol is read outside the MontarRequisicao callback, so an error raised by LoadParam
    // reaches the caller without passing through that wrapper.
    const std::string protocolo = Parametros().LoadParam("PROTOCOLO", true, "");
    return MontarRequisicao([&] {
        const std::string nome = RetornaNomeTemplate();
        const std::string pedido =
            PreencherTemplate(nome, Visitor.LoadTemplate(nome),
                              {AplicarTemplatePrestador(Visitor, Visitor.CNPJ(), Visitor.InscricaoMunicipal()),
                               XmlEscape(protocolo)});
        // The name must match the local name of an element in the filled template; if the
        // template's element is renamed without changing it here, AssinarConsultaGiss raises
        // EkvoNFSeSignatureException.
        const std::string assinado =
            TkvoAssinaturaGiss::AssinarConsultaGiss(pedido, Visitor, "", "ConsultarLoteRpsEnvio");
        return EnvelopeXml(Visitor,
                           PrepararXmlResposta(Visitor, Operacao(Visitor, "EnvelopeConsultarLoteRPS.xml", assinado)));
    });
}

std::string TkvoConsultarNfsePorRpsGissOnline::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] {
        // Escapes each value as it is read, because the results are placed straight into the
        // markup. Unlike the protocol of the lote query, these parameters are loaded inside the
        // callback.
        const auto parametro = [&](const char* nome) { return XmlEscape(Parametros().LoadParam(nome, true, "")); };
        const std::string numero = parametro("NumeroRPS");
        const std::string serie = parametro("SerieRPS");
        const std::string tipo = parametro("TipoRPS");
        // The values fill the template by position, so their order here must follow the order of
        // its placeholders. FragmentoDocumento already returns markup and must not be escaped
        // again.
        const std::string pedido =
            PreencherModelo(Visitor, "PedidoConsultaNfsePorRps.xml",
                            {numero, serie, tipo, FragmentoDocumento(Visitor), XmlEscape(Visitor.InscricaoMunicipal())});
        const std::string assinado = TkvoCustomNFSe::CompressXML(
            TkvoAssinaturaGiss::AssinarConsultaGiss(pedido, Visitor, "", "ConsultarNfseRpsEnvio"));
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, Operacao(Visitor, RetornaNomeTemplate(), assinado)));
    });
}

std::string TkvoEnviarLoteRPSGissOnline::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Nothing is signed at this point: the batch has to arrive with its signatures in place.
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, Parametros().LoadParam("XML", true, "")));
}

// A request that is already markup keeps its entities: undoing them would turn the batch's
// "&amp;" into bare ampersands the service cannot parse.
std::string TkvoEnviarLoteRPSGissOnline::PrepararXmlResposta(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    // A fully escaped request such as "&lt;a&gt;" has no root element, so it fails the test and is
    // unescaped to markup.
    return IsWellFormedXml(Xml) ? Xml : XmlUnescape(Xml);
}

std::string TkvoCancelarNFSeGissOnline::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string parametroMunicipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    const std::string parametroCodigo = Parametros().LoadParam("CodigoCancelamento", true, "0");
    return MontarRequisicao([&] {
        const std::string municipio = CodigoMunicipio(Visitor, parametroMunicipio, extras);
        std::string codigo = parametroCodigo;
        // "0" stands for no code chosen, and it is also the value used when the parameter is
        // absent. It is then exchanged for the city's default, with "1" handed over as the last
        // argument; another code, such as "2", is sent as given.
        if (rtl::Trim(codigo) == "0")
            codigo = Visitor.ObterCodigoCancelamentoDefault(Visitor.ArquivoLocais(), Visitor.Cidade(), codigo, "1");
        // The same id is written into the request and passed to the signer, so the signature
        // refers to the element just filled. Invoice 123 gives "C_123".
        const std::string id = "C_" + numero;
        const std::string pedido =
            PreencherModelo(Visitor, "CancelarNfseEnvio.xml",
                            {XmlEscape(id), XmlEscape(numero), FragmentoDocumento(Visitor),
                       XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio), XmlEscape(codigo)});
        const std::string assinado =
            TkvoAssinaturaGiss::AssinarConsultaGiss(pedido, Visitor, id, "InfPedidoCancelamento");
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, Operacao(Visitor, RetornaNomeTemplate(), assinado)));
    });
}

std::string TkvoCancelarNFSeGissOnline::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // Markup inside a CDATA section is plain text to XPath, so the markers are removed first. When
    // the number is not found, the result stays empty.
    TryGetXPathValue(RemoveCData(Xml), ComandoIdentificadorCancelamento(), numero);
    return numero;
}

// ---- small commands ----------------------------------------------------------------------------

void TkvoCorrigeCaracteresXmlGissOnline::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    // Undoing "&amp;" first keeps the second replacement from escaping twice: "A &amp; B" and "A &
    // B" both end as "A &amp; B", where a single pass would turn the former into "A &amp;amp; B".
    const std::string xml = rtl::StringReplace(UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, "")), "&amp;",
                                               "&", rtl::rfReplaceAll);
    SetResponse(rtl::StringReplace(xml, "&", "&amp;", rtl::rfReplaceAll));
}

void TkvoAssinarXMLGissOnline::InternalExecute(TkvoCustomNFSe* Visitor) {
    const std::string xml = Parametros().GetParametroByName("XML");
    // XML that already contains the text "Signature" is returned as received, so a signed batch is
    // not signed again. The call to TkvoCollectionItem::InternalExecute deliberately bypasses the
    // ABRASF 2.2 version, which does the signing.
    if (rtl::ContainsText(xml, "Signature")) {
        TkvoCollectionItem::InternalExecute(Visitor);
        SetResponse(Parametros().LoadParam("XML", true, ""));
        return;
    }
    TkvoAssinarXMLAbrasf22::InternalExecute(Visitor);
}

// ---- unified commands ----------------------------------------------------------------------------

std::string TkvoEnviar_ProxyNFSeGissOnline::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string validado = ValidarLoteEnvio(Visitor, Xml);
    // An empty validation result ends the preparation with an empty string, before any WSDL
    // template is applied.
    if (validado.empty()) return {};
    TkvoXPath documento;
    documento.SetXml(validado);
    const std::string texto = Visitor.ConfiguracoesWebService().EscaparXml() ? TkvoCustomNFSe::EscapeXml(Xml) : validado;
    return AplicarTemplateWSDL(Visitor, texto);
}

void TkvoGerarXMLPorRQ4_ProxyNFSeGissOnline::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The refusal comes before the inherited generation, so no XML is produced for a synchronous
    // request.
    if (rtl::ContainsText(Parametros().GetParametroByName("Extras"), "EnvioSincrono=true"))
        throw EkvoNFSeOperacaoIndisponivelException(
            "Geração de Xml Síncrono não suportado para GissOnline, utilize o modo Assíncrono.");
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22::InternalExecute(Visitor);
}

std::string TkvoGerarXMLPorRQ4_ProxyNFSeGissOnline::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    // The delimiter comes from the "Delimitador" entry of "Extras", so the caller chooses how the
    // list of RPS is split.
    return DelimitarListaRps(Xml, GetExtraParam(Parametros().GetParametroByName("Extras"), "Delimitador", false));
}

// ---- print link and register -------------------------------------------------------------------

void TkvoObterLinkImpressaoGissOnline::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // Unescaping comes before the removal because an escaped answer shows its declaration only
    // afterwards, and a declaration left inside the document would make it fail the
    // well-formedness test below.
    const std::string xml = rtl::StringReplace(XmlUnescape(Parametros().LoadParam("XML", true, "")), kDeclaracaoUtf8,
                                               "", rtl::rfReplaceAll);
    std::string codigo;
    const std::string id = ObterIdInfNfse(xml);
    // XPath is used only on parseable XML. Otherwise the code is extracted as text, first without
    // a prefix and then with "ns2:"; if neither is present it stays empty and the link is still
    // built.
    if (IsWellFormedXml(xml)) {
        TryGetXPathValue(xml, R"(//*[local-name()="InfNfse"]//*[local-name()="CodigoVerificacao"])", codigo);
    } else {
        codigo = ExtractTagValue("CodigoVerificacao", xml);
        if (codigo.empty()) codigo = ExtractTagValue("ns2:CodigoVerificacao", xml);
    }
    // The template depends on both the city and the environment. Its placeholders receive the
    // invoice id first and the verification code second, each URL-encoded, so reserved characters
    // in them cannot change the link's structure.
    const std::string link =
        ReadCityIniValue(engine.Cidade(), engine.ArquivoLocais(), "LinkImpressao", "", engine.Ambiente());
    if (IsBlank(link)) throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro XML.");
    // The setting is a "%s"-only template: it never acts as a format of its own.
    SetResponse(rtl::FillTemplate(link, {UrlEncode(id), UrlEncode(codigo)}, rtl::TemplateValues::AtMost));
}

std::string TkvoGerarRegisterXmlGissOnline::ComandoNodeRps() const {
    // Selecting the parent of the declaration yields the outer element of each RPS. A search for
    // "Rps" by name would also hit the inner Rps that holds IdentificacaoRps.
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/..)";
}

std::string TkvoGerarRegisterXmlGissOnline::ComandoSelecaoRpsChave() const {
    // The four placeholders are, in order, CNPJ, number, series and type. After each match the
    // ".." steps climb back so the next condition searches the same RPS; from Cnpj, three steps
    // lead through CpfCnpj and Prestador to the declaration. The last climb goes one level higher
    // than the two before it, so a change in nesting requires recounting the steps.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(/*[local-name()="CpfCnpj"]//*[local-name()="Cnpj" and text()="%s"]/../../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Serie" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../../..)";
}

// Adds the sent RPS to the register record of the invoice at position Indice. The key is read from
// the answer, and the RPS itself is then looked up in the send logs by that key.
void IncluirRpsPrestador(TkvoGerarRegisterXmlNFSeAbrasf& aRegistro, TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                         const std::string& RpsLogEnvio, int Indice) {
    aRegistro.AbrirTag("Rps");
    const std::string cnpj = aRegistro.ObterValorNfsePorPai(XPath, "Prestador", "Cnpj", Indice);
    const std::string numero = aRegistro.ObterValorNfsePorPai(XPath, "IdentificacaoRps", "Numero", Indice);
    const std::string serie = aRegistro.ObterValorNfsePorPai(XPath, "IdentificacaoRps", "Serie", Indice);
    const std::string tipo = aRegistro.ObterValorNfsePorPai(XPath, "IdentificacaoRps", "Tipo", Indice);
    const std::string rps = aRegistro.ExtrairRpsDosArquivosDeLog(cnpj, numero, serie, tipo, Visitor, RpsLogEnvio);
    // Only the root element, without namespaces, is embedded, since it becomes part of a larger
    // document. When the logs hold no match, the record still gets an empty Rps element, because
    // the tag is opened and closed regardless.
    if (!rps.empty()) aRegistro.AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(rps)));
    aRegistro.FecharTag("Rps");
}

void TkvoGerarRegisterXmlGissOnline::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                             const std::string& RpsLogEnvio, int Indice) {
    IncluirRpsPrestador(*this, Visitor, XPath, RpsLogEnvio, Indice);
}

}  // namespace kvo::kvoGissOnlineCollection
