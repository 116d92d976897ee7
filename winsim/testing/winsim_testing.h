// Test support: a fresh emulated machine per test.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace winsim::testing {

// Resets every piece of winsim state (handles, memory accounting and blocks left unfreed,
// faults, impersonation, the state areas register with kernel::on_reset, accounts, the
// process token), writes `profile_toml` as machine.toml into a new temporary machine
// directory and boots it, as the entry shim does. Destroying it resets again and removes the
// directory. One at a time: a new Machine replaces the one before.
// Bad profiles throw winsim::machine::ProfileError (a std::runtime_error).
class Machine {
public:
    explicit Machine(std::string_view profile_toml);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path directory_;
};

// The machine most tests run on: the computer WORKSTATION of domain S-1-5-21-111-222-333 and
// its user alice (RID 1001), logged on. `alice` holds more keys of her account, one a line
// (`member_of = ["Users"]`); `rest` follows `user = "alice"` in [logon]: more of the logon,
// then any tables.
std::string workstation_profile(std::string_view alice = "", std::string_view rest = "");
// The same machine with a second user, bob (RID 1002), and `logon_user` logged on.
std::string two_users_profile(std::string_view logon_user = "alice", std::string_view rest = "");

// The resources still live, each as the leak report would describe it.
std::vector<std::string> live_resources();

// How often the program has called `function` (an exported function or "Interface::Method")
// since the machine booted.
uint32_t program_calls(std::string_view function);

// A new primary token handle of `user`'s interactive logon on the running machine, composed as
// the process's own would be (for a thread to impersonate another user). The caller closes it.
HANDLE logon_token_of(std::string_view user);
// The calling thread impersonates the token behind `token` (any user's, at impersonation level)
// as a service holding SeImpersonatePrivilege may, whatever the process's own token could do;
// RevertToSelf ends it. False for a handle that is no token.
bool impersonate_as_service(HANDLE token);

// Every Release the program made on a COM object, oldest first: "ISWbemProperty 0", the
// interface the object answers to and the references left.
std::vector<std::string> com_release_log();
// Releases once too often, freed or foreign BSTRs and the like, as the leak report lists them.
std::vector<std::string> com_misuses();

// An instance WMI lists before the machine's own of `class_name`, with these property values
// (the rest null): for data a real repository may hold but a profile cannot describe.
using WmiValue = std::variant<std::monostate, bool, long long, double, std::wstring>;
void add_wmi_instance(std::wstring class_name, std::vector<std::pair<std::wstring, WmiValue>> values);

// The whole of `file` as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// Every entry under `folder` by its relative path: "folder", "link to <target>" or
// "file: <bytes>"; what a refused run must leave exactly as it was.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

}  // namespace winsim::testing
