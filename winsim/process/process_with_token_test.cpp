// CreateProcessWithTokenW: the caller's SeImpersonatePrivilege, the token's rights and level.
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kFiles[] = R"toml(
[[file]]
path = 'C:\Windows\Notepad.exe'
content = "MZ"
)toml";

BOOL start(HANDLE token, DWORD logon_flags = 0) {
    wchar_t command_line[] = L"notepad";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    const BOOL created = CreateProcessWithTokenW(token, logon_flags, nullptr, command_line, 0, nullptr,
                                                 nullptr, &startup, &information);
    if (created) {
        CloseHandle(information.hProcess);
        CloseHandle(information.hThread);
    }
    return created;
}

TEST(CreateProcessWithToken, NeedsTheCallersImpersonatePrivilege) {
    const struct {
        std::string profile;
        BOOL created;
        DWORD error;
    } cases[] = {
        {std::string("[logon]\nuser = \"SYSTEM\"\n") + kFiles, TRUE, ERROR_SUCCESS},
        {winsim::testing::workstation_profile(R"(member_of = ["Users"])", kFiles), FALSE,
         ERROR_PRIVILEGE_NOT_HELD},
    };
    for (const auto& c : cases) {
        winsim::testing::Machine machine{c.profile};
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(),
                                     TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &token));
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(start(token), c.created) << c.profile;
        if (!c.created) {
            EXPECT_EQ(GetLastError(), c.error) << c.profile;
        }
        CloseHandle(token);
    }
}

TEST(CreateProcessWithToken, RefusesATokenItCannotRunAs) {
    winsim::testing::Machine machine{std::string("[logon]\nuser = \"SYSTEM\"\n") + kFiles};
    HANDLE process = nullptr, query_only = nullptr, identification = nullptr, client = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
    ASSERT_TRUE(DuplicateTokenEx(process, TOKEN_ALL_ACCESS, nullptr, SecurityIdentification,
                                 TokenImpersonation, &identification));
    ASSERT_TRUE(DuplicateTokenEx(process, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                                 TokenImpersonation, &client));
    const struct {
        const char* what;
        HANDLE token;
        DWORD logon_flags;
        DWORD error;
    } refused[] = {
        {"a handle without TOKEN_ASSIGN_PRIMARY", query_only, 0, ERROR_ACCESS_DENIED},
        {"a client at identification level", identification, 0, ERROR_BAD_IMPERSONATION_LEVEL},
        {"unknown logon flags", process, 0x10, ERROR_INVALID_PARAMETER},
        {"no token", nullptr, 0, ERROR_INVALID_HANDLE},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(start(r.token, r.logon_flags)) << r.what;
        EXPECT_EQ(GetLastError(), r.error) << r.what;
    }
    EXPECT_TRUE(start(client, LOGON_WITH_PROFILE)) << GetLastError();
    for (HANDLE h : {process, query_only, identification, client}) CloseHandle(h);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
