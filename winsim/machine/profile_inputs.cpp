#include "winsim/machine/profile_inputs.h"

#include "winsim/kernel/utf8.h"
#include "winsim/lsa/privileges.h"
#include "winsim/machine/profile_reader.h"
#include "winsim/security/sid_text.h"

#include <stdexcept>

namespace winsim::machine {

namespace {

std::vector<token::SidAndAttributes> sids_of(const std::vector<SidEntry>& entries) {
    std::vector<token::SidAndAttributes> out;
    for (const auto& entry : entries) {
        auto sid = security::parse_sid_or_alias(kernel::widen(entry.sid));
        if (!sid) throw std::invalid_argument("unknown SID '" + entry.sid + "'");
        out.push_back({*sid, entry.attributes});
    }
    return out;
}

}  // namespace

lsa::AccountDatabase account_database(const Profile& profile) {
    const auto domain = parse_domain_sid(profile.domain_sid);
    if (!domain)
        throw std::invalid_argument("domain_sid '" + profile.domain_sid + "' is not an S-1-5-21-... SID");
    std::vector<lsa::LocalAccount> local;
    for (const auto& account : profile.accounts) {
        lsa::LocalAccount entry{kernel::widen(account.name), account.rid, account.is_group, {}};
        for (const auto& group : account.member_of) entry.member_of.push_back(kernel::widen(group));
        local.push_back(std::move(entry));
    }
    return lsa::AccountDatabase(kernel::widen(profile.computer), *domain, local);
}

token::LogonRequest logon_request(const Profile& profile) {
    const Logon& logon = profile.logon;
    token::LogonRequest request;
    request.user = kernel::widen(logon.user);
    request.elevated = logon.elevated;
    if (logon.authentication_id)
        request.authentication_id = LUID{logon.authentication_id->second, logon.authentication_id->first};
    request.literal = logon.literal;
    request.groups = sids_of(logon.groups);
    request.restricted_sids = sids_of(logon.restricted_sids);
    for (const auto& entry : logon.privileges) {
        const auto luid = lsa::privilege_value(kernel::widen(entry.name));
        if (!luid) throw std::invalid_argument("unknown privilege '" + entry.name + "'");
        request.privileges.push_back({*luid, entry.attributes});
    }
    return request;
}

}  // namespace winsim::machine
