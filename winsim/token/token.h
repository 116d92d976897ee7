// An access token as a kernel object: identity, groups, privileges and its own security.
#pragma once

#include "winsim/kernel/objects.h"
#include "winsim/security/descriptor.h"

#include <winsim/api/token.h>

#include <array>
#include <memory>
#include <mutex>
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

// A lock that a copy does not share: each copy of a token guards its own state.
class StateLock {
public:
    StateLock() = default;
    StateLock(const StateLock&) {}
    StateLock& operator=(const StateLock&) { return *this; }
    std::mutex& mutex() const { return mutex_; }

private:
    mutable std::mutex mutex_;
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
    // Made by filtering another token (deny-only groups, removed privileges, restricting SIDs).
    bool filtered = false;
    bool virtualization_allowed = false;  // UAC file and registry virtualization

    std::array<CHAR, TOKEN_SOURCE_LENGTH> source_name{};
    LUID source_id{};
    LUID origin{};  // the logon session that created this one's
    // The other half of an administrator's interactive logon (elevated or filtered), kept
    // without a link of its own so the pair holds no cycle; null for every other token.
    std::shared_ptr<const Token> linked;
    // The token this one was filtered or duplicated from, at the root of that line (zero for
    // a logon's own token): what a process may assign without SeAssignPrimaryTokenPrivilege.
    LUID parent_token_id{};

    security::SecurityDescriptor security;  // who may open and use this token

    // Privileges and modified_id are all that change once a token is shared between handles
    // and threads; whoever reads or changes them holds this.
    StateLock state;

    const char* type_name() const override { return "token"; }
};

// TOKEN_READ, TOKEN_WRITE, TOKEN_EXECUTE and TOKEN_ALL_ACCESS.
const GENERIC_MAPPING& token_mapping();

// A locally unique identifier for a token id or a modification.
LUID allocate_luid();

// The token's integrity label group (SE_GROUP_INTEGRITY), if it has one.
const SidAndAttributes* integrity_label(const Token& token);
// For a token not yet shared, or with its state held.
Privilege* find_privilege(Token& token, LUID luid);
const Privilege* find_privilege(const Token& token, LUID luid);
// Takes the token's state itself.
bool holds_enabled_privilege(const Token& token, LUID luid);

// The default DACL an interactive logon gives: GENERIC_ALL to the user and to LocalSystem.
security::Acl logon_default_dacl(const security::Sid& user);

// The token's own descriptor: owned by its user, its DACL granting TOKEN_ALL_ACCESS to that
// user and to LocalSystem (and to RESTRICTED when it has restricted SIDs), labelled with the token's own
// integrity level (so that a token of low integrity can still be used on itself).
security::SecurityDescriptor token_security(const Token& token);

// A copy of the token as it stands, taken under its lock, for reading its privileges while
// other threads may change them.
std::shared_ptr<Token> snapshot(const Token& token);

// A new token for the linked partner of `token`, as TokenLinkedToken hands it out: the
// primary token itself when `primary`, else an identification-level copy. Its own link leads
// back to `token`. Null when `token` has no partner.
std::shared_ptr<Token> linked_token(const Token& token, bool primary);
// The root token of this token's line: its parent, else itself.
LUID lineage(const Token& token);

// A copy with a new token id, as DuplicateTokenEx makes it; takes the source's state itself.
std::shared_ptr<Token> duplicate(const Token& source, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level);

// The thread's impersonation token, else its process's primary token (may be null before boot).
std::shared_ptr<Token> effective_token();

// Whether the SID counts for the token in an access check or a membership test: the user or
// an enabled group that is not deny-only; a restricted token needs it among its enabled
// restricted SIDs as well.
bool is_member(const Token& token, const security::Sid& sid);

}  // namespace winsim::token
