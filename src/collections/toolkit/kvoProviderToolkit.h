// What provider collections share so that each reads as its base table plus data and a few
// hooks: command tables (alias, class, replace or add), refusal commands declared in one line,
// ordered text clean-ups, answer status tables, the batch-signing family driven by one settings
// struct, the delimiter of generated RPS lists, and the provider settings file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/kvoCollection.h"
#include "engine/kvoNFSeAbrasf.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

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

// ---- the batch-signing family ----------------------------------------------------------------

// What one member of the family passes to the signer. The transforms and the key data are those
// of the city's signature template ("signature_info.xml"), which the engine's signer fills in.
struct TkvoConfigAssinaturaLote {
    // Local name of each RPS's signed element.
    const char* ElementoRps = "InfDeclaracaoPrestacaoServico";
    // XPath of the RPS Ids to sign, in document order.
    const char* ComandoIdRps = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@Id|)"
                               R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@id)";
    bool RemoverAcentos = true;
    // RPS Ids rewritten as "RPS_" + number when the city asks for automatic Ids.
    bool RegerarIdsRps = true;
};

// Rewrites the IdTag attribute of every RPS element of a batch or generation document as
// "RPS_" + its number (empty without one); a document of another kind comes back unchanged.
std::string RegerarIdsRps(const std::string& aXml, const std::string& aIdTag);
// The IdTag attribute "L1" on the LoteRps element, when there is one.
std::string IncluirIdLoteRps(const std::string& aXml, const std::string& aIdTag);

// "XML" corrected by "CorrigirXml", each RPS signed (Ids rewritten first when asked), then the
// batch signed under its Id (added as "L1" when missing). Every failure raises
// EkvoNFSeSignatureException with its message; the signed text always holds the signatures asked.
class TkvoAssinaturaLoteFamilia : public TkvoAssinarXMLAbrasf22 {
public:
    virtual TkvoConfigAssinaturaLote ConfigAssinatura() const = 0;
    std::string AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, std::string aXml);

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// ---- provider settings -----------------------------------------------------------------------

// The provider settings file shipped beside the city settings file.
inline constexpr const char* kArquivoProvedores = "nfseProvedores.ini";

// The key aChave of the city's section in the city settings file when present there, else of
// the section named after aColecao in the provider settings file, else aPadrao.
std::string LerConfigProvedor(TkvoCustomNFSe& aVisitor, const std::string& aColecao, const std::string& aChave,
                              const std::string& aPadrao);

// ---- answer text -------------------------------------------------------------------------------

// The Extras entry aChave of aComando's "Extras" parameter ("" when it has none).
std::string ExtraDoComando(const TkvoCollectionItem& aComando, const std::string& aChave);

}  // namespace kvo

#include "collections/toolkit/kvoProviderToolkit.inl"
