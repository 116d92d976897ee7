// What a call that reads the account database costs on a machine of many accounts: each
// should cost what it does with a handful.
#include "winsim_testing.h"

#include <ole2.h>
#include <wbemdisp.h>
#include <sddl.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <memory>
#include <string>

namespace {

// `count` users besides the built-in ones, each in Users; the logon is user0's, Notepad is there.
std::string profile_with_users(int64_t count) {
    std::string text = "computer = \"HOST\"\ndomain_sid = \"S-1-5-21-7-8-9\"\n";
    for (int64_t u = 0; u < std::max<int64_t>(count, 1); ++u) {
        text += "[[account]]\nname = \"user" + std::to_string(u) + "\"\nrid = " + std::to_string(10000 + u) +
                "\ntype = \"user\"\nmember_of = [\"Users\"]\n";
    }
    return text + "[logon]\nuser = \"user0\"\n[[file]]\npath = 'C:\\Windows\\Notepad.exe'\ncontent = \"MZ\"\n";
}

// One machine per account count, kept across the measures that use it. The last one is never
// shut down: at exit winsim's own statics may already be gone.
winsim::testing::Machine& machine_of(int64_t count) {
    static winsim::testing::Machine* machine = nullptr;
    static int64_t booted = -1;
    if (booted != count) {
        delete machine;
        machine = new winsim::testing::Machine(profile_with_users(count));
        booted = count;
    }
    return *machine;
}

// The last user's SID: the far end of whatever a look-up walks.
PSID last_user(int64_t count) {
    PSID sid = nullptr;
    const std::wstring text = L"S-1-5-21-7-8-9-" + std::to_wstring(10000 + std::max<int64_t>(count, 1) - 1);
    ConvertStringSidToSidW(text.c_str(), &sid);
    return sid;
}

void counts(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(10000)->Arg(100000); }

void BM_LookupAccountSidW(benchmark::State& state) {
    machine_of(state.range(0));
    PSID sid = last_user(state.range(0));
    wchar_t name[64], domain[64];
    for (auto _ : state) {
        DWORD name_length = 64, domain_length = 64;
        SID_NAME_USE use{};
        if (!LookupAccountSidW(nullptr, sid, name, &name_length, domain, &domain_length, &use))
            state.SkipWithError("not found");
    }
    LocalFree(sid);
    state.counters["target_us"] = 1;
}
BENCHMARK(BM_LookupAccountSidW)->Apply(counts)->Unit(benchmark::kMicrosecond);

void BM_LookupAccountNameW(benchmark::State& state) {
    machine_of(state.range(0));
    const std::wstring account = L"HOST\\user" + std::to_wstring(std::max<int64_t>(state.range(0), 1) - 1);
    BYTE sid[SECURITY_MAX_SID_SIZE];
    wchar_t domain[64];
    for (auto _ : state) {
        DWORD sid_length = sizeof sid, domain_length = 64;
        SID_NAME_USE use{};
        if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sid_length, domain, &domain_length, &use))
            state.SkipWithError("not found");
    }
    state.counters["target_us"] = 1;
}
BENCHMARK(BM_LookupAccountNameW)->Apply(counts)->Unit(benchmark::kMicrosecond);

void BM_GetUserNameW(benchmark::State& state) {
    machine_of(state.range(0));
    wchar_t name[64];
    for (auto _ : state) {
        DWORD length = 64;
        if (!GetUserNameW(name, &length)) state.SkipWithError("no name");
    }
    state.counters["target_us"] = 1;
}
BENCHMARK(BM_GetUserNameW)->Apply(counts)->Unit(benchmark::kMicrosecond);

void BM_CreateProcessAsUserW_Notepad(benchmark::State& state) {
    machine_of(state.range(0));
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token);
    for (auto _ : state) {
        wchar_t command_line[] = L"\"C:\\Windows\\Notepad.exe\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION information{};
        if (!CreateProcessAsUserW(token, nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &information)) {
            state.SkipWithError("not created");
            break;
        }
        CloseHandle(information.hThread);
        CloseHandle(information.hProcess);
    }
    CloseHandle(token);
    state.counters["target_us"] = 100;
}
BENCHMARK(BM_CreateProcessAsUserW_Notepad)->Apply(counts)->Unit(benchmark::kMicrosecond);

// WMI's locator, on the machine of the given count.
struct Wmi {
    ISWbemLocator* locator = nullptr;
    explicit Wmi(int64_t count) {
        machine_of(count);
        CoInitialize(nullptr);
        CoCreateInstance(CLSID_SWbemLocator, nullptr, CLSCTX_ALL, IID_ISWbemLocator,
                         reinterpret_cast<void**>(&locator));
    }
    ~Wmi() {
        if (locator) locator->Release();
        CoUninitialize();
    }
    ISWbemServices* connect() const {
        ISWbemServices* services = nullptr;
        BSTR name_space = SysAllocString(L"root\\cimv2");
        locator->ConnectServer(nullptr, name_space, nullptr, nullptr, nullptr, nullptr, 0, nullptr, &services);
        SysFreeString(name_space);
        return services;
    }
};

void BM_WmiConnect(benchmark::State& state) {
    Wmi wmi(state.range(0));
    for (auto _ : state) {
        ISWbemServices* services = wmi.connect();
        if (!services) {
            state.SkipWithError("not connected");
            break;
        }
        services->Release();
    }
    state.counters["target_us"] = 5;
}
BENCHMARK(BM_WmiConnect)->Apply(counts)->Unit(benchmark::kMicrosecond);

// A query for the last user by `key`, its one instance read through the set.
void wmi_query(benchmark::State& state, const std::wstring& where) {
    Wmi wmi(state.range(0));
    ISWbemServices* services = wmi.connect();
    BSTR query = SysAllocString((L"SELECT * FROM Win32_UserAccount WHERE " + where).c_str());
    BSTR language = SysAllocString(L"WQL");
    for (auto _ : state) {
        ISWbemObjectSet* set = nullptr;
        LONG count = 0;
        if (!services || services->ExecQuery(query, language, 0, nullptr, &set) != S_OK ||
            set->get_Count(&count) != S_OK || count != 1) {
            state.SkipWithError("not found");
            if (set) set->Release();
            break;
        }
        set->Release();
    }
    SysFreeString(language);
    SysFreeString(query);
    if (services) services->Release();
    state.counters["target_us"] = 20;
}

void BM_WmiQueryOneUserByName(benchmark::State& state) {
    wmi_query(state, L"Name = 'user" + std::to_wstring(std::max<int64_t>(state.range(0), 1) - 1) + L"'");
}
BENCHMARK(BM_WmiQueryOneUserByName)->Apply(counts)->Unit(benchmark::kMicrosecond);

void BM_WmiQueryOneUserBySid(benchmark::State& state) {
    wmi_query(state, L"SID = 'S-1-5-21-7-8-9-" + std::to_wstring(10000 + std::max<int64_t>(state.range(0), 1) - 1) + L"'");
}
BENCHMARK(BM_WmiQueryOneUserBySid)->Apply(counts)->Unit(benchmark::kMicrosecond);

}  // namespace
