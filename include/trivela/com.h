// The COM binary interface on Linux and the functions of libtrivela_com.so, which hosts and
// server libraries all link so that they share one allocator, one error slot per thread and one
// class registration folder. Layouts are the COM ones on LP64 (32-bit HRESULT/LONG/ULONG, UTF-16
// OLECHAR, 24-byte VARIANT, vtables in declaration order; there is one calling convention).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#define TRIVELA_COM_API __attribute__((visibility("default")))

// ---- base types -------------------------------------------------------------------------------
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using BYTE = std::uint8_t;
using INT = int;
using UINT = unsigned int;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using VARTYPE = std::uint16_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// UTF-16 text preceded by its byte length (4 bytes) and followed by a NUL; may hold NULs.
// A null BSTR is the empty text.
using BSTR = OLECHAR*;
// 0 is false, VARIANT_TRUE (all bits set) is true.
using VARIANT_BOOL = std::int16_t;
// Days since 1899-12-30; the fraction is the time of day (also for negative days).
using DATE = double;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---- HRESULT ----------------------------------------------------------------------------------
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801D);

// ---- GUID -------------------------------------------------------------------------------------
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
    friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
static_assert(sizeof(GUID) == 16);

extern "C" {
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
}
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// ---- task memory ------------------------------------------------------------------------------
// The allocator for memory handed between callers and servers (texts of StringFromCLSID,
// ProgIDFromCLSID); the caller frees it with CoTaskMemFree.
extern "C" {
TRIVELA_COM_API void* CoTaskMemAlloc(std::size_t size);
TRIVELA_COM_API void* CoTaskMemRealloc(void* block, std::size_t size);
TRIVELA_COM_API void CoTaskMemFree(void* block);
}

// ---- BSTR -------------------------------------------------------------------------------------
// Every function takes a null BSTR as the empty text. Allocation failure gives a null BSTR
// (SysReAlloc*: 0 and the old text left in place).
extern "C" {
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
}

// ---- VARIANT ----------------------------------------------------------------------------------
enum VARENUM : VARTYPE {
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
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;  // never read an object's value property
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;    // Booleans become "True"/"False"

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;
struct VARIANT;

// The widest member of the VARIANT union (a record and its type information); it gives the
// union its 16 bytes on LP64.
struct VARIANT_RECORD {
    void* pvRecord;
    void* pRecInfo;
};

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
using VARIANTARG = VARIANT;
static_assert(sizeof(void*) != 8 || sizeof(VARIANT) == 24);
static_assert(offsetof(VARIANT, lVal) == 8);

// The runtime handles VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_I8, VT_R8, VT_DATE, VT_BSTR,
// VT_DISPATCH, VT_ERROR, VT_BOOL, VT_UNKNOWN, VT_UI1, VT_UI4, VT_INT, VT_UINT, VT_ARRAY of
// those (and of VT_VARIANT), and VT_BYREF of all of them; other types give DISP_E_BADVARTYPE.
extern "C" {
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
}

// ---- SAFEARRAY (one-dimensional) --------------------------------------------------------------
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

// Element types: the scalar types VARIANT handles, VT_BSTR, VT_UNKNOWN, VT_DISPATCH and
// VT_VARIANT. Elements start zeroed (VT_EMPTY, null texts and interfaces).
extern "C" {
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
}

// ---- interfaces -------------------------------------------------------------------------------
// Abstract structs whose vtables are the COM ones. Their destructors are protected and not
// virtual: an object is freed by its own Release, never through an interface pointer, and a
// virtual destructor would add vtable slots.
struct ITypeInfo;  // no type information is served here; the pointer only fills signatures

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct DISPPARAMS {
    VARIANTARG* rgvarg;         // arguments, the last one first
    DISPID* rgdispidNamedArgs;  // the DISPIDs of the first cNamedArgs entries of rgvarg
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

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

// ---- error information, initialisation, activation --------------------------------------------
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_HANDLER | CLSCTX_SERVER;

// The entry points a server library exports.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using LPFNCANUNLOADNOW = HRESULT (*)();

extern "C" {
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
TRIVELA_COM_API void CoUninitialize();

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
TRIVELA_COM_API void CoFreeUnusedLibraries();

// The registered path of a type library whose major version is major and minor version is at
// least minor; TYPE_E_LIBNOTREGISTERED otherwise.
TRIVELA_COM_API HRESULT QueryPathOfRegTypeLib(REFGUID libid, USHORT major, USHORT minor, LCID lcid,
                                              BSTR* path);
}

// ---- registration folder ----------------------------------------------------------------------
// The folder is $TRIVELA_COM_REGISTRY, else $XDG_CONFIG_HOME/trivela/com, else
// ~/.config/trivela/com (a relative $TRIVELA_COM_REGISTRY is taken from the host program's
// folder; a relative $XDG_CONFIG_HOME is ignored). It holds one INI file per class, named by its
// CLSID, "CLSID-{...}.ini" (section [Class]: ProgID, InprocServer, ThreadingModel), and one per
// type library, "TypeLib-{...}.ini" (section [TypeLib]: Version "major.minor" in decimal, Path).
// Files are replaced atomically. Texts are UTF-8.
extern "C" {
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
}

// ---- C++ helpers ------------------------------------------------------------------------------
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

}  // namespace kvo::com
