// A host program that drives the library only through the COM binary interface, as any
// application would: it registers the server library, creates "Trivela.kvoTrivela" by ProgID,
// loads a configuration file and runs one send -> query -> cancel cycle, printing the returns
// (objects, JSON and CSV) and the request and answer log files each step wrote. Exit status 0
// only when every step gave what it should and nothing landed in the error log folder (its
// application log aside); 77 when this build of the library does not offer the flows.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "trivela/trivela.h"

namespace {

using kvo::com::BstrToUtf8;
using kvo::com::Bstr;
using kvo::com::ComPtr;
using kvo::com::Utf8ToBstr;

constexpr int kExitSkip = 77;
// Run looks for this text inside the send step's error description, so it must match the library's
// wording byte for byte, accents included. If the two drift apart, a build without the flows ends
// with status 1 instead of the skip status.
constexpr const char* kIndisponivel = "não está disponível nesta versão";


// The description of the thread's error information, after a failing member.
std::string ErrorText(HRESULT hr) {
    // COM keeps the error object per thread and GetErrorInfo clears it when handing it over. This
    // therefore has to run on the failing thread before another COM call, and a second call for
    // the same failure would give just the code.
    ComPtr<IErrorInfo> info;
    std::ostringstream text;
    // The unsigned 32-bit cast keeps the code at eight hex digits: E_FAIL prints as 0x80004005,
    // with no sign extension where HRESULT is a wider type.
    text << "HRESULT 0x" << std::hex << static_cast<std::uint32_t>(hr);
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        Bstr description;
        info->GetDescription(description.Out());
        text << ": " << description.Text();
    }
    return text.str();
}

struct Options {
    std::string library;
    std::string config;
    std::string rq4;
    bool ignoreServerCertificate = false;
};

void Usage() {
    std::cerr << "uso: trivela_example_host --biblioteca libtrivela.so --config nfseConfig.ini "
                 "--rq4 lote.rq4 [--ignorar-certificado-servidor]\n";
}

// Options may come in any order, and a repeated one keeps its last value. An option that needs a
// value matches only when another argument follows, and it takes that argument whatever it looks
// like: "--config --rq4 x" makes "--rq4" the configuration, then fails on "x".
std::optional<Options> Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--biblioteca" && hasValue)
            o.library = argv[++i];
        else if (arg == "--config" && hasValue)
            o.config = argv[++i];
        else if (arg == "--rq4" && hasValue)
            o.rq4 = argv[++i];
        else if (arg == "--ignorar-certificado-servidor")
            o.ignoreServerCertificate = true;
        else
            return std::nullopt;
    }
    // The three paths are required; one given as an empty string counts as absent.
    if (o.library.empty() || o.config.empty() || o.rq4.empty()) return std::nullopt;
    return o;
}

// What an installer does once: the library writes its classes into the registration folder.
bool Register(const std::string& aLibrary) {
    // RTLD_NOW resolves the library's symbols while loading, so a missing dependency is reported
    // here through dlerror instead of stopping the process at a later call. This handle serves the
    // registration alone; Run reaches the classes through COM afterwards.
    void* lib = dlopen(aLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::cerr << "Não foi possível carregar " << aLibrary << ": " << dlerror() << "\n";
        return false;
    }
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
    // A library without the entry point is treated as a failed registration, through the same
    // E_FAIL path as one whose registration fails.
    const HRESULT hr = registerServer ? registerServer() : E_FAIL;
    dlclose(lib);
    if (FAILED(hr)) std::cerr << "DllRegisterServer falhou: " << ErrorText(hr) << "\n";
    return SUCCEEDED(hr);
}

// One item of RetornoWS, field by field.
struct Item {
    // Plain string copies, so an item stays usable after its COM object is gone. A field is left
    // empty when its getter fails, which looks the same as a getter that returned an empty text.
    std::string Status, Motivo, Protocolo, NumeroRps, SerieRps, NumeroNFSe, CodVerificacao,
        Situacao, DataCancelamento, ChaveCancelamento;
};

Item ReadItem(IkvoConverterX& aItem) {
    Item item;
    // Takes the getter as a pointer to member, so the success check and the conversion to UTF-8
    // exist once for the ten fields.
    const auto get = [&](HRESULT (IkvoConverterX::*aGet)(BSTR*), std::string& aOut) {
        Bstr b;
        if (SUCCEEDED((aItem.*aGet)(b.Out()))) aOut = b.Text();
    };
    get(&IkvoConverterX::get_Status, item.Status);
    get(&IkvoConverterX::get_Motivo, item.Motivo);
    get(&IkvoConverterX::get_Protocolo, item.Protocolo);
    get(&IkvoConverterX::get_NumeroRps, item.NumeroRps);
    get(&IkvoConverterX::get_SerieRps, item.SerieRps);
    get(&IkvoConverterX::get_NumeroNFSe, item.NumeroNFSe);
    get(&IkvoConverterX::get_CodVerificacao, item.CodVerificacao);
    get(&IkvoConverterX::get_Situacao, item.Situacao);
    get(&IkvoConverterX::get_DataCancelamento, item.DataCancelamento);
    get(&IkvoConverterX::get_ChaveCancelamento, item.ChaveCancelamento);
    return item;
}

namespace fs = std::filesystem;

// Size of each file under a folder (recursively); empty when the folder does not exist.
std::map<fs::path, std::uintmax_t> FileSizes(const fs::path& aFolder) {
    std::map<fs::path, std::uintmax_t> sizes;
    std::error_code ec;
    // The error_code overloads keep this from throwing: a folder that can't be opened skips the
    // loop, and an error while advancing ends it with the files found so far.
    for (fs::recursive_directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) sizes[it->path()] = it->file_size(ec);
    return sizes;
}

// Opened in binary so that aFrom, a size taken by FileSizes, is a true byte offset. A file that
// can't be opened gives an empty text.
std::string Tail(const fs::path& aFile, std::uintmax_t aFrom) {
    std::ifstream in(aFile, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(aFrom));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine's log folders: the request and answer files each step adds to the log folder,
// and anything that lands in the error log folder, which fails the demo. The application log
// (ApplicationLog/ inside the error log folder) records every step and is not an error.
class LogWatch {
public:
    // Takes the baseline: files already in the folders are not reported later, and an error log
    // that already exists counts only for what is appended to it.
    void Start(const std::string& aLog, const std::string& aErrors) {
        log_ = aLog;
        errors_ = aErrors;
        // Normalised because ErrorLogClean compares paths as text; "logs/./ApplicationLog" and
        // "logs/ApplicationLog" would otherwise not match.
        applicationLog_ = (errors_ / "ApplicationLog").lexically_normal();
        seenLog_ = FileSizes(log_);
        seenErrors_ = FileSizes(errors_);
    }

    // Before Start the folder is empty and nothing is printed, which is how the configuration step
    // can go through Step before the folders are known.
    void PrintNewLogFiles() {
        if (log_.empty()) return;
        const auto now = FileSizes(log_);
        // The time stands first in the pair, so the sort goes by time and falls back to the path
        // when two files share one.
        std::vector<std::pair<fs::file_time_type, fs::path>> added;
        std::error_code ec;
        for (const auto& [file, size] : now)
            if (!seenLog_.count(file)) added.emplace_back(fs::last_write_time(file, ec), file);
        std::sort(added.begin(), added.end());  // in the order they were written
        for (const auto& [_, file] : added) {
            const std::string name = file.filename().string();
            // The suffix has 10 characters; the length test keeps name.size() - 10 from wrapping
            // round on shorter names. "a_envio.xml" has 11, so the comparison starts at 1 and
            // matches. A new file with another ending is shown as an answer.
            const bool request = name.size() >= 10 && name.compare(name.size() - 10, 10, "_envio.xml") == 0;
            std::cout << (request ? "Requisição enviada: " : "Resposta recebida: ") << file.string()
                      << "\n";
        }
        // Moves the baseline so a file is listed once. Growth of a file already seen is not
        // reported here, unlike in ErrorLogClean.
        seenLog_ = now;
    }

    // Prints what landed in the error log folder since the last call; false when anything did.
    bool ErrorLogClean() {
        if (errors_.empty()) return true;
        const auto now = FileSizes(errors_);
        bool clean = true;
        for (const auto& [file, size] : now) {
            const std::string parent = file.parent_path().lexically_normal().string();
            // rfind with position 0 can match only at the start, so this is a prefix test on the
            // file's folder, which also covers subfolders of the application log.
            if (parent.rfind(applicationLog_.string(), 0) == 0) continue;
            const auto before = seenErrors_.find(file);
            // A new file is printed from its first byte, a known one from its former size: a log
            // that grew from 120 to 150 bytes shows its last 30.
            const std::uintmax_t from = before == seenErrors_.end() ? 0 : before->second;
            // A known file that didn't grow is skipped, while a new one counts as an error even
            // when it is empty.
            if (size <= from && before != seenErrors_.end()) continue;
            clean = false;
            std::cout << "ERRO: o componente registrou em " << file.string() << ":\n"
                      << Tail(file, from) << "\n";
        }
        // The baseline moves on a failing call too, so an entry is charged to one step and not
        // repeated by the next.
        seenErrors_ = now;
        return clean;
    }

private:
    fs::path log_, errors_, applicationLog_;
    std::map<fs::path, std::uintmax_t> seenLog_, seenErrors_;
};

// Holds the outcome of the latest step: Step replaces the items and the error text, and Run reads
// them between steps to build the arguments of the next call.
class Demo {
public:
    explicit Demo(ComPtr<IkvoNFSe> aObj) : obj_(std::move(aObj)) {}

    // From here on each step lists the log files it wrote and fails when anything lands in
    // the error log folder.
    void WatchLogs() {
        // The folders are read back from the object, so Run calls this after LoadConfig; the
        // baseline taken here leaves out what loading the configuration wrote.
        Bstr log, errors;
        obj_->get_DiretorioLog(log.Out());
        obj_->get_DiretorioLogErro(errors.Out());
        std::cout << "DiretorioLog: " << log.Text() << "\nDiretorioLogErro: " << errors.Text() << "\n";
        logs_.Start(log.Text(), errors.Text());
    }

    // Prints the step's returns; false (with the reason) when a member failed or the engine
    // logged an error.
    bool Step(const std::string& aName, const std::function<HRESULT()>& aCall) {
        std::cout << "\n==== " << aName << " ====\n";
        const HRESULT hr = aCall();
        if (FAILED(hr)) {
            // The error text is fetched before PrintLogs, whose calls on the object could replace
            // the thread's error information. items_ is not cleared on this path and still holds
            // the items of the last step whose call succeeded.
            lastError_ = ErrorText(hr);
            std::cout << "FALHOU: " << lastError_ << "\n";
            PrintLogs();
            // The result is dropped because the step has already failed; the call is made to print
            // the log entries and move the baseline.
            logs_.ErrorLogClean();
            return false;
        }
        lastError_.clear();
        items_.clear();
        ComPtr<IkvoListRet> list;
        // A list that can't be read leaves items_ empty without failing the step, and an
        // unreadable item is left out. The caller notices either through the item count it
        // expects.
        if (SUCCEEDED(obj_->get_RetornoWS(list.Put())) && list) {
            LONG count = 0;
            list->Count(&count);
            for (LONG i = 0; i < count; ++i) {
                ComPtr<IkvoConverterX> item;
                if (SUCCEEDED(list->Items(i, item.Put())) && item) items_.push_back(ReadItem(*item.Get()));
            }
        }
        std::cout << "RetornoWS: " << items_.size() << " item(ns)\n";
        for (size_t i = 0; i < items_.size(); ++i) {
            const Item& t = items_[i];
            std::cout << "  [" << i << "] Status=" << t.Status << " Motivo=" << t.Motivo
                      << " Protocolo=" << t.Protocolo << " NumeroRps=" << t.NumeroRps
                      << " SerieRps=" << t.SerieRps << " NumeroNFSe=" << t.NumeroNFSe
                      << " CodVerificacao=" << t.CodVerificacao << " Situacao=" << t.Situacao
                      << " DataCancelamento=" << t.DataCancelamento
                      << " ChaveCancelamento=" << t.ChaveCancelamento << "\n";
        }
        Bstr json, csv;
        if (SUCCEEDED(obj_->RetornoJson(json.Out()))) std::cout << "RetornoJson:\n" << json.Text() << "\n";
        if (SUCCEEDED(obj_->RetornoCSV(csv.Out()))) std::cout << "RetornoCSV:\n" << csv.Text() << "\n";
        PrintLogs();
        // A call that reported success still fails the step when the error log grew. The text set
        // here doesn't contain kIndisponivel, so Run ends with 1 and not with a skip.
        if (!logs_.ErrorLogClean()) {
            lastError_ = "erro registrado em DiretorioLogErro";
            std::cout << "FALHOU: " << lastError_ << "\n";
            return false;
        }
        return true;
    }

    // Checks one expectation of a step, printing it.
    bool Expect(bool aOk, const std::string& aWhat) {
        // Nothing is remembered here; the caller has to gather the result, which Run does with &=.
        std::cout << (aOk ? "  ok: " : "  ERRO: ") << aWhat << "\n";
        return aOk;
    }

    // The reference shows the next step's items once Step runs again, so values needed later must
    // be copied first.
    const std::vector<Item>& Items() const { return items_; }
    const std::string& LastError() const { return lastError_; }

private:
    void PrintLogs() {
        Bstr envio, resposta;
        obj_->get_UltimoLogEnvio(envio.Out());
        obj_->get_UltimoLogResposta(resposta.Out());
        std::cout << "UltimoLogEnvio: " << envio.Text() << "\nUltimoLogResposta: " << resposta.Text()
                  << "\n";
        logs_.PrintNewLogFiles();
    }

    ComPtr<IkvoNFSe> obj_;
    LogWatch logs_;
    std::vector<Item> items_;
    std::string lastError_;
};

std::string ReadFile(const std::string& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A chain in which each call needs the answer before it: the send gives the protocol, the query by
// protocol gives two invoices, the second is looked up by its RPS and the first is cancelled.
// Returns 0 on success, 1 on a failure and kExitSkip when sending isn't offered.
int Run(const Options& o) {
    if (!Register(o.library)) return 1;
    CLSID clsid{};
    if (CLSIDFromProgID(u"Trivela.kvoTrivela", &clsid) != S_OK) {
        std::cerr << "ProgID Trivela.kvoTrivela não registrado\n";
        return 1;
    }
    ComPtr<IkvoNFSe> obj;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IkvoNFSe, obj.PutVoid());
    if (FAILED(hr)) {
        std::cerr << "CoCreateInstance falhou: " << ErrorText(hr) << "\n";
        return 1;
    }
    Bstr versao;
    obj->get_Versao(versao.Out());
    std::cout << "Trivela " << versao.Text() << " criado por ProgID\n";

    Demo demo(obj);
    const Bstr config(o.config);
    if (!demo.Step("LoadConfig " + o.config, [&] { return obj->LoadConfig(config.Get()); }))
        return 1;
    // Placed after LoadConfig and before the first call to the service, so the log files of the
    // send are already compared with a baseline.
    demo.WatchLogs();
    if (o.ignoreServerCertificate) {
        std::cout << "Aviso: verificação do certificado do servidor desligada pelo host "
                     "(IgnoreInvalidCertificates)\n";
        obj->put_IgnoreInvalidCertificates(VARIANT_TRUE);
    }
    Bstr cidade;
    obj->get_Cidade(cidade.Out());
    std::cout << "Cidade: " << cidade.Text() << "\n";

    bool ok = true;
    const Bstr rq4(ReadFile(o.rq4));
    Bstr saida;
    // The text returned in saida is not examined; the checks below use the items Step read from
    // RetornoWS.
    if (!demo.Step("Enviar (" + o.rq4 + ")", [&] { return obj->Enviar(rq4.Get(), saida.Out()); })) {
        if (demo.LastError().find(kIndisponivel) != std::string::npos) {
            std::cout << "\nO envio não está disponível nesta versão da biblioteca: demonstração "
                         "ignorada.\n";
            return kExitSkip;
        }
        return 1;
    }
    // The count is checked and a failure returns at once, because Items()[0] below is undefined on
    // an empty list.
    ok &= demo.Expect(demo.Items().size() == 1, "um retorno do envio");
    if (!ok) return 1;
    const std::string protocolo = demo.Items()[0].Protocolo;
    // &= evaluates its right side even when ok is already false, so related expectations are all
    // printed before Run gives up.
    ok &= demo.Expect(demo.Items()[0].Status == "EMPROCESSAMENTO", "lote em processamento");
    ok &= demo.Expect(!protocolo.empty(), "protocolo recebido: " + protocolo);
    if (!ok) return 1;

    // Empty strings stand for the criteria a query doesn't use: the first query fills the protocol
    // alone, the second the RPS number, series and type.
    const Bstr vazio(""), bProtocolo(protocolo);
    if (!demo.Step("Consultar (protocolo " + protocolo + ")", [&] {
            return obj->Consultar(vazio.Get(), vazio.Get(), vazio.Get(), vazio.Get(),
                                  bProtocolo.Get(), saida.Out());
        }))
        return 1;
    // The lot given with --rq4 must therefore hold two RPS; the steps below use both invoices.
    ok &= demo.Expect(demo.Items().size() == 2, "duas notas no lote");
    for (const Item& t : demo.Items()) {
        ok &= demo.Expect(t.Status == "SUCESSO", "nota " + t.NumeroNFSe + " com status SUCESSO");
        ok &= demo.Expect(!t.NumeroNFSe.empty() && !t.CodVerificacao.empty(),
                          "número e código de verificação da RPS " + t.NumeroRps);
        ok &= demo.Expect(!t.ChaveCancelamento.empty(), "chave de cancelamento");
    }
    if (!ok) return 1;
    // Copies, not references: the next Step clears the vector these come from, and both are still
    // needed after it.
    const Item primeira = demo.Items()[0];
    const Item segunda = demo.Items()[1];

    const Bstr numeroRps(segunda.NumeroRps), serieRps(segunda.SerieRps), tipoRps("1");
    if (!demo.Step("Consultar (RPS " + segunda.NumeroRps + "/" + segunda.SerieRps + ")", [&] {
            return obj->Consultar(vazio.Get(), numeroRps.Get(), serieRps.Get(), tipoRps.Get(),
                                  vazio.Get(), saida.Out());
        }))
        return 1;
    ok &= demo.Expect(demo.Items().size() == 1 && demo.Items()[0].Status == "SUCESSO" &&
                          demo.Items()[0].NumeroNFSe == segunda.NumeroNFSe,
                      "a RPS " + segunda.NumeroRps + " deu a nota " + segunda.NumeroNFSe);
    if (!ok) return 1;

    // The cancellation key is passed on exactly as the batch query returned it.
    const Bstr chave(primeira.ChaveCancelamento);
    if (!demo.Step("CancelarNota (" + primeira.ChaveCancelamento + ")",
                   [&] { return obj->CancelarNota(chave.Get()); }))
        return 1;
    ok &= demo.Expect(demo.Items().size() == 1 && demo.Items()[0].Status == "SUCESSO",
                      "cancelamento com status SUCESSO");
    // The emptiness tests are repeated because a wrong count above sets ok to false without
    // returning.
    ok &= demo.Expect(!demo.Items().empty() && !demo.Items()[0].DataCancelamento.empty(),
                      "data do cancelamento");
    ok &= demo.Expect(!demo.Items().empty() && demo.Items()[0].Situacao == "CANCELADA" &&
                          demo.Items()[0].NumeroNFSe == primeira.NumeroNFSe,
                      "a consulta do lote confirma a nota " + primeira.NumeroNFSe + " CANCELADA");
    if (!ok) return 1;
    std::cout << "\nDemonstração concluída: envio, consultas e cancelamento como esperado.\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = Parse(argc, argv);
    if (!options) {
        Usage();
        return 2;
    }
    if (FAILED(CoInitialize(nullptr))) return 1;
    // Run's COM pointers are locals, released when it returns and so before CoUninitialize.
    const int status = Run(*options);
    CoUninitialize();
    return status;
}
