// What provider collections share so that each reads as its base table plus data and a few
// hooks: command tables (alias, class, replace or add), refusal commands declared in one line,
// ordered text clean-ups, answer status tables, the batch-signing family driven by one settings
// struct, the delimiter of generated RPS lists, the provider settings file, and the request
// builders: credentials kept out of the logs, named setting markers, the municipality code and
// URL path segments.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/kvoCollection.h"
#include "engine/kvoNFSeAbrasf.h"
#include "foundation/kvoNFSeException.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"

namespace kvo {

// ---- command tables --------------------------------------------------------------------------

// Replace: an inherited command under the alias is freed and the new one goes to the end (a
// new alias is simply added). Add: the alias must be new; one in use raises.
enum class TkvoModoRegistro { Substituir, Adicionar };

struct TkvoLinhaComando {
    const char* Alias;
    std::unique_ptr<TkvoCollectionItem> (*Criar)();
    TkvoModoRegistro Modo;
};

template <class T>
std::unique_ptr<TkvoCollectionItem> CriarComando() {
    return TkvoCollectionItem::Create<T>();
}

template <class T>
constexpr TkvoLinhaComando Substitui(const char* aAlias) {
    return {aAlias, &CriarComando<T>, TkvoModoRegistro::Substituir};
}
template <class T>
constexpr TkvoLinhaComando Adiciona(const char* aAlias) {
    return {aAlias, &CriarComando<T>, TkvoModoRegistro::Adicionar};
}

// Registers the rows in order over what the collection already holds.
void RegistrarTabela(TkvoCollection& aColecao, std::span<const TkvoLinhaComando> aLinhas);

// ---- refusals ----------------------------------------------------------------------------------

// A message as a template argument, so a refusal reads as one declaration.
template <std::size_t N>
struct TkvoTexto {
    char Valor[N];
    constexpr TkvoTexto(const char (&aTexto)[N]) { std::copy_n(aTexto, N, Valor); }
};

// The Recusa argument of TkvoRecusaAoMontar / TkvoRecusaAoExecutar for exception E with text M.
template <class E, TkvoTexto M>
struct TkvoRecusa {
    static E Excecao() { return E(std::string(M.Valor)); }
};

// ---- answer clean-up -------------------------------------------------------------------------

enum class TkvoTipoLimpeza {
    Substituir,                // every De by Para, letter case significant
    SubstituirIgnorandoCaixa,  // every De by Para, letter case ignored
    Remover,                   // every De removed
    RemoverIgnorandoCaixa,
    DesfazerEntidades,         // XmlUnescape of the whole text
    // Every CDATA section that opens an element named De ("<De><![CDATA[") is undone, both
    // markers removed: its content becomes the element's markup, or its escaped text when it is
    // no XML, so the text stays well-formed either way.
    AbrirCData,
};

struct TkvoLimpeza {
    TkvoTipoLimpeza Tipo;
    const char* De = "";
    const char* Para = "";
};

// aTexto with each clean-up applied, in list order.
std::string AplicarLimpezas(std::string aTexto, std::span<const TkvoLimpeza> aLimpezas);

// ---- answer status -----------------------------------------------------------------------------

enum class TkvoTesteStatus {
    NoExiste,               // Valor is an XPath that selects a node
    ContemTextoSemCaixa,    // the text holds Valor, letter case ignored
};

struct TkvoRegraStatus {
    TkvoTesteStatus Teste;
    const char* Valor;
    const char* TipoRetorno;
    const char* SituacaoLote;
};

struct TkvoStatusResposta {
    std::string TipoRetorno;
    std::string SituacaoLote;
};

// The first rule that holds for aXml gives the status; none gives aPadrao.
TkvoStatusResposta ClassificarResposta(const std::string& aXml, std::span<const TkvoRegraStatus> aRegras,
                                       TkvoStatusResposta aPadrao = {"undefined", "1"});

// ---- generated batches -----------------------------------------------------------------------

// aDelimitador put after the opening ListaRps tag, between every two RPS and before the closing
// ListaRps tag: plain text replacements on the text as generated ("<ListaRps><Rps" once,
// every "</Rps><Rps", "</Rps></ListaRps>" once), so the Rps element inside each declaration is
// left alone. An empty delimiter leaves the text unchanged.
std::string DelimitarListaRps(const std::string& aXml, const std::string& aDelimitador);

// The provider's document of the RPS aSelecaoRps selects in the batch aXmlEnvio, for naming
// its print pointer file: the text of a Cnpj below its Prestador, else of a Cpf. Neither raises
// EkvoNFSeException: the send cannot name the RPS's pointer file.
std::string DocumentoPrestadorDoRps(const std::string& aXmlEnvio, const std::string& aSelecaoRps);

// The unified generation of providers that only take synchronous batches: with Extras holding
// "EnvioSincrono=true" (letter case ignored, anywhere in the text) the ABRASF 2.x generation,
// with the delimiter rule above; otherwise RecusaAssincrona.
template <class Recusa>
class TkvoGerarXMLSomenteSincrono : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

// ---- synchronous sends -----------------------------------------------------------------------

// The node texts aXPath selects, in document order; raises EkvoNFSeException with aMensagem when
// one repeats an earlier one (exact text).
void RecusarValoresRepetidos(const std::string& aXml, const std::string& aXPath, const std::string& aMensagem);

// The synchronous send of the batch-only providers: the base preparation with the duplicate
// RPS number refused before anything is posted.
class TkvoEnviarSincronoSemRpsRepetido : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// The batch send of the providers whose synchronous operation is the batch alone: a one-RPS
// GerarNfseEnvio document (a city whose OperacaoEnvioSincrono is "GerarNfse") would go out
// under the batch operation, which no service reads so; it is refused before anything is
// built or posted.
template <class Base>
class TkvoEnvioSomenteLoteSincrono : public Base {
public:
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

// ---- the batch-signing family ----------------------------------------------------------------

// Rewrites the IdTag attribute of every RPS element of a batch or generation document as
// "RPS_" + its number (empty without one); a document of another kind comes back unchanged.
std::string RegerarIdsRps(const std::string& aXml, const std::string& aIdTag);
// Whether aRaiz (a root's local name, any case) is one of the batch or generation documents
// whose RPS the family rewrites.
bool EhDocumentoDeLote(const std::string& aRaiz);
// In aDocumento, sets aIdTag of the i-th aAlvos element to "RPS_" + the text the pattern
// aNumeroPorPosicao (one "%d") selects for position i, in one pass (NosPorPosicao). Without a
// number the Id is emptied, or kept when aManterSemNumero.
void AtribuirIdsPorPosicao(xml::Document& aDocumento, const std::string& aAlvos,
                           const std::string& aNumeroPorPosicao, const std::string& aIdTag,
                           bool aManterSemNumero = false);

// What one member of the family passes to the signer. The transforms and the key data are those
// of the city's signature template ("signature_info.xml"), which the engine's signer fills in.
struct TkvoConfigAssinaturaLote {
    // Local name of each RPS's signed element.
    const char* ElementoRps = "InfDeclaracaoPrestacaoServico";
    // XPath of the RPS Ids to sign, in document order.
    const char* ComandoIdRps = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@Id|)"
                               R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@id)";
    bool RemoverAcentos = true;
    // The engine's RemoverAcentos decides instead of RemoverAcentos.
    bool RemoverAcentosDoMotor = false;
    // RPS Ids rewritten as "RPS_" + number when the city asks for automatic Ids.
    bool RegerarIdsRps = true;
    // The rewriting of a layout whose RPS elements have other names.
    std::string (*RegerarIds)(const std::string& aXml, const std::string& aIdTag) = &kvo::RegerarIdsRps;
    // Local name of the batch element, signed under its Id.
    const char* ElementoLote = "LoteRps";
    // A request without the batch element but with one RPS (a substitution): the batch step
    // signs that RPS under its own Id instead of refusing, unless the RPS step already did.
    bool RpsSemLote = false;
};

// The IdTag attribute "L1" on the aElementoLote element, when there is one.
std::string IncluirIdLoteRps(const std::string& aXml, const std::string& aIdTag,
                             const std::string& aElementoLote = "LoteRps");

// "XML" corrected by "CorrigirXml", each RPS signed (Ids rewritten first when asked), then the
// batch signed under its Id (added as "L1" when missing). Every failure raises
// EkvoNFSeSignatureException with its message; the signed text always holds the signatures asked.
class TkvoAssinaturaLoteFamilia : public TkvoAssinarXMLAbrasf22 {
public:
    virtual TkvoConfigAssinaturaLote ConfigAssinatura() const = 0;
    std::string AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, std::string aXml);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    // The batch step of a request of one RPS without the batch element (RpsSemLote).
    std::string AssinarRpsSemLote(TkvoCustomNFSe& Visitor, const std::string& aXml,
                                  const TkvoConfigAssinaturaLote& aCfg);
};

// ---- provider settings -----------------------------------------------------------------------

// The provider settings file shipped beside the city settings file.
inline constexpr const char* kArquivoProvedores = "nfseProvedores.ini";

// The key aChave of the city's section in the city settings file when present there, else of
// the section named after aColecao in the provider settings file, else aPadrao. Each file is
// read with its "custom." file beside it (nfseLocaiscustom.ini, nfseProvedorescustom.ini),
// whose keys win over the shipped ones; a custom provider key never beats a city key.
std::string LerConfigProvedor(TkvoCustomNFSe& aVisitor, const std::string& aColecao, const std::string& aChave,
                              const std::string& aPadrao);

// ---- answer text -------------------------------------------------------------------------------

// The Extras entry aChave of aComando's "Extras" parameter ("" when it has none).
std::string ExtraDoComando(const TkvoCollectionItem& aComando, const std::string& aChave);

// aTexto with every "&" that begins no entity or character reference written "&amp;": the
// repair of answers with bare ampersands that leaves their escaped text as it was.
std::string EscaparEComercialAvulso(const std::string& aTexto);

// ---- credentials in requests -------------------------------------------------------------------

// The secret values of one request. The request text carries a stand-in for each value
// ("***1***", "***2***" …), so the request log and any message about the request keep the
// stand-ins; only the text handed to the transport gets the values back.
class TkvoSegredosRequisicao {
public:
    // The stand-in of aValor (a value registered twice keeps its first stand-in).
    std::string Registrar(const std::string& aValor);
    // aTexto with every stand-in replaced by its value XML-escaped: the text that goes out.
    std::string Revelar(const std::string& aTexto) const;
    // aTexto with every value, as given and XML-escaped, replaced by "***".
    std::string Mascarar(const std::string& aTexto) const;
    void Limpar() { FValores.clear(); }
    bool Vazio() const { return FValores.empty(); }

private:
    std::vector<std::string> FValores;
};

// One element of a credential block: <Tag>Valor</Tag>, the value XML-escaped; a secret value
// goes in as its stand-in.
struct TkvoCredencial {
    std::string Tag;
    std::string Valor;
    bool Segredo = true;
};

enum class TkvoPosicaoCredenciais {
    AntesDe,    // before the opening tag
    NoInicioDe, // as the first children of the element (a self-closing one is opened)
    DepoisDe,   // after the closing tag
};

// aXml with the block of aCredenciais put at aPosicao of the first element whose local name is
// aTag (any prefix), the secret values registered in aSegredos. Insert into the request as it
// is posted (after any escaping of its data part): the stand-ins are revealed escaped once.
// No such element raises EkvoNFSeException: a request never goes out without its credentials.
std::string IncluirCredenciais(const std::string& aXml, const std::string& aTag, TkvoPosicaoCredenciais aPosicao,
                               std::span<const TkvoCredencial> aCredenciais, TkvoSegredosRequisicao& aSegredos);
// The template aTemplate (text of the file aNomeTemplate) with its "%s" filled, in order, by the
// values of aCredenciais (Tag unused) XML-escaped, secret ones as stand-ins; the count is checked
// as FillTemplateFile checks it.
std::string IncluirCredenciais(const std::string& aNomeTemplate, const std::string& aTemplate,
                               std::span<const TkvoCredencial> aCredenciais, TkvoSegredosRequisicao& aSegredos);

// A SOAP command whose request carries the stand-ins of Segredos(): the request log and the
// answer log keep "***"/stand-ins, the post gets the values, and a send failure that quotes a
// value is reported with it masked. Segredos() is emptied at each execution, before the request
// is built.
template <class Base>
class TkvoComSegredos : public Base {
public:
    TkvoSegredosRequisicao& Segredos() { return FSegredos; }

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) override;

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;

private:
    TkvoSegredosRequisicao FSegredos;
};

// ---- named markers -------------------------------------------------------------------------------

// aRequisicao with every "##NAME##" and "###NAME###" (NAME: letters, digits, "_") replaced by
// aValor(NAME) XML-escaped, in one pass. A marker whose value is empty raises EkvoNFSeException
// naming it: a request is never sent with a marker in it.
std::string PreencherMarcadores(const std::string& aRequisicao,
                                const std::function<std::string(const std::string&)>& aValor);
// The same with the setting NAME: the city's key, else the key of aColecao's section in the
// provider settings file (LerConfigProvedor).
std::string PreencherMarcadores(TkvoCustomNFSe& aVisitor, const std::string& aColecao,
                                const std::string& aRequisicao);

// ---- municipality code ---------------------------------------------------------------------------

// aParametro trimmed, else the Extras entry "CodigoMunicipio" trimmed, else the city's IBGE code.
std::string CodigoMunicipio(TkvoCustomNFSe& aVisitor, const std::string& aParametro, const std::string& aExtras);

// The parameters of a 2.x cancellation, read in this order: "Extras", "NumeroNFSe" (required),
// the municipality (CodigoMunicipio of "CodigoMunicipioIBGE"), "CodigoCancelamento" (required;
// "0", blanks ignored, becomes aComando's CodigoCancelamentoPadrao). Values as given, unescaped.
struct TkvoDadosCancelamento {
    std::string Extras;
    std::string Numero;
    std::string Municipio;
    std::string Codigo;
};
TkvoDadosCancelamento LerDadosCancelamento(TkvoCancelarNFSeAbrasf22& aComando, TkvoCustomNFSe& aVisitor);

// ---- URL path segments ---------------------------------------------------------------------------

// aValor percent-encoded as one URL path segment (a blank as "%20"). A value that is empty, ".",
// or holds "/", "?", "#", "\" or ".." would address another resource: it raises
// EkvoNFSeException before anything is sent.
std::string SegmentoUrl(const std::string& aValor);

// ---- request templates -----------------------------------------------------------------------

// The city's template aNome, compacted, with its "%s" filled by aValores in order (the caller
// escapes them); aQuantos as FillTemplateFile takes it.
std::string PreencherModelo(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores,
                            rtl::TemplateValues aQuantos = rtl::TemplateValues::Exact);
// "Cnpj.xml" for an engine document of exactly 14 characters, else "Cpf.xml", filled with the
// document as the engine holds it (escaped, masks kept); the second form for any document.
std::string FragmentoCpfCnpj(TkvoCustomNFSe& aVisitor);
std::string FragmentoCpfCnpj(TkvoCustomNFSe& aVisitor, const std::string& aDocumento);

// aMontar(), a request builder, with any failure raised as EkvoNFSeException carrying its
// message (the family's request error).
template <class F>
std::string MontarRequisicao(F&& aMontar) {
    try {
        return aMontar();
    } catch (const std::exception& e) {
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

// aAssinar(), a signing step, with any other failure raised as EkvoNFSeSignatureException
// carrying its message; a signature failure goes on as it is.
template <class F>
decltype(auto) ComoFalhaDeAssinatura(F&& aAssinar) {
    try {
        return aAssinar();
    } catch (const EkvoNFSeSignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(rtl::ExceptionMessage(e));
    }
}

// ---- parameters and the substitution document -------------------------------------------------

// The value of parameter aNome as the host stored it (the name's letter case and blanks ignored):
// an "XML" parameter is the document itself, never read as a file name. "" when absent.
std::string ValorArmazenado(const TkvoParams& aParametros, const std::string& aNome);
// The one node aXPath selects in the substitution document aXml, as XML. None, more than one or a
// blank one raise EkvoNFSeXmlInvalidoServico with the substitution's messages.
std::string RpsUnicoDaSubstituicao(const std::string& aXml, const char* aXPath);
// The substitution document aXml with its one RPS (InfDeclaracaoPrestacaoServico) signed under
// its Id, then its SubstituicaoNfse under "S1". An RPS without an Id gets aPrefixoId + the texts
// of its identification's children, trimmed and joined by "_" (RPS 10/A/1: "10_A_1"), set on it
// so the reference resolves; one without identification raises EkvoNFSeSignatureException.
std::string AssinarRpsDaSubstituicao(TkvoCustomNFSe& aVisitor, const std::string& aXml, const std::string& aPrefixoId);
// Runs aEngine's SubstituirNFSe on the substitution document aXml for the NFS-e aNumero (with
// aExtras as its Extras when given) and returns that command, whose answer the caller reads:
// the unified synchronous send of providers that substitute through their own command.
TkvoCollectionItem& ExecutarSubstituicao(TkvoCustomNFSe& aEngine, const std::string& aXml, const std::string& aNumero,
                                         const std::optional<std::string>& aExtras = std::nullopt);
// Whether the Extras text has an entry named aNome (letter case ignored), whatever its value:
// the entry as GetExtraParam parses it, never a piece of another name or value.
bool ExtraInformado(const std::string& aExtras, const std::string& aNome);
// The answer of aEngine's "ConsultarNFSePorRPS" run with NumeroRPS, SerieRPS, TipoRPS and Extras
// of aParametros: the unified query by RPS of a provider whose plain query reads the Extras.
std::string ConsultarPorRpsComExtras(TkvoCustomNFSe& aEngine, const TkvoParams& aParametros);

// ---- access tokens -----------------------------------------------------------------------------

// The token a provider's token service answered: the text between the first aTag tags of
// aResposta, entities undone, trimmed. An answer without one raises EkvoNFSeException
// "Não foi possível obter o token de acesso: " followed by the answer's SOAP fault text, or by
// the missing element's name: a request never goes out without its token.
std::string TokenDaResposta(const std::string& aResposta, const std::string& aTag);

}  // namespace kvo

#include "collections/toolkit/kvoProviderToolkit.inl"
