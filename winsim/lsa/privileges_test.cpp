/*
 * Checks the two privilege look-ups against fixed Windows values and against each other. A table
 * of known pairs pins names to numbers, a sweep covers the whole range in both directions, and bad
 * names and values must give nothing. Compile-time checks hold the named constants to the same
 * numbers.
 */
#include "winsim/lsa/privileges.h"
#include "winsim/security/privileges.h"

#include <gtest/gtest.h>

namespace winsim::lsa {
namespace {

TEST(Privileges, NamesAndValuesMatchWindows) {
    const struct {
        const wchar_t* name;
        DWORD value;
    } cases[] = {
        {L"SeCreateTokenPrivilege", 2},    {L"SeAssignPrimaryTokenPrivilege", 3},
        {L"SeMachineAccountPrivilege", 6}, {L"SeTcbPrivilege", 7},
        {L"SeSecurityPrivilege", 8},       {L"SeShutdownPrivilege", 19},
        {L"SeAuditPrivilege", 21},         {L"SeChangeNotifyPrivilege", 23},
        {L"SeUndockPrivilege", 25},        {L"SeSyncAgentPrivilege", 26},
        {L"SeImpersonatePrivilege", 29},   {L"SeIncreaseWorkingSetPrivilege", 33},
        {L"SeTimeZonePrivilege", 34},      {L"SeDelegateSessionUserImpersonatePrivilege", 36},
    };
    // The trace names the failing row, and each row is looked up both ways.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto luid = privilege_value(c.name);
        ASSERT_TRUE(luid);
        EXPECT_EQ(luid->LowPart, c.value);
        EXPECT_EQ(luid->HighPart, 0);
        EXPECT_EQ(privilege_name(*luid), std::wstring_view(c.name));
    }
}

TEST(Privileges, EveryValueFromTwoToThirtySixHasAName) {
    for (DWORD v = 2; v <= 36; ++v) {
        const auto name = privilege_name(LUID{v, 0});
        ASSERT_TRUE(name) << v;
        // The name look-up returns the first match, so a name entered twice in the table would
        // fail here for its later value.
        EXPECT_EQ(privilege_value(*name)->LowPart, v);
    }
}

TEST(Privileges, UnknownNamesAndValues) {
    EXPECT_EQ(privilege_value(L"sesecurityprivilege")->LowPart, 8u);  // names ignore case
    EXPECT_FALSE(privilege_value(L"SeFlyPrivilege"));
    EXPECT_FALSE(privilege_value(L""));
    // Matching is exact apart from case: the trailing space is not trimmed.
    EXPECT_FALSE(privilege_value(L"SeSecurityPrivilege "));
    // 1 and 37 lie just outside the range 2 to 36, and the last LUID has a valid low part but a
    // nonzero high part.
    for (LUID luid : {LUID{0, 0}, LUID{1, 0}, LUID{37, 0}, LUID{8, 1}}) {
        EXPECT_FALSE(privilege_name(luid)) << luid.LowPart << "/" << luid.HighPart;
    }
}

// The constants come from the same table the look-ups read, at compile time.
static_assert(security::kSecurityPrivilege.LowPart == 8 && security::kSecurityPrivilege.HighPart == 0);
static_assert(security::kTakeOwnershipPrivilege.LowPart == 9);
static_assert(security::kAuditPrivilege.LowPart == 21);

}  // namespace
}  // namespace winsim::lsa
