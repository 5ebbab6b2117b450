// What the VARIANT and SAFEARRAY code share about the types the runtime handles.
#pragma once

#include <cstddef>

#include "trivela/com.h"

namespace kvo::com {

// Bytes a value of base type t takes in a VARIANT or an array element (VT_VARIANT: a whole
// VARIANT); 0 for types the runtime does not handle.
std::size_t ValueSize(VARTYPE t);

// Element types of arrays: the scalars, VT_BSTR, VT_UNKNOWN, VT_DISPATCH and VT_VARIANT.
bool IsElementType(VARTYPE t);

}  // namespace kvo::com
