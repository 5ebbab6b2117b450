// Thread state, CoInitialize counting and the error-information slot.
#include "platform/com/threadstate.h"

namespace kvo::com {

// Keeps a nesting count and one error object per thread, which the COM calls below reach through
// CurrentThread. ReplaceErrorInfo takes the new reference before dropping the old, so setting the
// same object again is harmless.
void ThreadState::ReplaceErrorInfo(IErrorInfo* info) {
    if (info) info->AddRef();
    IErrorInfo* old = errorInfo;
    errorInfo = info;
    if (old) old->Release();
}

ThreadState& CurrentThread() {
    thread_local ThreadState state;
    return state;
}

}  // namespace kvo::com

using kvo::com::CurrentThread;

extern "C" {

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD) {
    // The requested mode is ignored; just the first call on a thread returns S_OK, nested ones
    // S_FALSE.
    return CurrentThread().initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    auto& state = CurrentThread();
    if (state.initCount == 0) return;
    // The last balanced call also drops the pending error object.
    if (--state.initCount == 0) state.ReplaceErrorInfo(nullptr);
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
    if (reserved != 0) return E_INVALIDARG;
    CurrentThread().ReplaceErrorInfo(info);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    auto& state = CurrentThread();
    *info = state.errorInfo;  // the slot's reference goes to the caller
    // Cleared directly, because ReplaceErrorInfo would release the reference just handed over.
    state.errorInfo = nullptr;
    return *info ? S_OK : S_FALSE;
}

}  // extern "C"
