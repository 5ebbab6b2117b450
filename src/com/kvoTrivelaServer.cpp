// The server library's entry points: the three class factories (multi-instance, threading
// model Both), the object and lock count, and the registration of the classes and the type
// library in the COM registration folder.
#include <dlfcn.h>

#include <array>
#include <string>

#include "com/kvoTrivela.h"

namespace kvo::com {

ModuleCount& ServerModule() {
    static ModuleCount module;
    return module;
}

}  // namespace kvo::com

namespace {

using namespace kvo::kvoTrivela;

template <class T>
HRESULT Criar(REFIID iid, void** object) {
    kvo::com::ComPtr<T> created = T::New();
    return created->QueryInterface(iid, object);
}

kvo::com::ClassFactory gFabricaTrivela(kvo::com::ServerModule(), &Criar<TkvoTrivela>);
kvo::com::ClassFactory gFabricaConverterX(kvo::com::ServerModule(), &Criar<TconverterX>);
kvo::com::ClassFactory gFabricaConverterXNotasTomadas(kvo::com::ServerModule(),
                                                      &Criar<TconverterXNotasTomadas>);

struct TClasse {
    const CLSID& clsid;
    kvo::com::ClassFactory& fabrica;
    const char* progId;
};

const std::array<TClasse, 3> kClasses = {{
    {CLSID_kvoTrivela, gFabricaTrivela, kProgID_kvoTrivela},
    {CLSID_kvoNFSeRetConverterX, gFabricaConverterX, kProgID_kvoNFSeRetConverterX},
    {CLSID_kvoNFSeRetConverterXNotasTomadas, gFabricaConverterXNotasTomadas,
     kProgID_kvoNFSeRetConverterXNotasTomadas},
}};

// The full path of this library, which the registration names as the in-process server and
// as the type library's file.
std::string CaminhoDaBiblioteca() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CaminhoDaBiblioteca), &info) == 0 || !info.dli_fname)
        return {};
    char resolved[4096];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string();
}

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    for (const TClasse& classe : kClasses)
        if (classe.clsid == clsid) return classe.fabrica.QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT DllCanUnloadNow() {
    return kvo::com::ServerModule().CanUnload() ? S_OK : S_FALSE;
}

extern "C" HRESULT DllRegisterServer() {
    const std::string caminho = CaminhoDaBiblioteca();
    if (caminho.empty()) return SELFREG_E_CLASS;
    HRESULT hr = TrivelaComRegisterTypeLib(LIBID_Trivela, kTrivelaTypeLibMajor,
                                           kTrivelaTypeLibMinor, caminho.c_str());
    if (FAILED(hr)) return hr;
    for (const TClasse& classe : kClasses) {
        hr = TrivelaComRegisterClass(classe.clsid, classe.progId, caminho.c_str(), "Both");
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

extern "C" HRESULT DllUnregisterServer() {
    HRESULT result = S_OK;
    for (const TClasse& classe : kClasses)
        if (FAILED(TrivelaComUnregisterClass(classe.clsid))) result = SELFREG_E_CLASS;
    if (FAILED(TrivelaComUnregisterTypeLib(LIBID_Trivela))) result = SELFREG_E_TYPELIB;
    return result;
}
