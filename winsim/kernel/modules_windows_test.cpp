// Finding functions at run time: modules by name, functions by name, the modules' files, and
// the references LoadLibrary and GetModuleHandleEx hand out, through the Windows API alone.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace {

// Through void (*)(), which every function type converts to without a warning.
template <class Function>
FARPROC address(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring system_folder() {
    WCHAR folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    EXPECT_GT(length, 0u);
    return std::wstring(folder, length) + L"\\System32";
}

std::wstring file_name(HMODULE module) {
    WCHAR name[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
    EXPECT_GT(length, 0u);
    return std::wstring(name, length);
}

// A module the test loads for as long as it runs.
class Loaded {
public:
    explicit Loaded(const wchar_t* name) : module_(LoadLibraryW(name)) {}
    ~Loaded() {
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

struct Function {
    const wchar_t* module;
    const char* name;
    FARPROC address;
};

TEST(ProcAddress, FindsEachFunctionInTheDllItsDocumentationNames) {
    const Function functions[] = {
        {L"kernel32.dll", "CloseHandle", address(&CloseHandle)},
        {L"kernel32.dll", "GetProcAddress", address(&GetProcAddress)},
        {L"kernel32.dll", "CreateEventW", address(&CreateEventW)},
        {L"advapi32.dll", "CreateWellKnownSid", address(&CreateWellKnownSid)},
        {L"advapi32.dll", "OpenProcessToken", address(&OpenProcessToken)},
        {L"advapi32.dll", "ConvertSidToStringSidW", address(&ConvertSidToStringSidW)},
        {L"advapi32.dll", "RegOpenKeyExW", address(&RegOpenKeyExW)},
        {L"ole32.dll", "CoInitializeEx", address(&CoInitializeEx)},
        {L"oleaut32.dll", "SysAllocString", address(&SysAllocString)},
        {L"oleaut32.dll", "VariantClear", address(&VariantClear)},
    };
    for (const Function& f : functions) {
        SCOPED_TRACE(f.name);
        Loaded module(f.module);
        ASSERT_NE(module.get(), nullptr) << GetLastError();
        EXPECT_EQ(GetModuleHandleW(f.module), module.get());
        EXPECT_EQ(GetProcAddress(module.get(), f.name), f.address);
    }
}

TEST(ProcAddress, CallsANativeFunctionFoundInNtdll) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    using StatusToError = ULONG(WINAPI*)(LONG);
    const auto to_error = reinterpret_cast<StatusToError>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    ASSERT_NE(to_error, nullptr);
    EXPECT_EQ(to_error(static_cast<LONG>(0xC0000022)), static_cast<ULONG>(ERROR_ACCESS_DENIED));
}

TEST(ProcAddress, RefusesANameItsModuleDoesNotExport) {
    const struct {
        const wchar_t* module;
        const char* name;
    } cases[] = {
        {L"kernel32.dll", "NoSuchFunctionAnywhere"},
        {L"kernel32.dll", "closehandle"},  // names are compared with their case
        {L"kernel32.dll", "CoInitializeEx"},
        {L"advapi32.dll", "SysAllocString"},
        {L"ntdll.dll", "CreateWellKnownSid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded module(c.module);
        ASSERT_NE(module.get(), nullptr);
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module.get(), c.name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
}

TEST(ModuleHandle, NamesAreCaseInsensitiveAndTheExtensionOptional) {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    const std::wstring full = system_folder() + L"\\kernel32.dll";
    for (const wchar_t* name : {L"KERNEL32.DLL", L"Kernel32", full.c_str()}) {
        SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)).c_str());
        EXPECT_EQ(GetModuleHandleW(name), kernel32);
    }
    EXPECT_EQ(GetModuleHandleA("kernel32"), kernel32);
    HMODULE module = nullptr;
    EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"kernel32", &module));
    EXPECT_EQ(module, kernel32);
}

TEST(ModuleHandle, RefusesModulesThatAreNotThere) {
    // A trailing dot asks for a name without an extension; the folder must be the module's.
    for (const wchar_t* name : {L"no-such-module.dll", L"kernel32.", L"C:\\Windows\\kernel32.dll"}) {
        SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)).c_str());
        SetLastError(0);
        EXPECT_EQ(GetModuleHandleW(name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"no-such-module.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("C:\\Windows\\advapi32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleHandle, NullIsTheProgramsOwnImage) {
    const HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    const std::wstring image = file_name(nullptr);
    ASSERT_GT(image.size(), 3u);
    EXPECT_EQ(image.substr(1, 2), L":\\");
    EXPECT_EQ(lower(image.substr(image.size() - 4)), L".exe");
    EXPECT_NE(lower(image).find(L"winsim_windows_tests"), std::wstring::npos) << image.c_str();
    EXPECT_EQ(GetModuleHandleW(image.c_str()), program);
    EXPECT_EQ(GetModuleHandleW(image.substr(image.rfind(L'\\') + 1).c_str()), program);
    HMODULE module = nullptr;
    EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &module));
    EXPECT_EQ(module, program);
}

TEST(ModuleFileName, IsTheDllInSystem32AndCutsToTheBuffer) {
    Loaded advapi32(L"advapi32.dll");
    ASSERT_NE(advapi32.get(), nullptr);
    const std::wstring expected = lower(system_folder() + L"\\advapi32.dll");
    EXPECT_EQ(lower(file_name(advapi32.get())), expected);

    WCHAR small[5] = {L'x', L'x', L'x', L'x', L'x'};
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(advapi32.get(), small, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(lower(std::wstring(small)), expected.substr(0, 4));

    char narrow[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(advapi32.get(), narrow, MAX_PATH);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(lower(std::wstring(narrow, narrow + length)), expected);
    char cut[4] = {'x', 'x', 'x', 'x'};
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(advapi32.get(), cut, 4), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(cut[3], '\0');
}

TEST(Libraries, EachReferenceIsFreedAndTheModuleStays) {
    const HMODULE first = LoadLibraryW(L"advapi32.dll");
    const HMODULE second = LoadLibraryExW(L"ADVAPI32", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    HMODULE third = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(0, L"advapi32.dll", &third));
    EXPECT_EQ(third, first);
    EXPECT_TRUE(FreeLibrary(third));
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_TRUE(FreeLibrary(first));
    // The program imports advapi32, so the module stays after its references go.
    EXPECT_EQ(GetModuleHandleW(L"advapi32.dll"), first);
}

TEST(ModuleHandleEx, FindsTheModuleOfAnAddressAndRefusesBadFlags) {
    Loaded oleaut32(L"oleaut32.dll");
    ASSERT_NE(oleaut32.get(), nullptr);
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(address(&SysAllocString)), &module));
    EXPECT_EQ(module, oleaut32.get());

    // An address of the program's own is in its own module.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&system_folder), &module));
    EXPECT_EQ(module, GetModuleHandleW(nullptr));

    module = oleaut32.get();
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    L"oleaut32.dll", &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(module, nullptr);
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExW(0, L"oleaut32.dll", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    module = oleaut32.get();
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExW(0, L"no-such-module.dll", &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(module, nullptr);
}

}  // namespace
