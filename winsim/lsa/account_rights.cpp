#include "winsim/lsa/account_rights.h"

#include "winsim/kernel/state_reset.h"
#include "winsim/lsa/accounts.h"
#include "winsim/lsa/names.h"
#include "winsim/security/privileges.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace winsim::lsa {

namespace {

using security::Sid;

constexpr std::wstring_view kLogonRights[] = {
    L"SeInteractiveLogonRight",       L"SeNetworkLogonRight",
    L"SeBatchLogonRight",             L"SeServiceLogonRight",
    L"SeDenyInteractiveLogonRight",   L"SeDenyNetworkLogonRight",
    L"SeDenyBatchLogonRight",         L"SeDenyServiceLogonRight",
    L"SeRemoteInteractiveLogonRight", L"SeDenyRemoteInteractiveLogonRight",
};

// A right's place in the listing order: privileges by value, then logon rights.
std::size_t rank(std::wstring_view right) {
    const auto& privileges = security::kPrivilegeNames;
    if (auto it = std::find(privileges.begin(), privileges.end(), right); it != privileges.end())
        return it - privileges.begin();
    return privileges.size() + (std::find(std::begin(kLogonRights), std::end(kLogonRights), right) -
                                std::begin(kLogonRights));
}

// Who holds what on a workstation as Windows installs it, by SID text; "@501" is a RID of the
// account domain.
struct Default {
    std::wstring_view right;
    std::initializer_list<std::wstring_view> holders;
};
const Default kDefaults[] = {
    {L"SeAssignPrimaryTokenPrivilege", {L"S-1-5-19", L"S-1-5-20"}},
    {L"SeIncreaseQuotaPrivilege", {L"S-1-5-19", L"S-1-5-20", L"S-1-5-32-544"}},
    {L"SeSecurityPrivilege", {L"S-1-5-32-544"}},
    {L"SeTakeOwnershipPrivilege", {L"S-1-5-32-544"}},
    {L"SeLoadDriverPrivilege", {L"S-1-5-32-544"}},
    {L"SeSystemProfilePrivilege", {L"S-1-5-32-544"}},
    {L"SeSystemtimePrivilege", {L"S-1-5-19", L"S-1-5-32-544"}},
    {L"SeProfileSingleProcessPrivilege", {L"S-1-5-32-544"}},
    {L"SeIncreaseBasePriorityPrivilege", {L"S-1-5-32-544"}},
    {L"SeCreatePagefilePrivilege", {L"S-1-5-32-544"}},
    {L"SeBackupPrivilege", {L"S-1-5-32-544", L"S-1-5-32-551"}},
    {L"SeRestorePrivilege", {L"S-1-5-32-544", L"S-1-5-32-551"}},
    {L"SeShutdownPrivilege", {L"S-1-5-32-544", L"S-1-5-32-545", L"S-1-5-32-551"}},
    {L"SeDebugPrivilege", {L"S-1-5-32-544"}},
    {L"SeAuditPrivilege", {L"S-1-5-19", L"S-1-5-20"}},
    {L"SeSystemEnvironmentPrivilege", {L"S-1-5-32-544"}},
    {L"SeChangeNotifyPrivilege",
     {L"S-1-1-0", L"S-1-5-19", L"S-1-5-20", L"S-1-5-32-544", L"S-1-5-32-545", L"S-1-5-32-551"}},
    {L"SeRemoteShutdownPrivilege", {L"S-1-5-32-544"}},
    {L"SeUndockPrivilege", {L"S-1-5-32-544", L"S-1-5-32-545"}},
    {L"SeManageVolumePrivilege", {L"S-1-5-32-544"}},
    {L"SeImpersonatePrivilege", {L"S-1-5-19", L"S-1-5-20", L"S-1-5-32-544", L"S-1-5-6"}},
    {L"SeCreateGlobalPrivilege", {L"S-1-5-19", L"S-1-5-20", L"S-1-5-32-544", L"S-1-5-6"}},
    {L"SeIncreaseWorkingSetPrivilege", {L"S-1-5-32-545"}},
    {L"SeTimeZonePrivilege", {L"S-1-5-19", L"S-1-5-32-544", L"S-1-5-32-545"}},
    {L"SeCreateSymbolicLinkPrivilege", {L"S-1-5-32-544"}},
    {L"SeDelegateSessionUserImpersonatePrivilege", {L"S-1-5-32-544"}},
    {L"SeInteractiveLogonRight", {L"@501", L"S-1-5-32-544", L"S-1-5-32-545", L"S-1-5-32-551"}},
    {L"SeNetworkLogonRight", {L"S-1-1-0", L"S-1-5-32-544", L"S-1-5-32-545", L"S-1-5-32-551"}},
    {L"SeBatchLogonRight", {L"S-1-5-32-544", L"S-1-5-32-551", L"S-1-5-32-559"}},
    {L"SeServiceLogonRight", {L"S-1-5-80-0"}},
    {L"SeDenyNetworkLogonRight", {L"@501"}},
    {L"SeRemoteInteractiveLogonRight", {L"S-1-5-32-544", L"S-1-5-32-555"}},
};

std::optional<Sid> holder_sid(std::wstring_view text, const std::optional<Sid>& domain) {
    if (text.starts_with(L"@")) {
        if (!domain) return std::nullopt;
        return domain->with_rid(static_cast<uint32_t>(std::stoul(std::wstring(text.substr(1)))));
    }
    // S-1-<authority>-<sub>…
    std::vector<uint32_t> parts;
    std::size_t at = 2;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(L'-', at), text.size());
        parts.push_back(static_cast<uint32_t>(std::stoul(std::wstring(text.substr(at, end - at)))));
        at = end + 1;
    }
    return Sid(parts[1], std::vector<uint32_t>(parts.begin() + 2, parts.end()));
}

struct Policy {
    std::mutex lock;
    std::shared_ptr<const AccountDatabase> seeded_for;  // the database the defaults were made in
    std::map<Sid, std::vector<std::wstring>> rights;

    // The defaults again whenever another database has been installed since.
    void current() {
        auto installed = installed_accounts();
        if (seeded_for == installed) return;
        seeded_for = installed;
        rights.clear();
        const auto domain = account_domain();
        for (const Default& d : kDefaults)
            for (std::wstring_view holder : d.holders)
                if (auto sid = holder_sid(holder, domain)) add(*sid, d.right);
    }
    void add(const Sid& sid, std::wstring_view right) {
        auto& held = rights[sid];
        if (std::find(held.begin(), held.end(), right) != held.end()) return;
        held.emplace_back(right);
        std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return rank(a) < rank(b); });
    }
};

Policy& policy() {
    static Policy p;
    return p;
}

void clear_policy() {
    auto& p = policy();
    std::lock_guard guard(p.lock);
    p.seeded_for.reset();
    p.rights.clear();
}
[[maybe_unused]] const bool registered = (kernel::on_reset(&clear_policy), true);

}  // namespace

std::optional<std::wstring_view> right_name(std::wstring_view name) {
    for (std::wstring_view known : security::kPrivilegeNames)
        if (equal_names(known, name)) return known;
    for (std::wstring_view known : kLogonRights)
        if (equal_names(known, name)) return known;
    return std::nullopt;
}

std::vector<std::wstring> account_rights(const Sid& sid) {
    auto& p = policy();
    std::lock_guard guard(p.lock);
    p.current();
    const auto it = p.rights.find(sid);
    return it == p.rights.end() ? std::vector<std::wstring>{} : it->second;
}

bool has_policy_account(const Sid& sid) { return !account_rights(sid).empty(); }

void add_account_rights(const Sid& sid, std::span<const std::wstring_view> rights) {
    auto& p = policy();
    std::lock_guard guard(p.lock);
    p.current();
    for (std::wstring_view right : rights)
        if (auto name = right_name(right)) p.add(sid, *name);
}

void remove_account_rights(const Sid& sid, bool all, std::span<const std::wstring_view> rights) {
    auto& p = policy();
    std::lock_guard guard(p.lock);
    p.current();
    const auto it = p.rights.find(sid);
    if (it == p.rights.end()) return;
    if (!all) {
        for (std::wstring_view right : rights)
            if (auto name = right_name(right)) std::erase(it->second, *name);
    }
    if (all || it->second.empty()) p.rights.erase(it);
}

}  // namespace winsim::lsa
