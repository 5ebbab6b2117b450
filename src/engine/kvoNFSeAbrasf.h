// The engine that runs commands: the provider collection of the current city (made through
// the collection factory, replaced when the city's collection name changes), the lookup of a
// command by alias, its execution with the engine's pre-checks, the typed operations over the
// standard commands, and the refresh of the supported-cities list.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "engine/kvoCollection.h"
#include "engine/kvoCustomNFSe.h"

namespace kvo {

class TkvoNfsePrint;

class TkvoNFSeAbrasf : public TkvoCustomNFSe {
public:
    ~TkvoNFSeAbrasf() override;

    const char* ClassName() const noexcept override { return "TkvoNFSeAbrasf"; }

    // Re-reads the city settings, makes the city's collection active and returns its command
    // registered under Alias ("Comando "%s" não foi encontrado" otherwise).
    TkvoCollectionItem& Comando(const std::string& Alias) override;
    // Certificate check (when the city requires it; never for "RetornaStringQuebraDeLinha")
    // and cancellation permission first; then the command of Comando runs with this engine and
    // its Response is the result. A foreign exception becomes EkvoNFSeUnknownException.
    std::string Executar(const std::string& Alias) override;
    std::string ExecutarComandoObtido(const std::string& Alias, TkvoCollectionItem& aComando) override;
    // Comando without reading the city settings again, for a caller that has just read them
    // with nothing run since.
    TkvoCollectionItem& ComandoComConfigLida(const std::string& Alias);

    // Typed operations: each sets the parameters of its standard command, runs it without the
    // pre-checks of Executar and returns its Response. Those that query or change invoices
    // first check that the city may be served by these methods.
    virtual std::string GerarXMLPorRQ4(const std::string& ArquivoRQ4);
    // "NumeroLote" is set only when the command has it; the XML is compacted.
    virtual std::string Assinar(const std::string& XML, const std::string& NumeroLote);
    virtual std::string EnviarLoteRps(const std::string& XML);
    virtual std::string ConsultarSituacaoLoteRps(const std::string& Protocolo);
    virtual std::string ConsultarLoteRps(const std::string& Protocolo);
    virtual std::string ConsultarNfsePorRps(const std::string& NumeroRPS, const std::string& SerieRPS,
                                            const std::string& TipoRPS);
    virtual std::string ConsultarNfse(const std::string& NumeroNfse, const std::string& DataInicial,
                                      const std::string& DataFinal, const std::string& TomadorCPFCNPJ,
                                      const std::string& TomadorIM,
                                      const std::string& IntermediarioRazaoSocial,
                                      const std::string& IntermediarioCPFCNPJ,
                                      const std::string& IntermediarioIM);
    virtual std::string CancelarNfse(const std::string& NumeroNFSe,
                                     const std::string& CodigoMunicipioIBGE,
                                     const std::string& CodigoCancelamento);
    virtual std::string ConsultarNotasTomadas(const std::string& NomeCidade,
                                              const std::string& DocumentoTomador,
                                              const std::string& TomadorIM,
                                              const std::string& DocumentoPrestador,
                                              const std::string& IMPrestador,
                                              const std::string& DataInicial,
                                              const std::string& DataFinal,
                                              const std::string& NumeroPagina,
                                              const std::string& Extras);
    // The aliases of the active collection as comma text (the city settings are not re-read).
    virtual std::string ListarComandos();
    // The active collection; made for the current city only when none is active yet.
    virtual TkvoNFSeCollection& ColecaoAtiva();

    // Downloads "CidadesHomologadas.zip" from the data-file location, replaces
    // "CidadesHomologadas.xml" of the Arquivos folder with the file it holds and returns its
    // text. A download that gives no usable list leaves the old file as it was.
    std::string ConsultarCidadesHomologadas();
    // Runs the data-file update command "AtualizarArquivosNFSe".
    void AtualizarArquivosNFSe();

    TkvoNfsePrint& Impressao() { return *FImpressao; }

protected:
    TkvoNFSeAbrasf();

private:
    using Parametros = std::initializer_list<std::pair<const char*, std::string>>;
    // Comando, the parameters set by name, Execute, Response.
    std::string ExecutarComando(const char* aAlias, Parametros aParametros);
    void EnsureActiveCollection();
    // Executar's checks before a command runs.
    void VerificarAntesDeExecutar(const std::string& Alias);
    // Execute and Response of a command, a foreign exception made the system's.
    // aExtrairResposta: the answer is moved out of the command (ExtrairResposta).
    std::string Rodar(TkvoCollectionItem& comando, bool aExtrairResposta = false);

    std::unique_ptr<TkvoNFSeCollection> FActiveCollection;
    std::unique_ptr<TkvoNfsePrint> FImpressao;
};

}  // namespace kvo
