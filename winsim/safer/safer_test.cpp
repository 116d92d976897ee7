#include "winsim/kernel/objects.h"
#include "winsim/lsa/privileges.h"
#include "winsim/token/test_profiles.h"
#include "winsim/token/token.h"
#include "winsim_testing.h"

#include <windows.h>
#include <winsafer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace wk = winsim::security::well_known;
using winsim::security::Sid;
using winsim::token::Token;

std::shared_ptr<Token> token_of(HANDLE handle) { return winsim::kernel::lookup_as<Token>(handle); }

SAFER_LEVEL_HANDLE open_level(DWORD id, DWORD scope = SAFER_SCOPEID_USER) {
    SAFER_LEVEL_HANDLE level = nullptr;
    EXPECT_TRUE(SaferCreateLevel(scope, id, SAFER_LEVEL_OPEN, &level, nullptr));
    return level;
}

std::vector<std::wstring> privilege_names(const Token& token) {
    std::vector<std::wstring> names;
    const auto held = token.hold();
    for (const auto& p : held.privileges()) names.emplace_back(*winsim::lsa::privilege_name(p.luid));
    return names;
}

std::vector<std::wstring> sid_strings(const std::vector<winsim::token::SidAndAttributes>& list) {
    std::vector<std::wstring> out;
    for (const auto& entry : list) out.push_back(entry.sid.str());
    return out;
}

DWORD attributes_of(const Token& token, const Sid& sid) {
    for (const auto& group : token.groups) {
        if (group.sid == sid) return group.attributes;
    }
    return 0xFFFFFFFF;
}

class SaferLevels : public ::testing::Test {
protected:
    winsim::testing::Machine machine{winsim::token::test::standard_user()};
};

TEST_F(SaferLevels, OpensEachLevelInBothScopesAndTracksIt) {
    for (DWORD scope : {SAFER_SCOPEID_MACHINE, SAFER_SCOPEID_USER}) {
        for (DWORD id : {SAFER_LEVELID_DISALLOWED, SAFER_LEVELID_UNTRUSTED, SAFER_LEVELID_CONSTRAINED,
                         SAFER_LEVELID_NORMALUSER, SAFER_LEVELID_FULLYTRUSTED}) {
            SAFER_LEVEL_HANDLE level = open_level(id, scope);
            ASSERT_NE(level, nullptr);
            EXPECT_EQ(winsim::testing::live_resources().size(), 1u);
            EXPECT_TRUE(SaferCloseLevel(level));
        }
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST_F(SaferLevels, RefusesAnotherScopeLevelOrFlag) {
    const struct {
        DWORD scope, id, flags;
    } cases[] = {
        {0, SAFER_LEVELID_UNTRUSTED, SAFER_LEVEL_OPEN},   {3, SAFER_LEVELID_UNTRUSTED, SAFER_LEVEL_OPEN},
        {SAFER_SCOPEID_USER, 0x1234, SAFER_LEVEL_OPEN},   {SAFER_SCOPEID_USER, SAFER_LEVELID_UNTRUSTED, 0},
        {SAFER_SCOPEID_USER, SAFER_LEVELID_UNTRUSTED, 2},
    };
    for (const auto& c : cases) {
        SAFER_LEVEL_HANDLE level = nullptr;
        EXPECT_FALSE(SaferCreateLevel(c.scope, c.id, c.flags, &level, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(level, nullptr);
    }
    EXPECT_FALSE(
        SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_UNTRUSTED, SAFER_LEVEL_OPEN, nullptr, nullptr));
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST_F(SaferLevels, ClosingTwiceOrAForeignHandleFails) {
    SAFER_LEVEL_HANDLE level = open_level(SAFER_LEVELID_NORMALUSER);
    ASSERT_TRUE(SaferCloseLevel(level));
    EXPECT_FALSE(SaferCloseLevel(level));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_FALSE(SaferCloseLevel(reinterpret_cast<SAFER_LEVEL_HANDLE>(token)));
    EXPECT_FALSE(SaferCloseLevel(nullptr));
    HANDLE out = nullptr;
    EXPECT_FALSE(SaferComputeTokenFromLevel(level, nullptr, &out, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(token);
}

TEST_F(SaferLevels, UnclosedLevelIsReported) {
    SAFER_LEVEL_HANDLE level = open_level(SAFER_LEVELID_UNTRUSTED);
    const auto live = winsim::testing::live_resources();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0].find("Safer level"), std::string::npos) << live[0];
    SaferCloseLevel(level);
}

TEST_F(SaferLevels, LevelInformationWithTwoCallSizing) {
    SAFER_LEVEL_HANDLE level = open_level(SAFER_LEVELID_NORMALUSER, SAFER_SCOPEID_MACHINE);
    DWORD value = 0, size = 0;
    ASSERT_TRUE(SaferGetLevelInformation(level, SaferObjectLevelId, &value, sizeof value, &size));
    EXPECT_EQ(value, static_cast<DWORD>(SAFER_LEVELID_NORMALUSER));
    ASSERT_TRUE(SaferGetLevelInformation(level, SaferObjectScopeId, &value, sizeof value, &size));
    EXPECT_EQ(value, static_cast<DWORD>(SAFER_SCOPEID_MACHINE));

    EXPECT_FALSE(SaferGetLevelInformation(level, SaferObjectFriendlyName, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(SaferGetLevelInformation(level, SaferObjectFriendlyName, buffer.data(), size, &size));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(buffer.data())), L"Basic User");

    EXPECT_FALSE(SaferGetLevelInformation(level, static_cast<SAFER_OBJECT_INFO_CLASS>(99), buffer.data(),
                                          size, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SaferCloseLevel(level);
}

// Each level applied to each kind of logon: what stays, what goes deny-only, what restricts.
struct LevelCase {
    const char* name;
    std::string profile;
    DWORD level;
    std::vector<std::wstring> privileges;
    std::vector<std::wstring> restricted_sids;
    uint32_t integrity;
    bool administrators_deny_only;
};

std::vector<LevelCase> level_cases() {
    using namespace winsim::token::test;
    const std::vector<std::wstring> standard = {L"SeShutdownPrivilege", L"SeChangeNotifyPrivilege",
                                                L"SeUndockPrivilege", L"SeIncreaseWorkingSetPrivilege",
                                                L"SeTimeZonePrivilege"};
    const std::vector<std::wstring> only_change_notify = {L"SeChangeNotifyPrivilege"};
    const std::wstring logon = L"S-1-5-5-0-776";
    const std::vector<std::wstring> open = {L"S-1-1-0",  L"S-1-5-32-545", L"S-1-5-4",
                                            L"S-1-5-11", L"S-1-5-12",     logon};
    std::vector<std::wstring> with_user = {L"S-1-5-21-111-222-333-1001"};
    with_user.insert(with_user.end(), open.begin(), open.end());
    const std::vector<std::wstring> system_open = {L"S-1-1-0", L"S-1-5-32-545", L"S-1-5-4", L"S-1-5-11",
                                                   L"S-1-5-12"};
    std::vector<std::wstring> system_with_user = {L"S-1-5-18"};
    system_with_user.insert(system_with_user.end(), system_open.begin(), system_open.end());
    return {
        {"standard_normaluser", standard_user(), SAFER_LEVELID_NORMALUSER, standard, {}, 0x2000, false},
        {"standard_constrained", standard_user(), SAFER_LEVELID_CONSTRAINED, only_change_notify, with_user,
         0x1000, false},
        {"standard_untrusted", standard_user(), SAFER_LEVELID_UNTRUSTED, only_change_notify, open, 0x1000,
         false},
        {"admin_normaluser", elevated_admin(), SAFER_LEVELID_NORMALUSER, standard, {}, 0x2000, true},
        {"admin_constrained", elevated_admin(), SAFER_LEVELID_CONSTRAINED, only_change_notify, with_user,
         0x1000, true},
        {"admin_untrusted", elevated_admin(), SAFER_LEVELID_UNTRUSTED, only_change_notify, open, 0x1000,
         true},
        {"system_normaluser", local_system(), SAFER_LEVELID_NORMALUSER, standard, {}, 0x2000, true},
        {"system_constrained", local_system(), SAFER_LEVELID_CONSTRAINED, only_change_notify,
         system_with_user, 0x1000, true},
        {"system_untrusted", local_system(), SAFER_LEVELID_UNTRUSTED, only_change_notify, system_open, 0x1000,
         true},
    };
}

class SaferLevelCase : public ::testing::TestWithParam<LevelCase> {};

TEST_P(SaferLevelCase, RestrictsAsTheLevelSays) {
    const LevelCase& c = GetParam();
    winsim::testing::Machine machine(c.profile);
    const auto source = winsim::token::primary_token(*winsim::kernel::current_process());
    SAFER_LEVEL_HANDLE level = open_level(c.level);
    HANDLE handle = nullptr;
    ASSERT_TRUE(SaferComputeTokenFromLevel(level, nullptr, &handle, 0, nullptr));
    const auto token = token_of(handle);
    ASSERT_TRUE(token);

    EXPECT_EQ(token->type, TokenPrimary);
    EXPECT_EQ(token->user.sid, source->user.sid);
    EXPECT_EQ(token->user.attributes, 0u);
    EXPECT_EQ(privilege_names(*token), c.privileges);
    EXPECT_EQ(sid_strings(token->restricted_sids), c.restricted_sids);
    ASSERT_TRUE(winsim::token::integrity_label(*token));
    EXPECT_EQ(winsim::token::integrity_label(*token)->sid, wk::mandatory_label(c.integrity));
    const DWORD admins = attributes_of(*token, wk::builtin_administrators());
    if (c.administrators_deny_only) {
        EXPECT_EQ(admins, static_cast<DWORD>(SE_GROUP_USE_FOR_DENY_ONLY));
    } else {
        EXPECT_EQ(admins, 0xFFFFFFFFu) << "a standard user has no Administrators group";
    }
    // The same groups in the same order: the levels change attributes, never membership.
    EXPECT_EQ(token->groups.size(), source->groups.size());
    EXPECT_EQ(token->owner, token->user.sid);
    EXPECT_TRUE(token->filtered);
    EXPECT_FALSE(token->elevated);
    if (source->elevation_type == TokenElevationTypeFull) {
        EXPECT_EQ(token->elevation_type, TokenElevationTypeLimited);
    }
    for (const auto& r : token->restricted_sids) EXPECT_EQ(r.attributes, 7u);

    // The default DACL lets restricted code reach what it creates itself.
    ASSERT_TRUE(token->default_dacl);
    const bool grants_restricted =
        std::any_of(token->default_dacl->aces.begin(), token->default_dacl->aces.end(),
                    [](const auto& ace) { return ace.sid == wk::restricted(); });
    EXPECT_EQ(grants_restricted, !c.restricted_sids.empty());

    EXPECT_EQ(IsTokenRestricted(handle) != FALSE, !c.restricted_sids.empty());
    DWORD length = 0;
    GetTokenInformation(handle, TokenRestrictedSids, nullptr, 0, &length);
    std::vector<BYTE> buffer(length);
    ASSERT_TRUE(GetTokenInformation(handle, TokenRestrictedSids, buffer.data(), length, &length));
    EXPECT_EQ(reinterpret_cast<TOKEN_GROUPS*>(buffer.data())->GroupCount, c.restricted_sids.size());

    CloseHandle(handle);
    SaferCloseLevel(level);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SaferLevelCase, ::testing::ValuesIn(level_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaferLevels, FullyTrustedIsAnUnrestrictedCopyAndDisallowedNoToken) {
    const auto source = winsim::token::primary_token(*winsim::kernel::current_process());
    SAFER_LEVEL_HANDLE trusted = open_level(SAFER_LEVELID_FULLYTRUSTED);
    HANDLE handle = nullptr;
    ASSERT_TRUE(SaferComputeTokenFromLevel(trusted, nullptr, &handle, 0, nullptr));
    const auto copy = token_of(handle);
    EXPECT_EQ(copy->groups, source->groups);
    EXPECT_EQ(copy->hold().privileges().size(), source->hold().privileges().size());
    EXPECT_FALSE(IsTokenRestricted(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(handle);

    // Not more restrictive than its source: asked for, no token at all.
    handle = reinterpret_cast<HANDLE>(1);
    ASSERT_TRUE(SaferComputeTokenFromLevel(trusted, nullptr, &handle, SAFER_TOKEN_NULL_IF_EQUAL, nullptr));
    EXPECT_EQ(handle, nullptr);
    SaferCloseLevel(trusted);

    SAFER_LEVEL_HANDLE disallowed = open_level(SAFER_LEVELID_DISALLOWED);
    EXPECT_FALSE(SaferComputeTokenFromLevel(disallowed, nullptr, &handle, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DISABLED_BY_POLICY));
    SaferCloseLevel(disallowed);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(SaferFullyTrusted, KeepsAnElevatedAdministratorElevated) {
    winsim::testing::Machine machine(winsim::token::test::elevated_admin());
    SAFER_LEVEL_HANDLE level = open_level(SAFER_LEVELID_FULLYTRUSTED);
    HANDLE handle = nullptr;
    ASSERT_TRUE(SaferComputeTokenFromLevel(level, nullptr, &handle, 0, nullptr));
    EXPECT_TRUE(token_of(handle)->elevated);
    EXPECT_EQ(token_of(handle)->elevation_type, TokenElevationTypeFull);
    CloseHandle(handle);
    SaferCloseLevel(level);
}

TEST_F(SaferLevels, CompareOnlyAndWantFlagsAnswerThroughTheReservedPointer) {
    SAFER_LEVEL_HANDLE untrusted = open_level(SAFER_LEVELID_UNTRUSTED);
    SAFER_LEVEL_HANDLE normal = open_level(SAFER_LEVELID_NORMALUSER);
    DWORD answer = 7;
    ASSERT_TRUE(SaferComputeTokenFromLevel(untrusted, nullptr, nullptr, SAFER_TOKEN_COMPARE_ONLY, &answer));
    EXPECT_EQ(answer, static_cast<DWORD>(-1));
    // A standard user already is a normal user.
    ASSERT_TRUE(SaferComputeTokenFromLevel(normal, nullptr, nullptr, SAFER_TOKEN_COMPARE_ONLY, &answer));
    EXPECT_EQ(answer, 0u);
    EXPECT_FALSE(SaferComputeTokenFromLevel(normal, nullptr, nullptr, SAFER_TOKEN_COMPARE_ONLY, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HANDLE handle = nullptr;
    ASSERT_TRUE(SaferComputeTokenFromLevel(untrusted, nullptr, &handle, SAFER_TOKEN_WANT_FLAGS, &answer));
    EXPECT_EQ(answer, static_cast<DWORD>(DISABLE_MAX_PRIVILEGE));
    CloseHandle(handle);

    EXPECT_FALSE(SaferComputeTokenFromLevel(untrusted, nullptr, &handle, 0x100, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SaferComputeTokenFromLevel(untrusted, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SaferCloseLevel(untrusted);
    SaferCloseLevel(normal);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST_F(SaferLevels, MakeInertGivesASandboxInertToken) {
    const struct {
        DWORD level, flags;
        DWORD inert;
    } cases[] = {
        {SAFER_LEVELID_UNTRUSTED, 0, 0},
        {SAFER_LEVELID_UNTRUSTED, SAFER_TOKEN_MAKE_INERT, 1},
        {SAFER_LEVELID_NORMALUSER, SAFER_TOKEN_MAKE_INERT, 1},
        {SAFER_LEVELID_FULLYTRUSTED, 0, 0},
        {SAFER_LEVELID_FULLYTRUSTED, SAFER_TOKEN_MAKE_INERT | SAFER_TOKEN_WANT_FLAGS, 1},
    };
    for (const auto& c : cases) {
        SAFER_LEVEL_HANDLE level = open_level(c.level);
        HANDLE handle = nullptr;
        DWORD flags = 0;
        ASSERT_TRUE(SaferComputeTokenFromLevel(level, nullptr, &handle, c.flags, &flags)) << c.level;
        DWORD inert = 7, size = 0;
        ASSERT_TRUE(GetTokenInformation(handle, TokenSandBoxInert, &inert, sizeof inert, &size));
        EXPECT_EQ(inert, c.inert) << c.level << " " << c.flags;
        if (c.flags & SAFER_TOKEN_WANT_FLAGS) {
            EXPECT_TRUE(flags & SANDBOX_INERT);
        }
        CloseHandle(handle);
        SaferCloseLevel(level);
    }
}

TEST_F(SaferLevels, RestrictsTheThreadTokenFirstThenAGivenOne) {
    // bob impersonated: the computed token is his.
    HANDLE process_token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process_token));
    auto bob = std::make_shared<Token>(*winsim::token::primary_token(*winsim::kernel::current_process()));
    bob->type = TokenImpersonation;
    bob->impersonation_level = SecurityImpersonation;
    bob->user.sid = Sid(5, {21, 111, 222, 333, 1002});
    winsim::kernel::current_thread()->set_impersonation(bob);

    SAFER_LEVEL_HANDLE level = open_level(SAFER_LEVELID_UNTRUSTED);
    HANDLE handle = nullptr;
    ASSERT_TRUE(SaferComputeTokenFromLevel(level, nullptr, &handle, 0, nullptr));
    EXPECT_EQ(token_of(handle)->user.sid, bob->user.sid);
    EXPECT_EQ(token_of(handle)->type, TokenPrimary);
    CloseHandle(handle);
    ASSERT_TRUE(SaferComputeTokenFromLevel(level, process_token, &handle, 0, nullptr));
    EXPECT_EQ(token_of(handle)->user.sid,
              winsim::token::primary_token(*winsim::kernel::current_process())->user.sid);
    CloseHandle(handle);
    RevertToSelf();

    HANDLE query_only = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
    EXPECT_FALSE(SaferComputeTokenFromLevel(level, query_only, &handle, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(query_only);
    CloseHandle(process_token);
    SaferCloseLevel(level);
}

TEST_F(SaferLevels, OpensAndClosesFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                SAFER_LEVEL_HANDLE level = nullptr;
                if (SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_UNTRUSTED, SAFER_LEVEL_OPEN, &level,
                                     nullptr))
                    SaferCloseLevel(level);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
