#include "winsim/security/well_known_sids.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

using winsim::security::Sid;

// Types are written on rows by hand: each value must name exactly one row, or
// CreateWellKnownSid and IsWellKnownSid would disagree about it.
TEST(WellKnownSidTypes, EachTypeNamesOneRow) {
    for (int type = WinNullSid; type <= WinBuiltinDeviceOwnersSid; ++type) {
        int rows = 0;
        for (const auto& row : winsim::security::well_known_sids()) rows += row.has_type(type) ? 1 : 0;
        // Logon ids name a family of SIDs (S-1-5-5-x-y), not one.
        EXPECT_EQ(rows, type == WinLogonIdsSid ? 0 : 1) << type;
    }
    EXPECT_EQ(winsim::security::row_of_type(-1), nullptr);
    EXPECT_EQ(winsim::security::row_of_type(WinBuiltinDeviceOwnersSid + 1), nullptr);
}

// With no domain given, a domain-relative type is in the computer's own account domain.
TEST(WellKnownSidTypes, DomainTypesDefaultToTheMachinesDomain) {
    const Sid saved = winsim::security::domain_sid();
    winsim::security::set_domain_sid(Sid(5, {21, 4, 5, 6}));
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    ASSERT_TRUE(CreateWellKnownSid(WinAccountAdministratorSid, nullptr, buffer, &size));
    EXPECT_EQ(Sid::from_bytes(buffer)->str(), L"S-1-5-21-4-5-6-500");
    // A domain that is not an account domain's form is refused.
    const Sid builtin(5, {32});
    const auto bytes = builtin.bytes();
    size = sizeof buffer;
    EXPECT_FALSE(CreateWellKnownSid(WinAccountAdministratorSid, const_cast<BYTE*>(bytes.data()), buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    winsim::security::set_domain_sid(saved);
}

}  // namespace
