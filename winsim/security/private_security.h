// Private object security: the descriptors a program keeps for objects of its own, composed
// from a parent, a creator descriptor and the creating token as Windows composes them.
#pragma once

#include "winsim/security/descriptor.h"
#include "winsim/security/principal.h"

#include <variant>

namespace winsim::security {

// A composed descriptor, or the error code that refused it.
using Composed = std::variant<SecurityDescriptor, DWORD>;

// The descriptor of a new object. `token` may be null when the creator names every part
// the token would otherwise supply.
Composed compose_new(const SecurityDescriptor* parent, const SecurityDescriptor* creator, bool is_container,
                     const Principal* token, const GENERIC_MAPPING& mapping);

// `object` with the parts named by `information` taken from `modification`. `token` may be
// null unless the owner changes.
Composed compose_modified(const SecurityDescriptor& object, SECURITY_INFORMATION information,
                          const SecurityDescriptor& modification, const Principal* token,
                          const GENERIC_MAPPING& mapping);

// Only the parts named by `information`, as GetPrivateObjectSecurity returns them.
SecurityDescriptor select_parts(const SecurityDescriptor& object, SECURITY_INFORMATION information);

// The ACEs a new object inherits from its parent's ACL: CREATOR OWNER and CREATOR GROUP
// replaced, generic rights of the effective ACEs mapped, INHERITED_ACE set.
std::vector<Ace> inherited_aces(const Acl& parent, bool is_container, const Sid& owner, const Sid& group,
                                const GENERIC_MAPPING& mapping);

// Private descriptors live in blocks of their own, apart from the local heap: LocalFree
// refuses them and destroy_private refuses anything else.
PSECURITY_DESCRIPTOR allocate_private(const SecurityDescriptor& descriptor);
bool is_private(PSECURITY_DESCRIPTOR block);
bool destroy_private(PSECURITY_DESCRIPTOR block);

}  // namespace winsim::security
