// The product's own send path: the API object's Enviar on an ABRASF 2.04 city that signs every
// RPS and the batch, for 1 to 10,000 RPS, with a flow that stops after signing (no send) and
// with the send to the local test municipality. Counters of each row:
// - ms_per_rps: the whole Enviar per RPS;
// - ratio_to_raw: that against one raw RSA-2048 signature (the floor of an RPS signature);
// - ratio_to_floor: the whole Enviar against the floor of the path, one libxml2 parse and
//   serialisation of the signed request plus one raw signature per signature made (N + 1);
// - signed_mb and peak_over_signed: the signed request's size, and the peak resident memory
//   above the process's resident memory before the call, in units of that size.
// The test municipality runs in a process of its own (its copies of the request are not the
// product's memory).
// Each measured send writes the pointer files of RPS not sent before, as a batch of new RPS does
// in production: the pointer folder of the previous call is removed outside the timing.
// - send_over_no_send (rows of their own): the send's time over the no-send flow's, the two
//   interleaved in one row.
// Goals: ratio_to_floor at most 1.5 from 100 RPS on (3 at 1 RPS), send_over_no_send at most 1.2
// from 100 RPS on, peak_over_signed at most 10.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/kvoNFSe.h"
#include "bench_support.h"
#include "framework/kvoCollectionRegistry.h"
#include "platform/baltrix/certificates.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "raw_signer.h"
#include "support/api_test_setup.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"

namespace kvo::bench {
namespace {

using testing::CannedAnswer;
using testing::FakeMunicipality;
using testing::TestPki;

constexpr const char* kCidade = "BENCHABRASF204";
constexpr const char* kCidadeSemEnvio = "BENCHSEMENVIO";

std::string Ler(const std::string& aArquivo) {
    std::ifstream in(aArquivo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample ABRASF 2.04 batch with its first RPS repeated n times, each with a number and
// Id of its own.
std::string Rq4(int n) {
    const std::string exemplo = rtl::StringReplace(
        Ler(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf204.rq4"), "\r\n", "\n", rtl::rfReplaceAll);
    const size_t inicio = exemplo.find("INCLUIRRPS");
    const size_t fim = exemplo.find("SALVARRPS", inicio) + std::string("SALVARRPS\n").size();
    std::string cabecalho = exemplo.substr(0, inicio);
    cabecalho = rtl::StringReplace(cabecalho, "QuantidadeRps=3", "QuantidadeRps=" + std::to_string(n),
                                   rtl::rfNone);
    const std::string rps = exemplo.substr(inicio, fim - inicio);
    std::string texto = cabecalho;
    for (int i = 1; i <= n; ++i) {
        std::string este = rtl::StringReplace(rps, "IdDeclaracaoPrestacaoServico=dps1",
                                              "IdDeclaracaoPrestacaoServico=dps" + std::to_string(i),
                                              rtl::rfNone);
        este = rtl::StringReplace(este, "NumeroRps=1\n", "NumeroRps=" + std::to_string(i) + "\n",
                                  rtl::rfNone);
        texto += este + "\n";
    }
    return texto;
}

// The resident memory of the process (kB), now and at its peak since the last reset.
long StatusKb(const char* aCampo) {
    std::ifstream status("/proc/self/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.rfind(aCampo, 0) == 0) return std::stol(linha.substr(std::string(aCampo).size()));
    return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The test municipality in a child process of its own, so that the peak memory of a row is the
// product's: its read buffer and its record of a multi-MB request are not. It answers the
// synchronous batch and, while asked to, writes the request it gets to a file. The child is
// forked before this process starts any thread and ends with it.
class MunicipioEmOutroProcesso {
public:
    explicit MunicipioEmOutroProcesso(std::string aArquivoPedido) : arquivoPedido_(std::move(aArquivoPedido)) {
        TestPki::Shared();  // made before the fork: both processes use the same authority
        void* memoria = mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memoria == MAP_FAILED) throw std::runtime_error("mmap failed");
        capturar_ = new (memoria) std::atomic<bool>(false);
        int canal[2];
        if (pipe(canal) != 0) throw std::runtime_error("pipe failed");
        const pid_t pai = getpid();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(canal[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != pai) _exit(0);
            Servir(canal[1]);
        }
        close(canal[1]);
        if (read(canal[0], &porta_, sizeof porta_) != static_cast<ssize_t>(sizeof porta_))
            throw std::runtime_error("the test municipality did not start");
        close(canal[0]);
    }
    ~MunicipioEmOutroProcesso() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        munmap(capturar_, sizeof(std::atomic<bool>));
    }

    std::string Url() const { return "https://127.0.0.1:" + std::to_string(porta_) + "/ws"; }
    // The request the municipality receives during f.
    template <class F>
    std::string Capturar(F&& f) {
        std::remove(arquivoPedido_.c_str());
        capturar_->store(true);
        f();
        capturar_->store(false);
        return Ler(arquivoPedido_);
    }

private:
    [[noreturn]] void Servir(int aCanal) {
        FakeMunicipality server;
        server.Route("POST", "/ws", "", CannedAnswer::Handler([this](const testing::RecordedRequest& r) {
                         if (capturar_->load()) std::ofstream(arquivoPedido_, std::ios::binary) << r.body;
                         return CannedAnswer::Success(testing::SoapEnvelope(
                             "<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\">"
                             "<NumeroLote>1</NumeroLote><Protocolo>P1</Protocolo>"
                             "</EnviarLoteRpsSincronoResposta>"));
                     }));
        // Requests are recorded by the server; they are dropped as they come.
        const int porta = server.Port();
        if (write(aCanal, &porta, sizeof porta) != static_cast<ssize_t>(sizeof porta)) _exit(1);
        close(aCanal);
        for (;;) {
            server.WaitForRequests(1, std::chrono::hours(1));
            server.ClearRequests();
        }
    }

    std::string arquivoPedido_;
    std::atomic<bool>* capturar_ = nullptr;
    pid_t pid_ = -1;
    int porta_ = 0;
};

// The API object over a private copy of the shipped data, the test PKI's certificate and a
// city section of its own; the test municipality answers the synchronous batch.
class Ambiente {
public:
    Ambiente() : dir_(NovaPasta()), municipio_(dir_ + "pedido.xml") {
        namespace fs = std::filesystem;
        RegisterAllCollections();
        const std::string arquivos = dir_ + "Arquivos/";
        fs::create_directories(arquivos);
        for (const char* pasta : {"Templates", "Esquemas", "Scripts"})
            fs::copy(std::string(TRIVELA_SOURCE_DIR "/data/") + pasta, arquivos + pasta,
                     fs::copy_options::recursive);
        const std::string secao =
            "CollectionName=ABRASF22\nIdTag=Id\nGerarAssinaturaRps=1\nGerarAssinaturaXml=1\n"
            "UsarIdLoteRps=1\nIdRpsAutomatico=0\nConsultaNFSeEnvioSincrono=0\n";
        std::ofstream(arquivos + "nfseLocais.ini")
            << "[LOCAIS]\n" << kCidade << "=4202404\n" << kCidadeSemEnvio << "=4202404\n\n["
            << kCidade << "]\n" << secao << "FluxoEnviar=GerarXmlSincrono,Assinar,EnviarSincrono\n\n["
            << kCidadeSemEnvio << "]\n" << secao << "FluxoEnviar=GerarXmlSincrono,Assinar\n";
        for (const char* arquivo : {"nfseServidoresProd.ini", "nfseServidoresHom.ini"})
            std::ofstream(arquivos + arquivo) << "[" << kCidade << "]\nNFSe=" << municipio_.Url() << "\n["
                                              << kCidadeSemEnvio << "]\nNFSe=" << municipio_.Url() << "\n";
        rtl::SetHostProgramDirForTesting(arquivos);

        api_ = std::make_unique<TkvoNFSe>();
        testing::ConfigurarApiDeTeste(*api_, arquivos, dir_);
        api_->SetInscricaoMunicipal("123456");
        certificado_ = baltrix::LoadPfxFile(TestPki::Shared().ClientPfx(), TestPki::Shared().PfxPassword());
    }
    ~Ambiente() {
        api_.reset();
        rtl::SetHostProgramDirForTesting("");
        rtl::RemoveTree(dir_);
    }

    TkvoNFSe& Api() { return *api_; }
    // Before a measured call: the pointer files of the previous one removed (its RPS are new
    // again, as a new batch's are), and the memory it freed handed back to the system, so that
    // the peak counts what this call needs rather than what the heap already held.
    void AntesDeMedir() {
        rtl::RemoveTree(dir_ + "XmlImpressao");
        malloc_trim(0);
    }
    EVP_PKEY* Chave() const { return certificado_->key.get(); }
    template <class F>
    std::string Capturar(F&& f) {
        return municipio_.Capturar(std::forward<F>(f));
    }

private:
    static std::string NovaPasta() {
        return rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("bench-enviar"));
    }

    std::string dir_;
    MunicipioEmOutroProcesso municipio_;
    std::unique_ptr<TkvoNFSe> api_;
    baltrix::CertificatePtr certificado_;
};

Ambiente& Compartilhado() {
    static Ambiente ambiente;
    return ambiente;
}

// The seconds f takes.
template <class F>
double Segundos(F&& f) {
    const auto inicio = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

double RawSeconds(RawSigner& aSigner) {
    aSigner.Sign();
    constexpr int kVezes = 200;
    return Segundos([&] {
               for (int i = 0; i < kVezes; ++i) aSigner.Sign();
           }) /
           kVezes;
}

double FloorSeconds(const std::string& aAssinado, int aAssinaturas, RawSigner& aSigner) {
    return Segundos([&] {
        ParseAndSerialise(aAssinado);
        for (int i = 0; i < aAssinaturas; ++i) aSigner.Sign();
    });
}

void Enviar(benchmark::State& state, const char* aCidade) {
    const int n = static_cast<int>(state.range(0));
    Ambiente& ambiente = Compartilhado();
    TkvoNFSe& api = ambiente.Api();
    api.SetCidade(kCidade);  // the signed request comes from the send, also for the no-send row
    const std::string rq4 = Rq4(n);
    const std::string assinado = ambiente.Capturar([&] { api.Enviar(rq4); });
    api.SetCidade(aCidade);
    RawSigner raw(ambiente.Chave());

    double total = 0, piso = 0, brutos = 0;
    long pico = 0;
    for (auto _ : state) {
        // The baselines interleaved with the measured calls, so that both see the same machine.
        state.PauseTiming();
        brutos += RawSeconds(raw);
        piso += FloorSeconds(assinado, n + 1, raw);
        ambiente.AntesDeMedir();
        const long base = StatusKb("VmRSS:");
        ResetPeak();
        state.ResumeTiming();
        total += Segundos([&] { api.Enviar(rq4); });
        state.PauseTiming();
        pico = std::max(pico, StatusKb("VmHWM:") - base);
        state.ResumeTiming();
    }
    const double vezes = static_cast<double>(state.iterations());
    state.counters["ms_per_rps"] = total / vezes / n * 1e3;
    state.counters["ratio_to_raw"] = (total / vezes / n) / (brutos / vezes);
    state.counters["ratio_to_floor"] = total / piso;
    state.counters["signed_mb"] = static_cast<double>(assinado.size()) / 1e6;
    state.counters["peak_over_signed"] = static_cast<double>(pico) * 1024.0 / static_cast<double>(assinado.size());
}

// The send against the no-send flow, the two interleaved in one row so that both see the same
// machine, in rounds of no send, send, send, no send (a drift of the machine's speed within a
// round cancels out). send_over_no_send is the median over the rounds of the send's time over
// the no-send flow's: a burst of load on a shared machine moves one round, not the figure.
void EnvioSobreSemEnvio(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Ambiente& ambiente = Compartilhado();
    TkvoNFSe& api = ambiente.Api();
    const std::string rq4 = Rq4(n);
    const auto medir = [&](const char* aCidade) {
        api.SetCidade(aCidade);
        ambiente.AntesDeMedir();
        return Segundos([&] { api.Enviar(rq4); });
    };
    medir(kCidade);  // the connection and the caches as the measured calls find them
    const int rodadas = n >= 10000 ? 1 : 5;
    std::vector<double> razoes;
    for (auto _ : state) {
        for (int rodada = 0; rodada < rodadas; ++rodada) {
            double semEnvio = medir(kCidadeSemEnvio);
            double envio = medir(kCidade);
            envio += medir(kCidade);
            semEnvio += medir(kCidadeSemEnvio);
            razoes.push_back(envio / semEnvio);
        }
    }
    std::sort(razoes.begin(), razoes.end());
    state.counters["send_over_no_send"] = razoes[razoes.size() / 2];
}

void BM_EnviarSemEnvio(benchmark::State& state) { Enviar(state, kCidadeSemEnvio); }
void BM_EnviarAoMunicipio(benchmark::State& state) { Enviar(state, kCidade); }

// A call of a few milliseconds measured once moves by a third with the machine's state: the
// small batches are measured over many calls, the large ones once.
BENCHMARK(BM_EnviarSemEnvio)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_EnviarSemEnvio)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EnviarSemEnvio)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EnviarAoMunicipio)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_EnviarAoMunicipio)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EnviarAoMunicipio)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(EnvioSobreSemEnvio)->Name("BM_EnvioSobreSemEnvio")->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kvo::bench
