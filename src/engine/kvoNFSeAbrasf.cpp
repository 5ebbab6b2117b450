// The engine's active collection, Comando and Executar, the typed operations and the refresh
// of the supported-cities list.
#include "engine/kvoNFSeAbrasf.h"

#include <exception>
#include <string>

#include "engine/kvoNfsePrint.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

using kvoNFSeException::EkvoException;

constexpr const char* kCidadesHomologadas = "CidadesHomologadas.xml";
constexpr const char* kPacoteCidadesHomologadas = "CidadesHomologadas.zip";

// Removes, on every path, the private download folder and a backup an older version of the
// component may have left beside the list.
struct LimpezaCidadesHomologadas {
    std::string pasta;
    std::string backup;
    // Runs after a normal return and after an exception alike. An empty pasta means the folder was
    // not created yet, so there is nothing to remove.
    ~LimpezaCidadesHomologadas() {
        if (!pasta.empty()) rtl::RemoveTree(pasta);
        if (rtl::FileExists(backup)) rtl::DeleteFile(backup);
    }
};

}  // namespace

// Defined here because the header only forward-declares TkvoNfsePrint, and unique_ptr needs the
// full type to create and destroy it. The print object receives an engine whose derived part is
// not yet constructed.
TkvoNFSeAbrasf::TkvoNFSeAbrasf() : FImpressao(std::make_unique<TkvoNfsePrint>(*this)) {}

// Frees the collection before the print object; left to the members' own destruction, the order
// would be the reverse.
TkvoNFSeAbrasf::~TkvoNFSeAbrasf() {
    FActiveCollection.reset();
    FImpressao.reset();
}

// ---- commands ------------------------------------------------------------------------------

void TkvoNFSeAbrasf::EnsureActiveCollection() {
    if (rtl::Trim(Cidade()).empty())
        throw EkvoNFSeException("É necessário selecionar uma Cidade antes de executar uma operação.");
    // The collection follows the name in the settings, not the city: two cities with the same
    // collection name share the instance and its commands.
    const std::string nome = ConfiguracoesWebService().CollectionName();
    // Freed before the new one is made: a failing New leaves no collection behind.
    if (FActiveCollection && !rtl::SameText(FActiveCollection->Name(), nome)) FActiveCollection.reset();
    if (!FActiveCollection) FActiveCollection = CollectionFactory().New(nome);
    // The factory may also return null instead of throwing; past this point callers can
    // dereference FActiveCollection.
    if (!FActiveCollection) throw EkvoNFSeCollectionException("Não existe nenhuma coleção carregada");
}

TkvoCollectionItem& TkvoNFSeAbrasf::Comando(const std::string& Alias) {
    // Must come before EnsureActiveCollection, which picks the collection by the name in these
    // settings. The returned reference belongs to that collection and dangles once a change of
    // city replaces it.
    LoadLocaisConfig();
    EnsureActiveCollection();
    return FActiveCollection->ItemByName(Alias);
}

// The collection can still be replaced here if the settings already loaded name another one.
TkvoCollectionItem& TkvoNFSeAbrasf::ComandoComConfigLida(const std::string& Alias) {
    EnsureActiveCollection();
    return FActiveCollection->ItemByName(Alias);
}

void TkvoNFSeAbrasf::VerificarAntesDeExecutar(const std::string& Alias) {
    // Without a city there is nothing to check: the lookup of the command gives the message
    // that says a city is needed.
    if (rtl::Trim(Cidade()).empty()) return;
    // The alias is tested first, so for "RetornaStringQuebraDeLinha" the certificate question is
    // not even asked.
    if (!rtl::SameText(Alias, "RetornaStringQuebraDeLinha") && ExigeCertificado())
        CheckCertificateIfConfigured();
    if (rtl::SameText(Alias, "CancelarNFSe") || rtl::SameText(Alias, "CancelarNota_ViaProxy"))
        ValidarCancelamentoHabilitado();
}

std::string TkvoNFSeAbrasf::Executar(const std::string& Alias) {
    // Comes before the lookup, so an exception from the checks leaves the active collection as it
    // was.
    VerificarAntesDeExecutar(Alias);
    return Rodar(Comando(Alias));
}

// Alias serves the checks alone; the command is the one passed in and is not looked up again, so
// it must still belong to a living collection.
std::string TkvoNFSeAbrasf::ExecutarComandoObtido(const std::string& Alias, TkvoCollectionItem& aComando) {
    VerificarAntesDeExecutar(Alias);
    // The caller gets the answer itself: the command keeps no copy of a multi-MB batch.
    return Rodar(aComando, true);
}

std::string TkvoNFSeAbrasf::Rodar(TkvoCollectionItem& comando, bool aExtrairResposta) {
    try {
        comando.Execute(this);
        // Taken inside the try, so a failure while fetching the answer is converted like one from
        // Execute.
        return aExtrairResposta ? comando.ExtrairResposta() : comando.Response();
    } catch (...) {
        // Given the chance to throw the converted exception; if it returns, the throw below passes
        // on the original, so a failure cannot end as a normal return.
        EkvoException::HandleException(std::current_exception());
        throw;
    }
}

// Needs a city, and may create or replace the active collection before listing it.
std::string TkvoNFSeAbrasf::ListarComandos() {
    EnsureActiveCollection();
    return FActiveCollection->Items().List();
}

TkvoNFSeCollection& TkvoNFSeAbrasf::ColecaoAtiva() {
    // An existing collection is returned without looking at the city, so after a change of city
    // this is still the old one until a command lookup replaces it.
    if (!FActiveCollection) EnsureActiveCollection();
    return *FActiveCollection;
}

// Runs outside Executar and Rodar: no prior checks, no conversion of exceptions, and the response
// is dropped.
void TkvoNFSeAbrasf::AtualizarArquivosNFSe() { Comando("AtualizarArquivosNFSe").Execute(this); }

// ---- typed operations ----------------------------------------------------------------------

std::string TkvoNFSeAbrasf::ExecutarComando(const char* aAlias, Parametros aParametros) {
    // The lookup must precede the parameters, since it may replace the collection and with it the
    // command they are set on. Exceptions reach the caller unconverted because Rodar is not used.
    TkvoCollectionItem& comando = Comando(aAlias);
    // The initializer list points to temporaries of the calling expression; it is valid during
    // this call and must not be stored.
    for (const auto& [nome, valor] : aParametros) comando.Parametros().SetParametroByName(nome, valor);
    comando.Execute(this);
    return comando.Response();
}

std::string TkvoNFSeAbrasf::GerarXMLPorRQ4(const std::string& ArquivoRQ4) {
    return ExecutarComando("GerarXMLPorRQ4", {{"ArquivoRQ4", ArquivoRQ4}});
}

// Written out instead of going through ExecutarComando because one parameter depends on the
// command found. There is no city check here, in contrast to the operations that send or query
// invoices.
std::string TkvoNFSeAbrasf::Assinar(const std::string& XML, const std::string& NumeroLote) {
    TkvoCollectionItem& comando = Comando("AssinarXML");
    if (comando.Parametros().ParametroExiste("NumeroLote"))
        comando.Parametros().SetParametroByName("NumeroLote", NumeroLote);
    // The other typed operations that take XML pass it on as received; here it is compacted before
    // the command sees it.
    comando.Parametros().SetParametroByName("XML", CompressXML(XML));
    comando.Execute(this);
    return comando.Response();
}

// The city check comes before the lookup, so a refused city does not reload the settings or switch
// the collection; the operations below keep the same order.
std::string TkvoNFSeAbrasf::EnviarLoteRps(const std::string& XML) {
    CheckMethodCompatibleCity(Cidade());
    return ExecutarComando("EnviarLoteRPS", {{"XML", XML}});
}

std::string TkvoNFSeAbrasf::ConsultarSituacaoLoteRps(const std::string& Protocolo) {
    CheckMethodCompatibleCity(Cidade());
    return ExecutarComando("ConsultarSituacaoLoteRPS", {{"Protocolo", Protocolo}});
}

std::string TkvoNFSeAbrasf::ConsultarLoteRps(const std::string& Protocolo) {
    CheckMethodCompatibleCity(Cidade());
    return ExecutarComando("ConsultarLoteRPS", {{"Protocolo", Protocolo}});
}

std::string TkvoNFSeAbrasf::ConsultarNfsePorRps(const std::string& NumeroRPS,
                                                const std::string& SerieRPS,
                                                const std::string& TipoRPS) {
    CheckMethodCompatibleCity(Cidade());
    return ExecutarComando("ConsultarNFSePorRPS",
                           {{"NumeroRPS", NumeroRPS}, {"SerieRPS", SerieRPS}, {"TipoRPS", TipoRPS}});
}

// All eight filters are set on every call, empty ones included, so a value from an earlier query
// on the same command is overwritten.
std::string TkvoNFSeAbrasf::ConsultarNfse(const std::string& NumeroNfse,
                                          const std::string& DataInicial,
                                          const std::string& DataFinal,
                                          const std::string& TomadorCPFCNPJ,
                                          const std::string& TomadorIM,
                                          const std::string& IntermediarioRazaoSocial,
                                          const std::string& IntermediarioCPFCNPJ,
                                          const std::string& IntermediarioIM) {
    CheckMethodCompatibleCity(Cidade());
    return ExecutarComando("ConsultarNFSe", {{"NumeroNfse", NumeroNfse},
                                             {"DataInicial", DataInicial},
                                             {"DataFinal", DataFinal},
                                             {"TomadorCPFCNPJ", TomadorCPFCNPJ},
                                             {"TomadorIM", TomadorIM},
                                             {"IntermediarioRazaoSocial", IntermediarioRazaoSocial},
                                             {"IntermediarioCPFCNPJ", IntermediarioCPFCNPJ},
                                             {"IntermediarioIM", IntermediarioIM}});
}

// Skips the permission test that Executar makes for the alias "CancelarNFSe"; a caller that wants
// it must go through Executar.
std::string TkvoNFSeAbrasf::CancelarNfse(const std::string& NumeroNFSe,
                                         const std::string& CodigoMunicipioIBGE,
                                         const std::string& CodigoCancelamento) {
    CheckMethodCompatibleCity(Cidade());
    return ExecutarComando("CancelarNFSe", {{"NumeroNFSe", NumeroNFSe},
                                            {"CodigoMunicipioIBGE", CodigoMunicipioIBGE},
                                            {"CodigoCancelamento", CodigoCancelamento}});
}

std::string TkvoNFSeAbrasf::ConsultarNotasTomadas(
    const std::string& NomeCidade, const std::string& DocumentoTomador,
    const std::string& TomadorIM, const std::string& DocumentoPrestador,
    const std::string& IMPrestador, const std::string& DataInicial, const std::string& DataFinal,
    const std::string& NumeroPagina, const std::string& Extras) {
    // Checks the engine's own city; NomeCidade is merely passed on as a parameter.
    CheckMethodCompatibleCity(Cidade());
    // Two parameter names differ from the arguments: TomadorIM is set as "IMTomador" and
    // NumeroPagina as "Pagina". ConsultarNfse, by contrast, uses "TomadorIM" as it stands.
    return ExecutarComando("ConsultarNotasTomadas", {{"NomeCidade", NomeCidade},
                                                     {"DocumentoTomador", DocumentoTomador},
                                                     {"IMTomador", TomadorIM},
                                                     {"DocumentoPrestador", DocumentoPrestador},
                                                     {"IMPrestador", IMPrestador},
                                                     {"DataInicial", DataInicial},
                                                     {"DataFinal", DataFinal},
                                                     {"Pagina", NumeroPagina},
                                                     {"Extras", Extras}});
}

// ---- supported cities ----------------------------------------------------------------------

std::string TkvoNFSeAbrasf::ConsultarCidadesHomologadas() {
    const std::string arquivo = ArquivosFile(kCidadesHomologadas);
    // Declared outside the try so that cleaning up covers the error path too. The backup is the
    // list's path with "Bkp" appended, "CidadesHomologadas.xmlBkp".
    LimpezaCidadesHomologadas limpeza{{}, arquivo + "Bkp"};
    try {
        // The data files' host is a setting: without it there is nowhere to ask.
        std::string base = rtl::Trim(GetCaminhoArquivosS3());
        if (base.empty())
            throw EkvoNFSeCheckParams(
                "O endereço dos arquivos do componente (CaminhoArquivosS3) não está configurado: "
                "não é possível baixar a lista de cidades homologadas.");
        // The file name is simply appended, so "dados" and "dados/" both give
        // "dados/CidadesHomologadas.zip".
        if (!rtl::EndsStr("/", base)) base += "/";

        // Downloaded aside and checked before it replaces the list, so that a failed refresh
        // leaves the previous list in place.
        limpeza.pasta = rtl::MakePrivateTempDir("cidades-homologadas");
        const std::string baixado = rtl::JoinPath(limpeza.pasta, kCidadesHomologadas);
        GetGov().UpdateResource(base + kPacoteCidadesHomologadas, baixado, -1);
        std::string texto = GetUtils().LoadFromFile(baixado);
        // A plain search for the list's name in the text, not a parse: it turns away an answer
        // such as an error page, but does not prove the XML well formed.
        if (!rtl::ContainsText(texto, "CidadesHomologadas"))
            throw EkvoNFSeComunicationServerErrorException(
                "Não foi possível estabelecer uma conexão com o servidor, tente novamente mais "
                "tarde.");
        // Copies the downloaded bytes rather than writing texto, so the list keeps its encoding
        // exactly as delivered.
        rtl::WriteFileBytes(arquivo, rtl::ReadFileBytes(baixado));
        return texto;
    } catch (const std::exception& e) {
        // Only the message survives: the more specific exception types raised above reach the
        // caller as a plain EkvoException.
        throw EkvoException(rtl::ExceptionMessage(e));
    }
}

}  // namespace kvo
