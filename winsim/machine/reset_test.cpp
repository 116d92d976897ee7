// Putting a machine back to its profile, and describing it, through the exported extensions.
#include "winsim/kernel/json_log.h"
#include "winsim_testing.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winsim/api/machine.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const char kFile[] = R"toml(
[[file]]
path = 'C:\Data\notes.txt'
sddl = "O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;S-1-5-21-111-222-333-1001)"
content = "notes"
)toml";

std::wstring dacl_of(const wchar_t* path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return L"(unreadable)";
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::wstring result = text ? text : L"(none)";
    LocalFree(text);
    LocalFree(descriptor);
    return result;
}

std::wstring described(DWORD part) {
    LPWSTR text = nullptr;
    EXPECT_EQ(WinsimDescribeMachine(part, &text), ERROR_SUCCESS);
    std::wstring result = text ? text : L"";
    LocalFree(text);
    return result;
}

TEST(ResetMachine, LaysTheProfileOutAgainAndEmptiesTheLogs) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile("", kFile));
    wchar_t path[] = LR"(C:\Data\notes.txt)";
    const std::wstring profile_dacl = dacl_of(path);

    PSECURITY_DESCRIPTOR everyone = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &everyone,
                                                                     nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(everyone, &present, &dacl, &defaulted));
    ASSERT_EQ(SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
              ERROR_SUCCESS);
    LocalFree(everyone);
    ASSERT_NE(dacl_of(path), profile_dacl);
    HANDLE extra = CreateFileW(LR"(C:\Data\extra.txt)", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(extra, INVALID_HANDLE_VALUE);
    CloseHandle(extra);
    ASSERT_TRUE(winsim::logs::append("processes.jsonl", {{"process_id", 4104}}));
    ASSERT_NE(described(WINSIM_MACHINE_PROCESS_LOG), L"The log is empty.\n");

    ASSERT_EQ(WinsimResetMachine(), ERROR_SUCCESS);

    EXPECT_EQ(dacl_of(path), profile_dacl);
    EXPECT_EQ(GetFileAttributesW(LR"(C:\Data\extra.txt)"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(described(WINSIM_MACHINE_PROCESS_LOG), L"The log is empty.\n");
    EXPECT_TRUE(fs::exists(machine.directory() / "machine.toml"));
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(DescribeMachine, RefusesWhatItCannotDescribe) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile("", kFile));
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(WinsimDescribeMachine(3, &text), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(WinsimDescribeMachine(WINSIM_MACHINE_OVERVIEW, nullptr), ERROR_INVALID_PARAMETER);
    const std::wstring overview = described(WINSIM_MACHINE_OVERVIEW);
    EXPECT_NE(overview.find(L"WORKSTATION\\alice"), std::wstring::npos) << overview;
    EXPECT_NE(overview.find(LR"(C:\Data\notes.txt File BUILTIN\Administrators)"), std::wstring::npos) << overview;
}

TEST(DescribeMachine, ShowsALogLineThatIsNotJsonAsUnreadable) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile());
    {
        std::FILE* log = std::fopen((machine.directory() / "logs" / "audit.jsonl").c_str(), "a");
        ASSERT_NE(log, nullptr);
        std::fputs("{\"event\":\"close\",\"subsystem\":\"S\"}\n[1,2]\n{broken\n", log);
        std::fclose(log);
    }
    const std::wstring table = described(WINSIM_MACHINE_AUDIT_LOG);
    EXPECT_NE(table.find(L"close"), std::wstring::npos) << table;
    std::size_t unreadable = 0;
    for (std::size_t at = table.find(L"(unreadable line)"); at != std::wstring::npos;
         at = table.find(L"(unreadable line)", at + 1))
        ++unreadable;
    EXPECT_EQ(unreadable, 2u) << table;
}

}  // namespace
