/*
 * Signs a generated batch and sends it through the provider's plain command, then reduces the
 * answer to a form callers can read without knowing the provider. Signing normalises the text
 * first and signs last, because a later change to signed content would break the signatures. Both
 * sends share PrepararComandoEnvio, which validates, escapes and wraps the batch and loads it into
 * the plain command. After the run, one send looks for a protocol in the answer and the other
 * returns the answer XML. The plain command also supplies the log name for a failure, so it is
 * passed along until the response is built.
 */
#include "framework/kvoAbrasfProxyEnvio.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "engine/kvoXMLItem.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

// The second "%s" receives markup, not text, so it must be a bare root element: an XML declaration
// in the middle of a document is not well-formed.
constexpr const char* kCabecalhoEnvioSincrono =
    "<EnviarLoteSincrono><Header><TipoRetorno>%s</TipoRetorno></Header>"
    "<EnvioLoteSincrono>%s</EnvioLoteSincrono></EnviarLoteSincrono>";

}  // namespace

std::string RetornoFalhaEnvio(const TkvoCollectionItem& aComando) {
    // The pointer form of the cast gives null for a command of another class, where the reference
    // form would throw.
    const auto* soap = dynamic_cast<const TkvoSOAPItem*>(&aComando);
    return soap != nullptr ? "-1;" + soap->RetornoLogFileName() : "-1";
}

// ---- AssinarXML_ViaProxy ---------------------------------------------------------------------

void TkvoAssinar_ProxyNFSeAbrasf::RegisterParams() {
    Parametros().Add("XML");
    Parametros().Add("Extras");
}

void TkvoAssinar_ProxyNFSeAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    std::string xml = Parametros().LoadParam("XML", true, "");

    TkvoCollectionItem& corrigir = engine.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", xml);
    corrigir.Execute(&engine);
    corrigir.Parametros().SetParametroByName("XML", "");  // a copy of the batch nobody reads again
    // Compaction and accent handling are the last changes to the text, so the signatures below are
    // made over its final form.
    xml = TratarValorXml(CompactXmlText(corrigir.Response()), engine.RemoverAcentos());

    const TConfiguracoesWebService& ws = engine.ConfiguracoesWebService();
    const bool assinarRps = ws.GerarAssinaturaRps();
    const bool assinarLote = ws.GerarAssinaturaXml();
    // With both switches off the batch is never parsed, and the normalised text is the answer as
    // it stands.
    if (assinarRps || assinarLote) {
        // One document for both: the batch signature, made after the RPS ones, covers them.
        xml::Document documento(xml);
        // Swapping with a temporary gives the buffer back, which clear() need not do; xml is
        // filled again from the signed document.
        std::string().swap(xml);  // the text is not needed while the document lives
        if (assinarRps) AssinarElementos(engine, documento, ElementoAssinaturaRps());
        if (assinarLote) AssinarElementos(engine, documento, "LoteRps");
        xml = documento.Xml();
    }
    SetResponse(std::move(xml));
}

// Works in two passes: the walk only collects ids, and AssinarCada signs afterwards, so the tree
// does not change while it is being walked.
void TkvoAssinar_ProxyNFSeAbrasf::AssinarElementos(TkvoCustomNFSe& Visitor, xml::Document& aDocumento,
                                                   const std::string& aElemento) {
    const std::string& idTag = Visitor.ConfiguracoesWebService().IdTag();
    std::vector<std::string> ids;
    PercorrerElementos(aDocumento.DocumentElement(), [&](const xml::Node& no) {
        // The local name is compared, so a namespace prefix on the element makes no difference.
        if (no.LocalName() != aElemento) return;
        // Raised during the walk, before this call has signed anything, so a missing id never
        // leaves only some of the aElemento nodes signed.
        if (!no.HasAttribute(idTag))
            throw EkvoNFSeSignatureException("Atributo \"%s\" não encontrado no nó %s.", {idTag, aElemento});
        ids.push_back(no.GetAttribute(idTag));
    });
    // The city asked for this signature: a document without the element would go out unsigned.
    if (ids.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    AssinarCada(Visitor, aDocumento, aElemento, ids);
}

// ---- Enviar_ViaProxy -------------------------------------------------------------------------

void TkvoEnviar_ProxyNFSeAbrasf::RegisterParams() {
    Parametros().Add("XML");
    Parametros().Add("Extras");
}

std::string TkvoEnviar_ProxyNFSeAbrasf::ValidarLoteEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return Visitor.ValidarLoteRpsParaEnvio(Xml);
}

std::string TkvoEnviar_ProxyNFSeAbrasf::AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string nome = NomeTemplateWSDL();
    return FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)), Xml);
}

// The order matters: validation needs real XML, and escaping must touch the batch alone. Escaped
// after the template, the operation's own tags would turn into text too, "<" becoming "&lt;".
std::string TkvoEnviar_ProxyNFSeAbrasf::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    std::string xml = ValidarLoteEnvio(Visitor, Xml);
    if (Visitor.ConfiguracoesWebService().EscaparXml()) xml = TkvoCustomNFSe::EscapeXml(xml);
    return AplicarTemplateWSDL(Visitor, xml);
}

TkvoCollectionItem& TkvoEnviar_ProxyNFSeAbrasf::ObterComandoEnvio(TkvoCustomNFSe& Visitor) {
    return Visitor.Comando("EnviarLoteRPS");
}

// XPath compares names by case, hence the two spellings; local-name() lets the element carry any
// prefix.
std::string TkvoEnviar_ProxyNFSeAbrasf::ObterComandoProtocolo() const {
    return "//*[local-name()=\"Protocolo\" or local-name()=\"protocolo\"]";
}

bool TkvoEnviar_ProxyNFSeAbrasf::ProtocoloValido(const std::string& Protocolo) const {
    return !Protocolo.empty() && Protocolo != "0";
}

std::string TkvoEnviar_ProxyNFSeAbrasf::ObterNumeroProtocolo(const std::string& Resposta) {
    // The carriage-return reference is removed after unwrapping, when it stands in the inner XML.
    // Left there, "123&#xD;" would parse as 123 plus a control character and the protocol would no
    // longer match.
    const std::string xml = rtl::StringReplace(UnwrapEmbeddedXml(Resposta), "&#xD;", "", rtl::rfReplaceAll);
    std::string protocolo;
    // The value starts out empty, which ProtocoloValido rejects, so an answer without a protocol
    // ends as a failure.
    TryGetXPathValue(xml, ObterComandoProtocolo(), protocolo);
    return protocolo;
}

// An answer holding the protocol 123 gives "123"; one holding "0", or none, gives "-1;" and the
// log name of Comando, which must therefore be the command that has just run.
std::string TkvoEnviar_ProxyNFSeAbrasf::MontarRetornoEnvio(const std::string& Resposta,
                                                           const TkvoCollectionItem& Comando) {
    const std::string protocolo = ObterNumeroProtocolo(Resposta);
    return ProtocoloValido(protocolo) ? protocolo : RetornoFalhaEnvio(Comando);
}

// Only loads the plain command; the caller must execute it. If validation raises, this command
// still holds its "XML", because the parameter is cleared after the preparation.
TkvoCollectionItem& TkvoEnviar_ProxyNFSeAbrasf::PrepararComandoEnvio(TkvoCustomNFSe& Visitor) {
    const std::string xml = PrepararXmlParaEnvio(Visitor, Parametros().LoadParam("XML", false, ""));
    // The send command has the batch now: this command's own copy is not read again.
    Parametros().SetParametroByName("XML", "");
    TkvoCollectionItem& comando = ObterComandoEnvio(Visitor);
    comando.Parametros().SetParametroByName("XML", xml);
    RepassarExtras(*this, comando);
    return comando;
}

void TkvoEnviar_ProxyNFSeAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& comando = PrepararComandoEnvio(engine);
    comando.Execute(&engine);
    SetResponse(MontarRetornoEnvio(comando.Response(), comando));
}

// ---- EnviarSincrono_ViaProxy -----------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeAbrasf::ComandoListaErroEnvio() const {
    return "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]";
}

std::string TkvoEnviarSincrono_ProxyNFSeAbrasf::ComandoLoteNotas() const {
    // Each step is a direct child, so a Numero elsewhere, such as that of an RPS, does not count
    // as an issued NFS-e.
    return "//*[local-name()=\"Nfse\"]/*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]";
}

std::string TkvoEnviarSincrono_ProxyNFSeAbrasf::ExtrairXmlResposta(TkvoCustomNFSe& /*Visitor*/,
                                                                   const std::string& Resposta) {
    // A fault skips the unwrapping but still goes through PossuiErros, which looks for a
    // MensagemRetorno code and not for the fault itself.
    if (rtl::ContainsText(Resposta, "</faultstring>")) return Resposta;
    return TkvoCustomNFSe::ExtractEscapedContent(TkvoCustomNFSe::DesenveloparSOAP(Resposta));
}

// Text that does not parse counts as having no error code, since ExisteNoXml answers false for it.
bool TkvoEnviarSincrono_ProxyNFSeAbrasf::PossuiErros(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return ExisteNoXml(Xml, ComandoListaErroEnvio());
}

std::string TkvoEnviarSincrono_ProxyNFSeAbrasf::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                         const std::string& Xml) {
    if (!PedeCabecalho(*this)) return Xml;
    // The line marker is restored and the root cut out before the tests, so the kind is judged on
    // the same text that goes into the wrapper. Without the header request, the answer keeps the
    // provider's marker.
    const std::string xml = GetRootElementXml(RestaurarDelimitadorLinha(Visitor, Xml));
    // An issued number wins over an error code. PrepararXmlResposta has already turned answers
    // with a code into the failure form, so "ListaErros" matters when PossuiErros is overridden or
    // this method is called directly.
    const char* tipo = ExisteNoXml(xml, ComandoLoteNotas())        ? "LoteNotas"
                       : ExisteNoXml(xml, ComandoListaErroEnvio()) ? "ListaErros"
                                                                   : "undefined";
    return PreencherTemplate("EnviarLoteSincrono", kCabecalhoEnvioSincrono, {tipo, xml});
}

std::string TkvoEnviarSincrono_ProxyNFSeAbrasf::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                    const std::string& Resposta,
                                                                    const TkvoCollectionItem& Comando) {
    const std::string xml = ExtrairXmlResposta(Visitor, Resposta);
    return PossuiErros(Visitor, xml) ? RetornoFalhaEnvio(Comando) : ChecarParametroCabecalho(Visitor, xml);
}

void TkvoEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& comando = PrepararComandoEnvio(engine);
    // This collection's cities answer a synchronous batch slowly: they have a time-out of their
    // own, which the engine keeps from then on. A value that is no integer fails before the send.
    if (engine.ConfiguracoesWebService().CollectionName() == "SEMFAZONLINE") {
        // The present time-out is the default: with 90 in the engine and no entry for the city,
        // "90" comes back and is set again.
        const std::string timeOut = ReadCityIniString(engine.ArquivoLocais(), engine.Cidade(), "TimeOutPadrao",
                                                      rtl::IntToStr(engine.TimeOut()), engine.Ambiente());
        engine.SetTimeOut(rtl::StrToInt(timeOut));
    }
    // The time-out has to be in place before this call, and the response is read from the same
    // command after it.
    comando.Execute(&engine);
    SetResponse(PrepararXmlResposta(engine, comando.Response(), comando));
}

}  // namespace kvo
