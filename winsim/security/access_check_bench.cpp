// AccessCheck as callers meet it: a long DACL whose only grant is its last entry (the whole
// list is walked, once for one wanted bit, once for MAXIMUM_ALLOWED) and the short descriptors
// of everyday objects. Each iteration is one check through the exported function.
#include "winsim/security/test_tokens.h"
#include "winsim_testing.h"

#include <windows.h>

#include <benchmark/benchmark.h>

namespace {

using namespace winsim::security;
using namespace winsim::security::test;

constexpr int kLongDacl = 1600;
GENERIC_MAPPING kMapping = {0x1, 0xA, 0x4, 0xF};

SecurityDescriptor long_dacl() {
    SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT;
    sd.owner = kOther;
    sd.group = kOther;
    Acl dacl;
    for (int i = 0; i < kLongDacl - 1; ++i) {
        dacl.aces.push_back(
            {.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0x1, .sid = Sid(5, {21, 9, 9, 9, 2000u + i})});
    }
    dacl.aces.push_back({.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0x1, .sid = kUser});
    sd.dacl = std::move(dacl);
    return sd;
}

// Descriptors of one to eight entries, as files, keys and private objects carry them.
std::vector<std::vector<BYTE>> typical_descriptors() {
    namespace wk = well_known;
    const Ace allow_user{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0xF, .sid = kUser};
    const Ace allow_system{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0xF, .sid = wk::local_system()};
    const Ace allow_admins{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0xF, .sid = wk::builtin_administrators()};
    const Ace read_users{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0x1, .sid = wk::builtin_users()};
    const Ace read_everyone{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0x5, .sid = wk::everyone()};
    const Ace deny_other{.type = ACCESS_DENIED_ACE_TYPE, .mask = 0x2, .sid = kOther};
    const Ace inherit_only{.type = ACCESS_ALLOWED_ACE_TYPE,
                           .flags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE,
                           .mask = 0xF,
                           .sid = kUser};
    const Ace owner_rights{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = 0x1, .sid = wk::owner_rights()};
    const std::vector<std::vector<Ace>> dacls = {
        {allow_user},
        {allow_system, allow_admins},
        {allow_system, allow_admins, read_users},
        {deny_other, allow_system, allow_admins, read_everyone},
        {inherit_only, allow_system, allow_admins, allow_user, read_users},
        {deny_other, allow_system, allow_admins, owner_rights, read_users, read_everyone},
        {allow_system, allow_admins, inherit_only, deny_other, read_users, read_everyone, allow_user},
        {allow_system, allow_admins, inherit_only, deny_other, owner_rights, read_users, read_everyone,
         allow_user},
    };
    std::vector<std::vector<BYTE>> out;
    for (std::size_t i = 0; i < dacls.size(); ++i) {
        SecurityDescriptor sd;
        sd.control = SE_DACL_PRESENT;
        sd.owner = i % 2 ? kUser : wk::builtin_administrators();
        sd.group = wk::local_system();
        sd.dacl = Acl{ACL_REVISION, dacls[i]};
        out.push_back(sd.self_relative());
    }
    return out;
}

struct Checker {
    winsim::testing::Machine machine{"[logon]\nuser = \"SYSTEM\"\n"};
    HANDLE token = open(user_token());
    PRIVILEGE_SET set{};
    DWORD granted = 0;
    BOOL status = FALSE;

    ~Checker() { CloseHandle(token); }

    bool check(const std::vector<BYTE>& sd, DWORD desired) {
        DWORD length = sizeof set;
        return AccessCheck(const_cast<BYTE*>(sd.data()), token, desired, &kMapping, &set, &length, &granted,
                           &status);
    }
};

void BM_AccessCheck_1600Entries_LastGrantsTheWantedBit(benchmark::State& state) {
    Checker checker;
    const std::vector<BYTE> sd = long_dacl().self_relative();
    for (auto _ : state) benchmark::DoNotOptimize(checker.check(sd, 0x1));
    if (!checker.status || checker.granted != 0x1) state.SkipWithError("the last entry did not grant");
    state.counters["target_us"] = 8;
}
BENCHMARK(BM_AccessCheck_1600Entries_LastGrantsTheWantedBit)->Unit(benchmark::kMicrosecond);

void BM_AccessCheck_1600Entries_MaximumAllowed(benchmark::State& state) {
    Checker checker;
    const std::vector<BYTE> sd = long_dacl().self_relative();
    for (auto _ : state) benchmark::DoNotOptimize(checker.check(sd, MAXIMUM_ALLOWED));
    if (!checker.status || checker.granted != 0x1) state.SkipWithError("the last entry did not grant");
    state.counters["target_us"] = 25;
}
BENCHMARK(BM_AccessCheck_1600Entries_MaximumAllowed)->Unit(benchmark::kMicrosecond);

// One check per iteration, cycling through the descriptors and through named and maximum
// requests.
void BM_AccessCheck_Typical1To8Entries(benchmark::State& state) {
    Checker checker;
    const auto descriptors = typical_descriptors();
    const DWORD requests[] = {0x1, 0x3, MAXIMUM_ALLOWED, READ_CONTROL};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            checker.check(descriptors[i % descriptors.size()], requests[(i / descriptors.size()) % 4]));
        ++i;
    }
    state.counters["target_us"] = 0.25;
}
BENCHMARK(BM_AccessCheck_Typical1To8Entries);

}  // namespace
