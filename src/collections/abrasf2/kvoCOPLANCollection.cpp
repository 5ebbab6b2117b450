/*
 * Applies the COPLAN command table over the ABRASF 2.2 one and adapts requests and answers around
 * the inherited commands. Most overrides do one small step and leave the rest to the base: they
 * set a SOAP action or a default before it runs, or strip CDATA markers and XML declarations from
 * the text it takes or returns. The text helpers at the top are shared by the direct commands and
 * the unified ones, and some are also used by the COPLAN20 collection. The unified batch query has
 * its own sorting of answers into notes, pending, errors or undefined.
 */
#include "collections/abrasf2/kvoCOPLANCollection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoCOPLANCollection {

namespace {

// The array's type is deduced from its entries, so each Substitui must yield the same type
// whatever class it names.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSCOPLAN>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioCOPLAN>("AssinarXML"),
    Substitui<TkvoConsultarLoteRpsCOPLAN>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsCOPLAN>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeCOPLAN>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeCOPLAN>("CancelarNFSe"),
    Substitui<TkvoExtractEscapedContentCOPLAN>("ExtractEscapedContent"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_CamacariBA>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeCOPLAN>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeCOPLAN>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeCoplan>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeCoplan>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeCoplan>("CancelarNota_ViaProxy"),
};

// Matching by local-name() finds the element under any namespace prefix.
constexpr const char* kXPathDadosMsg = R"(//*[local-name()="nfseDadosMsg"])";
constexpr const char* kXPathCodigoErro = R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])";

// Removes each exact occurrence of kDeclaracaoUtf8, letter case included; a declaration written in
// another way stays. XML allows a declaration only at the very start of a document, so one left
// inside a wrapper element would make the text unparsable.
std::string SemDeclaracao(const std::string& aTexto) {
    return rtl::StringReplace(aTexto, kDeclaracaoUtf8, "", rtl::rfReplaceAll);
}

}  // namespace

void TkvoCOPLANCollection::RegisterItems() {
    // The ABRASF 2.2 items go in first, so that kTabela is applied on top of them.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterCOPLANCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoCOPLANCollection>(kCOPLANCollectionName);
}

// Only the markers go, the content stays: "<![CDATA[<a/>]]>" becomes "<a/>", so what was plain
// text inside the block turns into elements that later XPath searches can reach.
std::string SemCData(const std::string& aTexto) {
    static constexpr TkvoLimpeza kLimpeza[] = {
        {TkvoTipoLimpeza::RemoverIgnorandoCaixa, "<![CDATA["},
        {TkvoTipoLimpeza::RemoverIgnorandoCaixa, "]]>"},
    };
    return AplicarLimpezas(aTexto, kLimpeza);
}

// The success flag is dropped on purpose of a simpler call: callers test for an empty string,
// which stands both for a missing element and for one without text.
std::string TextoDaParte(const std::string& aXml, const std::string& aXPath) {
    std::string dados;
    TryGetXPathValue(aXml, aXPath, dados);
    return dados;
}

// "&lt;b&gt;" becomes "&amp;lt;b&amp;gt;", so one later round of unescaping gives back "&lt;b&gt;"
// and not a live tag. A second pass changes nothing, since "&amp;lt;" no longer contains "&lt;".
// Other entities are left as they are.
std::string DobrarEscapeMenorMaior(const std::string& aTexto) {
    static constexpr TkvoLimpeza kLimpeza[] = {
        {TkvoTipoLimpeza::Substituir, "&lt;", "&amp;lt;"},
        {TkvoTipoLimpeza::Substituir, "&gt;", "&amp;gt;"},
    };
    return AplicarLimpezas(aTexto, kLimpeza);
}

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSCOPLAN::RetornaNomeServico() const {
    // Letter case is ignored; any value other than "true", a missing one included, gives an empty
    // service name.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true") ? "RecepcionarLoteRpsSincrono"
                                                                                   : std::string();
}

// A SOAP action configured for the city and environment wins; only an empty one is replaced. The
// replacement comes from the virtual RetornaSoapActionName, so the derived DPS send posts under
// its own action through this same code. The value is written to the engine's settings, and
// nothing here puts the former one back.
std::string TkvoEnviarLoteRPSCOPLAN::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // Set right before the post: every command lookup reads the city settings again.
    if (ReadCityIniString(Visitor.ArquivoLocais(), Visitor.Cidade(), "SoapActionRecepcionarLoteRps", "",
                          Visitor.Ambiente())
            .empty())
        Visitor.ConfiguracoesWebService().SetSoapActionRecepcionarLoteRps(RetornaSoapActionName());
    return TkvoEnviarLoteRPSAbrasf22::EnviarSOAP(Visitor, Xml);
}

std::string TkvoEnviarLoteRPSCOPLAN::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // The base decodes first, because the markers are to be removed from its result and not from
    // the raw answer.
    return SemCData(TkvoEnviarLoteRPSAbrasf22::DecodificarResposta(Visitor, Resposta));
}

void TkvoEnviarLoteRPSCOPLAN::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    // Only the answer is stripped of its declaration; the request is handed on as it was sent.
    TkvoEnviarLoteRPSAbrasf22::ProcessarRetornoEnvio(XmlEnvio, SemDeclaracao(Resposta));
}

// ---- queries -------------------------------------------------------------------------------------

std::string TkvoConsultarLoteRpsCOPLAN::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return SemCData(TkvoConsultarLoteRpsAbrasf22::DecodificarResposta(Visitor, Resposta));
}

std::string TkvoConsultarNFSePorRpsCOPLAN::DecodificarResposta(TkvoCustomNFSe& Visitor,
                                                               const std::string& Resposta) {
    // Once the CDATA markers are gone, a declaration that opened the block would stand in the
    // middle of the document, so it is removed as well.
    return SemDeclaracao(SemCData(TkvoConsultarNFSePorRpsAbrasf22::DecodificarResposta(Visitor, Resposta)));
}

std::string TkvoConsultarNFSeCOPLAN::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string inscricao = Visitor.InscricaoMunicipal();
    const std::string numero = XmlEscape(Parametros().LoadParam("NumeroNFSe", true, ""));
    // The service queries by range, so the one number fills both ends: NumeroNFSe 150 asks for 150
    // to 150. The number is escaped once above, while the CPF/CNPJ fragment is already XML and
    // must not be escaped.
    const std::string pedido = PreencherModelo(Visitor, RetornaNomeTemplate(),
                                               {FragmentoCpfCnpj(Visitor, Visitor.CNPJ()), XmlEscape(inscricao),
                                                numero, numero});
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
}

// The city's configured action wins here too; the fallback names the range query, which is the
// request MontarXMLEnvio builds.
std::string TkvoConsultarNFSeCOPLAN::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // Set right before the post: every command lookup reads the city settings again.
    if (ReadCityIniString(Visitor.ArquivoLocais(), Visitor.Cidade(), "SoapActionConsultarNfse", "", Visitor.Ambiente())
            .empty())
        Visitor.ConfiguracoesWebService().SetSoapActionConsultarNfse("ConsultarNfsePorFaixa");
    return TkvoConsultarNFSeAbrasf::EnviarSOAP(Visitor, Xml);
}

std::string TkvoConsultarNFSeCOPLAN::ComandoIdentificadorConsulta() const {
    // The first number of the range is enough to identify the request, as both ends hold the same
    // one.
    return R"(//*[local-name()="NumeroNfseInicial"])";
}

// The base looks for its identifier in the text held by nfseDadosMsg, not in the envelope around
// it. Without that text the result is empty and the base is not called with an empty document.
std::string TkvoConsultarNFSeCOPLAN::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string dados = TextoDaParte(Xml, kXPathDadosMsg);
    return dados.empty() ? std::string() : TkvoConsultarNFSeAbrasf::ObterIdentificadorEnvio(dados);
}

std::string TkvoConsultarNFSeCOPLAN::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return SemCData(TkvoConsultarNFSeAbrasf::DecodificarResposta(Visitor, Resposta));
}

// ---- cancellation --------------------------------------------------------------------------------

std::string TkvoCancelarNFSeCOPLAN::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Read anew for each request and before the base builds it, so the code of the current city
    // and environment is in place; a city without the setting gets "2".
    FCodigoPadrao = ReadCityIniString(Visitor.ArquivoLocais(), Visitor.Cidade(), "CodigoCancelamentoDefault", "2",
                                      Visitor.Ambiente());
    return TkvoCancelarNFSeAbrasf22::MontarXMLEnvio(Visitor);
}

std::string TkvoCancelarNFSeCOPLAN::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    // The declaration goes before the envelope is opened; the inherited formatting is not called.
    return TkvoCustomNFSe::DesenveloparSOAP(SemDeclaracao(Xml));
}

// Same path as the query: the payload is taken out of nfseDadosMsg first, and a request without it
// has an empty identifier.
std::string TkvoCancelarNFSeCOPLAN::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string dados = TextoDaParte(Xml, kXPathDadosMsg);
    return dados.empty() ? std::string() : TkvoCancelarNFSeAbrasf::ObterIdentificadorEnvio(dados);
}

std::string TkvoCancelarNFSeCOPLAN::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return SemCData(TkvoCancelarNFSeAbrasf22::DecodificarResposta(Visitor, Resposta));
}

// ---- unified commands ----------------------------------------------------------------------------

void TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const bool sincrono =
        rtl::SameText(rtl::Trim(GetExtraParam(Parametros().GetParametroByName("Extras"), "EnvioSincrono", false)),
                      "true");
    // The mapping must be chosen before the base generates the XML. Both cases set a name, so the
    // file of an earlier synchronous run on the same engine is not carried over to an asynchronous
    // one.
    engine.SetMappingFileName(sincrono ? kMappingEnvioSincrono : "Mapping.txt");
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

std::string TkvoConsultarLote_ProxyNFSeCOPLAN::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                         const std::string& Resposta) {
    std::string xml = Resposta;
    // A SOAP fault goes to the base as received, with its envelope, since opening it and doubling
    // its escapes is meant for batch answers only.
    if (!rtl::ContainsText(xml, "</faultstring>")) {
        if (RemoveDeclaracao()) xml = SemDeclaracao(xml);
        // The base unescapes the content once more. Doubling lets an "&lt;" inside a message come
        // out of that as "&lt;" again and not as a bare "<" that would break the XML.
        xml = DobrarEscapeMenorMaior(TkvoCustomNFSe::DesenveloparSOAP(xml));
    }
    // The base extracts the escaped content, escapes bare "&" and builds the header.
    return TkvoConsultarLote_ProxyNFSeAbrasf22::ChecarParametroCabecalho(Visitor, xml);
}

// The order of the tests decides: an answer with at least one NFS-e number counts as notes even if
// it also carries messages, and the pending code is tried before the general error case, which
// would otherwise claim it.
std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeCOPLAN::ClassificarRetornoLote(const std::string& Xml) {
    if (ExisteNoXml(Xml, ComandoNumeroNfse())) return {"LoteNotas", "4"};
    std::string codigo;
    // This is a "contains" test without regard to letter case, so the pending code is also
    // recognised with other characters around it.
    if (TryGetXPathValue(Xml, kXPathCodigoErro, codigo) && rtl::ContainsText(codigo, CodigoLoteEmProcessamento()))
        return {"ListaErros", "2"};
    if (ExisteNoXml(Xml, kXPathCodigoErro)) return {"ListaErros", "3"};
    // Neither a note nor an error code was found, so the answer is reported as undefined and not
    // as a failure.
    return {"undefined", "1"};
}

void TkvoConsultarNFSePorRPS_ProxyNFSeCOPLAN::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(Visitor);
    // The base has already stored its response by now; it is replaced by the doubled form, so the
    // escapes survive one more unescaping by the reader.
    SetResponse(DobrarEscapeMenorMaior(Response()));
}

std::string TkvoEnviar_ProxyNFSeCoplan::ObterNumeroProtocolo(const std::string& Resposta) {
    // The declaration is removed before the base searches the answer for the protocol number.
    return TkvoEnviar_ProxyNFSeAbrasf::ObterNumeroProtocolo(SemDeclaracao(Resposta));
}

std::string TkvoEnviarSincrono_ProxyNFSeCoplan::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                   const std::string& Resposta,
                                                                   const TkvoCollectionItem& Comando) {
    // The declaration is removed before the inherited preparation, which receives the engine and
    // the command unchanged.
    return TkvoEnviarSincrono_ProxyNFSeAbrasf22::PrepararXmlResposta(Visitor, SemDeclaracao(Resposta), Comando);
}

std::string TkvoCancelarNota_ProxyNFSeCoplan::XmlSelectCancelamentoFalha() const {
    // The list is matched at any depth and under any prefix; the reason is read from the Mensagem
    // elements inside this same list.
    return R"(//*[local-name()="ListaMensagemRetorno"])";
}

// The range-query answer's Mensagem first, as the provider's own tooling reads it; a
// cancellation answer carries its reason in ListaMensagemRetorno, which would otherwise give
// every refused cancellation an empty reason.
std::string TkvoCancelarNota_ProxyNFSeCoplan::XmlSelectMotivoFalhaCancelamento() const {
    // The two literals are joined into one XPath expression, and the bar at the end of the first
    // makes it a union: an answer needs only one of the two structures to yield a reason.
    return R"(//*[local-name()="ConsultarNfseFaixaResposta"]//*[local-name()="Mensagem"]|)"
           R"(//*[local-name()="ListaMensagemRetorno"]//*[local-name()="Mensagem"])";
}

}  // namespace kvo::kvoCOPLANCollection
