// The error object behind CreateErrorInfo, and ReportError for servers.
#include <atomic>
#include <new>
#include <string>

#include "platform/rtl/strings.h"
#include "trivela/com.h"

namespace {

// Carries the details of a failed call, filled through ICreateErrorInfo and read back through
// IErrorInfo, both served by one object with one reference count. CreateErrorInfo makes it empty;
// ReportError sets the GUID, source and description, asks the same object for its reading
// interface and passes that to SetErrorInfo. Texts are held as UTF-16 strings, so a getter makes a
// fresh BSTR that its caller must free.
class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // IUnknown is answered from the IErrorInfo base whichever interface is asked: both bases
        // bring an IUnknown of their own, and COM identity needs one pointer per object.
        if (iid == IID_IUnknown || iid == IID_IErrorInfo)
            *object = static_cast<IErrorInfo*>(this);
        else if (iid == IID_ICreateErrorInfo)
            *object = static_cast<ICreateErrorInfo*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // Kept in a local because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetGUID(GUID* guid) override { return Out(guid, guid_); }
    HRESULT GetSource(BSTR* source) override { return Out(source, source_); }
    HRESULT GetDescription(BSTR* description) override { return Out(description, description_); }
    HRESULT GetHelpFile(BSTR* helpFile) override { return Out(helpFile, helpFile_); }
    HRESULT GetHelpContext(DWORD* helpContext) override { return Out(helpContext, helpContext_); }

    HRESULT SetGUID(REFGUID guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR source) override { return In(source_, source); }
    HRESULT SetDescription(LPOLESTR description) override { return In(description_, description); }
    HRESULT SetHelpFile(LPOLESTR helpFile) override { return In(helpFile_, helpFile); }
    HRESULT SetHelpContext(DWORD helpContext) override {
        helpContext_ = helpContext;
        return S_OK;
    }

private:
    // The texts are written before SetErrorInfo publishes the object and only read after, so
    // only the reference count needs to be atomic.
    template <class V>
    static HRESULT Out(V* out, const V& value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    // An unset text comes out as an empty BSTR, not null: SysAllocStringLen allocates a block even
    // for length 0, so null can only mean a failed allocation.
    static HRESULT Out(BSTR* out, const std::u16string& value) {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT In(std::u16string& field, LPOLESTR text) {
        try {
            // The new string is complete before it is moved in, so a failed allocation leaves the
            // old text. Null clears the field.
            field = text ? std::u16string(text) : std::u16string();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // Starts at 1: CreateErrorInfo hands this first reference to its caller without an AddRef.
    std::atomic<ULONG> refs_{1};
    GUID guid_ = GUID_NULL;
    std::u16string source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

}  // namespace

extern "C" HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = new (std::nothrow) ErrorInfo;
    return *info ? S_OK : E_OUTOFMEMORY;
}

namespace kvo::com {

// Returns hr on every path, so a server can end with "return ReportError(...)" and never lose its
// own code to a failure in here.
HRESULT ReportError(HRESULT hr, std::string_view source, std::string_view description,
                    const IID& iid) {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Put()))) return hr;
    create->SetGUID(iid);
    try {
        std::u16string text = rtl::Utf8ToUtf16(source);
        // In copies the text up to its first NUL, which lets the same buffer be reused for the
        // description.
        create->SetSource(text.data());
        text = rtl::Utf8ToUtf16(description);
        create->SetDescription(text.data());
    } catch (const std::bad_alloc&) {
        return hr;  // the failure is still reported, without its texts
    }
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(IID_IErrorInfo, info))) SetErrorInfo(0, info.Get());
    return hr;
}

}  // namespace kvo::com
