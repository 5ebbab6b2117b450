/*
 * Builds and signs the requests of an ABRASF 2.x service that expects a login and a password in
 * its outer envelope. Registration lays a table of commands over the inherited 2.x collection. The
 * request builders first read the credentials from the Extras, then fill an inner template, sign
 * it where the operation needs it, and wrap it in the operation's envelope. The password takes two
 * routes: query, cancellation and substitution register it with Segredos() at once, while the
 * unified synchronous send writes the real one into the XML and the batch send swaps it later.
 * Both sides of that second route must therefore write the Senha element identically.
 */
#include "collections/abrasf2/kvoJGBaiaoCollection.h"

#include <array>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoJGBaiaoCollection {

namespace {

// Substitui entries take over a command name of the 2.x collection, while SubstituirNFSe goes in
// through Adiciona as an extra command. The names are the keys the commands are registered under,
// so a changed spelling would miss the inherited one.
constexpr std::array kTabela{
    Substitui<TkvoConsultarNFSePorRPSJGBaiao>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSeJGBaiao>("CancelarNFSe"),
    Adiciona<TkvoSubstituirNFSeJGBaiao>("SubstituirNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaJGBaiao>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoAssinarXMLJGBaiao>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeJGBaiao>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeJGBaiao>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeJGBaiao>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeJGBaiao>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeJGBaiao>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeJGBaiao>("ConsultarNota_ViaProxy"),
    // The batch send keeps the password the unified send put in out of the logs.
    Substitui<TkvoEnviarLoteRPSJGBaiao>("EnviarLoteRPS"),
};

// Matches on the local name at any depth, so the RPS is found whatever namespace or prefix the
// incoming XML uses.
constexpr const char* kXPathRps = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])";

}  // namespace

void TkvoJGBaiaoCollection::RegisterItems() {
    // The inherited items must be registered first, because the table's replacements act on them.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterJGBaiaoCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoJGBaiaoCollection>(kJGBaiaoCollectionName);
}

// ---- credentials ---------------------------------------------------------------------------

std::string ObterExtraObrigatorioJGBaiao(const std::string& aExtras, const std::string& aChave) {
    // Trimming comes before the test, so a value of blanks counts as missing, and callers get
    // "abc" for " abc ".
    const std::string valor = rtl::Trim(GetExtraParam(aExtras, aChave));
    if (valor.empty())
        throw EkvoNFSeCheckParams("Parâmetro extra '" + rtl::StringReplace(aChave, "'", "''", rtl::rfReplaceAll) +
                                  "' é obrigatório.");
    return valor;
}

// The login is checked before the password, so when both are missing the error names Login. The
// password is handed to Registrar unescaped, and only what that returns goes into the templates.
TkvoCredenciaisJGBaiao ObterCredenciaisJGBaiao(const std::string& aExtras, TkvoSegredosRequisicao& aSegredos) {
    const std::string login = ObterExtraObrigatorioJGBaiao(aExtras, "Login");
    const std::string senha = ObterExtraObrigatorioJGBaiao(aExtras, "Senha");
    return {XmlEscape(login), aSegredos.Registrar(senha)};
}

// ---- query and cancellation ----------------------------------------------------------------

void TkvoConsultarNFSePorRPSJGBaiao::RegisterParams() {
    TkvoConsultarNFSePorRpsAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSePorRPSJGBaiao::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // These values are optional here: an absent one becomes an empty string in the template and
    // raises nothing.
    const auto parametro = [&](const char* nome) { return XmlEscape(Parametros().LoadParam(nome, false, "")); };
    const TkvoCredenciaisJGBaiao credenciais =
        ObterCredenciaisJGBaiao(Parametros().LoadParam("Extras", false, ""), Segredos());
    return MontarRequisicao([&] {
        // The values are positional and must follow the template's order. FragmentoCpfCnpj is
        // passed without XmlEscape because it is markup, and escaping it would turn its tags into
        // text.
        return EnvelopeXml(Visitor, PreencherModelo(Visitor, RetornaNomeTemplate(),
                                                    {credenciais.Login, credenciais.Senha, parametro("NumeroRPS"),
                                                     parametro("SerieRPS"), parametro("TipoRPS"),
                                                     FragmentoCpfCnpj(Visitor),
                                                     XmlEscape(Visitor.InscricaoMunicipal())}));
    });
}

std::string TkvoCancelarNFSeJGBaiao::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string ibge = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    const TkvoCredenciaisJGBaiao credenciais = ObterCredenciaisJGBaiao(extras, Segredos());
    return MontarRequisicao([&] {
        const std::string municipio = CodigoMunicipio(Visitor, ibge, extras);
        // A code of "0", also with blanks around it, is replaced by the class's default; "00" or
        // "2" goes through as given, trimmed when it is written.
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        const std::string pedido = PreencherModelo(
            Visitor, "CancelarNfseEnvio.xml",
            {"C1", XmlEscape(numero), FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal()),
             XmlEscape(municipio), XmlEscape(rtl::Trim(codigo))});
        // The signed order is nested in another document, so only its root element is taken; an
        // XML declaration in the middle would make the envelope malformed. The credentials are
        // added after this point and stay outside the signed text.
        const std::string assinado = GetRootElementXml(AssinarCancelamento(Visitor, pedido));
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, PreencherModelo(Visitor, "CancelarNfse.xml",
                                                                                 {credenciais.Login,
                                                                                  credenciais.Senha, assinado})));
    });
}

// ---- sends ---------------------------------------------------------------------------------

void TkvoEnviarLoteRPSJGBaiao::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

// Looks for the exact element the unified send wrote, so trimming and escaping must match
// AplicarTemplateWSDL: the password "a&b" is searched as <Senha>a&amp;b</Senha>. The first match
// is replaced; with no password in the Extras, or no match, the XML is returned as the inherited
// step left it.
std::string TkvoEnviarLoteRPSJGBaiao::PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    std::string xml = TkvoEnviarLoteRPSAbrasf22::PrepararXmlResposta(Visitor, Xml);
    const std::string senha = rtl::Trim(GetExtraParam(Parametros().GetParametroByName("Extras"), "Senha"));
    if (senha.empty()) return xml;
    const std::string elemento = "<Senha>" + XmlEscape(senha) + "</Senha>";
    const std::size_t posicao = xml.find(elemento);
    if (posicao == std::string::npos) return xml;
    return xml.replace(posicao, elemento.size(), "<Senha>" + Segredos().Registrar(senha) + "</Senha>");
}

std::string TkvoEnviarSincrono_ProxyNFSeJGBaiao::AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string extras = Parametros().GetParametroByName("Extras");
    const std::string login = ObterExtraObrigatorioJGBaiao(extras, "Login");
    const std::string senha = ObterExtraObrigatorioJGBaiao(extras, "Senha");
    // The plain send command swaps the password for its stand-in before anything is logged.
    return PreencherModelo(Visitor, NomeTemplateWSDL(), {XmlEscape(login), XmlEscape(senha), Xml});
}

std::string TkvoGerarXMLPorRQ4_ProxyNFSeJGBaiao::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    return DelimitarListaRps(Xml, ExtraDoComando(*this, "Delimitador"));
}

void TkvoConsultarNFSePorRPS_ProxyNFSeJGBaiao::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the root item's step directly, bypassing the inherited unified query, since the query
    // is run below with the Extras included.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    SetResponse(ConsultarPorRpsComExtras(engine, Parametros()));
}

// ---- signing -------------------------------------------------------------------------------

void TkvoAssinarXMLJGBaiao::InternalExecute(TkvoCustomNFSe* Visitor) {
    // All text changes happen before signing, because a later one would invalidate the signature.
    // For example, "A &amp;amp; B & C" is signed as "A &amp; B &amp; C".
    std::string xml = RemoveAccents(Parametros().LoadParam("XML", true, ""));
    // A doubly escaped ampersand is collapsed; a bare one is escaped; other references stay.
    xml = EscaparEComercialAvulso(rtl::StringReplace(xml, "&amp;amp;", "&amp;", rtl::rfReplaceAll));
    // The inherited signing reads the parameter, so the cleaned text has to be stored back.
    Parametros().SetParametroByName("XML", xml);
    ComoFalhaDeAssinatura([&] { TkvoAssinarXMLAbrasf22::InternalExecute(Visitor); });
}

// ---- substitution --------------------------------------------------------------------------

void TkvoSubstituirNFSeJGBaiao::RegisterParams() {
    // Starts from TkvoSOAPItem, not from the 2.1 substitution, so parameters that class registers
    // for itself are not brought in.
    TkvoSOAPItem::RegisterParams();
    Parametros().Add("NumeroNFSe");
    Parametros().Add("CodigoCancelamento");
    Parametros().Add("Extras");
}

std::string TkvoSubstituirNFSeJGBaiao::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    // Unlike the cancellation, a "0" given here is not replaced by a default.
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "2");
    const TkvoCredenciaisJGBaiao credenciais = ObterCredenciaisJGBaiao(extras, Segredos());
    const std::string origem = RemoveAccents(ValorArmazenado(Parametros(), "XML"));

    const std::string rps = RpsUnicoDaSubstituicao(origem, kXPathRps);

    std::string xml = PreencherModelo(Visitor, "SubstituirNfseEnvio.xml",
                                      {XmlEscape(numero), FragmentoCpfCnpj(Visitor),
                                       XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(Visitor.ObterCodigoIBGE()),
                                       XmlEscape(codigo), rps});
    // Runs ahead of both signing steps, so that whatever it changes is already in the text they
    // sign.
    xml = PrepararXmlResposta(Visitor, xml);
    // A temporary cancellation command is created just to borrow its signing. Each step signs the
    // text returned by the one before, so the two calls cannot be swapped freely.
    xml = TkvoCollectionItem::Create<TkvoCancelarNFSeAbrasf22>()->AssinarCancelamento(Visitor, xml);
    xml = AssinarSubstituicao(Visitor, xml);
    return EnvelopeXml(Visitor, PreencherModelo(Visitor, "SubstituirNfse.xml",
                                                {credenciais.Login, credenciais.Senha, GetRootElementXml(xml)}));
}

std::string TkvoSubstituirNFSeJGBaiao::AssinarSubstituicao(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return AssinarRpsDaSubstituicao(Visitor, Xml, "");
}

std::string TkvoSubstituirNFSeJGBaiao::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // CDATA wrappers are removed first, since XPath sees their content as plain text, not
    // elements. Requiring IdentificacaoNfse as the direct parent keeps the RPS's own Numero from
    // being picked up.
    TryGetXPathValue(RemoveCData(Xml), R"(//*[local-name()="IdentificacaoNfse"]/*[local-name()="Numero"])", numero);
    return numero;
}

}  // namespace kvo::kvoJGBaiaoCollection
