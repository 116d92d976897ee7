#include "winsim/token/token.h"

#include "winsim/security/access_check.h"

#include <algorithm>
#include <atomic>

namespace winsim::token {

namespace {

constexpr DWORD kSidAllAccess = TOKEN_ALL_ACCESS;

}  // namespace

const GENERIC_MAPPING& token_mapping() {
    static const GENERIC_MAPPING mapping{TOKEN_READ, TOKEN_WRITE, TOKEN_EXECUTE, TOKEN_ALL_ACCESS};
    return mapping;
}

LUID allocate_luid() {
    // Above the well-known logon session ids, so no token id looks like one.
    static std::atomic<uint32_t> next{0x10000};
    return LUID{next++, 0};
}

security::Acl logon_default_dacl(const security::Sid& user) {
    security::Acl acl;
    const auto system = security::well_known::local_system();
    acl.aces.push_back({.type = ACCESS_ALLOWED_ACE_TYPE, .mask = GENERIC_ALL, .sid = user});
    if (user != system)
        acl.aces.push_back({.type = ACCESS_ALLOWED_ACE_TYPE, .mask = GENERIC_ALL, .sid = system});
    return acl;
}

security::SecurityDescriptor token_security(const Token& token) {
    security::SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT;
    sd.owner = token.user.sid;
    sd.group = token.primary_group;
    security::Acl dacl;
    const auto system = security::well_known::local_system();
    dacl.aces.push_back({.type = ACCESS_ALLOWED_ACE_TYPE, .mask = kSidAllAccess, .sid = token.user.sid});
    if (token.user.sid != system) {
        dacl.aces.push_back({.type = ACCESS_ALLOWED_ACE_TYPE, .mask = kSidAllAccess, .sid = system});
    }
    // Restricted code reaches its own token through the RESTRICTED SID, as it reaches the
    // user's other objects.
    if (!token.restricted_sids.empty()) {
        dacl.aces.push_back({.type = ACCESS_ALLOWED_ACE_TYPE,
                             .mask = kSidAllAccess,
                             .sid = security::well_known::restricted()});
    }
    sd.dacl = std::move(dacl);
    if (const auto* label = integrity_label(token)) {
        security::Acl sacl;
        sacl.aces.push_back({.type = SYSTEM_MANDATORY_LABEL_ACE_TYPE,
                             .mask = SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
                             .sid = label->sid});
        sd.sacl = std::move(sacl);
        sd.control |= SE_SACL_PRESENT;
    }
    return sd;
}

LUID lineage(const Token& token) {
    const bool has_parent = !kernel::same_luid(token.parent_token_id, LUID{});
    return has_parent ? token.parent_token_id : token.token_id;
}

std::shared_ptr<Token> duplicate(const Token& source, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level) {
    auto copy = snapshot(source);
    copy->parent_token_id = lineage(source);
    copy->type = type;
    copy->impersonation_level = type == TokenImpersonation ? level : SecurityAnonymous;
    copy->token_id = allocate_luid();
    copy->hold().modified_id() = allocate_luid();
    return copy;
}

std::shared_ptr<Token> snapshot(const Token& token) {
    const auto held = token.hold();
    return std::make_shared<Token>(token);
}

std::shared_ptr<Token> linked_token(const Token& token, bool primary) {
    if (!token.linked) return nullptr;
    auto partner = primary ? duplicate(*token.linked, TokenPrimary, SecurityAnonymous)
                           : duplicate(*token.linked, TokenImpersonation, SecurityIdentification);
    auto back = snapshot(token);
    back->linked.reset();
    partner->linked = std::move(back);
    return partner;
}

// Only tokens are ever stored as a process's or a thread's token.
std::shared_ptr<Token> primary_token(const kernel::Process& process) {
    return std::static_pointer_cast<Token>(process.primary);
}

std::shared_ptr<Token> impersonation_token(const kernel::Thread& thread) {
    return std::static_pointer_cast<Token>(thread.impersonation());
}

std::shared_ptr<Token> effective_token() {
    if (auto thread_token = impersonation_token(*kernel::current_thread())) return thread_token;
    return primary_token(*kernel::current_process());
}

ActingIdentity acting_identity() {
    if (auto thread_token = impersonation_token(*kernel::current_thread())) {
        if (thread_token->type == TokenImpersonation &&
            thread_token->impersonation_level < SecurityImpersonation)
            return {nullptr, ERROR_BAD_IMPERSONATION_LEVEL};
        return {std::move(thread_token)};
    }
    auto primary = primary_token(*kernel::current_process());
    if (!primary) return {nullptr, ERROR_NO_TOKEN};
    return {std::move(primary)};
}

DWORD access_beyond_handle(const Token& object, ACCESS_MASK desired, ACCESS_MASK held, ACCESS_MASK& granted) {
    const ACCESS_MASK mapped = security::map_generic(desired, token_mapping());
    if (!(mapped & MAXIMUM_ALLOWED) && !(mapped & ~held)) {
        granted = mapped;
        return ERROR_SUCCESS;
    }
    const auto caller = acting_identity();
    if (!caller) return caller.error;
    // Copied first: the caller's token may be this one, and the check takes its lock.
    const auto check = security::check_access(object.descriptor(), *caller, mapped, token_mapping());
    if (check.error != ERROR_SUCCESS) return check.error;
    if (!check.granted) return check.denial;
    granted = check.granted_access;
    return ERROR_SUCCESS;
}

void Token::Held::set_integrity_label(const security::Sid& label) const {
    constexpr DWORD kLabel = SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED;
    auto& groups = token_.groups;
    const auto old = std::find_if(groups.begin(), groups.end(),
                                  [](const SidAndAttributes& g) { return (g.attributes & SE_GROUP_INTEGRITY) != 0; });
    if (old != groups.end())
        old->sid = label;
    else
        groups.push_back({label, kLabel});
    token_.groups_changed();
}

security::SecurityDescriptor Token::descriptor() const {
    std::lock_guard guard(state.mutex());
    return security;
}

DWORD Token::access_for_copy(ACCESS_MASK desired, ACCESS_MASK held, ACCESS_MASK& granted) const {
    return access_beyond_handle(*this, desired, held, granted);
}

}  // namespace winsim::token
