// The native calls: object information, descriptors, the access check and privileges, each
// answering NTSTATUS.
#include "winsim_testing.h"

#include <ntsecapi.h>
#include <sddl.h>
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Native : public ::testing::Test {
protected:
    winsim::testing::Machine machine{"[logon]\nuser = \"SYSTEM\"\n"};
};

std::wstring type_of(HANDLE handle) {
    ULONG needed = 0;
    EXPECT_EQ(NtQueryObject(handle, ObjectTypeInformation, nullptr, 0, &needed), STATUS_INFO_LENGTH_MISMATCH);
    std::vector<BYTE> buffer(needed);
    if (NtQueryObject(handle, ObjectTypeInformation, buffer.data(), needed, &needed) != STATUS_SUCCESS)
        return L"<failed>";
    const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer.data());
    return std::wstring(type->TypeName.Buffer, type->TypeName.Length / sizeof(WCHAR));
}

TEST_F(Native, QueryObjectNamesTypesAndCountsHandles) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const struct {
        HANDLE handle;
        const wchar_t* type;
    } cases[] = {{event, L"Event"}, {mutex, L"Mutant"}, {token, L"Token"}, {GetCurrentProcess(), L"Process"}};
    for (const auto& c : cases) EXPECT_EQ(type_of(c.handle), c.type);

    HANDLE copy = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0));
    PUBLIC_OBJECT_BASIC_INFORMATION basic{};
    ULONG length = 0;
    ASSERT_EQ(NtQueryObject(copy, ObjectBasicInformation, &basic, sizeof basic, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, sizeof basic);
    EXPECT_EQ(basic.GrantedAccess, static_cast<ACCESS_MASK>(SYNCHRONIZE));
    EXPECT_EQ(basic.HandleCount, 2u);
    EXPECT_EQ(NtQueryObject(copy, ObjectBasicInformation, &basic, sizeof basic - 1, &length),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(NtQueryObject(nullptr, ObjectBasicInformation, &basic, sizeof basic, &length),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(NtQueryObject(copy, static_cast<OBJECT_INFORMATION_CLASS>(1), &basic, sizeof basic, &length),
              STATUS_INVALID_INFO_CLASS);
    for (HANDLE h : {event, mutex, token, copy}) CloseHandle(h);
}

TEST_F(Native, SecurityObjectsAreTheKernelObjectsDescriptors) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ULONG needed = 0;
    EXPECT_EQ(NtQuerySecurityObject(event, DACL_SECURITY_INFORMATION, nullptr, 0, &needed),
              STATUS_BUFFER_TOO_SMALL);
    std::vector<BYTE> buffer(needed);
    ASSERT_EQ(NtQuerySecurityObject(event, DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed),
              STATUS_SUCCESS);

    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SYG:SYD:(A;;0x100000;;;WD)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(NtSetSecurityObject(event, DACL_SECURITY_INFORMATION, sd), STATUS_SUCCESS);
    EXPECT_EQ(NtSetSecurityObject(nullptr, DACL_SECURITY_INFORMATION, sd), STATUS_INVALID_HANDLE);

    // The check is made (success), and its answer is the access status.
    HANDLE client = nullptr;
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &client));
    ASSERT_TRUE(RevertToSelf());
    GENERIC_MAPPING mapping{0x1, 0x2, 0x100000, 0x1F0003};
    PRIVILEGE_SET privileges{};
    ULONG privileges_length = sizeof privileges;
    ACCESS_MASK granted = 0;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(
        NtAccessCheck(sd, client, SYNCHRONIZE, &mapping, &privileges, &privileges_length, &granted, &status),
        STATUS_SUCCESS);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(granted, static_cast<ACCESS_MASK>(SYNCHRONIZE));
    EXPECT_EQ(NtAccessCheck(sd, client, 0x2, &mapping, &privileges, &privileges_length, &granted, &status),
              STATUS_SUCCESS);
    EXPECT_EQ(status, STATUS_ACCESS_DENIED);
    LocalFree(sd);
    CloseHandle(client);
    CloseHandle(event);
}

TEST_F(Native, AdjustPrivilegeAnswersTheStateBefore) {
    LUID shutdown{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &shutdown));
    BOOLEAN before = TRUE;
    ASSERT_EQ(RtlAdjustPrivilege(shutdown.LowPart, FALSE, FALSE, &before), STATUS_SUCCESS);
    ASSERT_EQ(RtlAdjustPrivilege(shutdown.LowPart, TRUE, FALSE, &before), STATUS_SUCCESS);
    EXPECT_FALSE(before);
    ASSERT_EQ(RtlAdjustPrivilege(shutdown.LowPart, TRUE, FALSE, &before), STATUS_SUCCESS);
    EXPECT_TRUE(before);
    // No impersonation, so no thread token.
    EXPECT_EQ(RtlAdjustPrivilege(shutdown.LowPart, TRUE, TRUE, &before), STATUS_NO_TOKEN);
    // One the token does not hold is changed in no way.
    EXPECT_EQ(RtlAdjustPrivilege(0x7FFF, TRUE, FALSE, &before), STATUS_PRIVILEGE_NOT_HELD);
}

// RtlNtStatusToDosError and LsaNtStatusToWinError read one table, so they agree on every
// status: known ones, a Win32 error carried in a status (FACILITY_NTWIN32) and unknown ones.
TEST_F(Native, StatusesBecomeTheSameWin32ErrorsThroughEitherFunction) {
    const struct {
        NTSTATUS status;
        ULONG error;
    } cases[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {STATUS_NONE_MAPPED, ERROR_NONE_MAPPED},
        {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        // The file statuses, where two errors share one status or one error two statuses.
        {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
        {STATUS_FILE_IS_A_DIRECTORY, ERROR_ACCESS_DENIED},
        {STATUS_NOT_A_DIRECTORY, ERROR_DIRECTORY},
        {STATUS_OBJECT_PATH_SYNTAX_BAD, ERROR_BAD_PATHNAME},
        {STATUS_INFO_LENGTH_MISMATCH, ERROR_BAD_LENGTH},
        {STATUS_NO_TOKEN, ERROR_NO_TOKEN},
        {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
        {static_cast<NTSTATUS>(0xC0070005L), ERROR_ACCESS_DENIED},
        {static_cast<NTSTATUS>(0x80070057L), ERROR_INVALID_PARAMETER},
        {static_cast<NTSTATUS>(0x00070005L), ERROR_MR_MID_NOT_FOUND},  // a success code carries none
        {static_cast<NTSTATUS>(0xC0001234L), ERROR_MR_MID_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RtlNtStatusToDosError(c.status), c.error) << std::hex << c.status;
        EXPECT_EQ(LsaNtStatusToWinError(c.status), c.error) << std::hex << c.status;
    }
}

}  // namespace
