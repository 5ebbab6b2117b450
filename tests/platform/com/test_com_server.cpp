// A small in-process server for the runtime's tests: the calculator class, late-bound through
// a dispatch table, with its factory and the DLL entry points.
#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/com/test_com_server.h"
#include "trivela/com_server.h"

namespace {

using namespace kvo::com;
using namespace kvo::com::testing;

// Serves one class, a calculator that holds a number and a name and is driven by late binding.
// DllGetClassObject finds the factory in kClasses, the factory calls Calculator::Create, and the
// object's IDispatch methods hand their work to the shared kTable, which picks a lambda from
// kMembers. gModule counts what keeps the library in use, and DllCanUnloadNow answers from it.
ModuleCount gModule;

class Calculator final : public IDispatch, public ISupportErrorInfo {
public:
    // Counting in the constructor and destructor ties the module count to the object's real
    // lifetime, including an object that Create discards.
    Calculator() { gModule.Add(); }
    ~Calculator() { gModule.Remove(); }

    // The new object starts with one reference, and QueryInterface adds the caller's. The Release
    // then drops the first, which leaves the caller as sole owner or, if the interface was
    // refused, destroys the object.
    static HRESULT Create(REFIID iid, void** object) {
        auto* calculator = new Calculator;
        const HRESULT hr = calculator->QueryInterface(iid, object);
        calculator->Release();
        return hr;
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // IUnknown is always given out through the IDispatch base. Both bases contain an IUnknown,
        // and COM identity needs the same pointer on every request.
        if (iid == IID_IUnknown || iid == IID_IDispatch)
            *object = static_cast<IDispatch*>(this);
        else if (iid == IID_ISupportErrorInfo)
            *object = static_cast<ISupportErrorInfo*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local because refs_ no longer exists after the delete.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
        return iid == IID_IDispatch ? S_OK : S_FALSE;
    }

    LONG value = 0;
    std::string name;

private:
    std::atomic<ULONG> refs_{1};
};

// The result variant takes over the new BSTR, and whoever receives the variant frees it.
HRESULT Text(VARIANT* result, std::string_view text) {
    result->vt = VT_BSTR;
    result->bstrVal = Utf8ToBstr(text);
    return result->bstrVal ? S_OK : E_OUTOFMEMORY;
}

// Each row gives a name, a DISPID, a kind, the argument count and the argument types. Value and
// Name have two rows with one DISPID, told apart by kind. The lambdas read fields such as lVal
// without checking vt, so the listed types must match the fields used.
constexpr DispatchMember<Calculator> kMembers[] = {
    {"Value", kValue, DispatchKind::PropertyGet, 0, {},
     [](Calculator& self, VARIANT*, VARIANT* result) {
         result->vt = VT_I4;
         result->lVal = self.value;
         return S_OK;
     }},
    {"Value", kValue, DispatchKind::PropertyPut, 1, {VT_I4},
     [](Calculator& self, VARIANT* args, VARIANT*) {
         self.value = args[0].lVal;
         return S_OK;
     }},
    {"Name", kName, DispatchKind::PropertyGet, 0, {},
     [](Calculator& self, VARIANT*, VARIANT* result) { return Text(result, self.name); }},
    {"Name", kName, DispatchKind::PropertyPut, 1, {VT_BSTR},
     [](Calculator& self, VARIANT* args, VARIANT*) {
         self.name = BstrToUtf8(args[0].bstrVal);
         return S_OK;
     }},
    {"Subtract", kSubtract, DispatchKind::Method, 2, {VT_I4, VT_I4},
     [](Calculator&, VARIANT* args, VARIANT* result) {
         result->vt = VT_I4;
         // Arguments arrive here in declaration order, although DISPPARAMS holds the last one
         // first: 50 and 8 give 42.
         result->lVal = args[0].lVal - args[1].lVal;
         return S_OK;
     }},
    {"Repeat", kRepeat, DispatchKind::Method, 2, {VT_BSTR, VT_I2},
     [](Calculator&, VARIANT* args, VARIANT* result) {
         std::string text;
         // A zero or negative count skips the loop and gives an empty string; "ab" with 3 gives
         // "ababab".
         for (SHORT i = 0; i < args[1].iVal; ++i) text += BstrToUtf8(args[0].bstrVal);
         return Text(result, text);
     }},
    {"Fail", kFail, DispatchKind::Method, 1, {VT_BSTR},
     [](Calculator&, VARIANT* args, VARIANT*) {
         return ReportError(E_UNEXPECTED, kCalculatorProgId, BstrToUtf8(args[0].bstrVal),
                            IID_IDispatch);
     }},
    {"Throw", kThrow, DispatchKind::Method, 0, {},
     [](Calculator&, VARIANT*, VARIANT*) -> HRESULT { throw std::runtime_error("falhou: ação"); }},
    {"Version", kVersion, DispatchKind::PropertyGet, 0, {},
     [](Calculator&, VARIANT*, VARIANT* result) { return Text(result, "1.0"); }},
};

constexpr DispatchTable<Calculator> kTable(kMembers, kCalculatorProgId);

HRESULT Calculator::GetTypeInfoCount(UINT* count) { return kTable.GetTypeInfoCount(count); }

HRESULT Calculator::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
    return kTable.GetTypeInfo(index, lcid, info);
}

HRESULT Calculator::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    return kTable.GetIDsOfNames(iid, names, count, ids);
}

HRESULT Calculator::Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argError) {
    // The table is constant and shared by all calculators, so the object is passed in with each
    // call.
    return kTable.Invoke(*this, member, iid, flags, params, result, exception, argError);
}

// Uses the same module count as the objects, so a LockServer lock also keeps the library loaded.
ClassFactory gCalculatorFactory(gModule, &Calculator::Create);

const ClassEntry kClasses[] = {{kCalculatorClsid, gCalculatorFactory}};

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    return GetClassObject(kClasses, clsid, iid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return gModule.CanUnload() ? S_OK : S_FALSE; }
