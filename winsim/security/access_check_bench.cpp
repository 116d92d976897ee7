// AccessCheck against a long DACL whose only grant is its last ACE: the whole list is walked.
#include "winsim/security/access_check.h"
#include "winsim/security/test_tokens.h"
#include "winsim_testing.h"

#include <windows.h>

#include <benchmark/benchmark.h>

namespace {

using namespace winsim::security;
using namespace winsim::security::test;

constexpr int kAces = 1600;
GENERIC_MAPPING kMapping = {0x1, 0xA, 0x4, 0xF};

SecurityDescriptor long_dacl() {
    SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT;
    sd.owner = kOther;
    sd.group = kOther;
    Acl dacl;
    for (int i = 0; i < kAces - 1; ++i) {
        dacl.aces.push_back(
            {.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0x1, .sid = Sid(5, {21, 9, 9, 9, 2000u + i})});
    }
    dacl.aces.push_back({.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0x1, .sid = kUser});
    sd.dacl = std::move(dacl);
    return sd;
}

void BM_AccessCheck(benchmark::State& state) {
    winsim::testing::Machine machine("[logon]\nuser = \"SYSTEM\"\n");
    const std::vector<BYTE> sd = long_dacl().self_relative();
    HANDLE token = open(user_token());
    PRIVILEGE_SET set{};
    DWORD length = sizeof set, granted = 0;
    BOOL status = FALSE;
    for (auto _ : state) {
        AccessCheck(const_cast<BYTE*>(sd.data()), token, 0x1, &kMapping, &set, &length, &granted, &status);
        benchmark::DoNotOptimize(status);
    }
    if (!status || granted != 0x1) state.SkipWithError("the last ACE did not grant");
    CloseHandle(token);
}
BENCHMARK(BM_AccessCheck);

// The model alone, without reading the descriptor from its bytes.
void BM_CheckAccessModel(benchmark::State& state) {
    const SecurityDescriptor sd = long_dacl();
    const auto token = user_token();
    for (auto _ : state) {
        auto result = check_access(sd, token, 0x1, kMapping);
        benchmark::DoNotOptimize(result.granted);
    }
}
BENCHMARK(BM_CheckAccessModel);

}  // namespace
