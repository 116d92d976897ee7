// What the machine tells WMI when it boots: its accounts, name, logged-on user and service.
#pragma once

#include "winsim/machine/profile.h"
#include "winsim/wmi/configuration.h"

namespace winsim::machine {

// The WMI view of `profile`: local users and groups in RID order, the well-known accounts in
// the account database's order.
wmi::Configuration wmi_configuration(const Profile& profile);

}  // namespace winsim::machine
