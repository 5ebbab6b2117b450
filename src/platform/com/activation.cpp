// In-process activation: server libraries loaded once from their registration and asked for
// class objects; unloading of the ones that say they can go.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/com/registry.h"
#include "platform/com/threadstate.h"

namespace kvo::com {

namespace {

struct Library {
    void* handle;
    LPFNGETCLASSOBJECT getClassObject;
    LPFNCANUNLOADNOW canUnloadNow;  // null: the library stays loaded
};

// Recursive: a server's initialisers or DllGetClassObject may activate other classes.
struct Loader {
    std::recursive_mutex mutex;
    std::map<std::string, Library> libraries;  // by registered path
};

// Never destroyed: hosts may still activate or release objects from their own exit code.
Loader& TheLoader() {
    static Loader& loader = *new Loader;
    return loader;
}

template <class F>
F Symbol(void* handle, const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

// The loaded library at path, loading it the first time; the loader's mutex is held.
HRESULT Load(Loader& loader, const std::string& path, Library*& out) {
    if (auto it = loader.libraries.find(path); it != loader.libraries.end()) {
        out = &it->second;
        return S_OK;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return ReportError(CO_E_DLLNOTFOUND, "", why ? why : path);
    }
    auto get = Symbol<LPFNGETCLASSOBJECT>(handle, "DllGetClassObject");
    if (!get) {
        dlclose(handle);
        return ReportError(CO_E_ERRORINDLL, "", path + ": DllGetClassObject not found");
    }
    auto canUnload = Symbol<LPFNCANUNLOADNOW>(handle, "DllCanUnloadNow");
    out = &loader.libraries.emplace(path, Library{handle, get, canUnload}).first->second;
    return S_OK;
}

}  // namespace

}  // namespace kvo::com

using namespace kvo;

extern "C" {

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (com::CurrentThread().initCount == 0) return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    try {
        const std::optional<com::ClassRegistration> found = com::FindClass(clsid);
        if (!found || found->libraryPath.empty()) return REGDB_E_CLASSNOTREG;
        com::Loader& loader = com::TheLoader();
        // Held through DllGetClassObject so that CoFreeUnusedLibraries cannot unload the
        // library between its load and its answer.
        const std::lock_guard lock(loader.mutex);
        com::Library* library = nullptr;
        if (const HRESULT hr = com::Load(loader, found->libraryPath, library); FAILED(hr))
            return hr;
        return library->getClassObject(clsid, iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return REGDB_E_READREGDB;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    com::ComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, object);
}

void CoFreeUnusedLibraries() {
    com::Loader& loader = com::TheLoader();
    const std::lock_guard lock(loader.mutex);
    for (auto it = loader.libraries.begin(); it != loader.libraries.end();) {
        const com::Library& library = it->second;
        if (library.canUnloadNow && library.canUnloadNow() == S_OK) {
            dlclose(library.handle);
            it = loader.libraries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // extern "C"
