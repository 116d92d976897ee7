// The own descriptors of processes and threads, and the generic rights of their handles.
#pragma once

#include "winsim/kernel/objects.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/private_security.h"
#include "winsim/token/token.h"

#include <memory>

namespace winsim::token {

// The generic rights of process and thread handles.
const GENERIC_MAPPING& process_mapping();
const GENERIC_MAPPING& thread_mapping();

// What a process or thread made without a descriptor of its creator's gets from the creator's
// token: owned by its default owner, its primary group, its default DACL with the generic
// rights mapped, labelled with its integrity level so code of lower integrity cannot read or
// write it.
security::SecurityDescriptor default_object_security(const Token& creator, const GENERIC_MAPPING& mapping);

// Gives a new process or thread its descriptor, before any other thread can reach it.
void set_security(kernel::SecuritySlot& slot, security::SecurityDescriptor descriptor);

// The descriptor of a process or thread. One that has none yet (the running process, a
// thread that was not created through CreateProcessW) gets the default from its process's
// token; null before boot.
std::shared_ptr<const security::SecurityDescriptor> security_of(kernel::Process& process);
std::shared_ptr<const security::SecurityDescriptor> security_of(kernel::Thread& thread);
// An event's, mutex's, semaphore's or section's, given when it was made.
std::shared_ptr<const security::SecurityDescriptor> security_of(kernel::SecuredObject& object);

// The descriptor of a new event, mutex, semaphore or section: the parts the creator's gives,
// the rest from the creator's token (its default owner, primary group and DACL), generic rights
// mapped; below medium integrity, labelled with the creator's level so that no code of higher
// level is kept from it but lower code cannot write it. The error when the creator's names an
// owner the token may not assign.
security::Composed new_object_security(const security::SecurityDescriptor* creator, const Token& token,
                                       const GENERIC_MAPPING& mapping);

// The access a new handle to an object with `descriptor` gets for `desired` (MAXIMUM_ALLOWED
// and generic rights allowed), as the access check of the acting identity decides; with
// SeDebugPrivilege enabled a process or thread is opened whatever its DACL says.
DWORD open_access(const security::SecurityDescriptor& descriptor, const GENERIC_MAPPING& mapping,
                  ACCESS_MASK desired, bool debug_bypass, ACCESS_MASK& granted);

// Replaces the descriptor of a process or thread by `change(current)`, retried when another
// thread changed it in between, so that no change is lost. False before boot.
template <class Object, class Change>
bool change_security(Object& object, Change&& change) {
    for (;;) {
        auto current = security_of(object);
        if (!current) return false;
        auto changed = std::make_shared<const security::SecurityDescriptor>(change(*current));
        if (object.security.replace(current, std::move(changed))) return true;
    }
}

}  // namespace winsim::token
