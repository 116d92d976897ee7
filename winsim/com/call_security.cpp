#include "winsim/com/call_security.h"

#include "winsim/com/apartment.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"

#include <objbase.h>

#include <atomic>

namespace winsim::com {

namespace {
std::atomic<bool> settled{false};
}  // namespace

bool settle_call_security() { return !settled.exchange(true); }
void reset_call_security() { settled.store(false); }

}  // namespace winsim::com

namespace {

constexpr DWORD kCapabilities = EOAC_MUTUAL_AUTH | EOAC_STATIC_CLOAKING | EOAC_DYNAMIC_CLOAKING |
                                EOAC_ANY_AUTHORITY | EOAC_MAKE_FULLSIC | EOAC_DEFAULT | EOAC_SECURE_REFS |
                                EOAC_ACCESS_CONTROL | EOAC_APPID | EOAC_DYNAMIC | EOAC_REQUIRE_FULLSIC |
                                EOAC_AUTO_IMPERSONATE | EOAC_DISABLE_AAA | EOAC_NO_CUSTOM_MARSHAL;

bool known_levels(DWORD authentication, DWORD impersonation) {
    return authentication <= RPC_C_AUTHN_LEVEL_PKT_PRIVACY && impersonation <= RPC_C_IMP_LEVEL_DELEGATE;
}

}  // namespace

WINSIM_FAULTABLE("CoInitializeSecurity");
WINSIM_API HRESULT WINAPI CoInitializeSecurity(void*, LONG cAuthSvc,
                                               SOLE_AUTHENTICATION_SERVICE* asAuthSvc, void* pReserved1,
                                               DWORD dwAuthnLevel, DWORD dwImpLevel, void*,
                                               DWORD dwCapabilities, void* pReserved3) {
    return winsim::com_call("CoInitializeSecurity", [&]() -> HRESULT {
        if (winsim::com::apartment_entries() == 0) return CO_E_NOTINITIALIZED;
        if (pReserved1 || pReserved3) return E_INVALIDARG;
        // -1 lets COM choose the services; a count needs its array.
        if (cAuthSvc < -1 || (cAuthSvc > 0 && !asAuthSvc)) return E_INVALIDARG;
        if (!known_levels(dwAuthnLevel, dwImpLevel) || (dwCapabilities & ~kCapabilities)) return E_INVALIDARG;
        // The descriptor's three forms are told apart by these two; both at once is none.
        if ((dwCapabilities & EOAC_APPID) && (dwCapabilities & EOAC_ACCESS_CONTROL)) return E_INVALIDARG;
        if (!winsim::com::settle_call_security()) return RPC_E_TOO_LATE;
        return S_OK;
    });
}

WINSIM_FAULTABLE("CoSetProxyBlanket");
WINSIM_API HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, WCHAR*,
                                            DWORD dwAuthnLevel, DWORD dwImpLevel, RPC_AUTH_IDENTITY_HANDLE,
                                            DWORD dwCapabilities) {
    return winsim::com_call("CoSetProxyBlanket", [&]() -> HRESULT {
        if (!pProxy) return E_INVALIDARG;
        const bool known_service = dwAuthnSvc == RPC_C_AUTHN_NONE || dwAuthnSvc == RPC_C_AUTHN_WINNT ||
                                   dwAuthnSvc == RPC_C_AUTHN_GSS_NEGOTIATE ||
                                   dwAuthnSvc == RPC_C_AUTHN_GSS_KERBEROS || dwAuthnSvc == RPC_C_AUTHN_DEFAULT;
        if (!known_service) return RPC_E_NO_GOOD_SECURITY_PACKAGES;
        if (dwAuthzSvc != RPC_C_AUTHZ_NONE && dwAuthzSvc != RPC_C_AUTHZ_NAME && dwAuthzSvc != RPC_C_AUTHZ_DEFAULT)
            return E_INVALIDARG;
        if (!known_levels(dwAuthnLevel, dwImpLevel) || (dwCapabilities & ~kCapabilities)) return E_INVALIDARG;
        // winsim's objects are all in this process: the blanket changes nothing they do.
        return S_OK;
    });
}
