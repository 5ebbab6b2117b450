/*
 * Fills the SigIss20 item table and holds the bodies of its commands, which adjust what the 2.x
 * and Abase bases do. On a synchronous send the service name depends on a parameter; the answer
 * then loses its XML declaration and has stray text moved back into place before the base
 * interprets it. For printing, an XPath query with three filled-in values finds the sent RPS in
 * the log, and the link comes from a parsed document or, failing that, from a plain tag search.
 * Text is cleaned by literal replacement, so the order of the cleaning steps matters.
 */
#include "collections/abrasf2/kvoSigIss20Collection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoSigIss20Collection {

namespace {

// Each entry ties a command name to the class that serves it. The names ending in "_ViaProxy"
// belong to the unified commands, and several of them have a direct counterpart with its own
// class, so a change to one path does not reach the other.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSSigIss20>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioSigIss20>("AssinarXML"),
    Substitui<TkvoConsultarNFSePorRpsSigIss20>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeSigIss20>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeSigIss20>("CancelarNFSe"),
    Substitui<TkvoExtractEscapedContentSigIss20>("ExtractEscapedContent"),
    Substitui<TkvoGerarRegisterXmlNFSeSigIss20>("GerarRegisterXml"),
    Substitui<TkvoObterLinkImpressaoSigIss20>("ObterLinkImpressaoNfse"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_SigIss20>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSigIss20>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeSigIss20>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeSigIss20>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSigIss20>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeSigIss20>("CancelarNota_ViaProxy"),
};

// The declaration is matched as literal text, so each quoting style needs its own constant. A
// variant such as encoding="utf-8" in lower case matches neither and stays in the text.
constexpr const char* kDeclaracao = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr const char* kDeclaracaoApostrofos = "<?xml version='1.0' encoding='UTF-8'?>";

std::string Sem(const std::string& aTexto, const char* aTrecho) {
    return rtl::StringReplace(aTexto, aTrecho, "", rtl::rfReplaceAll);
}

}  // namespace

void TkvoSigIss20Collection::RegisterItems() {
    // The base items go in first, so that the table is applied over a complete ABRASF 2.x set and
    // commands it does not name keep the base class.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSigIss20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSigIss20Collection>(kSigIss20CollectionName);
}

// With "ab" before the escaped "</Correcao>" and "XY" between the escaped response end and the
// SOAP result end, the result holds "abXY" in the Correcao and nothing between the two ends.
std::string CorrigirRespostaSincronaSigIss20(const std::string& aResposta) {
    static constexpr std::string_view kFimResposta = "&lt;/EnviarLoteRpsResposta&gt;";
    static constexpr std::string_view kFimResultado = "</RecepcionarLoteRpsSincronoResult>";
    // When the two end markers already touch there is nothing to move. This test ignores letter
    // case, while the searches below need the exact spelling.
    if (rtl::ContainsText(aResposta, std::string(kFimResposta) + std::string(kFimResultado))) return aResposta;
    const std::size_t fimResposta = aResposta.find(kFimResposta);
    const std::size_t fimResultado = aResposta.find(kFimResultado);
    const std::size_t correcao = aResposta.find("&lt;/Correcao&gt;");
    if (fimResposta == std::string::npos || fimResultado == std::string::npos || correcao == std::string::npos)
        return aResposta;
    const std::size_t inicio = fimResposta + kFimResposta.size();
    // The trailing text belongs inside the Correcao of the response: one that is not before the
    // response's end, or a result that ends first, is no answer this repair knows.
    if (correcao >= fimResposta || fimResultado < inicio) return aResposta;
    const std::string trecho = aResposta.substr(inicio, fimResultado - inicio);
    std::string corrigida = aResposta;
    // The erase must come before the insert: the removed text lies behind the Correcao marker, so
    // that offset stays valid. Inserting first would shift the start of the text to erase.
    corrigida.erase(inicio, trecho.size());
    corrigida.insert(correcao, trecho);
    return corrigida;
}

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSSigIss20::RetornaNomeServico() const {
    // Letter case is ignored but blanks are not trimmed, so "TRUE" selects the synchronous name
    // and " true" falls through to the base name.
    if (rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")) return "EnviarLoteRpsSincronoRequest";
    return TkvoEnviarLoteRPSAbrasf::RetornaNomeServico();
}

void TkvoEnviarLoteRPSSigIss20::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    // Only the sent XML is cleaned here; the answer is handed on as it came. CDATA markers go
    // first, then both spellings of the declaration.
    const std::string enviado = Sem(Sem(RemoveCData(XmlEnvio), kDeclaracao), kDeclaracaoApostrofos);
    TkvoEnviarLoteRPSAbase::ProcessarRetornoEnvio(enviado, Resposta);
}

// ---- queries and cancellation -------------------------------------------------------------------

std::string TkvoCancelarNFSeSigIss20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The city's code is written into the parameter itself, because the base builds the request
    // afterwards. A value given by the caller wins, and a stored one remains for later calls on
    // the same parameters.
    if (rtl::Trim(Parametros().GetParametroByName("CodigoMunicipioIBGE")).empty())
        Parametros().SetParametroByName("CodigoMunicipioIBGE", Visitor.ObterCodigoIBGE());
    return TkvoCancelarNFSeAbase::MontarXMLEnvio(Visitor);
}

// ---- print register and link --------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeSigIss20::ComandoSelecaoRpsChave() const {
    // The path climbs back after each match so the next condition applies to the same RPS. From
    // Cnpj, three steps up reach InfDeclaracaoPrestacaoServico; from Numero and from Serie, two
    // steps up reach the inner Rps. The last three steps go from IdentificacaoRps to the outer
    // Rps, which is the node returned. Adding or dropping a level in one part breaks the parts
    // after it.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(/*[local-name()="CpfCnpj"]//*[local-name()="Cnpj" and text()="%s"]/../../..)"
           R"(//*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Serie" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]/../../..)";
}

std::string TkvoGerarRegisterXmlNFSeSigIss20::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                    const std::string& Numero,
                                                                    const std::string& Serie,
                                                                    const std::string& /*Tipo*/,
                                                                    const std::string& Cnpj) {
    // The log may hold the batch in CDATA or embedded in an envelope, so it is unwrapped before
    // the check. Text that is still not well formed gives an empty result, as does a search
    // without a match.
    const std::string xml = UnwrapEmbeddedXml(Sem(RemoveCData(LogXml), kDeclaracaoApostrofos));
    if (!IsWellFormedXml(xml)) return {};
    // Each quoted "%s" takes its value as an XPath literal, so a value never changes the query.
    std::string consulta = ComandoSelecaoRpsChave();
    // Each pass fills the first placeholder left, so this list must keep the order of the query:
    // CNPJ, number, series. The surrounding quotes are replaced too, since the literal brings its
    // own.
    for (const std::string& valor : {NormalizeCnpj(Cnpj), Numero, Serie})
        consulta = rtl::StringReplace(consulta, "\"%s\"", xml::XPathLiteral(valor), rtl::rfNone);
    TkvoXPath documento;
    documento.SetXml(xml);
    if (!documento.SelectSingleNode(consulta)) return {};
    return documento.SelectedNode().Xml();
}

std::string TkvoObterLinkImpressaoSigIss20::ExtrairLink(const std::string& Xml) {
    const std::string xml = UnwrapEmbeddedXml(Xml);
    std::string link;
    if (IsWellFormedXml(xml))
        TryGetXPathValue(xml, ComandoLink(), link);
    else
        link = ExtractTagValue(NomeTagLink(), xml);
    // The tag search returns raw text, where a link such as "p?a=1&amp;b=2" still carries the
    // entity; it becomes "p?a=1&b=2". A link not found by either route is still empty here and
    // ends in the exception below.
    link = rtl::StringReplace(link, "&amp;", "&", rtl::rfReplaceAll);
    if (link.empty()) throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    return link;
}

// ---- unified commands ----------------------------------------------------------------------------

void TkvoGerarXMLPorRQ4_ProxyNFSeSigIss20::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The refusal comes before the base does any mapping, so a missing or different
    // "EnvioSincrono" stops the command with no XML generated.
    if (!rtl::SameText(rtl::Trim(ExtraDoComando(*this, "EnvioSincrono")), "true"))
        throw EkvoNFSeOperacaoIndisponivelException("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22::InternalExecute(Visitor);
}

std::string TkvoGerarXMLPorRQ4_ProxyNFSeSigIss20::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    return DelimitarListaRps(Xml, ExtraDoComando(*this, "Delimitador"));
}

std::string TkvoEnviarSincrono_ProxyNFSeSigIss20::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                      const std::string& Resposta,
                                                                      const TkvoCollectionItem& Comando) {
    // The repair searches for escaped markers, so it has to see the answer while the inner
    // response is still escaped.
    return TkvoEnviarSincrono_ProxyNFSeAbrasf22::PrepararXmlResposta(
        Visitor, CorrigirRespostaSincronaSigIss20(Sem(Resposta, kDeclaracao)), Comando);
}

// Matching by local name makes the namespace prefix of the answer irrelevant, here and in the
// reason query below.
std::string TkvoCancelarNota_ProxyNFSeSigIss20::XmlSelectCancelamentoFalha() const {
    return R"(//*[local-name()="ListaMensagemRetorno"])";
}

std::string TkvoCancelarNota_ProxyNFSeSigIss20::XmlSelectMotivoFalhaCancelamento() const {
    return R"(//*[local-name()="MensagemRetorno"]//*[local-name()="Mensagem"])";
}

}  // namespace kvo::kvoSigIss20Collection
