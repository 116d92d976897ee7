#include "winsim/machine/profile_inputs.h"

#include "winsim/kernel/utf8.h"

namespace winsim::machine {

lsa::AccountDatabase account_database(const Profile& profile) {
    std::vector<lsa::LocalAccount> local;
    local.reserve(profile.accounts.size());
    for (const auto& account : profile.accounts) {
        lsa::LocalAccount entry{kernel::widen(account.name), account.rid, account.is_group, {}, {}};
        entry.full_name = kernel::widen(account.full_name);
        for (const auto& group : account.member_of) entry.member_of.push_back(kernel::widen(group.name));
        local.push_back(std::move(entry));
    }
    return lsa::AccountDatabase(kernel::widen(profile.computer), profile.domain_sid, std::move(local));
}

token::LogonRequest logon_request(const Profile& profile) {
    const Logon& logon = profile.logon;
    return {kernel::widen(logon.user), logon.elevated,      logon.authentication_id, logon.literal,
            logon.groups,              logon.privileges, logon.restricted_sids};
}

}  // namespace winsim::machine
