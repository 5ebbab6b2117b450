// The registration folder of INI files: where it is, writing and removing registrations, and
// the lookups by CLSID, ProgID and LIBID.
#include "platform/com/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/rtl/errors.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::com {

namespace {

// Keeps each registration in an INI file of its own, named by a prefix and the GUID, in a folder
// worked out anew from the environment on each call. A lookup by CLSID or LIBID therefore opens
// one file, while a lookup by ProgID reads the class files until one matches. Registering and
// unregistering hold one process-wide mutex; lookups take no lock and rely on files being replaced
// whole. Class activation gets its library path from FindClass. The entry points that write or
// look up turn exceptions into HRESULTs, because their callers may be C code.
constexpr std::string_view kClassPrefix = "CLSID-";
constexpr std::string_view kTypeLibPrefix = "TypeLib-";
constexpr std::string_view kExtension = ".ini";
constexpr std::string_view kClassSection = "Class";
constexpr std::string_view kTypeLibSection = "TypeLib";
// The accepted models, in the spelling that is written to the file.
constexpr const char* kThreadingModels[] = {"Apartment", "Free", "Both", "Neutral"};

// Writers in one process take turns; across processes the atomic replacement of each file
// keeps every reader's view whole.
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// An unset variable and an empty one look the same to callers.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeFolder() {
    std::string home = Environment("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are
    // tested. pw_dir points into buffer and is copied into the result before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

// Only text the caller passes is checked here: file names are made from GUIDs alone.
bool ValidProgId(std::string_view progId) {
    // An empty ProgID must not reach FindProgId: a class file without a ProgID reads as "" and
    // would match it.
    if (progId.empty()) return false;
    for (char c : progId) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool ValidPath(const char* path) {
    // The path must be absolute because the hosts that load it have different working directories,
    // and dlopen searches the library path for a name without a slash.
    if (!path || path[0] != '/') return false;
    // A line feed would start a new line in the INI file, so control characters are refused.
    // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and fail the test too.
    for (const char* p = path; *p; ++p)
        if (static_cast<unsigned char>(*p) < ' ') return false;
    return rtl::IsValidUtf8(path);
}

// For a type library this gives, say, "TypeLib-{00020400-0000-0000-C000-000000000046}.ini".
// GuidOfFile is the reverse.
std::string FileFor(std::string_view folder, std::string_view prefix, const GUID& guid) {
    return rtl::JoinPath(folder, std::string(prefix) + GuidToString(guid) + std::string(kExtension));
}

// The GUID a registration file is named by; false for other files.
bool GuidOfFile(std::string_view name, std::string_view prefix, GUID& guid) {
    if (!name.starts_with(prefix) || !name.ends_with(kExtension)) return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(kExtension.size());
    return TryStringToGuid(name, guid);
}

std::string ProgIdOfFile(const std::string& path) {
    return rtl::TMemIniFile(path).ReadString(kClassSection, "ProgID", "");
}

// Takes progId away from every class other than clsid, so that the ProgID names one class.
void ReleaseProgId(const std::string& folder, std::string_view progId, const CLSID& clsid) {
    // Runs with RegistryMutex held, as it reads and rewrites other classes' files.
    for (const std::string& name : rtl::ListFiles(folder, std::string(kClassPrefix) + "*.ini")) {
        GUID other;
        // other is set only when GuidOfFile succeeds, so that test has to come first.
        if (!GuidOfFile(name, kClassPrefix, other) || other == clsid) continue;
        rtl::TMemIniFile ini(rtl::JoinPath(folder, name));
        if (!rtl::SameText(ini.ReadString(kClassSection, "ProgID", ""), progId)) continue;
        // Only the ProgID goes: the class can still be activated by its CLSID, but ProgIDFromCLSID
        // now reports it as not registered.
        ini.DeleteKey(kClassSection, "ProgID");
        ini.UpdateFile();
    }
}

// The cost grows with the number of registered classes, since files are opened one by one until a
// ProgID matches.
std::optional<CLSID> FindProgId(std::string_view progId) {
    const std::string folder = RegistryFolder();
    if (folder.empty() || !rtl::DirectoryExists(folder)) return std::nullopt;
    for (const std::string& name : rtl::ListFiles(folder, std::string(kClassPrefix) + "*.ini")) {
        GUID clsid;
        if (GuidOfFile(name, kClassPrefix, clsid) &&
            rtl::SameText(ProgIdOfFile(rtl::JoinPath(folder, name)), progId))
            return clsid;
    }
    return std::nullopt;
}

// S_FALSE, a success code, tells that there was nothing to remove; failure is the caller's own
// code for a file that could not be deleted.
HRESULT RemoveFile(const std::string& path, HRESULT failure) {
    if (!rtl::FileExists(path)) return S_FALSE;
    return rtl::DeleteFile(path) ? S_OK : failure;
}

// Null means that the block could not be allocated; otherwise the caller frees it with
// CoTaskMemFree.
LPOLESTR TaskText(std::string_view utf8) {
    const std::u16string text = rtl::Utf8ToUtf16(utf8);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return out;
}

}  // namespace

// Picks the first usable of three places and does not create it; empty means that none was found,
// which callers must test before building a path. With HOME=/home/u and nothing else set, the
// result is /home/u/.config/trivela/com.
std::string RegistryFolder() {
    const std::string own = Environment("TRIVELA_COM_REGISTRY");
    if (!own.empty()) return rtl::ExcludeTrailingPathDelimiter(rtl::ExpandFileName(own));
    // The base-directory rules ignore a relative XDG_CONFIG_HOME.
    const std::string config = Environment("XDG_CONFIG_HOME");
    if (rtl::IsAbsolutePath(config))
        return rtl::JoinPath(rtl::ExcludeTrailingPathDelimiter(config), "trivela/com");
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return rtl::JoinPath(rtl::ExcludeTrailingPathDelimiter(home), ".config/trivela/com");
}

// Only a missing folder or file gives nullopt. A file without InprocServer still yields a
// registration, so CoGetClassObject checks for an empty libraryPath itself.
std::optional<ClassRegistration> FindClass(const CLSID& clsid) {
    const std::string folder = RegistryFolder();
    if (folder.empty()) return std::nullopt;
    const std::string path = FileFor(folder, kClassPrefix, clsid);
    if (!rtl::FileExists(path)) return std::nullopt;
    const rtl::TMemIniFile ini(path);
    return ClassRegistration{ini.ReadString(kClassSection, "ProgID", ""),
                             rtl::FixSlash(ini.ReadString(kClassSection, "InprocServer", "")),
                             ini.ReadString(kClassSection, "ThreadingModel", "")};
}

}  // namespace kvo::com

using namespace kvo;
using com::RegistryFolder;

extern "C" {

// Null stands for no folder as well as for no memory. The folder may not exist yet, as only
// registering creates it.
char* TrivelaComRegistryFolder() {
    const std::string folder = RegistryFolder();
    if (folder.empty()) return nullptr;
    auto* out = static_cast<char*>(CoTaskMemAlloc(folder.size() + 1));
    if (out) std::memcpy(out, folder.c_str(), folder.size() + 1);
    return out;
}

HRESULT TrivelaComRegisterClass(REFCLSID clsid, const char* progId, const char* libraryPath,
                                const char* threadingModel) {
    // A null or empty progId registers the class without one. All arguments are checked before the
    // lock, so bad input changes nothing on disk.
    const std::string_view id = progId ? progId : "";
    if (!id.empty() && !com::ValidProgId(id)) return E_INVALIDARG;
    if (!com::ValidPath(libraryPath) || !threadingModel) return E_INVALIDARG;
    const char* model = nullptr;
    // Stores the table's own spelling rather than the caller's; a null model afterwards means no
    // match.
    for (const char* known : com::kThreadingModels)
        if (rtl::SameText(known, threadingModel)) model = known;
    if (!model) return E_INVALIDARG;
    try {
        const std::lock_guard lock(com::RegistryMutex());
        const std::string folder = RegistryFolder();
        if (folder.empty() || !rtl::ForceDirectories(folder)) return SELFREG_E_CLASS;
        // Done before the new file is written, so for a moment the ProgID may name no class, but
        // it does not name two.
        if (!id.empty()) com::ReleaseProgId(folder, id, clsid);
        rtl::TMemIniFile ini;
        ini.SetFileName(com::FileFor(folder, com::kClassPrefix, clsid));
        if (!id.empty()) ini.WriteString(com::kClassSection, "ProgID", id);
        ini.WriteString(com::kClassSection, "InprocServer", libraryPath);
        ini.WriteString(com::kClassSection, "ThreadingModel", model);
        ini.UpdateFile();
        return S_OK;
    } catch (const std::exception&) {
        return SELFREG_E_CLASS;
    }
}

HRESULT TrivelaComUnregisterClass(REFCLSID clsid) {
    try {
        const std::lock_guard lock(com::RegistryMutex());
        const std::string folder = RegistryFolder();
        if (folder.empty()) return S_FALSE;
        return com::RemoveFile(com::FileFor(folder, com::kClassPrefix, clsid), SELFREG_E_CLASS);
    } catch (const std::exception&) {
        return SELFREG_E_CLASS;
    }
}

// The file is named by the LIBID alone, so one version of a library is registered at a time and a
// later registration takes the place of an earlier one.
HRESULT TrivelaComRegisterTypeLib(REFGUID libid, USHORT major, USHORT minor, const char* path) {
    if (!com::ValidPath(path)) return E_INVALIDARG;
    try {
        const std::lock_guard lock(com::RegistryMutex());
        const std::string folder = RegistryFolder();
        if (folder.empty() || !rtl::ForceDirectories(folder)) return SELFREG_E_TYPELIB;
        rtl::TMemIniFile ini;
        ini.SetFileName(com::FileFor(folder, com::kTypeLibPrefix, libid));
        ini.WriteString(com::kTypeLibSection, "Version",
                        std::to_string(major) + "." + std::to_string(minor));
        ini.WriteString(com::kTypeLibSection, "Path", path);
        ini.UpdateFile();
        return S_OK;
    } catch (const std::exception&) {
        return SELFREG_E_TYPELIB;
    }
}

HRESULT TrivelaComUnregisterTypeLib(REFGUID libid) {
    try {
        const std::lock_guard lock(com::RegistryMutex());
        const std::string folder = RegistryFolder();
        if (folder.empty()) return S_FALSE;
        return com::RemoveFile(com::FileFor(folder, com::kTypeLibPrefix, libid), SELFREG_E_TYPELIB);
    } catch (const std::exception&) {
        return SELFREG_E_TYPELIB;
    }
}

HRESULT QueryPathOfRegTypeLib(REFGUID libid, USHORT major, USHORT minor, LCID, BSTR* path) {
    if (!path) return E_INVALIDARG;
    *path = nullptr;
    try {
        const std::string folder = RegistryFolder();
        if (folder.empty()) return TYPE_E_LIBNOTREGISTERED;
        const std::string file = com::FileFor(folder, com::kTypeLibPrefix, libid);
        if (!rtl::FileExists(file)) return TYPE_E_LIBNOTREGISTERED;
        const rtl::TMemIniFile ini(file);
        const std::vector<std::string> version =
            rtl::SplitString(ini.ReadString(com::kTypeLibSection, "Version", ""), ".");
        // The major version must be equal and the registered minor at least the one asked for: a
        // registered 2.5 answers 2.3 and 2.5, but not 2.6 or 1.0. The size test comes first
        // because version[1] may not exist.
        int hasMajor = -1, hasMinor = -1;
        if (version.size() != 2 || !rtl::TryStrToInt(version[0], hasMajor) ||
            !rtl::TryStrToInt(version[1], hasMinor) || hasMajor != major || hasMinor < minor)
            return TYPE_E_LIBNOTREGISTERED;
        const std::string registered = rtl::FixSlash(ini.ReadString(com::kTypeLibSection, "Path", ""));
        if (registered.empty()) return TYPE_E_LIBNOTREGISTERED;
        *path = com::Utf8ToBstr(registered);
        return *path ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return REGDB_E_READREGDB;
    }
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    try {
        const std::string id = rtl::Utf16ToUtf8(progId);
        // Stops an empty or malformed name before any file is read; it gets the same code as an
        // unknown ProgID. clsid is written only on success.
        if (!com::ValidProgId(id)) return CO_E_CLASSSTRING;
        const std::optional<CLSID> found = com::FindProgId(id);
        if (!found) return CO_E_CLASSSTRING;
        *clsid = *found;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return REGDB_E_READREGDB;
    }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    try {
        const std::optional<com::ClassRegistration> found = com::FindClass(clsid);
        // A class registered without a ProgID gets the same answer as an unknown class.
        if (!found || found->progId.empty()) return REGDB_E_CLASSNOTREG;
        *progId = com::TaskText(found->progId);
        return *progId ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return REGDB_E_READREGDB;
    }
}

}  // extern "C"
