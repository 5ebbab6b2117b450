// What the tests know of the test server library: its class and the members of its
// dispatch interface.
#pragma once

#include "trivela/com.h"

namespace kvo::com::testing {

// {6B1D3A52-0F4E-4C8A-9D7B-2E5F1A0C3B91}
inline constexpr CLSID kCalculatorClsid = {
    0x6B1D3A52, 0x0F4E, 0x4C8A, {0x9D, 0x7B, 0x2E, 0x5F, 0x1A, 0x0C, 0x3B, 0x91}};
inline constexpr const char* kCalculatorProgId = "TrivelaTest.Calculator";

// Members of the calculator's IDispatch.
enum CalculatorDispid : DISPID {
    kValue = 0,     // read/write VT_I4, the value property (DISPID_VALUE)
    kName = 2,      // read/write VT_BSTR
    kSubtract = 3,  // (VT_I4 a, VT_I4 b) -> a - b
    kRepeat = 4,    // (VT_BSTR text, VT_I2 count) -> text repeated count times
    kFail = 5,      // (VT_BSTR message): E_UNEXPECTED with error information
    kThrow = 6,     // (): throws std::runtime_error("falhou: ação")
    kVersion = 7,   // read-only VT_BSTR "1.0"
};

}  // namespace kvo::com::testing
