// The profile turned into what each area below the machine takes, in that area's own terms.
#pragma once

#include "winsim/lsa/accounts.h"
#include "winsim/machine/profile.h"
#include "winsim/token/logon.h"

namespace winsim::machine {

// The computer's accounts.
lsa::AccountDatabase account_database(const Profile& profile);

// The [logon] table. Composing its token needs the profile's accounts installed.
token::LogonRequest logon_request(const Profile& profile);

}  // namespace winsim::machine
