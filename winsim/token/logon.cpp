#include "winsim/token/logon.h"

#include "winsim/kernel/utf8.h"
#include "winsim/lsa/accounts.h"
#include "winsim/lsa/names.h"
#include "winsim/security/privileges.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <string_view>

namespace winsim::token {

namespace {

namespace wk = security::well_known;
using security::Sid;

constexpr DWORD kGroup = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;  // 0x7
constexpr DWORD kLabel = SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED;                      // 0x60
constexpr DWORD kDefaultEnabled = SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED;      // 0x3
constexpr LUID kSystemLuid = SYSTEM_LUID;
constexpr std::array<CHAR, TOKEN_SOURCE_LENGTH> kInteractiveSource{'U', 's', 'e', 'r', '3', '2', ' ', ' '};
constexpr std::array<CHAR, TOKEN_SOURCE_LENGTH> kSystemSource{'*', 'S', 'Y', 'S', 'T', 'E', 'M', '*'};
// A fixed logon session, so that runs without one given are repeatable.
constexpr LUID kDefaultAuthenticationId{0x3e8d1, 0};

// Each set in LUID order, as Windows lists a token's privileges.
constexpr NamedPrivilege kAdministratorPrivileges[] = {
    {security::privilege_luid(L"SeIncreaseQuotaPrivilege"), 0},
    {security::privilege_luid(L"SeSecurityPrivilege"), 0},
    {security::privilege_luid(L"SeTakeOwnershipPrivilege"), 0},
    {security::privilege_luid(L"SeLoadDriverPrivilege"), 0},
    {security::privilege_luid(L"SeSystemProfilePrivilege"), 0},
    {security::privilege_luid(L"SeSystemtimePrivilege"), 0},
    {security::privilege_luid(L"SeProfileSingleProcessPrivilege"), 0},
    {security::privilege_luid(L"SeIncreaseBasePriorityPrivilege"), 0},
    {security::privilege_luid(L"SeCreatePagefilePrivilege"), 0},
    {security::privilege_luid(L"SeBackupPrivilege"), 0},
    {security::privilege_luid(L"SeRestorePrivilege"), 0},
    {security::privilege_luid(L"SeShutdownPrivilege"), 0},
    {security::privilege_luid(L"SeDebugPrivilege"), 0},
    {security::privilege_luid(L"SeSystemEnvironmentPrivilege"), 0},
    {security::privilege_luid(L"SeChangeNotifyPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeRemoteShutdownPrivilege"), 0},
    {security::privilege_luid(L"SeUndockPrivilege"), 0},
    {security::privilege_luid(L"SeManageVolumePrivilege"), 0},
    {security::privilege_luid(L"SeImpersonatePrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeCreateGlobalPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeIncreaseWorkingSetPrivilege"), 0},
    {security::privilege_luid(L"SeTimeZonePrivilege"), 0},
    {security::privilege_luid(L"SeCreateSymbolicLinkPrivilege"), 0},
    {security::privilege_luid(L"SeDelegateSessionUserImpersonatePrivilege"), 0},
};

constexpr NamedPrivilege kSystemPrivileges[] = {
    {security::privilege_luid(L"SeCreateTokenPrivilege"), 0},
    {security::privilege_luid(L"SeAssignPrimaryTokenPrivilege"), 0},
    {security::privilege_luid(L"SeLockMemoryPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeIncreaseQuotaPrivilege"), 0},
    {security::privilege_luid(L"SeTcbPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeSecurityPrivilege"), 0},
    {security::privilege_luid(L"SeTakeOwnershipPrivilege"), 0},
    {security::privilege_luid(L"SeLoadDriverPrivilege"), 0},
    {security::privilege_luid(L"SeSystemProfilePrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeSystemtimePrivilege"), 0},
    {security::privilege_luid(L"SeProfileSingleProcessPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeIncreaseBasePriorityPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeCreatePagefilePrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeCreatePermanentPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeBackupPrivilege"), 0},
    {security::privilege_luid(L"SeRestorePrivilege"), 0},
    {security::privilege_luid(L"SeShutdownPrivilege"), 0},
    {security::privilege_luid(L"SeDebugPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeAuditPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeSystemEnvironmentPrivilege"), 0},
    {security::privilege_luid(L"SeChangeNotifyPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeUndockPrivilege"), 0},
    {security::privilege_luid(L"SeManageVolumePrivilege"), 0},
    {security::privilege_luid(L"SeImpersonatePrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeCreateGlobalPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeTrustedCredManAccessPrivilege"), 0},
    {security::privilege_luid(L"SeRelabelPrivilege"), 0},
    {security::privilege_luid(L"SeIncreaseWorkingSetPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeTimeZonePrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeCreateSymbolicLinkPrivilege"), kDefaultEnabled},
    {security::privilege_luid(L"SeDelegateSessionUserImpersonatePrivilege"), kDefaultEnabled},
};

// The built-in groups UAC filters, as "How User Account Control works" lists them for a
// workstation, each with the privileges a workstation grants it beyond a standard user's.
// Account, Server and Print Operators hold user rights only on domain controllers.
constexpr LUID kBackupRights[] = {
    security::privilege_luid(L"SeBackupPrivilege"),
    security::privilege_luid(L"SeRestorePrivilege"),
};

struct FilteredGroup {
    uint32_t rid;
    std::span<const LUID> privileges;
};

constexpr FilteredGroup kFilteredGroups[] = {
    {544, {}},             // Administrators: the administrator's own set, below
    {547, {}},             // Power Users
    {548, {}},             // Account Operators
    {549, {}},             // Server Operators
    {550, {}},             // Print Operators
    {551, kBackupRights},  // Backup Operators
    {556, {}},             // Network Configuration Operators
    {569, {}},             // Cryptographic Operators
};

const FilteredGroup* filtered_group(const Sid& sid) {
    if (!sid.is_in_domain(wk::builtin_domain())) return nullptr;
    for (const auto& group : kFilteredGroups)
        if (group.rid == sid.rid()) return &group;
    return nullptr;
}

std::vector<Privilege> privileges_of(std::span<const NamedPrivilege> set) {
    std::vector<Privilege> out;
    for (const auto& p : set) out.push_back({p.luid, p.attributes});
    return out;
}

// The kinds of logon token, as named steps decide them.
enum class Kind { Standard, Filtered, Elevated };

struct Memberships {
    std::vector<Sid> builtin;  // BUILTIN aliases, by RID
    std::vector<Sid> local;    // the computer's own groups, in the machine's order
    bool administrator = false;
    bool split = false;  // a member of a group UAC filters: the logon holds two tokens
};

Memberships memberships(const lsa::Account& user, const Sid& domain) {
    const Sid builtin_domain(5, {SECURITY_BUILTIN_DOMAIN_RID});
    const Sid none = domain.with_rid(DOMAIN_GROUP_RID_USERS);
    Memberships m;
    for (const auto& name : lsa::member_of(user)) {
        const auto group = lsa::lookup_name(name);
        if (!group) throw std::invalid_argument("unknown group '" + kernel::narrow(name) + "'");
        const bool builtin = group->sid.is_in_domain(builtin_domain);
        // Well-known groups are the logon's to grant, not the account's.
        if (!builtin && !group->sid.is_in_domain(domain)) continue;
        // None is every local user's group already, listed first.
        if (group->sid == none) continue;
        auto& list = builtin ? m.builtin : m.local;
        if (std::find(list.begin(), list.end(), group->sid) == list.end()) list.push_back(group->sid);
    }
    std::sort(m.builtin.begin(), m.builtin.end(),
              [](const Sid& a, const Sid& b) { return a.rid() < b.rid(); });
    m.administrator =
        std::find(m.builtin.begin(), m.builtin.end(), wk::builtin_administrators()) != m.builtin.end();
    m.split =
        std::any_of(m.builtin.begin(), m.builtin.end(), [](const Sid& sid) { return filtered_group(sid); });
    return m;
}

// An administrator's full set; for the other filtered groups, the standard five and what
// their groups add, in LUID order.
std::vector<Privilege> elevated_privileges(const Memberships& m) {
    if (m.administrator) return privileges_of(kAdministratorPrivileges);
    std::vector<Privilege> privileges = privileges_of(kStandardUserPrivileges);
    for (const auto& sid : m.builtin) {
        const FilteredGroup* group = filtered_group(sid);
        if (!group) continue;
        for (const LUID& luid : group->privileges) {
            const bool held = std::any_of(privileges.begin(), privileges.end(), [&](const Privilege& p) {
                return kernel::same_luid(p.luid, luid);
            });
            if (!held) privileges.push_back({luid, 0});
        }
    }
    std::sort(privileges.begin(), privileges.end(), [](const Privilege& a, const Privilege& b) {
        return a.luid.HighPart != b.luid.HighPart ? a.luid.HighPart < b.luid.HighPart
                                                  : a.luid.LowPart < b.luid.LowPart;
    });
    return privileges;
}

LUID authentication_id(const LogonRequest& logon) {
    return logon.authentication_id.value_or(kDefaultAuthenticationId);
}

std::shared_ptr<Token> new_token(const Sid& user, LUID logon_id) {
    auto token = std::make_shared<Token>();
    token->type = TokenPrimary;
    token->token_id = allocate_luid();
    token->hold().modified_id() = allocate_luid();
    token->authentication_id = logon_id;
    token->user = {user, 0};
    return token;
}

void finish(Token& token) {
    if (!token.default_dacl) token.default_dacl = logon_default_dacl(token.user.sid);
    token.security = token_security(token);
}

std::shared_ptr<Token> local_system_token() {
    auto token = new_token(wk::local_system(), kSystemLuid);
    token->groups = {
        {wk::builtin_administrators(), SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED | SE_GROUP_OWNER},
        {wk::everyone(), kGroup},
        {wk::authenticated_users(), kGroup},
        {wk::mandatory_label(SECURITY_MANDATORY_SYSTEM_RID), kLabel},
    };
    token->hold().privileges() = privileges_of(kSystemPrivileges);
    token->owner = wk::builtin_administrators();
    token->primary_group = wk::local_system();
    token->session_id = 0;
    token->elevated = true;
    token->elevation_type = TokenElevationTypeDefault;
    token->source_name = kSystemSource;
    finish(*token);
    return token;
}

// `logon_id` names the logon SID; `session` is this token's own logon session.
std::shared_ptr<Token> interactive_token(const lsa::Account& user, const Sid& domain, const Memberships& m,
                                         Kind kind, LUID logon_id, LUID session) {
    auto token = new_token(user.sid, session);
    token->source_name = kInteractiveSource;
    token->source_id = allocate_luid();
    token->origin = kSystemLuid;  // the logon was made by the system's session
    token->virtualization_allowed = kind != Kind::Elevated;
    const Sid none = domain.with_rid(DOMAIN_GROUP_RID_USERS);
    auto& groups = token->groups;
    groups.push_back({none, kGroup});
    groups.push_back({wk::everyone(), kGroup});
    // S-1-5-114 goes with Administrators: enabled when elevated, deny-only when filtered.
    const DWORD admin_filtered = kind == Kind::Elevated ? kGroup : SE_GROUP_USE_FOR_DENY_ONLY;
    if (m.administrator) groups.push_back({wk::local_account_and_administrator(), admin_filtered});
    for (const auto& sid : m.builtin) {
        DWORD attributes = kGroup;
        if (filtered_group(sid) && kind == Kind::Filtered) attributes = SE_GROUP_USE_FOR_DENY_ONLY;
        if (sid == wk::builtin_administrators() && kind == Kind::Elevated) attributes |= SE_GROUP_OWNER;
        groups.push_back({sid, attributes});
    }
    for (const auto& sid : m.local) groups.push_back({sid, kGroup});
    groups.push_back({wk::interactive(), kGroup});
    groups.push_back({wk::console_logon(), kGroup});
    groups.push_back({wk::authenticated_users(), kGroup});
    groups.push_back({wk::this_organization(), kGroup});
    groups.push_back({wk::local_account(), kGroup});  // every account of this computer's own domain
    groups.push_back({wk::logon_session(static_cast<uint32_t>(logon_id.HighPart), logon_id.LowPart),
                      kGroup | SE_GROUP_LOGON_ID});
    groups.push_back({wk::local(), kGroup});
    groups.push_back({wk::ntlm_authentication(), kGroup});
    const uint32_t level =
        kind == Kind::Elevated ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID;
    groups.push_back({wk::mandatory_label(level), kLabel});

    token->hold().privileges() =
        kind == Kind::Elevated ? elevated_privileges(m) : privileges_of(kStandardUserPrivileges);
    token->owner = kind == Kind::Elevated && m.administrator ? wk::builtin_administrators() : user.sid;
    token->primary_group = none;
    token->elevated = kind == Kind::Elevated;
    token->elevation_type = kind == Kind::Standard   ? TokenElevationTypeDefault
                            : kind == Kind::Elevated ? TokenElevationTypeFull
                                                     : TokenElevationTypeLimited;
    token->filtered = kind == Kind::Filtered;
    finish(*token);
    return token;
}

// The logon of a member of a group UAC filters holds two tokens, each linked to the other;
// the one the machine asks for keeps its logon session, its partner has the next.
std::shared_ptr<Token> interactive_logon(const LogonRequest& logon, const lsa::Account& user,
                                         const Sid& domain) {
    const LUID logon_id = authentication_id(logon);
    const Memberships m = memberships(user, domain);
    if (!m.split) return interactive_token(user, domain, m, Kind::Standard, logon_id, logon_id);
    const bool elevated = logon.elevated;
    LUID partner_session = logon_id;
    if (++partner_session.LowPart == 0) ++partner_session.HighPart;
    auto token =
        interactive_token(user, domain, m, elevated ? Kind::Elevated : Kind::Filtered, logon_id, logon_id);
    token->linked = interactive_token(user, domain, m, elevated ? Kind::Filtered : Kind::Elevated, logon_id,
                                      partner_session);
    return token;
}

std::shared_ptr<Token> literal_token(const LogonRequest& logon, const Sid& user, bool system) {
    // A literal token keeps a logon session the machine names; SYSTEM's own is the default.
    const bool system_session = system && !logon.authentication_id;
    auto token = new_token(user, system_session ? kSystemLuid : authentication_id(logon));
    token->groups = logon.groups;
    token->restricted_sids = logon.restricted_sids;
    token->hold().privileges() = logon.privileges;
    token->owner = user;
    token->primary_group = token->groups.empty() ? user : token->groups.front().sid;
    token->session_id = system ? 0 : 1;
    const auto admins =
        std::find_if(token->groups.begin(), token->groups.end(),
                     [](const SidAndAttributes& g) { return g.sid == wk::builtin_administrators(); });
    token->elevated = admins != token->groups.end() && (admins->attributes & SE_GROUP_ENABLED) &&
                      !(admins->attributes & SE_GROUP_USE_FOR_DENY_ONLY);
    token->filtered = !token->restricted_sids.empty();
    token->source_name = system_session ? kSystemSource : kInteractiveSource;
    token->source_id = system_session ? LUID{} : allocate_luid();
    token->origin = system_session ? LUID{} : kSystemLuid;
    finish(*token);
    return token;
}

}  // namespace

std::vector<Sid> uac_filtered_groups() {
    std::vector<Sid> sids;
    for (const auto& group : kFilteredGroups)
        sids.push_back(Sid(5, {SECURITY_BUILTIN_DOMAIN_RID, group.rid}));
    return sids;
}

std::shared_ptr<Token> anonymous_token() {
    constexpr LUID kAnonymousLuid = ANONYMOUS_LOGON_LUID;
    auto token = new_token(wk::anonymous(), kAnonymousLuid);
    token->type = TokenImpersonation;
    token->impersonation_level = SecurityImpersonation;
    // Everyone only where the machine's policy counts anonymous users in it, which by default
    // it does not; no other group is documented, and the lowest level is the safe one.
    token->groups = {{wk::mandatory_label(SECURITY_MANDATORY_UNTRUSTED_RID), kLabel}};
    token->owner = wk::anonymous();
    token->primary_group = wk::anonymous();
    token->session_id = 0;
    token->source_name = kSystemSource;
    finish(*token);
    return token;
}

std::shared_ptr<Token> compose_logon_token(const LogonRequest& logon) {
    const bool system = lsa::equal_names(logon.user, L"SYSTEM");
    Sid user_sid = wk::local_system();
    std::optional<lsa::Account> user;
    if (!system) {
        user = lsa::lookup_name(logon.user);
        if (!user || user->use != SidTypeUser)
            throw std::invalid_argument("unknown user '" + kernel::narrow(logon.user) + "'");
        user_sid = user->sid;
    }
    if (logon.literal) return literal_token(logon, user_sid, system);
    if (system) return local_system_token();
    const auto domain = lsa::account_domain();
    if (!domain) throw std::invalid_argument("no account domain");
    return interactive_logon(logon, *user, *domain);
}

}  // namespace winsim::token
