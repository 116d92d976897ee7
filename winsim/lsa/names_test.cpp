#include "winsim/lsa/names.h"

#include <gtest/gtest.h>

namespace winsim::lsa {
namespace {

TEST(EqualNames, IgnoreCaseOnly) {
    EXPECT_TRUE(equal_names(L"Administrators", L"ADMINISTRATORS"));
    EXPECT_FALSE(equal_names(L"Administrators", L"Administrator"));
    EXPECT_FALSE(equal_names(L"user ", L"user"));
}

}  // namespace
}  // namespace winsim::lsa
