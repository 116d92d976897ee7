// What the ANSI forms do that the wide forms alone would not show: each is one program call of
// its own name (the wide form it calls is winsim's, so neither counted nor faulted), and text
// that is not well-formed UTF-8 is refused with nothing changed.
#include "winsim_testing.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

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
    winsim::testing::Machine machine(winsim::testing::workstation_profile());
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
        {"CreateDirectoryA", [](const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != FALSE; },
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

}  // namespace
