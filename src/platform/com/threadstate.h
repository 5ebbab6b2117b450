// The per-thread state of the COM runtime: the CoInitialize count and the error information.
#pragma once

#include "trivela/com.h"

namespace kvo::com {

struct ThreadState {
    unsigned initCount = 0;
    IErrorInfo* errorInfo = nullptr;  // one reference held

    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState() { ReplaceErrorInfo(nullptr); }

    // Holds info (AddRef'd) in place of the current object, which is released.
    void ReplaceErrorInfo(IErrorInfo* info);
};

ThreadState& CurrentThread();

}  // namespace kvo::com
