// An access token as a kernel object: identity, groups, privileges and its own security.
#pragma once

#include "kernel/objects.h"
#include "security/descriptor.h"

#include <winsim/api/token.h>

#include <optional>
#include <vector>

namespace winsim::token {

struct SidAndAttributes {
    security::Sid sid;
    DWORD attributes = 0;
    friend bool operator==(const SidAndAttributes&, const SidAndAttributes&) = default;
};

struct Privilege {
    LUID luid{};
    DWORD attributes = 0;
};

struct Token : kernel::Object {
    TOKEN_TYPE type = TokenPrimary;
    SECURITY_IMPERSONATION_LEVEL impersonation_level = SecurityAnonymous;  // impersonation tokens
    LUID token_id{};
    LUID authentication_id{};
    LUID modified_id{};

    SidAndAttributes user;
    std::vector<SidAndAttributes> groups;  // Windows' order; the integrity label among them
    std::vector<SidAndAttributes> restricted_sids;
    std::vector<Privilege> privileges;

    security::Sid owner;          // the default owner of objects the token creates
    security::Sid primary_group;  // the default primary group
    std::optional<security::Acl> default_dacl;
    DWORD mandatory_policy = TOKEN_MANDATORY_POLICY_NO_WRITE_UP | TOKEN_MANDATORY_POLICY_NEW_PROCESS_MIN;
    DWORD session_id = 1;
    TOKEN_ELEVATION_TYPE elevation_type = TokenElevationTypeDefault;
    bool elevated = false;

    security::SecurityDescriptor security;  // who may open and use this token

    const char* type_name() const override { return "token"; }
};

}  // namespace winsim::token
