// One-dimensional SAFEARRAYs: the element type is kept in the block just before the
// descriptor, as FADF_HAVEVARTYPE promises.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/com/variant.h"

namespace kvo::com {

namespace {

// Builds, copies, reads and destroys one-dimensional SAFEARRAYs for the C API below.
// SafeArrayCreateVector allocates descriptor and element data separately; the helpers recover the
// hidden element type from the descriptor's address, so they work just on arrays created here.
// That type decides how CopyElement and ClearElement duplicate or release an element, and the get,
// put, copy and destroy calls go through them. Locking is a plain counter that holds off
// SafeArrayDestroy and nothing else.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY array;
};

// Steps back from the public descriptor to the block around it. The array must sit inside an
// ArrayBlock, otherwise the result points at foreign memory.
ArrayBlock* BlockOf(SAFEARRAY* array) {
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) -
                                         offsetof(ArrayBlock, array));
}

VARTYPE TypeOf(SAFEARRAY* array) { return BlockOf(array)->vt; }

// The ownership flag tells callers how elements are released; plain scalars carry just the flag
// saying that a type is stored.
USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
        case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
        case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
        default: return FADF_HAVEVARTYPE;
    }
}

// The element at *index, or null outside the bounds.
char* ElementAt(SAFEARRAY* array, const LONG* index) {
    // Widened to 64 bits because the difference of two LONGs may not fit in one. With lower bound
    // 1 and three elements, index 3 gives offset 2 and is accepted, while 0 gives -1 and 4 gives
    // 3, both refused.
    const long long offset = static_cast<long long>(*index) - array->rgsabound[0].lLbound;
    if (offset < 0 || offset >= array->rgsabound[0].cElements) return nullptr;
    return static_cast<char*>(array->pvData) + offset * array->cbElements;
}

// Frees what element owns and zeroes it.
void ClearElement(VARTYPE vt, char* element) {
    switch (vt) {
        case VT_BSTR: SysFreeString(*reinterpret_cast<BSTR*>(element)); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (auto* p = *reinterpret_cast<IUnknown**>(element)) p->Release();
            break;
        case VT_VARIANT: VariantClear(reinterpret_cast<VARIANT*>(element)); break;
        default: break;
    }
    // Zero bytes are a null text, a null interface or a VT_EMPTY variant, so the slot can be
    // cleared again or refilled without releasing anything twice.
    std::memset(element, 0, ValueSize(vt));
}

// Copies from (a value of type vt) into to, which holds nothing; to is untouched on failure.
HRESULT CopyElement(VARTYPE vt, const void* from, void* to) {
    switch (vt) {
        case VT_BSTR: {
            const BSTR text = *static_cast<const BSTR*>(from);
            BSTR copy = nullptr;
            if (text) {
                // Copied by byte length, so embedded zeros and an odd byte count survive. A null
                // text stays null instead of becoming an allocated empty one.
                copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
                if (!copy) return E_OUTOFMEMORY;
            }
            *static_cast<BSTR*>(to) = copy;
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* p = *static_cast<IUnknown* const*>(from);
            if (p) p->AddRef();
            *static_cast<IUnknown**>(to) = p;
            return S_OK;
        }
        case VT_VARIANT: {
            auto* out = static_cast<VARIANT*>(to);
            // VariantCopy clears its destination first, so the raw memory behind to must be made
            // VT_EMPTY before the call.
            VariantInit(out);
            return VariantCopy(out, static_cast<const VARIANT*>(from));
        }
        default: std::memcpy(to, from, ValueSize(vt)); return S_OK;
    }
}

}  // namespace

}  // namespace kvo::com

using namespace kvo;

extern "C" {

// Returns null for an unsupported element type, for bounds that do not fit and for lack of memory
// alike. A count of 0 gives a valid array whose pvData is null.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
    const std::size_t size = com::ValueSize(vt);
    if (!com::IsElementType(vt)) return nullptr;
    // The last index must fit in a LONG: lower bound 1 with 2147483647 elements just fits, lower
    // bound 2 with the same count does not.
    if (count > 0 && static_cast<long long>(lowerBound) + count - 1 > std::numeric_limits<LONG>::max())
        return nullptr;
    auto* block = new (std::nothrow) com::ArrayBlock{};
    if (!block) return nullptr;
    if (count > 0) {
        // Zeroed memory makes each element a valid empty value, which SafeArrayDestroy relies on
        // when an array was filled only in part.
        block->array.pvData = std::calloc(count, size);
        if (!block->array.pvData) {
            delete block;
            return nullptr;
        }
    }
    block->vt = vt;
    block->array.cDims = 1;
    block->array.fFeatures = com::FeaturesOf(vt);
    block->array.cbElements = static_cast<ULONG>(size);
    block->array.rgsabound[0] = {count, lowerBound};
    return &block->array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    // A locked array stays whole, so pointers handed out by SafeArrayAccessData remain usable
    // until the matching unlock.
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    const VARTYPE vt = com::TypeOf(array);
    auto* data = static_cast<char*>(array->pvData);
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i)
        com::ClearElement(vt, data + static_cast<std::size_t>(i) * array->cbElements);
    std::free(data);
    delete com::BlockOf(array);
    return S_OK;
}

// Makes a deep copy with the same bounds and its own lock count of zero. A null source succeeds
// and yields a null copy.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
    if (!copy) return E_INVALIDARG;
    *copy = nullptr;
    if (!array) return S_OK;
    const VARTYPE vt = com::TypeOf(array);
    const SAFEARRAYBOUND bound = array->rgsabound[0];
    SAFEARRAY* out = SafeArrayCreateVector(vt, bound.lLbound, bound.cElements);
    if (!out) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < bound.cElements; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * array->cbElements;
        const HRESULT hr = com::CopyElement(vt, static_cast<char*>(array->pvData) + at,
                                            static_cast<char*>(out->pvData) + at);
        if (FAILED(hr)) {
            // The elements not reached yet are still zero, so destroying the half-filled copy
            // releases just what was duplicated.
            SafeArrayDestroy(out);
            return hr;
        }
    }
    *copy = out;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    *vt = com::TypeOf(array);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

// For lower bound 0 and three elements the result is 2; an empty array reports one below its lower
// bound, here -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(static_cast<long long>(array->rgsabound[0].lLbound) +
                               array->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* out) {
    if (!array || !index || !out) return E_INVALIDARG;
    const char* element = com::ElementAt(array, index);
    if (!element) return DISP_E_BADINDEX;
    const VARTYPE vt = com::TypeOf(array);
    // A variant out must already be initialised, since VariantCopy releases its old content. For
    // the other types out is plain memory that is overwritten, and the caller owns the copy it
    // receives.
    if (vt == VT_VARIANT) return VariantCopy(static_cast<VARIANT*>(out), reinterpret_cast<const VARIANT*>(element));
    return com::CopyElement(vt, element, out);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value) {
    if (!array || !index) return E_INVALIDARG;
    char* element = com::ElementAt(array, index);
    if (!element) return DISP_E_BADINDEX;
    const VARTYPE vt = com::TypeOf(array);
    // Texts and interfaces come as the value itself, everything else through a pointer.
    const bool byValue = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
    if (!byValue && !value) return E_INVALIDARG;
    // For texts and interfaces the argument is itself the pointer to store, so its own address
    // stands in for the address of an element. A null one is allowed and stores null.
    const void* from = byValue ? static_cast<const void*>(&value) : value;
    alignas(VARIANT) char fresh[sizeof(VARIANT)];
    // The new value is duplicated before the old one is released. A failed copy thus leaves the
    // element as it was, and putting an element's own text back does not read freed memory.
    if (const HRESULT hr = com::CopyElement(vt, from, fresh); FAILED(hr)) return hr;
    com::ClearElement(vt, element);
    // Moves ownership from the buffer into the array, which is why fresh is not cleared
    // afterwards.
    std::memcpy(element, fresh, array->cbElements);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    // Refusing an unmatched unlock keeps the counter from wrapping below zero, which would make
    // the array look locked.
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    // The lock is taken here and must be given back through SafeArrayUnaccessData, or the array
    // cannot be destroyed.
    SafeArrayLock(array);
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

}  // extern "C"
