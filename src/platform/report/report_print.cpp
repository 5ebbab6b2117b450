/*
 * Sends a finished PDF to a printer or to a viewer program. Printing goes through a replaceable
 * backend: ImprimirPdf asks it for the installed printers, settles on one and hands the file over,
 * with CUPS as the default. Opening starts a child process directly and waits for it. Failures
 * come back to the caller as EReportError with a message meant for the user.
 */
#include "platform/report/report_print.h"

#include <cups/cups.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/report/report_data.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

extern char** environ;

namespace kvo::report {

namespace {

class CupsBackend : public TImpressoraBackend {
public:
    std::vector<std::string> Impressoras(std::string& aPadrao) override {
        cups_dest_t* dests = nullptr;
        const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        // Names are copied into strings because cupsFreeDests releases the list they point into.
        // aPadrao is written only when a printer is marked as default, so the caller passes it in
        // empty.
        std::vector<std::string> nomes;
        for (int i = 0; i < n; ++i) {
            nomes.emplace_back(dests[i].name);
            if (dests[i].is_default) aPadrao = dests[i].name;
        }
        cupsFreeDests(n, dests);
        return nomes;
    }

    void Imprimir(const std::string& aImpressora, const std::string& aArquivo, const std::string& aTitulo,
                  int aCopias) override {
        cups_option_t* opcoes = nullptr;
        // Counts below 1 are raised to 1, so 0 or -3 still prints one copy.
        int n = cupsAddOption("copies", std::to_string(aCopias < 1 ? 1 : aCopias).c_str(), 0, &opcoes);
        const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, aImpressora.c_str(), aArquivo.c_str(), aTitulo.c_str(), n,
                                       opcoes);
        cupsFreeOptions(n, opcoes);
        // cupsPrintFile2 returns job number 0 on failure. The options are freed before the throw,
        // so both outcomes release them.
        if (job == 0)
            throw EReportError("A impressora \"" + aImpressora + "\" recusou a impressão: " + cupsLastErrorString());
    }
};

std::mutex gBackendLock;
TImpressoraBackend* gBackend = nullptr;

}  // namespace

// The lock covers only the choice of backend, not its use afterwards: a test backend has to
// outlive every call made through the returned reference.
TImpressoraBackend& ImpressoraBackend() {
    static CupsBackend cups;
    std::lock_guard lock(gBackendLock);
    return gBackend != nullptr ? *gBackend : cups;
}

void SetImpressoraBackendForTesting(TImpressoraBackend* aBackend) {
    std::lock_guard lock(gBackendLock);
    gBackend = aBackend;
}

void ImprimirPdf(const std::string& aArquivo, const std::string& aImpressora, int aCopias,
                 const std::string& aTitulo) {
    TImpressoraBackend& backend = ImpressoraBackend();
    std::string padrao;
    const std::vector<std::string> impressoras = backend.Impressoras(padrao);
    if (impressoras.empty())
        throw EReportError("Não há impressora instalada ou spooler de impressão está desativado.");
    std::string destino = aImpressora;
    if (destino.empty()) {
        // With no name given, the marked default wins, and the first listed printer serves when
        // none is marked.
        destino = padrao.empty() ? impressoras.front() : padrao;
    } else {
        bool existe = false;
        for (const std::string& nome : impressoras) existe = existe || rtl::SameText(nome, destino);
        if (!existe) throw EReportError("A impressora \"" + aImpressora + "\" não está instalada.");
    }
    backend.Imprimir(destino, aArquivo, aTitulo, aCopias);
}

void AbrirPdf(const std::string& aArquivo, const std::string& aComando) {
    if (!rtl::FileExists(aArquivo)) throw EReportError("O arquivo PDF não foi encontrado.");
    std::vector<std::string> partes;
    // Splits at blanks only, with no quoting, so one argument cannot contain a blank. Runs of
    // blanks give empty parts, which are dropped: "viewer  -f" becomes viewer, -f and then the
    // file.
    for (const std::string& parte : rtl::SplitString(rtl::Trim(aComando), " "))
        if (!parte.empty()) partes.push_back(parte);
    if (partes.empty()) partes.emplace_back("xdg-open");
    partes.push_back(aArquivo);
    // argv points into the strings of partes, so partes must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& parte : partes) argv.push_back(parte.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int erro = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (erro == ENOENT || erro == EACCES) throw EReportError("Não há aplicação instalada para abrir um arquivo PDF.");
    if (erro != 0) throw EReportError("Não foi possível abrir o arquivo PDF: " + std::string(std::strerror(erro)));
    int status = 0;
    // Waiting reaps the child; a signal that interrupts waitpid only restarts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 127 is the usual sign that a command was not found, also when a launcher script
    // reports it. Other exit codes are ignored.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw EReportError("Não há aplicação instalada para abrir um arquivo PDF.");
}

}  // namespace kvo::report
