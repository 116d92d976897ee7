#include "winsim/security/access_api_support.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace winsim::security {

DWORD privilege_set_length(std::size_t count) {
    const std::size_t bytes = offsetof(PRIVILEGE_SET, Privilege) + count * sizeof(LUID_AND_ATTRIBUTES);
    return static_cast<DWORD>(std::max(bytes, sizeof(PRIVILEGE_SET)));
}

void write_privilege_set(const std::vector<LUID_AND_ATTRIBUTES>& privileges, PPRIVILEGE_SET out) {
    out->PrivilegeCount = static_cast<DWORD>(privileges.size());
    out->Control = 0;
    // Privilege is declared with one element; write through the byte address so a longer set
    // stays within the caller's buffer, which the length check has already sized.
    auto* entries = reinterpret_cast<BYTE*>(out) + offsetof(PRIVILEGE_SET, Privilege);
    for (std::size_t i = 0; i < privileges.size(); ++i) {
        std::memcpy(entries + i * sizeof(LUID_AND_ATTRIBUTES), &privileges[i], sizeof(LUID_AND_ATTRIBUTES));
    }
}

std::optional<DescriptorForAccessCheck> checked_descriptor(PSECURITY_DESCRIPTOR pointer, DWORD& error) {
    auto descriptor = pointer ? DescriptorForAccessCheck::read(pointer) : std::nullopt;
    if (descriptor && (!descriptor->owner() || !descriptor->group())) descriptor.reset();
    if (!descriptor) error = ERROR_INVALID_SECURITY_DESCR;
    return descriptor;  // one object throughout, returned without a copy
}

}  // namespace winsim::security
