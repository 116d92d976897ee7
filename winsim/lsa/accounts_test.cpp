#include "winsim/lsa/accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

namespace winsim::lsa {
namespace {

using security::Sid;

struct Workstation {
    std::wstring computer = L"WORKSTATION";
    std::vector<LocalAccount> accounts = {
        {.name = L"user", .rid = 1001, .member_of = {L"Users"}},
        {.name = L"Helpers", .rid = 1002, .is_group = true},
    };
};

Workstation workstation() { return {}; }

AccountDatabase database_of(const Workstation& w) {
    return AccountDatabase(w.computer, Sid(5, {21, 111, 222, 333}), w.accounts);
}

void configure(const Workstation& w) { install(database_of(w)); }

class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override { configure(workstation()); }
};

struct Known {
    const wchar_t* sid;
    const wchar_t* domain;
    const wchar_t* name;
    SID_NAME_USE use;
};

const Known kKnown[] = {
    {L"S-1-5-18", L"NT AUTHORITY", L"SYSTEM", SidTypeWellKnownGroup},
    {L"S-1-5-19", L"NT AUTHORITY", L"LOCAL SERVICE", SidTypeWellKnownGroup},
    {L"S-1-5-20", L"NT AUTHORITY", L"NETWORK SERVICE", SidTypeWellKnownGroup},
    {L"S-1-5-4", L"NT AUTHORITY", L"INTERACTIVE", SidTypeWellKnownGroup},
    {L"S-1-5-2", L"NT AUTHORITY", L"NETWORK", SidTypeWellKnownGroup},
    {L"S-1-5-3", L"NT AUTHORITY", L"BATCH", SidTypeWellKnownGroup},
    {L"S-1-5-6", L"NT AUTHORITY", L"SERVICE", SidTypeWellKnownGroup},
    {L"S-1-5-7", L"NT AUTHORITY", L"ANONYMOUS LOGON", SidTypeWellKnownGroup},
    {L"S-1-5-10", L"NT AUTHORITY", L"SELF", SidTypeWellKnownGroup},
    {L"S-1-5-11", L"NT AUTHORITY", L"Authenticated Users", SidTypeWellKnownGroup},
    {L"S-1-5-12", L"NT AUTHORITY", L"RESTRICTED", SidTypeWellKnownGroup},
    {L"S-1-5-15", L"NT AUTHORITY", L"This Organization", SidTypeWellKnownGroup},
    {L"S-1-5-64-10", L"NT AUTHORITY", L"NTLM Authentication", SidTypeWellKnownGroup},
    {L"S-1-5-64-14", L"NT AUTHORITY", L"SChannel Authentication", SidTypeWellKnownGroup},
    {L"S-1-5-64-21", L"NT AUTHORITY", L"Digest Authentication", SidTypeWellKnownGroup},
    {L"S-1-5-1", L"NT AUTHORITY", L"DIALUP", SidTypeWellKnownGroup},
    {L"S-1-5-8", L"NT AUTHORITY", L"PROXY", SidTypeWellKnownGroup},
    {L"S-1-5-9", L"NT AUTHORITY", L"ENTERPRISE DOMAIN CONTROLLERS", SidTypeWellKnownGroup},
    {L"S-1-5-13", L"NT AUTHORITY", L"TERMINAL SERVER USER", SidTypeWellKnownGroup},
    {L"S-1-5-14", L"NT AUTHORITY", L"REMOTE INTERACTIVE LOGON", SidTypeWellKnownGroup},
    {L"S-1-5-17", L"NT AUTHORITY", L"IUSR", SidTypeWellKnownGroup},
    {L"S-1-5-33", L"NT AUTHORITY", L"WRITE RESTRICTED", SidTypeWellKnownGroup},
    {L"S-1-5-113", L"NT AUTHORITY", L"Local account", SidTypeWellKnownGroup},
    {L"S-1-5-114", L"NT AUTHORITY", L"Local account and member of Administrators group",
     SidTypeWellKnownGroup},
    {L"S-1-5-1000", L"NT AUTHORITY", L"Other Organization", SidTypeWellKnownGroup},
    {L"S-1-5-80-0", L"NT SERVICE", L"ALL SERVICES", SidTypeWellKnownGroup},
    {L"S-1-5-65-1", L"NT AUTHORITY", L"This Organization Certificate", SidTypeWellKnownGroup},
    {L"S-1-5-84-0-0-0-0-0", L"NT AUTHORITY", L"USER MODE DRIVERS", SidTypeWellKnownGroup},
    {L"S-1-18-1", L"", L"Authentication authority asserted identity", SidTypeWellKnownGroup},
    {L"S-1-18-2", L"", L"Service asserted identity", SidTypeWellKnownGroup},
    {L"S-1-5-32-583", L"BUILTIN", L"Device Owners", SidTypeAlias},
    {L"S-1-15-2-1", L"APPLICATION PACKAGE AUTHORITY", L"ALL APPLICATION PACKAGES", SidTypeWellKnownGroup},
    {L"S-1-15-2-2", L"APPLICATION PACKAGE AUTHORITY", L"ALL RESTRICTED APPLICATION PACKAGES",
     SidTypeWellKnownGroup},
    {L"S-1-0-0", L"", L"NULL SID", SidTypeWellKnownGroup},
    {L"S-1-3-2", L"", L"CREATOR OWNER SERVER", SidTypeWellKnownGroup},
    {L"S-1-3-3", L"", L"CREATOR GROUP SERVER", SidTypeWellKnownGroup},
    {L"S-1-16-20480", L"Mandatory Label", L"Protected Process Mandatory Level", SidTypeLabel},
    {L"S-1-5-32-548", L"BUILTIN", L"Account Operators", SidTypeAlias},
    {L"S-1-5-32-549", L"BUILTIN", L"Server Operators", SidTypeAlias},
    {L"S-1-5-32-550", L"BUILTIN", L"Print Operators", SidTypeAlias},
    {L"S-1-5-32-552", L"BUILTIN", L"Replicator", SidTypeAlias},
    {L"S-1-5-32-556", L"BUILTIN", L"Network Configuration Operators", SidTypeAlias},
    {L"S-1-5-32-558", L"BUILTIN", L"Performance Monitor Users", SidTypeAlias},
    {L"S-1-5-32-559", L"BUILTIN", L"Performance Log Users", SidTypeAlias},
    {L"S-1-5-32-562", L"BUILTIN", L"Distributed COM Users", SidTypeAlias},
    {L"S-1-5-32-568", L"BUILTIN", L"IIS_IUSRS", SidTypeAlias},
    {L"S-1-5-32-569", L"BUILTIN", L"Cryptographic Operators", SidTypeAlias},
    {L"S-1-5-32-573", L"BUILTIN", L"Event Log Readers", SidTypeAlias},
    {L"S-1-5-32-578", L"BUILTIN", L"Hyper-V Administrators", SidTypeAlias},
    {L"S-1-5-32-579", L"BUILTIN", L"Access Control Assistance Operators", SidTypeAlias},
    {L"S-1-5-32-580", L"BUILTIN", L"Remote Management Users", SidTypeAlias},
    {L"S-1-5-32-544", L"BUILTIN", L"Administrators", SidTypeAlias},
    {L"S-1-5-32-545", L"BUILTIN", L"Users", SidTypeAlias},
    {L"S-1-5-32-546", L"BUILTIN", L"Guests", SidTypeAlias},
    {L"S-1-5-32-547", L"BUILTIN", L"Power Users", SidTypeAlias},
    {L"S-1-5-32-551", L"BUILTIN", L"Backup Operators", SidTypeAlias},
    {L"S-1-5-32-555", L"BUILTIN", L"Remote Desktop Users", SidTypeAlias},
    {L"S-1-1-0", L"", L"Everyone", SidTypeWellKnownGroup},
    {L"S-1-2-0", L"", L"LOCAL", SidTypeWellKnownGroup},
    {L"S-1-2-1", L"", L"CONSOLE LOGON", SidTypeWellKnownGroup},
    {L"S-1-3-0", L"", L"CREATOR OWNER", SidTypeWellKnownGroup},
    {L"S-1-3-1", L"", L"CREATOR GROUP", SidTypeWellKnownGroup},
    {L"S-1-3-4", L"", L"OWNER RIGHTS", SidTypeWellKnownGroup},
    {L"S-1-16-0", L"Mandatory Label", L"Untrusted Mandatory Level", SidTypeLabel},
    {L"S-1-16-4096", L"Mandatory Label", L"Low Mandatory Level", SidTypeLabel},
    {L"S-1-16-8192", L"Mandatory Label", L"Medium Mandatory Level", SidTypeLabel},
    {L"S-1-16-8448", L"Mandatory Label", L"Medium Plus Mandatory Level", SidTypeLabel},
    {L"S-1-16-12288", L"Mandatory Label", L"High Mandatory Level", SidTypeLabel},
    {L"S-1-16-16384", L"Mandatory Label", L"System Mandatory Level", SidTypeLabel},
    {L"S-1-5-21-111-222-333", L"WORKSTATION", L"WORKSTATION", SidTypeDomain},
    {L"S-1-5-21-111-222-333-513", L"WORKSTATION", L"None", SidTypeGroup},
    {L"S-1-5-21-111-222-333-500", L"WORKSTATION", L"Administrator", SidTypeUser},
    {L"S-1-5-21-111-222-333-501", L"WORKSTATION", L"Guest", SidTypeUser},
    {L"S-1-5-21-111-222-333-1001", L"WORKSTATION", L"user", SidTypeUser},
    {L"S-1-5-21-111-222-333-1002", L"WORKSTATION", L"Helpers", SidTypeAlias},
};

TEST_F(AccountsTest, EveryKnownAccountLooksUpBothWays) {
    for (const auto& k : kKnown) {
        SCOPED_TRACE(k.sid);
        const auto by_name = lookup_name(std::wstring(k.domain) + L"\\" + k.name);
        ASSERT_TRUE(by_name);
        EXPECT_EQ(by_name->sid.str(), k.sid);
        EXPECT_EQ(by_name->use, k.use);
        const auto by_sid = lookup_sid(by_name->sid);
        ASSERT_TRUE(by_sid);
        EXPECT_EQ(by_sid->name, k.name);
        EXPECT_EQ(by_sid->domain, k.domain);
        EXPECT_EQ(by_sid->use, k.use);
    }
}

TEST_F(AccountsTest, NamesResolveBareQualifiedAndInAnyCase) {
    const struct {
        const wchar_t* name;
        const wchar_t* sid;  // nullptr: no account
    } cases[] = {
        {L"user", L"S-1-5-21-111-222-333-1001"},
        {L"USER", L"S-1-5-21-111-222-333-1001"},
        {L"workstation\\User", L"S-1-5-21-111-222-333-1001"},
        {L"SYSTEM", L"S-1-5-18"},
        {L"nt authority\\system", L"S-1-5-18"},
        {L"everyone", L"S-1-1-0"},
        {L"Administrators", L"S-1-5-32-544"},
        {L"WORKSTATION", L"S-1-5-21-111-222-333"},
        {L"None", L"S-1-5-21-111-222-333-513"},
        {L"BUILTIN\\user", nullptr},  // right name, wrong domain
        {L"OTHER\\user", nullptr},
        {L"nobody", nullptr},
        {L"", nullptr},
        {L"WORKSTATION\\", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto account = lookup_name(c.name);
        if (!c.sid) {
            EXPECT_FALSE(account);
            continue;
        }
        ASSERT_TRUE(account);
        EXPECT_EQ(account->sid.str(), c.sid);
    }
}

TEST_F(AccountsTest, LogonAndUnknownSidsHaveNoName) {
    EXPECT_FALSE(lookup_sid(security::well_known::logon_session(0, 0x3e8d1)));
    EXPECT_FALSE(lookup_sid(Sid(5, {21, 111, 222, 333, 4242})));
    EXPECT_FALSE(lookup_sid(Sid(5, {21, 9, 9, 9, 1001})));  // another domain's user
}

TEST_F(AccountsTest, ProfileAccountReplacesBuiltinOfSameRid) {
    auto profile = workstation();
    profile.accounts.push_back({.name = L"root", .rid = 500});
    configure(profile);
    EXPECT_EQ(lookup_sid(Sid(5, {21, 111, 222, 333, 500}))->name, L"root");
    EXPECT_FALSE(lookup_name(L"Administrator"));
}

TEST_F(AccountsTest, ReconfiguringForgetsTheOldMachine) {
    auto profile = workstation();
    profile.computer = L"OTHERBOX";
    profile.accounts.clear();
    configure(profile);
    EXPECT_FALSE(lookup_name(L"user"));
    EXPECT_FALSE(lookup_name(L"WORKSTATION\\None"));
    EXPECT_EQ(lookup_name(L"None")->domain, L"OTHERBOX");
    EXPECT_EQ(computer_name(), L"OTHERBOX");
}

TEST_F(AccountsTest, ADatabaseNotInstalledLeavesTheMachinesAlone) {
    auto other = workstation();
    other.computer = L"OTHERBOX";
    other.accounts = {{.name = L"carol", .rid = 1005}};
    const AccountDatabase candidate = database_of(other);
    EXPECT_EQ(candidate.lookup_name(L"carol")->domain, L"OTHERBOX");
    EXPECT_FALSE(lookup_name(L"carol"));
    EXPECT_EQ(computer_name(), L"WORKSTATION");
}

TEST_F(AccountsTest, MembershipsOfLocalUsers) {
    EXPECT_EQ(member_of(*lookup_name(L"user")), std::vector<std::wstring>{L"Users"});
    EXPECT_EQ(member_of(*lookup_name(L"Administrator")), std::vector<std::wstring>{L"Administrators"});
    EXPECT_EQ(member_of(*lookup_name(L"Guest")), std::vector<std::wstring>{L"Guests"});
}

TEST_F(AccountsTest, LocalSystemNames) {
    EXPECT_TRUE(is_local_system(nullptr));
    EXPECT_TRUE(is_local_system(L""));
    EXPECT_TRUE(is_local_system(L"workstation"));
    EXPECT_TRUE(is_local_system(L"\\\\WORKSTATION"));
    EXPECT_FALSE(is_local_system(L"\\\\SERVER"));
}

std::vector<std::wstring> names_of(const std::vector<ListedAccount>& listed) {
    std::vector<std::wstring> names;
    for (const auto& a : listed) names.push_back(a.account.name);
    return names;
}

// The computer's lists: a local account replaces a built-in one of its name or RID, users
// and the computer's groups come by RID, the built-in groups first.
// Every reader shares the installed database; one still held answers as it did after a new
// one is installed.
TEST_F(AccountsTest, ReadersShareTheDatabaseAndKeepItAcrossAnInstall) {
    const auto held = installed_accounts();
    EXPECT_EQ(installed_accounts().get(), held.get());
    Workstation other;
    other.computer = L"OTHER";
    other.accounts = {{.name = L"bob", .rid = 1001}};
    configure(other);
    EXPECT_NE(installed_accounts().get(), held.get());
    EXPECT_EQ(held->computer(), L"WORKSTATION");
    EXPECT_EQ(held->lookup_name(L"user")->sid, Sid(5, {21, 111, 222, 333, 1001}));
    EXPECT_EQ(held->member_of(*held->lookup_name(L"USER")), std::vector<std::wstring>{L"Users"});
    EXPECT_EQ(lookup_sid(Sid(5, {21, 111, 222, 333, 1001}))->name, L"bob");
    EXPECT_EQ(member_of(*lookup_name(L"bob")), std::vector<std::wstring>{});
}

TEST(AccountLists, ListingsFindAccountsByNameAndSidInListOrder) {
    const Sid a(5, {21, 1, 2, 3, 1001}), b(5, {21, 1, 2, 3, 1002});
    const AccountListing listing({{{b, L"D", L"Bob"}}, {{a, L"D", L"x"}}, {{b, L"D", L"bOB"}}, {{a, L"D", L"ab"}}});
    EXPECT_EQ(listing.named(L"BOB"), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(listing.named(L"X"), std::vector<std::size_t>{1});
    EXPECT_EQ(listing.named(L"bo"), std::vector<std::size_t>{});
    EXPECT_EQ(listing.named(L""), std::vector<std::size_t>{});
    EXPECT_EQ(listing.with_sid(b), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(listing.with_sid(a), (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(listing.with_sid(Sid(5, {21, 1, 2, 3})), std::vector<std::size_t>{});
    EXPECT_EQ(AccountListing().named(L"Bob"), std::vector<std::size_t>{});
}

TEST(AccountLists, UsersByRidWithLocalOnesReplacingBuiltIns) {
    const AccountDatabase db(L"PC", Sid(5, {21, 1, 2, 3}),
                             {{.name = L"zed", .rid = 1003, .full_name = L"Zed Z"},
                              {.name = L"admin", .rid = 500},
                              {.name = L"Team", .rid = 1002, .is_group = true},
                              {.name = L"GUEST", .rid = 1000},
                              {.name = L"Crew", .rid = 1001, .is_group = true}});
    const auto users = db.users();
    EXPECT_EQ(names_of(users), (std::vector<std::wstring>{L"admin", L"GUEST", L"zed"}));
    EXPECT_EQ(users[0].account.sid, Sid(5, {21, 1, 2, 3, 500}));
    EXPECT_FALSE(users[0].disabled);
    EXPECT_EQ(users[2].full_name, L"Zed Z");
    EXPECT_EQ(users[2].account.domain, L"PC");
    EXPECT_EQ(names_of(db.groups()), (std::vector<std::wstring>{L"Administrators", L"Users", L"Guests",
                                                                L"Power Users", L"Backup Operators",
                                                                L"Remote Desktop Users", L"Crew", L"Team"}));
    EXPECT_EQ(db.groups().back().account.use, SidTypeAlias);
}

TEST(AccountLists, BuiltInUsersAreDisabledAndDescribed) {
    const auto users = database_of(workstation()).users();
    ASSERT_EQ(names_of(users), (std::vector<std::wstring>{L"Administrator", L"Guest", L"user"}));
    EXPECT_TRUE(users[0].disabled && users[1].disabled);
    EXPECT_EQ(users[0].description, L"Built-in account for administering the computer/domain");
    EXPECT_EQ(users[2].description, L"");
    EXPECT_FALSE(users[2].disabled);
    EXPECT_EQ(database_of(workstation()).groups()[0].account.sid, Sid(5, {32, 544}));
}

// Many accounts, listed out of RID order and then in order (the tail the index sorts apart),
// each found by SID and by name in another case, and listed by RID.
TEST(AccountLists, ManyAccountsInAnyOrderAreFoundByNameAndSid) {
    std::vector<LocalAccount> local;
    for (uint32_t i = 0; i < 600; ++i) {
        const uint32_t rid = i < 400 ? 1000 + (i * 7919) % 400 : 1000 + i;
        local.push_back({.name = L"Name" + std::to_wstring(rid), .rid = rid, .is_group = rid % 3 == 0});
    }
    const Sid domain(5, {21, 1, 2, 3});
    const AccountDatabase db(L"PC", domain, local);
    for (const LocalAccount& entry : local) {
        const auto by_sid = db.lookup_sid(domain.with_rid(entry.rid));
        ASSERT_TRUE(by_sid) << entry.rid;
        EXPECT_EQ(by_sid->name, entry.name);
        std::wstring upper = entry.name;
        for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        const auto by_name = db.lookup_name(L"pc\\" + upper);
        ASSERT_TRUE(by_name) << entry.rid;
        EXPECT_EQ(by_name->sid, domain.with_rid(entry.rid));
        const auto& listing = entry.is_group ? db.group_listing() : db.user_listing();
        ASSERT_EQ(listing.named(upper).size(), 1u) << entry.rid;
        EXPECT_EQ(listing.accounts()[listing.named(upper)[0]].account.sid, by_name->sid);
    }
    EXPECT_FALSE(db.lookup_name(L"Name999"));
    EXPECT_FALSE(db.lookup_sid(domain.with_rid(1600)));
    const auto& users = db.users();
    EXPECT_TRUE(std::is_sorted(users.begin(), users.end(),
                               [](const auto& a, const auto& b) { return a.account.sid < b.account.sid; }));
}

}  // namespace
}  // namespace winsim::lsa
