#include "winsim/token/logon.h"

#include "winsim/lsa/accounts.h"
#include "winsim/lsa/privileges.h"
#include "winsim/machine/profile_inputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace winsim::token {
namespace {

struct Entry {
    std::wstring text;  // a SID string or a privilege name
    DWORD attributes;
    friend bool operator==(const Entry&, const Entry&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Entry& e) {
        return os << std::string(e.text.begin(), e.text.end()) << " 0x" << std::hex << e.attributes;
    }
};

std::vector<Entry> sids(const std::vector<SidAndAttributes>& list) {
    std::vector<Entry> out;
    for (const auto& s : list) out.push_back({s.sid.str(), s.attributes});
    return out;
}

std::vector<Entry> privileges(const std::vector<Privilege>& list) {
    std::vector<Entry> out;
    for (const auto& p : list) out.push_back({std::wstring(*lsa::privilege_name(p.luid)), p.attributes});
    return out;
}

machine::Profile profile(std::string user, std::vector<std::string> member_of, bool elevated) {
    machine::Profile p;
    p.computer = "WORKSTATION";
    p.domain_sid = security::Sid(5, {21, 111, 222, 333});
    std::vector<machine::GroupName> groups;
    for (auto& name : member_of) groups.push_back({std::move(name)});
    p.accounts = {
        {.name = "alice", .rid = 1001, .member_of = std::move(groups)},
        {.name = "Helpers", .rid = 1010, .is_group = true},
    };
    p.logon.user = std::move(user);
    p.logon.elevated = elevated;
    p.logon.authentication_id = LUID{776, 0};
    return p;
}

LUID luid(const wchar_t* privilege) { return *lsa::privilege_value(privilege); }

const std::wstring kDomain = L"S-1-5-21-111-222-333";
const std::wstring kUser = kDomain + L"-1001";
const std::wstring kNone = kDomain + L"-513";

// `local_admin`: the attributes of S-1-5-114, or none for a token without it.
std::vector<Entry> interactive_groups(std::vector<Entry> memberships, const wchar_t* label,
                                      std::optional<DWORD> local_admin = std::nullopt) {
    std::vector<Entry> groups = {{kNone, 0x7}, {L"S-1-1-0", 0x7}};
    if (local_admin) groups.push_back({L"S-1-5-114", *local_admin});
    groups.insert(groups.end(), memberships.begin(), memberships.end());
    const std::vector<Entry> rest = {
        {L"S-1-5-4", 0x7},  {L"S-1-2-1", 0x7},     {L"S-1-5-11", 0x7},
        {L"S-1-5-15", 0x7}, {L"S-1-5-113", 0x7},   {L"S-1-5-5-0-776", 0xC0000007},
        {L"S-1-2-0", 0x7},  {L"S-1-5-64-10", 0x7}, {label, 0x60},
    };
    groups.insert(groups.end(), rest.begin(), rest.end());
    return groups;
}

const std::vector<Entry> kStandardPrivileges = {
    {L"SeShutdownPrivilege", 0},           {L"SeChangeNotifyPrivilege", 3}, {L"SeUndockPrivilege", 0},
    {L"SeIncreaseWorkingSetPrivilege", 0}, {L"SeTimeZonePrivilege", 0},
};

const std::vector<Entry> kAdministratorPrivileges = {
    {L"SeIncreaseQuotaPrivilege", 0},
    {L"SeSecurityPrivilege", 0},
    {L"SeTakeOwnershipPrivilege", 0},
    {L"SeLoadDriverPrivilege", 0},
    {L"SeSystemProfilePrivilege", 0},
    {L"SeSystemtimePrivilege", 0},
    {L"SeProfileSingleProcessPrivilege", 0},
    {L"SeIncreaseBasePriorityPrivilege", 0},
    {L"SeCreatePagefilePrivilege", 0},
    {L"SeBackupPrivilege", 0},
    {L"SeRestorePrivilege", 0},
    {L"SeShutdownPrivilege", 0},
    {L"SeDebugPrivilege", 0},
    {L"SeSystemEnvironmentPrivilege", 0},
    {L"SeChangeNotifyPrivilege", 3},
    {L"SeRemoteShutdownPrivilege", 0},
    {L"SeUndockPrivilege", 0},
    {L"SeManageVolumePrivilege", 0},
    {L"SeImpersonatePrivilege", 3},
    {L"SeCreateGlobalPrivilege", 3},
    {L"SeIncreaseWorkingSetPrivilege", 0},
    {L"SeTimeZonePrivilege", 0},
    {L"SeCreateSymbolicLinkPrivilege", 0},
    {L"SeDelegateSessionUserImpersonatePrivilege", 0},
};

const std::vector<Entry> kSystemPrivileges = {
    {L"SeCreateTokenPrivilege", 0},
    {L"SeAssignPrimaryTokenPrivilege", 0},
    {L"SeLockMemoryPrivilege", 3},
    {L"SeIncreaseQuotaPrivilege", 0},
    {L"SeTcbPrivilege", 3},
    {L"SeSecurityPrivilege", 0},
    {L"SeTakeOwnershipPrivilege", 0},
    {L"SeLoadDriverPrivilege", 0},
    {L"SeSystemProfilePrivilege", 3},
    {L"SeSystemtimePrivilege", 0},
    {L"SeProfileSingleProcessPrivilege", 3},
    {L"SeIncreaseBasePriorityPrivilege", 3},
    {L"SeCreatePagefilePrivilege", 3},
    {L"SeCreatePermanentPrivilege", 3},
    {L"SeBackupPrivilege", 0},
    {L"SeRestorePrivilege", 0},
    {L"SeShutdownPrivilege", 0},
    {L"SeDebugPrivilege", 3},
    {L"SeAuditPrivilege", 3},
    {L"SeSystemEnvironmentPrivilege", 0},
    {L"SeChangeNotifyPrivilege", 3},
    {L"SeUndockPrivilege", 0},
    {L"SeManageVolumePrivilege", 0},
    {L"SeImpersonatePrivilege", 3},
    {L"SeCreateGlobalPrivilege", 3},
    {L"SeTrustedCredManAccessPrivilege", 0},
    {L"SeRelabelPrivilege", 0},
    {L"SeIncreaseWorkingSetPrivilege", 3},
    {L"SeTimeZonePrivilege", 3},
    {L"SeCreateSymbolicLinkPrivilege", 3},
    {L"SeDelegateSessionUserImpersonatePrivilege", 3},
};

struct Case {
    const char* name;
    machine::Profile profile;
    std::wstring user;
    std::vector<Entry> groups;
    std::vector<Entry> privileges;
    std::vector<Entry> restricted;
    std::wstring owner;
    std::wstring primary_group;
    LUID authentication_id;
    TOKEN_ELEVATION_TYPE elevation_type;
    bool elevated;
};

machine::Profile literal_profile() {
    auto p = profile("alice", {}, false);
    p.logon.literal = true;
    p.logon.groups = {{security::Sid(5, {32, 545}), 0x7}, {security::Sid(1, {0}), 0x7},
                      {security::Sid(16, {4096}), 0x60}};
    p.logon.privileges = {{luid(L"SeTimeZonePrivilege"), 0}, {luid(L"SeChangeNotifyPrivilege"), 3}};
    p.logon.restricted_sids = {{security::Sid(5, {12}), 0x7}};
    p.logon.authentication_id.reset();
    return p;
}

std::vector<Case> cases() {
    auto system = profile("SYSTEM", {}, true);
    system.logon.authentication_id = LUID{776, 0};  // ignored for LocalSystem
    return {
        {"standard, Remote Desktop Users not being filtered",
         profile("alice", {"Users", "Helpers", "Remote Desktop Users"}, true),
         kUser,
         interactive_groups({{L"S-1-5-32-545", 0x7}, {L"S-1-5-32-555", 0x7}, {kDomain + L"-1010", 0x7}},
                            L"S-1-16-8192"),
         kStandardPrivileges,
         {},
         kUser,
         kNone,
         {776, 0},
         TokenElevationTypeDefault,
         false},
        {"filtered",
         profile("alice", {"Users", "Administrators"}, false),
         kUser,
         interactive_groups({{L"S-1-5-32-544", 0x10}, {L"S-1-5-32-545", 0x7}}, L"S-1-16-8192", 0x10),
         kStandardPrivileges,
         {},
         kUser,
         kNone,
         {776, 0},
         TokenElevationTypeLimited,
         false},
        {"elevated",
         profile("alice", {"Administrators", "Users"}, true),
         kUser,
         interactive_groups({{L"S-1-5-32-544", 0xF}, {L"S-1-5-32-545", 0x7}}, L"S-1-16-12288", 0x7),
         kAdministratorPrivileges,
         {},
         L"S-1-5-32-544",
         kNone,
         {776, 0},
         TokenElevationTypeFull,
         true},
        {"filtered Power User",
         profile("alice", {"Power Users", "Users"}, false),
         kUser,
         interactive_groups({{L"S-1-5-32-545", 0x7}, {L"S-1-5-32-547", 0x10}}, L"S-1-16-8192"),
         kStandardPrivileges,
         {},
         kUser,
         kNone,
         {776, 0},
         TokenElevationTypeLimited,
         false},
        {"filtered operator of several kinds",
         profile("alice",
                 {"Network Configuration Operators", "Cryptographic Operators", "Backup Operators",
                  "Account Operators", "Server Operators", "Print Operators"},
                 false),
         kUser,
         interactive_groups({{L"S-1-5-32-548", 0x10},
                             {L"S-1-5-32-549", 0x10},
                             {L"S-1-5-32-550", 0x10},
                             {L"S-1-5-32-551", 0x10},
                             {L"S-1-5-32-556", 0x10},
                             {L"S-1-5-32-569", 0x10}},
                            L"S-1-16-8192"),
         kStandardPrivileges,
         {},
         kUser,
         kNone,
         {776, 0},
         TokenElevationTypeLimited,
         false},
        {"elevated Backup Operator",
         profile("alice", {"Backup Operators", "Users"}, true),
         kUser,
         interactive_groups({{L"S-1-5-32-545", 0x7}, {L"S-1-5-32-551", 0x7}}, L"S-1-16-12288"),
         {{L"SeBackupPrivilege", 0},
          {L"SeRestorePrivilege", 0},
          {L"SeShutdownPrivilege", 0},
          {L"SeChangeNotifyPrivilege", 3},
          {L"SeUndockPrivilege", 0},
          {L"SeIncreaseWorkingSetPrivilege", 0},
          {L"SeTimeZonePrivilege", 0}},
         {},
         kUser,
         kNone,
         {776, 0},
         TokenElevationTypeFull,
         true},
        {"elevated Power User: no privilege beyond a standard user's",
         profile("alice", {"Power Users"}, true),
         kUser,
         interactive_groups({{L"S-1-5-32-547", 0x7}}, L"S-1-16-12288"),
         kStandardPrivileges,
         {},
         kUser,
         kNone,
         {776, 0},
         TokenElevationTypeFull,
         true},
        {"elevated administrator and Backup Operator: the administrator's set",
         profile("alice", {"Backup Operators", "Administrators"}, true),
         kUser,
         interactive_groups({{L"S-1-5-32-544", 0xF}, {L"S-1-5-32-551", 0x7}}, L"S-1-16-12288", 0x7),
         kAdministratorPrivileges,
         {},
         L"S-1-5-32-544",
         kNone,
         {776, 0},
         TokenElevationTypeFull,
         true},
        {"built-in Administrator",
         profile("Administrator", {}, true),
         kDomain + L"-500",
         interactive_groups({{L"S-1-5-32-544", 0xF}}, L"S-1-16-12288", 0x7),
         kAdministratorPrivileges,
         {},
         L"S-1-5-32-544",
         kNone,
         {776, 0},
         TokenElevationTypeFull,
         true},
        {"LocalSystem",
         system,
         L"S-1-5-18",
         {{L"S-1-5-32-544", 0xE}, {L"S-1-1-0", 0x7}, {L"S-1-5-11", 0x7}, {L"S-1-16-16384", 0x60}},
         kSystemPrivileges,
         {},
         L"S-1-5-32-544",
         L"S-1-5-18",
         {0x3e7, 0},
         TokenElevationTypeDefault,
         true},
        {"literal",
         literal_profile(),
         kUser,
         {{L"S-1-5-32-545", 0x7}, {L"S-1-1-0", 0x7}, {L"S-1-16-4096", 0x60}},
         {{L"SeTimeZonePrivilege", 0}, {L"SeChangeNotifyPrivilege", 3}},
         {{L"S-1-5-12", 0x7}},
         kUser,
         L"S-1-5-32-545",
         {0x3e8d1, 0},
         TokenElevationTypeDefault,
         false},
    };
}

TEST(ComposeLogonToken, EachKindOfLogon) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        lsa::install(machine::account_database(c.profile));
        const auto token = compose_logon_token(machine::logon_request(c.profile));
        ASSERT_TRUE(token);
        EXPECT_EQ(token->type, TokenPrimary);
        EXPECT_EQ(token->user.sid.str(), c.user);
        EXPECT_EQ(token->user.attributes, 0u);
        EXPECT_EQ(sids(token->groups), c.groups);
        EXPECT_EQ(privileges(token->hold().privileges()), c.privileges);
        EXPECT_EQ(sids(token->restricted_sids), c.restricted);
        EXPECT_EQ(token->owner.str(), c.owner);
        EXPECT_EQ(token->primary_group.str(), c.primary_group);
        EXPECT_EQ(token->authentication_id.LowPart, c.authentication_id.LowPart);
        EXPECT_EQ(token->authentication_id.HighPart, c.authentication_id.HighPart);
        EXPECT_EQ(token->elevation_type, c.elevation_type);
        EXPECT_EQ(token->elevated, c.elevated);

        // Its default DACL and its own descriptor name the user and LocalSystem.
        ASSERT_TRUE(token->default_dacl);
        ASSERT_FALSE(token->default_dacl->aces.empty());
        EXPECT_EQ(token->default_dacl->aces.front().sid.str(), c.user);
        EXPECT_EQ(token->default_dacl->aces.front().mask, (DWORD)GENERIC_ALL);
        EXPECT_EQ(token->default_dacl->aces.back().sid.str(), L"S-1-5-18");
        EXPECT_EQ(token->security.owner->str(), c.user);
        ASSERT_TRUE(token->security.dacl);
        for (const auto& ace : token->security.dacl->aces) EXPECT_EQ(ace.mask, 0xF01FFu);
    }
}

// Every member of a group UAC filters logs on with two linked tokens; others with one.
TEST(ComposeLogonToken, SplitLogonsHoldTheirPartner) {
    const struct {
        const char* what;
        std::vector<std::string> member_of;
        bool elevated;
        std::optional<TOKEN_ELEVATION_TYPE> partner;
    } cases[] = {
        {"standard user", {"Users", "Remote Desktop Users"}, true, std::nullopt},
        {"elevated Backup Operator", {"Backup Operators"}, true, TokenElevationTypeLimited},
        {"filtered Backup Operator", {"Backup Operators"}, false, TokenElevationTypeFull},
        {"filtered Network Configuration Operator",
         {"Network Configuration Operators"},
         false,
         TokenElevationTypeFull},
        {"filtered administrator", {"Administrators"}, false, TokenElevationTypeFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = profile("alice", c.member_of, c.elevated);
        lsa::install(machine::account_database(p));
        const auto token = compose_logon_token(machine::logon_request(p));
        if (!c.partner) {
            EXPECT_FALSE(token->linked);
            continue;
        }
        ASSERT_TRUE(token->linked);
        const auto& partner = *token->linked;
        EXPECT_EQ(partner.elevation_type, *c.partner);
        EXPECT_EQ(partner.elevated, !c.elevated);
        EXPECT_EQ(partner.authentication_id.LowPart, 777u) << "the next logon session";
        // The partner of a filtered token holds the filtered groups enabled, and the
        // reverse; S-1-5-114 only ever with Administrators.
        const bool admin = c.member_of.front() == "Administrators";
        bool has_local_admin = false;
        for (const auto& g : partner.groups) {
            if (g.sid.str() == L"S-1-5-114") has_local_admin = true;
            if (g.sid.str().rfind(L"S-1-5-32-", 0) != 0) continue;
            const DWORD enabled = admin && !c.elevated ? 0xF : 0x7;
            EXPECT_EQ(g.attributes, c.elevated ? DWORD{SE_GROUP_USE_FOR_DENY_ONLY} : enabled) << g.sid.str();
        }
        EXPECT_EQ(has_local_admin, admin);
    }
}

TEST(ComposeLogonToken, LiteralWithoutGroupsUsesTheUserAsPrimaryGroup) {
    auto p = literal_profile();
    p.logon.groups.clear();
    p.logon.privileges.clear();
    p.logon.restricted_sids.clear();
    lsa::install(machine::account_database(p));
    const auto token = compose_logon_token(machine::logon_request(p));
    EXPECT_TRUE(token->groups.empty());
    EXPECT_TRUE(token->hold().privileges().empty());
    EXPECT_EQ(token->primary_group.str(), kUser);
}

TEST(ComposeLogonToken, DefaultAuthenticationIdIsFixed) {
    auto p = profile("alice", {"Users"}, true);
    p.logon.authentication_id.reset();
    lsa::install(machine::account_database(p));
    const auto token = compose_logon_token(machine::logon_request(p));
    EXPECT_EQ(token->authentication_id.LowPart, 0x3e8d1u);
    EXPECT_EQ(token->authentication_id.HighPart, 0);
    EXPECT_EQ(token->groups[8].sid.str(), L"S-1-5-5-0-256209");
}

TEST(ComposeLogonToken, SystemLogonSession) {
    struct {
        const char* what;
        bool literal;
        std::optional<LUID> given;
        LUID expected;
    } cases[] = {
        {"composed, none given", false, std::nullopt, {0x3e7, 0}},
        {"composed, one given", false, LUID{776, 0}, {0x3e7, 0}},
        {"literal, none given", true, std::nullopt, {0x3e7, 0}},
        {"literal, one given", true, LUID{776, 1}, {776, 1}},
    };
    for (const auto& c : cases) {
        auto p = literal_profile();
        p.logon.user = "SYSTEM";
        p.logon.literal = c.literal;
        p.logon.authentication_id = c.given;
        lsa::install(machine::account_database(p));
        const auto token = compose_logon_token(machine::logon_request(p));
        EXPECT_EQ(token->authentication_id.LowPart, c.expected.LowPart) << c.what;
        EXPECT_EQ(token->authentication_id.HighPart, c.expected.HighPart) << c.what;
    }
}

TEST(ComposeLogonToken, RefusesWhatTheProfileReaderShouldHave) {
    auto unknown_user = profile("mallory", {}, true);
    auto unknown_group = profile("alice", {"Wizards"}, true);
    auto group_as_user = profile("Helpers", {}, true);
    for (const auto* p : {&unknown_user, &unknown_group, &group_as_user}) {
        lsa::install(machine::account_database(*p));
        EXPECT_THROW(compose_logon_token(machine::logon_request(*p)), std::invalid_argument);
    }
}

}  // namespace
}  // namespace winsim::token
