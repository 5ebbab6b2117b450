/*
 * Adapts the ABRASF 2.x commands to a city service that takes batches only asynchronously, and
 * builds the invoice PDF from the city's own print page. The command table is laid over the
 * inherited one by name, so each command class here takes effect through its registered name. City
 * settings come through one INI reader, where an empty value means the setting is absent and each
 * caller decides what follows. Signing rewrites the batch before the base signs it. For the PDF,
 * data goes from the link to the downloaded page, then to the adjusted page, the form body and a
 * checked file on disk.
 */
#include "collections/abrasf2/kvoJoinvilleSCollection.h"

#include <array>
#include <exception>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/corrado/corrado.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoJoinvilleSCollection {

namespace {

// "ObterPdfExporta" is added to a table that never holds it, so a clash would raise.
constexpr std::array kTabela{
    Substitui<TkvoRetornaStringQuebraDeLinhaJoinvilleSC>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarLote_ProxyNFSeJoinvilleSCSC>("ConsultarLote_ViaProxy"),
    Substitui<TkvoGerarRegisterXmlNFSeJoinvilleSC>("GerarRegisterXml"),
    Substitui<TkvoCorrigeCaracteresXmlJoinvilleSC>("CorrigirCaracteresXml"),
    Substitui<TkvoCancelarNFSeJoinvilleSC>("CancelarNFSe"),
    Substitui<TkvoObterLinkImpressaoJoinville>("ObterLinkImpressaoNfse"),
    Adiciona<TkvoObterPDFExportaJoinville>("ObterPdfExporta"),
    Substitui<TkvoAssinarXMLJoinville>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeJoinvilleSC>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeJoinvilleSC>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeJoinvilleSC>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeJoinvilleSC>("CancelarNota_ViaProxy"),
};

// Matches whatever namespace prefix the answer uses. The name test is exact, so codes under
// MensagemRetornoLote are not found by this path and need the separate one in
// ComandoListaErrosConsulta.
constexpr const char* kXPathCodigoErro = R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])";
// The leading "&" is part of the value, because MontarCorpoImpressao appends it straight after the
// "html=" field.
constexpr const char* kParametrosApiPadrao = "&zoom=1.17&encoding=UTF-8&margin_top=5";
constexpr const char* kLogoRelativo = "../Imagens/logo_prefeitura.png";

// Reads the key for the engine's current city and environment, so the same key can give different
// values in production and homologation. The default is "", which callers test for as "not
// configured".
std::string ChaveCidade(TkvoCustomNFSe& aVisitor, const char* aChave) {
    return ReadCityIniString(aVisitor.ArquivoLocais(), aVisitor.Cidade(), aChave, "", aVisitor.Ambiente());
}

}  // namespace

// The base commands must be registered first: the table replaces entries by name and would have
// nothing to replace before that.
void TkvoJoinvilleSCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterJoinvilleSCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoJoinvilleSCollection>(kJoinvilleSCollectionName);
}

// ---- unified batch query -------------------------------------------------------------------------

std::string TkvoConsultarLote_ProxyNFSeJoinvilleSCSC::ComandoListaErrosConsulta() const {
    return R"(//*[local-name()="MensagemRetornoLote"]/*[local-name()="Codigo"])";
}

// An error code other than "A999" under MensagemRetorno still makes an error list: the answer
// is no batch in process and no invoice.
std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeJoinvilleSCSC::ClassificarRetornoLote(
    const std::string& Xml) {
    // The invoice number is tested first, so an answer that holds both a number and messages
    // counts as a processed batch.
    if (ExisteNoXml(Xml, ComandoNumeroNfse())) return {"LoteNotas", "4"};
    if (ExisteNoXml(Xml, ComandoListaErrosConsulta())) return {"ListaErros", "3"};
    // Reached only without an invoice number and without a MensagemRetornoLote code. A
    // MensagemRetorno code "A999" then gives {"ListaErros", "2"}, still in process, while "E10"
    // gives {"ListaErros", "3"}. With no code at all the answer stays {"undefined", "1"}.
    std::string codigo;
    if (!TryGetXPathValue(Xml, kXPathCodigoErro, codigo)) return {"undefined", "1"};
    return {"ListaErros", codigo == "A999" ? "2" : "3"};
}

// ---- print register ------------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeJoinvilleSC::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                       const std::string& /*Numero*/,
                                                                       const std::string& /*Serie*/,
                                                                       const std::string& /*Tipo*/,
                                                                       const std::string& /*Cnpj*/) {
    // Empty or broken log text gives an empty result instead of a parser error, and
    // IncluirRpsAoRegisterXml then writes an Rps element with no content.
    if (LogXml.empty() || !IsWellFormedXml(LogXml)) return {};
    const xml::Document documento(LogXml);
    // The path goes down to InfDeclaracaoPrestacaoServico and back up, which picks the outer Rps
    // that wraps the declaration. A plain search for Rps could also match the inner Rps that
    // ABRASF 2.x places inside that declaration.
    const xml::Node rps =
        documento.SelectSingleNode(R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/..)");
    return rps ? rps.Xml() : std::string();
}

// The qualified call goes past the SH3 parent to the general ABRASF selection, so a change in
// SH3's version has no effect here.
std::string TkvoGerarRegisterXmlNFSeJoinvilleSC::ComandoSelecaoRpsChave() const {
    return TkvoGerarRegisterXmlNFSeAbrasf::ComandoSelecaoRpsChave();
}

void TkvoGerarRegisterXmlNFSeJoinvilleSC::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& /*XPath*/,
                                                                  const std::string& RpsLogEnvio, int /*Indice*/) {
    AbrirTag("Rps");
    // The number, series, type and CNPJ are passed empty because the override above ignores them.
    // Indice is unused too, so each call with the same log adds the same RPS.
    std::string rps = ObterRpsDoArquivoDeLog(RpsLogEnvio, "", "", "", "");
    if (!rps.empty()) {
        // The line-break text is asked for by command name, so it follows whatever class is
        // registered for it. With an empty one there is nothing to search for and the RPS keeps
        // its text.
        const std::string quebra = Visitor.Executar("RetornaStringQuebraDeLinha");
        if (!quebra.empty()) rps = rtl::StringReplace(rps, quebra, "|", rtl::rfReplaceAll);
        // Namespaces are removed and only the root element is kept, so the RPS nests in the
        // register without a declaration or prefixes of its own.
        AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(rps)));
    }
    FecharTag("Rps");
}

// ---- generation and signing ----------------------------------------------------------------------

void TkvoGerarXMLPorRQ4_ProxyNFSeJoinvilleSC::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The test looks for the text anywhere in Extras and runs before the base, so a refused
    // request generates nothing.
    if (rtl::ContainsText(Parametros().LoadParam("Extras", false, ""), "EnvioSincrono=true"))
        throw EkvoNFSeOperacaoIndisponivelException(
            std::string("Geração de Xml Síncrono não suportada para Joinville - SC, utilize o modo Assíncrono."));
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22::InternalExecute(Visitor);
}

void TkvoAssinarXMLJoinville::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    std::string xml = Parametros().LoadParam("XML", true, "");
    // Outside production the batch is signed as received. In production both addresses must be
    // configured; if either is missing, no replacement is made, which avoids searching for an
    // empty text or erasing the address.
    if (engine.Ambiente() == akProducao) {
        const std::string homologacao = ChaveCidade(engine, "UrlWebServiceHomologacao");
        const std::string producao = ChaveCidade(engine, "UrlWebServiceProducao");
        if (!homologacao.empty() && !producao.empty())
            xml = rtl::StringReplace(xml, homologacao, producao, rtl::rfReplaceAll);
    }
    // The base call takes only Visitor, so the rewritten batch is handed on through the parameter.
    // This has to come before signing, since changing signed content afterwards would invalidate
    // the signature.
    Parametros().SetParametroByName("XML", xml);
    // Callers see one exception type for signing failures: a signature exception passes with its
    // own type intact, and other standard exceptions are converted with their message kept.
    try {
        TkvoAssinarXMLAbrasf22::InternalExecute(Visitor);
    } catch (const EkvoNFSeSignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(std::string(e.what()));
    }
}

// ---- print link and PDF --------------------------------------------------------------------------

void TkvoObterLinkImpressaoJoinville::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, ""));
    std::string codigo;
    std::string numero;
    std::string cnpj;
    // Text that does not parse leaves all three values empty, so it ends in the same parameter
    // error as a missing field.
    if (IsWellFormedXml(xml)) {
        TryGetXPathValue(xml, R"(//*[local-name()="CodigoVerificacao"])", codigo);
        // The number is taken only as a direct child of InfNfse, because the RPS identification
        // inside an invoice has a Numero as well.
        TryGetXPathValue(xml, R"(//*[local-name()="InfNfse"]/*[local-name()="Numero"])", numero);
        cnpj = engine.CNPJ();
    }
    if (codigo.empty() || numero.empty() || cnpj.empty())
        throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    const std::string formato = ChaveCidade(engine, "LinkImpressao");
    // As a format with no values: no pattern, no link.
    SetResponse(formato.empty() ? std::string()
                                : PreencherTemplate("LinkImpressao", formato,
                                                    {UrlEncode(codigo), UrlEncode(numero), UrlEncode(cnpj)}));
}

// Caller parameters are returned unchanged, so they must bring their own leading "&": "&zoom=2"
// becomes a separate field, while "zoom=2" would run into the html value.
std::string TkvoObterPDFExportaJoinville::ObterParametrosApiPrinter(const std::string& aParametros) {
    return rtl::Trim(aParametros).empty() ? std::string(kParametrosApiPadrao) : aParametros;
}

std::string TkvoObterPDFExportaJoinville::MontarCorpoImpressao(const std::string& aPagina,
                                                              const std::string& aParametros) {
    // Entities are undone before encoding, so the service receives real markup. Encoding then
    // keeps an "&" inside the page from being read as the start of another form field.
    return "html=" + UrlEncode(XmlUnescape(aPagina)) + ObterParametrosApiPrinter(aParametros);
}

std::string TkvoObterPDFExportaJoinville::AjustarPaginaImpressao(const std::string& aPagina,
                                                                const std::string& aPortal) {
    const auto kTodos = rtl::rfReplaceAll | rtl::rfIgnoreCase;
    // This is plain text replacement over the whole page, not only in tags: type="submit" becomes
    // type="hidden", and the same word in a script or visible text changes as well.
    std::string pagina = rtl::StringReplace(aPagina, "submit", "hidden", kTodos);
    pagina = rtl::StringReplace(pagina, "button", "hidden", kTodos);
    const std::string portal = rtl::Trim(aPortal);
    if (portal.empty()) return pagina;
    // One trailing slash is dropped because the appended path starts with one: "portal/" and
    // "portal" both give "portal/Imagens/logo_prefeitura.png".
    const std::string base = rtl::EndsText("/", portal) ? portal.substr(0, portal.size() - 1) : portal;
    return rtl::StringReplace(pagina, kLogoRelativo, base + "/Imagens/logo_prefeitura.png", kTodos);
}

void TkvoObterPDFExportaJoinville::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string arquivo = Parametros().LoadParam("CaminhoCompletoArquivo", true, "");
    Parametros().LoadParam("XML", true, "");
    const std::string link = rtl::Trim(ObterLinkImpressao(engine));

    // The page of the invoice goes to the print service only where the host sent it.
    const std::string endereco = TkvoObterPDFImpressao::EnderecoServicoImpressao();
    // Both address checks stand before the try block, so a configuration error keeps its
    // EkvoNFSeCheckParams type and is raised before the page is downloaded.
    if (endereco.empty())
        throw EkvoNFSeCheckParams("Endereço do serviço de impressão de PDF não configurado.");
    if (!rtl::StartsText("https://", endereco))
        throw EkvoNFSeCheckParams("O serviço de impressão de PDF deve ser acessado por https.");

    try {
        TkvoCorrado pagina;
        PrepararConexao(pagina, engine, link, false);
        const std::string html = AjustarPaginaImpressao(pagina.Request("GET", link, TkvoCorrado::kDefaultTimeoutMs, ""),
                                                        ChaveCidade(engine, "UrlPortalNfse"));
        // A second connection object serves the print service, so the form content type set on it
        // does not touch the one used for the city's page.
        TkvoCorrado impressora;
        PrepararConexao(impressora, engine, endereco, false);
        impressora.SetContentType("application/x-www-form-urlencoded");
        impressora.PostToFile("POST", endereco,
                              MontarCorpoImpressao(html, Parametros().LoadParam("ParametrosApiPrinter", false, "")),
                              arquivo);
        // The checks read the file just written, so they must follow PostToFile. If either raises,
        // the error becomes a print exception and SetResponse is not reached.
        CheckPdfSize(arquivo, engine.Cidade(), engine.ArquivoLocais(), engine.Ambiente());
        ChecarConteudoPdf(arquivo);
    } catch (const std::exception& e) {
        throw EkvoNFSeImpressaoException(std::string(e.what()));
    }
    SetResponse(arquivo);
}

}  // namespace kvo::kvoJoinvilleSCollection
