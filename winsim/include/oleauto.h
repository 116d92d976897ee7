// OLE Automation: BSTRs, VARIANTs, safe arrays and the thread's error object.
#pragma once

#include <oaidl.h>

// VariantChangeType(Ex) flags.
#define VARIANT_NOVALUEPROP 0x1
#define VARIANT_ALPHABOOL 0x2
#define VARIANT_NOUSEROVERRIDE 0x4
#define VARIANT_LOCALBOOL 0x10

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_INVARIANT 0x007f

// Accessors of a VARIANT's type and value.
#define V_VT(v) ((v)->vt)
#define V_BSTR(v) ((v)->bstrVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_UI1(v) ((v)->bVal)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_R8(v) ((v)->dblVal)
#define V_DATE(v) ((v)->date)
#define V_ARRAY(v) ((v)->parray)
#define V_ISARRAY(v) (((v)->vt & VT_ARRAY) != 0)

WINSIM_API BSTR WINAPI SysAllocString(const OLECHAR* psz);
WINSIM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
WINSIM_API BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len);
WINSIM_API INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
WINSIM_API UINT WINAPI SysStringLen(BSTR pbstr);
WINSIM_API UINT WINAPI SysStringByteLen(BSTR bstr);
WINSIM_API void WINAPI SysFreeString(BSTR bstrString);

WINSIM_API void WINAPI VariantInit(VARIANTARG* pvarg);
WINSIM_API HRESULT WINAPI VariantClear(VARIANTARG* pvarg);
WINSIM_API HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
WINSIM_API HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                            VARTYPE vt);
WINSIM_API HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                                              USHORT wFlags, VARTYPE vt);

WINSIM_API SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
WINSIM_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
WINSIM_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa);
WINSIM_API UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa);
WINSIM_API UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa);
WINSIM_API HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
WINSIM_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
WINSIM_API HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
WINSIM_API HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
WINSIM_API HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
WINSIM_API HRESULT WINAPI SafeArrayLock(SAFEARRAY* psa);
WINSIM_API HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* psa);
WINSIM_API HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
WINSIM_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa);
WINSIM_API HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

WINSIM_API HRESULT WINAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
WINSIM_API HRESULT WINAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
