// What the ANSI forms do that the wide forms alone would not show: each is one program call of
// its own name (the wide form it calls is winsim's, so neither counted nor faulted), and text
// that is not well-formed UTF-8 is refused with nothing changed.
#include "winsim_testing.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A folder of the test's own that the logged-on user may make.
std::string own_folder(const char* name) {
    const std::string folder = std::string("C:\\") + name;
    EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << GetLastError();
    return folder + "\\";
}

TEST(AnsiConversion, AreCountedAndFaultedByTheirOwnName) {
    winsim::testing::Machine machine(
        winsim::testing::workstation_profile("", "\n[[fault]]\nfunction = \"GetComputerNameA\"\ncall = 2\nerror = 5\n"));
    char name[64];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_STREQ(name, "WORKSTATION");
    EXPECT_EQ(winsim::testing::program_calls("GetComputerNameA"), 1u);
    EXPECT_EQ(winsim::testing::program_calls("GetComputerNameW"), 0u);

    size = sizeof name;
    EXPECT_FALSE(GetComputerNameA(name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The fault is the A form's: the wide form is untouched.
    WCHAR wide[64];
    size = 64;
    EXPECT_TRUE(GetComputerNameW(wide, &size));
}

TEST(AnsiConversion, IllFormedTextIsRefusedAndChangesNothing) {
    // Accounts named as the bad names would read with replacement characters.
    winsim::testing::Machine machine(winsim::testing::workstation_profile(
        "", "[[account]]\nname = \"Every\xEF\xBF\xBDone\"\nrid = 1010\ntype = \"user\"\n"
            "[[account]]\nname = \"Everyone\xEF\xBF\xBD\"\nrid = 1011\ntype = \"user\"\n"
            "[[account]]\nname = \"Administrators\xEF\xBF\xBD\"\nrid = 1012\ntype = \"user\"\n"));
    const std::string folder = own_folder("ansi-bad");
    const std::string bad = folder + "bad\xFF" "name";

    struct Case {
        const char* name;
        bool (*call)(const std::string& bad);
        DWORD error;
    };
    const Case cases[] = {
        {"CreateFileA",
         [](const std::string& path) {
             return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr) != INVALID_HANDLE_VALUE;
         },
         ERROR_INVALID_NAME},
        {"CreateDirectoryA",
         [](const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != FALSE; },
         ERROR_INVALID_NAME},
        {"MoveFileA", [](const std::string& path) { return MoveFileA("C:\\Windows", path.c_str()) != FALSE; },
         ERROR_INVALID_NAME},
        {"ConvertStringSidToSidA",
         [](const std::string&) {
             PSID sid = nullptr;
             return ConvertStringSidToSidA("S-1-5-\xC0\xAF", &sid) != FALSE;
         },
         ERROR_INVALID_SID},
        {"LookupAccountNameA",
         [](const std::string&) {
             BYTE sid[68];
             DWORD sid_size = sizeof sid, domain_size = 0;
             SID_NAME_USE use;
             return LookupAccountNameA(nullptr, "al\xEDice", sid, &sid_size, nullptr, &domain_size, &use) != FALSE;
         },
         ERROR_NONE_MAPPED},
        {"CreateEventA",
         [](const std::string&) {
             HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "event\xFF");
             if (event) CloseHandle(event);
             return event != nullptr;
         },
         ERROR_INVALID_NAME},
        {"OpenEventA", [](const std::string&) { return OpenEventA(SYNCHRONIZE, FALSE, "e\xC3") != nullptr; },
         ERROR_INVALID_NAME},
        {"CreateMutexA",
         [](const std::string&) {
             HANDLE mutex = CreateMutexA(nullptr, FALSE, "mutex\xED\xA0\x80");  // an encoded surrogate
             if (mutex) CloseHandle(mutex);
             return mutex != nullptr;
         },
         ERROR_INVALID_NAME},
        {"OpenMutexA", [](const std::string&) { return OpenMutexA(SYNCHRONIZE, FALSE, "m\x80") != nullptr; },
         ERROR_INVALID_NAME},
        {"CreateSemaphoreA",
         [](const std::string&) {
             HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, "sem\xF8\x88\x80\x80\x80");
             if (semaphore) CloseHandle(semaphore);
             return semaphore != nullptr;
         },
         ERROR_INVALID_NAME},
        {"OpenSemaphoreA",
         [](const std::string&) { return OpenSemaphoreA(SYNCHRONIZE, FALSE, "s\xFE") != nullptr; },
         ERROR_INVALID_NAME},
        {"CreateFileMappingA",
         [](const std::string&) {
             HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "map\xC0\x80");
             if (section) CloseHandle(section);
             return section != nullptr;
         },
         ERROR_INVALID_NAME},
        {"OpenFileMappingA",
         [](const std::string&) { return OpenFileMappingA(FILE_MAP_READ, FALSE, "map\xC0\x80") != nullptr; },
         ERROR_INVALID_NAME},
        {"LookupPrivilegeDisplayNameA",
         [](const std::string&) {
             char display[256];
             DWORD size = sizeof display, language = 0;
             return LookupPrivilegeDisplayNameA(nullptr, "SeShutdownPrivilege\xFF", display, &size, &language) != FALSE;
         },
         ERROR_NO_SUCH_PRIVILEGE},
        {"CreateProcessA command line",
         [](const std::string&) {
             char command_line[] = "C:\\Windows\\notepad.exe \xFF";
             STARTUPINFOA startup{};
             startup.cb = sizeof startup;
             PROCESS_INFORMATION information{};
             return CreateProcessA(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &information) != FALSE;
         },
         ERROR_INVALID_NAME},
        {"CreateProcessAsUserA desktop",
         [](const std::string&) {
             char command_line[] = "C:\\Windows\\notepad.exe";
             char desktop[] = "WinSta0\\\xC3";
             STARTUPINFOA startup{};
             startup.cb = sizeof startup;
             startup.lpDesktop = desktop;
             PROCESS_INFORMATION information{};
             HANDLE token = nullptr;
             if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &token))
                 return true;
             const BOOL created = CreateProcessAsUserA(token, nullptr, command_line, nullptr, nullptr, FALSE, 0,
                                                       nullptr, nullptr, &startup, &information);
             CloseHandle(token);
             return created != FALSE;
         },
         ERROR_INVALID_PARAMETER},
        {"SetEntriesInAclA",
         [](const std::string&) {
             char name[] = "Every\xFFone";
             EXPLICIT_ACCESS_A entry;
             BuildExplicitAccessWithNameA(&entry, name, GENERIC_READ, GRANT_ACCESS, NO_INHERITANCE);
             PACL acl = nullptr;
             const DWORD error = SetEntriesInAclA(1, &entry, nullptr, &acl);
             SetLastError(error);
             return acl != nullptr;
         },
         ERROR_NONE_MAPPED},
        {"SetEntriesInAclA object trustee",
         [](const std::string&) {
             char name[] = "Everyone\xC3";
             OBJECTS_AND_NAME_A objects;
             EXPLICIT_ACCESS_A entry{GENERIC_READ, GRANT_ACCESS, NO_INHERITANCE, {}};
             BuildTrusteeWithObjectsAndNameA(&entry.Trustee, &objects, SE_DS_OBJECT, nullptr, nullptr, name);
             PACL acl = nullptr;
             const DWORD error = SetEntriesInAclA(1, &entry, nullptr, &acl);
             SetLastError(error);
             return acl != nullptr;
         },
         ERROR_NONE_MAPPED},
        {"GetEffectiveRightsFromAclA",
         [](const std::string&) {
             BYTE acl[8];
             InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION);
             char name[] = "Everyone\xE2\x82";
             TRUSTEE_A trustee;
             BuildTrusteeWithNameA(&trustee, name);
             ACCESS_MASK rights = 0;
             const DWORD error = GetEffectiveRightsFromAclA(reinterpret_cast<PACL>(acl), &trustee, &rights);
             SetLastError(error);
             return error == ERROR_SUCCESS;
         },
         ERROR_NONE_MAPPED},
        {"BuildSecurityDescriptorA owner",
         [](const std::string&) {
             char name[] = "Administrators\x80";
             TRUSTEE_A owner;
             BuildTrusteeWithNameA(&owner, name);
             ULONG size = 0;
             PSECURITY_DESCRIPTOR sd = nullptr;
             const DWORD error = BuildSecurityDescriptorA(&owner, nullptr, 0, nullptr, 0, nullptr, nullptr, &size, &sd);
             SetLastError(error);
             return sd != nullptr;
         },
         ERROR_NONE_MAPPED},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call(bad)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // Nothing was made under any spelling the bad byte could have become.
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "bad*").c_str(), &found);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << found.cFileName;
    if (find != INVALID_HANDLE_VALUE) FindClose(find);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\AnsiTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr), ERROR_SUCCESS);
    const char data[] = "bad\xFF";
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // Binary data is not text, whatever its bytes.
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data), sizeof data),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The A forms of process creation hand the wide forms copies: the record shows the converted
// text, and the caller's command line is left as it was.
TEST(AnsiConversion, CreateProcessConvertsEveryTextOfTheRequest) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile());
    const auto folder = machine.directory() / "drives" / "C" / "caf\xC3\xA9";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "t\xC3\xBC" "l.exe") << "MZ";

    char command_line[] = "C:\\caf\xC3\xA9\\t\xC3\xBC" "l.exe -x \xE2\x82\xAC";
    const std::string before = command_line;
    char desktop[] = "WinSta0\\Gr\xC3\xBC\xC3\x9F" "e";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    const char environment[] = "A=\xC3\xA9\0B=2\0";
    PROCESS_INFORMATION information{};
    ASSERT_TRUE(CreateProcessA(nullptr, command_line, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               const_cast<char*>(environment), "C:\\caf\xC3\xA9", &startup, &information))
        << GetLastError();
    EXPECT_EQ(before, command_line);
    CloseHandle(information.hProcess);
    CloseHandle(information.hThread);
    EXPECT_EQ(winsim::testing::program_calls("CreateProcessA"), 1u);
    EXPECT_EQ(winsim::testing::program_calls("CreateProcessW"), 0u);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &token));
    ASSERT_TRUE(CreateProcessAsUserA(token, "C:\\caf\xC3\xA9\\t\xC3\xBC" "l.exe", nullptr, nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &startup, &information))
        << GetLastError();
    CloseHandle(information.hProcess);
    CloseHandle(information.hThread);
    CloseHandle(token);

    std::istringstream lines(winsim::testing::read_file(machine.directory() / "logs" / "processes.jsonl"));
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["image"], "C:\\caf\xC3\xA9\\t\xC3\xBC" "l.exe");
    EXPECT_EQ(records[0]["command_line"], before);
    EXPECT_EQ(records[0]["desktop"], desktop);
    EXPECT_EQ(records[0]["current_directory"], "C:\\caf\xC3\xA9");
    EXPECT_EQ(records[0]["environment"], nlohmann::json::array({"A=\xC3\xA9", "B=2"}));
    EXPECT_EQ(records[1]["image"], "C:\\caf\xC3\xA9\\t\xC3\xBC" "l.exe");
}

TEST(AnsiConversion, FormatMessageRefusesArgumentsForInserts) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile());
    char text[64];
    DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>("x")};
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "a %1 b", 0, 0, text,
                             sizeof text, reinterpret_cast<va_list*>(arguments)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // With the inserts left as they are, there is nothing to read.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "a %1 b", 0, 0, text,
                             sizeof text, nullptr), 6u);
    EXPECT_STREQ(text, "a %1 b");
}

// A non-ASCII account named through the ANSI forms is the one the wide forms name; the A
// forms are counted and faulted by their own names, and their blocks leak nothing.
TEST(AnsiConversion, TrusteeNamesConvertBothWays) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile(
        "", "[[account]]\nname = \"Zo\xC3\xAB\"\nrid = 1003\ntype = \"user\"\n"
            "[[fault]]\nfunction = \"SetEntriesInAclA\"\ncall = 2\nerror = 8\n"));
    char narrow_name[] = "Zo\xC3\xAB";
    wchar_t wide_name[] = L"Zo\u00EB";
    EXPLICIT_ACCESS_A narrow;
    BuildExplicitAccessWithNameA(&narrow, narrow_name, FILE_GENERIC_READ, GRANT_ACCESS, NO_INHERITANCE);
    EXPLICIT_ACCESS_W wide;
    BuildExplicitAccessWithNameW(&wide, wide_name, FILE_GENERIC_READ, GRANT_ACCESS, NO_INHERITANCE);
    PACL from_narrow = nullptr, from_wide = nullptr;
    ASSERT_EQ(SetEntriesInAclA(1, &narrow, nullptr, &from_narrow), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(SetEntriesInAclW(1, &wide, nullptr, &from_wide), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(from_narrow->AclSize, from_wide->AclSize);
    EXPECT_EQ(std::memcmp(from_narrow, from_wide, from_wide->AclSize), 0);
    EXPECT_EQ(winsim::testing::program_calls("SetEntriesInAclA"), 1u);
    EXPECT_EQ(winsim::testing::program_calls("SetEntriesInAclW"), 1u);

    // The second call is the fault's, and it hands out nothing.
    PACL faulted = nullptr;
    EXPECT_EQ(SetEntriesInAclA(1, &narrow, nullptr, &faulted), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(faulted, nullptr);

    TRUSTEE_A trustee;
    BuildTrusteeWithNameA(&trustee, narrow_name);
    ACCESS_MASK rights = 0;
    ASSERT_EQ(GetEffectiveRightsFromAclA(from_wide, &trustee, &rights), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(rights, static_cast<ACCESS_MASK>(FILE_GENERIC_READ));

    ULONG count = 0;
    PEXPLICIT_ACCESS_A entries = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclA(from_narrow, &count, &entries), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(count, 1u);
    LPSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(entries[0].Trustee.ptstrName, &text));
    EXPECT_STREQ(text, "S-1-5-21-111-222-333-1003");
    LocalFree(text);
    LocalFree(entries);
    LocalFree(from_narrow);
    LocalFree(from_wide);
    EXPECT_EQ(winsim::testing::live_resources(), std::vector<std::string>{});
}

}  // namespace
