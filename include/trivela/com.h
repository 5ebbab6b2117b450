// The COM binary interface on Linux and the functions of libtrivela_com.so, which hosts and
// server libraries all link so that they share one allocator, one error slot per thread and one
// class registration folder. Layouts are the COM ones on LP64 (32-bit HRESULT/LONG/ULONG, UTF-16
// OLECHAR, 24-byte VARIANT, vtables in declaration order; there is one calling convention).
// The header compiles as C++20 and as C11. In C an interface is a struct whose first member
// points to its vtable struct (`IUnknownVtbl` ...), every slot taking the object as its first
// argument, in the same slot order as the C++ declaration: `p->lpVtbl->Release(p)`. REFIID and
// its kin are `const GUID&` in C++ and `const GUID*` in C (the same in the binary interface).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#endif

#define TRIVELA_COM_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define TRIVELA_EXTERN_C_BEGIN extern "C" {
#define TRIVELA_EXTERN_C_END }
#define TRIVELA_STATIC_ASSERT(condition) static_assert(condition, #condition)
// A named constant: `inline constexpr` in C++, an enumerator in C (all of them fit an int).
#define TRIVELA_CONSTANTS_BEGIN
#define TRIVELA_CONSTANT(type, name, value) inline constexpr type name = static_cast<type>(value);
#define TRIVELA_CONSTANTS_END
#else
#define TRIVELA_EXTERN_C_BEGIN
#define TRIVELA_EXTERN_C_END
#define TRIVELA_STATIC_ASSERT(condition) _Static_assert(condition, #condition)
#define TRIVELA_CONSTANTS_BEGIN enum {
#define TRIVELA_CONSTANT(type, name, value) name = (type)(value),
#define TRIVELA_CONSTANTS_END };
#endif

// ---- base types -------------------------------------------------------------------------------
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t BYTE;
typedef int INT;
typedef unsigned int UINT;
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint32_t LCID;
typedef int32_t DISPID;
typedef uint16_t VARTYPE;
#ifdef __cplusplus
typedef char16_t OLECHAR;
#else
typedef uint_least16_t OLECHAR;
#endif
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// UTF-16 text preceded by its byte length (4 bytes) and followed by a NUL; may hold NULs.
// A null BSTR is the empty text.
typedef OLECHAR* BSTR;
// 0 is false, VARIANT_TRUE (all bits set) is true.
typedef int16_t VARIANT_BOOL;
// Days since 1899-12-30; the fraction is the time of day (also for negative days).
typedef double DATE;

TRIVELA_CONSTANTS_BEGIN
TRIVELA_CONSTANT(VARIANT_BOOL, VARIANT_TRUE, -1)
TRIVELA_CONSTANT(VARIANT_BOOL, VARIANT_FALSE, 0)
TRIVELA_CONSTANTS_END

// ---- HRESULT ----------------------------------------------------------------------------------
#ifdef __cplusplus
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
#else
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

TRIVELA_CONSTANTS_BEGIN
TRIVELA_CONSTANT(HRESULT, S_OK, 0)
TRIVELA_CONSTANT(HRESULT, S_FALSE, 1)
TRIVELA_CONSTANT(HRESULT, E_UNEXPECTED, 0x8000FFFF)
TRIVELA_CONSTANT(HRESULT, E_NOTIMPL, 0x80004001)
TRIVELA_CONSTANT(HRESULT, E_NOINTERFACE, 0x80004002)
TRIVELA_CONSTANT(HRESULT, E_POINTER, 0x80004003)
TRIVELA_CONSTANT(HRESULT, E_ABORT, 0x80004004)
TRIVELA_CONSTANT(HRESULT, E_FAIL, 0x80004005)
TRIVELA_CONSTANT(HRESULT, E_ACCESSDENIED, 0x80070005)
TRIVELA_CONSTANT(HRESULT, E_OUTOFMEMORY, 0x8007000E)
TRIVELA_CONSTANT(HRESULT, E_INVALIDARG, 0x80070057)
TRIVELA_CONSTANT(HRESULT, CLASS_E_NOAGGREGATION, 0x80040110)
TRIVELA_CONSTANT(HRESULT, CLASS_E_CLASSNOTAVAILABLE, 0x80040111)
TRIVELA_CONSTANT(HRESULT, REGDB_E_READREGDB, 0x80040150)
TRIVELA_CONSTANT(HRESULT, REGDB_E_WRITEREGDB, 0x80040151)
TRIVELA_CONSTANT(HRESULT, REGDB_E_CLASSNOTREG, 0x80040154)
TRIVELA_CONSTANT(HRESULT, SELFREG_E_TYPELIB, 0x80040200)
TRIVELA_CONSTANT(HRESULT, SELFREG_E_CLASS, 0x80040201)
TRIVELA_CONSTANT(HRESULT, CO_E_NOTINITIALIZED, 0x800401F0)
TRIVELA_CONSTANT(HRESULT, CO_E_CLASSSTRING, 0x800401F3)
TRIVELA_CONSTANT(HRESULT, CO_E_DLLNOTFOUND, 0x800401F8)
TRIVELA_CONSTANT(HRESULT, CO_E_ERRORINDLL, 0x800401F9)
TRIVELA_CONSTANT(HRESULT, DISP_E_UNKNOWNINTERFACE, 0x80020001)
TRIVELA_CONSTANT(HRESULT, DISP_E_MEMBERNOTFOUND, 0x80020003)
TRIVELA_CONSTANT(HRESULT, DISP_E_PARAMNOTFOUND, 0x80020004)
TRIVELA_CONSTANT(HRESULT, DISP_E_TYPEMISMATCH, 0x80020005)
TRIVELA_CONSTANT(HRESULT, DISP_E_UNKNOWNNAME, 0x80020006)
TRIVELA_CONSTANT(HRESULT, DISP_E_NONAMEDARGS, 0x80020007)
TRIVELA_CONSTANT(HRESULT, DISP_E_BADVARTYPE, 0x80020008)
TRIVELA_CONSTANT(HRESULT, DISP_E_EXCEPTION, 0x80020009)
TRIVELA_CONSTANT(HRESULT, DISP_E_OVERFLOW, 0x8002000A)
TRIVELA_CONSTANT(HRESULT, DISP_E_BADINDEX, 0x8002000B)
TRIVELA_CONSTANT(HRESULT, DISP_E_ARRAYISLOCKED, 0x8002000D)
TRIVELA_CONSTANT(HRESULT, DISP_E_BADPARAMCOUNT, 0x8002000E)
TRIVELA_CONSTANT(HRESULT, TYPE_E_LIBNOTREGISTERED, 0x8002801D)
TRIVELA_CONSTANTS_END

// ---- GUID -------------------------------------------------------------------------------------
typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
#ifdef __cplusplus
    friend bool operator==(const GUID&, const GUID&) = default;
#endif
} GUID;
typedef GUID IID;
typedef GUID CLSID;
#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
#else
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#endif
TRIVELA_STATIC_ASSERT(sizeof(GUID) == 16);

TRIVELA_EXTERN_C_BEGIN
TRIVELA_COM_API extern const GUID GUID_NULL;
TRIVELA_COM_API extern const IID IID_NULL;
TRIVELA_COM_API extern const CLSID CLSID_NULL;
TRIVELA_COM_API extern const IID IID_IUnknown;
TRIVELA_COM_API extern const IID IID_IDispatch;
TRIVELA_COM_API extern const IID IID_IClassFactory;
TRIVELA_COM_API extern const IID IID_IErrorInfo;
TRIVELA_COM_API extern const IID IID_ISupportErrorInfo;
TRIVELA_COM_API extern const IID IID_ICreateErrorInfo;

TRIVELA_COM_API BOOL IsEqualGUID(REFGUID a, REFGUID b);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case). CLSIDFromString also
// takes a registered ProgID; CO_E_CLASSSTRING for anything else.
TRIVELA_COM_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
TRIVELA_COM_API HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// Writes the upper-case braced form and its NUL; returns the characters written including the
// NUL (39), or 0 when max is too small.
TRIVELA_COM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int max);
// The braced form in memory from CoTaskMemAlloc.
TRIVELA_COM_API HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
TRIVELA_COM_API HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
TRIVELA_EXTERN_C_END
#ifdef __cplusplus
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
#else
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#endif

// ---- task memory ------------------------------------------------------------------------------
// The allocator for memory handed between callers and servers (texts of StringFromCLSID,
// ProgIDFromCLSID); the caller frees it with CoTaskMemFree.
TRIVELA_EXTERN_C_BEGIN
TRIVELA_COM_API void* CoTaskMemAlloc(size_t size);
TRIVELA_COM_API void* CoTaskMemRealloc(void* block, size_t size);
TRIVELA_COM_API void CoTaskMemFree(void* block);
TRIVELA_EXTERN_C_END

// ---- BSTR -------------------------------------------------------------------------------------
// Every function takes a null BSTR as the empty text. Allocation failure gives a null BSTR
// (SysReAlloc*: 0 and the old text left in place).
TRIVELA_EXTERN_C_BEGIN
// A copy of the NUL-terminated text; null gives null.
TRIVELA_COM_API BSTR SysAllocString(const OLECHAR* text);
// length characters copied from text, or zeroed when text is null.
TRIVELA_COM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// bytes bytes copied from data (or zeroed), then a NUL character; the length may be odd.
TRIVELA_COM_API BSTR SysAllocStringByteLen(const char* data, UINT bytes);
// Replace *bstr with a new copy (text may point into *bstr); 1 on success, 0 on failure.
TRIVELA_COM_API INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
TRIVELA_COM_API INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
TRIVELA_COM_API void SysFreeString(BSTR bstr);
TRIVELA_COM_API UINT SysStringLen(BSTR bstr);
TRIVELA_COM_API UINT SysStringByteLen(BSTR bstr);
TRIVELA_EXTERN_C_END

// ---- VARIANT ----------------------------------------------------------------------------------
#ifdef __cplusplus
enum VARENUM : VARTYPE {
#else
enum VARENUM {
#endif
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// VariantChangeType flags.
TRIVELA_CONSTANTS_BEGIN
TRIVELA_CONSTANT(USHORT, VARIANT_NOVALUEPROP, 0x01)  // never read an object's value property
TRIVELA_CONSTANT(USHORT, VARIANT_ALPHABOOL, 0x02)    // Booleans become "True"/"False"
TRIVELA_CONSTANTS_END

typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
typedef struct ITypeInfo ITypeInfo;  // no type information is served here; it fills signatures
typedef struct SAFEARRAY SAFEARRAY;
typedef struct VARIANT VARIANT;

// The widest member of the VARIANT union (a record and its type information); it gives the
// union its 16 bytes on LP64.
typedef struct VARIANT_RECORD {
    void* pvRecord;
    void* pRecInfo;
} VARIANT_RECORD;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        char cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        ULONG* pulVal;
        INT* pintVal;
        UINT* puintVal;
        void* byref;
        VARIANT_RECORD recordVal;
    };
};
typedef VARIANT VARIANTARG;
TRIVELA_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(VARIANT) == 24);
TRIVELA_STATIC_ASSERT(offsetof(VARIANT, lVal) == 8);

// The runtime handles VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_I8, VT_R8, VT_DATE, VT_BSTR,
// VT_DISPATCH, VT_ERROR, VT_BOOL, VT_UNKNOWN, VT_UI1, VT_UI4, VT_INT, VT_UINT, VT_ARRAY of
// those (and of VT_VARIANT), and VT_BYREF of all of them; other types give DISP_E_BADVARTYPE.
TRIVELA_EXTERN_C_BEGIN
TRIVELA_COM_API void VariantInit(VARIANTARG* v);
// Frees what the variant owns (text, interface reference, array) and leaves it VT_EMPTY.
// A by-reference variant owns nothing.
TRIVELA_COM_API HRESULT VariantClear(VARIANTARG* v);
// Clears dest, then copies src deeply (texts and arrays duplicated, interfaces AddRef'd);
// by-reference variants are copied as the reference.
TRIVELA_COM_API HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// VariantCopy that copies the value a by-reference source points to.
TRIVELA_COM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
// Converts src (dereferenced) to vt into dest; dest may be src. Conversions among the
// integers, VT_R8, VT_DATE, VT_BOOL and VT_BSTR, objects to their value property (DISPID 0)
// and between VT_UNKNOWN and VT_DISPATCH. Numbers are read and written locale-free with "."
// and rounded half to even into integers; dates are written "yyyy-mm-dd" or
// "yyyy-mm-ddThh:nn:ss" and read in that form or as "dd/mm/yyyy[ hh:nn[:ss]]". A value out of
// the target's range gives DISP_E_OVERFLOW, an impossible conversion DISP_E_TYPEMISMATCH; dest
// is left untouched on failure.
TRIVELA_COM_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags,
                                          VARTYPE vt);
TRIVELA_EXTERN_C_END

// ---- SAFEARRAY (one-dimensional) --------------------------------------------------------------
typedef struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

TRIVELA_CONSTANTS_BEGIN
TRIVELA_CONSTANT(USHORT, FADF_HAVEVARTYPE, 0x0080)
TRIVELA_CONSTANT(USHORT, FADF_BSTR, 0x0100)
TRIVELA_CONSTANT(USHORT, FADF_UNKNOWN, 0x0200)
TRIVELA_CONSTANT(USHORT, FADF_DISPATCH, 0x0400)
TRIVELA_CONSTANT(USHORT, FADF_VARIANT, 0x0800)
TRIVELA_CONSTANTS_END

// Element types: the scalar types VARIANT handles, VT_BSTR, VT_UNKNOWN, VT_DISPATCH and
// VT_VARIANT. Elements start zeroed (VT_EMPTY, null texts and interfaces).
TRIVELA_EXTERN_C_BEGIN
TRIVELA_COM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
// Frees the elements and the array; DISP_E_ARRAYISLOCKED while locked.
TRIVELA_COM_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
TRIVELA_COM_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
TRIVELA_COM_API UINT SafeArrayGetDim(SAFEARRAY* array);
TRIVELA_COM_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
TRIVELA_COM_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Bounds of dimension dim (1-based); DISP_E_BADINDEX for another dimension.
TRIVELA_COM_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
TRIVELA_COM_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// Copies element *index into *out: a new BSTR for texts, an AddRef'd pointer for interfaces,
// VariantCopy (out initialised) for variants. DISP_E_BADINDEX outside the bounds.
TRIVELA_COM_API HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* out);
// Stores a copy of value (a BSTR, an interface pointer, or a pointer to the scalar or VARIANT).
TRIVELA_COM_API HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value);
TRIVELA_COM_API HRESULT SafeArrayLock(SAFEARRAY* array);
TRIVELA_COM_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
TRIVELA_COM_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
TRIVELA_COM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
TRIVELA_EXTERN_C_END

// ---- interfaces -------------------------------------------------------------------------------
typedef struct DISPPARAMS {
    VARIANTARG* rgvarg;         // arguments, the last one first
    DISPID* rgdispidNamedArgs;  // the DISPIDs of the first cNamedArgs entries of rgvarg
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(struct EXCEPINFO*);
    SCODE scode;
} EXCEPINFO;

TRIVELA_CONSTANTS_BEGIN
TRIVELA_CONSTANT(WORD, DISPATCH_METHOD, 0x1)
TRIVELA_CONSTANT(WORD, DISPATCH_PROPERTYGET, 0x2)
TRIVELA_CONSTANT(WORD, DISPATCH_PROPERTYPUT, 0x4)
TRIVELA_CONSTANT(WORD, DISPATCH_PROPERTYPUTREF, 0x8)
TRIVELA_CONSTANT(DISPID, DISPID_VALUE, 0)
TRIVELA_CONSTANT(DISPID, DISPID_UNKNOWN, -1)
TRIVELA_CONSTANT(DISPID, DISPID_PROPERTYPUT, -3)
TRIVELA_CONSTANTS_END

typedef struct IClassFactory IClassFactory;
typedef struct IErrorInfo IErrorInfo;
typedef struct ICreateErrorInfo ICreateErrorInfo;
typedef struct ISupportErrorInfo ISupportErrorInfo;

#ifdef __cplusplus
// Abstract structs whose vtables are the COM ones. Their destructors are protected and not
// virtual: an object is freed by its own Release, never through an interface pointer, and a
// virtual destructor would add vtable slots.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;

protected:
    ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

#else
// The slots of IUnknown and IDispatch as every derived vtable repeats them, This typed as the
// interface at hand.
#define TRIVELA_IUNKNOWN_SLOTS(T)                                      \
    HRESULT (*QueryInterface)(T * This, REFIID iid, void** object);    \
    ULONG (*AddRef)(T * This);                                         \
    ULONG (*Release)(T * This);
#define TRIVELA_IDISPATCH_SLOTS(T)                                                          \
    TRIVELA_IUNKNOWN_SLOTS(T)                                                               \
    HRESULT (*GetTypeInfoCount)(T * This, UINT * count);                                    \
    HRESULT (*GetTypeInfo)(T * This, UINT index, LCID lcid, ITypeInfo * *info);             \
    HRESULT (*GetIDsOfNames)(T * This, REFIID iid, LPOLESTR * names, UINT count, LCID lcid, \
                             DISPID * ids);                                                 \
    HRESULT (*Invoke)(T * This, DISPID member, REFIID iid, LCID lcid, WORD flags,           \
                      DISPPARAMS * params, VARIANT * result, EXCEPINFO * exception,         \
                      UINT * argError);
// struct Name { const NameVtbl* lpVtbl; } and its vtable type.
#define TRIVELA_C_INTERFACE(Name, SLOTS) \
    typedef struct Name##Vtbl {          \
        SLOTS                            \
    } Name##Vtbl;                        \
    struct Name {                        \
        const Name##Vtbl* lpVtbl;        \
    };

TRIVELA_C_INTERFACE(IUnknown, TRIVELA_IUNKNOWN_SLOTS(IUnknown))
TRIVELA_C_INTERFACE(IDispatch, TRIVELA_IDISPATCH_SLOTS(IDispatch))
TRIVELA_C_INTERFACE(IClassFactory,
                    TRIVELA_IUNKNOWN_SLOTS(IClassFactory)
                    HRESULT (*CreateInstance)(IClassFactory* This, IUnknown* outer, REFIID iid,
                                              void** object);
                    HRESULT (*LockServer)(IClassFactory* This, BOOL lock);)
TRIVELA_C_INTERFACE(IErrorInfo,
                    TRIVELA_IUNKNOWN_SLOTS(IErrorInfo)
                    HRESULT (*GetGUID)(IErrorInfo* This, GUID* guid);
                    HRESULT (*GetSource)(IErrorInfo* This, BSTR* source);
                    HRESULT (*GetDescription)(IErrorInfo* This, BSTR* description);
                    HRESULT (*GetHelpFile)(IErrorInfo* This, BSTR* helpFile);
                    HRESULT (*GetHelpContext)(IErrorInfo* This, DWORD* helpContext);)
TRIVELA_C_INTERFACE(ICreateErrorInfo,
                    TRIVELA_IUNKNOWN_SLOTS(ICreateErrorInfo)
                    HRESULT (*SetGUID)(ICreateErrorInfo* This, REFGUID guid);
                    HRESULT (*SetSource)(ICreateErrorInfo* This, LPOLESTR source);
                    HRESULT (*SetDescription)(ICreateErrorInfo* This, LPOLESTR description);
                    HRESULT (*SetHelpFile)(ICreateErrorInfo* This, LPOLESTR helpFile);
                    HRESULT (*SetHelpContext)(ICreateErrorInfo* This, DWORD helpContext);)
TRIVELA_C_INTERFACE(ISupportErrorInfo,
                    TRIVELA_IUNKNOWN_SLOTS(ISupportErrorInfo)
                    HRESULT (*InterfaceSupportsErrorInfo)(ISupportErrorInfo* This, REFIID iid);)
#endif

// ---- error information, initialisation, activation --------------------------------------------
TRIVELA_CONSTANTS_BEGIN
TRIVELA_CONSTANT(DWORD, COINIT_MULTITHREADED, 0x0)
TRIVELA_CONSTANT(DWORD, COINIT_APARTMENTTHREADED, 0x2)
TRIVELA_CONSTANT(DWORD, CLSCTX_INPROC_SERVER, 0x1)
TRIVELA_CONSTANT(DWORD, CLSCTX_INPROC_HANDLER, 0x2)
TRIVELA_CONSTANT(DWORD, CLSCTX_LOCAL_SERVER, 0x4)
TRIVELA_CONSTANT(DWORD, CLSCTX_REMOTE_SERVER, 0x10)
TRIVELA_CONSTANT(DWORD, CLSCTX_INPROC, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
TRIVELA_CONSTANT(DWORD, CLSCTX_SERVER,
                 CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
TRIVELA_CONSTANT(DWORD, CLSCTX_ALL, CLSCTX_INPROC_HANDLER | CLSCTX_SERVER)
TRIVELA_CONSTANTS_END

// The entry points a server library exports (libtrivela.so exports exactly these four):
// DllGetClassObject hands out the factory of a class it serves, DllCanUnloadNow answers S_OK
// when no object and no LockServer lock is alive, DllRegisterServer writes the registration
// files of its classes and type library (the library's own path as InprocServer, threading
// model Both) and DllUnregisterServer removes them. A host that registers the server itself
// calls them through dlopen/dlsym or links the server library; `trivela-regsvr` does it for
// the command line.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID iid, void** object);
typedef HRESULT (*LPFNCANUNLOADNOW)(void);
typedef HRESULT (*LPFNDLLREGISTERSERVER)(void);
typedef HRESULT (*LPFNDLLUNREGISTERSERVER)(void);

TRIVELA_EXTERN_C_BEGIN
TRIVELA_COM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
TRIVELA_COM_API HRESULT DllCanUnloadNow(void);
TRIVELA_COM_API HRESULT DllRegisterServer(void);
TRIVELA_COM_API HRESULT DllUnregisterServer(void);
TRIVELA_EXTERN_C_END

TRIVELA_EXTERN_C_BEGIN
// The calling thread's error information (one slot per thread). SetErrorInfo keeps a reference
// (null clears); GetErrorInfo hands the object over and empties the slot, S_FALSE when empty.
TRIVELA_COM_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
TRIVELA_COM_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
// A new error object; it answers IErrorInfo too.
TRIVELA_COM_API HRESULT CreateErrorInfo(ICreateErrorInfo** info);

// Counted per thread: S_OK the first time, S_FALSE while already initialised; each call needs
// its CoUninitialize. There are no apartments: the mode is accepted and not enforced. The last
// CoUninitialize of a thread releases its error information.
TRIVELA_COM_API HRESULT CoInitialize(void* reserved);
TRIVELA_COM_API HRESULT CoInitializeEx(void* reserved, DWORD mode);
TRIVELA_COM_API void CoUninitialize(void);

// ProgID <-> CLSID through the registration folder. CLSIDFromProgID: CO_E_CLASSSTRING for an
// unknown ProgID; ProgIDFromCLSID: REGDB_E_CLASSNOTREG, the text from CoTaskMemAlloc.
TRIVELA_COM_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
TRIVELA_COM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

// In-process activation: the class's registration file names its library, which is loaded
// once (RTLD_NOW | RTLD_LOCAL) and asked through its DllGetClassObject. CO_E_NOTINITIALIZED
// on a thread without CoInitialize; REGDB_E_CLASSNOTREG for an unregistered class or a context
// without CLSCTX_INPROC_SERVER; CO_E_DLLNOTFOUND when the library does not load;
// CO_E_ERRORINDLL when it has no DllGetClassObject (for these two the loader's message is left
// in the thread's error information). An outer object is passed to the factory, which refuses
// aggregation with CLASS_E_NOAGGREGATION (kvo::com::ClassFactory does).
TRIVELA_COM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo,
                                         REFIID iid, void** object);
TRIVELA_COM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                         REFIID iid, void** object);
// Asks every loaded server library's DllCanUnloadNow and unloads those answering S_OK; a
// library without that entry point stays loaded. DllCanUnloadNow must not call back into
// activation.
TRIVELA_COM_API void CoFreeUnusedLibraries(void);

// The registered path of a type library whose major version is major and minor version is at
// least minor; TYPE_E_LIBNOTREGISTERED otherwise.
TRIVELA_COM_API HRESULT QueryPathOfRegTypeLib(REFGUID libid, USHORT major, USHORT minor, LCID lcid,
                                              BSTR* path);
TRIVELA_EXTERN_C_END

// ---- registration folder ----------------------------------------------------------------------
// The folder is $TRIVELA_COM_REGISTRY, else $XDG_CONFIG_HOME/trivela/com, else
// ~/.config/trivela/com (a relative $TRIVELA_COM_REGISTRY is taken from the host program's
// folder; a relative $XDG_CONFIG_HOME is ignored). It holds one INI file per class, named by its
// CLSID, "CLSID-{...}.ini" (section [Class]: ProgID, InprocServer, ThreadingModel), and one per
// type library, "TypeLib-{...}.ini" (section [TypeLib]: Version "major.minor" in decimal, Path).
// Files are replaced atomically. Texts are UTF-8.
TRIVELA_EXTERN_C_BEGIN
// The folder these rules give now, without a trailing "/", UTF-8 from CoTaskMemAlloc; null when
// no home folder can be found.
TRIVELA_COM_API char* TrivelaComRegistryFolder(void);
// progId: [A-Za-z0-9._]+, or null/empty for none; it moves from any other class that had it.
// libraryPath: absolute. threadingModel: "Apartment", "Free", "Both" or "Neutral" (recorded;
// there are no apartments to enforce it). E_INVALIDARG for anything else, SELFREG_E_CLASS when
// the folder or file cannot be written.
TRIVELA_COM_API HRESULT TrivelaComRegisterClass(REFCLSID clsid, const char* progId,
                                                const char* libraryPath,
                                                const char* threadingModel);
// S_OK when removed, S_FALSE when it was not registered, SELFREG_E_CLASS on failure.
TRIVELA_COM_API HRESULT TrivelaComUnregisterClass(REFCLSID clsid);
// path: absolute; E_INVALIDARG otherwise, SELFREG_E_TYPELIB when it cannot be written.
TRIVELA_COM_API HRESULT TrivelaComRegisterTypeLib(REFGUID libid, USHORT major, USHORT minor,
                                                  const char* path);
TRIVELA_COM_API HRESULT TrivelaComUnregisterTypeLib(REFGUID libid);
TRIVELA_EXTERN_C_END

// ---- C++ helpers ------------------------------------------------------------------------------
#ifdef __cplusplus
namespace kvo::com {

// Upper-case braced text of a GUID, and its reverse (braces required, hex of either case).
TRIVELA_COM_API std::string GuidToString(const GUID& guid);
TRIVELA_COM_API bool TryStringToGuid(std::string_view text, GUID& guid);

// BSTR <-> UTF-8 (embedded NULs kept; a lone surrogate or invalid byte becomes U+FFFD).
// Utf8ToBstr returns null only when memory runs out.
TRIVELA_COM_API std::string BstrToUtf8(BSTR bstr);
TRIVELA_COM_API BSTR Utf8ToBstr(std::string_view text);

// Sets the thread's error information (source, description, the interface's IID) and returns
// hr, so a failing member can end with `return ReportError(...)`.
TRIVELA_COM_API HRESULT ReportError(HRESULT hr, std::string_view source,
                                    std::string_view description, const IID& iid = IID_NULL);

// An owning interface pointer: Release on destruction, AddRef on copy.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already holds.
    static ComPtr Attach(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Releases the current pointer and gives the address an out-parameter fills.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Detach() { return std::exchange(p_, nullptr); }

    template <class U>
    HRESULT As(const IID& iid, ComPtr<U>& out) const {
        return p_ ? p_->QueryInterface(iid, out.PutVoid()) : E_POINTER;
    }

private:
    T* p_ = nullptr;
};

// An owning BSTR: SysFreeString on destruction; Out() hands a member's out-parameter over.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view text) : b_(Utf8ToBstr(text)) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR Get() const { return b_; }
    BSTR* Out() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    std::string Text() const { return BstrToUtf8(b_); }

private:
    BSTR b_ = nullptr;
};

}  // namespace kvo::com
#endif
