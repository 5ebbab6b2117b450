/*
 * Registers the commands for cities whose web service speaks either ABRASF 1.00 or 2.x and builds,
 * signs and reads their messages. The city key VersaoAbrasf picks the element paths, the signed
 * element and the register queries, while VersaoConsulta and VersaoCancelar separately pick the
 * SOAP envelope of queries and cancellations. A query or cancellation is filled from a template,
 * passed through PrepararXmlResposta and then enveloped. Before a batch is sent, AntesEnvio
 * derives one pointer file name per RPS. The print link comes from a REST call made with data
 * taken from the NFS-e XML.
 */
#include "collections/abrasf2/kvoGovBR20Collection.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "collections/toolkit/kvoComponentesToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoGovBR20Collection {

namespace {

// Applied after the inherited registration, so these rows act on a table that already holds the
// ABRASF 2.2 commands. The string is the command name that callers ask for.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSGovBR20>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeGovBR20>("CancelarNFSe"),
    Adiciona<TkvoConsultarNFSeGovBR20>("ConsultarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaGovBR20>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoGerarRegisterXmlNFSeGovBR20>("GerarRegisterXml"),
    Substitui<TkvoAssinarXMLGovBR20>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeGovBR20>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeGovBR20>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeGovBR20>("CancelarNota_ViaProxy"),
    Adiciona<TkvoObterLinkImpressaoGovBR20>("ObterLinkImpressaoNfse"),
    Adiciona<TkvoObterPDFExporta>("ObterPdfExporta"),
};

constexpr const char* kEnvelope202 = "envelope_soap_2.02.xml";
constexpr const char* kNamespaceAbrasf = "http://www.abrasf.org.br/nfse.xsd";
constexpr const char* kMensagemLink = "Erro ao obter o link da nfse. Verifique as configurações da cidade.";

// The slots are, in order, the cancelled state, the already escaped reason and the raw
// cancellation XML, which stays nested markup.
constexpr const char* kCabecalhoCancelamento =
    "<CancelarNota><Header><Cancelada>%s</Cancelada><Obs>%s</Obs></Header><Cancelamento>%s</Cancelamento>"
    "</CancelarNota>";

std::string LerCidade(TkvoCustomNFSe& aVisitor, const std::string& aChave) {
    return ReadCityIniString(aVisitor.ArquivoLocais(), aVisitor.Cidade(), aChave, "", aVisitor.Ambiente());
}

std::string PrimeiroTexto(const std::string& aXml, const std::string& aXPath) {
    std::string valor;
    TryGetXPathValue(aXml, aXPath, valor);
    return valor;
}

// The longer pattern, with a stray question mark in front, must go first. If the shorter one ran
// first, that question mark would be left at the start of the text. Only declarations followed by
// the escaped carriage return match.
std::string LimparDeclaracaoEscapada(const std::string& aTexto) {
    const std::string texto =
        rtl::StringReplace(aTexto, R"(?&lt;?xml version="1.0" encoding="utf-8"?&gt;&#xD;)", "", rtl::rfReplaceAll);
    return rtl::StringReplace(texto, R"(&lt;?xml version="1.0" encoding="utf-8"?&gt;&#xD;)", "", rtl::rfReplaceAll);
}

// aXml in the 2.02 envelope when the city's key aChave is "2.02", else in the engine's one.
std::string Envelopar(TkvoSOAPItem& aItem, TkvoCustomNFSe& aVisitor, const std::string& aChave,
                      const std::string& aXml) {
    // The comparison is exact, so any other value, such as "2.2", takes the engine's envelope.
    if (LerCidade(aVisitor, aChave) == "2.02")
        return FillDocumentTemplate(kEnvelope202, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(kEnvelope202)),
                                    aXml);
    return aItem.EnvelopeXml(aVisitor, aXml);
}

// XPath sets for the two layouts. The indexed paths serve batches, with XPath positions starting
// at 1; IdentificacaoUnica serves a message without ListaRps and takes no index.
struct TkvoCaminhosLayout {
    const char* DocumentoRps;      // one %d: the RPS; the document element name appended
    const char* IdentificacaoRps;  // one %d
    const char* IdentificacaoUnica;
};

constexpr TkvoCaminhosLayout kCaminhos10{
    R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"][%d]/*[local-name()="InfRps"]/*[local-name()="Prestador"])",
    R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"][%d]/*[local-name()="InfRps"]/*[local-name()="IdentificacaoRps"])",
    R"(//*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="IdentificacaoRps"])"};
// Here the provider's document sits one level deeper than in 1.00, under CpfCnpj, and the
// identification sits in an Rps nested inside the declaration.
constexpr TkvoCaminhosLayout kCaminhos2x{
    R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"][%d]/*[local-name()="InfDeclaracaoPrestacaoServico"])"
    R"(/*[local-name()="Prestador"]/*[local-name()="CpfCnpj"])",
    R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"][%d]/*[local-name()="InfDeclaracaoPrestacaoServico"])"
    R"(/*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"])",
    R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"])"};

// Without the replace-all flag only the first %d is filled, which is enough because each indexed
// path holds one. With index 2 the path selects Rps[2], the second RPS of the list.
std::string ComIndice(const char* aCaminho, int aIndice) {
    return rtl::StringReplace(aCaminho, "%d", std::to_string(aIndice), rtl::rfNone);
}

}  // namespace

// The inherited table has to be registered first; in the reverse order its rows would be applied
// over the ones of this collection.
void TkvoGovBR20Collection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterGovBR20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoGovBR20Collection>(kGovBR20CollectionName);
}

// Only the exact text "1.00" selects the old layout; "1.0" or "2.02" is handled as 2.x. Paths,
// signature element and register queries all depend on this one test, so they stay consistent with
// each other.
bool LayoutAbrasf10(TkvoCustomNFSe& aVisitor) { return LerCidade(aVisitor, "VersaoAbrasf") == "1.00"; }

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSGovBR20::RetornaNomeServico() const {
    // The comparison ignores letter case, so "True" also selects the synchronous service; any
    // other value keeps the inherited name.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")
               ? "EnviarLoteRpsSincrono"
               : TkvoEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSGovBR20::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return LimparDeclaracaoEscapada(TkvoEnviarLoteRPSAbrasf22::DecodificarResposta(Visitor, Resposta));
}

// Fills Lista with one print pointer file name per RPS, built from the provider's document,
// number, series and type. Earlier entries are discarded. A missing number, series or type raises
// an exception that names the field, and a message with no recognised RPS leaves the list empty.
void TkvoEnviarLoteRPSGovBR20::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    Lista.Clear();
    const TkvoCaminhosLayout& caminhos = LayoutAbrasf10(EngineDoComando(Visitor())) ? kCaminhos10 : kCaminhos2x;
    TkvoXPath documento;
    documento.SetXml(XmlEnvio);
    // Returns a copy of the text, because the next query on documento changes the selected node.
    const auto valor = [&](const std::string& aIdentificacao, const char* aCampo) {
        if (!documento.SelectSingleNode(aIdentificacao + R"(/*[local-name()=")" + aCampo + "\"]"))
            throw EkvoNFSeException(
                std::string("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"") + aCampo +
                "\"");
        return documento.SelectedNode().Text();
    };
    // The path given to the document helper still holds a %s where the name of the document
    // element goes. ComIndice has to run before this suffix is appended, since it deals only with
    // the index.
    const auto chave = [&](const std::string& aDocumento, const std::string& aIdentificacao) {
        const std::string cpfCnpj = ObterCpfCnpjPrestadorRps(documento, aDocumento + R"(/*[local-name()="%s"])");
        Lista.Add(NomeArquivoPonteiroImpressao(cpfCnpj, valor(aIdentificacao, "Numero"), valor(aIdentificacao, "Serie"),
                                               valor(aIdentificacao, "Tipo")));
    };
    // A batch takes precedence over a single declaration. The count is stored before the loop
    // because chave runs further queries on the same documento. Three RPS give indexes 1 to 3 and
    // three names, in document order.
    if (documento.SelectNodes(R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])")) {
        const int quantos = documento.SelectedNodes().Count();
        for (int i = 1; i <= quantos; ++i)
            chave(ComIndice(caminhos.DocumentoRps, i), ComIndice(caminhos.IdentificacaoRps, i));
    } else if (documento.SelectSingleNode(
                   R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Rps"])")) {
        // Reached only when no RPS stands in a ListaRps, as in a message that carries one
        // declaration by itself.
        chave(R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"]/*[local-name()="CpfCnpj"])",
              caminhos.IdentificacaoUnica);
    }
}

// ---- queries and cancellation -----------------------------------------------------------------

std::string TkvoConsultarNFSeGovBR20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The number is required and is escaped once here, then fills two slots of the template.
    const std::string numero = XmlEscape(Parametros().LoadParam("NumeroNFSe", true, ""));
    const std::string xml =
        PreencherModelo(Visitor, RetornaNomeTemplate(), {FragmentoCpfCnpj(Visitor), numero, numero});
    return Envelopar(*this, Visitor, "VersaoConsulta", PrepararXmlResposta(Visitor, xml));
}

std::string TkvoConsultarNFSeGovBR20::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return LimparDeclaracaoEscapada(TkvoConsultarNFSeAbrasf::DecodificarResposta(Visitor, Resposta));
}

std::string TkvoCancelarNFSeGovBR20::CodigoCancelamentoPadrao() const {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor());
    // "CE37" needs both a 1.00 layout and a cancellation version other than "2.02". A city with
    // VersaoAbrasf "1.00" and VersaoCancelar "2.02" therefore gets "2", matching the envelope its
    // cancellation goes in.
    return LayoutAbrasf10(engine) && LerCidade(engine, "VersaoCancelar") != "2.02" ? "CE37" : "2";
}

std::string TkvoCancelarNFSeGovBR20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const TkvoDadosCancelamento d = LerDadosCancelamento(*this, Visitor);
    // Two templates are nested: the request itself is filled first, then only its root element is
    // placed in the operation template, so no XML declaration ends up in the middle of the
    // document. The values are positional and must keep the order of the template's slots.
    const std::string pedido =
        PreencherModelo(Visitor, "CancelarNfseEnvio.xml",
                        {"C1", XmlEscape(d.Numero), FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal()),
                         XmlEscape(d.Municipio), XmlEscape(d.Codigo)});
    const std::string nome = RetornaNomeTemplate();
    const std::string xml =
        FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)), GetRootElementXml(pedido));
    return Envelopar(*this, Visitor, "VersaoCancelar", PrepararXmlResposta(Visitor, xml));
}

// ---- small commands ----------------------------------------------------------------------------

std::string TkvoRetornaStringQuebraDeLinhaGovBR20::ObterStringQuebraDeLinha() {
    // The result is the four characters backslash, s, backslash, n, not a real line break. Only
    // "0" turns it off.
    return LerCidade(EngineDoComando(Visitor()), "TemQuebraDeLinha") == "0" ? std::string() : "\\s\\n";
}

// Must select the same element as ComandoSelecaoRpsChave does for the layout: the outer Rps in
// 1.00, the declaration in 2.x.
std::string TkvoGerarRegisterXmlNFSeGovBR20::ComandoNodeRps() const {
    return LayoutAbrasf10(EngineDoComando(Visitor())) ? R"(//*[local-name()="Rps"])"
                                                      : R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])";
}

// The four %s are filled in the order CNPJ, number, series, type, and all must match within one
// RPS. In 1.00 Cnpj is a direct child of Prestador; the 2.x path searches all descendants because
// CpfCnpj lies between them.
std::string TkvoGerarRegisterXmlNFSeGovBR20::ComandoSelecaoRpsChave() const {
    if (LayoutAbrasf10(EngineDoComando(Visitor())))
        return R"(//*[local-name()="Rps"][*[local-name()="InfRps"])"
               R"([*[local-name()="Prestador"]/*[local-name()="Cnpj" and text()="%s"]])"
               R"([*[local-name()="IdentificacaoRps"][*[local-name()="Numero" and text()="%s"]])"
               R"([*[local-name()="Serie" and text()="%s"]][*[local-name()="Tipo" and text()="%s"]]]])";
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])"
           R"([*[local-name()="Prestador"]//*[local-name()="Cnpj" and text()="%s"]])"
           R"([*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"][*[local-name()="Numero" and text()="%s"]])"
           R"([*[local-name()="Serie" and text()="%s"]][*[local-name()="Tipo" and text()="%s"]]])";
}

std::string TkvoAssinarXMLGovBR20::ElementoAssinaturaRps() const {
    return LayoutAbrasf10(EngineDoComando(Visitor())) ? "InfRps" : "InfDeclaracaoPrestacaoServico";
}

// Removes the default ABRASF namespace from the two batch root elements before the inherited
// signing runs. It has to happen first, since a namespace change after signing would alter the
// canonical form that the digest covers. The match needs xmlns to be the only attribute, directly
// followed by the closing bracket; other roots pass through unchanged.
void TkvoAssinarXMLGovBR20::InternalExecute(TkvoCustomNFSe* Visitor) {
    const std::string ns = std::string(" xmlns=\"") + kNamespaceAbrasf + "\">";
    std::string xml = Parametros().LoadParam("XML", true, "");
    xml = rtl::StringReplace(xml, "<EnviarLoteRpsEnvio" + ns, "<EnviarLoteRpsEnvio>", rtl::rfReplaceAll);
    xml = rtl::StringReplace(xml, "<EnviarLoteRpsSincronoEnvio" + ns, "<EnviarLoteRpsSincronoEnvio>", rtl::rfReplaceAll);
    Parametros().SetParametroByName("XML", xml);
    TkvoAssinarXMLAbrasf22::InternalExecute(Visitor);
}

std::string TkvoGerarXMLPorRQ4_ProxyNFSeGovBR20::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    // Delimitador is an entry inside the Extras parameter, not a parameter of its own.
    return DelimitarListaRps(Xml, GetExtraParam(Parametros().GetParametroByName("Extras"), "Delimitador", false));
}

// ---- unified commands ----------------------------------------------------------------------------

std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeGovBR20::ClassificarRetornoLote(const std::string& Xml) {
    std::string valor;
    // An NFS-e number wins over an error list when a response holds both, giving "LoteNotas" with
    // "4". Otherwise code "CE95" gives "ListaErros" with "2", any other listed code gives "3", and
    // a response with neither gives "undefined" with "1".
    if (TryGetXPathValue(Xml, ComandoNumeroNfse(), valor)) return {"LoteNotas", "4"};
    if (TryGetXPathValue(Xml, ComandoListaErrosConsulta(), valor)) return {"ListaErros", valor == "CE95" ? "2" : "3"};
    return {"undefined", "1"};
}

bool TkvoCancelarNota_ProxyNFSeGovBR20::RetornoIndicaCancelada(const std::string& Xml) {
    return PrimeiroTexto(Xml, R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])") == "CA1";
}

std::string TkvoCancelarNota_ProxyNFSeGovBR20::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                        const std::string& Resposta) {
    // Callers that did not ask for the header get the response back untouched.
    if (!PedeCabecalho(*this)) return Resposta;
    const std::string xml = ExtrairXmlCancelamento(Resposta);
    const char* cancelada = "undefined";
    std::string obs;
    // Success is tested before failure, so a response whose code is "CA1" is reported as cancelled
    // even though it arrives as an error message. When neither test matches, the state stays
    // "undefined" and the reason empty.
    if (CancelamentoSucesso(xml) || RetornoIndicaCancelada(xml)) {
        cancelada = "true";
    } else if (CancelamentoFalha(xml)) {
        cancelada = "false";
        obs = XmlEscape(ObterMotivoFalhaCancelamento(Visitor, xml));
    }
    return PreencherTemplate("CancelarNota", kCabecalhoCancelamento, {cancelada, obs, xml});
}

void TkvoObterLinkImpressaoGovBR20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    std::string xml = RemoveCData(Parametros().LoadParam("XML", true, ""));
    // The longest form goes first: removing the single escape first would turn a doubly escaped
    // ampersand into a leftover "amp;". Dropping these prefixes also reduces a doubly escaped
    // bracket to "lt;" or "gt;". Escaped ampersands are deleted here, not decoded.
    for (const char* entidade : {"&amp;amp;", "&amp;", "&amp"}) xml = rtl::StringReplace(xml, entidade, "", rtl::rfReplaceAll);
    xml = XmlUnescape(xml);
    // Runs after XmlUnescape, which has already decoded the complete entities; done earlier, it
    // would leave their ampersand in front of each bracket. What is left are the bare "lt;" and
    // "gt;" from the step above.
    xml = rtl::StringReplace(xml, "lt;", "<", rtl::rfReplaceAll);
    xml = rtl::StringReplace(xml, "gt;", ">", rtl::rfReplaceAll);
    for (const char* resto : {"&lt", "&gt", "&#xD;", R"(<?xml version="1.0" encoding="utf-8"?>)"})
        xml = rtl::StringReplace(xml, resto, "", rtl::rfReplaceAll);

    const std::string numero = ExtractTagValue("Numero", xml);
    const std::string codigo = ExtractTagValue("CodigoVerificacao", xml);
    std::string documento;
    // XPath is used only on well-formed XML, while number and code are read by tag and do not
    // depend on this check. Without a provider CNPJ in the note, the engine's own is sent.
    if (IsWellFormedXml(xml))
        documento = PrimeiroTexto(xml, R"(//*[local-name()="IdentificacaoPrestador"]/*[local-name()="Cnpj"])");
    if (documento.empty()) documento = engine.CNPJ();

    const std::string linkImpressao = rtl::Trim(LerCidade(engine, "LinkImpressao"));
    const std::string linkProtocolo = rtl::Trim(LerCidade(engine, "LinkProtocolo"));
    // Both addresses are checked before the request, so an incomplete city setup fails without
    // contacting the service.
    if (linkImpressao.empty() || linkProtocolo.empty()) throw EkvoNFSeCheckParams(kMensagemLink);

    nlohmann::ordered_json corpo;
    corpo["NumeroNota"] = numero;
    corpo["CodigoVerificador"] = codigo;
    corpo["NumeroDocumentoPrestador"] = documento;
    const std::string resposta =
        RequisicaoRest(engine, "POST", linkProtocolo, kTimeOutRestProvedorMs, "application/json", corpo.dump());
    const nlohmann::json json = nlohmann::json::parse(resposta);
    // The order matters: the type check precedes the key lookup, and the lookup precedes the
    // indexing, because indexing a const JSON object requires the key to exist. Text that is not
    // JSON has already raised the library's parse exception.
    if (!json.is_object() || !json.contains("IdentificadorCriptografado") ||
        !json["IdentificadorCriptografado"].is_string())
        throw EkvoNFSeCheckParams(kMensagemLink);
    // The identifier is percent-encoded because characters such as "+", "/" and "=" would
    // otherwise change meaning inside a link.
    SetResponse(PreencherTemplate("LinkImpressao", linkImpressao,
                                  {UrlEncode(json["IdentificadorCriptografado"].get<std::string>())}));
}

}  // namespace kvo::kvoGovBR20Collection
