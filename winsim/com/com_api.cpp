// Exported COM runtime functions: apartments, object creation, running, error objects.
#include "winsim/com/apartment.h"
#include "winsim/com/class_registry.h"
#include "winsim/com/error_info.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"

#include <ole2.h>

#include <new>

extern "C" const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IEnumVARIANT = {
    0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

namespace {

constexpr DWORD kKnownCoInit = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

HRESULT initialize(DWORD coinit) {
    if (coinit & ~kKnownCoInit) return E_INVALIDARG;
    using winsim::com::Model;
    return winsim::com::enter_apartment((coinit & COINIT_APARTMENTTHREADED) ? Model::SingleThreaded
                                                                            : Model::MultiThreaded);
}

}  // namespace

WINSIM_FAULTABLE("CoInitialize");
WINSIM_API HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
    return winsim::com_call("CoInitialize", [&]() -> HRESULT {
        if (pvReserved) return E_INVALIDARG;
        return initialize(COINIT_APARTMENTTHREADED);
    });
}

WINSIM_FAULTABLE("CoInitializeEx");
WINSIM_API HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    return winsim::com_call("CoInitializeEx", [&]() -> HRESULT {
        if (pvReserved) return E_INVALIDARG;
        return initialize(dwCoInit);
    });
}

WINSIM_CANNOT_FAIL("CoUninitialize");
WINSIM_API void WINAPI CoUninitialize(void) {
    // It cannot fail on Windows; a fault only counts the call.
    return winsim::api_call("CoUninitialize", [&] {
        // Leaving a thread that never entered an apartment is ignored, as on Windows.
        winsim::com::leave_apartment();
    });
}

WINSIM_FAULTABLE("CoCreateInstance");
WINSIM_API HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                           REFIID riid, LPVOID* ppv) {
    // Cleared whatever the outcome, as Windows does.
    if (ppv) *ppv = nullptr;
    return winsim::com_call("CoCreateInstance", [&]() -> HRESULT {
        if (!ppv) return E_POINTER;
        if (winsim::com::apartment_entries() == 0) return CO_E_NOTINITIALIZED;
        // winsim's classes are all in-process servers.
        const winsim::com::Factory factory = winsim::com::find_class(rclsid);
        if (!factory || !(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        IUnknown* object = nullptr;
        try {
            object = factory();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
        if (!object) return E_OUTOFMEMORY;
        const HRESULT result = object->QueryInterface(riid, ppv);
        object->Release();
        return result;
    });
}

WINSIM_FAULTABLE("OleRun");
WINSIM_API HRESULT WINAPI OleRun(LPUNKNOWN pUnknown) {
    return winsim::com_call("OleRun", [&]() -> HRESULT {
        if (!pUnknown) return E_INVALIDARG;
        // An in-process object that is not a runnable one is running once it exists.
        return S_OK;
    });
}

WINSIM_FAULTABLE("GetErrorInfo");
WINSIM_API HRESULT WINAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    // Cleared whatever the outcome, as Windows does.
    if (pperrinfo) *pperrinfo = nullptr;
    return winsim::com_call("GetErrorInfo", [&]() -> HRESULT {
        if (!pperrinfo) return E_INVALIDARG;
        if (dwReserved) return E_INVALIDARG;
        *pperrinfo = winsim::com::take_error_info();
        return *pperrinfo ? S_OK : S_FALSE;
    });
}

WINSIM_FAULTABLE("SetErrorInfo");
WINSIM_API HRESULT WINAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    return winsim::com_call("SetErrorInfo", [&]() -> HRESULT {
        if (dwReserved) return E_INVALIDARG;
        winsim::com::set_error_info(perrinfo);
        return S_OK;
    });
}
