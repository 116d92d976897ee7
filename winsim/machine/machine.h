// The machine winsim runs on: its directory and its profile.
#pragma once

#include "winsim/machine/profile.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
// A [[file]] of the running profile whose object on the drives has another descriptor than
// the profile's `sddl`, where the profile is not what it was when the machine laid the entry
// out (edited or swapped since, or the store lost its record): the machine keeps what it
// holds. A change a run made to an entry the profile still gives as laid out is the machine's
// own state and is not one. Finding an entry as the profile gives it records it as laid out.
struct ProfileOverride {
    std::string path;          // as the profile writes it
    std::string stored_sddl;   // what the object has now, inherited or its own
    std::string profile_sddl;  // what the profile gives
};
std::vector<ProfileOverride> profile_overrides();
// Writes them, with how to bring the profile back, to `out`; nothing when there are none.
// boot(directory) writes them to standard error.
void report_profile_overrides(std::FILE* out);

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
