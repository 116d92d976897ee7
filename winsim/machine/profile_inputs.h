// The profile turned into what each area below the machine takes, in that area's own terms.
#pragma once

#include "winsim/lsa/accounts.h"
#include "winsim/machine/profile.h"
#include "winsim/token/logon.h"

namespace winsim::machine {

// The computer's accounts. Throws std::invalid_argument for a domain SID the reader refuses.
lsa::AccountDatabase account_database(const Profile& profile);

// The [logon] table. Its SIDs resolve against the installed account domain, so this follows
// lsa::install. Throws std::invalid_argument for a SID or privilege the reader refuses.
token::LogonRequest logon_request(const Profile& profile);

}  // namespace winsim::machine
