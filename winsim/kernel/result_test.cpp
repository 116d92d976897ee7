#include "winsim/kernel/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

namespace winsim {
namespace {

TEST(ModelResult, HoldsAValueOrTheCodeItRefusesWith) {
    Result<std::string> found = std::string("G:\\QXTemp");
    ASSERT_TRUE(found);
    EXPECT_EQ(found.error(), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(*found, "G:\\QXTemp");

    Result<std::string> refused = Refusal{ERROR_PATH_NOT_FOUND};
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DWORD{ERROR_PATH_NOT_FOUND});
    EXPECT_EQ(Result<int>(refused.refusal()).error(), DWORD{ERROR_PATH_NOT_FOUND});
    EXPECT_THROW(static_cast<void>(refused.value()), std::bad_variant_access);
}

// A DWORD value and a DWORD refusal stay apart: ERROR_FILE_NOT_FOUND (2) as a value is a value.
TEST(ModelResult, ADwordValueIsNotTakenForACode) {
    const Result<DWORD> value = DWORD{ERROR_FILE_NOT_FOUND};
    EXPECT_TRUE(value);
    EXPECT_EQ(value.error(), DWORD{ERROR_SUCCESS});
    const Result<DWORD> refused = Refusal{ERROR_FILE_NOT_FOUND};
    EXPECT_FALSE(refused);
}

// A refusal that says "done" would read as success to a caller that hands on only the code,
// with no value behind it.
TEST(ModelResult, ARefusalMustCarryAnError) {
    EXPECT_THROW(Result<int>(Refusal{ERROR_SUCCESS}), std::logic_error);
}

TEST(ModelResult, MovesAValueThatCannotBeCopied) {
    Result<std::unique_ptr<int>> held = std::make_unique<int>(7);
    std::unique_ptr<int> taken = std::move(held).value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 7);
}

}  // namespace
}  // namespace winsim
