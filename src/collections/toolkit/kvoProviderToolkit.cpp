/*
 * Shared helpers with which provider commands build, sign and read their requests. RegistrarTabela
 * feeds command rows into a collection; the batch-signing class corrects the XML, signs the RPS
 * and then the batch around them. Request text is filled from templates, named markers or
 * credential blocks, and secrets travel as numbered placeholders in TkvoSegredosRequisicao until
 * Revelar puts the values in. Settings come from the city first and the provider second. The free
 * functions keep nothing of their own between calls, but some set parameters on the engine's
 * commands and run them.
 */
#include "collections/toolkit/kvoProviderToolkit.h"

#include <cctype>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

// Adds the rows in table order, with a new item from Criar for each one. Only a Substituir row
// passes true as the last argument, so a collection must load its base table before the rows that
// replace parts of it.
void RegistrarTabela(TkvoCollection& aColecao, std::span<const TkvoLinhaComando> aLinhas) {
    for (const TkvoLinhaComando& linha : aLinhas)
        aColecao.Items().Add(linha.Criar(), linha.Alias, linha.Modo == TkvoModoRegistro::Substituir);
}

namespace {

// Unwraps CDATA sections that directly follow the bare start tag of aElemento; a prefix, an
// attribute or a blank between them prevents the match. Content that parses as XML is put in as
// markup, anything else is escaped: "a & b" becomes "a &amp; b", because the bare ampersand makes
// the test parse fail.
std::string AbrirCData(const std::string& aTexto, const std::string& aElemento) {
    const std::string abertura = "<" + aElemento + "><![CDATA[";
    std::string saida;
    std::size_t i = 0;
    for (std::size_t inicio = aTexto.find(abertura); inicio != std::string::npos;
         inicio = aTexto.find(abertura, i)) {
        const std::size_t conteudo = inicio + abertura.size();
        const std::size_t fim = aTexto.find("]]>", conteudo);
        // An unterminated section ends the loop, and the rest of the text, from i on, is copied
        // unchanged.
        if (fim == std::string::npos) break;
        const std::string dentro = aTexto.substr(conteudo, fim - conteudo);
        // The wrapper element lets plain text, several sibling elements or nothing at all pass as
        // one well-formed document.
        const bool marcacao = IsWellFormedXml("<x>" + dentro + "</x>");
        saida += aTexto.substr(i, inicio - i) + "<" + aElemento + ">" + (marcacao ? dentro : XmlEscape(dentro));
        // Skips the three characters of the CDATA terminator; the element's own closing tag is
        // copied with the following stretch.
        i = fim + 3;
    }
    return saida + aTexto.substr(i);
}

}  // namespace

// Each step works on the result of the one before, so the order of aLimpezas matters: a CDATA
// section hidden behind entities is found by AbrirCData only if DesfazerEntidades stands earlier
// in the list. An empty list returns the text as it came.
std::string AplicarLimpezas(std::string aTexto, std::span<const TkvoLimpeza> aLimpezas) {
    for (const TkvoLimpeza& l : aLimpezas) {
        switch (l.Tipo) {
            case TkvoTipoLimpeza::Substituir:
                aTexto = rtl::StringReplace(aTexto, l.De, l.Para, rtl::rfReplaceAll);
                break;
            case TkvoTipoLimpeza::SubstituirIgnorandoCaixa:
                aTexto = rtl::StringReplace(aTexto, l.De, l.Para, rtl::rfReplaceAll | rtl::rfIgnoreCase);
                break;
            case TkvoTipoLimpeza::Remover:
                aTexto = rtl::StringReplace(aTexto, l.De, "", rtl::rfReplaceAll);
                break;
            case TkvoTipoLimpeza::RemoverIgnorandoCaixa:
                aTexto = rtl::StringReplace(aTexto, l.De, "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
                break;
            case TkvoTipoLimpeza::DesfazerEntidades:
                aTexto = XmlUnescape(aTexto);
                break;
            // Here De is the name of an element and not a text to search for; Para is not used.
            case TkvoTipoLimpeza::AbrirCData:
                aTexto = AbrirCData(aTexto, l.De);
                break;
        }
    }
    return aTexto;
}

// The first rule that holds decides, so narrow rules must stand before broad ones. A rule tests
// either for a node by XPath or for a piece of text. With no match, or no rules, the answer is
// aPadrao.
TkvoStatusResposta ClassificarResposta(const std::string& aXml, std::span<const TkvoRegraStatus> aRegras,
                                       TkvoStatusResposta aPadrao) {
    for (const TkvoRegraStatus& r : aRegras) {
        const bool vale = r.Teste == TkvoTesteStatus::NoExiste ? ExisteNoXml(aXml, r.Valor)
                                                               : rtl::ContainsText(aXml, r.Valor);
        if (vale) return {r.TipoRetorno, r.SituacaoLote};
    }
    return aPadrao;
}

std::string DocumentoPrestadorDoRps(const std::string& aXmlEnvio, const std::string& aSelecaoRps) {
    std::string documento;
    for (const char* elemento : {"Cnpj", "Cpf"}) {
        // The value and not the return is what counts: a Cnpj element that is present but empty
        // leaves documento empty, and the loop goes on to Cpf. aSelecaoRps is put in front of the
        // path and narrows the search to one RPS.
        TryGetXPathValue(aXmlEnvio,
                         aSelecaoRps + R"(//*[local-name()="Prestador"]//*[local-name()=")" + elemento + "\"]",
                         documento);
        if (!documento.empty()) return documento;
    }
    throw EkvoNFSeException(
        "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ ou CPF do Prestador no XML "
        "de envio");
}

// Puts the delimiter before the first Rps, between neighbours and after the last: with "|" and two
// Rps the list reads |, Rps, |, Rps, |. The match is on exact adjacent text, so blanks or line
// breaks between the tags, or prefixed names, leave that place without a delimiter.
std::string DelimitarListaRps(const std::string& aXml, const std::string& aDelimitador) {
    if (aDelimitador.empty()) return aXml;
    std::string xml = rtl::StringReplace(aXml, "<ListaRps><Rps", "<ListaRps>" + aDelimitador + "<Rps", rtl::rfNone);
    // The joints between neighbours need replace-all, while the two ends of the list are replaced
    // once.
    xml = rtl::StringReplace(xml, "</Rps><Rps", "</Rps>" + aDelimitador + "<Rps", rtl::rfReplaceAll);
    return rtl::StringReplace(xml, "</Rps></ListaRps>", "</Rps>" + aDelimitador + "</ListaRps>", rtl::rfNone);
}

void RecusarValoresRepetidos(const std::string& aXml, const std::string& aXPath, const std::string& aMensagem) {
    // Text that does not parse passes without a check here; reporting it is left to other steps.
    if (!IsWellFormedXml(aXml)) return;
    const xml::Document documento(aXml);
    std::vector<std::string> vistos;
    for (const xml::Node& no : documento.SelectNodes(aXPath)) {
        // Values are compared as exact text, without trimming: "1" and "01" count as different,
        // while two empty nodes count as a repeat.
        const std::string valor = no.Text();
        if (std::find(vistos.begin(), vistos.end(), valor) != vistos.end()) throw EkvoNFSeException(aMensagem);
        vistos.push_back(valor);
    }
}

std::string TkvoEnviarSincronoSemRpsRepetido::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    std::string xml = ValidarLoteEnvio(Visitor, Xml);
    // Runs on the validated XML before any escaping, because once the tags have become entities
    // the XPath would find no element and let repeats through. Only Numero is compared, so two RPS
    // with the same number are refused even if their series differ.
    RecusarValoresRepetidos(xml,
                            R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"])"
                            R"(/*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]/*[local-name()="Numero"])",
                            "O XML de Envio possui mais de um RPS com o mesmo número informado.");
    if (Visitor.ConfiguracoesWebService().EscaparXml()) xml = TkvoCustomNFSe::EscapeXml(xml);
    // The template comes last, so the envelope around the request is not escaped with it.
    return AplicarTemplateWSDL(Visitor, xml);
}

// ---- the batch-signing family ----------------------------------------------------------------

bool EhDocumentoDeLote(const std::string& aRaiz) {
    // Compared without regard to case against the local name of the root, so callers must strip a
    // prefix first, as RegerarIdsRps does with LocalName.
    static constexpr const char* kLotes[] = {"EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio",
                                             "SubstituirNfseEnvio", "RecepcionarLoteRps",
                                             "RecepcionarLoteDpsSincronoEnvio", "RecepcionarLoteDpsEnvio"};
    return std::any_of(std::begin(kLotes), std::end(kLotes), [&](const char* n) { return rtl::SameText(aRaiz, n); });
}

// Writes an Id on each target from the number found at the same position. aNumeroPorPosicao is an
// XPath with one %d for that position, since only the first occurrence is filled in. An existing
// Id is overwritten: number " 15 " gives "RPS_15".
void AtribuirIdsPorPosicao(xml::Document& aDocumento, const std::string& aAlvos,
                           const std::string& aNumeroPorPosicao, const std::string& aIdTag,
                           bool aManterSemNumero) {
    const xml::NodeList selecionados = aDocumento.SelectNodes(aAlvos);
    const std::vector<xml::Node> numeros =
        NosPorPosicao(aDocumento, aNumeroPorPosicao, selecionados.Count(), [&](int i) {
            return rtl::StringReplace(aNumeroPorPosicao, "%d", std::to_string(i), rtl::rfNone);
        });
    for (int i = 0; i < selecionados.Count(); ++i) {
        const xml::Node& numero = numeros[static_cast<size_t>(i)];
        // An element without a child node counts as having no number. Its target then keeps its Id
        // if aManterSemNumero is set, and otherwise gets an empty one.
        const bool temNumero = numero && numero.FirstChild();
        if (!temNumero && aManterSemNumero) continue;
        selecionados.Item(i).SetAttribute(aIdTag, temNumero ? "RPS_" + rtl::Trim(numero.FirstChild().Text()) : "");
    }
}

std::string RegerarIdsRps(const std::string& aXml, const std::string& aIdTag) {
    xml::Document documento(aXml);
    const std::string raiz = documento.DocumentElement().LocalName();
    if (EhDocumentoDeLote(raiz)) {
        // The parentheses make the position count over the whole document and not within each
        // parent. The filter keeps only an Rps that directly holds InfDeclaracaoPrestacaoServico,
        // so the inner Rps with the identification does not shift the numbering.
        AtribuirIdsPorPosicao(documento, R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])",
                              R"((//*[local-name()="Rps"][*[local-name()="InfDeclaracaoPrestacaoServico"]])[%d])"
                              R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero"])",
                              aIdTag);
    } else if (rtl::SameText(raiz, "EnvioDadosComplementares")) {
        AtribuirIdsPorPosicao(documento, R"(//*[local-name()="InfRPSComplementar"])",
                              R"((//*[local-name()="RPSComplementar"])[%d])"
                              R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero"])",
                              aIdTag);
    } else {
        // Any other root gets its text back untouched, without passing through the parser's
        // output.
        return aXml;
    }
    return GetRootElementXml(documento.Xml());
}

// Gives the first element named aElementoLote the Id "L1", replacing one that is there. Without
// such an element the text comes back unchanged, so a caller that needs the Id must check for the
// element itself, as AssinarXmlEnvioLoteRps does.
std::string IncluirIdLoteRps(const std::string& aXml, const std::string& aIdTag, const std::string& aElementoLote) {
    xml::Document documento(aXml);
    xml::Node lote = documento.SelectSingleNode("//*[local-name()=\"" + aElementoLote + "\"]");
    if (!lote) return aXml;
    lote.SetAttribute(aIdTag, "L1");
    return GetRootElementXml(documento.Xml());
}

// Corrects the XML, then signs the RPS, then the batch, as the city's two signature flags ask;
// with both off the corrected XML comes back unsigned. The order is binding: a change after
// signing breaks the digest, and the batch signature covers the RPS signatures inside it.
std::string TkvoAssinaturaLoteFamilia::AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, std::string aXml) {
    const TkvoConfigAssinaturaLote cfg = ConfigAssinatura();
    const TConfiguracoesWebService& ws = Visitor.ConfiguracoesWebService();
    const std::string& idTag = ws.IdTag();

    // Runs the collection's own CorrigirXml command, so a provider that replaces that command also
    // changes what gets signed here.
    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", aXml);
    corrigir.Execute(&Visitor);
    aXml = TratarValorXml(CompactXmlText(corrigir.Response()),
                          cfg.RemoverAcentosDoMotor ? Visitor.RemoverAcentos() : cfg.RemoverAcentos);

    if (ws.GerarAssinaturaRps()) {
        // New Ids must be in place before the signatures are made, because each signature refers
        // to its element by Id.
        if (ws.IdRpsAutomatico() && cfg.RegerarIdsRps) aXml = cfg.RegerarIds(aXml, idTag);
        xml::Document documento(aXml);
        std::string().swap(aXml);  // the document holds it while it is signed
        // The Ids are copied out as text before signing starts to change the document they were
        // selected from.
        std::vector<std::string> ids;
        for (const xml::Node& id : documento.SelectNodes(cfg.ComandoIdRps)) ids.push_back(id.Text());
        // The city asked for the RPS signatures: a document without them never goes out.
        if (ids.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
        AssinarCada(Visitor, documento, cfg.ElementoRps, ids);
        aXml = documento.Xml();
    }
    if (ws.GerarAssinaturaXml()) {
        // Stays empty when the city uses no batch Id; Assinar then gets an empty reference and has
        // only the element name to go by.
        std::string idLote;
        const std::string lote = cfg.ElementoLote;
        const std::string xpathLote = "//*[local-name()=\"" + lote + "\"]";
        if (ws.UsarIdLoteRps()) {
            // An Id already on the batch is used as it stands; "L1" is written only when it is
            // missing or empty.
            TryGetXPathValue(aXml, xpathLote + "/@" + idTag, idLote);
            if (idLote.empty()) {
                if (!ExisteNoXml(aXml, xpathLote)) {
                    // Reached only for a document without the batch element: if the configuration
                    // allows it and an RPS is there, that RPS is signed instead of the batch.
                    if (cfg.RpsSemLote && ExisteNoXml(aXml, "//*[local-name()=\"" + std::string(cfg.ElementoRps) + "\"]"))
                        return AssinarRpsSemLote(Visitor, aXml, cfg);
                    throw EkvoNFSeSignatureException("Não foi possível localizar a tag do lote (" + lote + ") no XML");
                }
                aXml = IncluirIdLoteRps(aXml, idTag, lote);
                idLote = "L1";
            }
        }
        aXml = Assinar(Visitor, aXml, lote, idLote);
    }
    return aXml;
}

std::string TkvoAssinaturaLoteFamilia::AssinarRpsSemLote(TkvoCustomNFSe& Visitor, const std::string& aXml,
                                                         const TkvoConfigAssinaturaLote& aCfg) {
    // Signs the first RPS that has an Id, for documents with no batch around it. Without an Id
    // there is nothing to refer to, so it raises an error. For Id "RPS_7" the search below looks
    // for a Reference whose URI is "#RPS_7".
    const std::string& idTag = Visitor.ConfiguracoesWebService().IdTag();
    std::string id;
    TryGetXPathValue(aXml, "//*[local-name()=\"" + std::string(aCfg.ElementoRps) + "\"]/@" + idTag, id);
    if (id.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    // A second signature of the same RPS would leave its element with two, which no schema of
    // the layout admits: the one the RPS step made stands.
    if (ExisteNoXml(aXml, "//*[local-name()=\"Reference\"][@URI=" + xml::XPathLiteral("#" + id) + "]")) return aXml;
    return Assinar(Visitor, aXml, aCfg.ElementoRps, id);
}

void TkvoAssinaturaLoteFamilia::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // Read outside the try, so an error raised while loading the parameter keeps its own type;
    // failures of the signing itself leave as EkvoNFSeSignatureException.
    const std::string xml = Parametros().LoadParam("XML", true, "");
    try {
        SetResponse(AssinarXmlEnvioLoteRps(engine, xml));
    } catch (const EkvoNFSeSignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(std::string(e.what()));
    }
}

// ---- request templates ---------------------------------------------------------------------

std::string FragmentoCpfCnpj(TkvoCustomNFSe& aVisitor, const std::string& aDocumento) {
    // Only the length decides: 14 characters take the CNPJ template and any other length the CPF
    // one. The document must therefore come without punctuation, since a formatted CNPJ has 18
    // characters.
    return PreencherModelo(aVisitor, aDocumento.size() == 14 ? "Cnpj.xml" : "Cpf.xml", {XmlEscape(aDocumento)});
}

// ---- provider settings -----------------------------------------------------------------------

std::string LerConfigProvedor(TkvoCustomNFSe& aVisitor, const std::string& aColecao, const std::string& aChave,
                              const std::string& aPadrao) {
    // Both files are read with the host's "custom." file beside each, key by key.
    const std::string locais = aVisitor.ArquivoLocais();
    if (rtl::FileExists(locais)) {
        rtl::TMemIniFile cidades;
        LoadCitiesIni(cidades, locais);
        const std::string secao = ResolveCitySection(aVisitor.Cidade(), cidades, aVisitor.Ambiente());
        // Tests that the key exists and not that it has a value, so a key left empty for the city
        // still wins over the provider's setting.
        if (cidades.ValueExists(secao, aChave)) return cidades.ReadString(secao, aChave, aPadrao);
    }
    // The provider file is expected in the same folder as the cities file.
    const std::string arquivo = rtl::ExtractFilePath(locais) + kArquivoProvedores;
    rtl::TMemIniFile provedores;
    if (rtl::FileExists(arquivo)) provedores.SetText(TkvoGovUtils().LoadFromFileShared(arquivo));
    // Runs even when the provider file does not exist, so settings in the host's file alone can
    // still supply the key; aPadrao is the last resort.
    MergeCustomSettings(provedores, arquivo);
    return provedores.ReadString(aColecao, aChave, aPadrao);
}

std::string ExtraDoComando(const TkvoCollectionItem& aComando, const std::string& aChave) {
    return GetExtraParam(aComando.Parametros().GetParametroByName("Extras"), aChave, false);
}

// Escapes only ampersands that do not start a reference: "A & B &amp; C" becomes "A &amp; B &amp;
// C". Running it again changes nothing, because what it writes is itself recognised as a
// reference.
std::string EscaparEComercialAvulso(const std::string& aTexto) {
    // Reads ahead from the ampersand for a name, "#" with decimal digits or "#x" with hex digits,
    // closed by a semicolon. At least one character is needed, so "&#;" and "&#x;" are escaped.
    // Names are not checked against a list: "&abc;" stays as it is.
    const auto ehReferencia = [&](std::size_t aInicio) {
        std::size_t j = aInicio + 1;
        const auto digitos = [&](auto aEhDigito) {
            const std::size_t inicio = j;
            while (j < aTexto.size() && aEhDigito(static_cast<unsigned char>(aTexto[j]))) ++j;
            return j > inicio;
        };
        bool nome;
        if (j < aTexto.size() && aTexto[j] == '#') {
            ++j;
            const bool hex = j < aTexto.size() && (aTexto[j] == 'x' || aTexto[j] == 'X');
            if (hex) ++j;
            nome = hex ? digitos([](unsigned char c) { return std::isxdigit(c) != 0; })
                       : digitos([](unsigned char c) { return std::isdigit(c) != 0; });
        } else {
            nome = digitos([](unsigned char c) { return std::isalnum(c) != 0; });
        }
        return nome && j < aTexto.size() && aTexto[j] == ';';
    };
    std::string saida;
    saida.reserve(aTexto.size());
    for (std::size_t i = 0; i < aTexto.size(); ++i) {
        if (aTexto[i] == '&' && !ehReferencia(i))
            saida += "&amp;";
        else
            saida += aTexto[i];
    }
    return saida;
}

// ---- credentials in requests -------------------------------------------------------------------

namespace {

// Turns a zero-based index into the one-based placeholder: 0 gives "***1***".
std::string Substituto(std::size_t aIndice) { return "***" + std::to_string(aIndice + 1) + "***"; }

bool CaractereDeNome(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// The qualified name of the tag that starts at aInicio ('<' or "</").
std::string NomeDaTag(const std::string& aXml, std::size_t aInicio) {
    // Callers pass the index just past the opening bracket or slash. At a declaration, a comment
    // or a closing tag the first character belongs to no name, so the result is empty and the scan
    // moves on.
    std::size_t fim = aInicio;
    while (fim < aXml.size() && CaractereDeNome(aXml[fim])) ++fim;
    return aXml.substr(aInicio, fim - aInicio);
}

std::string NomeLocal(const std::string& aNome) {
    // Cuts at the last colon: "tns:Login" gives "Login", and a name without a prefix is returned
    // whole.
    const std::size_t doisPontos = aNome.rfind(':');
    return doisPontos == std::string::npos ? aNome : aNome.substr(doisPontos + 1);
}

std::string BlocoCredenciais(std::span<const TkvoCredencial> aCredenciais, TkvoSegredosRequisicao& aSegredos) {
    std::string bloco;
    for (const TkvoCredencial& c : aCredenciais) {
        // A secret enters the text only as its placeholder and is escaped later by Revelar; other
        // values are escaped here. Tags are written as given, so they must be valid element names.
        const std::string valor = c.Segredo ? aSegredos.Registrar(c.Valor) : XmlEscape(c.Valor);
        bloco += "<" + c.Tag + ">" + valor + "</" + c.Tag + ">";
    }
    return bloco;
}

}  // namespace

// Returns the placeholder for a value, storing it on first sight: "x", "y", "x" give 1, 2 and 1.
// The number is the position in FValores, so entries must not be removed or reordered while a text
// with placeholders is still in use. The value is kept raw.
std::string TkvoSegredosRequisicao::Registrar(const std::string& aValor) {
    const auto achado = std::find(FValores.begin(), FValores.end(), aValor);
    if (achado != FValores.end()) return Substituto(static_cast<std::size_t>(achado - FValores.begin()));
    FValores.push_back(aValor);
    return Substituto(FValores.size() - 1);
}

// Values are escaped as they are put in, so neither the caller of Registrar nor the one of Revelar
// should escape them. The result holds the real credentials; text for display goes through
// Mascarar instead.
std::string TkvoSegredosRequisicao::Revelar(const std::string& aTexto) const {
    std::string texto = aTexto;
    // From the last one, so "***1***" never matches inside "***11***".
    for (std::size_t i = FValores.size(); i-- > 0;)
        texto = rtl::StringReplace(texto, Substituto(i), XmlEscape(FValores[i]), rtl::rfReplaceAll);
    return texto;
}

std::string TkvoSegredosRequisicao::Mascarar(const std::string& aTexto) const {
    std::string texto = aTexto;
    // Longer values first, so a value that holds another is masked whole.
    std::vector<std::string> valores = FValores;
    // Sorts a copy, because the order of FValores fixes the placeholder numbers.
    std::sort(valores.begin(), valores.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& v : valores) {
        if (v.empty()) continue;
        // The escaped form goes first: for the value "&", replacing the raw form first would turn
        // "&amp;" into "***amp;" and leave a remnant behind.
        texto = rtl::StringReplace(texto, XmlEscape(v), "***", rtl::rfReplaceAll);
        texto = rtl::StringReplace(texto, v, "***", rtl::rfReplaceAll);
    }
    return texto;
}

// Puts the credential block before, at the start of or after the first element whose local name is
// aTag, compared with case. It works on the text and not on a parsed document, so what surrounds
// the insertion keeps its exact form. If the tag is missing or its element is not closed, it
// raises an error and nothing is returned without credentials.
std::string IncluirCredenciais(const std::string& aXml, const std::string& aTag, TkvoPosicaoCredenciais aPosicao,
                               std::span<const TkvoCredencial> aCredenciais, TkvoSegredosRequisicao& aSegredos) {
    for (std::size_t abre = aXml.find('<'); abre != std::string::npos; abre = aXml.find('<', abre + 1)) {
        const std::string nome = NomeDaTag(aXml, abre + 1);
        if (nome.empty() || NomeLocal(nome) != aTag) continue;
        const std::size_t fimAbertura = aXml.find('>', abre);
        if (fimAbertura == std::string::npos) break;
        // Built only once the tag is found, so a failed search registers no secret.
        const std::string bloco = BlocoCredenciais(aCredenciais, aSegredos);
        if (aPosicao == TkvoPosicaoCredenciais::AntesDe) return aXml.substr(0, abre) + bloco + aXml.substr(abre);
        const bool vazio = aXml[fimAbertura - 1] == '/';
        // A self-closing element has no inside, so it is opened up: its slash is dropped and a
        // closing tag with the same qualified name follows the block.
        if (aPosicao == TkvoPosicaoCredenciais::NoInicioDe) {
            if (vazio)
                return aXml.substr(0, fimAbertura - 1) + ">" + bloco + "</" + nome + ">" + aXml.substr(fimAbertura + 1);
            return aXml.substr(0, fimAbertura + 1) + bloco + aXml.substr(fimAbertura + 1);
        }
        // From here on the block goes after the element; a self-closing one ends at its own
        // bracket.
        if (vazio) return aXml.substr(0, fimAbertura + 1) + bloco + aXml.substr(fimAbertura + 1);
        // The closing tag of this element: nested elements of the same name counted.
        int profundidade = 1;
        for (std::size_t t = aXml.find('<', fimAbertura); t != std::string::npos; t = aXml.find('<', t + 1)) {
            const bool fecha = t + 1 < aXml.size() && aXml[t + 1] == '/';
            // Compares the qualified name, so the same local name under another prefix does not
            // affect the depth.
            if (NomeDaTag(aXml, t + (fecha ? 2 : 1)) != nome) continue;
            const std::size_t fimTag = aXml.find('>', t);
            if (fimTag == std::string::npos) break;
            if (fecha) {
                if (--profundidade == 0) return aXml.substr(0, fimTag + 1) + bloco + aXml.substr(fimTag + 1);
            } else if (aXml[fimTag - 1] != '/') {
                ++profundidade;
            }
        }
        // The first matching element has no end, so the search stops here and falls through to the
        // error.
        break;
    }
    throw EkvoNFSeException("Não foi possível incluir as credenciais na requisição: a tag " + aTag +
                            " não foi encontrada.");
}

std::string IncluirCredenciais(const std::string& aNomeTemplate, const std::string& aTemplate,
                               std::span<const TkvoCredencial> aCredenciais, TkvoSegredosRequisicao& aSegredos) {
    // Values fill the template by position, so the credentials must come in the order of its
    // slots; their Tag is not used in this form.
    std::vector<std::string> valores;
    for (const TkvoCredencial& c : aCredenciais)
        valores.push_back(c.Segredo ? aSegredos.Registrar(c.Valor) : XmlEscape(c.Valor));
    return FillTemplateFile(aNomeTemplate, aTemplate, valores);
}

// ---- named markers -------------------------------------------------------------------------------

std::string PreencherMarcadores(const std::string& aRequisicao,
                                const std::function<std::string(const std::string&)>& aValor) {
    // Replaces names between two or three hashes: "##Token##" and "###Token###" both ask aValor
    // for "Token" and take its escaped value. Inserted text is not scanned again, so a value that
    // looks like a marker stays literal. A marker without a value raises an error, so no request
    // leaves here with a gap.
    std::string saida;
    std::size_t i = 0;
    while (i < aRequisicao.size()) {
        const std::size_t marca = aRequisicao.find("##", i);
        if (marca == std::string::npos) break;
        // Three hashes are tried first; read as two, the third would be taken for the start of the
        // name and end it at once.
        const std::size_t hashes = aRequisicao.compare(marca, 3, "###") == 0 ? 3 : 2;
        std::size_t fim = marca + hashes;
        while (fim < aRequisicao.size() &&
               ((aRequisicao[fim] >= 'A' && aRequisicao[fim] <= 'Z') || (aRequisicao[fim] >= 'a' && aRequisicao[fim] <= 'z') ||
                (aRequisicao[fim] >= '0' && aRequisicao[fim] <= '9') || aRequisicao[fim] == '_'))
            ++fim;
        const std::string nome = aRequisicao.substr(marca + hashes, fim - marca - hashes);
        const std::string fecho(hashes, '#');
        // The closing run must be as long as the opening one. On a mismatch the scan advances a
        // single character, so a real marker that begins at the next hash is still found.
        if (nome.empty() || aRequisicao.compare(fim, hashes, fecho) != 0) {
            // Not a marker: the first "#" is plain text.
            saida += aRequisicao.substr(i, marca + 1 - i);
            i = marca + 1;
            continue;
        }
        const std::string valor = aValor(nome);
        if (valor.empty())
            throw EkvoNFSeException("O marcador " + fecho + nome + fecho +
                                    " da requisição não possui valor configurado para a cidade nem para o provedor.");
        saida += aRequisicao.substr(i, marca - i) + XmlEscape(valor);
        i = fim + hashes;
    }
    if (i < aRequisicao.size()) saida += aRequisicao.substr(i);
    return saida;
}

std::string PreencherMarcadores(TkvoCustomNFSe& aVisitor, const std::string& aColecao,
                                const std::string& aRequisicao) {
    // Binds the markers to LerConfigProvedor with an empty default, so a name unknown to both city
    // and provider ends in the error above.
    return PreencherMarcadores(aRequisicao, [&](const std::string& aNome) {
        return LerConfigProvedor(aVisitor, aColecao, aNome, "");
    });
}

// ---- municipality code ---------------------------------------------------------------------------

std::string CodigoMunicipio(TkvoCustomNFSe& aVisitor, const std::string& aParametro, const std::string& aExtras) {
    // A blank parameter counts as absent; only then is the code worked out from the city and the
    // extras.
    const std::string codigo = rtl::Trim(aParametro);
    return codigo.empty() ? CodigoMunicipioDaCidade(aVisitor, aExtras) : codigo;
}

TkvoDadosCancelamento LerDadosCancelamento(TkvoCancelarNFSeAbrasf22& aComando, TkvoCustomNFSe& aVisitor) {
    TkvoParams& parametros = aComando.Parametros();
    TkvoDadosCancelamento dados;
    // Extras are read first because the municipality lookup below needs them.
    dados.Extras = parametros.LoadParam("Extras", false, "");
    dados.Numero = parametros.LoadParam("NumeroNFSe", true, "");
    dados.Municipio = CodigoMunicipio(aVisitor, parametros.LoadParam("CodigoMunicipioIBGE", false, ""), dados.Extras);
    dados.Codigo = parametros.LoadParam("CodigoCancelamento", true, "");
    // "0" stands for no choice and is replaced by the command's default code. Blanks around it are
    // ignored, but "00" would be sent as it is.
    if (rtl::Trim(dados.Codigo) == "0") dados.Codigo = aComando.CodigoCancelamentoPadrao();
    return dados;
}

// ---- URL path segments ---------------------------------------------------------------------------

std::string SegmentoUrl(const std::string& aValor) {
    // These values would change the address instead of filling one segment: a slash adds a level,
    // "?" or "#" ends the path, and dots can climb out of it. The test covers ".." anywhere, so
    // "a..b" is refused too.
    const bool recusado = aValor.empty() || aValor == "." || aValor.find_first_of("/?#\\") != std::string::npos ||
                          aValor.find("..") != std::string::npos;
    if (recusado)
        throw EkvoNFSeException("O valor \"" + aValor + "\" não pode ser usado como parte do endereço do serviço.");
    // The form encoding keeps "\" (refused above) and writes a blank as "+", which a path
    // reads as a plus sign; a literal "+" is already "%2b".
    return rtl::StringReplace(UrlEncode(aValor), "+", "%20", rtl::rfReplaceAll);
}

// ---- request templates -----------------------------------------------------------------------

std::string PreencherModelo(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores,
                            rtl::TemplateValues aQuantos) {
    // The template is compressed before the values go in, so that step cannot alter blanks inside
    // them. Values are passed on as given; the callers in this toolkit escape them first.
    return FillTemplateFile(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)), aValores, aQuantos);
}

std::string FragmentoCpfCnpj(TkvoCustomNFSe& aVisitor) { return FragmentoCpfCnpj(aVisitor, aVisitor.CNPJ()); }

// ---- parameters and the substitution document -------------------------------------------------

std::string ValorArmazenado(const TkvoParams& aParametros, const std::string& aNome) {
    // Returns the first entry with that name, ignoring case and blanks around the stored name. The
    // value is everything after the first equals sign, untrimmed: "XML = a=b" gives " a=b". An
    // absent entry and an empty one both return empty text.
    for (int i = 0; i < aParametros.Count(); ++i) {
        const std::string& linha = aParametros.GetItem(i);
        const auto igual = linha.find('=');
        if (igual != std::string::npos && rtl::SameText(rtl::Trim(linha.substr(0, igual)), aNome))
            return linha.substr(igual + 1);
    }
    return {};
}

// Returns the XML of the one RPS that aXPath selects. None, more than one, or one without text
// each raise an error of their own, so a caller never goes on with an arbitrary pick.
std::string RpsUnicoDaSubstituicao(const std::string& aXml, const char* aXPath) {
    TkvoXPath documento;
    documento.SetXml(aXml);
    if (!documento.SelectNodes(aXPath))
        throw EkvoNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
    if (documento.SelectedNodes().Count() > 1)
        throw EkvoNFSeXmlInvalidoServico("Não é permitido mais de um RPS no XML de substituição");
    std::string rps = documento.SelectedNodes().Item(0).Xml();
    if (rtl::Trim(rps).empty()) throw EkvoNFSeXmlInvalidoServico("XML de substituição está vazio");
    return rps;
}

// Fills and runs the engine's SubstituirNFSe command and returns that same command, so the caller
// can read its response. Without aExtras the parameter is not written; an empty text, by contrast,
// sets it to empty.
TkvoCollectionItem& ExecutarSubstituicao(TkvoCustomNFSe& aEngine, const std::string& aXml, const std::string& aNumero,
                                         const std::optional<std::string>& aExtras) {
    TkvoCollectionItem& substituir = aEngine.Comando("SubstituirNFSe");
    substituir.Parametros().SetParametroByName("XML", aXml);
    substituir.Parametros().SetParametroByName("NumeroNFSe", aNumero);
    if (aExtras) substituir.Parametros().SetParametroByName("Extras", *aExtras);
    substituir.Execute(&aEngine);
    return substituir;
}

std::string AssinarRpsDaSubstituicao(TkvoCustomNFSe& aVisitor, const std::string& aXml, const std::string& aPrefixoId) {
    static constexpr const char* kElemento = "InfDeclaracaoPrestacaoServico";
    std::string xml = aXml;
    std::string id;
    {
        xml::Document documento(xml);
        xml::Node rps = documento.SelectSingleNode(R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])");
        if (!rps) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
        // The lower-case attribute is only a fallback, and its value then serves as the reference.
        // An Id that is already there leaves the text exactly as it came in.
        id = rps.HasAttribute("Id") ? rps.GetAttribute("Id") : rps.GetAttribute("id");
        if (id.empty()) {
            const xml::Node identificacao =
                documento.SelectSingleNode(R"(//*[local-name()="Rps"][1]//*[local-name()="IdentificacaoRps"])");
            // Builds the Id from the child elements of the identification: 5, A and 1 with prefix
            // "R" give "R5_A_1". Text nodes between them are passed over, so indentation does not
            // get into the Id.
            for (xml::Node filho = identificacao ? identificacao.FirstChild() : xml::Node(); filho;
                 filho = filho.NextSibling())
                if (filho.NodeType() == xml::NodeKind::Element) id += (id.empty() ? "" : "_") + rtl::Trim(filho.Text());
            if (id.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
            id = aPrefixoId + id;
            rps.SetAttribute("Id", id);
            // Taken back from the document only here, because the new attribute exists only there
            // until then.
            xml = documento.Xml();
        }
    }
    const auto assinador = TkvoCollectionItem::Create<TkvoXMLNodeSigner>();
    // The RPS must be signed first: the signature of SubstituicaoNfse encloses it, and a later
    // change inside would break that outer digest.
    xml = assinador->Assinar(aVisitor, xml, kElemento, id);
    return assinador->Assinar(aVisitor, xml, "SubstituicaoNfse", "S1");
}

bool ExtraInformado(const std::string& aExtras, const std::string& aNome) {
    // An entry of its own appended last: the first entry of a name wins, so the marker comes
    // back only when the text has no entry of that name.
    static constexpr const char* kAusente = "#kvo-ausente#";
    // An entry that is present but empty counts as given: "Nome=" yields empty text, which is not
    // the marker.
    return GetExtraParam(aExtras + ";" + aNome + "=" + kAusente, aNome) != kAusente;
}

std::string ConsultarPorRpsComExtras(TkvoCustomNFSe& aEngine, const TkvoParams& aParametros) {
    TkvoCollectionItem& consulta = aEngine.Comando("ConsultarNFSePorRPS");
    // Writes the four parameters in any case, absent ones as empty text, so no value left from an
    // earlier call takes part in this query.
    for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"})
        consulta.Parametros().SetParametroByName(nome, aParametros.LoadParam(nome, false, ""));
    consulta.Execute(&aEngine);
    return consulta.Response();
}

std::string TokenDaResposta(const std::string& aResposta, const std::string& aTag) {
    // Unescaped before trimming, so blanks written as character references are removed as well.
    const std::string token = rtl::Trim(XmlUnescape(ExtractTagValue(aTag, aResposta)));
    if (!token.empty()) return token;
    // Without a token the service's fault text goes into the error; if that is missing too, the
    // message names the tag that was expected.
    const std::string falha = rtl::Trim(XmlUnescape(ExtractTagValue("faultstring", aResposta)));
    throw EkvoNFSeException("Não foi possível obter o token de acesso: " +
                            (falha.empty() ? "a resposta do serviço de token não contém " + aTag + "." : falha));
}

}  // namespace kvo
