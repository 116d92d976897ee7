#include "winsim/security/access_check.h"
#include "winsim/security/privileges.h"

#include "winsim/security/test_tokens.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using winsim::security::Ace;
using winsim::security::Acl;
using winsim::security::SecurityDescriptor;
using winsim::security::Sid;
namespace wk = winsim::security::well_known;

const GENERIC_MAPPING kMapping = {0x1, 0xA, 0x4, 0xF};

using winsim::security::test::enable;
using winsim::security::test::kOther;
using winsim::security::test::kUser;
using winsim::security::test::user_token;
const Sid kDenyOnlyGroup = wk::builtin_administrators();

Ace allow(const Sid& sid, ACCESS_MASK mask, BYTE flags = 0) {
    Ace ace;
    ace.type = ACCESS_ALLOWED_ACE_TYPE;
    ace.flags = flags;
    ace.mask = mask;
    ace.sid = sid;
    return ace;
}

Ace deny(const Sid& sid, ACCESS_MASK mask, BYTE flags = 0) {
    Ace ace = allow(sid, mask, flags);
    ace.type = ACCESS_DENIED_ACE_TYPE;
    return ace;
}

Ace label(DWORD level, ACCESS_MASK policy) {
    Ace ace = allow(wk::mandatory_label(level), policy);
    ace.type = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
    return ace;
}

SecurityDescriptor with_dacl(std::vector<Ace> aces, const Sid& owner = kOther) {
    SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT;
    sd.owner = owner;
    sd.group = wk::local_system();
    sd.dacl = Acl{ACL_REVISION, std::move(aces)};
    return sd;
}

SecurityDescriptor null_dacl() {
    SecurityDescriptor sd = with_dacl({});
    sd.dacl.reset();
    return sd;
}

void lower_to(winsim::token::Token& token, DWORD level) {
    for (auto& g : token.groups) {
        if (g.attributes & SE_GROUP_INTEGRITY) g.sid = wk::mandatory_label(level);
    }
}

struct Case {
    const char* name;
    std::function<SecurityDescriptor()> descriptor;
    ACCESS_MASK desired;
    bool granted;
    ACCESS_MASK granted_access;  // checked when granted
    std::function<void(winsim::token::Token&)> adjust = [](winsim::token::Token&) {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"null DACL grants anything", null_dacl, 0x7 | DELETE, true, 0x7 | DELETE},
    {"empty DACL grants nothing", [] { return with_dacl({}); }, 0x1, false, 0},
    {"allow of the user", [] { return with_dacl({allow(kUser, 0x3)}); }, 0x1, true, 0x1},
    {"allows add up across ACEs",
     [] {
         return with_dacl({allow(kUser, 0x1), allow(wk::everyone(), 0x2)});
     },
     0x3, true, 0x3},
    {"part of the request missing", [] { return with_dacl({allow(kUser, 0x1)}); }, 0x3, false, 0},
    {"deny before allow refuses",
     [] {
         return with_dacl({deny(kUser, 0x2), allow(kUser, 0x3)});
     },
     0x2, false, 0},
    {"allow before deny grants",
     [] {
         return with_dacl({allow(kUser, 0x3), deny(kUser, 0x2)});
     },
     0x2, true, 0x2},
    {"deny of other bits does not refuse",
     [] {
         return with_dacl({deny(kUser, 0x4), allow(kUser, 0x3)});
     },
     0x3, true, 0x3},
    {"ACE of another SID is skipped", [] { return with_dacl({allow(kOther, 0x1)}); }, 0x1, false, 0},
    {"disabled group does not match", [] { return with_dacl({allow(wk::interactive(), 0x1)}); }, 0x1, false,
     0},
    {"deny-only group matches deny",
     [] {
         return with_dacl({deny(kDenyOnlyGroup, 0x1), allow(kUser, 0x1)});
     },
     0x1, false, 0},
    {"deny-only group never allows", [] { return with_dacl({allow(kDenyOnlyGroup, 0x1)}); }, 0x1, false, 0},
    {"inherit-only allow is skipped", [] { return with_dacl({allow(kUser, 0x1, INHERIT_ONLY_ACE)}); }, 0x1,
     false, 0},
    {"inherit-only deny is skipped",
     [] {
         return with_dacl({deny(kUser, 0x1, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE), allow(kUser, 0x1)});
     },
     0x1, true, 0x1},
    {"generic bits in an ACE are not mapped", [] { return with_dacl({allow(kUser, GENERIC_ALL)}); }, 0x1,
     false, 0},
    {"object ACE without object type counts as plain",
     [] {
         Ace ace = allow(kUser, 0x1);
         ace.type = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
         return with_dacl({ace});
     },
     0x1, true, 0x1},
    {"nothing asked is nothing granted", [] { return with_dacl({allow(kUser, 0xF)}); }, 0, false, 0},

    {"owner gets READ_CONTROL and WRITE_DAC", [] { return with_dacl({}, kUser); }, READ_CONTROL | WRITE_DAC,
     true, READ_CONTROL | WRITE_DAC},
    {"owner rights beat a deny", [] { return with_dacl({deny(kUser, READ_CONTROL)}, kUser); }, READ_CONTROL,
     true, READ_CONTROL},
    {"owner gets no more than the implicit pair", [] { return with_dacl({}, kUser); }, WRITE_OWNER, false, 0},
    {"OWNER RIGHTS ACE replaces the implicit rights",
     [] { return with_dacl({allow(wk::owner_rights(), READ_CONTROL)}, kUser); }, WRITE_DAC, false, 0},
    {"OWNER RIGHTS ACE grants the owner what it names",
     [] { return with_dacl({allow(wk::owner_rights(), READ_CONTROL | 0x1)}, kUser); }, READ_CONTROL | 0x1,
     true, READ_CONTROL | 0x1},
    {"OWNER RIGHTS ACE does not apply to others", [] { return with_dacl({allow(wk::owner_rights(), 0x1)}); },
     0x1, false, 0},
    {"owner through a group", [] { return with_dacl({}, wk::builtin_users()); }, READ_CONTROL, true,
     READ_CONTROL},
    {"deny-only group is no owner", [] { return with_dacl({}, kDenyOnlyGroup); }, READ_CONTROL, false, 0},

    {"MAXIMUM_ALLOWED collects every grant",
     [] {
         return with_dacl({allow(kUser, 0x1), deny(kUser, 0x2), allow(wk::everyone(), 0x6)});
     },
     MAXIMUM_ALLOWED, true, 0x5},
    {"MAXIMUM_ALLOWED with owner rights", [] { return with_dacl({allow(kUser, 0x1)}, kUser); },
     MAXIMUM_ALLOWED, true, 0x1 | READ_CONTROL | WRITE_DAC},
    {"MAXIMUM_ALLOWED with nothing granted", [] { return with_dacl({allow(kOther, 0x1)}); }, MAXIMUM_ALLOWED,
     false, 0},
    {"MAXIMUM_ALLOWED with a named right not granted", [] { return with_dacl({allow(kUser, 0x1)}); },
     MAXIMUM_ALLOWED | 0x2, false, 0},
    {"MAXIMUM_ALLOWED with a named right granted", [] { return with_dacl({allow(kUser, 0x3)}); },
     MAXIMUM_ALLOWED | 0x2, true, 0x3},

    {"ACCESS_SYSTEM_SECURITY without the privilege", null_dacl, ACCESS_SYSTEM_SECURITY, false, 0},
    {"ACCESS_SYSTEM_SECURITY with SeSecurityPrivilege", [] { return with_dacl({}); }, ACCESS_SYSTEM_SECURITY,
     true, ACCESS_SYSTEM_SECURITY, [](winsim::token::Token& t) { enable(t, L"SeSecurityPrivilege"); }},
    {"WRITE_OWNER needs a grant without the privilege", [] { return with_dacl({}); }, WRITE_OWNER, false, 0},
    {"WRITE_OWNER through SeTakeOwnershipPrivilege despite a deny",
     [] { return with_dacl({deny(wk::everyone(), WRITE_OWNER)}); }, WRITE_OWNER, true, WRITE_OWNER,
     [](winsim::token::Token& t) { enable(t, L"SeTakeOwnershipPrivilege"); }},

    {"restricted: both passes grant",
     [] {
         return with_dacl({allow(kUser, 0x1), allow(wk::restricted(), 0x1)});
     },
     0x1, true, 0x1,
     [](winsim::token::Token& t) {
         t.restricted_sids = {{wk::restricted(), 0x7}};
     }},
    {"restricted: the restricted pass refuses", [] { return with_dacl({allow(kUser, 0x1)}); }, 0x1, false, 0,
     [](winsim::token::Token& t) {
         t.restricted_sids = {{wk::restricted(), 0x7}};
     }},
    {"restricted: a restricting SID alone does not grant",
     [] { return with_dacl({allow(wk::restricted(), 0x1)}); }, 0x1, false, 0,
     [](winsim::token::Token& t) {
         t.restricted_sids = {{wk::restricted(), 0x7}};
     }},
    {"restricted: MAXIMUM_ALLOWED is the intersection",
     [] {
         return with_dacl({allow(kUser, 0x3), allow(wk::restricted(), 0x6)});
     },
     MAXIMUM_ALLOWED, true, 0x2,
     [](winsim::token::Token& t) {
         t.restricted_sids = {{wk::restricted(), 0x7}};
     }},
    {"restricted: the owner's implicit rights need the restricted pass too",
     [] { return with_dacl({}, kUser); }, READ_CONTROL, false, 0,
     [](winsim::token::Token& t) {
         t.restricted_sids = {{wk::restricted(), 0x7}};
     }},

    {"integrity: low may not write a medium object", [] { return with_dacl({allow(kUser, 0xF)}); }, 0x2,
     false, 0, [](winsim::token::Token& t) { lower_to(t, SECURITY_MANDATORY_LOW_RID); }},
    {"integrity: low may not change a medium object's DACL",
     [] { return with_dacl({allow(kUser, 0xF | WRITE_DAC | WRITE_OWNER | DELETE)}); }, WRITE_DAC, false, 0,
     [](winsim::token::Token& t) { lower_to(t, SECURITY_MANDATORY_LOW_RID); }},
    {"integrity: low may not take a medium object",
     [] { return with_dacl({allow(kUser, 0xF | WRITE_DAC | WRITE_OWNER | DELETE)}); }, WRITE_OWNER, false, 0,
     [](winsim::token::Token& t) { lower_to(t, SECURITY_MANDATORY_LOW_RID); }},
    {"integrity: low may not delete a medium object",
     [] { return with_dacl({allow(kUser, 0xF | WRITE_DAC | WRITE_OWNER | DELETE)}); }, DELETE, false, 0,
     [](winsim::token::Token& t) { lower_to(t, SECURITY_MANDATORY_LOW_RID); }},
    {"integrity: MAXIMUM_ALLOWED keeps reading, executing and READ_CONTROL",
     [] { return with_dacl({allow(kUser, 0xF | READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE)}); },
     MAXIMUM_ALLOWED, true, 0x5 | READ_CONTROL,
     [](winsim::token::Token& t) { lower_to(t, SECURITY_MANDATORY_LOW_RID); }},
    {"integrity: low may read a medium object", [] { return with_dacl({allow(kUser, 0xF)}); }, 0x1, true, 0x1,
     [](winsim::token::Token& t) { lower_to(t, SECURITY_MANDATORY_LOW_RID); }},
    {"integrity: MAXIMUM_ALLOWED loses the write rights", [] { return with_dacl({allow(kUser, 0xF)}); },
     MAXIMUM_ALLOWED, true, 0x5, [](winsim::token::Token& t) { lower_to(t, SECURITY_MANDATORY_LOW_RID); }},
    {"integrity: NO_READ_UP label refuses reading up",
     [] {
         auto sd = with_dacl({allow(kUser, 0xF)});
         sd.control |= SE_SACL_PRESENT;
         sd.sacl = Acl{ACL_REVISION, {label(SECURITY_MANDATORY_HIGH_RID, SYSTEM_MANDATORY_LABEL_NO_READ_UP)}};
         return sd;
     },
     0x1, false, 0},
    {"integrity: a high label without NO_WRITE_UP lets medium write",
     [] {
         auto sd = with_dacl({allow(kUser, 0xF)});
         sd.control |= SE_SACL_PRESENT;
         sd.sacl =
             Acl{ACL_REVISION, {label(SECURITY_MANDATORY_HIGH_RID, SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP)}};
         return sd;
     },
     0x2, true, 0x2},
    {"integrity: a token policy of OFF is not restricted", [] { return with_dacl({allow(kUser, 0xF)}); }, 0x2,
     true, 0x2,
     [](winsim::token::Token& t) {
         lower_to(t, SECURITY_MANDATORY_LOW_RID);
         t.mandatory_policy = TOKEN_MANDATORY_POLICY_OFF;
     }},
};

class AccessCheckCase : public ::testing::TestWithParam<Case> {};

TEST_P(AccessCheckCase, Decides) {
    const Case& c = GetParam();
    auto token = user_token();
    c.adjust(token);
    auto result = winsim::security::check_access(c.descriptor(), token, c.desired, kMapping);
    EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(result.granted, c.granted);
    EXPECT_EQ(result.granted_access, c.granted ? c.granted_access : 0u) << std::hex << result.granted_access;
}

INSTANTIATE_TEST_SUITE_P(Table, AccessCheckCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(AccessCheck, RefusesWhatItCannotEvaluate) {
    auto token = user_token();
    auto no_owner = with_dacl({allow(kUser, 0x1)});
    no_owner.owner.reset();
    auto no_group = with_dacl({allow(kUser, 0x1)});
    no_group.group.reset();
    struct Refusal {
        SecurityDescriptor descriptor;
        ACCESS_MASK desired;
        DWORD error;
    } const refusals[] = {
        {with_dacl({allow(kUser, 0x1)}), GENERIC_READ, ERROR_GENERIC_NOT_MAPPED},
        {with_dacl({allow(kUser, 0x1)}), MAXIMUM_ALLOWED | GENERIC_ALL, ERROR_GENERIC_NOT_MAPPED},
        {no_owner, 0x1, ERROR_INVALID_SECURITY_DESCR},
        {no_group, 0x1, ERROR_INVALID_SECURITY_DESCR},
    };
    for (const auto& r : refusals) {
        auto result = winsim::security::check_access(r.descriptor, token, r.desired, kMapping);
        EXPECT_EQ(result.error, r.error);
        EXPECT_FALSE(result.granted);
    }
}

TEST(AccessCheck, ReportsThePrivilegesItUsed) {
    auto token = user_token();
    enable(token, L"SeSecurityPrivilege");
    enable(token, L"SeTakeOwnershipPrivilege");
    auto result = winsim::security::check_access(with_dacl({allow(kUser, 0x1)}), token,
                                                 0x1 | ACCESS_SYSTEM_SECURITY | WRITE_OWNER, kMapping);
    ASSERT_TRUE(result.granted);
    ASSERT_EQ(result.privileges_used.size(), 2u);
    EXPECT_EQ(result.privileges_used[0].Luid.LowPart,
              winsim::security::privilege_luid(L"SeSecurityPrivilege").LowPart);
    EXPECT_EQ(result.privileges_used[1].Luid.LowPart,
              winsim::security::privilege_luid(L"SeTakeOwnershipPrivilege").LowPart);
    for (const auto& p : result.privileges_used)
        EXPECT_EQ(p.Attributes, static_cast<DWORD>(SE_PRIVILEGE_USED_FOR_ACCESS));

    // A privilege held but not needed is not reported.
    result = winsim::security::check_access(with_dacl({allow(kUser, 0x1)}), token, 0x1, kMapping);
    ASSERT_TRUE(result.granted);
    EXPECT_TRUE(result.privileges_used.empty());
}

// The token's SIDs are kept in place up to a few dozen, then in a list of their own: a SID
// from either side matches, as user or group, for allows and denies alike.
TEST(AccessCheck, MatchesEverySidOfATokenWithManyGroups) {
    auto token = user_token();
    for (uint32_t rid = 5000; rid < 5100; ++rid)
        token.groups.push_back({Sid(5, {21, 1, 2, 3, rid}), SE_GROUP_ENABLED});
    const Sid early(5, {21, 1, 2, 3, 5001}), late(5, {21, 1, 2, 3, 5099}), absent(5, {21, 1, 2, 3, 5100});
    struct {
        const char* what;
        SecurityDescriptor descriptor;
        bool granted;
    } const cases[] = {
        {"an early group", with_dacl({allow(early, 0x1)}), true},
        {"a late group", with_dacl({allow(late, 0x1)}), true},
        {"a late group denied", with_dacl({deny(late, 0x1), allow(kUser, 0x1)}), false},
        {"a SID beyond them", with_dacl({allow(absent, 0x1)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(winsim::security::check_access(c.descriptor, token, 0x1, kMapping).granted, c.granted);
    }
}

// The prepared SIDs follow the principal: a copy prepares its own, and a change announced
// under the principal's lock is seen by the next check, for groups, attributes and restricting
// SIDs.
TEST(AccessCheck, PreparedSidsFollowTheTokensChanges) {
    const Sid kLate(5, {21, 1, 2, 3, 4300});
    const auto granted = [](const winsim::token::Token& token, const SecurityDescriptor& sd) {
        return winsim::security::check_access(sd, token, 0x1, kMapping).granted;
    };
    const auto change = [](winsim::token::Token& token, auto&& apply) {
        const winsim::security::Principal& principal = token;
        std::lock_guard guard(principal.state.mutex());
        apply();
        token.groups_changed();
    };
    const SecurityDescriptor late_group = with_dacl({allow(kLate, 0x1)});
    const SecurityDescriptor everyone = with_dacl({allow(wk::everyone(), 0x1)});

    auto token = user_token();
    ASSERT_FALSE(granted(token, late_group));
    change(token, [&] { token.groups.push_back({kLate, SE_GROUP_ENABLED}); });
    EXPECT_TRUE(granted(token, late_group));

    auto copy = token;  // prepared by the source, changed before its own first check
    for (auto& g : copy.groups)
        if (g.sid == kLate) g.attributes = SE_GROUP_USE_FOR_DENY_ONLY;
    EXPECT_FALSE(granted(copy, late_group));
    EXPECT_TRUE(granted(token, late_group));

    ASSERT_TRUE(granted(token, everyone));
    change(token, [&] { token.restricted_sids = {{wk::restricted(), SE_GROUP_ENABLED}}; });
    EXPECT_FALSE(granted(token, everyone));
}

// The check keeps its own copy of which SID counts for which kind of entry; it must answer as
// the principal's membership rule does, for the user, a group and a restricting SID under every
// attribute that rule reads.
TEST(AccessCheck, AgreesWithTheMembershipRule) {
    using winsim::security::counts_for_allow;
    using winsim::security::counts_for_deny;
    const Sid kProbe(5, {21, 1, 2, 3, 4242}), kOtherRestricting(5, {21, 1, 2, 3, 4243});
    const DWORD kAttributes[] = {0,
                                 SE_GROUP_ENABLED,
                                 SE_GROUP_USE_FOR_DENY_ONLY,
                                 SE_GROUP_ENABLED | SE_GROUP_USE_FOR_DENY_ONLY,
                                 SE_GROUP_INTEGRITY | SE_GROUP_ENABLED,
                                 SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT};
    enum class Where { User, Group, Restricting };
    for (Where where : {Where::User, Where::Group, Where::Restricting}) {
        for (DWORD attributes : kAttributes) {
            for (bool deny_ace : {false, true}) {
                SCOPED_TRACE(testing::Message() << "place " << static_cast<int>(where) << " attributes 0x"
                                                << std::hex << attributes << (deny_ace ? " deny" : " allow"));
                auto token = user_token();
                const bool restricted = where == Where::Restricting;
                Sid probe = kProbe;
                if (where == Where::User) {
                    token.user.attributes = attributes;
                    probe = kUser;
                } else if (where == Where::Group) {
                    token.groups.push_back({kProbe, attributes});
                } else {
                    token.restricted_sids = {{kProbe, attributes}, {kOtherRestricting, SE_GROUP_ENABLED}};
                }
                // Everyone grants the first pass, the other restricting SID the second; the probe's
                // entry comes first, so it alone decides.
                std::vector<Ace> aces;
                aces.push_back(deny_ace ? deny(probe, 0x1) : allow(probe, 0x1));
                if (deny_ace || restricted) aces.push_back(allow(wk::everyone(), 0x1));
                if (deny_ace && restricted) aces.push_back(allow(kOtherRestricting, 0x1));
                const bool counts = deny_ace ? counts_for_deny(token, probe, restricted)
                                             : counts_for_allow(token, probe, restricted);
                const bool expected = deny_ace ? !counts : counts;
                EXPECT_EQ(
                    winsim::security::check_access(with_dacl(std::move(aces)), token, 0x1, kMapping).granted,
                    expected);
            }
        }
    }
}

TEST(MapGeneric, ReplacesEachGenericBitByItsRights) {
    struct {
        ACCESS_MASK in, out;
    } const cases[] = {
        {GENERIC_READ, 0x1},
        {GENERIC_WRITE | 0x100, 0xA | 0x100},
        {GENERIC_EXECUTE | GENERIC_READ, 0x5},
        {GENERIC_ALL | MAXIMUM_ALLOWED, 0xF | MAXIMUM_ALLOWED},
        {0x3, 0x3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(winsim::security::map_generic(c.in, kMapping), c.out) << std::hex << c.in;
}

}  // namespace
