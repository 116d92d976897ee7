// Exported BSTR functions.
#include "winsim/com/bstr.h"
#include "winsim/com/tracker.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"

#include <cstdio>
#include <string>

namespace {

void refuse(const char* function, BSTR bstr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s on 0x%llx, which is not a live BSTR", function,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bstr)));
    try {
        winsim::com::record_misuse(text);
    } catch (...) {
        // Too short of memory to note it; the refusal itself stands.
    }
}

}  // namespace

WINSIM_FAULTABLE("SysAllocString");
WINSIM_API BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    return winsim::api_call("SysAllocString", nullptr, [&]() -> BSTR {
        if (!psz) return nullptr;
        return winsim::com::allocate_bstr(std::wstring_view(psz));
    });
}

WINSIM_FAULTABLE("SysAllocStringLen");
WINSIM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return winsim::api_call("SysAllocStringLen", nullptr, [&]() -> BSTR {
        if (ui > 0x7FFFFFF0 / sizeof(OLECHAR)) return nullptr;
        return winsim::com::allocate_bstr(strIn, static_cast<std::size_t>(ui) * sizeof(OLECHAR));
    });
}

WINSIM_FAULTABLE("SysAllocStringByteLen");
WINSIM_API BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return winsim::api_call("SysAllocStringByteLen", nullptr,
                            [&]() -> BSTR { return winsim::com::allocate_bstr(psz, len); });
}

WINSIM_FAULTABLE("SysReAllocString");
WINSIM_API INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    return winsim::api_call("SysReAllocString", FALSE, [&]() -> INT {
        if (!pbstr) return FALSE;
        if (*pbstr && !winsim::com::is_bstr(*pbstr)) {
            refuse("SysReAllocString", *pbstr);
            return FALSE;
        }
        BSTR replacement =
            psz ? winsim::com::allocate_bstr(std::wstring_view(psz)) : winsim::com::allocate_bstr(L"");
        if (!replacement) return FALSE;
        if (*pbstr) winsim::com::free_bstr(*pbstr);
        *pbstr = replacement;
        return TRUE;
    });
}

WINSIM_CANNOT_FAIL("SysStringLen");
WINSIM_API UINT WINAPI SysStringLen(BSTR pbstr) {
    return winsim::api_call("SysStringLen", [&]() -> UINT {
        if (!pbstr) return 0;
        auto bytes = winsim::com::bstr_bytes(pbstr);
        if (!bytes) {
            refuse("SysStringLen", pbstr);
            return 0;
        }
        return *bytes / sizeof(OLECHAR);
    });
}

WINSIM_CANNOT_FAIL("SysStringByteLen");
WINSIM_API UINT WINAPI SysStringByteLen(BSTR bstr) {
    return winsim::api_call("SysStringByteLen", [&]() -> UINT {
        if (!bstr) return 0;
        auto bytes = winsim::com::bstr_bytes(bstr);
        if (!bytes) {
            refuse("SysStringByteLen", bstr);
            return 0;
        }
        return *bytes;
    });
}

WINSIM_CANNOT_FAIL("SysFreeString");
WINSIM_API void WINAPI SysFreeString(BSTR bstrString) {
    // Freeing cannot fail on Windows; a fault only counts the call.
    return winsim::api_call("SysFreeString", [&] {
        if (!bstrString) return;
        if (!winsim::com::free_bstr(bstrString)) refuse("SysFreeString", bstrString);
    });
}
