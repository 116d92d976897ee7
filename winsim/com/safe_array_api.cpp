// Exported safe array functions.
#include "winsim/com/safe_array.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"

#include <span>

using winsim::com_call;

WINSIM_FAULTABLE("SafeArrayCreate");
WINSIM_API SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    return winsim::api_call("SafeArrayCreate", nullptr, [&]() -> SAFEARRAY* {
        if (!rgsabound || cDims == 0) return nullptr;
        return winsim::com::create_array(vt, std::span<const SAFEARRAYBOUND>(rgsabound, cDims));
    });
}

WINSIM_FAULTABLE("SafeArrayCreateVector");
WINSIM_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    return winsim::api_call("SafeArrayCreateVector", nullptr, [&]() -> SAFEARRAY* {
        const SAFEARRAYBOUND bound{cElements, lLbound};
        return winsim::com::create_array(vt, std::span<const SAFEARRAYBOUND>(&bound, 1));
    });
}

WINSIM_FAULTABLE("SafeArrayDestroy");
WINSIM_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
    return com_call("SafeArrayDestroy", [&] { return winsim::com::destroy_array(psa); });
}

WINSIM_CANNOT_FAIL("SafeArrayGetDim");
WINSIM_API UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa) {
    return winsim::api_call("SafeArrayGetDim", [&] { return winsim::com::array_dimensions(psa); });
}

WINSIM_CANNOT_FAIL("SafeArrayGetElemsize");
WINSIM_API UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa) {
    return winsim::api_call("SafeArrayGetElemsize", [&] { return winsim::com::array_element_size(psa); });
}

WINSIM_FAULTABLE("SafeArrayGetLBound");
WINSIM_API HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    return com_call("SafeArrayGetLBound", [&]() -> HRESULT {
        if (!plLbound) return E_INVALIDARG;
        return winsim::com::array_bound(psa, nDim, false, *plLbound);
    });
}

WINSIM_FAULTABLE("SafeArrayGetUBound");
WINSIM_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    return com_call("SafeArrayGetUBound", [&]() -> HRESULT {
        if (!plUbound) return E_INVALIDARG;
        return winsim::com::array_bound(psa, nDim, true, *plUbound);
    });
}

WINSIM_FAULTABLE("SafeArrayGetVartype");
WINSIM_API HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    return com_call("SafeArrayGetVartype", [&]() -> HRESULT {
        if (!pvt) return E_INVALIDARG;
        return winsim::com::array_vartype(psa, *pvt);
    });
}

WINSIM_FAULTABLE("SafeArrayGetElement");
WINSIM_API HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    return com_call("SafeArrayGetElement", [&] { return winsim::com::get_element(psa, rgIndices, pv); });
}

WINSIM_FAULTABLE("SafeArrayPutElement");
WINSIM_API HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    return com_call("SafeArrayPutElement", [&] { return winsim::com::put_element(psa, rgIndices, pv); });
}

WINSIM_FAULTABLE("SafeArrayLock");
WINSIM_API HRESULT WINAPI SafeArrayLock(SAFEARRAY* psa) {
    return com_call("SafeArrayLock", [&] { return winsim::com::lock_array(psa); });
}

WINSIM_FAULTABLE("SafeArrayUnlock");
WINSIM_API HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* psa) {
    return com_call("SafeArrayUnlock", [&] { return winsim::com::unlock_array(psa); });
}

WINSIM_FAULTABLE("SafeArrayAccessData");
WINSIM_API HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    return com_call("SafeArrayAccessData", [&]() -> HRESULT {
        if (!ppvData) return E_INVALIDARG;
        *ppvData = nullptr;
        const HRESULT hr = winsim::com::lock_array(psa);
        if (SUCCEEDED(hr)) *ppvData = psa->pvData;
        return hr;
    });
}

WINSIM_FAULTABLE("SafeArrayUnaccessData");
WINSIM_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) {
    return com_call("SafeArrayUnaccessData", [&] { return winsim::com::unlock_array(psa); });
}

WINSIM_FAULTABLE("SafeArrayCopy");
WINSIM_API HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    return com_call("SafeArrayCopy", [&]() -> HRESULT {
        if (!ppsaOut) return E_INVALIDARG;
        return winsim::com::copy_array(psa, *ppsaOut);
    });
}
