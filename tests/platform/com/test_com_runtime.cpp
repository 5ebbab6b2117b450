// The COM runtime's process and thread services: CoInitialize counting, error information,
// the registration folder, activation of the test server, late binding through its dispatch
// table, and unloading.
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com_test_values.h"
#include "platform/com/test_com_server.h"
#include "platform/rtl/paths.h"
#include "trivela/com.h"
#include "trivela/com_server.h"

namespace kvo::com::testing {
namespace {

using namespace std::string_literals;

// Runs the COM runtime through its C functions and interfaces and checks the codes and outputs a
// caller sees. Some state outlives a call: the CoInitialize count and the error slot belong to a
// thread, the registration folder is found through environment variables, and the loaded server
// library belongs to the process. ComRegistry points the folder at a private directory, and
// ComActivation adds a registered calculator and an initialised thread. The late-binding tests go
// through the Invoke helper, which lays out the arguments and turns the result into text.
// OnNewThread joins before it returns, so captured locals outlive the thread.
template <class F>
void OnNewThread(F f) {
    std::thread(f).join();
}

// ---- CoInitialize -----------------------------------------------------------------------------

TEST(ComInitialize, CountsPerThread) {
    // A fresh thread starts with a count of zero, whatever earlier tests did on the main thread.
    OnNewThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        // S_FALSE is still a success and raises the count to 2, so this call needs its own
        // CoUninitialize. Asking for a different threading model is not refused.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        OnNewThread([] {
            EXPECT_EQ(CoInitialize(nullptr), S_OK);  // another thread starts its own count
            CoUninitialize();
        });
        // The count drops from 2 to 1 here, so the next call is not a first call and brings it
        // back to 2.
        CoUninitialize();
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // still one call to balance
        CoUninitialize();
        CoUninitialize();
        CoUninitialize();  // one too many changes nothing
        // S_OK means a first call again: the surplus CoUninitialize left the count at zero.
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();

        // The non-null start value proves that the failing call itself clears the output; the
        // pointer is never followed.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(kCalculatorClsid, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUnknown, &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
    });
}

// ---- error information ------------------------------------------------------------------------

ComPtr<IErrorInfo> MakeError(std::string_view description) {
    // ReportError fills the calling thread's error slot and GetErrorInfo takes the object out
    // again, so the caller gets the object and the slot is left empty.
    ReportError(E_FAIL, "Fonte", description, IID_IDispatch);
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    return info;
}

// The BSTR belongs to the caller, so it is copied into a std::string before it is freed.
std::string DescriptionOf(IErrorInfo* info) {
    BSTR text = nullptr;
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    std::string out = BstrToUtf8(text);
    SysFreeString(text);
    return out;
}

TEST(ComErrorInfo, CarriesItsTexts) {
    // The accented letters make the text pass through UTF-8 and UTF-16 and back, which plain ASCII
    // would not really test.
    ComPtr<IErrorInfo> info = MakeError("Operação inválida");
    ASSERT_TRUE(info);
    EXPECT_EQ(DescriptionOf(info.Get()), "Operação inválida");
    BSTR source = nullptr;
    ASSERT_EQ(info->GetSource(&source), S_OK);
    EXPECT_EQ(BstrToUtf8(source), "Fonte");
    SysFreeString(source);
    GUID guid{};
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, IID_IDispatch);
    // The error object must also offer the interface that sets its fields, not just the one that
    // reads them.
    ComPtr<ICreateErrorInfo> create;
    EXPECT_EQ(info.As(IID_ICreateErrorInfo, create), S_OK);
}

TEST(ComErrorInfo, IsPerThreadAndTakenOnce) {
    ComPtr<IErrorInfo> info = MakeError("primeiro");
    // MakeError took the object out of the slot, so it has to be put back before the threads can
    // be compared.
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
    OnNewThread([] {
        ComPtr<IErrorInfo> other;
        EXPECT_EQ(GetErrorInfo(0, other.Put()), S_FALSE);
        EXPECT_FALSE(other);
        // This leaves an error in the other thread's slot; the main thread must still read
        // "primeiro" afterwards.
        ReportError(E_FAIL, "", "outra thread");
    });
    ComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, taken.Put()), S_OK);
    EXPECT_EQ(DescriptionOf(taken.Get()), "primeiro");
    EXPECT_EQ(GetErrorInfo(0, taken.Put()), S_FALSE);  // the slot was emptied

    // the last CoUninitialize of a thread drops what it still holds
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The S_OK just above shows the count went from 0 to 1, so the CoUninitialize after this line
    // is the thread's last and has to empty the slot.
    ReportError(E_FAIL, "", "esquecido");
    CoUninitialize();
    EXPECT_EQ(GetErrorInfo(0, taken.Put()), S_FALSE);
}

// ---- registration folder ----------------------------------------------------------------------

// A private folder as the registration folder; the variables that locate it are restored.
class ComRegistry : public ::testing::Test {
protected:
    // The old values are saved before anything is changed, in the order of kVariables. An unset
    // variable is stored as nullopt, because unset and empty are different states.
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        dir_ = rtl::MakePrivateTempDir("test_com");
        // The folder is only named here, not created. Registration creates it on demand, and
        // RefusesUncheckedText relies on it being absent until then.
        folder_ = dir_ + "/registry";
        setenv("TRIVELA_COM_REGISTRY", folder_.c_str(), 1);
    }
    // Matches saved_ to kVariables by index, so both must keep the same order. Variables that were
    // unset at the start are removed again rather than set to an empty string.
    void TearDown() override {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i])
                setenv(kVariables[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kVariables[i]);
        }
        rtl::RemoveTree(dir_);
    }

    // The defaults give a registration that works; a test replaces just the part it wants to vary.
    // The HRESULT is returned so that the test can assert on it.
    static HRESULT RegisterCalculator(const char* library = TEST_COM_SERVER_PATH,
                                      const CLSID& clsid = kCalculatorClsid,
                                      const char* progId = kCalculatorProgId) {
        return TrivelaComRegisterClass(clsid, progId, library, "Both");
    }

    // XDG_CONFIG_HOME and HOME are listed because FolderComesFromTheEnvironment changes them as
    // well.
    static constexpr const char* kVariables[] = {"TRIVELA_COM_REGISTRY", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved_;
    std::string dir_, folder_;
};

// {0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}
constexpr CLSID kOtherClsid = {0x0A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x73, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9}};
// {F29A90AD-4AB6-4315-AFAA-B87FFF661FBF}
constexpr GUID kLibid = {0xF29A90AD, 0x4AB6, 0x4315, {0xAF, 0xAA, 0xB8, 0x7F, 0xFF, 0x66, 0x1F, 0xBF}};

// Checks the order of the lookup: TRIVELA_COM_REGISTRY is used first, then XDG_CONFIG_HOME with
// trivela/com added if it is an absolute path, then .config/trivela/com under HOME.
TEST_F(ComRegistry, FolderComesFromTheEnvironment) {
    const std::string classFile = "/CLSID-{6B1D3A52-0F4E-4C8A-9D7B-2E5F1A0C3B91}.ini";
    const struct {
        const char* own;     // TRIVELA_COM_REGISTRY relative to dir_, or null
        // A leading '@' stands for the case's own folder, so "@config" becomes run + "/config".
        // Other text is set as it stands, which keeps "relative/config" relative; that value must
        // be ignored in favour of HOME. Null unsets the variable.
        const char* config;  // XDG_CONFIG_HOME
        const char* home;    // HOME relative to dir_
        const char* expected;
    } cases[] = {
        {"own", "/nowhere", "home", "own"},
        {nullptr, "@config", "home", "config/trivela/com"},
        {nullptr, "relative/config", "home", "home/.config/trivela/com"},
        {nullptr, nullptr, "home", "home/.config/trivela/com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // A new folder for each case keeps a file written by an earlier case from satisfying the
        // check.
        const std::string run = rtl::MakePrivateTempDir("case", dir_);
        // Values for the other two variables get the run folder in front even without '@': "own"
        // becomes run + "/own".
        auto set = [&](const char* name, const char* value) {
            if (!value)
                unsetenv(name);
            else if (value[0] == '@' || std::string_view(name) != "XDG_CONFIG_HOME")
                setenv(name, (run + "/" + (value[0] == '@' ? value + 1 : value)).c_str(), 1);
            else
                setenv(name, value, 1);
        };
        set("TRIVELA_COM_REGISTRY", c.own);
        set("XDG_CONFIG_HOME", c.config);
        set("HOME", c.home);
        ASSERT_EQ(RegisterCalculator(), S_OK);
        EXPECT_TRUE(rtl::FileExists(run + "/" + c.expected + classFile));
    }
}

// Each row spoils one argument and keeps the others acceptable: a ProgID with a slash, a space or
// non-ASCII letters, a library path that is relative, null or holds a line break, and a threading
// model that is unknown or null.
TEST_F(ComRegistry, RefusesUncheckedText) {
    const struct {
        const char* progId;
        const char* library;
        const char* model;
    } cases[] = {
        {"Trivela/../x", "/lib/x.so", "Both"},
        {"Trivela x", "/lib/x.so", "Both"},
        {"Trivela.ação", "/lib/x.so", "Both"},
        {"Trivela.x", "relative/x.so", "Both"},
        {"Trivela.x", nullptr, "Both"},
        {"Trivela.x", "/lib/x\n.so", "Both"},
        {"Trivela.x", "/lib/x.so", "Single"},
        {"Trivela.x", "/lib/x.so", nullptr},
    };
    // Registration does not look for the library file, as FailuresHaveTheirCodes shows with a
    // missing one, so E_INVALIDARG here comes from the text of the arguments and not from
    // /lib/x.so being absent.
    for (const auto& c : cases)
        EXPECT_EQ(TrivelaComRegisterClass(kOtherClsid, c.progId, c.library, c.model), E_INVALIDARG)
            << (c.progId ? c.progId : "") << " " << (c.library ? c.library : "(null)");
    // A refused registration must stop before it touches the disk, so not even the folder may
    // exist.
    EXPECT_FALSE(rtl::DirectoryExists(folder_));
}

TEST_F(ComRegistry, UnwritableFolderFails) {
    // A plain file in the place of a parent directory makes creating the folder fail even for
    // root, which a test based on permissions could not promise.
    rtl::WriteFileBytes(dir_ + "/file", "x");
    setenv("TRIVELA_COM_REGISTRY", (dir_ + "/file/registry").c_str(), 1);
    EXPECT_EQ(RegisterCalculator(), SELFREG_E_CLASS);
    EXPECT_EQ(TrivelaComRegisterTypeLib(kLibid, 1, 0, "/lib/x.so"), SELFREG_E_TYPELIB);
}

TEST_F(ComRegistry, ProgIdAndClsidLookups) {
    ASSERT_EQ(RegisterCalculator(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"trivelatest.CALCULATOR", &clsid), S_OK);  // any case
    EXPECT_EQ(clsid, kCalculatorClsid);
    LPOLESTR progId = nullptr;
    // The string is allocated by the runtime and has to be released with CoTaskMemFree, not
    // SysFreeString.
    ASSERT_EQ(ProgIDFromCLSID(kCalculatorClsid, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"TrivelaTest.Calculator");
    CoTaskMemFree(progId);

    // a ProgID names one class: registering it for another class moves it
    ASSERT_EQ(RegisterCalculator(TEST_COM_SERVER_PATH, kOtherClsid), S_OK);
    ASSERT_EQ(CLSIDFromProgID(u"TrivelaTest.Calculator", &clsid), S_OK);
    EXPECT_EQ(clsid, kOtherClsid);
    // Once the ProgID has moved, the calculator's class has none left, and the reverse lookup
    // fails.
    EXPECT_EQ(ProgIDFromCLSID(kCalculatorClsid, &progId), REGDB_E_CLASSNOTREG);

    EXPECT_EQ(TrivelaComUnregisterClass(kOtherClsid), S_OK);
    // Removing a class that is already gone gives S_FALSE, a success code, so a repeated
    // unregistration is not an error.
    EXPECT_EQ(TrivelaComUnregisterClass(kOtherClsid), S_FALSE);
    EXPECT_EQ(CLSIDFromProgID(u"TrivelaTest.Calculator", &clsid), CO_E_CLASSSTRING);
    // A ProgID with a forbidden character gets the same code as one that is merely unknown.
    EXPECT_EQ(CLSIDFromProgID(u"Trivela/Calculator", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ComRegistry, TypeLibraryByVersion) {
    ASSERT_EQ(TrivelaComRegisterTypeLib(kLibid, 1, 2, "/opt/trivela/lib/libtrivela.so"), S_OK);
    // Version 1.2 is registered. It serves a request with the same major number and a minor number
    // no higher than its own: 1.0 and 1.2 match, 1.3 asks for too much, and 2.0 and 0.0 differ in
    // the major number.
    const struct {
        USHORT major, minor;
        HRESULT hr;
    } cases[] = {{1, 0, S_OK}, {1, 2, S_OK}, {1, 3, TYPE_E_LIBNOTREGISTERED},
                 {2, 0, TYPE_E_LIBNOTREGISTERED}, {0, 0, TYPE_E_LIBNOTREGISTERED}};
    for (const auto& c : cases) {
        BSTR path = nullptr;
        EXPECT_EQ(QueryPathOfRegTypeLib(kLibid, c.major, c.minor, 0, &path), c.hr)
            << c.major << "." << c.minor;
        if (c.hr == S_OK) {
            EXPECT_EQ(BstrToUtf8(path), "/opt/trivela/lib/libtrivela.so");
        }
        // SysFreeString accepts null, so failed lookups need no branch of their own.
        SysFreeString(path);
    }
    EXPECT_EQ(TrivelaComUnregisterTypeLib(kLibid), S_OK);
    BSTR path = nullptr;
    EXPECT_EQ(QueryPathOfRegTypeLib(kLibid, 1, 0, 0, &path), TYPE_E_LIBNOTREGISTERED);
}

// ---- activation -------------------------------------------------------------------------------

// The test server registered, the thread initialised.
class ComActivation : public ComRegistry {
protected:
    // The base SetUp has to be called explicitly and first, because it selects the folder that
    // RegisterCalculator then writes to. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        ComRegistry::SetUp();
        ASSERT_EQ(RegisterCalculator(), S_OK);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    // Undoes SetUp in reverse. Objects held by the test body are already released, so the server
    // can be unloaded while the thread is still initialised, and the next test does not inherit a
    // loaded library.
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
        ComRegistry::TearDown();
    }

    // Uses EXPECT because the ASSERT macros work only in functions that return void.
    static ComPtr<IDispatch> NewCalculator() {
        ComPtr<IDispatch> calculator;
        EXPECT_EQ(CoCreateInstance(kCalculatorClsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                   calculator.PutVoid()),
                  S_OK);
        return calculator;
    }
};

// RTLD_NOLOAD returns a handle only if the library is already in the process and never loads it. A
// handle obtained this way adds a reference, so without dlclose the check itself would keep the
// server loaded.
bool ServerLoaded() {
    void* handle = dlopen(TEST_COM_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST_F(ComActivation, CreatesByClsidAndProgId) {
    CLSID byProgId{}, byString{};
    ASSERT_EQ(CLSIDFromProgID(u"TrivelaTest.Calculator", &byProgId), S_OK);
    // CLSIDFromString accepts a ProgID as well as the text form of a CLSID.
    ASSERT_EQ(CLSIDFromString(u"TrivelaTest.Calculator", &byString), S_OK);
    for (const CLSID& clsid : {kCalculatorClsid, byProgId, byString}) {
        ComPtr<IUnknown> object;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   object.PutVoid()),
                  S_OK);
        ComPtr<IDispatch> dispatch;
        EXPECT_EQ(object.As(IID_IDispatch, dispatch), S_OK);
    }
}

TEST_F(ComActivation, FailuresHaveTheirCodes) {
    const std::string missing = dir_ + "/missing.so";
    // Registering a missing file succeeds; only activation finds out. The ProgID is null in these
    // registrations because a ProgID names one class, and reusing the calculator's would take it
    // away from that class.
    ASSERT_EQ(RegisterCalculator(missing.c_str(), kOtherClsid, nullptr), S_OK);
    // {11111111-2222-3333-4444-555555555555}: served by no library
    const CLSID unknownToServer = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    ASSERT_EQ(RegisterCalculator(TEST_COM_SERVER_PATH, unknownToServer, nullptr), S_OK);
    // {22222222-2222-3333-4444-555555555555}: its library has no DllGetClassObject
    const CLSID noEntryPoint = {0x22222222, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    ASSERT_EQ(RegisterCalculator(TRIVELA_COM_LIBRARY_PATH, noEntryPoint, nullptr), S_OK);
    // {33333333-2222-3333-4444-555555555555}: never registered
    const CLSID unregistered = {0x33333333, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

    Counted outer;
    // Any GUID the calculator does not implement would do as an interface id; CLSID and IID are
    // the same type.
    const IID unknownIid = unregistered;
    const struct {
        const char* what;
        const CLSID& clsid;
        IUnknown* outer;
        // CLSCTX_LOCAL_SERVER alone excludes in-process libraries, so even the registered
        // calculator counts as not registered.
        DWORD context;
        const IID& iid;
        HRESULT hr;
    } cases[] = {
        {"unregistered", unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"local server only", kCalculatorClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"library missing", kOtherClsid, nullptr, CLSCTX_ALL, IID_IUnknown, CO_E_DLLNOTFOUND},
        {"no entry point", noEntryPoint, nullptr, CLSCTX_ALL, IID_IUnknown, CO_E_ERRORINDLL},
        {"class not served", unknownToServer, nullptr, CLSCTX_ALL, IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
        {"aggregation", kCalculatorClsid, &outer, CLSCTX_ALL, IID_IUnknown, CLASS_E_NOAGGREGATION},
        {"interface", kCalculatorClsid, nullptr, CLSCTX_ALL, unknownIid, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &object), c.hr) << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    // The refused aggregation must not keep a reference to the outer object, whose count started
    // at 1.
    EXPECT_EQ(outer.refs, 1u);
}

TEST_F(ComActivation, UnloadsOnlyIdleLibraries) {
    ComPtr<IDispatch> calculator = NewCalculator();
    ASSERT_TRUE(ServerLoaded());
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded());  // an object lives
    // Dropping the last reference destroys the calculator, which lowers the server's module count
    // to zero and lets DllCanUnloadNow agree.
    calculator.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());

    // a LockServer lock keeps it too; activation loads it again
    auto lockServer = [](BOOL lock) {
        // The factory pointer is released when the lambda returns, so after lockServer(1) it is
        // the lock alone that holds the library.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(CoGetClassObject(kCalculatorClsid, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory, factory.PutVoid()),
                  S_OK);
        ASSERT_EQ(factory->LockServer(lock), S_OK);
    };
    lockServer(1);
    CoFreeUnusedLibraries();
    ASSERT_TRUE(ServerLoaded());
    lockServer(0);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());
}

// ---- late binding -----------------------------------------------------------------------------

// Invokes member with args in declaration order (laid out last first, as callers do); a put
// names its last argument DISPID_PROPERTYPUT.
struct Call {
    HRESULT hr;
    std::string result;  // Describe() of the result
    // ~0u means that no argument was blamed; 0 cannot serve, because it is a valid index.
    UINT argError = ~0u;
};

// The VARIANTs are copied bit by bit and the copies are never cleared, so strings and objects stay
// owned by the caller's Variants, which must outlive the call. For {&a, &b} the array holds b at
// index 0 and a at index 1.
Call Invoke(IDispatch* object, DISPID member, WORD flags, std::vector<VARIANT*> args,
            EXCEPINFO* exception = nullptr, bool namePut = true) {
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(**it);
    DISPID put = DISPID_PROPERTYPUT;
    // With namePut false a put goes out without its DISPID_PROPERTYPUT name, which lets a test
    // check that the omission is refused.
    const bool named = (flags & DISPATCH_PROPERTYPUT) && namePut;
    DISPPARAMS params{reversed.data(), named ? &put : nullptr, static_cast<UINT>(reversed.size()),
                      named ? 1u : 0u};
    // Starts as VT_EMPTY, so a call that writes no result is described as "EMPTY".
    Variant result;
    Call call{};
    call.argError = ~0u;
    call.hr = object->Invoke(member, IID_NULL, 0, flags, &params, &result, exception, &call.argError);
    call.result = Describe(result);
    return call;
}

TEST_F(ComActivation, NamesAreCaseInsensitive) {
    ComPtr<IDispatch> calculator = NewCalculator();
    const struct {
        const char16_t* name;
        HRESULT hr;
        DISPID id;
    } cases[] = {{u"Subtract", S_OK, kSubtract}, {u"SUBTRACT", S_OK, kSubtract},
                 {u"value", S_OK, kValue}, {u"Subtrac", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
                 {u"Subtracts", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
    for (const auto& c : cases) {
        // GetIDsOfNames takes pointers to writable text, so the literal is copied first.
        std::u16string text = c.name;
        LPOLESTR names[] = {text.data()};
        // An arbitrary start value shows that a failed lookup really writes DISPID_UNKNOWN.
        DISPID id = 12345;
        EXPECT_EQ(calculator->GetIDsOfNames(IID_NULL, names, 1, 0, &id), c.hr);
        EXPECT_EQ(id, c.id);
    }
    std::u16string method = u"Subtract", parameter = u"a";
    LPOLESTR names[] = {method.data(), parameter.data()};
    DISPID ids[2] = {};
    // Names after the first are parameter names, which this call cannot resolve. It fails as a
    // whole, yet the member's own id is still filled in.
    EXPECT_EQ(calculator->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], kSubtract);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(ComActivation, InvokesWithConvertedArgumentsInOrder) {
    ComPtr<IDispatch> calculator = NewCalculator();
    Variant a, b;
    SetI4(a, 50);
    SetText(b, "8");
    // The text "8" is converted to an integer and 50 - 8 gives 42; swapped arguments would give
    // -42.
    EXPECT_EQ(Invoke(calculator.Get(), kSubtract, DISPATCH_METHOD, {&a, &b}).result, "I4:42");
    SetText(a, "ab");
    SetR8(b, 3);
    EXPECT_EQ(Invoke(calculator.Get(), kRepeat, DISPATCH_METHOD, {&a, &b}).result, "BSTR:ababab");

    // a put through a reference, read back as late binders ask for it
    LONG number = 17;
    Variant ref;
    // A VT_BYREF variant only points at number, so clearing it frees nothing and number must
    // outlive the call.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &number;
    EXPECT_EQ(Invoke(calculator.Get(), kValue, DISPATCH_PROPERTYPUT, {&ref}).hr, S_OK);
    // Late binders that cannot tell a call from a property read send both flags, and the getter
    // has to answer to the pair.
    EXPECT_EQ(Invoke(calculator.Get(), kValue, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}).result,
              "I4:17");
    SetText(a, "Ação");
    EXPECT_EQ(Invoke(calculator.Get(), kName, DISPATCH_PROPERTYPUT, {&a}).hr, S_OK);
    EXPECT_EQ(Invoke(calculator.Get(), kName, DISPATCH_PROPERTYGET, {}).result, "BSTR:Ação");

    // an object converts through its value property (DISPID 0)
    Variant object, converted;
    object.vt = VT_DISPATCH;
    object.pdispVal = calculator.Get();
    // The variant releases its object when it is destroyed, so it needs a reference of its own
    // beside the one the ComPtr holds.
    calculator->AddRef();
    ASSERT_EQ(VariantChangeType(&converted, &object, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(converted), "BSTR:17");
    // VARIANT_NOVALUEPROP forbids reading the value property, which leaves the object with nothing
    // to convert.
    EXPECT_EQ(VariantChangeType(&converted, &object, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST_F(ComActivation, InvokeRefusesBadCalls) {
    ComPtr<IDispatch> calculator = NewCalculator();
    Variant one, text, huge, bigShort;
    SetI4(one, 1);
    SetText(text, "x");
    // 3e10 is beyond the largest LONG, 2147483647, while the 40000 below fits a LONG but not a
    // SHORT, which ends at 32767.
    SetR8(huge, 3e10);
    SetI4(bigShort, 40000);
    const UINT none = ~0u;
    const struct {
        const char* what;
        DISPID member;
        WORD flags;
        std::vector<VARIANT*> args;
        HRESULT hr;
        UINT argError = ~0u;  // index into rgvarg, which holds the last argument first
        bool namePut = true;
    } cases[] = {
        {"unknown DISPID", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {"put of a read-only property", kVersion, DISPATCH_PROPERTYPUT, {&text}, DISP_E_MEMBERNOTFOUND},
        {"method read as a property", kSubtract, DISPATCH_PROPERTYGET, {&one, &one}, DISP_E_MEMBERNOTFOUND},
        {"property called as a method only", kVersion, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {"too few", kSubtract, DISPATCH_METHOD, {&one}, DISP_E_BADPARAMCOUNT},
        {"too many", kValue, DISPATCH_PROPERTYGET, {&one}, DISP_E_BADPARAMCOUNT},
        {"last argument mistyped", kSubtract, DISPATCH_METHOD, {&one, &text}, DISP_E_TYPEMISMATCH, 0},
        {"first argument mistyped", kSubtract, DISPATCH_METHOD, {&text, &one}, DISP_E_TYPEMISMATCH, 1},
        {"argument out of range", kSubtract, DISPATCH_METHOD, {&one, &huge}, DISP_E_OVERFLOW, 0},
        {"short out of range", kRepeat, DISPATCH_METHOD, {&text, &bigShort}, DISP_E_OVERFLOW, 0},
        {"put value not named", kValue, DISPATCH_PROPERTYPUT, {&one}, DISP_E_PARAMNOTFOUND, none, false},
    };
    for (const auto& c : cases) {
        const Call call = Invoke(calculator.Get(), c.member, c.flags, c.args, nullptr, c.namePut);
        EXPECT_EQ(call.hr, c.hr) << c.what;
        // Indexes follow the reversed layout: {&text, &one} puts text at rgvarg[1], so a bad first
        // argument is reported as 1. Failures that no single argument caused leave ~0u.
        EXPECT_EQ(call.argError, c.argError) << c.what;
        EXPECT_EQ(call.result, "EMPTY") << c.what;
    }

    // named arguments other than a put's value
    VARIANT args[2] = {one, one};
    // Names args[0] as parameter 0. The count and the types suit Subtract, so the name is the only
    // reason for the refusal.
    DISPID named = 0;
    DISPPARAMS params{args, &named, 2, 1};
    EXPECT_EQ(calculator->Invoke(kSubtract, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                                 nullptr),
              DISP_E_NONAMEDARGS);
}

TEST_F(ComActivation, FailuresBecomeExceptions) {
    ComPtr<IDispatch> calculator = NewCalculator();
    Variant message;
    SetText(message, "Falha na operação");

    EXCEPINFO exception{};
    EXPECT_EQ(Invoke(calculator.Get(), kFail, DISPATCH_METHOD, {&message}, &exception).hr,
              DISP_E_EXCEPTION);
    // The return value says only that there is an exception; the member's own code survives in
    // scode.
    EXPECT_EQ(exception.scode, E_UNEXPECTED);
    EXPECT_EQ(BstrToUtf8(exception.bstrDescription), "Falha na operação");
    EXPECT_EQ(BstrToUtf8(exception.bstrSource), "TrivelaTest.Calculator");
    for (BSTR b : {exception.bstrSource, exception.bstrDescription, exception.bstrHelpFile})
        SysFreeString(b);

    // without an EXCEPINFO the member's own HRESULT comes back, the details in error info
    EXPECT_EQ(Invoke(calculator.Get(), kFail, DISPATCH_METHOD, {&message}).hr, E_UNEXPECTED);
    // Error info left by the call sits in this thread's slot, so it must be fetched on the same
    // thread.
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    EXPECT_EQ(DescriptionOf(info.Get()), "Falha na operação");

    // a C++ exception never crosses the interface
    exception = EXCEPINFO{};
    EXPECT_EQ(Invoke(calculator.Get(), kThrow, DISPATCH_METHOD, {}, &exception).hr, DISP_E_EXCEPTION);
    // The thrown std::runtime_error arrives as E_UNEXPECTED, with its what() text as the
    // description.
    EXPECT_EQ(exception.scode, E_UNEXPECTED);
    EXPECT_EQ(BstrToUtf8(exception.bstrDescription), "falhou: ação");
    for (BSTR b : {exception.bstrSource, exception.bstrDescription, exception.bstrHelpFile})
        SysFreeString(b);
}

// A host written against the binary interface calls through the vtable slots: IUnknown's
// three, then GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke.
TEST_F(ComActivation, VtableSlotsFollowTheBinaryInterface) {
    ComPtr<IDispatch> calculator = NewCalculator();
    using AddRefSlot = ULONG (*)(void*);
    using InvokeSlot = HRESULT (*)(void*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*);
    void* self = calculator.Get();
    // An object with virtual functions begins with its vtable pointer, so reading the first word
    // of the interface pointer yields the table.
    void** vtable = *static_cast<void***>(self);
    // The new object holds one reference, so slot 1 raises it to 2 and slot 2, Release, takes it
    // back to 1. Both have the same signature, so one function type serves for the two.
    EXPECT_EQ(reinterpret_cast<AddRefSlot>(vtable[1])(self), 2u);
    EXPECT_EQ(reinterpret_cast<AddRefSlot>(vtable[2])(self), 1u);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant result;
    // Invoke comes after IUnknown's three slots and three more of IDispatch, which makes its index
    // 6.
    ASSERT_EQ(reinterpret_cast<InvokeSlot>(vtable[6])(self, kVersion, IID_NULL, 0,
                                                      DISPATCH_PROPERTYGET, &none, &result,
                                                      nullptr, nullptr),
              S_OK);
    EXPECT_EQ(Describe(result), "BSTR:1.0");
}

}  // namespace
}  // namespace kvo::com::testing
