// The machine profile (machine.toml) as read and checked.
#pragma once

#include "winsim/kernel/faults.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace winsim::machine {

struct Account {
    std::string name;
    uint32_t rid = 0;
    bool is_group = false;
    std::string full_name;               // users only
    std::vector<std::string> member_of;  // users only: local or built-in group names
};

struct SidEntry {
    std::string sid;  // S-1-… text or an SDDL alias, as written
    uint32_t attributes = 0;
};

struct PrivilegeEntry {
    std::string name;
    uint32_t attributes = 0;
};

struct Logon {
    std::string user;  // an account above, or "SYSTEM"
    bool elevated = true;
    std::optional<std::pair<int32_t, uint32_t>> authentication_id;  // [high, low]
    // A literal token holds exactly these, in order, when any of the three is given.
    bool literal = false;
    std::vector<SidEntry> groups;
    std::vector<PrivilegeEntry> privileges;
    std::vector<SidEntry> restricted_sids;
};

struct File {
    std::string path;  // a Windows path, e.g. G:\QXTemp\Test Folder\Tester.txt
    std::optional<std::string> sddl;
    bool directory = false;
    std::optional<std::string> content;
};

enum class ServiceState { Running, Stopped, Denied };

struct Profile {
    std::string computer;
    std::string domain_sid;
    std::vector<Account> accounts;
    Logon logon;
    std::vector<File> files;
    ServiceState wmi = ServiceState::Running;
    std::vector<faults::Fault> faults;
};

// A profile that cannot be used; what() is "machine.toml:LINE: WHAT".
class ProfileError : public std::runtime_error {
public:
    ProfileError(int line, const std::string& what)
        : std::runtime_error("machine.toml:" + std::to_string(line) + ": " + what), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

}  // namespace winsim::machine
