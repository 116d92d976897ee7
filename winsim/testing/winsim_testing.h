// Test support: a fresh emulated machine per test.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace winsim::testing {

// A folder of a test's own, made fresh in std::filesystem::temp_directory_path() (TMPDIR,
// else /tmp) with a name no other process or use shares, and environment variables set for
// its life. Its end puts each variable back as it found it (absent if it was absent), then
// removes the folder and everything in it: links are removed, never followed, and folders a
// test left read-only are removed too. The environment is the process's: set it only while
// no other thread reads it.
class TemporaryFolder {
public:
    // Throws std::runtime_error when the folder cannot be made.
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Sets the variable `name` to `value`, or removes it for std::nullopt, until this folder's
    // end. A name that cannot be a variable's (empty, with '=' or NUL) or a value holding NUL
    // throws std::invalid_argument and changes nothing.
    void set_environment(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path path_;
    // Each variable's value before its first change here, in the order of those changes.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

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

    const std::filesystem::path& directory() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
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
