// Exported Reg* functions. They answer with their error code and leave the last error alone.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/registry/registry.h"
#include "winsim/security/descriptor.h"

#include <winreg.h>

#include <algorithm>
#include <cstring>

using namespace winsim;

namespace {

std::wstring_view text_or_empty(LPCWSTR text) { return text ? std::wstring_view(text) : std::wstring_view(); }

}  // namespace

WINSIM_FAULTABLE("RegCreateKeyExW");
WINSIM_API LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                          DWORD dwOptions, REGSAM samDesired,
                                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                          LPDWORD lpdwDisposition) {
    (void)lpClass;  // classes are not kept
    return static_cast<LSTATUS>(winsim::status_call("RegCreateKeyExW", [&]() -> DWORD {
        if (!phkResult) return ERROR_INVALID_PARAMETER;
        *phkResult = nullptr;
        if (!lpSubKey || Reserved) return ERROR_INVALID_PARAMETER;
        std::optional<security::SecurityDescriptor> creator;
        if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor) {
            creator = security::read_descriptor(lpSecurityAttributes->lpSecurityDescriptor);
            if (!creator) return ERROR_INVALID_SECURITY_DESCR;
        }
        HKEY opened = nullptr;
        DWORD disposition = 0;
        const DWORD error = registry::create_key(hKey, lpSubKey, dwOptions, samDesired,
                                                 creator ? &*creator : nullptr, opened, disposition);
        if (error) return error;
        *phkResult = opened;
        if (lpdwDisposition) *lpdwDisposition = disposition;
        return ERROR_SUCCESS;
    }));
}

WINSIM_FAULTABLE("RegOpenKeyExW");
WINSIM_API LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult) {
    return static_cast<LSTATUS>(winsim::status_call("RegOpenKeyExW", [&]() -> DWORD {
        if (!phkResult) return ERROR_INVALID_PARAMETER;
        *phkResult = nullptr;
        HKEY opened = nullptr;
        const DWORD error = registry::open_key(hKey, text_or_empty(lpSubKey), ulOptions, samDesired, opened);
        if (error) return error;
        *phkResult = opened;
        return ERROR_SUCCESS;
    }));
}

WINSIM_FAULTABLE("RegCloseKey");
WINSIM_API LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    return static_cast<LSTATUS>(winsim::status_call("RegCloseKey", [&]() -> DWORD { return registry::close_key(hKey); }));
}

WINSIM_FAULTABLE("RegSetValueExW");
WINSIM_API LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                         const BYTE* lpData, DWORD cbData) {
    return static_cast<LSTATUS>(winsim::status_call("RegSetValueExW", [&]() -> DWORD {
        if (Reserved || (!lpData && cbData)) return ERROR_INVALID_PARAMETER;
        std::vector<BYTE> data(lpData, lpData + (lpData ? cbData : 0));
        return registry::set_value(hKey, text_or_empty(lpValueName), dwType, std::move(data));
    }));
}

WINSIM_FAULTABLE("RegQueryValueExW");
WINSIM_API LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
    return static_cast<LSTATUS>(winsim::status_call("RegQueryValueExW", [&]() -> DWORD {
        if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
        registry::Value value;
        if (DWORD error = registry::query_value(hKey, text_or_empty(lpValueName), value)) return error;
        const auto size = static_cast<DWORD>(value.data.size());
        if (lpType) *lpType = value.type;
        if (!lpcbData) return ERROR_SUCCESS;
        if (lpData && *lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (lpData && size) std::memcpy(lpData, value.data.data(), size);
        *lpcbData = size;
        return ERROR_SUCCESS;
    }));
}

WINSIM_FAULTABLE("RegDeleteKeyW");
WINSIM_API LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    return static_cast<LSTATUS>(winsim::status_call("RegDeleteKeyW", [&]() -> DWORD {
        if (!lpSubKey) return ERROR_INVALID_PARAMETER;
        return registry::delete_key(hKey, lpSubKey);
    }));
}

WINSIM_FAULTABLE("RegDeleteValueW");
WINSIM_API LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return static_cast<LSTATUS>(winsim::status_call(
        "RegDeleteValueW", [&]() -> DWORD { return registry::delete_value(hKey, text_or_empty(lpValueName)); }));
}

WINSIM_FAULTABLE("RegEnumKeyExW");
WINSIM_API LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                        LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                        PFILETIME lpftLastWriteTime) {
    return static_cast<LSTATUS>(winsim::status_call("RegEnumKeyExW", [&]() -> DWORD {
        if (lpReserved || !lpName || !lpcchName || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
        registry::Subkey subkey;
        if (DWORD error = registry::enum_key(hKey, dwIndex, subkey)) return error;
        // Counts are in characters, the terminating NUL included on the way in, left out on the way out.
        if (subkey.name.size() >= *lpcchName || (lpClass && *lpcchClass < 1)) return ERROR_MORE_DATA;
        std::copy(subkey.name.begin(), subkey.name.end(), lpName);
        lpName[subkey.name.size()] = L'\0';
        *lpcchName = static_cast<DWORD>(subkey.name.size());
        if (lpClass) lpClass[0] = L'\0';
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) {
            const auto ticks = static_cast<std::uint64_t>(subkey.written);
            lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(ticks);
            lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        }
        return ERROR_SUCCESS;
    }));
}

WINSIM_FAULTABLE("RegEnumValueW");
WINSIM_API LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                        LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return static_cast<LSTATUS>(winsim::status_call("RegEnumValueW", [&]() -> DWORD {
        if (lpReserved || !lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
        registry::Value value;
        if (DWORD error = registry::enum_value(hKey, dwIndex, value)) return error;
        const auto size = static_cast<DWORD>(value.data.size());
        const bool data_fits = !lpData || size <= *lpcbData;
        if (value.name.size() >= *lpcchValueName || !data_fits) {
            if (!data_fits) *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        std::copy(value.name.begin(), value.name.end(), lpValueName);
        lpValueName[value.name.size()] = L'\0';
        *lpcchValueName = static_cast<DWORD>(value.name.size());
        if (lpType) *lpType = value.type;
        if (lpData && size) std::memcpy(lpData, value.data.data(), size);
        if (lpcbData) *lpcbData = size;
        return ERROR_SUCCESS;
    }));
}

WINSIM_FAULTABLE("RegGetKeySecurity");
WINSIM_API LSTATUS WINAPI RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                                            PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                            LPDWORD lpcbSecurityDescriptor) {
    return static_cast<LSTATUS>(winsim::status_call("RegGetKeySecurity", [&]() -> DWORD {
        if (!lpcbSecurityDescriptor) return ERROR_INVALID_PARAMETER;
        security::SecurityDescriptor sd;
        if (DWORD error = registry::key_security(hKey, SecurityInformation, sd)) return error;
        if (!sd.fits_layout()) return ERROR_INVALID_PARAMETER;
        const std::size_t size = sd.self_relative_size();
        if (!pSecurityDescriptor || *lpcbSecurityDescriptor < size) {
            *lpcbSecurityDescriptor = static_cast<DWORD>(size);
            return ERROR_INSUFFICIENT_BUFFER;
        }
        sd.write_self_relative(static_cast<BYTE*>(pSecurityDescriptor));
        *lpcbSecurityDescriptor = static_cast<DWORD>(size);
        return ERROR_SUCCESS;
    }));
}

WINSIM_FAULTABLE("RegSetKeySecurity");
WINSIM_API LSTATUS WINAPI RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                                            PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    return static_cast<LSTATUS>(winsim::status_call("RegSetKeySecurity", [&]() -> DWORD {
        if (!pSecurityDescriptor) return ERROR_INVALID_PARAMETER;
        const auto modification = security::read_descriptor(pSecurityDescriptor);
        if (!modification) return ERROR_INVALID_SECURITY_DESCR;
        return registry::set_key_security(hKey, SecurityInformation, *modification);
    }));
}
