// An access token as a kernel object: identity, groups, privileges and its own security.
#pragma once

#include "winsim/kernel/objects.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/principal.h"

#include <winsim/api/token.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace winsim::token {

using security::Privilege;
using security::SidAndAttributes;

// The principal's identity, privileges and defaults are what the security model reads.
// Its privileges, modified id, session, integrity label (among the groups) and defaults for new
// objects (owner, primary group, default DACL) change while threads share the token
// (AdjustTokenPrivileges, SetTokenInformation), so they are changed only through hold(), which
// takes the token's lock, and read under it (security::object_defaults, a snapshot) or from the
// prepared membership (membership(), integrity_label_sid). Its own descriptor
// changes too (SetSecurityInfo): once the token is published it is read and replaced only
// through descriptor() and change_descriptor(), under the same lock. All else is set before the
// token is published and never changed after, and is read without one.
struct Token : kernel::Object, security::Principal {
    class Held;
    class HeldConst;
    // The token's lock for as long as the answer lives; the same lock a copy is taken under.
    Held hold();
    HeldConst hold() const;

    TOKEN_TYPE type = TokenPrimary;
    SECURITY_IMPERSONATION_LEVEL impersonation_level = SecurityAnonymous;  // impersonation tokens
    LUID token_id{};
    LUID authentication_id{};

    DWORD session_id = 1;  // under the lock once published
    TOKEN_ELEVATION_TYPE elevation_type = TokenElevationTypeDefault;
    bool elevated = false;
    // Made by filtering another token (deny-only groups, removed privileges, restricting SIDs).
    bool filtered = false;
    bool virtualization_allowed = false;  // UAC file and registry virtualization
    // Made with SANDBOX_INERT: the system skips software restriction and AppLocker checks.
    bool sandbox_inert = false;

    std::array<CHAR, TOKEN_SOURCE_LENGTH> source_name{};
    LUID source_id{};
    LUID origin{};  // the logon session that created this one's
    // The other half of an administrator's interactive logon (elevated or filtered), kept
    // without a link of its own so the pair holds no cycle; null for every other token.
    std::shared_ptr<const Token> linked;
    // The token this one was filtered or duplicated from, at the root of that line (zero for
    // a logon's own token): what a process may assign without SeAssignPrimaryTokenPrivilege.
    LUID parent_token_id{};

    // Who may open and use this token; set directly only before the token is published.
    security::SecurityDescriptor security;
    // A copy of it as it stands, taken under the token's lock.
    security::SecurityDescriptor descriptor() const;
    // Replaces it by `change(current)` under the lock. `change` must take no token's lock: the
    // caller's token may be this one.
    template <class Change>
    void change_descriptor(Change&& change) {
        std::lock_guard guard(state.mutex());
        security = change(static_cast<const security::SecurityDescriptor&>(security));
    }

    const char* type_name() const override { return "token"; }
    // More than the source handle holds is checked against this token's own descriptor.
    DWORD access_for_copy(ACCESS_MASK desired, ACCESS_MASK held, ACCESS_MASK& granted) const override;

private:
    // The security model reads them as a Principal, under the same lock.
    using security::Principal::privileges;
    using security::Principal::state;
    LUID modified_id_{};
};

// What of a token changes while threads share it, with its lock held.
class Token::Held {
public:
    explicit Held(Token& token) : token_(token), lock_(token.state.mutex()) {}
    std::vector<Privilege>& privileges() const { return token_.privileges; }
    LUID& modified_id() const { return token_.modified_id_; }
    security::Sid& owner() const { return token_.owner; }
    security::Sid& primary_group() const { return token_.primary_group; }
    std::optional<security::Acl>& default_dacl() const { return token_.default_dacl; }
    DWORD& session_id() const { return token_.session_id; }
    const std::vector<SidAndAttributes>& groups() const { return token_.groups; }
    // Puts `label` (S-1-16-x) in the groups where the old label was, or last when there was none.
    void set_integrity_label(const security::Sid& label) const;

private:
    Token& token_;
    std::lock_guard<std::mutex> lock_;
};

class Token::HeldConst {
public:
    explicit HeldConst(const Token& token) : token_(token), lock_(token.state.mutex()) {}
    const std::vector<Privilege>& privileges() const { return token_.privileges; }
    LUID modified_id() const { return token_.modified_id_; }
    const std::vector<SidAndAttributes>& groups() const { return token_.groups; }

private:
    const Token& token_;
    std::lock_guard<std::mutex> lock_;
};

inline Token::Held Token::hold() { return Held(*this); }
inline Token::HeldConst Token::hold() const { return HeldConst(*this); }

// TOKEN_READ, TOKEN_WRITE, TOKEN_EXECUTE and TOKEN_ALL_ACCESS.
const GENERIC_MAPPING& token_mapping();

// A locally unique identifier for a token id or a modification.
LUID allocate_luid();

using security::find_privilege;
using security::holds_enabled_privilege;
using security::integrity_label;
using security::is_member;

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

// The process's primary token (null before boot), the thread's impersonation token (null
// when it runs as its process).
std::shared_ptr<Token> primary_token(const kernel::Process& process);
std::shared_ptr<Token> impersonation_token(const kernel::Thread& thread);

// The thread's impersonation token, else its process's primary token (may be null before boot),
// whatever its impersonation level: for reading an identity (privileges, membership, the user's
// name), never for acting on objects.
std::shared_ptr<Token> effective_token();

// Whom the calling thread acts as when it opens, creates, changes or deletes an object.
struct ActingIdentity {
    std::shared_ptr<Token> token;  // null when `error` is set
    DWORD error = ERROR_SUCCESS;

    explicit operator bool() const { return token != nullptr; }
    Token& operator*() const { return *token; }
    Token* operator->() const { return token.get(); }
};

// The thread's impersonation token when it impersonates at SecurityImpersonation or above, else
// the process's primary token. A client at SecurityIdentification or SecurityAnonymous may be
// identified but never acted as: ERROR_BAD_IMPERSONATION_LEVEL. ERROR_NO_TOKEN before boot.
ActingIdentity acting_identity();

// The access a new handle to `object` gets for `desired` (generic rights mapped, MAXIMUM_ALLOWED
// allowed) when the handle it comes from holds `held`: the same or less as asked; more only when
// the acting identity passes the access check against the token's own descriptor. Fails with
// that identity's error, or with the check's (ERROR_ACCESS_DENIED, ERROR_PRIVILEGE_NOT_HELD).
DWORD access_beyond_handle(const Token& object, ACCESS_MASK desired, ACCESS_MASK held, ACCESS_MASK& granted);

}  // namespace winsim::token
