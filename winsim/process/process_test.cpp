#include "winsim/kernel/objects.h"
#include "winsim/token/token.h"
#include "winsim_testing.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#include <winsafer.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kProfile =
    winsim::testing::workstation_profile(R"(member_of = ["Administrators", "Users"])", R"toml(
authentication_id = [0, 776]
[[file]]
path = 'C:\Windows\Notepad.exe'
content = "MZ"
[[file]]
path = 'C:\Locked\admin.exe'
sddl = "O:BAG:BAD:(A;;FA;;;BA)(A;;FA;;;SY)"
[[file]]
path = 'C:\Windows\Fonts'
directory = true
[[file]]
path = 'C:\Apps\execute-only.exe'
sddl = "O:BAG:BAD:(A;;0x1000a0;;;WD)"
[[file]]
path = 'C:\Apps\read-only.exe'
sddl = "O:BAG:BAD:(A;;FR;;;WD)"
[[file]]
path = 'C:\Apps\unsynchronized.exe'
sddl = "O:BAG:BAD:(A;;0xa1;;;WD)"
[[file]]
path = 'C:\Apps\read-execute.exe'
sddl = "O:BAG:BAD:(A;;0x1200a1;;;WD)"
[[file]]
path = 'C:\Apps\read-denied.exe'
sddl = "O:BAG:BAD:(D;;0x1;;;BA)(A;;FA;;;WD)"
)toml");

class ProcessCreation : public ::testing::Test {
protected:
    ProcessCreation() {
        SAFER_LEVEL_HANDLE level = nullptr;
        EXPECT_TRUE(
            SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_UNTRUSTED, SAFER_LEVEL_OPEN, &level, nullptr));
        EXPECT_TRUE(SaferComputeTokenFromLevel(level, nullptr, &untrusted, 0, nullptr));
        SaferCloseLevel(level);
    }
    ~ProcessCreation() override { CloseHandle(untrusted); }

    std::vector<nlohmann::json> log() const {
        std::istringstream lines(
            winsim::testing::read_file(machine.directory() / "logs" / "processes.jsonl"));
        std::vector<nlohmann::json> records;
        for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
        return records;
    }

    BOOL create(HANDLE token, const wchar_t* application, std::wstring command_line, DWORD flags = 0) {
        std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
        buffer.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        return CreateProcessAsUserW(token, application, command_line.empty() ? nullptr : buffer.data(),
                                    nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &information);
    }

    void close_information() {
        CloseHandle(information.hProcess);
        CloseHandle(information.hThread);
    }

    winsim::testing::Machine machine{kProfile};
    HANDLE untrusted = nullptr;
    PROCESS_INFORMATION information{};
};

TEST_F(ProcessCreation, StartsNotepadUnderTheUntrustedTokenAndRecordsIt) {
    ASSERT_TRUE(create(untrusted, nullptr, L"\"C:\\Windows\\Notepad.exe\"", CREATE_NEW_CONSOLE));
    ASSERT_NE(information.hProcess, nullptr);
    ASSERT_NE(information.hThread, nullptr);
    EXPECT_NE(information.dwProcessId, 0u);
    EXPECT_EQ(information.dwProcessId % 4, 0u);
    EXPECT_EQ(information.dwThreadId % 4, 0u);
    EXPECT_NE(information.dwProcessId, information.dwThreadId);
    EXPECT_EQ(GetProcessId(information.hProcess), information.dwProcessId);
    EXPECT_EQ(GetThreadId(information.hThread), information.dwThreadId);
    EXPECT_EQ(WaitForSingleObject(information.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(information.hThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    const PROCESS_INFORMATION first = information;
    close_information();
    EXPECT_EQ(GetProcessId(first.hProcess), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    ASSERT_TRUE(create(untrusted, nullptr, L"\"C:\\Windows\\Notepad.exe\""));
    EXPECT_NE(information.dwProcessId, first.dwProcessId) << "identifiers are never reused";
    close_information();

    const auto records = log();
    ASSERT_EQ(records.size(), 2u);
    const auto& r = records[0];
    EXPECT_EQ(r["process_id"], first.dwProcessId);
    EXPECT_EQ(r["thread_id"], first.dwThreadId);
    EXPECT_EQ(r["parent_process_id"], GetCurrentProcessId());
    EXPECT_EQ(r["image"], "C:\\Windows\\Notepad.exe");
    EXPECT_EQ(r["command_line"], "\"C:\\Windows\\Notepad.exe\"");
    EXPECT_EQ(r["creation_flags"], "0x10");
    EXPECT_EQ(r["console"], "new");
    EXPECT_EQ(r["desktop"], "WinSta0\\Default");
    EXPECT_TRUE(r["current_directory"].is_null());
    const auto& token = r["token"];
    EXPECT_EQ(token["user"]["sid"], "S-1-5-21-111-222-333-1001");
    EXPECT_EQ(token["restricted"], true);
    EXPECT_EQ(token["integrity_level"], "S-1-16-4096");
    ASSERT_EQ(token["privileges"].size(), 1u);
    EXPECT_EQ(token["privileges"][0]["name"], "SeChangeNotifyPrivilege");
    EXPECT_EQ(token["privileges"][0]["attributes"], "0x3");
    bool admins_deny_only = false;
    for (const auto& group : token["groups"]) {
        if (group["sid"] == "S-1-5-32-544")
            admins_deny_only = group["deny_only"] == true && group["attributes"] == "0x10";
    }
    EXPECT_TRUE(admins_deny_only);
    EXPECT_EQ(token["restricted_sids"][0]["name"], "Everyone");
    EXPECT_EQ(records[1]["console"], "inherited");
    EXPECT_EQ(winsim::testing::live_resources().size(), 1u) << "only the fixture's token";
}

TEST_F(ProcessCreation, RefusesWithWindowsErrorsAndRecordsNothing) {
    HANDLE query_only = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
    HANDLE impersonation = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(untrusted, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                                 TokenImpersonation, &impersonation));
    // Someone else's logon: neither this process's token nor a form of it.
    auto stranger = std::make_shared<winsim::token::Token>(
        *winsim::token::primary_token(*winsim::kernel::current_process()));
    stranger->token_id = winsim::token::allocate_luid();
    HANDLE foreign = winsim::kernel::insert(stranger, TOKEN_ALL_ACCESS);

    const struct {
        const char* what;
        HANDLE token;
        const wchar_t* application;
        const wchar_t* command_line;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"absent file", untrusted, nullptr, L"C:\\Windows\\Write.exe", 0, ERROR_FILE_NOT_FOUND},
        {"absent folder", untrusted, nullptr, L"\"C:\\Nowhere\\x.exe\"", 0, ERROR_PATH_NOT_FOUND},
        {"absent drive", untrusted, L"Q:\\x.exe", L"x", 0, ERROR_PATH_NOT_FOUND},
        {"a folder", untrusted, L"C:\\Windows\\Fonts", L"", 0, ERROR_ACCESS_DENIED},
        {"no FILE_EXECUTE for the token", untrusted, nullptr, L"C:\\Locked\\admin.exe", 0,
         ERROR_ACCESS_DENIED},
        {"console and no console", untrusted, nullptr, L"C:\\Windows\\Notepad.exe",
         CREATE_NEW_CONSOLE | DETACHED_PROCESS, ERROR_INVALID_PARAMETER},
        {"nothing to run", untrusted, nullptr, L"", 0, ERROR_INVALID_PARAMETER},
        {"impersonation token", impersonation, nullptr, L"C:\\Windows\\Notepad.exe", 0, ERROR_BAD_TOKEN_TYPE},
        {"handle without assign rights", query_only, nullptr, L"C:\\Windows\\Notepad.exe", 0,
         ERROR_ACCESS_DENIED},
        {"not a token", GetCurrentThread(), nullptr, L"C:\\Windows\\Notepad.exe", 0, ERROR_INVALID_HANDLE},
        {"foreign token", foreign, nullptr, L"C:\\Windows\\Notepad.exe", 0, ERROR_PRIVILEGE_NOT_HELD},
    };
    for (const auto& c : cases) {
        information = {};
        SetLastError(0);
        EXPECT_FALSE(create(c.token, c.application, c.command_line, c.flags)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(information.hProcess, nullptr) << c.what;
        EXPECT_EQ(information.dwProcessId, 0u) << c.what;
    }
    EXPECT_TRUE(log().empty());
    // The administrator's own token may run the locked program.
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
    EXPECT_TRUE(create(own, nullptr, L"C:\\Locked\\admin.exe"));
    close_information();
    CloseHandle(own);
    CloseHandle(foreign);
    CloseHandle(impersonation);
    CloseHandle(query_only);
}

// The image must grant the new process's token read and execute, as it is opened to be
// mapped: FILE_READ_DATA, FILE_EXECUTE and SYNCHRONIZE.
TEST_F(ProcessCreation, TheImageNeedsReadAndExecuteForTheToken) {
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
    const struct {
        const wchar_t* image;
        DWORD error;
    } cases[] = {
        {L"C:\\Apps\\execute-only.exe", ERROR_ACCESS_DENIED},
        {L"C:\\Apps\\read-only.exe", ERROR_ACCESS_DENIED},
        {L"C:\\Apps\\unsynchronized.exe", ERROR_ACCESS_DENIED},
        {L"C:\\Apps\\read-denied.exe", ERROR_ACCESS_DENIED},
        {L"C:\\Apps\\read-execute.exe", ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        const std::string what(c.image, c.image + std::wcslen(c.image));
        information = {};
        SetLastError(0);
        EXPECT_EQ(create(own, nullptr, c.image), c.error == ERROR_SUCCESS) << what;
        if (c.error == ERROR_SUCCESS)
            close_information();
        else
            EXPECT_EQ(GetLastError(), c.error) << what;
    }
    EXPECT_EQ(log().size(), 1u);
    CloseHandle(own);
}

TEST_F(ProcessCreation, FindsHostFilesCaseInsensitivelyTryingPrefixesInOrder) {
    const auto folder = machine.directory() / "drives" / "C" / "Program Files" / "Tool";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Tool.EXE") << "MZ";
    ASSERT_TRUE(create(untrusted, nullptr, L"c:\\program files\\tool\\tool -x"));
    close_information();
    const auto records = log();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["image"], "c:\\program files\\tool\\tool.exe");
    EXPECT_EQ(records[0]["command_line"], "c:\\program files\\tool\\tool -x");
}

TEST_F(ProcessCreation, NeverFollowsAHostLinkOutOfTheDrive) {
    const auto drive = machine.directory() / "drives" / "C";
    std::filesystem::create_directories(drive);
    const auto outside = machine.directory() / "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "tool.exe") << "MZ";
    std::filesystem::create_directory_symlink(outside, drive / "Linked");
    std::filesystem::create_symlink(outside / "tool.exe", drive / "tool.exe");
    EXPECT_FALSE(create(untrusted, nullptr, L"C:\\Linked\\tool.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(create(untrusted, nullptr, L"C:\\tool.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(log().empty());
}

TEST_F(ProcessCreation, CreateProcessRunsAsTheCallerAndHonoursItsInputs) {
    wchar_t command_line[] = L"notepad file.txt";
    wchar_t desktop[] = L"WinSta0\\Other";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    const wchar_t environment[] = L"A=1\0B=two\0";
    ASSERT_TRUE(CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                               const_cast<wchar_t*>(environment), L"C:\\Windows", &startup, &information));
    EXPECT_EQ(std::wstring(command_line), L"notepad file.txt") << "the buffer is left as it was";
    // The main thread starts suspended once; resumed, the process runs on as every one here does.
    EXPECT_EQ(ResumeThread(information.hThread), 1u);
    EXPECT_EQ(ResumeThread(information.hThread), 0u);
    EXPECT_EQ(SuspendThread(information.hThread), 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(information.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    close_information();
    const auto records = log();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r["image"], "C:\\Windows\\notepad.exe");
    EXPECT_EQ(r["desktop"], "WinSta0\\Other");
    EXPECT_EQ(r["console"], "none");
    EXPECT_EQ(r["suspended"], true);
    EXPECT_EQ(r["inherit_handles"], true);
    EXPECT_EQ(r["current_directory"], "C:\\Windows");
    EXPECT_EQ(r["environment"], nlohmann::json::array({"A=1", "B=two"}));
    EXPECT_EQ(r["token"]["restricted"], false);
    EXPECT_EQ(r["token"]["integrity_level"], "S-1-16-12288");
}

TEST_F(ProcessCreation, ManyThreadsGetDistinctIdentifiersAndWholeLines) {
    std::vector<std::vector<DWORD>> ids(8);
    std::vector<std::thread> threads;
    for (auto& mine : ids) {
        threads.emplace_back([&mine] {
            for (int i = 0; i < 20; ++i) {
                wchar_t command_line[] = L"C:\\Windows\\Notepad.exe";
                STARTUPINFOW startup{};
                PROCESS_INFORMATION created{};
                if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    &startup, &created))
                    continue;
                mine.push_back(created.dwProcessId);
                mine.push_back(created.dwThreadId);
                CloseHandle(created.hProcess);
                CloseHandle(created.hThread);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<DWORD> distinct;
    for (const auto& mine : ids) distinct.insert(mine.begin(), mine.end());
    EXPECT_EQ(distinct.size(), 8u * 20u * 2u);
    EXPECT_EQ(log().size(), 8u * 20u);
    EXPECT_EQ(winsim::testing::live_resources().size(), 1u) << "only the fixture's token";
}

TEST_F(ProcessCreation, AProcessTheLogCannotShowIsNotCreated) {
    std::filesystem::create_directory(machine.directory() / "logs" / "processes.jsonl");
    EXPECT_FALSE(create(untrusted, nullptr, L"C:\\Windows\\Notepad.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    EXPECT_EQ(information.hProcess, nullptr);
    EXPECT_EQ(winsim::testing::live_resources().size(), 1u) << "only the fixture's token";
}



class ImageSearch : public ProcessCreation {
protected:
    ImageSearch() {
        const auto folder = machine.directory() / "drives" / "C" / "p";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "c.exe") << "MZ";
    }

    // The error CreateProcessW answers, or 0 and the image it started.
    std::pair<DWORD, std::string> start(const wchar_t* application, std::wstring command_line,
                                        const wchar_t* directory = nullptr) {
        std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
        buffer.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        const std::size_t before = log().size();
        SetLastError(0);
        if (!CreateProcessW(application, command_line.empty() ? nullptr : buffer.data(), nullptr, nullptr, FALSE,
                            0, nullptr, directory, &startup, &information)) {
            EXPECT_EQ(log().size(), before) << "a refused creation is not logged";
            return {GetLastError(), ""};
        }
        close_information();
        return {0, log().back()["image"].get<std::string>()};
    }
};

TEST_F(ImageSearch, ARelativeImageIsLookedForInTheCurrentDirectoryThenTheWindowsFolders) {
    const struct {
        const wchar_t* current;
        const wchar_t* application;
        const wchar_t* command_line;
        DWORD error;
        const char* image;
    } cases[] = {
        {L"C:\\p", nullptr, L"c.exe x", 0, "C:\\p\\c.exe"},
        {L"C:\\p", nullptr, L"c x", 0, "C:\\p\\c.exe"},
        {L"C:\\p", nullptr, L"notepad", 0, "C:\\Windows\\notepad.exe"},
        {L"C:\\", nullptr, L"c.exe", ERROR_FILE_NOT_FOUND, ""},
        // A partial application name is completed from the current folder, never searched for.
        {L"C:\\", L"Notepad.exe", nullptr, ERROR_FILE_NOT_FOUND, ""},
        {L"C:\\Windows", L"Notepad.exe", nullptr, 0, "C:\\Windows\\Notepad.exe"},
        {L"C:\\p", L"c.exe", L"anything", 0, "C:\\p\\c.exe"},
        {L"C:\\Windows", L"\\p\\c.exe", nullptr, 0, "C:\\p\\c.exe"},
        // "/" in the image is "\".
        {L"C:\\", nullptr, L"C:/p/c.exe x", 0, "C:\\p\\c.exe"},
        {L"C:\\", L"C:/p/c.exe", nullptr, 0, "C:\\p\\c.exe"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetCurrentDirectoryW(c.current));
        const auto [error, image] = start(c.application, c.command_line ? c.command_line : L"");
        EXPECT_EQ(error, c.error) << (c.command_line ? c.command_line : c.application);
        EXPECT_EQ(image, c.image) << (c.command_line ? c.command_line : c.application);
    }
}

TEST_F(ImageSearch, TheCurrentDirectoryGivenMustBeAFolderThatIsThere) {
    const struct {
        const wchar_t* directory;
        DWORD error;
    } cases[] = {
        {L"C:\\p", 0},
        {L"c:\\WINDOWS\\", 0},
        {L"C:\\Missing", ERROR_DIRECTORY},
        {L"C:\\Windows\\Notepad.exe", ERROR_DIRECTORY},
        {L"C:\\a<b", ERROR_DIRECTORY},
        {L"Q:\\", ERROR_DIRECTORY},
        {L"", ERROR_DIRECTORY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(start(nullptr, L"C:\\p\\c.exe", c.directory).first, c.error) << c.directory;
}

TEST_F(ImageSearch, ACommandLineHoldsAtMost32767CharactersWithItsTerminator) {
    const std::wstring head = L"C:\\p\\c.exe ";
    EXPECT_EQ(start(nullptr, head + std::wstring(32766 - head.size(), L'x')).first, DWORD{0});
    EXPECT_EQ(start(nullptr, head + std::wstring(32767 - head.size(), L'x')).first,
              DWORD{ERROR_FILENAME_EXCED_RANGE});
}

// Both descriptors come from the creator's token, an elevated administrator's: its default
// owner and its high label, not the low level the new process runs at.
TEST_F(ProcessCreation, TheNewProcessAndThreadTakeTheirDescriptorsFromTheCreator) {
    ASSERT_TRUE(create(untrusted, nullptr, L"\"C:\\Windows\\Notepad.exe\""));
    for (HANDLE handle : {information.hProcess, information.hThread}) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(
            GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &sd),
            0u);
        LPWSTR text = nullptr;
        ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, &text, nullptr));
        EXPECT_EQ(std::wstring(text), L"O:BAS:(ML;;NWNR;;;HI)");
        LocalFree(text);
        LocalFree(sd);
    }
    close_information();
    EXPECT_EQ(winsim::testing::live_resources().size(), 1u) << "only the fixture's token";
}

}  // namespace
