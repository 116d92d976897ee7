#include "winsim/kernel/utf8.h"
#include "winsim/lsa/accounts.h"
#include "winsim/lsa/names.h"
#include "winsim/machine/profile_inputs.h"
#include "winsim/machine/profile_reader.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <unordered_map>

namespace winsim::machine {

namespace {

bool is_group_use(SID_NAME_USE use) {
    return use == SidTypeGroup || use == SidTypeAlias || use == SidTypeWellKnownGroup;
}

const char* use_name(SID_NAME_USE use) { return use == SidTypeUser ? "user" : "group"; }

// An account's name must find that account: one that a built-in account or the computer
// already answers to would be looked up as the other. A built-in local account's RID keeps
// its kind: a user in the None group's place would make every token list it as a group.
void check_accounts(const Profile& profile, const lsa::AccountDatabase& accounts, Refusals& refusals) {
    const security::Sid& domain = profile.domain_sid;
    std::wstring name;
    for (const Account& account : profile.accounts) {
        widen_into(account.name, name);
        const lsa::Account* found = accounts.find_name(name);
        if (found && found->sid != domain.with_rid(account.rid)) {
            refusals.add(account.name_line, "account name " + quote_name(account.name) +
                                                (found->sid == domain ? " is the computer's name"
                                                                      : " is the name of a built-in account"));
        }
        const SID_NAME_USE use = account.is_group ? SidTypeAlias : SidTypeUser;
        if (const auto builtin = lsa::local_builtin(account.rid);
            builtin && (builtin->use == SidTypeUser) != (use == SidTypeUser)) {
            refusals.add(account.rid_line,
                         "rid " + std::to_string(account.rid) + " is the built-in " + use_name(builtin->use) +
                             " " + quote_name(kernel::narrow(std::wstring(builtin->name))) + "; a " +
                             use_name(use) + " cannot take it");
        }
    }
}

void check_member_of(const Profile& profile, const lsa::AccountDatabase& accounts, Refusals& refusals) {
    // Many users name the same few groups: each name is looked up once.
    std::unordered_map<std::string, std::optional<SID_NAME_USE>> uses;
    for (const Account& account : profile.accounts) {
        for (const GroupName& group : account.member_of) {
            auto [known, inserted] = uses.try_emplace(group.name);
            if (inserted) {
                if (const auto found = accounts.lookup_name(kernel::widen(group.name)))
                    known->second = found->use;
            }
            if (!known->second)
                refusals.add(group.line, "unknown account " + quote_name(group.name) + " in member_of");
            else if (!is_group_use(*known->second))
                refusals.add(group.line, "account " + quote_name(group.name) + " in member_of is not a group");
        }
    }
}

bool is_system_name(std::string_view name) {
    return lsa::folded_name(kernel::widen(name)) == L"SYSTEM";
}

// The logon is of LocalSystem ("SYSTEM") or of one of the profile's own users.
void check_logon_user(const Profile& profile, const lsa::AccountDatabase& accounts, Refusals& refusals) {
    if (is_system_name(profile.logon.user)) return;
    const auto found = accounts.lookup_name(kernel::widen(profile.logon.user));
    const auto profile_account = [&](bool group) {
        return found && std::any_of(profile.accounts.begin(), profile.accounts.end(), [&](const Account& a) {
                   return a.is_group == group && found->sid == profile.domain_sid.with_rid(a.rid);
               });
    };
    if (profile_account(false)) return;
    refusals.add(profile.logon.user_line,
                 profile_account(true)
                     ? "account " + quote_name(profile.logon.user) + " in [logon] is not a user"
                     : "unknown account " + quote_name(profile.logon.user) + " in [logon]");
}

}  // namespace

void check_references(const Profile& profile, const lsa::AccountDatabase& accounts, Refusals& refusals) {
    check_accounts(profile, accounts, refusals);
    check_member_of(profile, accounts, refusals);
    check_logon_user(profile, accounts, refusals);
}

}  // namespace winsim::machine
