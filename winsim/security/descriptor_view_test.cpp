// A DescriptorView answers only for bytes it has checked whole; the reading that leaves the
// DACL's entries to the access check is a type of its own, which answers none of a view's
// questions about the DACL.
#include "winsim/security/access_check.h"
#include "winsim/security/descriptor_view.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace {

using namespace winsim::security;

template <typename T>
concept AnswersForItsDacl = requires(const T& d, BYTE* out) {
    d.self_relative_size();
    d.write_self_relative(out);
    d.to_model();
    { d.dacl()->count() };
};

static_assert(AnswersForItsDacl<DescriptorView>);
static_assert(!AnswersForItsDacl<DescriptorForAccessCheck>);
static_assert(!std::is_convertible_v<DescriptorForAccessCheck, DescriptorView>);
static_assert(!std::is_constructible_v<DescriptorView, DescriptorForAccessCheck>);
static_assert(!std::is_constructible_v<AclView, UncheckedAcl>);

// O:BAG:BAD:(A;;GA;;;BA)
std::vector<BYTE> administrators_only() {
    SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT;
    sd.owner = well_known::builtin_administrators();
    sd.group = well_known::builtin_administrators();
    sd.dacl = Acl{ACL_REVISION,
                  {Ace{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = GENERIC_ALL, .sid = well_known::builtin_administrators()}}};
    return sd.self_relative();
}

TEST(DescriptorView, EveryViewOfADescriptorHoldsItsWholeDacl) {
    const std::vector<BYTE> bytes = administrators_only();
    const auto view = DescriptorView::read(bytes.data(), bytes.size());
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->dacl_present());
    ASSERT_TRUE(view->dacl());
    EXPECT_EQ(view->dacl()->count(), 1u);
    EXPECT_EQ(view->self_relative_size(), 84u);
    const SecurityDescriptor model = view->to_model();
    ASSERT_TRUE(model.dacl);  // a NULL DACL would grant everyone everything
    EXPECT_EQ(model.dacl->aces.size(), 1u);
}

// Read for the access check, the same bytes answer the check as the view does; with an entry
// broken, only the check can find out, and it refuses the descriptor.
TEST(DescriptorView, ADescriptorReadForTheCheckLeavesItsEntriesToTheWalk) {
    const GENERIC_MAPPING mapping = {0x1, 0xA, 0x4, 0xF};
    Principal admin;
    admin.user = {Sid(5, {21, 1, 2, 3, 1001}), 0};
    admin.groups = {{well_known::builtin_administrators(), SE_GROUP_ENABLED}};

    std::vector<BYTE> bytes = administrators_only();
    const auto view = DescriptorView::read(bytes.data(), bytes.size());
    const auto for_check = DescriptorForAccessCheck::read(bytes.data(), bytes.size());
    ASSERT_TRUE(view && for_check);
    ASSERT_TRUE(for_check->dacl());
    EXPECT_TRUE(for_check->dacl()->entries_valid());
    EXPECT_EQ(check_access(*for_check, admin, MAXIMUM_ALLOWED, mapping).granted_access,
              check_access(*view, admin, MAXIMUM_ALLOWED, mapping).granted_access);

    bytes[20 + sizeof(ACL) + 8] = 2;  // the entry's SID: revision 2
    EXPECT_FALSE(DescriptorView::read(bytes.data(), bytes.size()));
    const auto broken = DescriptorForAccessCheck::read(bytes.data(), bytes.size());
    ASSERT_TRUE(broken && broken->dacl());
    EXPECT_FALSE(broken->dacl()->entries_valid());
    EXPECT_EQ(check_access(*broken, admin, 0x1, mapping).error, static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

}  // namespace
