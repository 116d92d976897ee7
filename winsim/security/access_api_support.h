// Argument checks and results the access-check, audit and private-security functions share.
#pragma once

#include "winsim/security/descriptor_view.h"

#include <optional>
#include <vector>

namespace winsim::security {

// The bytes a PRIVILEGE_SET of `count` entries takes; never less than sizeof(PRIVILEGE_SET).
DWORD privilege_set_length(std::size_t count);
// Writes the set into a buffer already known to hold privilege_set_length(size) bytes.
void write_privilege_set(const std::vector<LUID_AND_ATTRIBUTES>& privileges, PPRIVILEGE_SET out);

// The descriptor behind a caller's pointer, which must have an owner and a group; its DACL's
// entries are left to check_access, which checks them as it walks them.
std::optional<DescriptorForAccessCheck> checked_descriptor(PSECURITY_DESCRIPTOR pointer, DWORD& error);

}  // namespace winsim::security
