// Object trustees where Windows' documentation leaves the answer open (docs/security-functions.md
// "Object trustees"): which entries a plain trustee's change reaches, type names with no
// directory, and which object entries count as rights on the object itself.
#include "winsim/kernel/utf8.h"
#include "winsim/security/acl.h"
#include "winsim_testing.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr GUID kProperty = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kOtherProperty = {0x11111111, 0x2222, 0x3333, {8, 7, 6, 5, 4, 3, 2, 1}};

class ObjectTrusteeTest : public ::testing::Test {
protected:
    ObjectTrusteeTest() : machine_(winsim::testing::workstation_profile()) {
        ConvertStringSidToSidW(L"S-1-5-32-545", &users_);
        ConvertStringSidToSidW(L"S-1-5-32-546", &guests_);
    }
    ~ObjectTrusteeTest() override {
        for (PACL acl : made_) LocalFree(acl);
        LocalFree(users_);
        LocalFree(guests_);
    }

    // An entry for `sid`, an object trustee of the GUID given (none: a plain trustee).
    EXPLICIT_ACCESS_W entry(PSID sid, DWORD mask, ACCESS_MODE mode, const GUID* object = nullptr,
                            bool object_form = false) {
        EXPLICIT_ACCESS_W e{mask, mode, NO_INHERITANCE, {}};
        if (object || object_form) {
            records_.push_back(std::make_unique<OBJECTS_AND_SID>());
            BuildTrusteeWithObjectsAndSidW(&e.Trustee, records_.back().get(), const_cast<GUID*>(object), nullptr, sid);
        } else {
            BuildTrusteeWithSidW(&e.Trustee, sid);
        }
        return e;
    }
    PACL set(std::vector<EXPLICIT_ACCESS_W> entries, PACL old = nullptr) {
        PACL acl = nullptr;
        EXPECT_EQ(SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), old, &acl),
                  static_cast<DWORD>(ERROR_SUCCESS));
        if (acl) made_.push_back(acl);
        return acl;
    }
    // Each entry as "type mask sid" and, for object entries, "+" when its object type is
    // kProperty, "-" for another one, "*" for none.
    static std::vector<std::string> entries_of(PACL acl) {
        const auto parsed = winsim::security::parse_acl(acl, acl->AclSize);
        if (!parsed) return {"(invalid)"};
        std::vector<std::string> out;
        for (const auto& ace : parsed->aces) {
            std::string line = std::to_string(ace.type) + " " + std::to_string(ace.mask) + " " +
                               winsim::kernel::narrow(ace.sid.str());
            if (winsim::security::is_object_ace_type(ace.type))
                line += !(ace.object_flags & ACE_OBJECT_TYPE_PRESENT)                      ? " *"
                        : std::memcmp(&ace.object_type, &kProperty, sizeof(GUID)) == 0 ? " +"
                                                                                       : " -";
            out.push_back(line);
        }
        return out;
    }

    winsim::testing::Machine machine_;
    PSID users_ = nullptr, guests_ = nullptr;
    std::vector<PACL> made_;
    std::vector<std::unique_ptr<OBJECTS_AND_SID>> records_;
};

TEST_F(ObjectTrusteeTest, ChangesReachTheEntriesOfTheirTrustee) {
    PACL old = set({entry(users_, 0x1, GRANT_ACCESS), entry(users_, 0x10, GRANT_ACCESS, &kProperty),
                    entry(users_, 0x20, GRANT_ACCESS, &kOtherProperty), entry(guests_, 0x10, GRANT_ACCESS, &kProperty)});
    const struct {
        const char* what;
        EXPLICIT_ACCESS_W change;
        std::vector<std::string> expected;
    } cases[] = {
        {"a grant of the same object type widens that entry", entry(users_, 0x4, GRANT_ACCESS, &kProperty),
         {"0 1 S-1-5-32-545", "5 20 S-1-5-32-545 +", "5 32 S-1-5-32-545 -", "5 16 S-1-5-32-546 +"}},
        {"a grant with no object type is an entry of its own", entry(users_, 0x4, GRANT_ACCESS, nullptr, true),
         {"5 4 S-1-5-32-545 *", "0 1 S-1-5-32-545", "5 16 S-1-5-32-545 +", "5 32 S-1-5-32-545 -",
          "5 16 S-1-5-32-546 +"}},
        {"an object revoke removes only its object type's entries", entry(users_, 0, REVOKE_ACCESS, &kProperty),
         {"0 1 S-1-5-32-545", "5 32 S-1-5-32-545 -", "5 16 S-1-5-32-546 +"}},
        // Revoking a trustee takes away every right it was given, on every object type.
        {"a plain revoke removes the trustee's object entries too", entry(users_, 0, REVOKE_ACCESS),
         {"5 16 S-1-5-32-546 +"}},
        {"a plain set replaces them with one plain entry", entry(users_, 0x2, SET_ACCESS),
         {"0 2 S-1-5-32-545", "5 16 S-1-5-32-546 +"}},
        {"an object deny goes first and leaves the allow entries", entry(users_, 0x10, DENY_ACCESS, &kProperty),
         {"6 16 S-1-5-32-545 +", "0 1 S-1-5-32-545", "5 16 S-1-5-32-545 +", "5 32 S-1-5-32-545 -",
          "5 16 S-1-5-32-546 +"}},
    };
    for (const auto& c : cases) EXPECT_EQ(entries_of(set({c.change}, old)), c.expected) << c.what;
}

TEST_F(ObjectTrusteeTest, AnObjectEntryRaisesTheRevision) {
    PACL plain = set({entry(users_, 0x1, GRANT_ACCESS)});
    EXPECT_EQ(plain->AclRevision, ACL_REVISION);
    PACL raised = set({entry(guests_, 0x1, GRANT_ACCESS, &kProperty)}, plain);
    EXPECT_EQ(raised->AclRevision, ACL_REVISION_DS);
    EXPECT_TRUE(IsValidAcl(raised));
}

TEST_F(ObjectTrusteeTest, RefusalsHandOutNothing) {
    wchar_t everyone[] = L"Everyone", user_class[] = L"user";
    OBJECTS_AND_NAME_W named;
    EXPLICIT_ACCESS_W by_type_name{0x1, GRANT_ACCESS, NO_INHERITANCE, {}};
    BuildTrusteeWithObjectsAndNameW(&by_type_name.Trustee, &named, SE_DS_OBJECT, user_class, nullptr, everyone);
    OBJECTS_AND_SID bad_bits{};
    bad_bits.ObjectsPresent = 0x4;
    bad_bits.pSid = static_cast<SID*>(users_);
    EXPLICIT_ACCESS_W with_bad_bits{0x1, GRANT_ACCESS, NO_INHERITANCE,
                                    {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_OBJECTS_AND_SID, TRUSTEE_IS_UNKNOWN,
                                     reinterpret_cast<LPWSTR>(&bad_bits)}};
    EXPLICIT_ACCESS_W no_record = with_bad_bits;
    no_record.Trustee.ptstrName = nullptr;
    OBJECTS_AND_SID no_sid{};
    EXPLICIT_ACCESS_W without_sid = with_bad_bits;
    without_sid.Trustee.ptstrName = reinterpret_cast<LPWSTR>(&no_sid);
    const struct {
        const char* what;
        EXPLICIT_ACCESS_W entry;
        DWORD error;
    } cases[] = {
        // No directory maps a schema name to its GUID; an entry without it would protect more.
        {"a type name", by_type_name, ERROR_NOT_SUPPORTED},
        {"unknown ObjectsPresent bits", with_bad_bits, ERROR_INVALID_PARAMETER},
        {"no OBJECTS_AND_SID", no_record, ERROR_INVALID_PARAMETER},
        {"no SID", without_sid, ERROR_INVALID_SID},
    };
    const auto before = winsim::testing::live_resources();
    for (const auto& c : cases) {
        PACL acl = reinterpret_cast<PACL>(1);
        EXPLICIT_ACCESS_W e = c.entry;
        EXPECT_EQ(SetEntriesInAclW(1, &e, nullptr, &acl), c.error) << c.what;
        EXPECT_EQ(acl, reinterpret_cast<PACL>(1)) << c.what;
    }
    EXPECT_EQ(winsim::testing::live_resources(), before);

    // Without type names the name is resolved, into an object entry with no GUID.
    BuildTrusteeWithObjectsAndNameW(&by_type_name.Trustee, &named, SE_DS_OBJECT, nullptr, nullptr, everyone);
    EXPECT_EQ(entries_of(set({by_type_name})), std::vector<std::string>{"5 1 S-1-1-0 *"});
}

TEST_F(ObjectTrusteeTest, EffectiveRightsCountObjectEntriesOnTheObjectItself) {
    PACL acl = set({entry(users_, 0x4, DENY_ACCESS, nullptr, true), entry(users_, 0x1, GRANT_ACCESS, &kProperty),
                    entry(users_, 0x6, GRANT_ACCESS, nullptr, true)});
    TRUSTEE_W trustee;
    BuildTrusteeWithSidW(&trustee, users_);
    ACCESS_MASK rights = 0;
    ASSERT_EQ(GetEffectiveRightsFromAclW(acl, &trustee, &rights), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(rights, 0x2u);  // 0x4 denied first, 0x1 only on the property

    // The rights on one object type are not modelled: an object trustee is refused, as it is as
    // an owner, rather than answered for the object as a whole.
    OBJECTS_AND_SID objects;
    BuildTrusteeWithObjectsAndSidW(&trustee, &objects, const_cast<GUID*>(&kProperty), nullptr, users_);
    EXPECT_EQ(GetEffectiveRightsFromAclW(acl, &trustee, &rights), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ULONG size = 0;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(BuildSecurityDescriptorW(&trustee, nullptr, 0, nullptr, 0, nullptr, nullptr, &size, &sd),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(sd, nullptr);
}

}  // namespace
