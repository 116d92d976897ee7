#include "winsim/machine/wmi_setup.h"

namespace winsim::machine {

wmi::Configuration wmi_configuration(const Profile& profile, const security::Sid& logon_user) {
    wmi::Configuration c;
    switch (profile.wmi) {
    case ServiceState::Running: c.service = wmi::ServiceState::Running; break;
    case ServiceState::Stopped: c.service = wmi::ServiceState::Stopped; break;
    case ServiceState::Denied: c.service = wmi::ServiceState::Denied; break;
    }
    c.logged_on_user = logon_user;
    return c;
}

}  // namespace winsim::machine
