// The ANSI forms of the Reg* functions. Names are converted, and so is the data of the string
// types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ): stored wide, handed back in the ANSI code page.
#include "winsim/kernel/ansi.h"

#include <winreg.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Longest key and value names, in characters with the terminator.
constexpr DWORD kKeyNameRoom = 256;
constexpr DWORD kValueNameRoom = 16384;

bool is_text(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Wide value data as the A form hands it out: text types narrowed (an odd last byte, which no
// wide character holds, is dropped), others as they are.
std::vector<BYTE> ansi_data(DWORD type, const std::vector<BYTE>& wide) {
    if (!is_text(type)) return wide;
    std::wstring text(wide.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), wide.data(), text.size() * sizeof(wchar_t));
    const std::string narrow = winsim::ansi::narrow(text.data(), text.size());
    return std::vector<BYTE>(narrow.begin(), narrow.end());
}

// Reads a value's type and wide data through `query(type, data, size)`, a call of the wide form.
template <class Query>
DWORD read_value(DWORD& type, std::vector<BYTE>& data, Query&& query) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = static_cast<DWORD>(data.size());
        const DWORD status = query(&type, data.empty() ? nullptr : data.data(), &size);
        if (status == ERROR_SUCCESS && size <= data.size()) {
            data.resize(size);
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return status;
        data.resize(size ? size : 1);
    }
    return ERROR_INTERNAL_ERROR;
}

// Hands the A form's data to a caller's buffer as the W form does with its own.
DWORD answer_data(const std::vector<BYTE>& data, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpcbData) return ERROR_SUCCESS;
    const auto size = static_cast<DWORD>(data.size());
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

}  // namespace

WINSIM_FAULTABLE("RegCreateKeyExA");
WINSIM_API LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                          DWORD dwOptions, REGSAM samDesired,
                                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                          LPDWORD lpdwDisposition) {
    return static_cast<LSTATUS>(winsim::status_call("RegCreateKeyExA", [&]() -> DWORD {
        if (phkResult) *phkResult = nullptr;
        winsim::ansi::Arg subkey(lpSubKey), key_class(lpClass);
        if (!subkey.ok() || !key_class.ok()) return ERROR_INVALID_PARAMETER;
        return static_cast<DWORD>(RegCreateKeyExW(hKey, subkey, Reserved, key_class.get(), dwOptions, samDesired,
                                                  lpSecurityAttributes, phkResult, lpdwDisposition));
    }));
}

WINSIM_FAULTABLE("RegOpenKeyExA");
WINSIM_API LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult) {
    return static_cast<LSTATUS>(winsim::status_call("RegOpenKeyExA", [&]() -> DWORD {
        if (phkResult) *phkResult = nullptr;
        winsim::ansi::Arg subkey(lpSubKey);
        if (!subkey.ok()) return ERROR_FILE_NOT_FOUND;
        return static_cast<DWORD>(RegOpenKeyExW(hKey, subkey, ulOptions, samDesired, phkResult));
    }));
}

WINSIM_FAULTABLE("RegDeleteKeyA");
WINSIM_API LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    return static_cast<LSTATUS>(winsim::status_call("RegDeleteKeyA", [&]() -> DWORD {
        winsim::ansi::Arg subkey(lpSubKey);
        if (!subkey.ok()) return ERROR_FILE_NOT_FOUND;
        return static_cast<DWORD>(RegDeleteKeyW(hKey, subkey));
    }));
}

WINSIM_FAULTABLE("RegDeleteValueA");
WINSIM_API LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return static_cast<LSTATUS>(winsim::status_call("RegDeleteValueA", [&]() -> DWORD {
        winsim::ansi::Arg name(lpValueName);
        if (!name.ok()) return ERROR_FILE_NOT_FOUND;
        return static_cast<DWORD>(RegDeleteValueW(hKey, name));
    }));
}

// Text data that is not well-formed UTF-8 is refused rather than stored with replacement
// characters in it.
WINSIM_FAULTABLE("RegSetValueExA");
WINSIM_API LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                         const BYTE* lpData, DWORD cbData) {
    return static_cast<LSTATUS>(winsim::status_call("RegSetValueExA", [&]() -> DWORD {
        if (Reserved || (!lpData && cbData)) return ERROR_INVALID_PARAMETER;
        winsim::ansi::Arg name(lpValueName);
        if (!name.ok()) return ERROR_INVALID_PARAMETER;
        if (!is_text(dwType) || !lpData)
            return static_cast<DWORD>(RegSetValueExW(hKey, name, Reserved, dwType, lpData, cbData));
        bool ill_formed = false;
        const std::wstring text =
            winsim::kernel::widen(std::string_view(reinterpret_cast<const char*>(lpData), cbData), ill_formed);
        if (ill_formed) return ERROR_INVALID_PARAMETER;
        if (text.size() > MAXDWORD / sizeof(wchar_t)) return ERROR_INVALID_PARAMETER;
        return static_cast<DWORD>(RegSetValueExW(hKey, name, Reserved, dwType,
                                                 reinterpret_cast<const BYTE*>(text.data()),
                                                 static_cast<DWORD>(text.size() * sizeof(wchar_t))));
    }));
}

WINSIM_FAULTABLE("RegQueryValueExA");
WINSIM_API LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
    return static_cast<LSTATUS>(winsim::status_call("RegQueryValueExA", [&]() -> DWORD {
        if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
        winsim::ansi::Arg name(lpValueName);
        if (!name.ok()) return ERROR_FILE_NOT_FOUND;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        const DWORD status = read_value(type, data, [&](LPDWORD t, LPBYTE d, LPDWORD size) {
            return static_cast<DWORD>(RegQueryValueExW(hKey, name, nullptr, t, d, size));
        });
        if (status) return status;
        if (lpType) *lpType = type;
        return answer_data(ansi_data(type, data), lpData, lpcbData);
    }));
}

WINSIM_FAULTABLE("RegEnumKeyExA");
WINSIM_API LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                        LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                        PFILETIME lpftLastWriteTime) {
    return static_cast<LSTATUS>(winsim::status_call("RegEnumKeyExA", [&]() -> DWORD {
        if (lpReserved || !lpName || !lpcchName || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
        std::wstring name(kKeyNameRoom, L'\0');
        DWORD name_room = kKeyNameRoom;
        FILETIME written{};
        const DWORD status = static_cast<DWORD>(
            RegEnumKeyExW(hKey, dwIndex, name.data(), &name_room, nullptr, nullptr, nullptr, &written));
        if (status) return status;
        const std::string text = winsim::ansi::narrow(name.data(), name_room);
        if (text.size() >= *lpcchName || (lpClass && *lpcchClass < 1)) return ERROR_MORE_DATA;
        winsim::ansi::copy_out(text, lpName, *lpcchName);
        *lpcchName = static_cast<DWORD>(text.size());
        // Classes are not kept, so every key's is empty.
        if (lpClass) lpClass[0] = '\0';
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = written;
        return ERROR_SUCCESS;
    }));
}

WINSIM_FAULTABLE("RegEnumValueA");
WINSIM_API LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                        LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return static_cast<LSTATUS>(winsim::status_call("RegEnumValueA", [&]() -> DWORD {
        if (lpReserved || !lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
        std::wstring name(kValueNameRoom, L'\0');
        DWORD name_room = kValueNameRoom;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        const DWORD status = read_value(type, data, [&](LPDWORD t, LPBYTE d, LPDWORD size) {
            name_room = kValueNameRoom;
            return static_cast<DWORD>(RegEnumValueW(hKey, dwIndex, name.data(), &name_room, nullptr, t, d, size));
        });
        if (status) return status;
        const std::string text = winsim::ansi::narrow(name.data(), name_room);
        const std::vector<BYTE> out = ansi_data(type, data);
        const bool data_fits = !lpData || out.size() <= *lpcbData;
        if (text.size() >= *lpcchValueName || !data_fits) {
            if (!data_fits) *lpcbData = static_cast<DWORD>(out.size());
            return ERROR_MORE_DATA;
        }
        winsim::ansi::copy_out(text, lpValueName, *lpcchValueName);
        *lpcchValueName = static_cast<DWORD>(text.size());
        if (lpType) *lpType = type;
        if (lpData && !out.empty()) std::memcpy(lpData, out.data(), out.size());
        if (lpcbData) *lpcbData = static_cast<DWORD>(out.size());
        return ERROR_SUCCESS;
    }));
}
