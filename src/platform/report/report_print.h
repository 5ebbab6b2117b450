// Getting a rendered PDF out: printed through the CUPS client library, or opened with the
// system's viewer (xdg-open or a configured command) started without a shell.
#pragma once

#include <string>
#include <vector>

namespace kvo::report {

// Where print jobs go; the CUPS scheduler unless a test puts its own in place.
class TImpressoraBackend {
public:
    virtual ~TImpressoraBackend() = default;
    // Installed printers; the default one (empty when none is marked) in aPadrao.
    virtual std::vector<std::string> Impressoras(std::string& aPadrao) = 0;
    // Queues the file; raises EReportError when the job is refused.
    virtual void Imprimir(const std::string& aImpressora, const std::string& aArquivo, const std::string& aTitulo,
                          int aCopias) = 0;
};

TImpressoraBackend& ImpressoraBackend();
// Null restores the CUPS backend.
void SetImpressoraBackendForTesting(TImpressoraBackend* aBackend);

// Prints aArquivo on aImpressora (empty: the default printer, else the first one).
// No printer: "Não há impressora instalada ou spooler de impressão está desativado.".
void ImprimirPdf(const std::string& aArquivo, const std::string& aImpressora, int aCopias,
                 const std::string& aTitulo);

// Opens aArquivo with aComando (blank-separated program and arguments; empty: "xdg-open"),
// the file as the last argument, and waits for the command to return.
void AbrirPdf(const std::string& aArquivo, const std::string& aComando);

}  // namespace kvo::report
