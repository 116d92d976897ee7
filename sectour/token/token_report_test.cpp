#include "token/token_report.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/program_testing.h"
#include "token/attribute_words.h"
#include "token/test_support.h"

namespace {

using program_testing::ConsoleCapture;
using program_testing::Session;
using program_testing::WithFault;
using token_testing::exampleProfile;
using token_testing::LogicErrorOf;

constexpr std::wstring_view exampleUser = L"[User] = WORKSTATION\\user (S-1-5-21-111-222-333-1001)";
constexpr std::wstring_view exampleBody =
    L"\r\nAuthentication ID:0776"
    L"\r\nGroups"
    L"\r\n[Group 0] WORKSTATION\\None (S-1-5-21-111-222-333-513), default, mandatory"
    L"\r\n[Group 1] \\Everyone (S-1-1-0), default, mandatory"
    L"\r\n[Group 2] BUILTIN\\Administrators (S-1-5-32-544), deny"
    L"\r\n[Group 3] , default, mandatory"
    L"\r\n\r\nRestricted Sids"
    L"\r\n\r\nPrivileges\r\n"
    L"\t\tSeShutdownPrivilege\r\n"
    L"default enabled, \t\tSeChangeNotifyPrivilege\r\n";

std::wstring Joined(std::wstring_view a, std::wstring_view b) { return std::wstring(a) + std::wstring(b); }

std::wstring ReportOf(const std::string& profile) {
    Session session(profile);
    PrintTokenReport();
    EXPECT_EQ(winsim::testing::live_resources(), std::vector<std::string>{});
    return session.console.text();
}

TEST(PrintTokenReport, PrintsTheWholeToken) {
    EXPECT_EQ(ReportOf(std::string(exampleProfile)), Joined(exampleUser, exampleBody));
}

TEST(PrintTokenReport, RestrictedSidsNumberFromZeroAndNoPrivilegesEndsAfterHeading) {
    const std::string profile = R"(
computer = "WORKSTATION"
domain_sid = "S-1-5-21-111-222-333"
[[account]]
name = "user"
rid = 1001
type = "user"
[logon]
user = "user"
authentication_id = [-2, 4294967295]
groups = [{ sid = "S-1-1-0", attributes = 0x4 }, { sid = "S-1-5-32-544", attributes = 0x2000000F }]
restricted_sids = [{ sid = "S-1-5-12", attributes = 0x7 }, { sid = "S-1-1-0", attributes = 0x0 }]
)";
    EXPECT_EQ(ReportOf(profile),
              L"[User] = WORKSTATION\\user (S-1-5-21-111-222-333-1001)"
              L"\r\nAuthentication ID:-24294967295"  // signed high part, unsigned low part
              L"\r\nGroups"
              L"\r\n[Group 0] \\Everyone (S-1-1-0)"  // enabled alone prints no word
              L"\r\n[Group 1] BUILTIN\\Administrators (S-1-5-32-544), owner, default, domain-local, mandatory"
              L"\r\n\r\nRestricted Sids"
              L"\r\n[SID 0] NT AUTHORITY\\RESTRICTED (S-1-5-12), default, mandatory"
              L"\r\n[SID 1] \\Everyone (S-1-1-0)"
              L"\r\n\r\nPrivileges\r\n");
}

TEST(PrintTokenReport, NoTokenRaisesBeforePrinting) {
    Session session(WithFault(exampleProfile, "OpenProcessToken", 0));
    EXPECT_EQ(LogicErrorOf([] { PrintTokenReport(); }), "Error opening access token");
    EXPECT_EQ(session.console.text(), L"");
}

TEST(PrintTokenReport, FailedLookupsLeaveTheirPlacesEmpty) {
    struct Case {
        const char* what;
        std::string profile;
        std::wstring expected;
    };
    // GetTokenInformation: 1 and 2 size and fill the user, 3 and 4 the groups and privileges.
    // LookupAccountSidW: 1 and 2 for the user, then two per group.
    const std::wstring body(exampleBody);
    const Case cases[] = {
        {"user record", WithFault(exampleProfile, "GetTokenInformation", 2), Joined(L"[User] = ", body)},
        {"user sizing", WithFault(exampleProfile, "GetTokenInformation", 1), Joined(L"[User] = ", body)},
        {"group name", WithFault(exampleProfile, "LookupAccountSidW", 4),
         Joined(exampleUser,
                std::wstring(body).replace(
                    body.find(L"WORKSTATION\\None"),
                    std::wstring_view(L"WORKSTATION\\None (S-1-5-21-111-222-333-513)").size(), L""))},
        {"privilege name", WithFault(exampleProfile, "LookupPrivilegeNameW", 2),
         Joined(exampleUser,
                std::wstring(body).replace(body.find(L"SeShutdownPrivilege"),
                                           std::wstring_view(L"SeShutdownPrivilege").size(), L""))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReportOf(c.profile), c.expected);
    }
}

TEST(PrintTokenReport, UnreadableGroupsAndPrivilegesEndTheReportAfterTheUser) {
    // Whether the record's sizing or its filling fails, no counts are read from the buffer.
    for (int call : {3, 4}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(ReportOf(WithFault(exampleProfile, "GetTokenInformation", call)),
                  std::wstring(exampleUser));
    }
}

TEST(PrintTokenUser, PrintsTheUserOrNothing) {
    struct Case {
        std::string profile;
        LPCWSTR expected;
    };
    const Case cases[] = {
        {std::string(exampleProfile), L"WORKSTATION\\user (S-1-5-21-111-222-333-1001)"},
        {WithFault(exampleProfile, "GetTokenInformation", 2), L""},
    };
    for (const Case& c : cases) {
        winsim::testing::Machine machine(c.profile);
        HANDLE token = NULL;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        {
            ConsoleCapture console;
            PrintTokenUser(token);
            EXPECT_EQ(console.text(), c.expected);
        }
        // Borrowed: still open for the caller.
        EXPECT_TRUE(CloseHandle(token));
    }
}

TEST(AttributeWords, GroupWordsInTableOrder) {
    struct Case {
        DWORD attributes;
        LPCWSTR expected;
    };
    const Case cases[] = {
        {0, L""},
        {SE_GROUP_ENABLED | SE_GROUP_LOGON_ID | SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED, L""},
        {SE_GROUP_OWNER, L", owner"},
        {SE_GROUP_ENABLED_BY_DEFAULT, L", default"},
        {SE_GROUP_RESOURCE, L", domain-local"},
        {SE_GROUP_MANDATORY, L", mandatory"},
        {SE_GROUP_USE_FOR_DENY_ONLY, L", deny"},
        {0xFFFFFFFF, L", owner, default, domain-local, mandatory, deny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ConsoleCapture console;
        PrintGroupAttributes(c.attributes);
        EXPECT_EQ(console.text(), c.expected);
    }
}

TEST(AttributeWords, PrivilegeWordsInTableOrder) {
    struct Case {
        DWORD attributes;
        LPCWSTR expected;
    };
    const Case cases[] = {
        {0, L""},
        {SE_PRIVILEGE_ENABLED_BY_DEFAULT, L"default "},
        {SE_PRIVILEGE_ENABLED, L"enabled, "},
        {SE_PRIVILEGE_REMOVED, L"removed, "},
        {SE_PRIVILEGE_USED_FOR_ACCESS, L"used for access, "},
        {0xFFFFFFFF, L"default enabled, removed, used for access, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ConsoleCapture console;
        PrintPrivilegeAttributes(c.attributes);
        EXPECT_EQ(console.text(), c.expected);
    }
}

}  // namespace
