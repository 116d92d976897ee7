// What the machine tells WMI when it boots, beyond the accounts WMI reads from lsa.
#pragma once

#include "winsim/machine/profile.h"
#include "winsim/wmi/configuration.h"

namespace winsim::machine {

// The profile's service state and the user of the interactive logon's token.
wmi::Configuration wmi_configuration(const Profile& profile, const security::Sid& logon_user);

}  // namespace winsim::machine
