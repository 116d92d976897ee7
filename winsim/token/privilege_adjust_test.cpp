#include "winsim/lsa/privileges.h"
#include "winsim/token/test_profiles.h"
#include "winsim/token/token.h"

#include <winsim_testing.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace winsim::token {
namespace {

// What AdjustTokenPrivileges changes while other threads read it is out of reach of whoever
// holds a Token, except through hold(), which takes the token's lock.
template <class T>
concept ReachesChangingState = requires(T& t) {
    t.privileges;
}
|| requires(T& t) { t.state; }
|| requires(T& t) { t.modified_id; };
static_assert(!ReachesChangingState<Token> && !ReachesChangingState<const Token>);
static_assert(requires(Token & t) { t.hold().privileges(); });

// A TOKEN_PRIVILEGES of any length, as callers build it.
class PrivilegeList {
public:
    PrivilegeList(std::initializer_list<std::pair<const wchar_t*, DWORD>> entries)
        : bytes_(offsetof(TOKEN_PRIVILEGES, Privileges) +
                 sizeof(LUID_AND_ATTRIBUTES) * std::max<std::size_t>(1, entries.size())) {
        get()->PrivilegeCount = static_cast<DWORD>(entries.size());
        LUID_AND_ATTRIBUTES* out = get()->Privileges;
        for (const auto& [name, attributes] : entries)
            *out++ = {winsim::lsa::privilege_value(name).value(), attributes};
    }
    TOKEN_PRIVILEGES* get() { return reinterpret_cast<TOKEN_PRIVILEGES*>(bytes_.data()); }
    DWORD size() const { return static_cast<DWORD>(bytes_.size()); }

private:
    alignas(8) std::vector<BYTE> bytes_;
};

std::optional<DWORD> attributes_of(const wchar_t* name) {
    if (const auto* p = find_privilege(*primary_token(*kernel::current_process()),
                                       winsim::lsa::privilege_value(name).value()))
        return p->attributes;
    return std::nullopt;
}

class AdjustPrivileges : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token_));
    }
    void TearDown() override { CloseHandle(token_); }

    testing::Machine machine_{test::elevated_admin()};
    HANDLE token_ = nullptr;
};

TEST_F(AdjustPrivileges, ChangesAndLastErrors) {
    struct {
        const char* what;
        PrivilegeList request;
        DWORD last_error;
        std::vector<std::pair<const wchar_t*, std::optional<DWORD>>> after;
    } cases[] = {
        {"enable", {{SE_SECURITY_NAME, SE_PRIVILEGE_ENABLED}}, ERROR_SUCCESS, {{SE_SECURITY_NAME, 0x2}}},
        {"enable again",
         {{SE_SECURITY_NAME, SE_PRIVILEGE_ENABLED}},
         ERROR_SUCCESS,
         {{SE_SECURITY_NAME, 0x2}}},
        {"disable", {{SE_SECURITY_NAME, 0}}, ERROR_SUCCESS, {{SE_SECURITY_NAME, 0}}},
        // Enabled by default stays a record of the default; only the enabled bit moves.
        {"disable a default", {{SE_CHANGE_NOTIFY_NAME, 0}}, ERROR_SUCCESS, {{SE_CHANGE_NOTIFY_NAME, 0x1}}},
        {"not held",
         {{SE_TCB_NAME, SE_PRIVILEGE_ENABLED}},
         ERROR_NOT_ALL_ASSIGNED,
         {{SE_TCB_NAME, std::nullopt}}},
        {"held and not held",
         {{SE_TCB_NAME, SE_PRIVILEGE_ENABLED}, {SE_BACKUP_NAME, SE_PRIVILEGE_ENABLED}},
         ERROR_NOT_ALL_ASSIGNED,
         {{SE_BACKUP_NAME, 0x2}}},
        {"remove", {{SE_DEBUG_NAME, SE_PRIVILEGE_REMOVED}}, ERROR_SUCCESS, {{SE_DEBUG_NAME, std::nullopt}}},
        {"removed cannot come back",
         {{SE_DEBUG_NAME, SE_PRIVILEGE_ENABLED}},
         ERROR_NOT_ALL_ASSIGNED,
         {{SE_DEBUG_NAME, std::nullopt}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(ERROR_INVALID_FUNCTION);  // a stale code must not survive
        ASSERT_TRUE(
            AdjustTokenPrivileges(token_, FALSE, c.request.get(), c.request.size(), nullptr, nullptr));
        EXPECT_EQ(GetLastError(), c.last_error);
        for (const auto& [name, attributes] : c.after) EXPECT_EQ(attributes_of(name), attributes);
    }
}

TEST_F(AdjustPrivileges, DisableAll) {
    ASSERT_TRUE(AdjustTokenPrivileges(token_, TRUE, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    const auto held = primary_token(*kernel::current_process())->hold();
    for (const auto& p : held.privileges()) EXPECT_FALSE(p.attributes & SE_PRIVILEGE_ENABLED);
    EXPECT_EQ(attributes_of(SE_IMPERSONATE_NAME), 0x1u);
}

TEST_F(AdjustPrivileges, PreviousStateHoldsWhatChanged) {
    PrivilegeList request{{SE_SECURITY_NAME, SE_PRIVILEGE_ENABLED},
                          {SE_CHANGE_NOTIFY_NAME, SE_PRIVILEGE_ENABLED},  // already on: unchanged
                          {SE_IMPERSONATE_NAME, 0}};
    DWORD needed = 0;
    // Too small: nothing changes, the size needed comes back.
    TOKEN_PRIVILEGES small{};
    EXPECT_FALSE(AdjustTokenPrivileges(token_, FALSE, request.get(), sizeof small, &small, &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 4u + 2 * 12);
    EXPECT_EQ(attributes_of(SE_SECURITY_NAME), 0u);

    PrivilegeList previous{{SE_SECURITY_NAME, 0}, {SE_SECURITY_NAME, 0}};
    DWORD length = 0;
    ASSERT_TRUE(
        AdjustTokenPrivileges(token_, FALSE, request.get(), previous.size(), previous.get(), &length));
    EXPECT_EQ(length, needed);
    ASSERT_EQ(previous.get()->PrivilegeCount, 2u);
    const LUID_AND_ATTRIBUTES* entries = previous.get()->Privileges;
    EXPECT_EQ(entries[0].Luid.LowPart, 8u);
    EXPECT_EQ(entries[0].Attributes, 0u);
    EXPECT_EQ(entries[1].Luid.LowPart, 29u);
    EXPECT_EQ(entries[1].Attributes, 3u);

    // Handing the previous state back restores it.
    ASSERT_TRUE(AdjustTokenPrivileges(token_, FALSE, previous.get(), 0, nullptr, nullptr));
    EXPECT_EQ(attributes_of(SE_SECURITY_NAME), 0u);
    EXPECT_EQ(attributes_of(SE_IMPERSONATE_NAME), 3u);
}

TEST_F(AdjustPrivileges, NothingChangedStillReportsAnEmptyState) {
    PrivilegeList request{{SE_CHANGE_NOTIFY_NAME, SE_PRIVILEGE_ENABLED}};
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    ASSERT_TRUE(AdjustTokenPrivileges(token_, FALSE, request.get(), sizeof previous, &previous, &length));
    EXPECT_EQ(previous.PrivilegeCount, 0u);
    EXPECT_EQ(length, sizeof(TOKEN_PRIVILEGES));
}

TEST_F(AdjustPrivileges, Errors) {
    PrivilegeList request{{SE_SECURITY_NAME, SE_PRIVILEGE_ENABLED}};
    HANDLE query_only = nullptr, adjust_only = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &adjust_only));
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;

    EXPECT_FALSE(AdjustTokenPrivileges(query_only, FALSE, request.get(), 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(
        AdjustTokenPrivileges(adjust_only, FALSE, request.get(), sizeof previous, &previous, &length));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);  // the previous state needs TOKEN_QUERY
    EXPECT_FALSE(AdjustTokenPrivileges(token_, FALSE, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(AdjustTokenPrivileges(GetCurrentProcess(), FALSE, request.get(), 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(attributes_of(SE_SECURITY_NAME), 0u);

    ASSERT_TRUE(AdjustTokenPrivileges(adjust_only, FALSE, request.get(), 0, nullptr, nullptr));
    EXPECT_EQ(attributes_of(SE_SECURITY_NAME), 2u);
    CloseHandle(query_only);
    CloseHandle(adjust_only);
}

TEST_F(AdjustPrivileges, ImpersonationTokenChangesAloneAndTheProcessKeepsItsState) {
    HANDLE primary = nullptr, thread_token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &primary));
    ASSERT_TRUE(ImpersonateLoggedOnUser(primary));
    ASSERT_TRUE(
        OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &thread_token));
    PrivilegeList request{{SE_SECURITY_NAME, SE_PRIVILEGE_ENABLED}};
    ASSERT_TRUE(AdjustTokenPrivileges(thread_token, FALSE, request.get(), 0, nullptr, nullptr));
    EXPECT_TRUE(holds_enabled_privilege(*impersonation_token(*kernel::current_thread()),
                                        winsim::lsa::privilege_value(SE_SECURITY_NAME).value()));
    EXPECT_EQ(attributes_of(SE_SECURITY_NAME), 0u);
    RevertToSelf();
    CloseHandle(thread_token);
    CloseHandle(primary);
    EXPECT_EQ(testing::live_resources().size(), 1u);  // the fixture's own handle
}

}  // namespace
}  // namespace winsim::token
