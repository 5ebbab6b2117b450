/*
 * Adapts the ABRASF 2.2 commands to IssWeb, whose requests carry a credentials block with user,
 * password and private key. Sending inserts that block into a finished XML, while query and
 * cancellation fill it in through templates; all three take the user from the provider's document
 * and the secrets from "Extras", and pass the secrets through Segredos().Registrar. The unified
 * "_ViaProxy" commands shown here adjust the XML or copy their parameters to the direct commands
 * and let those do the work. The remaining code serves printing: the line break, the RPS data and
 * the link of the note.
 */
#include "collections/abrasf2/kvoIssWebCollection.h"

#include <array>
#include <exception>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoIssWebCollection {

namespace {

// The names ending in "_ViaProxy" are the unified commands and the others the direct or printing
// ones. Unified commands find direct ones by these names at run time, so a renamed entry is not
// caught by the compiler.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSIssWeb>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRPSIssWeb>("ConsultarNFSePorRPS"),
    Substitui<TkvoAssinarXMLAbrasf22>("AssinarXML_ViaProxy"),
    Substitui<TkvoCancelarNFSeIssWeb>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaIssWeb>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoGerarRegisterXmlNFSeISSWEB>("GerarRegisterXml"),
    Substitui<TkvoObterLinkImpressaoIssWeb>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoEnviar_ProxyNFSeIssWeb>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeIssWeb>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeIssWeb>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeIssWeb>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeIssWeb>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeIssWeb>("CancelarNota_ViaProxy"),
};

// Used by sending; query and cancellation use the next message for the same condition.
constexpr const char* kInscricaoEnvio = "O campo Inscrição Municipal é obrigatório.";
constexpr const char* kInscricaoConsulta =
    "Para o padrão IssWeb é obrigatório informar a inscrição Municipal do Prestador.";
// The place where the credentials go in, in plain and in escaped form. The match is character by
// character, so a blank or line break between the root's opening tag and Rps makes sending stop
// with an exception.
constexpr const char* kAberturaPlana = "nfse.xsd\"><Rps>";
constexpr const char* kAberturaEscapada = "nfse.xsd&quot;&gt;&lt;Rps&gt;";

// Replaces each occurrence and respects letter case, unlike the replacements that pass
// rfIgnoreCase.
std::string Todos(const std::string& aTexto, const std::string& aDe, const std::string& aPara) {
    return rtl::StringReplace(aTexto, aDe, aPara, rtl::rfReplaceAll);
}

// The block with the user escaped and the two secrets as stand-ins of aSegredos. In an escaped
// document the secrets are registered escaped, so they come out escaped twice like the block.
std::string BlocoCredenciais(const std::string& aUsuario, const TkvoCredenciaisIssWeb& aCredenciais,
                             TkvoSegredosRequisicao& aSegredos, bool aEscapado) {
    // In an escaped document a secret a&b is registered as a&amp;b and reaches the request as
    // a&amp;amp;b, the same depth as the user's name. In a plain document it is registered
    // unchanged.
    const auto segredo = [&](const std::string& v) { return aSegredos.Registrar(aEscapado ? XmlEscape(v) : v); };
    const std::string bloco = "<credenciais><usuario>" + XmlEscape(aUsuario) + "</usuario><senha>" +
                              segredo(aCredenciais.Senha) + "</senha><chavePrivada>" +
                              segredo(aCredenciais.ChavePrivada) + "</chavePrivada></credenciais>";
    // The user was already escaped once above; this second pass brings tags and content to the
    // level of the surrounding escaped document.
    return aEscapado ? XmlEscape(bloco) : bloco;
}

// Only the length decides between company (14) and person (11), so the document has to come
// without punctuation: a formatted CNPJ has 18 characters and is neither.
bool Cnpj(const TkvoCustomNFSe& aVisitor) { return aVisitor.CNPJ().size() == 14; }
bool Cpf(const TkvoCustomNFSe& aVisitor) { return aVisitor.CNPJ().size() == 11; }

}  // namespace

void TkvoIssWebCollection::RegisterItems() {
    // The ABRASF 2.2 items go in first, so that the names in kTabela end up with the IssWeb
    // classes.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterIssWebCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoIssWebCollection>(kIssWebCollectionName);
}

std::string UsuarioIssWeb(const std::string& aDocumento, const std::string& aInscricao) {
    // A company logs in with document and municipal registration, so registration 4567 gives the
    // document followed by "-4567". A person uses the document alone, and any other length yields
    // an empty user.
    if (aDocumento.size() == 14) return aDocumento + "-" + aInscricao;
    if (aDocumento.size() == 11) return aDocumento;
    return {};
}

TkvoCredenciaisIssWeb LerCredenciaisIssWeb(const std::string& aExtras, bool aObrigatorias) {
    TkvoCredenciaisIssWeb credenciais;
    // Trimmed before measuring, so blanks cannot fill up the minimum length.
    credenciais.Senha = rtl::Trim(GetExtraParam(aExtras, "Senha", aObrigatorias));
    credenciais.ChavePrivada = rtl::Trim(GetExtraParam(aExtras, "ChavePrivada", aObrigatorias));
    // Both length checks run whatever aObrigatorias says, so an empty secret stops a query or a
    // cancellation too. With " 1234567 " seven characters remain: too short for Senha, enough for
    // ChavePrivada.
    if (credenciais.Senha.size() < 8)
        throw EkvoNFSeCheckParams("Parâmetro Extras Senha deve ter o tamanho mínimo de 8 caracteres.");
    if (credenciais.ChavePrivada.size() < 7)
        throw EkvoNFSeCheckParams("Parâmetro Extras ChavePrivada deve ter o tamanho mínimo de 7 caracteres.");
    return credenciais;
}

std::string NormalizarXmlNfse(const std::string& aTexto) {
    std::string texto = RemoveCData(aTexto);
    // Longest form first: removing "&amp;" before "&amp;amp;" would leave "amp;" behind, and
    // removing "&amp" first would leave a semicolon.
    for (const char* de : {"&amp;amp;", "&amp;", "&amp"}) texto = Todos(texto, de, "");
    texto = XmlUnescape(texto);
    // Finishes doubly escaped markup: "&amp;lt;Nfse&amp;gt;" lost its "&amp;" above and is now
    // "lt;Nfsegt;", which becomes "<Nfse>" here.
    texto = Todos(Todos(texto, "lt;", "<"), "gt;", ">");
    // Drops entities that came without their semicolon, which the unescaping above does not turn
    // into brackets.
    texto = Todos(Todos(texto, "&lt", ""), "&gt", "");
    // Removes just this exact spelling of the declaration; another encoding or attribute order
    // stays in the text.
    return Todos(texto, R"(<?xml version="1.0" encoding="ISO-8859-1" standalone="yes"?>)", "");
}

// ---- send --------------------------------------------------------------------------------------

void TkvoEnviarLoteRPSIssWeb::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoEnviarLoteRPSIssWeb::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    // Checked before the user is built, because a company without registration would get a user
    // ending in a bare hyphen.
    if (Cnpj(Visitor) && Visitor.InscricaoMunicipal().empty()) throw EkvoNFSeCheckParams(kInscricaoEnvio);
    const std::string usuario = UsuarioIssWeb(Visitor.CNPJ(), Visitor.InscricaoMunicipal());
    const TkvoCredenciaisIssWeb credenciais = LerCredenciaisIssWeb(extras, true);
    std::string xml = Parametros().LoadParam("XML", false, "");
    // A single "&lt;" anywhere selects the escaped form, and the opening, the Rps tag and the
    // credentials block all follow that choice. Mixing the two forms would corrupt the document.
    const bool escapado = rtl::ContainsStr(xml, "&lt;");
    const std::string abertura = escapado ? kAberturaEscapada : kAberturaPlana;
    const std::string rps = escapado ? "&lt;Rps&gt;" : "<Rps>";
    // A request never goes out without its credentials.
    if (!rtl::ContainsStr(xml, abertura))
        throw EkvoNFSeException("Não foi possível incluir as credenciais: o XML não tem o Rps do padrão.");
    const std::string bloco = BlocoCredenciais(usuario, credenciais, Segredos(), escapado);
    // Puts the block between the root's opening tag and Rps. In plain form the opening has 15
    // characters and "<Rps>" has 5, so the first 10, up to the closing bracket, are kept, then
    // come the block and "<Rps>" again. In escaped form 18 of 29 are kept.
    xml = Todos(xml, abertura, abertura.substr(0, abertura.size() - rps.size()) + bloco + rps);
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml));
}

std::string TkvoEnviarLoteRPSIssWeb::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // The request may hold its XML as escaped text, in which there are no elements for the XPath
    // to find until it is unescaped.
    TryGetXPathValue(XmlUnescape(Xml), R"(//*[local-name()="Numero"])", numero);
    return numero;
}

// ---- query by RPS ------------------------------------------------------------------------------

void TkvoConsultarNFSePorRPSIssWeb::RegisterParams() {
    TkvoConsultarNFSePorRpsAbrasf::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSePorRPSIssWeb::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    const std::string tipo = Parametros().LoadParam("TipoRPS", false, "");
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    // The parameters are read before this call; the credentials, the checks and the filling run
    // inside the function given to MontarRequisicao, so whatever they throw passes through it.
    return MontarRequisicao([&] {
        const TkvoCredenciaisIssWeb credenciais = LerCredenciaisIssWeb(extras, false);
        if (Cnpj(Visitor) && Visitor.InscricaoMunicipal().empty()) throw EkvoNFSeCheckParams(kInscricaoConsulta);
        // A person's registration is cleared even if configured, which keeps it out of the
        // template; the user does not need it either.
        const std::string inscricao = Cnpj(Visitor) ? Visitor.InscricaoMunicipal() : "";
        if (!Cnpj(Visitor) && !Cpf(Visitor)) throw EkvoNFSeCheckParams("Documento do prestador inválido.");
        // The values are positional and must follow the order of the template. The secrets go
        // through Registrar and the plain fields through XmlEscape, while FragmentoCpfCnpj is
        // passed on without escaping.
        const std::string pedido = PreencherModelo(
            Visitor, RetornaNomeTemplate(),
            {XmlEscape(UsuarioIssWeb(Visitor.CNPJ(), inscricao)), Segredos().Registrar(credenciais.Senha),
             Segredos().Registrar(credenciais.ChavePrivada), XmlEscape(numero), XmlEscape(tipo),
             FragmentoCpfCnpj(Visitor), XmlEscape(inscricao)});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

std::string TkvoConsultarNFSePorRPSIssWeb::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // Once unescaped, the inner declaration would stand in the middle of the document, where XML
    // does not allow one, so it is removed before the search.
    TryGetXPathValue(Todos(XmlUnescape(Xml), R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", ""),
                     R"(//*[local-name()="Numero"])", numero);
    return numero;
}

// ---- cancellation ------------------------------------------------------------------------------

void TkvoCancelarNFSeIssWeb::RegisterParams() {
    TkvoSOAPItem::RegisterParams();
    // These names are a contract: MontarXMLEnvio reads them, and TkvoCancelarNota_ProxyNFSeIssWeb
    // fills the same four by name.
    for (const char* nome : {"Extras", "CodigoCancelamento", "NumeroNFSe", "CodigoVerificacao"})
        Parametros().Add(nome);
}

std::string TkvoCancelarNFSeIssWeb::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    // Trimmed so that " 0 " is also recognised below as the request for the default code.
    std::string codigo = rtl::Trim(Parametros().LoadParam("CodigoCancelamento", true, ""));
    const std::string verificacao = Parametros().LoadParam("CodigoVerificacao", true, "");
    return MontarRequisicao([&] {
        std::string motivo = rtl::Trim(GetExtraParam(extras, "MotivoCancelamento", false));
        const TkvoCredenciaisIssWeb credenciais = LerCredenciaisIssWeb(extras, false);
        // Zero stands for no choice by the caller and is replaced by the standard code; other
        // values go out as given.
        if (codigo == "0") codigo = CodigoCancelamentoPadrao();
        // The motive comes from "Extras" and not from a parameter of its own. A blank one gets the
        // fixed text, and one that was given loses its accents.
        motivo = motivo.empty() ? "ERRO NA EMISSAO." : RemoveAccents(motivo);
        if (Cnpj(Visitor) && Visitor.InscricaoMunicipal().empty()) throw EkvoNFSeCheckParams(kInscricaoConsulta);
        if (!Cnpj(Visitor) && !Cpf(Visitor)) throw EkvoNFSeCheckParams("Documento do prestador inválido.");
        const std::string inscricao = Cnpj(Visitor) ? Visitor.InscricaoMunicipal() : "";
        // Nine positional values, with the municipal registration empty for a person. The
        // verification code and the cancellation code are neighbours, so swapping them would still
        // fill the template without an error.
        const std::string envio = PreencherModelo(
            Visitor, "CancelarNfseEnvio.xml",
            {XmlEscape(UsuarioIssWeb(Visitor.CNPJ(), inscricao)), Segredos().Registrar(credenciais.Senha),
             Segredos().Registrar(credenciais.ChavePrivada), XmlEscape(numero), FragmentoCpfCnpj(Visitor),
             XmlEscape(inscricao), XmlEscape(verificacao), XmlEscape(codigo), XmlEscape(motivo)});
        // The filled request becomes the single value of the outer template, so its fields must
        // already be escaped at this point.
        const std::string pedido = PreencherModelo(Visitor, "CancelarNfse.xml", {envio});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

std::string TkvoCancelarNFSeIssWeb::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // Takes the embedded request out of its envelope first, since the number is an element of the
    // inner document.
    TryGetXPathValue(UnwrapEmbeddedXml(Xml), R"(//*[local-name()="Numero"])", numero);
    return numero;
}

// ---- print -------------------------------------------------------------------------------------

void TkvoRetornaStringQuebraDeLinhaIssWeb::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    // The XML character reference for a carriage return. IncluirRpsAoRegisterXml looks for the
    // same text, so both have to change together.
    SetResponse("&#xd;");
}

std::string TkvoGerarRegisterXmlNFSeISSWEB::ComandoNodeRps() const {
    // Requires the declaration to be a direct child of Rps, so an Rps nested inside the
    // declaration is not selected by mistake.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"])";
}

std::string TkvoGerarRegisterXmlNFSeISSWEB::ComandoSelecaoRpsChave() const {
    // The four markers take CNPJ, number, series and type, in that order. Each part finds a
    // matching element and climbs back so that the next can search below the same declaration:
    // from Numero two levels lead past IdentificacaoRps to its parent, and the third level after
    // Tipo ends at the declaration itself.
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(//*[local-name()="Cnpj" and text()="%s"]/../../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Serie" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../../..)";
}

void TkvoGerarRegisterXmlNFSeISSWEB::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                             const std::string& RpsLogEnvio, int Indice) {
    // Opened and closed whether or not an RPS is found, so the register has the element in both
    // cases and stays well formed.
    AbrirTag("Rps");
    const std::string rps = RpsEnviadoDaNfse(Visitor, XPath, RpsLogEnvio, Indice, Visitor.CNPJ());
    if (!rps.empty()) {
        std::string texto = RemoveCData(rps);
        TkvoXPath doc;
        doc.SetXml(texto);
        // Narrows the text to the Rps element when there is one; otherwise the whole text found is
        // used.
        if (doc.SelectSingleNode(R"(//*[local-name()="Rps"])")) texto = doc.SelectedNode().Xml();
        // Line breaks become "|", first as character references in either case and then as raw
        // characters: "Item 1&#xD;Item 2" turns into "Item 1|Item 2".
        texto = rtl::StringReplace(texto, "&#xd;", "|", rtl::ReplaceFlags(rtl::rfReplaceAll | rtl::rfIgnoreCase));
        texto = rtl::StringReplace(texto, "\r", "|", rtl::rfReplaceAll);
        AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(texto)));
    }
    FecharTag("Rps");
}

void TkvoObterLinkImpressaoIssWeb::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = NormalizarXmlNfse(Parametros().LoadParam("XML", true, ""));
    std::string url;
    // A link element that exists but holds only blanks is refused like an absent one; otherwise
    // the response would be the bare prefix.
    if (!TryGetXPathValue(xml, ComandoLink(), url) || rtl::Trim(url).empty())
        throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    // The prefix depends on city and environment and defaults to empty, in which case the link
    // from the note is returned by itself.
    const std::string prefixo =
        ReadCityIniValue(engine.Cidade(), engine.ArquivoLocais(), "LinkImpressao", "", engine.Ambiente());
    SetResponse(prefixo + rtl::Trim(url));
}

// ---- unified commands --------------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeIssWeb::AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const bool escapado = rtl::ContainsStr(Xml, "&lt;");
    // The two markers enclose the attributes of the declaration tag, in the same plain or escaped
    // form as the document.
    const std::string abre = escapado ? "&lt;InfDeclaracaoPrestacaoServico" : "<InfDeclaracaoPrestacaoServico";
    const std::string segue =
        escapado ? "&gt;&lt;Rps&gt;&lt;IdentificacaoRps&gt;" : "><Rps><IdentificacaoRps>";
    std::string xml = Xml;
    const size_t inicio = xml.find(abre + " ");
    if (inicio != std::string::npos) {
        const size_t resto = xml.find(segue, inicio);
        // Cuts the attributes out: <InfDeclaracaoPrestacaoServico Id="x"><Rps><IdentificacaoRps>
        // keeps the text up to the tag name and resumes at the closing bracket. Only the first tag
        // with attributes is handled, and without the expected sequence after it the XML stays as
        // it was.
        if (resto != std::string::npos) xml = xml.substr(0, inicio + abre.size()) + xml.substr(resto);
    }
    const std::string nome = NomeTemplateWSDL();
    return rtl::Trim(FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)), xml));
}

std::string TkvoEnviarSincrono_ProxyNFSeIssWeb::ComandoListaErroEnvio() const {
    // Selects the message text only, leaving out the other children of MensagemRetorno.
    return R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Mensagem"])";
}

void TkvoConsultarNFSePorRPS_ProxyNFSeIssWeb::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // Hands the credentials to the direct query before the base runs, because that query's
    // MontarXMLEnvio reads them from its own parameters.
    engine.Comando("ConsultarNFSePorRPS")
        .Parametros()
        .SetParametroByName("Extras", Parametros().LoadParam("Extras", false, ""));
    TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

void TkvoCancelarNota_ProxyNFSeIssWeb::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    for (const char* nome : {"ChaveNota", "Extras", "NumeroNFSe", "CodigoVerificacao"}) Parametros().Add(nome);
}

void TkvoCancelarNota_ProxyNFSeIssWeb::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    // The command object belongs to the engine and is only borrowed here. All four parameters must
    // be set before Execute, and its response is read afterwards.
    TkvoCollectionItem& comando = engine.Comando(NomeComandoCancelamento());
    TkvoParams& parametros = comando.Parametros();
    parametros.SetParametroByName("Extras", extras);
    parametros.SetParametroByName("NumeroNFSe", ObterNumeroNFSe());
    parametros.SetParametroByName("CodigoCancelamento", ObterCodigoCancelamento());
    std::string verificacao = GetExtraParam(extras, "CodigoVerificacao", false);
    // A code given in "Extras" wins; when it is blank, the value comes from ObterValorChave(1).
    if (rtl::Trim(verificacao).empty()) verificacao = ObterValorChave(1);
    parametros.SetParametroByName("CodigoVerificacao", verificacao);
    comando.Execute(&engine);
    SetResponse(ChecarParametroCabecalho(engine, comando.Response()));
}

}  // namespace kvo::kvoIssWebCollection
