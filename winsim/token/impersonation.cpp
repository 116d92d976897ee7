#include "winsim/token/impersonation.h"

#include "winsim/kernel/resources.h"
#include "winsim/security/privileges.h"

namespace winsim::token {

void impersonate(kernel::Thread& thread, std::shared_ptr<Token> token) {
    resources::acquire(resources::Kind::Impersonation, thread.id, "thread");
    thread.set_impersonation(std::move(token));
}

std::shared_ptr<Token> client_for(const Token& caller, std::shared_ptr<Token> client) {
    constexpr LUID kImpersonatePrivilege = security::privilege_luid(L"SeImpersonatePrivilege");
    if (client->impersonation_level < SecurityImpersonation) return client;
    if (holds_enabled_privilege(caller, kImpersonatePrivilege)) return client;
    if (client->user.sid == caller.user.sid &&
        client->membership().integrity_level <= caller.membership().integrity_level) {
        return client;
    }
    return duplicate(*client, TokenImpersonation, SecurityIdentification);
}

void revert(kernel::Thread& thread) {
    resources::release(resources::Kind::Impersonation, thread.id);
    thread.set_impersonation(nullptr);
}

}  // namespace winsim::token
