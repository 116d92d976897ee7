#include "secure_object/secure_object.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/program_testing.h"

namespace {

using program_testing::ProcessPrivilegeAttributes;
using program_testing::WithFault;

const std::string kStandardUser = winsim::testing::workstation_profile("member_of = [\"Users\"]");

constexpr std::string_view kLocalSystem = R"(
computer = "WORKSTATION"
domain_sid = "S-1-5-21-111-222-333"

[logon]
user = "SYSTEM"
)";

// What `action` raised: "runtime_error: …", "logic_error: …" or "nothing".
template <typename Action>
std::string FailureOf(Action&& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    } catch (const std::logic_error& e) {
        return std::string("logic_error: ") + e.what();
    }
    return "nothing";
}

bool ThreadImpersonates() {
    HANDLE token = NULL;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
    CloseHandle(token);
    return true;
}

TEST(SecureObject, ReadAndCopyGrantedWriteRefusedForAStandardUser) {
    winsim::testing::Machine machine(kStandardUser);
    {
        SecureObject object(SecureObject::kReadRight | SecureObject::kCopyRight, GetCurrentThread());
        EXPECT_EQ(object.GetLength(), 0.0);
        SecureObject copy(object);
        EXPECT_EQ(FailureOf([&] { copy.SetLength(5.0); }), "runtime_error: Access denied");
        EXPECT_EQ(copy.GetLength(), 0.0);  // the refused write changed nothing
        EXPECT_FALSE(ThreadImpersonates());
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(SecureObject, GrantedWriteIsReadBackAndCopied) {
    winsim::testing::Machine machine(kStandardUser);
    SecureObject object(SecureObject::kReadRight | SecureObject::kWriteRight | SecureObject::kCopyRight,
                        GetCurrentThread());
    object.SetLength(5.0);
    EXPECT_EQ(object.GetLength(), 5.0);
    const SecureObject copy(object);
    EXPECT_EQ(copy.GetLength(), 5.0);
}

TEST(SecureObject, CopyWithoutTheCopyRightIsRefusedBeforeTheHandleIsDuplicated) {
    // Were the handle duplicated, the fault would turn the refusal into another message.
    winsim::testing::Machine machine(WithFault(kStandardUser, "DuplicateHandle", 0));
    {
        const SecureObject object(SecureObject::kReadRight, GetCurrentThread());
        EXPECT_EQ(FailureOf([&] { SecureObject copy(object); }), "runtime_error: Access denied");
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(SecureObject, LocalSystemIsGrantedEverythingByTheAuditedCheck) {
    // The plain check fails on every call, so only the audited check can admit anything.
    winsim::testing::Machine machine(WithFault(kLocalSystem, "AccessCheck", 0));
    {
        SecureObject object(0x0, GetCurrentThread());
        EXPECT_EQ(object.GetLength(), 0.0);
        SecureObject copy(object);
        copy.SetLength(5.0);
        EXPECT_EQ(copy.GetLength(), 5.0);
        EXPECT_FALSE(ThreadImpersonates());
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(SecureObject, GrantsExactlyTheNamedRights) {
    struct Case {
        DWORD rights;
        DWORD desired;
        bool granted;
    };
    const Case cases[] = {
        {0x1f, 0x1f, true},  // written as 0x1f, not as decimal digits after the prefix
        {0x1f, 0x10, true},
        {0x100, 0x100, true},
        {0x0, SecureObject::kReadRight, false},
        {0x9, SecureObject::kReadRight | SecureObject::kCopyRight, true},
        {0x9, SecureObject::kWriteRight, false},
        {0x9, SecureObject::kReadRight | SecureObject::kWriteRight, false},  // all or nothing
        {0x1, GENERIC_READ, true},                                           // mapped to 0x1
        {0xb, GENERIC_WRITE, true},                                          // write and copy
        {0x9, GENERIC_WRITE, false},
        {0xf, GENERIC_ALL, true},
        {0x7, GENERIC_ALL, false},
    };
    winsim::testing::Machine machine(kStandardUser);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "rights 0x" << c.rights << ", desired 0x" << c.desired);
        const SecureObject object(c.rights, GetCurrentThread());
        EXPECT_EQ(object.CheckAccess(c.desired), c.granted);
        EXPECT_FALSE(ThreadImpersonates());
    }
}

TEST(SecureObject, ACheckThatCannotBeEvaluatedRevertsTheThread) {
    winsim::testing::Machine machine(WithFault(kStandardUser, "AccessCheck", 2));
    {
        const SecureObject object(SecureObject::kReadRight, GetCurrentThread());
        EXPECT_EQ(FailureOf([&] { object.GetLength(); }),
                  "runtime_error: Could not read access rights for object");
        EXPECT_FALSE(ThreadImpersonates());
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(SecureObject, AFailedCheckSwitchesTheAuditPrivilegeOffAgain) {
    // Without impersonation the privilege switch reaches the process token, where it shows.
    std::string profile = WithFault(kLocalSystem, "ImpersonateLoggedOnUser", 0);
    profile = WithFault(profile, "AccessCheckAndAuditAlarmW", 0);
    profile = WithFault(profile, "AccessCheck", 2);
    winsim::testing::Machine machine(profile);
    ASSERT_EQ(ProcessPrivilegeAttributes(L"SeAuditPrivilege"),
              static_cast<DWORD>(SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED));
    const SecureObject object(SecureObject::kReadRight, GetCurrentThread());
    EXPECT_EQ(FailureOf([&] { object.GetLength(); }),
              "runtime_error: Could not read access rights for object");
    EXPECT_EQ(ProcessPrivilegeAttributes(L"SeAuditPrivilege"),
              static_cast<DWORD>(SE_PRIVILEGE_ENABLED_BY_DEFAULT));
}

TEST(SecureObject, FailedConstructionReportsAndReleasesWhatItAcquired) {
    struct Case {
        const char* function;
        int call;
        const char* failure;
    };
    const Case cases[] = {
        {"OpenProcessToken", 1, "runtime_error: Could not open access token"},
        {"DuplicateToken", 1, "runtime_error: Could not duplicate access token"},
        {"CreatePrivateObjectSecurity", 1, "runtime_error: Could not create private security descriptor"},
        {"GetUserNameW", 2, "logic_error: Could not retrieve current username"},
        {"ConvertStringSecurityDescriptorToSecurityDescriptorW", 1,
         "runtime_error: Could not convert the descriptor text of the object"},
        {"SetPrivateObjectSecurity", 1, "runtime_error: Could not set the access rights of the object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        winsim::testing::Machine machine(WithFault(kStandardUser, c.function, c.call));
        EXPECT_EQ(FailureOf([] { SecureObject object(0x9, GetCurrentThread()); }), c.failure);
        EXPECT_TRUE(winsim::testing::live_resources().empty());
    }
}

TEST(SecureObject, FailedCopyReportsAndReleasesWhatItAcquired) {
    struct Case {
        const char* function;
        int call;
        const char* failure;
    };
    const Case cases[] = {
        {"DuplicateHandle", 1, "runtime_error: Could not create thread handle"},
        {"CreatePrivateObjectSecurity", 2, "runtime_error: Could not copy private security descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        winsim::testing::Machine machine(WithFault(kStandardUser, c.function, c.call));
        {
            const SecureObject object(0x9, GetCurrentThread());
            EXPECT_EQ(FailureOf([&] { SecureObject copy(object); }), c.failure);
        }
        EXPECT_TRUE(winsim::testing::live_resources().empty());
    }
}

}  // namespace
