// The profile turned into what each area below the machine takes, in that area's own terms.
#pragma once

#include "winsim/lsa/accounts.h"
#include "winsim/machine/profile.h"
#include "winsim/token/logon.h"

#include <string>
#include <string_view>

namespace winsim::machine {

// The profile's UTF-8 text in UTF-16, into `out`, whose storage is reused: an ASCII name,
// the usual kind, is copied without decoding.
void widen_into(std::string_view text, std::wstring& out);

// The computer's accounts.
lsa::AccountDatabase account_database(const Profile& profile);

// The [logon] table. Composing its token needs the profile's accounts installed.
token::LogonRequest logon_request(const Profile& profile);

}  // namespace winsim::machine
