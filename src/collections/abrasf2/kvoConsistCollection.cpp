/*
 * Builds requests that carry a password taken from Extras, and reads the provider's return code to
 * tell success from failure. The direct commands fill a template, or complete a document they are
 * given, and wrap it in the envelope. The unified send, query and cancellation build no request
 * themselves: they copy their parameters to a direct command obtained from the engine, run it, and
 * pass on or reshape its answer. The unified send may run two commands in turn, the send and then
 * the validation, both with the same Extras.
 */
#include "collections/abrasf2/kvoConsistCollection.h"

#include <array>
#include <string>

#include "framework/kvoCollectionUtils.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoConsistCollection {

namespace {

// The names tie the classes together: the unified send asks the engine for "ValidarNFSe" and the
// unified query for "ConsultarNFSe", so renaming an entry here breaks those lookups.
constexpr std::array kTabela{
    Substitui<TkvoConsultarNFSeConsist>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeConsist>("CancelarNFSe"),
    Substitui<TkvoEnviarLoteRPSConsist>("EnviarLoteRPS"),
    Adiciona<TkvoValidarNFSeConsist>("ValidarNFSe"),
    Adiciona<TkvoObterLinkImpressaoConsist>("ObterLinkImpressaoNfse"),
    Substitui<TkvoGerarRegisterXmlNFSeConsist>("GerarRegisterXml"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeConsist>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeConsist>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeConsist>("CancelarNota_ViaProxy"),
    Substitui<TkvoAssinar_ProxyNFSeConsist>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeConsist>("Enviar_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeConsist>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeConsist>("ConsultarNFSePorRPS_ViaProxy"),
};

// The send and the validation build the same request: the document with the password, the
// accents removed, in the envelope.
std::string MontarDocumentoComSenha(TkvoSOAPItem& aComando, TkvoSegredosRequisicao& aSegredos,
                                    TkvoCustomNFSe& aVisitor) {
    // A missing XML is tolerated at this point, while a missing password stops the request in
    // ObterSenhaConsist. The document receives what Registrar returns, not senha itself, so the
    // password has to pass through the secrets object first.
    const std::string xml = aComando.Parametros().LoadParam("XML", false, "");
    const std::string senha = ObterSenhaConsist(aComando.Parametros().LoadParam("Extras", false, ""));
    const std::string comSenha = IncluirSenhaConsist(xml, aSegredos.Registrar(senha));
    return aComando.EnvelopeXml(aVisitor, RemoveAccents(comSenha));
}

}  // namespace

void TkvoConsistCollection::RegisterItems() {
    // The base items must be in place before the table replaces some of them.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterConsistCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoConsistCollection>(kConsistCollectionName);
}

std::string ObterSenhaConsist(const std::string& aExtras) {
    // Trimming comes before the test, so a password made only of spaces counts as missing.
    const std::string senha = rtl::Trim(GetExtraParam(aExtras, "Senha"));
    if (senha.empty()) throw EkvoNFSeCheckParams("Parâmetro Senha é obrigatório.");
    return senha;
}

std::string IncluirSenhaConsist(const std::string& aXml, const std::string& aSenha) {
    // The password becomes a senha element right after each closing InsMunicipal tag: a document
    // with two of them gets two. Without that exact closing tag the document comes back unchanged
    // and carries no password. aSenha is inserted as given.
    return rtl::StringReplace(aXml, "</InsMunicipal>", "</InsMunicipal><senha>" + aSenha + "</senha>",
                              rtl::rfReplaceAll);
}

// ---- send and validation ---------------------------------------------------------------------

void TkvoEnviarLoteRPSConsist::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoEnviarLoteRPSConsist::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarDocumentoComSenha(*this, Segredos(), Visitor);
}

void TkvoValidarNFSeConsist::RegisterParams() {
    // The SOAP item registers "XML".
    TkvoSOAPItem::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoValidarNFSeConsist::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarDocumentoComSenha(*this, Segredos(), Visitor);
}

// ---- invoice query ---------------------------------------------------------------------------

void TkvoConsultarNFSeConsist::RegisterParams() {
    TkvoConsultarNFSeAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSeConsist::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The parameters are loaded inside MontarRequisicao here, whereas the cancellation loads its
    // own before entering it, so errors about a missing number or password arise in different
    // places. The value order is registration, password, number, and must follow the template.
    return MontarRequisicao([&] {
        const std::string inscricao = Visitor.InscricaoMunicipal();
        const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
        const std::string senha = ObterSenhaConsist(Parametros().LoadParam("Extras", false, ""));
        const std::string pedido = PreencherModelo(
            Visitor, RetornaNomeTemplate(), {XmlEscape(inscricao), Segredos().Registrar(senha), XmlEscape(numero)});
        return EnvelopeXml(Visitor, pedido);
    });
}

std::string TkvoConsultarNFSeConsist::ObterIdentificadorEnvio(const std::string& /*Xml*/) {
    // The number comes from the parameter, not from the request text, so it does not depend on the
    // template's layout.
    return Parametros().GetParametroByName("NumeroNFSe");
}

// ---- cancellation ----------------------------------------------------------------------------

void TkvoCancelarNFSeConsist::RegisterParams() {
    // Registration starts directly from the SOAP item, so its parameters and the three added below
    // are the whole set this command knows.
    TkvoSOAPItem::RegisterParams();
    Parametros().Add("Extras");
    Parametros().Add("MotivoCancelamento");
    Parametros().Add("NumeroNFSe");
}

std::string TkvoCancelarNFSeConsist::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string inscricao = Visitor.InscricaoMunicipal();
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    std::string motivo = Parametros().LoadParam("MotivoCancelamento", false, "");
    const std::string senha = ObterSenhaConsist(Parametros().LoadParam("Extras", false, ""));
    // A reason of spaces alone also gets the default; any other reason is used untrimmed.
    if (rtl::Trim(motivo).empty()) motivo = kMotivoCancelamentoPadrao;
    return MontarRequisicao([&] {
        const std::string pedido =
            PreencherModelo(Visitor, "CancelarNfse.xml",
                            {XmlEscape(inscricao), Segredos().Registrar(senha), XmlEscape(numero), XmlEscape(motivo)});
        return EnvelopeXml(Visitor, RemoveAccents(pedido));
    });
}

std::string TkvoCancelarNFSeConsist::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return Xml;
}

std::string TkvoCancelarNFSeConsist::ObterIdentificadorEnvio(const std::string& /*Xml*/) {
    return Parametros().GetParametroByName("NumeroNFSe");
}

// ---- unified send ----------------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeConsist::ExtrairXmlResposta(TkvoCustomNFSe& /*Visitor*/,
                                                                   const std::string& Resposta) {
    // A SOAP fault is returned still in its envelope, so its fault elements stay readable. Other
    // answers are unwrapped only when they use the soapenv prefix in this exact letter case; after
    // that, escaped content is extracted in both cases.
    if (rtl::ContainsText(Resposta, "</faultstring>")) return Resposta;
    const std::string corpo = rtl::ContainsStr(Resposta, "soapenv:Envelope")
                                  ? TkvoCustomNFSe::DesenveloparSOAP(Resposta)
                                  : Resposta;
    return TkvoCustomNFSe::ExtractEscapedContent(corpo);
}

std::string TkvoEnviarSincrono_ProxyNFSeConsist::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                    const std::string& Resposta,
                                                                    const TkvoCollectionItem& Comando,
                                                                    const std::string& aAtual) {
    const std::string xml = ExtrairXmlResposta(Visitor, Resposta);
    std::string retorno;
    // There are three outcomes. Nothing found at the error path keeps aAtual, "0" returns the
    // extracted answer through ChecarParametroCabecalho, and another value, such as "1", gives
    // RetornoFalhaEnvio for the command that ran. The comparison is textual, so "00" is a failure.
    if (!TryGetXPathValue(xml, ComandoListaErroEnvio(), retorno)) return aAtual;
    return retorno == "0" ? ChecarParametroCabecalho(Visitor, xml) : RetornoFalhaEnvio(Comando);
}

std::string TkvoEnviarSincrono_ProxyNFSeConsist::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                    const std::string& Resposta,
                                                                    const TkvoCollectionItem& Comando) {
    // The empty text is the fallback: an answer with no value at the error path yields an empty
    // result.
    return PrepararXmlResposta(Visitor, Resposta, Comando, "");
}

std::string TkvoEnviarSincrono_ProxyNFSeConsist::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                         const std::string& Xml) {
    if (!PedeCabecalho(*this)) return Xml;
    // Taking only the root element leaves out any XML declaration, which may not stand inside the
    // EnvioLoteSincrono wrapper.
    const std::string xml = GetRootElementXml(RestaurarDelimitadorLinha(Visitor, Xml));
    // Code "0" is labelled LoteNotas; any other code, or no ax21:retorno at all, is labelled
    // ListaErros.
    const char* tipo = ExtractTagValue("ax21:retorno", xml) == "0" ? "LoteNotas" : "ListaErros";
    return PreencherTemplate("EnviarLoteSincrono",
                             "<EnviarLoteSincrono><Header><TipoRetorno>%s</TipoRetorno></Header>"
                             "<EnvioLoteSincrono>%s</EnvioLoteSincrono></EnviarLoteSincrono>",
                             {tipo, xml});
}

void TkvoEnviarSincrono_ProxyNFSeConsist::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = Parametros().LoadParam("XML", false, "");
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    TkvoCollectionItem& envio = ObterComandoEnvio(engine);
    envio.Parametros().SetParametroByName("XML", xml);
    envio.Parametros().SetParametroByName("Extras", extras);
    envio.Execute(&engine);
    std::string resultado = PrepararXmlResposta(engine, envio.Response(), envio, "");
    // The raw answer is tested here, not the text prepared above, and a missing ax21:retorno
    // counts as not issued, just like a code other than "0".
    if (ExtractTagValue("ax21:retorno", envio.Response()) != "0") {
        // Not issued: the validation service says why.
        TkvoCollectionItem& validacao = engine.Comando("ValidarNFSe");
        // The validation reuses the sent document; replacing every EmiteNFe with ValidaNFe turns
        // the opening and closing tags together, which keeps the XML well formed.
        validacao.Parametros().SetParametroByName("XML", rtl::StringReplace(xml, "EmiteNFe", "ValidaNFe", rtl::rfReplaceAll));
        validacao.Parametros().SetParametroByName("Extras", extras);
        validacao.Execute(&engine);
        // The result of the send is handed in as the fallback: it survives when the validation
        // answer holds nothing at the error path, and is replaced otherwise.
        resultado = PrepararXmlResposta(engine, validacao.Response(), validacao, resultado);
    }
    SetResponse(resultado);
}

// ---- unified query, cancellation and signing ---------------------------------------------------

void TkvoConsultarNota_ProxyNFSeConsist::RegisterParams() {
    Parametros().Add("NumeroNota");
    Parametros().Add("Extras");
}

void TkvoConsultarNota_ProxyNFSeConsist::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string numero = Parametros().LoadParam("NumeroNota", true, "");
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSe");
    consulta.Parametros().SetParametroByName("Extras", Parametros().LoadParam("Extras", false, ""));
    // NumeroNota is required and was loaded before the command was fetched, so a missing number
    // stops the query before anything is sent.
    consulta.Parametros().SetParametroByName("NumeroNFSe", numero);
    consulta.Execute(&engine);
    SetResponse(consulta.Response());
}

void TkvoCancelarNota_ProxyNFSeConsist::RegisterParams() {
    Parametros().Add("Extras");
    Parametros().Add("ChaveNota");
    Parametros().Add("MotivoCancelamento");
}

void TkvoCancelarNota_ProxyNFSeConsist::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string chave = Parametros().LoadParam("ChaveNota", true, "");
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    TkvoCollectionItem& cancelamento = engine.Comando(NomeComandoCancelamento());
    cancelamento.Parametros().SetParametroByName("Extras", extras);
    // ChaveNota is passed on whole as the invoice number; it is not split into parts.
    cancelamento.Parametros().SetParametroByName("NumeroNFSe", chave);
    cancelamento.Parametros().SetParametroByName("MotivoCancelamento", GetExtraParam(extras, "MotivoCancelamento"));
    cancelamento.Execute(&engine);
    SetResponse(ChecarParametroCabecalho(engine, cancelamento.Response()));
}

void TkvoAssinar_ProxyNFSeConsist::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    // Nothing is signed: the XML comes back as given, or empty when the parameter was not set.
    SetResponse(Parametros().LoadParam("XML", false, ""));
}

}  // namespace kvo::kvoConsistCollection
