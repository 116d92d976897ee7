#include "winsim/machine/wmi_setup.h"

#include "winsim/kernel/utf8.h"
#include "winsim/lsa/accounts.h"
#include "winsim/lsa/names.h"
#include "winsim/machine/profile_reader.h"
#include "winsim/security/sid_text.h"

#include <algorithm>

namespace winsim::machine {

namespace {

struct Builtin {
    uint32_t rid;
    const wchar_t* name;
    const wchar_t* description;
};

constexpr Builtin kBuiltinUsers[] = {
    {500, L"Administrator", L"Built-in account for administering the computer/domain"},
    {501, L"Guest", L"Built-in account for guest access to the computer/domain"},
};

constexpr Builtin kBuiltinGroups[] = {
    {544, L"Administrators", L"Administrators have complete and unrestricted access to the computer/domain"},
    {545, L"Users",
     L"Users are prevented from making accidental or intentional system-wide changes and can run most "
     L"applications"},
    {546, L"Guests",
     L"Guests have the same access as members of the Users group by default, except for the Guest account "
     L"which is further restricted"},
    {547, L"Power Users",
     L"Power Users are included for backwards compatibility and possess limited administrative powers"},
    {551, L"Backup Operators",
     L"Backup Operators can override security restrictions for the sole purpose of backing up or restoring "
     L"files"},
    {555, L"Remote Desktop Users", L"Members in this group are granted the right to logon remotely"},
};

// The well-known accounts Win32_SystemAccount lists.
constexpr const wchar_t* kSystemAccounts[] = {
    L"S-1-1-0",  L"S-1-2-0",  L"S-1-2-1",  L"S-1-3-0",  L"S-1-3-1",  L"S-1-3-4",
    L"S-1-5-2",  L"S-1-5-3",  L"S-1-5-4",  L"S-1-5-6",  L"S-1-5-7",  L"S-1-5-10",
    L"S-1-5-11", L"S-1-5-12", L"S-1-5-15", L"S-1-5-18", L"S-1-5-19", L"S-1-5-20",
};

}  // namespace

wmi::Configuration wmi_configuration(const Profile& profile) {
    wmi::Configuration c;
    c.computer = kernel::widen(profile.computer);
    switch (profile.wmi) {
    case ServiceState::Running: c.service = wmi::ServiceState::Running; break;
    case ServiceState::Stopped: c.service = wmi::ServiceState::Stopped; break;
    case ServiceState::Denied: c.service = wmi::ServiceState::Denied; break;
    }
    const auto domain = parse_domain_sid(profile.domain_sid);
    if (!domain) return c;

    struct Local {
        uint32_t rid;
        wmi::AccountFacts facts;
    };
    std::vector<Local> users, groups;
    auto replaced = [&](uint32_t rid, std::wstring_view name) {
        return std::any_of(profile.accounts.begin(), profile.accounts.end(), [&](const Account& a) {
            return a.rid == rid || lsa::equal_names(kernel::widen(a.name), name);
        });
    };
    for (const auto& b : kBuiltinUsers) {
        if (replaced(b.rid, b.name)) continue;
        // Windows ships both built-in users disabled.
        users.push_back(
            {b.rid, {b.name, c.computer, domain->with_rid(b.rid).str(), L"", b.description, true, 1}});
    }
    for (const auto& a : profile.accounts) {
        wmi::AccountFacts facts{kernel::widen(a.name),      c.computer, domain->with_rid(a.rid).str(),
                                kernel::widen(a.full_name), L"",        false,
                                a.is_group ? 4 : 1};
        (a.is_group ? groups : users).push_back({a.rid, std::move(facts)});
    }
    auto by_rid = [](const Local& x, const Local& y) { return x.rid < y.rid; };
    std::stable_sort(users.begin(), users.end(), by_rid);
    std::stable_sort(groups.begin(), groups.end(), by_rid);
    for (auto& u : users) c.users.push_back(std::move(u.facts));

    for (const auto& b : kBuiltinGroups) {
        const auto sid = security::Sid(5, {32, b.rid});
        c.groups.push_back({b.name, c.computer, sid.str(), L"", b.description, false, 4});
    }
    for (auto& g : groups) c.groups.push_back(std::move(g.facts));

    for (const wchar_t* text : kSystemAccounts) {
        const auto sid = security::parse_sid_or_alias(text);
        if (!sid) continue;
        const auto account = lsa::lookup_sid(*sid);
        if (!account) continue;
        c.system_accounts.push_back({account->name, c.computer, sid->str(), L"", L"", false, 5});
    }

    if (profile.logon.user == "SYSTEM") {
        c.logged_on_user = L"NT AUTHORITY\\SYSTEM";
    } else {
        c.logged_on_user = c.computer + L"\\" + kernel::widen(profile.logon.user);
    }
    return c;
}

}  // namespace winsim::machine
