// The machine profile (machine.toml) as read and checked: typed values, each with the line
// it stands on, so that boot converts nothing and a refusal can point at its place.
#pragma once

#include "winsim/files/path.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/principal.h"
#include "winsim/security/sid.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace winsim::machine {

// A group a user is listed in, by name as written.
struct GroupName {
    std::string name;
    int line = 1;
};

struct Account {
    std::string name;
    int name_line = 1;
    uint32_t rid = 0;
    int rid_line = 1;
    bool is_group = false;
    std::string full_name;              // users only
    std::vector<GroupName> member_of;  // users only: local or built-in group names
};

struct Logon {
    std::string user;  // an account above, or "SYSTEM"
    int user_line = 1;
    bool elevated = true;
    std::optional<LUID> authentication_id;
    // A literal token holds exactly these, in order, when any of the three is given.
    bool literal = false;
    std::vector<security::SidAndAttributes> groups;
    std::vector<security::Privilege> privileges;
    std::vector<security::SidAndAttributes> restricted_sids;
};

struct File {
    std::string text;  // the path as written, e.g. G:\QXTemp\Test Folder\Tester.txt
    files::WindowsPath path;
    int line = 1;  // of the path
    std::optional<security::SecurityDescriptor> descriptor;
    bool directory = false;
    std::optional<std::string> content;
};

enum class ServiceState { Running, Stopped, Denied };

struct Profile {
    std::string computer = "WORKSTATION";
    security::Sid domain_sid = security::Sid(5, {21, 111, 222, 333});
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
