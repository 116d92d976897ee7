// The modules a program finds at run time: the DLLs whose functions winsim exports (each where
// its Windows documentation places it, tests/api_list/modules) and the program's own image.
// Every one is loaded for the process's whole life, as the DLLs a program imports are; what the
// program holds is its references, counted for FreeLibrary and the leak report.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace winsim::modules {

struct Export {
    const char* module;  // lower case, "kernel32.dll"
    const char* name;
    FARPROC address;
};

// Every exported function, sorted by module then name (strcmp): module_exports.cpp, written by
// tests/api_list/generate.
extern const Export kExports[];
extern const std::size_t kExportCount;

// The program's own module (GetModuleHandleW(NULL)).
HMODULE program();

// How a name is read: GetModuleHandle appends ".dll" to a path's file name without an
// extension too, LoadLibrary only to a bare name.
enum class NameRule { ModuleHandle, LoadLibrary };

// The module a name or path names: ERROR_SUCCESS and `module` set, else ERROR_MOD_NOT_FOUND
// (also for a path to another folder, or one written with '/') or ERROR_FILENAME_EXCED_RANGE.
// With `bare_names` false a name without a path is not searched for (LoadLibraryEx's search
// flags that leave out System32).
DWORD find(std::wstring_view name, NameRule rule, bool bare_names, HMODULE& module);

// Whether `module` is one of the modules above (NULL is not).
bool is_module(HMODULE module);

// The module whose export lies at `address`, else the program's for an address in the host
// program's image (its code and static data), else NULL.
HMODULE module_at(const void* address);

// The export `name` of `module`, or NULL (ERROR_PROC_NOT_FOUND).
FARPROC find_export(HMODULE module, const char* name);

// The module's full path: "C:\Windows\System32\kernel32.dll", or the program's image.
std::wstring path(HMODULE module);

// One more reference of the program's to `module` (LoadLibrary, GetModuleHandleEx), accounted
// until released; nothing for a pinned module.
void add_reference(HMODULE module);
// FreeLibrary: one reference fewer. A module the program holds no reference to stays loaded.
void release_reference(HMODULE module);
// GET_MODULE_HANDLE_EX_FLAG_PIN: the module stays loaded whatever FreeLibrary is called; the
// references taken before no longer need one.
void pin(HMODULE module);
// The program's references to `module` (0 once pinned).
std::size_t references(HMODULE module);

}  // namespace winsim::modules
