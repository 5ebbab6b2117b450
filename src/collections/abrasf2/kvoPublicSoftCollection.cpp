/*
 * Wraps ABRASF 2.x documents in the RPC envelope of one SOAP service and adapts the unified
 * commands to it. Each MontarXMLEnvio follows the same path: it reads the parameters, has
 * CredenciaisPublicSoft obtain and register the password and token, fills a document template and
 * passes the result to MontarEnvelopePublicSoft, which embeds it as text. Without a ready token,
 * building a request therefore posts a token request of its own first. The operation name in the
 * envelope and the one in RetornaSoapActionName must stay the same. The remaining overrides check,
 * refuse or interpret XML for the unified commands and build no envelope.
 */
#include "collections/abrasf2/kvoPublicSoftCollection.h"

#include <array>
#include <string>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoPublicSoftCollection {

namespace {

// Each entry ties a class to the command name it takes over. The entries for
// ConsultarLote_ViaProxy, EnviarSincrono_ViaProxy and ConsultarNota_ViaProxy lead to classes that
// refuse to execute, so removing one would bring the inherited command back instead of disabling
// it.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSPublicSoft>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsPublicSoft>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSePublicSoft>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaPublicSoft>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarLote_ProxyNFSePublicSoft>("ConsultarLote_ViaProxy"),
    Substitui<TkvoCorrigeCaracteresXmlPublicSoft>("CorrigirCaracteresXml"),
    Substitui<TkvoGerarRegisterXmlNFSePublicSoft>("GerarRegisterXml"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSePublicSoft>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSePublicSoft>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSePublicSoft>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSePublicSoft>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSePublicSoft>("CancelarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSePublicSoft>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoAssinarXMLPublicSoft>("AssinarXML_ViaProxy"),
};

constexpr const char* kMensagemNumeroRps =
    "O número do RPS deve possuir até 11 carácteres, e deverá ser informado o ANO/EXERCICIO por parâmetro extra caso "
    "seja diferente do atual. Exemplo: Login=usuario;Senha=senha;Ano=2018";

// The doubled backslashes are C++ escapes, so the text searched for has single ones. Both
// CancelamentoFalha and ObterMotivoFalhaCancelamento depend on this wording.
constexpr const char* kNaoEncontrada = "must be an instance of Domain\\Model\\NotaFiscal\\NotaFiscal or null";

}  // namespace

// The inherited commands are registered first because the table replaces some of them by name.
void TkvoPublicSoftCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterPublicSoftCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoPublicSoftCollection>(kPublicSoftCollectionName);
}

// ---- token and envelope ----------------------------------------------------------------------

std::string AcaoPublicSoft(const std::string& aOperacao) { return "urn:index." + aOperacao + "#" + aOperacao; }

// The result is finished markup, so callers put it in a template without XmlEscape; escaping it
// would turn the element into plain text.
std::string FlagProducaoPublicSoft(TkvoCustomNFSe& aEngine) {
    return aEngine.Ambiente() == akProducao ? "<producao xsi:type=\"xsd:boolean\">true</producao>" : "";
}

// A token of blanks counts as absent because it is trimmed before the test. With a token given,
// the function returns before Login is read and nothing is posted.
std::string ObterTokenPublicSoft(TkvoCustomNFSe& aEngine, const std::string& aExtras) {
    const std::string informado = rtl::Trim(GetExtraParam(aExtras, "Token"));
    if (!informado.empty()) return informado;
    const std::string login = GetExtraParam(aExtras, "Login", true);
    const std::string senha = GetExtraParam(aExtras, "Senha", true);
    const std::string pedido = PreencherModelo(aEngine, "GerarToken.xml",
                                               {FlagProducaoPublicSoft(aEngine), XmlEscape(login), XmlEscape(senha)});
    // The type attribute is stripped from the whole answer so that the return element is left as a
    // bare tag for TokenDaResposta to find by name.
    const std::string resposta = rtl::StringReplace(
        aEngine.SendBySOAP(aEngine, ssnOther, pedido, "NFSeObterToken", AcaoPublicSoft("GerarToken"), ""),
        " xsi:type=\"xsd:string\"", "", rtl::rfReplaceAll);
    return TokenDaResposta(resposta, "return");
}

std::string MontarEnvelopePublicSoft(TkvoCustomNFSe& aEngine, const std::string& aOperacao, const std::string& aToken,
                                     const std::string& aSenha, const std::string& aXml) {
    // The operation names the element that opens and closes the call.
    return PreencherModelo(aEngine, "envelope_soap.xml",
                           {aOperacao, FlagProducaoPublicSoft(aEngine), aToken, aSenha, XmlEscape(aXml), aOperacao});
}

// Senha is read before the token, so a missing password stops the command before any token
// request. It is required even when Extras brings a Token, since the envelope carries both. The
// returned values follow the field order of the struct, Senha then Token; both are strings, so
// swapping them would still compile.
TkvoCredenciaisPublicSoft CredenciaisPublicSoft(TkvoCustomNFSe& aEngine, const std::string& aExtras,
                                                TkvoSegredosRequisicao& aSegredos) {
    const std::string senha = GetExtraParam(aExtras, "Senha", true);
    const std::string token = ObterTokenPublicSoft(aEngine, aExtras);
    return {aSegredos.Registrar(senha), aSegredos.Registrar(token)};
}

// ---- send, query and cancellation ------------------------------------------------------------

void TkvoEnviarLoteRPSPublicSoft::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    // MontarXMLEnvio takes the credentials from this parameter.
    Parametros().Add("Extras");
}

std::string TkvoEnviarLoteRPSPublicSoft::RetornaSoapActionName() const {
    return AcaoPublicSoft("EnviarLoteRpsSincronoEnvio");
}

std::string TkvoEnviarLoteRPSPublicSoft::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string xml = ValorArmazenado(Parametros(), "XML");
    const TkvoCredenciaisPublicSoft credenciais = CredenciaisPublicSoft(Visitor, extras, Segredos());
    // Despite its name, this is the template file of the document; the SOAP operation is the
    // literal passed to the envelope below.
    const std::string operacao = "RecepcionarRpsSincrono.xml";
    return MontarEnvelopePublicSoft(Visitor, "EnviarLoteRpsSincronoEnvio", credenciais.Token, credenciais.Senha,
                                    FillDocumentTemplate(operacao, Visitor.LoadTemplate(operacao), xml));
}

// The length is tested before trimming, so surrounding spaces count towards the limit. With year
// 2018, "123" is padded to 00000000123 and gives "201800000000123". That result has 15 characters
// and begins with the year, so passing it in again returns it unchanged. "201700000000123" with
// year 2018 raises, as does any number of 12 to 14 characters or more than 15.
std::string NumeroRpsPublicSoft(const std::string& aNumero, const std::string& aAno) {
    if (aNumero.size() < 12) return aAno + rtl::Format("%.11d", {rtl::StrToInt64(rtl::Trim(aNumero))});
    if (aNumero.size() == 15 && rtl::StartsStr(aAno, aNumero)) return aNumero;
    throw EkvoNFSeCheckParams(kMensagemNumeroRps);
}

void TkvoConsultarNFSePorRpsPublicSoft::RegisterParams() {
    TkvoConsultarNFSePorRpsAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSePorRpsPublicSoft::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const TkvoCredenciaisPublicSoft credenciais = CredenciaisPublicSoft(Visitor, extras, Segredos());
    const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    const std::string serie = Parametros().LoadParam("SerieRPS", false, "");
    const std::string tipo = Parametros().LoadParam("TipoRPS", false, "");
    return MontarRequisicao([&] {
        std::string ano = rtl::Trim(GetExtraParam(extras, "Ano"));
        // The clock's year applies only when Extras gives none. In January 2019, RPS 123 issued in
        // 2018 would be looked up as 201900000000123 unless Extras has Ano=2018.
        if (ano.empty()) ano = rtl::FormatDateTime("yyyy", rtl::Now());
        // The values fill the template by position, so their order must follow the template's.
        // FragmentoCpfCnpj goes in without XmlEscape, unlike its neighbours.
        const std::string consulta =
            PreencherModelo(Visitor, RetornaNomeTemplate(),
                            {XmlEscape(NumeroRpsPublicSoft(numero, ano)), XmlEscape(serie), XmlEscape(tipo),
                             FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal())});
        return MontarEnvelopePublicSoft(Visitor, "ConsultarNfseRpsEnvio", credenciais.Token, credenciais.Senha,
                                        PrepararXmlResposta(Visitor, consulta));
    });
}

std::string TkvoCancelarNFSePublicSoft::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const TkvoCredenciaisPublicSoft credenciais = CredenciaisPublicSoft(Visitor, extras, Segredos());
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string ibge = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = rtl::Trim(Parametros().LoadParam("CodigoCancelamento", false, ""));
    // Both a blank code and "0" mean that no reason was chosen, and the default takes their place;
    // any other text is sent as given.
    if (codigo.empty() || codigo == "0") codigo = CodigoCancelamentoPadrao();
    return MontarRequisicao([&] {
        // The 2.x order carries its cancellation code: the layout requires it.
        const std::string pedido = PreencherModelo(
            Visitor, "CancelarNfseEnvio.xml",
            {"C1", XmlEscape(numero), FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal()),
             XmlEscape(CodigoMunicipio(Visitor, ibge, extras)), XmlEscape(codigo)});
        // Signing comes after every field is filled, because a later change to the signed content
        // would invalidate the signature. Only the root element is kept, as an XML declaration may
        // not appear inside the outer document.
        const std::string assinado = GetRootElementXml(AssinarCancelamento(Visitor, pedido));
        const std::string corpo = PreencherModelo(Visitor, "CancelarNfse.xml", {assinado});
        return MontarEnvelopePublicSoft(Visitor, "CancelarNfseEnvio", credenciais.Token, credenciais.Senha,
                                        PrepararXmlResposta(Visitor, corpo));
    });
}

// Reverses the embedding done by the envelope: the order travels as escaped text, so the XPath
// would find no elements until it is unwrapped. The search result is not tested; numero starts out
// empty.
std::string TkvoCancelarNFSePublicSoft::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    TryGetXPathValue(UnwrapEmbeddedXml(RemoveCData(Xml)), ComandoIdentificadorCancelamento(), numero);
    return numero;
}

// ---- small commands --------------------------------------------------------------------------

void TkvoCorrigeCaracteresXmlPublicSoft::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    // Only a bare ampersand is escaped: the escaped text an answer carries stays as it is.
    SetResponse(EscaparEComercialAvulso(UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, ""))));
}

// The four placeholders take the CNPJ, number, series and type, in that order. After each match
// the path climbs back up and descends again to IdentificacaoRps, so the next condition is tested
// within the same declaration. In the ABRASF 2.x layout the last three steps lead from Tipo to
// InfDeclaracaoPrestacaoServico.
std::string TkvoGerarRegisterXmlNFSePublicSoft::ComandoSelecaoRpsChave() const {
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(//*[local-name()="Cnpj" and text()="%s"]/../../..//*[local-name()="IdentificacaoRps"])"
           R"(//*[local-name()="Numero" and text()="%s"]/../..//*[local-name()="IdentificacaoRps"])"
           R"(//*[local-name()="Serie" and text()="%s"]/../..//*[local-name()="IdentificacaoRps"])"
           R"(//*[local-name()="Tipo" and text()="%s"]/../../..)";
}

void TkvoAssinarXMLPublicSoft::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // The provider takes the accents as they are: the engine's removal is off for this signing.
    const bool removia = engine.RemoverAcentos();
    engine.SetRemoverAcentos(false);
    try {
        kvoAbrasf21Collection::TkvoAssinarXMLAbrasf21::InternalExecute(Visitor);
    } catch (...) {
        // The setting belongs to the engine, which outlives this command, so it is restored on
        // failure as well as on success; otherwise later commands would run with accent removal
        // off.
        engine.SetRemoverAcentos(removia);
        throw;
    }
    engine.SetRemoverAcentos(removia);
}

// ---- unified commands ------------------------------------------------------------------------

void TkvoGerarXMLPorRQ4_ProxyNFSePublicSoft::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Tested before the inherited generation, so a refused request produces no XML.
    if (rtl::ContainsText(Parametros().GetParametroByName("Extras"), "EnvioSincrono=true"))
        throw EkvoNFSeOperacaoIndisponivelException(
            "Geração de Xml Síncrono não suportado para PublicSoft, utilize o modo Assíncrono.");
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22::InternalExecute(Visitor);
}

std::string TkvoGerarXMLPorRQ4_ProxyNFSePublicSoft::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    return DelimitarListaRps(Xml, ExtraDoComando(*this, "Delimitador"));
}

std::string TkvoEnviar_ProxyNFSePublicSoft::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    std::string xml = ValidarLoteEnvio(Visitor, Xml);
    // An empty result has no declarations to compare, so the duplicate check is skipped.
    if (!xml.empty())
        RecusarValoresRepetidos(xml, R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])",
                                "O XML de Envio possui mais de um RPS com o mesmo número informado.");
    // Escaping must come last: once the tags are text, the XPath of the duplicate check would
    // match nothing.
    if (Visitor.ConfiguracoesWebService().EscaparXml()) xml = TkvoCustomNFSe::EscapeXml(xml);
    return xml;
}

std::string TkvoCancelarNota_ProxyNFSePublicSoft::XmlSelectCancelamentoFalha() const {
    return R"(//*[local-name()="ListaMensagemRetorno"])";
}

std::string TkvoCancelarNota_ProxyNFSePublicSoft::XmlSelectMotivoFalhaCancelamento() const {
    return R"(//*[local-name()="ListaMensagemRetorno"]//*[local-name()="Mensagem"])";
}

// A provider that cannot find the NFS-e answers with its internal error: that is a failure too.
bool TkvoCancelarNota_ProxyNFSePublicSoft::CancelamentoFalha(const std::string& Xml) {
    return TkvoCancelarNota_ProxyNFSeAbrasf22::CancelamentoFalha(Xml) || rtl::ContainsText(Xml, kNaoEncontrada);
}

std::string TkvoCancelarNota_ProxyNFSePublicSoft::ObterMotivoFalhaCancelamento(TkvoCustomNFSe& Visitor,
                                                                               const std::string& Xml) {
    // The inherited test is called by its qualified name on purpose. This class's own
    // CancelamentoFalha is true whenever the text is present, which would make the condition
    // impossible. Answers the inherited test already recognises keep the provider's own message;
    // the fixed one covers the rest.
    if (!TkvoCancelarNota_ProxyNFSeAbrasf22::CancelamentoFalha(Xml) && rtl::ContainsText(Xml, kNaoEncontrada))
        return "NFSe não encontrada na base de dados.";
    return TkvoCancelarNota_ProxyNFSeAbrasf22::ObterMotivoFalhaCancelamento(Visitor, Xml);
}

void TkvoConsultarNFSePorRPS_ProxyNFSePublicSoft::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls TkvoCollectionItem directly, bypassing the query of the immediate base class, which
    // ConsultarPorRpsComExtras replaces.
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(ConsultarPorRpsComExtras(EngineDoComando(Visitor), Parametros()));
}

}  // namespace kvo::kvoPublicSoftCollection
