// GetModuleHandle, LoadLibrary, FreeLibrary, GetProcAddress and GetModuleFileName over the
// modules of winsim/kernel/modules.h.
#include "winsim/kernel/ansi.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/modules.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace modules = winsim::modules;

namespace {

HMODULE refuse(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// The search flags of LoadLibraryEx; any of them replaces the standard search.
constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                               LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
// The flags that change nothing here: no module is checked against Safer's rules.
constexpr DWORD kLoadFlags = kSearchFlags | LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_IGNORE_CODE_AUTHZ_LEVEL;

HMODULE load(LPCWSTR name, HANDLE file, DWORD flags) {
    if (!name || file) return refuse(ERROR_INVALID_PARAMETER);
    // Loading as data or as a resource, unresolved or signed-only is not modelled.
    if (flags & ~kLoadFlags) return refuse(ERROR_INVALID_PARAMETER);
    if ((flags & LOAD_WITH_ALTERED_SEARCH_PATH) && (flags & kSearchFlags)) return refuse(ERROR_INVALID_PARAMETER);
    const std::wstring_view text(name);
    const bool has_path = text.find(L'\\') != std::wstring_view::npos;
    if ((flags & LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR) && !has_path) return refuse(ERROR_INVALID_PARAMETER);
    // Every module lies in System32, which the default search holds.
    const bool system32_searched =
        !(flags & kSearchFlags) || (flags & (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    HMODULE module = nullptr;
    if (DWORD error = modules::find(text, modules::NameRule::LoadLibrary, system32_searched, module))
        return refuse(error);
    modules::add_reference(module);
    return module;
}

BOOL module_handle_ex(DWORD flags, LPCWSTR name, HMODULE* out) {
    if (!out) return winsim::fail(ERROR_INVALID_PARAMETER);
    *out = nullptr;
    constexpr DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if ((flags & ~known) ||
        ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)))
        return winsim::fail(ERROR_INVALID_PARAMETER);
    HMODULE module = nullptr;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        if (!name) return winsim::fail(ERROR_INVALID_PARAMETER);
        module = modules::module_at(name);
        if (!module) return winsim::fail(ERROR_MOD_NOT_FOUND);
    } else if (!name) {
        module = modules::program();
    } else if (DWORD error = modules::find(name, modules::NameRule::ModuleHandle, true, module)) {
        return winsim::fail(error);
    }
    if (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) {
        modules::pin(module);
    } else if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        modules::add_reference(module);
    }
    *out = module;
    return TRUE;
}

// Copies `text` into a caller's buffer of `room` units as GetModuleFileName does: whole with its
// terminator and its length, else cut to room - 1 units, terminated, and `room` with
// ERROR_INSUFFICIENT_BUFFER.
template <class Char>
DWORD copy_file_name(const std::basic_string<Char>& text, std::size_t cut, Char* buffer, DWORD room) {
    if (!buffer && room) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (text.size() < room) {
        std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
        return static_cast<DWORD>(text.size());
    }
    if (room) {
        std::memcpy(buffer, text.data(), cut * sizeof(Char));
        buffer[cut] = Char{};
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return room;
}

std::size_t utf8_cut(const std::string& text, DWORD room) {
    std::size_t cut = room ? room - 1 : 0;
    // Never half a character.
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

WINSIM_FAULTABLE("GetModuleHandleW");
WINSIM_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    return winsim::api_call("GetModuleHandleW", HMODULE{}, [&]() -> HMODULE {
        if (!lpModuleName) return modules::program();
        HMODULE module = nullptr;
        if (DWORD error = modules::find(lpModuleName, modules::NameRule::ModuleHandle, true, module))
            return refuse(error);
        return module;
    });
}

WINSIM_FAULTABLE("GetModuleHandleA");
WINSIM_API HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    return winsim::api_call("GetModuleHandleA", HMODULE{}, [&]() -> HMODULE {
        winsim::ansi::Arg name(lpModuleName);
        if (!name.ok()) return refuse(ERROR_MOD_NOT_FOUND);
        return GetModuleHandleW(name);
    });
}

WINSIM_FAULTABLE("GetModuleHandleExW");
WINSIM_API BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    return winsim::api_call("GetModuleHandleExW", FALSE,
                            [&]() -> BOOL { return module_handle_ex(dwFlags, lpModuleName, phModule); });
}

WINSIM_FAULTABLE("GetModuleHandleExA");
WINSIM_API BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    return winsim::api_call("GetModuleHandleExA", FALSE, [&]() -> BOOL {
        // An address stays an address: only a name is text to convert.
        if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
            return module_handle_ex(dwFlags, reinterpret_cast<LPCWSTR>(lpModuleName), phModule);
        winsim::ansi::Arg name(lpModuleName);
        if (!name.ok()) {
            if (phModule) *phModule = nullptr;
            return winsim::fail(ERROR_MOD_NOT_FOUND);
        }
        return module_handle_ex(dwFlags, name, phModule);
    });
}

WINSIM_FAULTABLE("LoadLibraryW");
WINSIM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    return winsim::api_call("LoadLibraryW", HMODULE{}, [&]() -> HMODULE { return load(lpLibFileName, nullptr, 0); });
}

WINSIM_FAULTABLE("LoadLibraryA");
WINSIM_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    return winsim::api_call("LoadLibraryA", HMODULE{}, [&]() -> HMODULE {
        winsim::ansi::Arg name(lpLibFileName);
        if (!name.ok()) return refuse(ERROR_MOD_NOT_FOUND);
        return load(name, nullptr, 0);
    });
}

WINSIM_FAULTABLE("LoadLibraryExW");
WINSIM_API HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    return winsim::api_call("LoadLibraryExW", HMODULE{},
                            [&]() -> HMODULE { return load(lpLibFileName, hFile, dwFlags); });
}

WINSIM_FAULTABLE("LoadLibraryExA");
WINSIM_API HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    return winsim::api_call("LoadLibraryExA", HMODULE{}, [&]() -> HMODULE {
        winsim::ansi::Arg name(lpLibFileName);
        if (!name.ok()) return refuse(ERROR_MOD_NOT_FOUND);
        return load(name, hFile, dwFlags);
    });
}

WINSIM_FAULTABLE("FreeLibrary");
WINSIM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    return winsim::api_call("FreeLibrary", FALSE, [&]() -> BOOL {
        if (!modules::is_module(hLibModule)) return winsim::fail(ERROR_MOD_NOT_FOUND);
        modules::release_reference(hLibModule);
        return TRUE;
    });
}

WINSIM_FAULTABLE("GetProcAddress");
WINSIM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    return winsim::api_call("GetProcAddress", FARPROC{}, [&]() -> FARPROC {
        const HMODULE module = hModule ? hModule : modules::program();
        if (!modules::is_module(module)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // A value below 64K is an ordinal; winsim's modules export by name only.
        FARPROC found = reinterpret_cast<std::uintptr_t>(lpProcName) > 0xFFFF
                            ? modules::find_export(module, lpProcName)
                            : nullptr;
        if (!found) SetLastError(ERROR_PROC_NOT_FOUND);
        return found;
    });
}

WINSIM_FAULTABLE("GetModuleFileNameW");
WINSIM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    return winsim::api_call("GetModuleFileNameW", DWORD{0}, [&]() -> DWORD {
        const HMODULE module = hModule ? hModule : modules::program();
        if (!modules::is_module(module)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        const std::wstring file = modules::path(module);
        return copy_file_name(file, nSize ? std::min<std::size_t>(nSize - 1, file.size()) : 0, lpFilename, nSize);
    });
}

WINSIM_FAULTABLE("GetModuleFileNameA");
WINSIM_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    return winsim::api_call("GetModuleFileNameA", DWORD{0}, [&]() -> DWORD {
        const HMODULE module = hModule ? hModule : modules::program();
        if (!modules::is_module(module)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        const std::string file = winsim::ansi::narrow(modules::path(module).c_str());
        return copy_file_name(file, utf8_cut(file, nSize), lpFilename, nSize);
    });
}
