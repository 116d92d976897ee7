// What winsim answers about modules beyond what Windows shows the same: every export found
// through its DLL, the references in the leak report, faults, and the choices of docs/winsim.md.
#include "winsim/kernel/faults.h"
#include "winsim/kernel/modules.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using winsim::modules::kExportCount;
using winsim::modules::kExports;

class Modules : public ::testing::Test {
protected:
    winsim::testing::Machine machine_{winsim::testing::workstation_profile()};
};

TEST_F(Modules, EveryExportIsFoundThroughItsDllAndNoOther) {
    std::set<std::string> dlls;
    for (std::size_t i = 0; i < kExportCount; ++i) dlls.insert(kExports[i].module);
    for (std::size_t i = 0; i < kExportCount; ++i) {
        const auto& e = kExports[i];
        SCOPED_TRACE(std::string(e.module) + "!" + e.name);
        if (i > 0) {
            const int order = std::strcmp(kExports[i - 1].module, e.module);
            EXPECT_TRUE(order < 0 || (order == 0 && std::strcmp(kExports[i - 1].name, e.name) < 0))
                << "the table is not sorted";
        }
        const HMODULE module = GetModuleHandleA(e.module);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(GetProcAddress(module, e.name), e.address);
        for (const std::string& other : dlls) {
            if (other == e.module) continue;
            EXPECT_EQ(GetProcAddress(GetModuleHandleA(other.c_str()), e.name), nullptr) << other;
        }
    }
}

// The table comes from the headers; a function defined without a declaration there would be
// exported yet missing from it.
TEST_F(Modules, EveryDefinedFunctionIsInTheTable) {
    std::set<std::string> listed;
    for (std::size_t i = 0; i < kExportCount; ++i) listed.insert(kExports[i].name);
    const std::regex head(R"(\nWINSIM_API\b[^(;{]*?\b(\w+)\s*\([^;{]*\)\s*\{)");
    std::size_t defined = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(WINSIM_SOURCE_DIR)) {
        const auto& path = entry.path();
        if (!entry.is_regular_file() || path.extension() != ".cpp") continue;
        const std::string stem = path.stem().string();
        if (stem.ends_with("_test") || stem.ends_with("_bench") || stem.ends_with("_fuzz")) continue;
        std::ifstream in(path);
        std::ostringstream text;
        text << "\n" << in.rdbuf();
        const std::string source = text.str();
        for (auto it = std::sregex_iterator(source.begin(), source.end(), head); it != std::sregex_iterator(); ++it) {
            ++defined;
            EXPECT_TRUE(listed.contains((*it)[1])) << (*it)[1] << " in " << path.filename().string()
                                                   << " is declared in no header under winsim/include";
        }
    }
    EXPECT_GT(defined, 300u);
}

TEST_F(Modules, ReferencesAreAccountedUntilFreedAndAPinEndsThem) {
    const HMODULE first = LoadLibraryW(L"advapi32.dll");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(LoadLibraryW(L"ADVAPI32"), first);
    auto live = winsim::testing::live_resources();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0].find("module reference"), std::string::npos) << live[0];
    EXPECT_NE(live[0].find("(advapi32.dll, 2 references)"), std::string::npos) << live[0];

    // Only the flag-less GetModuleHandleEx takes a reference.
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"advapi32", &module));
    EXPECT_EQ(GetModuleHandleW(L"advapi32"), first);
    EXPECT_EQ(winsim::modules::references(first), 2u);
    ASSERT_TRUE(GetModuleHandleExW(0, L"advapi32", &module));
    EXPECT_EQ(winsim::modules::references(first), 3u);

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(winsim::testing::live_resources().empty());
    // A module winsim has stays loaded: one FreeLibrary too many changes nothing.
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleW(L"advapi32.dll"), first);

    ASSERT_NE(LoadLibraryW(L"ntdll.dll"), nullptr);
    ASSERT_FALSE(winsim::testing::live_resources().empty());
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"ntdll.dll", &module));
    EXPECT_TRUE(winsim::testing::live_resources().empty());
    ASSERT_EQ(LoadLibraryW(L"ntdll.dll"), module);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST_F(Modules, AFaultFailsTheCallAndTakesNoReference) {
    winsim::faults::install({{"LoadLibraryW", 1, ERROR_NOT_ENOUGH_MEMORY},
                             {"GetProcAddress", 1, ERROR_ACCESS_DENIED},
                             {"GetModuleFileNameW", 1, ERROR_INVALID_PARAMETER}});
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"kernel32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(winsim::testing::live_resources().empty());
    const HMODULE kernel32 = LoadLibraryW(L"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);

    EXPECT_EQ(GetProcAddress(kernel32, "CloseHandle"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_NE(GetProcAddress(kernel32, "CloseHandle"), nullptr);

    WCHAR name[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameW(kernel32, name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetModuleFileNameW(kernel32, name, MAX_PATH), wcslen(L"C:\\Windows\\System32\\kernel32.dll"));
    EXPECT_STREQ(name, L"C:\\Windows\\System32\\kernel32.dll");
    EXPECT_TRUE(FreeLibrary(kernel32));
    EXPECT_EQ(winsim::testing::program_calls("LoadLibraryW"), 2u);
}

TEST_F(Modules, RefusalsWhereWindowsLeavesTheAnswerOpen) {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    const std::wstring too_long(32768, L'a');
    const struct {
        const char* what;
        std::function<HMODULE()> call;
        DWORD error;
    } cases[] = {
        {"a path written with /", [] { return LoadLibraryW(L"C:/Windows/System32/kernel32.dll"); },
         ERROR_MOD_NOT_FOUND},
        {"a path without extension", [] { return LoadLibraryW(L"C:\\Windows\\System32\\kernel32"); },
         ERROR_MOD_NOT_FOUND},
        {"a relative path", [] { return LoadLibraryW(L"System32\\kernel32.dll"); }, ERROR_MOD_NOT_FOUND},
        {"an empty name", [] { return GetModuleHandleW(L""); }, ERROR_MOD_NOT_FOUND},
        {"no name", [] { return LoadLibraryW(nullptr); }, ERROR_INVALID_PARAMETER},
        {"a name too long", [&] { return GetModuleHandleW(too_long.c_str()); }, ERROR_FILENAME_EXCED_RANGE},
        {"a file handle", [&] { return LoadLibraryExW(L"kernel32.dll", kernel32, 0); }, ERROR_INVALID_PARAMETER},
        {"as data", [] { return LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); },
         ERROR_INVALID_PARAMETER},
        {"the application's folder alone",
         [] { return LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR); },
         ERROR_MOD_NOT_FOUND},
        {"the DLL's folder for a bare name",
         [] { return LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR); },
         ERROR_INVALID_PARAMETER},
        {"an altered search with search flags",
         [] {
             return LoadLibraryExW(L"kernel32.dll", nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_SYSTEM32);
         },
         ERROR_INVALID_PARAMETER},
        {"ill-formed UTF-8", [] { return LoadLibraryA("kernel32\xff.dll"); }, ERROR_MOD_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // With a path, GetModuleHandle still appends the extension; a bare name needs no search flag.
    EXPECT_EQ(GetModuleHandleW(L"C:\\Windows\\System32\\kernel32"), kernel32);
    const HMODULE found = LoadLibraryExW(L"C:\\Windows\\System32\\kernel32.dll", nullptr,
                                         LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    EXPECT_EQ(found, kernel32);
    EXPECT_TRUE(FreeLibrary(found));
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST_F(Modules, OrdinalsForeignHandlesAndTheProgramsOwnModule) {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel32, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1))), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    int not_a_module = 0;
    const HMODULE foreign = reinterpret_cast<HMODULE>(&not_a_module);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(foreign, "CloseHandle"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(foreign));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    WCHAR name[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(foreign, name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // The program exports nothing; its image lies at the root of C:.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(nullptr, "CloseHandle"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    ASSERT_EQ(GetModuleFileNameW(nullptr, name, MAX_PATH), wcslen(L"C:\\winsim_tests.exe"));
    EXPECT_STREQ(name, L"C:\\winsim_tests.exe");

    // By address: an export's DLL, the program for its own code, nothing for the heap.
    HMODULE module = nullptr;
    constexpr DWORD by_address = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    ASSERT_TRUE(GetModuleHandleExW(by_address, reinterpret_cast<LPCWSTR>(&CloseHandle), &module));
    EXPECT_EQ(module, kernel32);
    ASSERT_TRUE(GetModuleHandleExA(by_address, reinterpret_cast<LPCSTR>(&winsim::testing::live_resources), &module));
    EXPECT_EQ(module, GetModuleHandleW(nullptr));
    const auto heap = std::make_unique<int>(0);
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExW(by_address, reinterpret_cast<LPCWSTR>(heap.get()), &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(module, nullptr);

    // winsim's own functions are in a DLL of their own.
    const HMODULE own = LoadLibraryW(L"winsim");
    ASSERT_NE(own, nullptr);
    EXPECT_NE(GetProcAddress(own, "WinsimResetMachine"), nullptr);
    EXPECT_EQ(GetProcAddress(kernel32, "WinsimResetMachine"), nullptr);
    EXPECT_TRUE(FreeLibrary(own));
}

}  // namespace
