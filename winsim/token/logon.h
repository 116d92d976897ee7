// The token of the profile's interactive logon, composed as Windows composes it.
#pragma once

#include "winsim/machine/profile.h"
#include "winsim/token/token.h"

#include <memory>

namespace winsim::token {

// Needs lsa::configure(profile) first. Throws std::invalid_argument for names the profile
// reader should already have refused.
std::shared_ptr<Token> compose_logon_token(const machine::Profile& profile);

}  // namespace winsim::token
