// What WMI knows of the machine beyond its accounts, which it reads from the account
// database: installed by the machine when it boots.
#pragma once

#include "winsim/security/sid.h"
#include "winsim/wmi/wql.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace winsim::wmi {

enum class ServiceState { Running, Stopped, Denied };

struct Configuration {
    ServiceState service = ServiceState::Running;
    std::optional<security::Sid> logged_on_user;  // the interactive logon's user

    struct ExtraInstance {
        std::wstring class_name;
        std::vector<std::pair<std::wstring, Value>> values;
    };
    std::vector<ExtraInstance> extra_instances;  // tests only: listed first
};

// Makes `configuration` what WMI serves and registers the scripting objects' class.
void install(Configuration configuration);
Configuration configuration();

// For tests: an instance of `class_name` listed before the computed ones, with these
// property values (the rest null). Cleared by install.
void add_extra_instance(std::wstring class_name, std::vector<std::pair<std::wstring, Value>> values);

}  // namespace winsim::wmi
