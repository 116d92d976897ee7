#include "winsim/machine/profile_inputs.h"

#include "winsim/kernel/utf8.h"

#include <algorithm>

namespace winsim::machine {

void widen_into(std::string_view text, std::wstring& out) {
    if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out = kernel::widen(text);
        return;
    }
    out.resize(text.size());
    std::copy(text.begin(), text.end(), out.begin());
}

lsa::AccountDatabase account_database(const Profile& profile) {
    std::vector<lsa::LocalAccount> local(profile.accounts.size());
    for (std::size_t i = 0; i < local.size(); ++i) {
        const Account& account = profile.accounts[i];
        lsa::LocalAccount& entry = local[i];
        widen_into(account.name, entry.name);
        entry.rid = account.rid;
        entry.is_group = account.is_group;
        widen_into(account.full_name, entry.full_name);
        entry.member_of.resize(account.member_of.size());
        for (std::size_t g = 0; g < account.member_of.size(); ++g)
            widen_into(account.member_of[g].name, entry.member_of[g]);
    }
    return lsa::AccountDatabase(kernel::widen(profile.computer), profile.domain_sid, std::move(local));
}

token::LogonRequest logon_request(const Profile& profile) {
    const Logon& logon = profile.logon;
    return {kernel::widen(logon.user), logon.elevated,      logon.authentication_id, logon.literal,
            logon.groups,              logon.privileges, logon.restricted_sids};
}

}  // namespace winsim::machine
