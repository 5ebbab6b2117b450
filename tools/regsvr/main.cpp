// trivela-regsvr: registers, unregisters and lists in-process servers in the COM registration
// folder, as the platform's registration tool does: it loads the server library and calls its
// DllRegisterServer or DllUnregisterServer; the list reads the folder's files.
//
//   trivela-regsvr [/s] [BIBLIOTECA]        registers (default: libtrivela.so of this installation)
//   trivela-regsvr /u [/s] [BIBLIOTECA]     unregisters
//   trivela-regsvr /l                       lists the registered classes and type libraries
//
// "-u", "--unregister", "-s", "--silent", "-l" and "--list" are taken too. Exit status 0 on
// success, 1 when the operation failed, 2 on a usage error.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "trivela/com.h"

namespace {

enum class Operation { Register, Unregister, List };

struct Options {
    Operation operation = Operation::Register;
    bool silent = false;
    std::string library;
};

constexpr const char* kUso =
    "uso: trivela-regsvr [/u] [/s] [BIBLIOTECA]\n"
    "     trivela-regsvr /l\n"
    "  /u, --unregister  remove o registro do servidor\n"
    "  /s, --silent      não mostra mensagens de sucesso\n"
    "  /l, --list        lista as classes e bibliotecas de tipos registradas\n"
    "Sem BIBLIOTECA, usa a libtrivela.so desta instalação. A pasta de registro é\n"
    "$TRIVELA_COM_REGISTRY, senão $XDG_CONFIG_HOME/trivela/com, senão ~/.config/trivela/com.\n";

bool Matches(std::string_view arg, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (arg == name) return true;
    return false;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (Matches(arg, {"/u", "-u", "--unregister"}))
            options.operation = Operation::Unregister;
        else if (Matches(arg, {"/s", "-s", "--silent"}))
            options.silent = true;
        else if (Matches(arg, {"/l", "-l", "--list"}))
            options.operation = Operation::List;
        else if (Matches(arg, {"/?", "-h", "--help"}))
            return false;
        else if (!arg.empty() && arg[0] != '-' && options.library.empty())
            options.library = arg;
        else
            return false;
    }
    return options.operation != Operation::List || options.library.empty();
}

std::string OwnFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const std::string exe(buffer, static_cast<std::size_t>(n));
    return exe.substr(0, exe.find_last_of('/'));
}

// The server installed with this tool: the relative path from the tool's folder to the library
// folder is fixed when the package is configured.
std::string DefaultLibrary() {
    return OwnFolder() + "/" TRIVELA_REGSVR_LIBRARY_FROM_BINDIR;
}

std::string Absolute(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string RegistryFolder() {
    char* folder = TrivelaComRegistryFolder();
    if (!folder) return {};
    std::string result = folder;
    CoTaskMemFree(folder);
    return result;
}

int RunEntryPoint(const Options& options) {
    const std::string library = Absolute(options.library.empty() ? DefaultLibrary() : options.library);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "Não foi possível carregar \"%s\": %s\n", library.c_str(), dlerror());
        return 1;
    }
    const bool unregister = options.operation == Operation::Unregister;
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto call = reinterpret_cast<LPFNDLLREGISTERSERVER>(dlsym(handle, entry));
    if (!call) {
        std::fprintf(stderr, "\"%s\" não exporta %s\n", library.c_str(), entry);
        dlclose(handle);
        return 1;
    }
    const HRESULT hr = call();
    dlclose(handle);
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s de \"%s\" falhou: 0x%08X (pasta de registro: %s)\n", entry,
                     library.c_str(), static_cast<unsigned>(hr), RegistryFolder().c_str());
        return 1;
    }
    if (!options.silent)
        std::printf("%s de \"%s\" concluído em %s\n", entry, library.c_str(),
                    RegistryFolder().c_str());
    return 0;
}

// One line per registration: the identity, then its keys as the file holds them; a library
// that no longer exists is marked.
int List() {
    const std::string folder = RegistryFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "Pasta de registro indisponível: nenhuma pasta pessoal encontrada\n");
        return 1;
    }
    std::printf("Pasta de registro: %s\n", folder.c_str());
    struct Kind {
        const char* mask;
        const char* section;
        const char* pathKey;
        std::vector<const char*> keys;
    };
    const Kind kinds[] = {{"CLSID-*.ini", "Class", "InprocServer", {"ProgID", "ThreadingModel"}},
                          {"TypeLib-*.ini", "TypeLib", "Path", {"Version"}}};
    for (const Kind& kind : kinds) {
        for (const std::string& file : kvo::rtl::ListFiles(folder, kind.mask)) {
            const kvo::rtl::TMemIniFile ini(kvo::rtl::JoinPath(folder, file));
            std::string line = file.substr(0, file.size() - 4);
            for (const char* key : kind.keys)
                line += std::string(" ") + key + "=" + ini.ReadString(kind.section, key, "");
            const std::string path = ini.ReadString(kind.section, kind.pathKey, "");
            line += std::string(" ") + kind.pathKey + "=" + path;
            if (!kvo::rtl::FileExists(path)) line += " (arquivo ausente)";
            std::printf("%s\n", line.c_str());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUso, stderr);
        return 2;
    }
    try {
        return options.operation == Operation::List ? List() : RunEntryPoint(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
