/*
 * Replaces commands of the ABRASF 2.x base with ones that speak the provider's nota layout. The
 * send and the month query each load their parameters, build the request from a template, put in
 * the password as Segredos registers it, and wrap the result in an envelope. The unified
 * ConsultarNota command only fills the parameters of ConsultarNFSe and runs it; that command then
 * picks one nota out of the month's answer. Record generation parses the XML and turns line breaks
 * inside its texts into bars, asking another command which break form the provider uses.
 */
#include "collections/abrasf2/kvoSaturnoCollection.h"

#include <array>
#include <exception>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoSaturnoCollection {

namespace {

// The texts are the keys by which commands find each other: the code below asks the engine for
// "ConsultarNFSe" and "RetornaStringQuebraDeLinha" by these same words, so a key and its callers
// must change together.
constexpr std::array kTabela{
    Substitui<TkvoRetornaStringQuebraDeLinhaSaturno>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoEnviarLoteRPSSaturno>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSeSaturno>("ConsultarNFSe"),
    Substitui<TkvoObterLinkImpressaoSaturno>("ObterLinkImpressaoNfse"),
    Substitui<TkvoGerarRegisterXmlNFSeSaturno>("GerarRegisterXml"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoConsultarNota_ProxyNFSeSaturno>("ConsultarNota_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSaturno>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeSaturno>("Enviar_ViaProxy"),
    Substitui<TkvoAssinar_ProxyNFSeSaturno>("AssinarXML_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeSaturno>("ConsultarLote_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeSaturno>("CancelarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeSaturno>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSaturno>("GerarXMLPorRQ4_ViaProxy"),
};

std::string SubstituirTodos(const std::string& aTexto, const std::string& aDe, const std::string& aPara,
                            bool aIgnorarCaixa = false) {
    // An empty search text has nothing to match, so the text comes back unchanged. The line-break
    // form passed in from a command's answer may reach this point empty.
    if (aDe.empty()) return aTexto;
    return rtl::StringReplace(aTexto, aDe, aPara,
                              aIgnorarCaixa ? rtl::ReplaceFlags(rtl::rfReplaceAll | rtl::rfIgnoreCase)
                                            : rtl::rfReplaceAll);
}

// Every line-break form the provider writes inside a text, written "|".
std::string SubstituirQuebrasDeLinha(std::string aTexto, const std::string& aQuebra) {
    // Order matters where one form contains another. CR LF goes before a lone LF, or "a CR LF b"
    // would keep its CR before the bar; likewise the literal characters \s\n go before \n, or a
    // stray \s would remain. The unescaped form of aQuebra is also tried because parsing has
    // already undone one level of entities.
    for (const std::string& forma :
         {aQuebra, std::string("&lt;br /&gt;"), std::string("&lt;br&gt;"), std::string("<br />"), XmlUnescape(aQuebra),
          std::string("\r\n"), std::string("\n"), std::string("\\s\\n"), std::string("\\n")})
        aTexto = SubstituirTodos(aTexto, forma, "|", true);
    return aTexto;
}

// Walks the tree depth first and rewrites text and CDATA nodes in place. Element names and
// attributes are never touched, which a replacement over the serialised XML could not promise. The
// recursion goes as deep as the elements are nested.
void ReescreverTextos(xml::Node aNo, const std::string& aQuebra) {
    for (xml::Node filho = aNo.FirstChild(); filho; filho = filho.NextSibling()) {
        if (filho.NodeType() == xml::NodeKind::Text || filho.NodeType() == xml::NodeKind::CData)
            filho.SetText(SubstituirQuebrasDeLinha(filho.Text(), aQuebra));
        else if (filho.NodeType() == xml::NodeKind::Element)
            ReescreverTextos(filho, aQuebra);
    }
}

// Pads a month to two digits: 3 gives "03" and 12 gives "12". Expects a value that is not
// negative.
std::string DoisDigitos(int aValor) { return (aValor < 10 ? "0" : "") + std::to_string(aValor); }

}  // namespace

void TkvoSaturnoCollection::RegisterItems() {
    // The base set goes in first, since the table holds substitutes for commands of that set.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSaturnoCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSaturnoCollection>(kSaturnoCollectionName);
}

std::string NormalizarRespostaConsulta(const std::string& aTexto) {
    // Entities are undone first because the declarations below are searched in plain form; one
    // that arrives escaped would otherwise not match. Only these two exact spellings are removed,
    // so a declaration with another encoding or quoting stays.
    std::string texto = XmlUnescape(aTexto);
    texto = rtl::StringReplace(texto, R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "", rtl::rfNone);
    texto = rtl::StringReplace(texto, R"(<?xml version="1.0" encoding="UTF-8"?>)", "", rtl::rfNone);
    // Every ampersand that begins no entity is escaped, so the text loads and its entities stay.
    return EscaparEComercialAvulso(texto);
}

// Built in the shape of a provider error, a notas list whose nota has a codigo, so a caller can
// read both alike. The number is the caller's text and is escaped: "1&2" must not break the XML.
std::string RespostaNotaNaoEncontrada(const std::string& aNumero) {
    return "<notas><nota><codigo>-1</codigo><mensagem>Nao foi possivel localizar a nota " + XmlEscape(aNumero) +
           ", verifique os dados.</mensagem></nota></notas>";
}

void TkvoRetornaStringQuebraDeLinhaSaturno::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    // Given in escaped form; the record generation searches for it both as it stands and with its
    // entities undone.
    SetResponse("&lt;br /&gt;");
}

// ---- send --------------------------------------------------------------------------------------

void TkvoEnviarLoteRPSSaturno::RegisterParams() {
    TkvoSOAPItem::RegisterParams();  // "XML"
    Parametros().Add("Extras");
}

std::string TkvoEnviarLoteRPSSaturno::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    std::string xml = Parametros().LoadParam("XML", false, "");
    const std::string senha = GetExtraParam(Parametros().LoadParam("Extras", false, ""), "Senha", true);
    // The request gets the value that Registrar returns, not the password directly. The key is
    // anchored on the closing inscricao tag, so a batch without that exact tag gets no chave at
    // all.
    xml = SubstituirTodos(xml, "</inscricao>", "</inscricao><chave>" + Segredos().Registrar(senha) + "</chave>");
    xml = PrepararXmlResposta(Visitor, xml);
    const std::string nome = "RecepcionarRpsSincrono.xml";
    // The template is compacted before the batch goes in, and the whole envelope is compacted
    // again at the end.
    const std::string corpo = FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)), xml);
    return TkvoCustomNFSe::CompressXML(EnvelopeXml(Visitor, corpo));
}

std::string TkvoEnviarLoteRPSSaturno::PrepararXmlResposta(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    // Only the bare tags match; a nota tag with attributes or a prefix would stay.
    return SubstituirTodos(SubstituirTodos(Xml, "<nota>", ""), "</nota>", "");
}

// ---- invoice query -----------------------------------------------------------------------------

void TkvoConsultarNFSeSaturno::RegisterParams() {
    TkvoSOAPItem::RegisterParams();
    for (const char* nome : {"NumeroNFSe", "Ano", "Mes", "Senha"}) Parametros().Add(nome);
}

std::string TkvoConsultarNFSeSaturno::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    std::string ano = Parametros().LoadParam("Ano", false, "");
    std::string mes = Parametros().LoadParam("Mes", false, "");
    const std::string senha = Parametros().LoadParam("Senha", true, "");
    // The clock is read once, so a default year and month belong to the same instant even at
    // midnight on New Year's Eve.
    const rtl::DateParts agora = rtl::DecodeDateTime(rtl::Now());
    // Year and month default separately: with only Mes "05" given, the current year is used. A
    // month given by the caller is sent as written, without padding.
    if (ano.empty()) ano = std::to_string(agora.year);
    if (mes.empty()) mes = DoisDigitos(agora.month);
    const std::string pedido =
        PreencherModelo(Visitor, RetornaNomeTemplate(),
                        {XmlEscape(ano), XmlEscape(mes), XmlEscape(Visitor.CNPJ()),
                         XmlEscape(Visitor.InscricaoMunicipal()), Segredos().Registrar(senha)});
    return TkvoCustomNFSe::CompressXML(EnvelopeXml(Visitor, pedido));
}

// The request names only a period and the taxpayer, so the invoice number can come only from the
// parameter, not from the XML.
std::string TkvoConsultarNFSeSaturno::ObterIdentificadorEnvio(const std::string& /*Xml*/) {
    return Parametros().LoadParam("NumeroNFSe", false, "");
}

void TkvoConsultarNFSeSaturno::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The base runs the request first and leaves the month's answer in Response, which the rest of
    // this method narrows down.
    TkvoComSegredos<TkvoConsultarNFSeAbrasf>::InternalExecute(Visitor);
    const std::string numero = Parametros().LoadParam("NumeroNFSe", false, "");
    if (numero.empty()) return;
    const std::string resposta = NormalizarRespostaConsulta(Response());
    std::string documento = resposta;
    if (IsWellFormedXml(resposta)) {
        const xml::Document doc(resposta);
        const xml::NodeList notas = doc.SelectNodes(R"(//*[local-name()="nota"])");
        for (int i = 0; i < notas.Count(); ++i) {
            const xml::Node numeroNota = notas.Item(i).SelectSingleNode(R"(*[local-name()="numero"])");
            // Numbers are compared as text, so "00123" does not match "123". The first matching
            // nota in document order wins.
            if (numeroNota && numeroNota.Text() == numero) {
                SetResponse(GetRootElementXml(notas.Item(i).Xml()));
                return;
            }
        }
        // No nota matched. The error check below reads the parsed document when there is one, and
        // the normalised text when the answer did not parse.
        documento = doc.Xml();
    }
    // The provider's error answers carry a non-empty list with a code; anything else is "not found".
    if (ExtractTagValue("notas", documento).empty() || ExtractTagValue("codigo", documento).empty())
        SetResponse(RespostaNotaNaoEncontrada(numero));
}

void TkvoConsultarNota_ProxyNFSeSaturno::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string numero = Parametros().LoadParam("NumeroNota", true, "");
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSe");
    TkvoParams& parametros = consulta.Parametros();
    // All four parameters are set on every call, even when an extra is absent, so no value from an
    // earlier query lingers in the command. An empty Ano or Mes then means the current one.
    parametros.SetParametroByName("NumeroNFSe", numero);
    parametros.SetParametroByName("Ano", GetExtraParam(extras, "Ano", false));
    parametros.SetParametroByName("Mes", GetExtraParam(extras, "Mes", false));
    parametros.SetParametroByName("Senha", GetExtraParam(extras, "Senha", true));
    consulta.Execute(&engine);
    SetResponse(consulta.Response());
}

// ---- print -------------------------------------------------------------------------------------

void TkvoObterLinkImpressaoSaturno::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    try {
        const std::string xml = RemoveCData(Parametros().LoadParam("XML", true, ""));
        const std::string modelo =
            ReadCityIniValue(engine.Cidade(), engine.ArquivoLocais(), "LinkImpressao", "", engine.Ambiente());
        // A city setting takes priority over the url in the invoice. The code is read by XPath
        // when the XML parses and by plain tag search otherwise, and is URL-encoded before it
        // enters the link.
        if (!modelo.empty()) {
            std::string codigo;
            if (IsWellFormedXml(xml))
                TryGetXPathValue(xml, R"(//*[local-name()="codigoverificacao"])", codigo);
            else
                codigo = ExtractTagValue("codigoverificacao", xml);
            // The setting is a "%s"-only template: it never acts as a format of its own.
            SetResponse(rtl::FillTemplate(modelo, {UrlEncode(codigo)}, rtl::TemplateValues::AtMost));
            return;
        }
        // The order counts: "a=1&amp;;b=2" first becomes "a=1&;b=2" and then "a=1&b=2".
        SetResponse(SubstituirTodos(SubstituirTodos(ExtrairLink(xml), "&amp;", "&"), "&;", "&"));
    } catch (...) {
        // The handler sees the exception first; if it returns, the same exception goes on to the
        // caller.
        kvoNFSeException::EkvoException::HandleException(std::current_exception());
        throw;
    }
}

std::string TkvoGerarRegisterXmlNFSeSaturno::PrepararXmlRegistro(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    std::string texto = Xml;
    // Markup inside CDATA is mere text to the parser, so the node queries would find no nota
    // there. Swapping the CDATA marks for nota tags before parsing turns the content into
    // elements.
    if (rtl::ContainsText(texto, "<![CDATA[")) {
        texto = SubstituirTodos(texto, "<![CDATA[", "<nota>");
        texto = SubstituirTodos(texto, "]]>", "</nota>");
    }
    xml::Document doc(texto);
    const std::string quebra = Visitor.Executar("RetornaStringQuebraDeLinha");
    if (const xml::Node raiz = doc.DocumentElement()) ReescreverTextos(raiz, quebra);
    return doc.Xml();
}

// ---- unified commands --------------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeSaturno::ValidarLoteEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The check runs on the batch as XML, so it has to come before the escaping in
    // PrepararXmlParaEnvio.
    TkvoCollectionUtils::ValidarXmlEnvio(Visitor, Xml);
    return Xml;
}

std::string TkvoEnviarSincrono_ProxyNFSeSaturno::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor,
                                                                     const std::string& Xml) {
    std::string xml = ValidarLoteEnvio(Visitor, Xml);
    if (Visitor.ConfiguracoesWebService().EscaparXml()) xml = TkvoCustomNFSe::EscapeXml(xml);
    return xml;
}

void TkvoAssinar_ProxyNFSeSaturno::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(Parametros().LoadParam("XML", false, ""));
}

}  // namespace kvo::kvoSaturnoCollection
