// Exported VARIANT functions.
#include "winsim/com/variant.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"

#include <new>

namespace {

template <class Body>
HRESULT without_exceptions(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace

WINSIM_CANNOT_FAIL("VariantInit");
WINSIM_API void WINAPI VariantInit(VARIANTARG* pvarg) {
    if (!pvarg) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    pvarg->brecVal = {nullptr, nullptr};
}

WINSIM_FAULTABLE("VariantClear");
WINSIM_API HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
    return winsim::com_call("VariantClear", [&]() -> HRESULT {
        if (!pvarg) return E_INVALIDARG;
        return without_exceptions([&] { return winsim::com::clear_variant(*pvarg); });
    });
}

WINSIM_FAULTABLE("VariantCopy");
WINSIM_API HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    return winsim::com_call("VariantCopy", [&]() -> HRESULT {
        if (!pvargDest || !pvargSrc) return E_INVALIDARG;
        if (pvargDest == pvargSrc) return S_OK;
        return without_exceptions([&] { return winsim::com::copy_variant(*pvargDest, *pvargSrc); });
    });
}

static HRESULT change_type(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    return without_exceptions([&]() -> HRESULT {
        VARIANT converted;
        VariantInit(&converted);
        const HRESULT hr = winsim::com::change_type(converted, *pvarSrc, wFlags, vt);
        if (FAILED(hr)) return hr;
        // In place is allowed: the source is read before the destination is cleared.
        if (HRESULT cleared = winsim::com::clear_variant(*pvargDest); FAILED(cleared)) {
            winsim::com::clear_variant(converted);
            return cleared;
        }
        *pvargDest = converted;
        return S_OK;
    });
}

WINSIM_FAULTABLE("VariantChangeType");
WINSIM_API HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                            VARTYPE vt) {
    return winsim::com_call("VariantChangeType",
                            [&]() -> HRESULT { return change_type(pvargDest, pvarSrc, wFlags, vt); });
}

WINSIM_FAULTABLE("VariantChangeTypeEx");
WINSIM_API HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                                              USHORT wFlags, VARTYPE vt) {
    return winsim::com_call("VariantChangeTypeEx", [&]() -> HRESULT {
        (void)lcid;  // every locale gets the invariant formats
        return change_type(pvargDest, pvarSrc, wFlags, vt);
    });
}
