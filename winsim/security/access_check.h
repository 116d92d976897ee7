// The access check of a principal (a token's identity) against a security descriptor, as the
// model computes it.
#pragma once

#include "winsim/security/descriptor_view.h"
#include "winsim/security/principal.h"

#include <vector>

namespace winsim::security {

struct AccessCheckResult {
    DWORD error = ERROR_SUCCESS;         // non-zero: the check could not be made (e.g. generic bits left)
    bool granted = false;                // the access status
    DWORD denial = ERROR_ACCESS_DENIED;  // why, when not granted
    ACCESS_MASK granted_access = 0;
    std::vector<LUID_AND_ATTRIBUTES> privileges_used;  // the privilege set to report
};

// Maps generic bits of `mask` through `mapping` (MapGenericMask's rule).
ACCESS_MASK map_generic(ACCESS_MASK mask, const GENERIC_MAPPING& mapping);

// `desired` must hold no generic bits (map them first); MAXIMUM_ALLOWED is allowed. The
// check reads the descriptor where it lies, and refuses it as invalid when an entry of its
// DACL is, whatever else decides.
AccessCheckResult check_access(const DescriptorForAccessCheck& descriptor, const Principal& token,
                               ACCESS_MASK desired, const GENERIC_MAPPING& mapping);
AccessCheckResult check_access(const DescriptorView& descriptor, const Principal& token, ACCESS_MASK desired,
                               const GENERIC_MAPPING& mapping);
// The same for a descriptor the model holds.
AccessCheckResult check_access(const SecurityDescriptor& descriptor, const Principal& token,
                               ACCESS_MASK desired, const GENERIC_MAPPING& mapping);

// Whether the SACL asks for an audit of this outcome: a system audit ACE for one of the
// token's SIDs, flagged for success or failure as the check came out, whose rights (mapped)
// meet `access`.
bool sacl_audits(const DescriptorForAccessCheck& descriptor, const Principal& token, ACCESS_MASK access, bool success,
                 const GENERIC_MAPPING& mapping);

}  // namespace winsim::security
