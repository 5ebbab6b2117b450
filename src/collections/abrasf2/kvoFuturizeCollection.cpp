/*
 * Adapts the ABRASF 2.x commands to the Futurize service by registering a table of classes after
 * the inherited ones. Generation starts in CarregarParametros, which turns away multi-RPS files
 * and asynchronous requests and then selects the synchronous mapping on the engine. The send
 * derives its SOAP action from the document, and the answer loses its envelope and has its line
 * breaks normalised. A cancellation is filled, signed and then wrapped twice, in that order,
 * because the signature must cover the final text. The print register follows a pointer file to
 * the logged request, with both paths confined to configured folders.
 */
#include "collections/abrasf2/kvoFuturizeCollection.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoFuturizeCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSFuturize>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRPSFuturize>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSeFuturize>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaFuturize>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoGerarRegisterXmlNFSeFuturize>("GerarRegisterXml"),
    Substitui<TkvoCorrigeCaracteresXmlFuturize>("CorrigirCaracteresXml"),
    Substitui<TkvoGerarXMLPorRQ4_Futurize>("GerarXMLPorRQ4"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeFuturize>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeFuturize>("Enviar_ViaProxy"),
    Substitui<TkvoAssinarXmlEnvioFuturize>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeFuturize>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeFuturize>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeFuturize>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeFuturize>("CancelarNota_ViaProxy"),
};

// The rules depend on their order. Case-insensitive matches first become numbered marks (the bytes
// C2 AC are "¬" in UTF-8), and the marks then become the lower-case tags, so "&lt;BR /&gt;" goes
// to "¬2¬" and ends as "&lt;br /&gt;". The literals are split before the digit because the hex
// escape would otherwise swallow it. The first two rules drop a double-escaped bracket beside a
// parenthesis: "(&amp;lt;a&amp;gt;)" becomes "(a)".
constexpr TkvoLimpeza kLimpezaQuebras[] = {
    {TkvoTipoLimpeza::Substituir, "(&amp;lt;", "("},
    {TkvoTipoLimpeza::Substituir, "&amp;gt;)", ")"},
    {TkvoTipoLimpeza::SubstituirIgnorandoCaixa, "&lt;br&gt;", "\xC2\xAC" "1\xC2\xAC"},
    {TkvoTipoLimpeza::SubstituirIgnorandoCaixa, "&lt;br /&gt;", "\xC2\xAC" "2\xC2\xAC"},
    {TkvoTipoLimpeza::SubstituirIgnorandoCaixa, "&lt;/br&gt;", "\xC2\xAC" "3\xC2\xAC"},
    {TkvoTipoLimpeza::Substituir, "\xC2\xAC" "1\xC2\xAC", "&lt;br&gt;"},
    {TkvoTipoLimpeza::Substituir, "\xC2\xAC" "2\xC2\xAC", "&lt;br /&gt;"},
    {TkvoTipoLimpeza::Substituir, "\xC2\xAC" "3\xC2\xAC", "&lt;/br&gt;"},
};

constexpr const char* kEcoCancelamento = "PROBLEMA AO CANCELAR NFS-E";

std::string Preencher(TkvoCustomNFSe& Visitor, const std::string& aNome, const std::vector<std::string>& aValores,
                      bool aCompactar) {
    // Compaction is applied to the template before it is filled, so inserted values are not
    // compacted. Values are placed as given: callers escape plain text themselves.
    const std::string modelo = Visitor.LoadTemplate(aNome);
    return PreencherTemplate(aNome, aCompactar ? TkvoCustomNFSe::CompressXML(modelo) : modelo, aValores);
}

// "Cnpj.xml" for a document of exactly 14 characters, else "Cpf.xml".
std::string FragmentoDocumento(TkvoCustomNFSe& Visitor, const std::string& aDocumento) {
    // The length counts characters, so the document must come without punctuation: a CNPJ written
    // with dots, slash and dash has 18 and would take the CPF fragment.
    return TkvoCustomNFSe::CompressXML(
        Preencher(Visitor, aDocumento.size() == 14 ? "Cnpj.xml" : "Cpf.xml", {XmlEscape(aDocumento)}, false));
}

// aCaminho lies inside the folder aPasta once both are resolved (links followed, "." and ".."
// undone); an empty folder holds nothing.
bool DentroDaPasta(const std::string& aCaminho, const std::string& aPasta) {
    namespace fs = std::filesystem;
    // An empty folder has no path components, and the prefix comparison below would then accept
    // any path, so blanks are refused first.
    if (rtl::Trim(aPasta).empty() || rtl::Trim(aCaminho).empty()) return false;
    std::error_code erro;
    // weakly_canonical also resolves paths whose last parts do not exist, so a pointer file can be
    // judged before its existence is known. The trailing delimiter goes because it would add an
    // empty last component that file paths do not match.
    const fs::path pasta = fs::weakly_canonical(fs::path(rtl::ExcludeTrailingPathDelimiter(aPasta)), erro);
    if (erro) return false;
    const fs::path caminho = fs::weakly_canonical(fs::path(aCaminho), erro);
    if (erro) return false;
    // Whole components are compared, not characters: for the folder "/logs", "/logs/a.xml" uses up
    // the folder and leaves "a.xml", giving true, while "/logs2/a.xml" stops at "logs2", giving
    // false. The second condition refuses the folder itself.
    const auto [fimPasta, fimCaminho] = std::mismatch(pasta.begin(), pasta.end(), caminho.begin(), caminho.end());
    return fimPasta == pasta.end() && fimCaminho != caminho.end();
}

}  // namespace

void TkvoFuturizeCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterFuturizeCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoFuturizeCollection>(kFuturizeCollectionName);
}

std::string LimparQuebrasDeLinhaFuturize(const std::string& aTexto) { return AplicarLimpezas(aTexto, kLimpezaQuebras); }

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSFuturize::PrepararXmlResposta(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return RemoveAccents(Xml);
}

std::string TkvoEnviarLoteRPSFuturize::ObterIdentificadorEnvio(const std::string& Xml) {
    // The CDATA markers go before the unescaping so that the embedded document turns into elements
    // the XPath can reach. A request without Numero yields an empty identifier.
    std::string numero;
    TryGetXPathValue(XmlUnescape(RemoveCData(Xml)), R"(//*[local-name()="Numero"])", numero);
    return numero;
}

std::string TkvoEnviarLoteRPSFuturize::TratarXmlRetorno(TkvoCustomNFSe& /*Visitor*/, const std::string& Resposta) {
    return Resposta;
}

void TkvoEnviarLoteRPSFuturize::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    TkvoEnviarLoteRPSAbrasf::ProcessarRetornoEnvio(
        XmlEnvio, UnwrapEmbeddedXml(rtl::StringReplace(Resposta, "&#xD;", "", rtl::rfReplaceAll)));
}

std::string TkvoEnviarLoteRPSFuturize::ComandoContagemRps() const {
    // The closing "/.." steps back from the declaration to its Rps. In the ABRASF layout the
    // declaration holds an inner Rps of its own; having no declaration child, it is not counted,
    // so one invoice gives 1 and not 2.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/..)";
}

// The action is stored in the engine's web-service settings before the inherited send runs. While
// the city's key is empty it is worked out again on each send, so the action of an earlier
// document is not carried over; with a key present the settings are left alone.
std::string TkvoEnviarLoteRPSFuturize::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The request is the one-RPS document of the published GerarNfse operation; a city may
    // still name its own action.
    if (ReadCityIniString(Visitor.ArquivoLocais(), Visitor.Cidade(), "SoapActionRecepcionarLoteRps", "",
                          Visitor.Ambiente())
            .empty())
        Visitor.ConfiguracoesWebService().SetSoapActionRecepcionarLoteRps(
            OperacaoEnvioSincrono(UnwrapEmbeddedXml(Xml)));
    return TkvoEnviarLoteRPSAbrasf::EnviarSOAP(Visitor, Xml);
}

// ---- queries and cancellation -----------------------------------------------------------------

std::string TkvoConsultarNFSePorRPSFuturize::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    try {
        return TkvoConsultarNFSePorRpsAbrasf22::MontarXMLEnvio(Visitor);
    } catch (const std::exception& e) {
        throw EkvoNFSeException(std::string(e.what()));
    }
}

std::string TkvoCancelarNFSeFuturize::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    try {
        const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
        std::string codigo = Parametros().LoadParam("CodigoCancelamento", false, "");
        std::string municipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
        // The exact text "0" becomes "2"; another code, an empty one included, goes into the
        // request as given.
        if (codigo == "0") codigo = CodigoCancelamentoPadrao();
        if (municipio.empty()) municipio = Visitor.ObterCodigoIBGE();
        // The values fill the template by position, so their order must follow it. The document
        // fragment is already XML and is not escaped again.
        const std::string pedido = Preencher(
            Visitor, "PedidoCancelamento.xml",
            {"C1", XmlEscape(numero), FragmentoDocumento(Visitor, Visitor.CNPJ()),
             XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio), XmlEscape(codigo)},
            false);
        // Signing comes before the two wrappings. The root element alone is kept, because an XML
        // declaration may not stand inside another document.
        const std::string assinado = GetRootElementXml(AssinarCancelamento(Visitor, pedido));
        const std::string cancelar = RetornaNomeTemplate();
        // The template is compacted before the signed request goes in; compacting afterwards could
        // change whitespace under the signature and invalidate its digest. The envelope below
        // follows the same order.
        const std::string corpo = FillDocumentTemplate(
            cancelar, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(cancelar)), assinado);
        return Preencher(Visitor, "envelope_soapCancelamento.xml", {corpo}, true);
    } catch (const std::exception& e) {
        throw EkvoNFSeException(std::string(e.what()));
    }
}

// ---- print register ------------------------------------------------------------------------------

int TkvoGerarRegisterXmlNFSeFuturize::ObterQtdeRps(TkvoXPath& XPath) {
    // The condition stops at the first query that finds nodes, and SelectedNodes then holds that
    // query's result, so the count belongs to whichever form matched. Finding neither raises
    // instead of returning 0.
    if (XPath.SelectNodes(ComandoNodeRps()) ||
        XPath.SelectNodes(R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/..)"))
        return XPath.SelectedNodes().Count();
    throw EkvoNFSeImpressaoException("Não foi possível encontrar RPS na lista");
}

std::string TkvoGerarRegisterXmlNFSeFuturize::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                    const std::string& Numero,
                                                                    const std::string& Serie, const std::string& Tipo,
                                                                    const std::string& Cnpj) {
    return TkvoGerarRegisterXmlNFSeSH3::ObterRpsDoArquivoDeLog(RemoveCData(LogXml), Numero, Serie, Tipo, Cnpj);
}

std::string TkvoGerarRegisterXmlNFSeFuturize::ObterArquivoLogDoPonteiro(const std::string& Numero,
                                                                       const std::string& Serie,
                                                                       const std::string& Tipo,
                                                                       const std::string& Cnpj,
                                                                       TkvoCustomNFSe& Visitor) {
    const std::string ponteiro =
        CaminhoArquivoPonteiroImpressao(Visitor, NomeArquivoPonteiroImpressao(Cnpj, Numero, Serie, Tipo));
    if (!DentroDaPasta(ponteiro, Visitor.DiretorioXmlImpressao()))
        throw EkvoNFSeImpressaoException("O arquivo-ponteiro \"%s\" está fora do diretório de XMLs de Impressão.",
                                         {ponteiro});
    // A missing or blank pointer file is an ordinary outcome and returns an empty path; a path
    // outside its folder raises.
    if (!rtl::FileExists(ponteiro)) return {};
    const std::string log = rtl::Trim(GetUtils().LoadFromFile(ponteiro));
    if (log.empty()) return {};
    // The path comes from file content, so it has to pass the folder test before it is handed back
    // for reading.
    if (!DentroDaPasta(log, Visitor.DiretorioLog()))
        throw EkvoNFSeImpressaoException(
            "O arquivo-ponteiro \"%s\" aponta para um arquivo fora do diretório de logs: \"%s\".", {ponteiro, log});
    return log;
}

// ---- small commands ----------------------------------------------------------------------------

void TkvoRetornaStringQuebraDeLinhaFuturize::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse("&#xD;&#xA;");
}

void TkvoCorrigeCaracteresXmlFuturize::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    SetResponse(RepararEComercial(Parametros().LoadParam("XML", true, "")));
}

// ---- unified commands ----------------------------------------------------------------------------

std::string TkvoCancelarNota_ProxyNFSeFuturize::TratarXmlCancelamento(const std::string& Xml) {
    if (!rtl::ContainsText(Xml, kEcoCancelamento)) return Xml;
    // The dots are literal text, since StringReplace knows no wildcards. The echoes are tags cut
    // off before their closing bracket, which would keep the answer from being well-formed XML.
    const std::string xml = rtl::StringReplace(Xml, "<CancelarNfseEn...", "", rtl::rfReplaceAll);
    return rtl::StringReplace(xml, "<soapenv:Envelo...", "", rtl::rfReplaceAll);
}

void TkvoGerarXMLPorRQ4_ProxyNFSeFuturize::CarregarParametros(TkvoCustomNFSe* Visitor) {
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::CarregarParametros(Visitor);
    // The value is either RQ4 text, recognised by "formato=rq4", or a file path whose content is
    // read. Two INCLUIRRPS refuse; one or none passes this test.
    const std::string& rq4 = GetRQ4File();
    // A file may hold several RPS; the service issues one per request. Inline text is the
    // caller's single RPS.
    if (!rtl::ContainsText(rq4, "formato=rq4") && CountOccurrences("INCLUIRRPS", rtl::ReadTextFile(rq4)) >= 2)
        throw EkvoNFSeException("Padrão Futurize não aceita inclusão em lote.");
    // Refused before anything is generated; the synchronous mapping serves this generation and
    // the commands after it.
    if (!rtl::SameText(rtl::Trim(ExtraDoComando(*this, "EnvioSincrono")), "true"))
        throw EkvoNFSeOperacaoIndisponivelException("Geração de XML Assíncrono não disponível para o padrão Futurize.");
    // Reached after both refusals, so a refused request does not switch the mapping here.
    Visitor->SetMappingFileName(kMappingEnvioSincrono);
}

void TkvoGerarXMLPorRQ4_ProxyNFSeFuturize::TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) {
    // The line-break marker only: no delimiter.
    TkvoGerarXMLPorRQ4_Abrasf::TratarXmlGerado(Visitor, Xml);
}

std::string TkvoEnviarSincrono_ProxyNFSeFuturize::ExtrairXmlResposta(TkvoCustomNFSe& /*Visitor*/,
                                                                     const std::string& Resposta) {
    // A SOAP fault keeps its envelope so that faultstring stays available to the error reading.
    if (rtl::ContainsText(Resposta, "</faultstring>")) return Resposta;
    return LimparQuebrasDeLinhaFuturize(TkvoCustomNFSe::DesenveloparSOAP(Resposta));
}

bool TkvoEnviarSincrono_ProxyNFSeFuturize::PossuiErros(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The answer keeps its escaped content: its error list is read from the embedded XML too.
    return TkvoEnviarSincrono_ProxyNFSeAbrasf::PossuiErros(Visitor, Xml) ||
           TkvoEnviarSincrono_ProxyNFSeAbrasf::PossuiErros(Visitor, UnwrapEmbeddedXml(GetRootElementXml(Xml)));
}

std::string TkvoEnviarSincrono_ProxyNFSeFuturize::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                          const std::string& Xml) {
    if (!PedeCabecalho(*this)) return Xml;
    return TkvoEnviarSincrono_ProxyNFSeAbrasf::ChecarParametroCabecalho(Visitor,
                                                                       UnwrapEmbeddedXml(GetRootElementXml(Xml)));
}

}  // namespace kvo::kvoFuturizeCollection
