/*
 * Adapts the ABRASF 2.2 and DEISS commands to this provider and adds a substitution command. The
 * unified synchronous send is the branching point: a NumeroNFSe in Extras turns the send into a
 * substitution, otherwise the inherited flow runs. Substitution takes an RPS out of the batch and
 * drops its old signature when the settings call for a new one. The print register finds an RPS in
 * a logged document by provider, number, series and type. Declarations are stripped along the way,
 * because a document placed inline may not carry one.
 */
#include "collections/abrasf2/kvoSystemCollection.h"

#include <array>
#include <initializer_list>
#include <string>

#include "collections/abrasf2/kvoAstenNFSeCollection.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoSystemCollection {

namespace {

using namespace kvoDEISSCollection;

// SubstituirNFSe is added with Adiciona, while the other rows replace inherited commands.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSSystem>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioSystem>("AssinarXML"),
    Substitui<TkvoConsultarNFSePorRpsSystem>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeSystem>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeSystem>("CancelarNFSe"),
    Substitui<TkvoExtractEscapedContentSystem>("ExtractEscapedContent"),
    Adiciona<TkvoSubstituirNFSeSystem>("SubstituirNFSe"),
    Substitui<TkvoGerarRegisterXmlNFSeSystem>("GerarRegisterXml"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_System>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSystem>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeSystem>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeSystem>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeSystem>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSystem>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeSystem>("CancelarNota_ViaProxy"),
};

// Ends in the parent of the declaration, whatever its name, so the selected element also contains
// a Signature standing beside the declaration.
constexpr const char* kXPathRps = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/..)";

// The UTF-8 declarations the provider's documents carry, in both quotings.
std::string SemDeclaracoes(const std::string& aTexto) {
    // Both entries are literal text, so a declaration with other spacing or without the encoding
    // stays in place.
    static constexpr TkvoLimpeza kLimpeza[] = {
        {TkvoTipoLimpeza::Remover, R"(<?xml version="1.0" encoding="UTF-8"?>)"},
        {TkvoTipoLimpeza::Remover, R"(<?xml version='1.0' encoding='UTF-8'?>)"},
    };
    return AplicarLimpezas(aTexto, kLimpeza);
}

// aFormato with each quoted "%s", in order, replaced by aValores as XPath literals.
std::string PreencherSelecao(std::string aFormato, std::initializer_list<std::string> aValores) {
    // rfNone replaces just the first match, so each value uses up the next free slot. The quotes
    // belong to the matched text because XPathLiteral brings its own; a value containing quotes
    // therefore cannot end the literal early.
    for (const std::string& valor : aValores)
        aFormato = rtl::StringReplace(aFormato, "\"%s\"", xml::XPathLiteral(valor), rtl::rfNone);
    return aFormato;
}

}  // namespace

void TkvoSystemCollection::RegisterItems() {
    // The inherited rows have to exist before kTabela replaces some of them and adds its own.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSystemCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSystemCollection>(kSystemCollectionName);
}

// ---- send ----------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSSystem::RetornaNomeServico() const {
    // SameText ignores case, so "True" and "TRUE" also choose the synchronous service. Anything
    // else, an empty parameter included, gives an empty service name.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true") ? "EnviarLoteRpsSincronoRequest"
                                                                                   : std::string();
}

void TkvoEnviarLoteRPSSystem::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    // The CDATA marks go first and the declarations after them; only the sent document is cleaned,
    // the answer passes on as received.
    TkvoEnviarLoteRPSDEISS::ProcessarRetornoEnvio(SemDeclaracoes(RemoveCData(XmlEnvio)), Resposta);
}

// ---- unified synchronous send --------------------------------------------------------------

void TkvoEnviarSincrono_ProxyNFSeSystem::InternalExecute(TkvoCustomNFSe* Visitor) {
    const std::string extras = Parametros().GetParametroByName("Extras");
    // Only the presence of NumeroNFSe in Extras decides the route. The inherited route does its
    // own preparation, hence the return before the base call below.
    if (!ExtraInformado(extras, "NumeroNFSe")) {
        TkvoEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(Visitor);
        return;
    }
    // The base item is called directly because the parent's InternalExecute would send the batch
    // as an ordinary one.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string numero = kvoAstenNFSeCollection::ObterNumeroNFSeDosExtras(extras);
    // The returned command supplies the answer and is also handed to PrepararXmlResposta, which
    // needs it to build the failure result.
    TkvoCollectionItem& substituir = ExecutarSubstituicao(engine, ValorArmazenado(Parametros(), "XML"), numero, extras);
    SetResponse(PrepararXmlResposta(engine, substituir.Response(), substituir));
}

std::string TkvoEnviarSincrono_ProxyNFSeSystem::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                   const std::string& Resposta,
                                                                   const TkvoCollectionItem& Comando) {
    // The declaration is removed before extraction, so one that came with an inner document does
    // not end up in the middle of the extracted XML.
    const std::string xml = ExtrairXmlResposta(
        Visitor, rtl::StringReplace(Resposta, R"(<?xml version="1.0" encoding="UTF-8"?>)", "", rtl::rfReplaceAll));
    // Errors alone do not make a failure: an answer that also contains <CompNfse> carries an
    // invoice and goes on to the header step. The tag is searched as plain text, so a prefixed
    // form such as <ns2:CompNfse> does not match.
    if (PossuiErros(Visitor, xml) && !rtl::ContainsText(xml, "<CompNfse>")) return RetornoFalhaEnvio(Comando);
    return ChecarParametroCabecalho(Visitor, xml);
}

// ---- substitution --------------------------------------------------------------------------

void TkvoSubstituirNFSeSystem::RegisterParams() {
    TkvoSubstituirNFSeAbrasf21::RegisterParams();
    // The synchronous send passes its Extras on to the substitution, so this command has to
    // declare the parameter too.
    Parametros().Add("Extras");
}

const char* TkvoSubstituirNFSeSystem::ComandoRps() const { return kXPathRps; }

std::string TkvoSubstituirNFSeSystem::TratarRps(TkvoCustomNFSe& Visitor, const std::string& Rps) {
    // The collection's signer signs the RPS again when the city's switches say so, and the
    // layout admits one signature per RPS: the one it came with then goes.
    const TConfiguracoesWebService& ws = Visitor.ConfiguracoesWebService();
    // The RPS is returned as it came unless RPS signing is on, or XML signing and the batch Id are
    // both on. With XML signing alone, for example, the old signature stays.
    if (!ws.GerarAssinaturaRps() && !(ws.GerarAssinaturaXml() && ws.UsarIdLoteRps())) return Rps;
    xml::Document documento(Rps);
    bool removeu = false;
    for (xml::Node assinatura : documento.SelectNodes(R"(/*/*[local-name()="Signature"])")) {
        assinatura.ParentNode().RemoveChild(assinatura);
        removeu = true;
    }
    // The text is rebuilt only after a removal; otherwise the original string returns with its
    // exact spacing.
    return removeu ? GetRootElementXml(documento.Xml()) : Rps;
}

std::string TkvoSubstituirNFSeSystem::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // Unlike the batch identifiers with series and type, this one is the bare number, and it stays
    // empty when no RPS identification is found.
    TryGetXPathValue(RemoveCData(Xml), R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero"])", numero);
    return numero;
}

// ---- print register ------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeSystem::ComandoSelecaoRpsChave() const {
    // Each step continues from the node the previous one reached, so all four conditions hold for
    // the same RPS. From the provider's document three parents lead up to
    // InfDeclaracaoPrestacaoServico, from Numero and Serie two lead to the inner Rps, and from
    // Tipo four lead to the outer Rps. The counts assume the document sits in one wrapper inside
    // Prestador.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"]//*)" +
           std::string(kPredicadoDocumentoPrestador) + R"(/../../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Serie" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../../../..)";
}

std::string TkvoGerarRegisterXmlNFSeSystem::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                   const std::string& Numero,
                                                                   const std::string& Serie,
                                                                   const std::string& Tipo,
                                                                   const std::string& Cnpj) {
    // The data part goes inline once its CDATA markers are gone; the declaration it carried
    // would then stand in the middle of the text.
    const std::string xml = SemDeclaracoes(RemoveCData(LogXml));
    // A log that cannot be parsed gives an empty result, the same as an RPS that is not found, so
    // callers cannot tell the two apart.
    if (!IsWellFormedXml(xml)) return {};
    TkvoXPath documento;
    documento.SetXml(xml);
    // The values must follow the order of the slots, provider document first. The comparison is on
    // exact text, so a Numero of "01" does not match "1".
    if (!documento.SelectSingleNode(
            PreencherSelecao(ComandoSelecaoRpsChave(), {NormalizeCnpj(Cnpj), Numero, Serie, Tipo})))
        return {};
    // The selection ends at the outer Rps, so the returned XML holds the whole declaration and not
    // just its identification.
    return documento.SelectedNode().Xml();
}

}  // namespace kvo::kvoSystemCollection
