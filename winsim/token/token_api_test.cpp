#include "winsim/kernel/resources.h"
#include "winsim/lsa/accounts.h"
#include "winsim/machine/machine.h"
#include "winsim/machine/profile_inputs.h"
#include "winsim/token/impersonation.h"
#include "winsim/token/logon.h"
#include "winsim/token/test_profiles.h"
#include "winsim/token/token.h"

#include <winsim_testing.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace winsim::token {
namespace {

ACCESS_MASK access_of(HANDLE handle) { return kernel::lookup(handle)->access; }

std::shared_ptr<Token> object_of(HANDLE handle) { return kernel::lookup_as<Token>(handle); }

std::size_t impersonations() { return resources::count(resources::Kind::Impersonation); }

// A token of another account on the same machine, as a server would hold for its client.
std::shared_ptr<Token> client_token(const std::string& user) {
    auto p = machine::profile();
    p.logon.user = user;
    return duplicate(*compose_logon_token(machine::logon_request(p)), TokenImpersonation,
                     SecurityImpersonation);
}

HANDLE open_process_token(DWORD access) {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token)) << GetLastError();
    return token;
}

class TokenOpen : public ::testing::Test {
protected:
    testing::Machine machine{test::standard_user()};
};

TEST_F(TokenOpen, ProcessTokenGrantsWhatWasAsked) {
    const struct {
        DWORD desired;
        ACCESS_MASK granted;
    } cases[] = {
        {TOKEN_QUERY, TOKEN_QUERY},
        {TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY},
        {GENERIC_READ, TOKEN_READ},
        {GENERIC_ALL, TOKEN_ALL_ACCESS},
        {MAXIMUM_ALLOWED, TOKEN_ALL_ACCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desired);
        HANDLE token = open_process_token(c.desired);
        EXPECT_EQ(access_of(token), c.granted);
        EXPECT_EQ(object_of(token), kernel::current_process()->primary);
        EXPECT_TRUE(CloseHandle(token));
    }
    EXPECT_TRUE(testing::live_resources().empty());
}

TEST_F(TokenOpen, RefusesWhatTheDescriptorDoesNotGrant) {
    HANDLE token = nullptr;
    // SeSecurityPrivilege is not held by a standard user.
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | ACCESS_SYSTEM_SECURITY, &token));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // A token whose descriptor names someone else.
    primary_token(*kernel::current_process())->security.dacl->aces.clear();
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(token, nullptr);
}

TEST_F(TokenOpen, HandlesThatAreNotProcessesOrThreads) {
    HANDLE token = open_process_token(TOKEN_QUERY);
    HANDLE out = nullptr;
    EXPECT_FALSE(OpenProcessToken(token, TOKEN_QUERY, &out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(OpenProcessToken(GetCurrentThread(), TOKEN_QUERY, &out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(OpenThreadToken(GetCurrentProcess(), TOKEN_QUERY, TRUE, &out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(OpenThreadToken(token, TOKEN_QUERY, TRUE, &out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(token);
    EXPECT_FALSE(OpenProcessToken(token, TOKEN_QUERY, &out));  // closed
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(TokenOpen, ThreadWithoutTokenHasNone) {
    HANDLE out = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_TOKEN);
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_TOKEN);
}

TEST_F(TokenOpen, OpenAsSelfDecidesWhoIsChecked) {
    // bob's token admits bob and LocalSystem, not the process's user alice.
    auto bob = client_token("bob");
    impersonate(*kernel::current_thread(), bob);
    HANDLE out = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &out));
    EXPECT_EQ(object_of(out), bob);
    CloseHandle(out);

    // alice's own client token opens either way, and is the thread's token, not the process's.
    auto alice = client_token("alice");
    impersonate(*kernel::current_thread(), alice);
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &out));
    EXPECT_EQ(object_of(out), alice);
    CloseHandle(out);
    revert(*kernel::current_thread());
}

TEST_F(TokenOpen, AnonymousImpersonationCannotBeOpened) {
    auto anonymous = client_token("alice");
    anonymous->impersonation_level = SecurityAnonymous;
    impersonate(*kernel::current_thread(), anonymous);
    HANDLE out = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &out));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANT_OPEN_ANONYMOUS);
    revert(*kernel::current_thread());
}

TEST(TokenOpenIntegrity, LowIntegrityTokenCanAdjustItself) {
    testing::Machine machine(test::profile("alice", "\"Users\"", false,
                                           "groups = [{ sid = \"S-1-1-0\", attributes = 7 },"
                                           " { sid = \"S-1-16-4096\", attributes = 0x60 }]\n"));
    HANDLE token = open_process_token(TOKEN_ADJUST_PRIVILEGES | TOKEN_ADJUST_DEFAULT | TOKEN_QUERY);
    EXPECT_NE(token, nullptr);
    CloseHandle(token);
}

TEST(TokenOpenSystem, LocalSystemOpensAnyonesToken) {
    testing::Machine machine(test::local_system());
    impersonate(*kernel::current_thread(), client_token("bob"));
    HANDLE out = nullptr;
    EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_ALL_ACCESS, TRUE, &out));
    CloseHandle(out);
    revert(*kernel::current_thread());
}

class TokenDuplicate : public ::testing::Test {
protected:
    testing::Machine machine{test::standard_user()};
};

TEST_F(TokenDuplicate, DuplicateTokenMakesAnImpersonationToken) {
    HANDLE primary = open_process_token(TOKEN_DUPLICATE | TOKEN_QUERY);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateToken(primary, SecurityImpersonation, &copy));
    EXPECT_EQ(access_of(copy), (ACCESS_MASK)(TOKEN_IMPERSONATE | TOKEN_QUERY));
    const auto token = object_of(copy);
    EXPECT_NE(token, kernel::current_process()->primary);
    EXPECT_EQ(token->type, TokenImpersonation);
    EXPECT_EQ(token->impersonation_level, SecurityImpersonation);
    EXPECT_EQ(token->groups, primary_token(*kernel::current_process())->groups);
    EXPECT_NE(token->token_id.LowPart, primary_token(*kernel::current_process())->token_id.LowPart);
    CloseHandle(copy);
    CloseHandle(primary);
    EXPECT_TRUE(testing::live_resources().empty());
}

TEST_F(TokenDuplicate, Errors) {
    HANDLE query_only = open_process_token(TOKEN_QUERY);
    HANDLE primary = open_process_token(TOKEN_DUPLICATE | TOKEN_QUERY);
    HANDLE identify = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(primary, 0, nullptr, SecurityIdentification, TokenImpersonation, &identify));
    HANDLE out = nullptr;
    const struct {
        const char* what;
        HANDLE source;
        SECURITY_IMPERSONATION_LEVEL level;
        TOKEN_TYPE type;
        DWORD error;
    } cases[] = {
        {"no TOKEN_DUPLICATE", query_only, SecurityImpersonation, TokenImpersonation, ERROR_ACCESS_DENIED},
        {"not a token", GetCurrentProcess(), SecurityImpersonation, TokenImpersonation, ERROR_INVALID_HANDLE},
        {"above the source's level", identify, SecurityImpersonation, TokenImpersonation,
         ERROR_BAD_IMPERSONATION_LEVEL},
        {"primary from identification", identify, SecurityIdentification, TokenPrimary,
         ERROR_BAD_IMPERSONATION_LEVEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DuplicateTokenEx(c.source, TOKEN_QUERY, nullptr, c.level, c.type, &out));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(access_of(identify), (ACCESS_MASK)(TOKEN_DUPLICATE | TOKEN_QUERY));  // 0: the source's access
    for (HANDLE h : {query_only, primary, identify}) CloseHandle(h);
    EXPECT_TRUE(testing::live_resources().empty());
}

TEST_F(TokenDuplicate, DuplicateTokenExToPrimary) {
    HANDLE primary = open_process_token(TOKEN_DUPLICATE);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(primary, MAXIMUM_ALLOWED, nullptr, SecurityAnonymous, TokenPrimary, &copy));
    EXPECT_EQ(object_of(copy)->type, TokenPrimary);
    EXPECT_EQ(access_of(copy), (ACCESS_MASK)TOKEN_ALL_ACCESS);
    CloseHandle(copy);
    CloseHandle(primary);
}

TEST_F(TokenDuplicate, MoreThanTheSourceHandleHoldsIsCheckedAsTheCaller) {
    HANDLE primary = open_process_token(TOKEN_DUPLICATE);
    HANDLE copy = nullptr;
    // alice's own token's descriptor grants her what she asks.
    ASSERT_TRUE(
        DuplicateTokenEx(primary, GENERIC_READ, nullptr, SecurityImpersonation, TokenImpersonation, &copy));
    EXPECT_EQ(access_of(copy), (ACCESS_MASK)TOKEN_READ);
    CloseHandle(copy);
    // bob is not in it: what the source handle holds is all he may copy.
    impersonate(*kernel::current_thread(), client_token("bob"));
    EXPECT_FALSE(
        DuplicateTokenEx(primary, GENERIC_READ, nullptr, SecurityImpersonation, TokenImpersonation, &copy));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    ASSERT_TRUE(
        DuplicateTokenEx(primary, TOKEN_DUPLICATE, nullptr, SecurityImpersonation, TokenImpersonation, &copy));
    EXPECT_EQ(access_of(copy), (ACCESS_MASK)TOKEN_DUPLICATE);
    CloseHandle(copy);
    revert(*kernel::current_thread());
    // Its SACL needs SeSecurityPrivilege, which a standard user lacks.
    EXPECT_FALSE(DuplicateTokenEx(primary, ACCESS_SYSTEM_SECURITY, nullptr, SecurityImpersonation,
                                  TokenImpersonation, &copy));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PRIVILEGE_NOT_HELD);
    CloseHandle(primary);
    EXPECT_TRUE(testing::live_resources().empty());
}

class TokenImpersonate : public ::testing::Test {
protected:
    testing::Machine machine{test::standard_user()};
};

TEST_F(TokenImpersonate, PrimaryTokenIsDuplicatedForTheThread) {
    HANDLE primary = open_process_token(TOKEN_QUERY | TOKEN_DUPLICATE);
    ASSERT_TRUE(ImpersonateLoggedOnUser(primary));
    const auto thread_token = impersonation_token(*kernel::current_thread());
    ASSERT_TRUE(thread_token);
    EXPECT_NE(thread_token, kernel::current_process()->primary);
    EXPECT_EQ(thread_token->type, TokenImpersonation);
    EXPECT_EQ(thread_token->impersonation_level, SecurityImpersonation);
    EXPECT_EQ(impersonations(), 1u);

    ASSERT_TRUE(RevertToSelf());
    EXPECT_FALSE(kernel::current_thread()->impersonation());
    EXPECT_EQ(impersonations(), 0u);
    EXPECT_TRUE(RevertToSelf());  // not impersonating: still fine
    CloseHandle(primary);
    EXPECT_TRUE(testing::live_resources().empty());
}

TEST_F(TokenImpersonate, ImpersonationTokenIsUsedAsIs) {
    HANDLE primary = open_process_token(TOKEN_DUPLICATE);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateToken(primary, SecurityImpersonation, &copy));
    ASSERT_TRUE(ImpersonateLoggedOnUser(copy));
    EXPECT_EQ(kernel::current_thread()->impersonation(), object_of(copy));
    // Impersonating again replaces the token; one impersonation is still one.
    ASSERT_TRUE(ImpersonateLoggedOnUser(copy));
    EXPECT_EQ(impersonations(), 1u);
    RevertToSelf();
    CloseHandle(copy);
    CloseHandle(primary);
}

TEST_F(TokenImpersonate, NeedsTheRightsOfTheTokenKind) {
    HANDLE query_only = open_process_token(TOKEN_QUERY);
    HANDLE duplicate_only = open_process_token(TOKEN_DUPLICATE);
    HANDLE both = open_process_token(TOKEN_DUPLICATE | TOKEN_QUERY);
    HANDLE impersonation = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(both, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation,
                                 &impersonation));
    for (HANDLE h : {query_only, duplicate_only, impersonation}) {
        EXPECT_FALSE(ImpersonateLoggedOnUser(h));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    EXPECT_FALSE(ImpersonateLoggedOnUser(GetCurrentProcess()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(impersonations(), 0u);
    for (HANDLE h : {query_only, duplicate_only, both, impersonation}) CloseHandle(h);
}

TEST_F(TokenImpersonate, SetThreadToken) {
    HANDLE primary = open_process_token(TOKEN_DUPLICATE | TOKEN_IMPERSONATE);
    EXPECT_FALSE(SetThreadToken(nullptr, primary));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_TOKEN_TYPE);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateToken(primary, SecurityImpersonation, &copy));
    HANDLE thread = GetCurrentThread();
    ASSERT_TRUE(SetThreadToken(&thread, copy));
    EXPECT_EQ(kernel::current_thread()->impersonation(), object_of(copy));
    EXPECT_EQ(impersonations(), 1u);
    ASSERT_TRUE(SetThreadToken(nullptr, nullptr));  // stops impersonating
    EXPECT_FALSE(kernel::current_thread()->impersonation());
    EXPECT_EQ(impersonations(), 0u);
    HANDLE not_a_thread = GetCurrentProcess();
    EXPECT_FALSE(SetThreadToken(&not_a_thread, copy));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(copy);
    CloseHandle(primary);
}

// A thread's handle sets or clears its token only with THREAD_SET_THREAD_TOKEN; a refusal leaves
// the thread as it was.
TEST_F(TokenImpersonate, SetThreadTokenNeedsTheRightOnTheThreadHandle) {
    HANDLE primary = open_process_token(TOKEN_DUPLICATE);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateToken(primary, SecurityImpersonation, &copy));
    HANDLE query_only = OpenThread(THREAD_QUERY_INFORMATION, FALSE, GetCurrentThreadId());
    HANDLE may_set = OpenThread(THREAD_SET_THREAD_TOKEN, FALSE, GetCurrentThreadId());
    ASSERT_NE(query_only, nullptr);
    ASSERT_NE(may_set, nullptr);
    EXPECT_FALSE(SetThreadToken(&query_only, copy));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(kernel::current_thread()->impersonation());
    ASSERT_TRUE(SetThreadToken(&may_set, copy));
    EXPECT_EQ(kernel::current_thread()->impersonation(), object_of(copy));
    EXPECT_FALSE(SetThreadToken(&query_only, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(kernel::current_thread()->impersonation(), object_of(copy));
    ASSERT_TRUE(SetThreadToken(&may_set, nullptr));
    EXPECT_FALSE(kernel::current_thread()->impersonation());
    for (HANDLE h : {query_only, may_set, copy, primary}) CloseHandle(h);
}

TEST_F(TokenImpersonate, ForgottenRevertIsReported) {
    HANDLE primary = open_process_token(TOKEN_QUERY | TOKEN_DUPLICATE);
    ASSERT_TRUE(ImpersonateLoggedOnUser(primary));
    CloseHandle(primary);
    const auto live = testing::live_resources();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].rfind("impersonation ", 0), 0u) << live[0];
    RevertToSelf();
}

}  // namespace
}  // namespace winsim::token
