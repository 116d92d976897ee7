// Putting the running machine back to its profile, and describing it, for the winsim command.
#pragma once

#include <string>

namespace winsim::machine {

// Removes the running machine's drives, store and logs and lays them out again from the
// profile it booted with. Throws std::filesystem::filesystem_error when something cannot be
// removed (the machine is then stopped), std::runtime_error when it cannot be laid out again.
void reset_to_profile();

// The machine at a glance: computer, domain, accounts and groups, the logon and its token,
// services, and the profile's files with their owners.
std::wstring overview();

// A log of logs/ ("processes.jsonl" or "audit.jsonl") as a table; a line that is not a JSON
// object is shown as unreadable, never dropped.
std::wstring log_table(const std::string& log);

}  // namespace winsim::machine
