// The file functions that reach the descriptor store, as programs call them: reading a file's
// descriptor, making and closing a new file, deleting one, changing a file's DACL, and a
// folder's change inherited by N children. Each machine is the benchmark's own, on disk.
#include "winsim_testing.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr const char* kProfile =
    "[logon]\nuser = \"SYSTEM\"\n"
    "[[file]]\npath = 'G:\\Bench'\ndirectory = true\n"
    "sddl = \"O:SYG:SYD:AI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)\"\n"
    "[[file]]\npath = 'G:\\Bench\\File.txt'\ncontent = \"text\"\n"
    "sddl = \"O:SYG:SYD:AI(A;;FA;;;SY)(A;ID;FA;;;BA)(A;;FR;;;BU)\"\n";

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// A descriptor made from SDDL text, freed at the end.
struct Sddl {
    PSECURITY_DESCRIPTOR sd = nullptr;
    explicit Sddl(const wchar_t* text) {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, nullptr);
    }
    ~Sddl() { LocalFree(sd); }
    PACL dacl() const {
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted);
        return acl;
    }
};

bool make_file(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    return CloseHandle(h) != FALSE;
}

void BM_GetNamedSecurityInfoW_File(benchmark::State& state) {
    winsim::testing::Machine machine(kProfile);
    const wchar_t* path = L"G:\\Bench\\File.txt";
    for (auto _ : state) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, kOwnerGroupDacl, nullptr, nullptr, nullptr, nullptr,
                                  &sd) != ERROR_SUCCESS) {
            state.SkipWithError("the descriptor could not be read");
            break;
        }
        LocalFree(sd);
    }
    state.counters["target_us"] = 8;
}
BENCHMARK(BM_GetNamedSecurityInfoW_File)->Unit(benchmark::kMicrosecond);

void BM_GetFileSecurityW(benchmark::State& state) {
    winsim::testing::Machine machine(kProfile);
    BYTE buffer[1024];
    for (auto _ : state) {
        DWORD needed = 0;
        if (!GetFileSecurityW(L"G:\\Bench\\File.txt", kOwnerGroupDacl, buffer, sizeof buffer, &needed)) {
            state.SkipWithError("the descriptor could not be read");
            break;
        }
    }
    state.counters["target_us"] = 8;
}
BENCHMARK(BM_GetFileSecurityW)->Unit(benchmark::kMicrosecond);

// Deleted again outside the timing, so that the folder keeps its size.
void BM_CreateFileW_NewThenCloseHandle(benchmark::State& state) {
    winsim::testing::Machine machine(kProfile);
    const std::wstring path = L"G:\\Bench\\New.txt";
    for (auto _ : state) {
        const bool made = make_file(path);
        state.PauseTiming();
        const bool deleted = DeleteFileW(path.c_str());
        state.ResumeTiming();
        if (!made || !deleted) {
            state.SkipWithError("the file could not be made and deleted");
            break;
        }
    }
    state.counters["target_us"] = 100;
}
BENCHMARK(BM_CreateFileW_NewThenCloseHandle)->Unit(benchmark::kMicrosecond);

void BM_DeleteFileW(benchmark::State& state) {
    winsim::testing::Machine machine(kProfile);
    const std::wstring path = L"G:\\Bench\\Doomed.txt";
    for (auto _ : state) {
        state.PauseTiming();
        const bool made = make_file(path);
        state.ResumeTiming();
        if (!made || !DeleteFileW(path.c_str())) {
            state.SkipWithError("the file could not be made and deleted");
            break;
        }
    }
    state.counters["target_us"] = 100;
}
BENCHMARK(BM_DeleteFileW)->Unit(benchmark::kMicrosecond);

// Two DACLs in turn, so that every call changes what is stored.
void BM_SetNamedSecurityInfoW_File(benchmark::State& state) {
    winsim::testing::Machine machine(kProfile);
    const Sddl first(L"D:(A;;FA;;;SY)(A;;FR;;;BU)");
    const Sddl second(L"D:(A;;FA;;;SY)(A;;FA;;;BA)");
    std::wstring path = L"G:\\Bench\\File.txt";
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        if (SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  (odd ? first : second).dacl(), nullptr) != ERROR_SUCCESS) {
            state.SkipWithError("the DACL could not be set");
            break;
        }
    }
    state.counters["target_us"] = 100;
}
BENCHMARK(BM_SetNamedSecurityInfoW_File)->Unit(benchmark::kMicrosecond);

// A folder's inheritable DACL changed, reaching state.range(0) files made in it; the target is
// per child, so the time should grow in step with the count.
void BM_Propagation(benchmark::State& state) {
    winsim::testing::Machine machine(kProfile);
    std::wstring folder = L"G:\\Bench\\Many";
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        state.SkipWithError("the folder could not be made");
        return;
    }
    for (long i = 0; i < state.range(0); ++i) {
        if (!make_file(folder + L"\\Child" + std::to_wstring(i) + L".txt")) {
            state.SkipWithError("a child could not be made");
            return;
        }
    }
    const Sddl first(L"D:(A;OICI;FA;;;SY)(A;OICI;FR;;;BU)");
    const Sddl second(L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        if (SetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  (odd ? first : second).dacl(), nullptr) != ERROR_SUCCESS) {
            state.SkipWithError("the DACL could not be set");
            break;
        }
    }
    state.counters["target_us"] = 5.0 * static_cast<double>(state.range(0));
}
BENCHMARK(BM_Propagation)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
