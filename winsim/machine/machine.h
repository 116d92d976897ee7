// The machine winsim runs on: its directory and its profile.
#pragma once

#include "winsim/machine/profile.h"

#include <filesystem>
#include <string_view>

namespace winsim::machine {

// The machine directory: $WINSIM_MACHINE, else ${XDG_STATE_HOME:-~/.local/state}/winsim/machine.
std::filesystem::path default_directory();

// Reads and checks a profile text; throws ProfileError with the line at fault.
Profile parse_profile(std::string_view toml_text);

// Loads `directory`/machine.toml (writing the embedded default first when the directory or
// the profile is missing) and makes it the running machine: accounts, the process token,
// faults. Throws ProfileError for a bad profile, having changed nothing on disk.
void boot(const std::filesystem::path& directory);
// Makes an already checked profile the running machine.
void boot(const std::filesystem::path& directory, const Profile& profile);

// The running machine; std::logic_error when none was booted.
const Profile& profile();
const std::filesystem::path& directory();
bool is_running();
// Forgets the running machine (the test fixture's reset).
void shutdown();

// The embedded default profile for this host.
std::string default_profile_text();

// The host facts the default profile is made from.
struct HostIdentity {
    std::string computer;   // the host name
    std::string user;       // the login name
    std::string full_name;  // may be empty
};
HostIdentity host_identity();
// The default profile for these facts; names Windows would refuse are made acceptable.
std::string default_profile_text(const HostIdentity& host);

}  // namespace winsim::machine
