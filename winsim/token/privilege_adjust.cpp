#include "winsim/token/privilege_adjust.h"

#include <algorithm>

namespace winsim::token {

namespace {

// Records a privilege's state before its first change only.
void remember(PrivilegeChange& change, const Privilege& before) {
    const bool known =
        std::any_of(change.previous.begin(), change.previous.end(),
                    [&](const LUID_AND_ATTRIBUTES& p) { return kernel::same_luid(p.Luid, before.luid); });
    if (!known) change.previous.push_back({before.luid, before.attributes});
}

}  // namespace

PrivilegeChange plan_disable_all(const Token::Held& token) {
    PrivilegeChange change{token.privileges(), {}, true};
    for (auto& p : change.after) {
        if (!(p.attributes & SE_PRIVILEGE_ENABLED)) continue;
        remember(change, p);
        p.attributes &= ~SE_PRIVILEGE_ENABLED;
    }
    return change;
}

PrivilegeChange plan_adjust(const Token::Held& token, std::span<const LUID_AND_ATTRIBUTES> requests) {
    PrivilegeChange change{token.privileges(), {}, true};
    for (const auto& request : requests) {
        auto held = std::find_if(change.after.begin(), change.after.end(),
                                 [&](const Privilege& p) { return kernel::same_luid(p.luid, request.Luid); });
        if (held == change.after.end()) {
            change.all_assigned = false;
            continue;
        }
        if (request.Attributes & SE_PRIVILEGE_REMOVED) {
            remember(change, *held);
            change.after.erase(held);
            continue;
        }
        const DWORD wanted =
            (held->attributes & ~SE_PRIVILEGE_ENABLED) | (request.Attributes & SE_PRIVILEGE_ENABLED);
        if (wanted == held->attributes) continue;
        remember(change, *held);
        held->attributes = wanted;
    }
    return change;
}

void apply(const Token::Held& token, PrivilegeChange change) {
    if (change.previous.empty()) return;
    token.privileges() = std::move(change.after);
    token.modified_id() = allocate_luid();
}

}  // namespace winsim::token
