/*
 * Converts between privilege names and LUIDs through one shared table, where the entry at index i
 * has the value kFirstPrivilegeValue + i. The table's order therefore fixes the values.
 */
#include "winsim/lsa/privileges.h"

#include "winsim/lsa/names.h"
#include "winsim/security/privileges.h"

namespace winsim::lsa {

std::optional<LUID> privilege_value(std::wstring_view name) {
    for (std::size_t i = 0; i < security::kPrivilegeNames.size(); ++i) {
        if (equal_names(security::kPrivilegeNames[i], name))
            return LUID{static_cast<DWORD>(security::kFirstPrivilegeValue + i), 0};
    }
    return std::nullopt;
}

std::optional<std::wstring_view> privilege_name(LUID luid) {
    // Rejecting values outside the table here keeps the index below in range.
    if (luid.HighPart != 0 || luid.LowPart < security::kFirstPrivilegeValue ||
        luid.LowPart - security::kFirstPrivilegeValue >= security::kPrivilegeNames.size()) {
        return std::nullopt;
    }
    return security::kPrivilegeNames[luid.LowPart - security::kFirstPrivilegeValue];
}

}  // namespace winsim::lsa
