// What WMI knows of the machine, handed over by the machine when it boots.
#pragma once

#include "winsim/wmi/wql.h"

#include <string>
#include <utility>
#include <vector>

namespace winsim::wmi {

enum class ServiceState { Running, Stopped, Denied };

struct AccountFacts {
    std::wstring name;
    std::wstring domain;  // the computer's name for every local account
    std::wstring sid;     // S-1-… text
    std::wstring full_name;
    std::wstring description;
    bool disabled = false;
    int sid_type = 1;  // SID_NAME_USE
};

struct Configuration {
    std::wstring computer;
    ServiceState service = ServiceState::Running;
    std::vector<AccountFacts> users;            // Win32_UserAccount, in this order
    std::vector<AccountFacts> groups;           // Win32_Group
    std::vector<AccountFacts> system_accounts;  // Win32_SystemAccount
    std::wstring logged_on_user;                // DOMAIN\name

    struct ExtraInstance {
        std::wstring class_name;
        std::vector<std::pair<std::wstring, Value>> values;
    };
    std::vector<ExtraInstance> extra_instances;  // tests only: listed first
};

// Makes `configuration` what WMI serves and registers the scripting objects' class.
void configure(Configuration configuration);
Configuration configuration();

// For tests: an instance of `class_name` listed before the computed ones, with these
// property values (the rest null). Cleared by configure.
void add_extra_instance(std::wstring class_name, std::vector<std::pair<std::wstring, Value>> values);

}  // namespace winsim::wmi
