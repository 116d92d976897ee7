#include "winsim/security/principal.h"

#include <gtest/gtest.h>

namespace winsim::security {
namespace {

const Sid kUser(5, {21, 1, 2, 3, 1001});
const Sid kGroup(5, {32, 545});
const Sid kOther(1, {0});

Principal with(std::vector<SidAndAttributes> groups, std::vector<SidAndAttributes> restricted = {},
               DWORD user_attributes = 0) {
    Principal p;
    p.user = {kUser, user_attributes};
    p.groups = std::move(groups);
    p.restricted_sids = std::move(restricted);
    return p;
}

// The SidInToken rule, the same for groups and for restricting SIDs.
TEST(Principal, SidCountsByItsAttributes) {
    const struct {
        const char* what;
        Principal principal;
        Sid sid;
        bool restricted;
        bool for_allow;
        bool for_deny;
    } cases[] = {
        {"an enabled group", with({{kGroup, SE_GROUP_ENABLED}}), kGroup, false, true, true},
        {"a disabled group", with({{kGroup, SE_GROUP_MANDATORY}}), kGroup, false, false, false},
        {"a deny-only group", with({{kGroup, SE_GROUP_USE_FOR_DENY_ONLY}}), kGroup, false, false, true},
        {"an integrity label", with({{kGroup, SE_GROUP_INTEGRITY | SE_GROUP_ENABLED}}), kGroup, false, false,
         false},
        {"the user", with({}), kUser, false, true, true},
        {"a deny-only user", with({}, {}, SE_GROUP_USE_FOR_DENY_ONLY), kUser, false, false, true},
        {"an absent SID", with({{kGroup, SE_GROUP_ENABLED}}), kOther, false, false, false},
        {"an enabled restricting SID", with({}, {{kGroup, 0x7}}), kGroup, true, true, true},
        {"a disabled restricting SID", with({}, {{kGroup, 0}}), kGroup, true, false, false},
        {"a deny-only restricting SID", with({}, {{kGroup, SE_GROUP_USE_FOR_DENY_ONLY}}), kGroup, true, false,
         true},
        {"the user is no restricting SID", with({}, {{kGroup, 0x7}}), kUser, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(counts_for_allow(c.principal, c.sid, c.restricted), c.for_allow);
        EXPECT_EQ(counts_for_deny(c.principal, c.sid, c.restricted), c.for_deny);
    }
}

TEST(Principal, MembershipOfARestrictedPrincipalNeedsBothLists) {
    EXPECT_TRUE(is_member(with({{kGroup, 0x7}}), kGroup));
    EXPECT_TRUE(is_member(with({{kGroup, 0x7}}, {{kGroup, 0x7}}), kGroup));
    EXPECT_FALSE(is_member(with({{kGroup, 0x7}}, {{kOther, 0x7}}), kGroup));
    EXPECT_FALSE(is_member(with({{kGroup, 0x7}}, {{kGroup, 0}}), kGroup));
    EXPECT_FALSE(is_member(with({{kGroup, SE_GROUP_USE_FOR_DENY_ONLY}}), kGroup));
}

}  // namespace
}  // namespace winsim::security
