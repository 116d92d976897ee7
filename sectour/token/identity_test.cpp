#include "token/identity.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <vector>

#include "tests/support/program_testing.h"
#include "token/local_memory.h"
#include "token/test_support.h"

namespace {

using program_testing::Session;
using program_testing::WithFault;
using token_testing::exampleProfile;
using token_testing::LogicErrorOf;

// The example token with the Administrators group given `attributes`.
std::string ProfileWithAdministrators(const char* attributes) {
    std::string profile(exampleProfile);
    const std::string denyOnly = "{ sid = \"S-1-5-32-544\", attributes = 0x10 }";
    profile.replace(profile.find(denyOnly), denyOnly.size(),
                    std::string("{ sid = \"S-1-5-32-544\", attributes = ") + attributes + " }");
    return profile;
}

std::vector<std::string> NoResources() { return {}; }

TEST(ShowSystemAlias, PrintsTheAliasNotTheSid) {
    Session session(exampleProfile);
    EXPECT_EQ(ShowSystemAlias(), 0);
    EXPECT_EQ(session.console.text(), L"SY");
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

TEST(ShowSystemAlias, ConversionFailureIsRaisedBeforePrinting) {
    Session session(WithFault(exampleProfile, "ConvertStringSidToSidW", 1, ERROR_INVALID_SID));
    EXPECT_EQ(LogicErrorOf([] { ShowSystemAlias(); }), "ConvertStringSidToSid Failed");
    EXPECT_EQ(session.console.text(), L"");
}

TEST(IsCurrentUserAdmin, FollowsTheSystemsMembershipAnswer) {
    struct Case {
        const char* attributes;
        bool expected;
    };
    // Deny-only membership does not count; an enabled group does.
    for (const Case& c : {Case{"0x10", false}, Case{"0x7", true}, Case{"0xF", true}}) {
        SCOPED_TRACE(c.attributes);
        winsim::testing::Machine machine(ProfileWithAdministrators(c.attributes));
        EXPECT_EQ(IsCurrentUserAdmin(), c.expected);
        EXPECT_EQ(winsim::testing::live_resources(), NoResources());
    }
}

TEST(IsCurrentUserAdmin, FailuresReleaseTheSid) {
    struct Case {
        const char* function;
        const char* message;
    };
    const Case cases[] = {
        {"ConvertStringSidToSidW", "Could not create admin SID"},
        {"CheckTokenMembership", "Could not determine if user is an admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        winsim::testing::Machine machine(WithFault(ProfileWithAdministrators("0x7"), c.function, 1));
        EXPECT_EQ(LogicErrorOf([] { IsCurrentUserAdmin(); }), c.message);
        EXPECT_EQ(winsim::testing::live_resources(), NoResources());
    }
}

TEST(GetCurrentUserSidString, GivesTheUsersSidThatConvertsBack) {
    winsim::testing::Machine machine(exampleProfile);
    const std::wstring text = GetCurrentUserSidString();
    EXPECT_EQ(text, L"S-1-5-21-111-222-333-1001");
    ScopedLocal<PSID> sid;
    EXPECT_TRUE(ConvertStringSidToSidW(text.c_str(), sid.out()));
}

TEST(GetCurrentUserSidString, EachFailingCallHasItsMessage) {
    struct Case {
        const char* function;
        int call;
        const char* message;
    };
    const Case cases[] = {
        {"GetUserNameW", 2, "Could not retrieve current username"},
        // A failed sizing call leaves the size at 0, so the filling call fails too.
        {"GetUserNameW", 1, "Could not retrieve current username"},
        {"LookupAccountNameW", 2, "Could not retrieve SID of current user"},
        {"LookupAccountNameW", 1, "Could not retrieve SID of current user"},
        {"ConvertSidToStringSidW", 1, "Could not obtain textual form of SID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " call " << c.call);
        winsim::testing::Machine machine(WithFault(exampleProfile, c.function, c.call));
        EXPECT_EQ(LogicErrorOf([] { GetCurrentUserSidString(); }), c.message);
        EXPECT_EQ(winsim::testing::live_resources(), NoResources());
    }
}

// Prints the account of the SID given as text.
std::wstring PrintedAccount(LPCWSTR sidText) {
    ScopedLocal<PSID> sid;
    EXPECT_TRUE(ConvertStringSidToSidW(sidText, sid.out()));
    program_testing::ConsoleCapture console;
    PrintAccount(sid.get());
    return console.text();
}

TEST(PrintAccount, PrintsDomainNameAndSid) {
    struct Case {
        LPCWSTR sid;
        LPCWSTR expected;
    };
    const Case cases[] = {
        {L"S-1-5-21-111-222-333-1001", L"WORKSTATION\\user (S-1-5-21-111-222-333-1001)"},
        {L"S-1-5-32-544", L"BUILTIN\\Administrators (S-1-5-32-544)"},
        {L"S-1-5-18", L"NT AUTHORITY\\SYSTEM (S-1-5-18)"},
        {L"S-1-1-0", L"\\Everyone (S-1-1-0)"},  // no domain name: the backslash leads
        {L"S-1-5-5-0-776", L""},                // a logon SID has no account name
        {L"S-1-5-21-111-222-333-4242", L""},    // nor has an unknown account
    };
    winsim::testing::Machine machine(exampleProfile);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sid);
        EXPECT_EQ(PrintedAccount(c.sid), c.expected);
    }
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

TEST(PrintAccount, WithoutSidStringPrintsTheNameOnly) {
    winsim::testing::Machine machine(WithFault(exampleProfile, "ConvertSidToStringSidW", 1));
    EXPECT_EQ(PrintedAccount(L"S-1-5-32-544"), L"BUILTIN\\Administrators");
}

}  // namespace
