#include "winsim/token/impersonation.h"

#include "winsim/kernel/resources.h"

namespace winsim::token {

void impersonate(kernel::Thread& thread, std::shared_ptr<Token> token) {
    resources::acquire(resources::Kind::Impersonation, thread.id, "thread");
    thread.set_impersonation(std::move(token));
}

void revert(kernel::Thread& thread) {
    resources::release(resources::Kind::Impersonation, thread.id);
    thread.set_impersonation(nullptr);
}

}  // namespace winsim::token
