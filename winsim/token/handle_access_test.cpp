// A copy of a handle never holds more than its source unless the caller passes the object's own
// access check for the rest; tokens are opened as whoever opens them.
#include "winsim/kernel/objects.h"
#include "winsim/machine/machine.h"
#include "winsim/machine/profile_inputs.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/test_api.h"
#include "winsim/token/impersonation.h"
#include "winsim/token/logon.h"
#include "winsim/token/test_profiles.h"
#include "winsim/token/token.h"

#include <winsim_testing.h>
#include <windows.h>
#include <winsafer.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace winsim::token {
namespace {

using security::test::Sddl;

constexpr ACCESS_MASK kHeld = TOKEN_DUPLICATE | TOKEN_QUERY;
constexpr DWORD kDenied = ERROR_ACCESS_DENIED;

ACCESS_MASK access_of(HANDLE handle) { return kernel::lookup(handle)->access; }

// The logon token of `user` on the running machine.
std::shared_ptr<Token> logon_of(const std::string& user) {
    auto p = machine::profile();
    p.logon.user = user;
    return compose_logon_token(machine::logon_request(p));
}

// LocalSystem's token guarded by `sddl`, as the caller holds it through a handle granting `held`.
HANDLE system_token(const wchar_t* sddl, ACCESS_MASK held = kHeld) {
    auto token = logon_of("SYSTEM");
    Sddl sd(sddl);
    token->security = *security::read_descriptor(sd.get());
    return kernel::insert(token, held);
}

enum class Through { DuplicateHandle, DuplicateTokenEx };
void PrintTo(Through through, std::ostream* out) {
    *out << (through == Through::DuplicateHandle ? "DuplicateHandle" : "DuplicateTokenEx");
}

// The handle `through` makes of `source` for `desired` (0 with DUPLICATE_SAME_ACCESS, as
// DuplicateTokenEx reads 0), or the error.
std::optional<HANDLE> copy_of(HANDLE source, ACCESS_MASK desired, bool same, Through through, DWORD& error) {
    HANDLE copy = nullptr;
    const BOOL ok = through == Through::DuplicateHandle
                        ? DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, desired,
                                          FALSE, same ? DUPLICATE_SAME_ACCESS : 0)
                        : DuplicateTokenEx(source, same ? 0 : desired, nullptr, SecurityImpersonation,
                                           TokenImpersonation, &copy);
    error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok) return std::nullopt;
    return copy;
}

// An answer: the access granted, or the error.
struct Answer {
    DWORD error = ERROR_SUCCESS;
    ACCESS_MASK access = 0;
    friend bool operator==(const Answer&, const Answer&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Answer& a) {
        return out << "error " << a.error << ", access 0x" << std::hex << a.access;
    }
};
Answer granted(ACCESS_MASK access) { return {ERROR_SUCCESS, access}; }
Answer refused(DWORD error) { return {error, 0}; }

struct Request {
    const char* what;
    ACCESS_MASK desired;
    bool same = false;
};

const Request kRequests[] = {
    {"less", TOKEN_QUERY},
    {"the same access", 0, true},
    {"all access", TOKEN_ALL_ACCESS},
    {"adjusting privileges", TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY},
    {"its DACL", WRITE_DAC | TOKEN_QUERY},
    {"generic read", GENERIC_READ},
    {"the most allowed", MAXIMUM_ALLOWED},
};

struct Dacl {
    const wchar_t* sddl;
    Answer answers[std::size(kRequests)];  // in the order of kRequests
};

// The caller is an elevated administrator; none of these tokens is its own.
const Dacl kDacls[] = {
    {L"O:SYG:SYD:(A;;0xa;;;WD)",  // Everyone: TOKEN_DUPLICATE | TOKEN_QUERY
     {granted(TOKEN_QUERY), granted(kHeld), refused(kDenied), refused(kDenied), refused(kDenied),
      refused(kDenied), granted(kHeld)}},
    {L"O:SYG:SYD:(A;;0xf01ff;;;BA)",
     {granted(TOKEN_QUERY), granted(kHeld), granted(TOKEN_ALL_ACCESS),
      granted(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY), granted(WRITE_DAC | TOKEN_QUERY), granted(TOKEN_READ),
      granted(TOKEN_ALL_ACCESS)}},
    {L"O:SYG:SYD:(D;;0x20;;;BA)(A;;0xf01ff;;;WD)",  // administrators may not adjust privileges
     {granted(TOKEN_QUERY), granted(kHeld), refused(kDenied), refused(kDenied),
      granted(WRITE_DAC | TOKEN_QUERY), granted(TOKEN_READ),
      granted(TOKEN_ALL_ACCESS & ~TOKEN_ADJUST_PRIVILEGES)}},
    {L"O:BAG:SYD:",  // owned by the administrators, an empty DACL: the owner's implicit rights
     {granted(TOKEN_QUERY), granted(kHeld), refused(kDenied), refused(kDenied), refused(kDenied),
      refused(kDenied), granted(READ_CONTROL | WRITE_DAC)}},
    {L"O:SYG:SY",  // no DACL at all
     {granted(TOKEN_QUERY), granted(kHeld), granted(TOKEN_ALL_ACCESS),
      granted(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY), granted(WRITE_DAC | TOKEN_QUERY), granted(TOKEN_READ),
      granted(TOKEN_ALL_ACCESS)}},
};

class HandleRequests : public ::testing::TestWithParam<Through> {
protected:
    testing::Machine machine{test::elevated_admin()};
};

TEST_P(HandleRequests, MoreThanTheSourceHoldsNeedsTheObjectsDescriptor) {
    for (const Dacl& dacl : kDacls) {
        HANDLE source = system_token(dacl.sddl);
        for (std::size_t i = 0; i < std::size(kRequests); ++i) {
            const Request& request = kRequests[i];
            SCOPED_TRACE(::testing::PrintToString(std::wstring(dacl.sddl)) + ", asking " + request.what);
            DWORD error = 0;
            auto copy = copy_of(source, request.desired, request.same, GetParam(), error);
            EXPECT_EQ(copy ? granted(access_of(*copy)) : refused(error), dacl.answers[i]);
            if (copy) CloseHandle(*copy);
        }
        CloseHandle(source);
    }
    EXPECT_TRUE(testing::live_resources().empty());
}

std::string through_name(const ::testing::TestParamInfo<Through>& info) {
    return ::testing::PrintToString(info.param);
}

INSTANTIATE_TEST_SUITE_P(Table, HandleRequests,
                         ::testing::Values(Through::DuplicateHandle, Through::DuplicateTokenEx),
                         through_name);

TEST_F(HandleRequests, AHandleThatMayOnlyQueryCannotBeMadeToAdjustPrivileges) {
    // The token of the report: SYSTEM's, Everyone may only duplicate and query it.
    HANDLE source = system_token(L"O:SYG:SYD:(A;;0xa;;;WD)");
    HANDLE copy = nullptr;
    EXPECT_FALSE(
        DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, TOKEN_ALL_ACCESS, FALSE, 0));
    EXPECT_EQ(GetLastError(), kDenied);
    EXPECT_FALSE(DuplicateTokenEx(source, TOKEN_ALL_ACCESS, nullptr, SecurityAnonymous, TokenPrimary, &copy));
    EXPECT_EQ(GetLastError(), kDenied);
    // Whatever copy may be had adjusts nothing.
    TOKEN_PRIVILEGES privileges{1, {{{}, SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeTcbPrivilege", &privileges.Privileges[0].Luid));
    for (DWORD desired : {DWORD{0}, DWORD{MAXIMUM_ALLOWED}}) {
        ASSERT_TRUE(DuplicateTokenEx(source, desired, nullptr, SecurityAnonymous, TokenPrimary, &copy));
        EXPECT_FALSE(AdjustTokenPrivileges(copy, FALSE, &privileges, 0, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), kDenied);
        CloseHandle(copy);
    }
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_FALSE(AdjustTokenPrivileges(copy, FALSE, &privileges, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), kDenied);
    CloseHandle(copy);
    CloseHandle(source);
    EXPECT_TRUE(testing::live_resources().empty());
}

TEST_F(HandleRequests, DuplicateTokenExChecksTheSourceNotTheDescriptorItIsGiven) {
    HANDLE source = system_token(L"O:SYG:SYD:(A;;0xa;;;WD)");
    Sddl open(L"O:BAG:SYD:(A;;0xf01ff;;;WD)");
    SECURITY_ATTRIBUTES attributes{sizeof attributes, open.get(), FALSE};
    HANDLE copy = nullptr;
    EXPECT_FALSE(DuplicateTokenEx(source, TOKEN_ALL_ACCESS, &attributes, SecurityImpersonation,
                                  TokenImpersonation, &copy));
    EXPECT_EQ(GetLastError(), kDenied);
    EXPECT_EQ(copy, nullptr);
    CloseHandle(source);
}

TEST_F(HandleRequests, TheSourceIsClosedEvenWhenTheCopyIsRefused) {
    HANDLE source = system_token(L"O:SYG:SYD:(A;;0xa;;;WD)");
    HANDLE copy = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, TOKEN_ALL_ACCESS,
                                 FALSE, DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(GetLastError(), kDenied);
    EXPECT_EQ(copy, nullptr);
    EXPECT_FALSE(CloseHandle(source));
    EXPECT_TRUE(testing::live_resources().empty());
}

// An object that keeps no descriptor of its own.
struct Plain : kernel::Object {
    const char* type_name() const override { return "plain"; }
};

TEST_F(HandleRequests, AnObjectWithoutADescriptorGivesNoMoreThanItsHandleHolds) {
    HANDLE source = kernel::insert(std::make_shared<Plain>(), 0x3);
    const struct {
        ACCESS_MASK desired;
        Answer answer;
    } cases[] = {
        {0x1, granted(0x1)},
        {0x3, granted(0x3)},
        {0x7, refused(kDenied)},
        {GENERIC_ALL, refused(kDenied)},
        {MAXIMUM_ALLOWED, granted(0x3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desired);
        DWORD error = 0;
        auto copy = copy_of(source, c.desired, false, Through::DuplicateHandle, error);
        EXPECT_EQ(copy ? granted(access_of(*copy)) : refused(error), c.answer);
        if (copy) CloseHandle(*copy);
    }
    CloseHandle(source);
}

// Opening a token is checked as whoever opens it: the calling thread as it acts, or the process
// when a thread's token is opened as self.
class TokenOpening : public ::testing::Test {
protected:
    testing::Machine machine{test::standard_user()};
};

TEST_F(TokenOpening, AnUntrustedClientCannotOpenTheProcessToken) {
    SAFER_LEVEL_HANDLE level = nullptr;
    ASSERT_TRUE(
        SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_UNTRUSTED, SAFER_LEVEL_OPEN, &level, nullptr));
    HANDLE untrusted = nullptr;
    ASSERT_TRUE(SaferComputeTokenFromLevel(level, nullptr, &untrusted, 0, nullptr));
    ASSERT_TRUE(ImpersonateLoggedOnUser(untrusted));
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
    EXPECT_EQ(GetLastError(), kDenied);
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    EXPECT_EQ(GetLastError(), kDenied);
    // Its own token it reaches through RESTRICTED.
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_ALL_ACCESS, FALSE, &token));
    CloseHandle(token);
    ASSERT_TRUE(RevertToSelf());
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
    CloseHandle(token);
    CloseHandle(untrusted);
    SaferCloseLevel(level);
    EXPECT_TRUE(testing::live_resources().empty());
}

TEST_F(TokenOpening, AnotherUsersClientCannotOpenTheProcessToken) {
    auto bob = duplicate(*logon_of("bob"), TokenImpersonation, SecurityImpersonation);
    impersonate(*kernel::current_thread(), bob);
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), kDenied);
    revert(*kernel::current_thread());
}

TEST_F(TokenOpening, AnotherThreadsTokenIsOpenedAsTheCaller) {
    // Another thread impersonates bob; this one runs as alice, the process's user.
    auto other = std::make_shared<kernel::Thread>();
    other->id = kernel::new_client_id();
    impersonate(*other, duplicate(*logon_of("bob"), TokenImpersonation, SecurityImpersonation));
    HANDLE thread = kernel::insert(other, THREAD_ALL_ACCESS);
    const auto alice =
        duplicate(*primary_token(*kernel::current_process()), TokenImpersonation, SecurityIdentification);
    const struct {
        const char* what;
        std::shared_ptr<Token> caller;  // the calling thread's token
        BOOL as_self;
        DWORD error;
    } cases[] = {
        {"as alice, not as bob", nullptr, FALSE, kDenied},
        {"as the process", nullptr, TRUE, kDenied},
        {"as bob himself", duplicate(*logon_of("bob"), TokenImpersonation, SecurityImpersonation), FALSE,
         ERROR_SUCCESS},
        {"as bob, opened as self", duplicate(*logon_of("bob"), TokenImpersonation, SecurityImpersonation),
         TRUE, kDenied},
        {"as alice at identification level", alice, FALSE, ERROR_BAD_IMPERSONATION_LEVEL},
        {"as the process while alice identifies", alice, TRUE, kDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.caller) impersonate(*kernel::current_thread(), c.caller);
        HANDLE token = nullptr;
        const BOOL ok = OpenThreadToken(thread, TOKEN_QUERY, c.as_self, &token);
        EXPECT_EQ(ok ? DWORD{ERROR_SUCCESS} : GetLastError(), c.error);
        if (ok) CloseHandle(token);
        revert(*kernel::current_thread());
    }
    revert(*other);
    CloseHandle(thread);
    EXPECT_TRUE(testing::live_resources().empty());
}

}  // namespace
}  // namespace winsim::token
