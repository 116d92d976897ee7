// The ANSI forms of the exported functions, checked against their wide forms: text goes through
// the ANSI code page both ways, and sizes count bytes of the ANSI text. Non-ASCII cases need the
// ANSI code page to be UTF-8 (always so under winsim; on Windows only when the process asks).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winreg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "café" and "grüße" in UTF-8 and wide.
constexpr const char* kCafe = "caf\xC3\xA9";
constexpr const wchar_t* kCafeWide = L"caf\u00E9";
constexpr const char* kGreeting = "gr\xC3\xBC\xC3\x9F" "e";
constexpr const wchar_t* kGreetingWide = L"gr\u00FC\u00DF" L"e";

bool ansi_is_utf8() {
    WCHAR out[4] = {};
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\xC3\xA9", 2, out, 4) == 1 && out[0] == L'\u00E9';
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(bytes, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

TEST(AnsiForms, SddlRoundTripsThroughTheWideForms) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-32-544", &sid)) << GetLastError();
    LPSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(sid, &text)) << GetLastError();
    EXPECT_STREQ(text, "S-1-5-32-544");
    LocalFree(text);
    LocalFree(sid);

    const char* sddl = "O:BAG:SYD:(A;;FA;;;BA)(A;;FR;;;WD)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG sd_size = 0;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, &sd_size));
    EXPECT_EQ(sd_size, GetSecurityDescriptorLength(sd));
    ULONG length = 0;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &text, &length));
    LPWSTR wide = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &wide, nullptr));
    EXPECT_EQ(text, narrow(wide));
    EXPECT_EQ(length, std::strlen(text) + 1);
    LocalFree(wide);
    LocalFree(text);
    LocalFree(sd);
}

// Each A form given NULL where a text or an out pointer belongs fails as its wide form does.
TEST(AnsiForms, NullArgumentsFailAsTheWideFormsDo) {
    struct Case {
        const char* name;
        BOOL (*ansi)();
        BOOL (*wide)();
    };
    const Case cases[] = {
        {"ConvertStringSidToSid", [] { PSID s = nullptr; return ConvertStringSidToSidA(nullptr, &s); },
         [] { PSID s = nullptr; return ConvertStringSidToSidW(nullptr, &s); }},
        {"ConvertSidToStringSid out", [] { return ConvertSidToStringSidA(nullptr, nullptr); },
         [] { return ConvertSidToStringSidW(nullptr, nullptr); }},
        {"ConvertStringSecurityDescriptorToSecurityDescriptor",
         [] { PSECURITY_DESCRIPTOR sd = nullptr;
              return ConvertStringSecurityDescriptorToSecurityDescriptorA(nullptr, SDDL_REVISION_1, &sd, nullptr); },
         [] { PSECURITY_DESCRIPTOR sd = nullptr;
              return ConvertStringSecurityDescriptorToSecurityDescriptorW(nullptr, SDDL_REVISION_1, &sd, nullptr); }},
        {"GetUserName size", [] { return GetUserNameA(nullptr, nullptr); }, [] { return GetUserNameW(nullptr, nullptr); }},
        {"DeleteFile", [] { return DeleteFileA(nullptr); }, [] { return DeleteFileW(nullptr); }},
        {"CreateDirectory", [] { return CreateDirectoryA(nullptr, nullptr); },
         [] { return CreateDirectoryW(nullptr, nullptr); }},
        {"LookupPrivilegeValue name", [] { LUID l; return LookupPrivilegeValueA(nullptr, nullptr, &l); },
         [] { LUID l; return LookupPrivilegeValueW(nullptr, nullptr, &l); }},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.ansi()) << c.name;
        const DWORD ansi_error = GetLastError();
        SetLastError(0);
        EXPECT_FALSE(c.wide()) << c.name;
        EXPECT_EQ(ansi_error, GetLastError()) << c.name;
    }
}

// The names of the machine and its user, sized in bytes by the two-call pattern.
TEST(AnsiForms, NamesAreSizedInBytes) {
    struct Case {
        const char* name;
        BOOL (*ansi)(LPSTR, LPDWORD);
        BOOL (*wide)(LPWSTR, LPDWORD);
        DWORD short_error;
        bool size_counts_terminator;  // on success
    };
    const Case cases[] = {
        {"GetComputerName", GetComputerNameA, GetComputerNameW, ERROR_BUFFER_OVERFLOW, false},
        {"GetUserName", GetUserNameA, GetUserNameW, ERROR_INSUFFICIENT_BUFFER, true},
    };
    for (const auto& c : cases) {
        WCHAR wide[257];
        DWORD wide_size = 257;
        ASSERT_TRUE(c.wide(wide, &wide_size)) << c.name;
        const std::string expected = narrow(wide);

        DWORD size = 0;
        EXPECT_FALSE(c.ansi(nullptr, &size)) << c.name;
        EXPECT_EQ(GetLastError(), c.short_error) << c.name;
        EXPECT_EQ(size, expected.size() + 1) << c.name;

        std::vector<char> buffer(size + 4, 'x');
        DWORD one_short = size - 1;
        EXPECT_FALSE(c.ansi(buffer.data(), &one_short)) << c.name;
        EXPECT_EQ(buffer[0], 'x') << c.name;

        ASSERT_TRUE(c.ansi(buffer.data(), &size)) << c.name;
        EXPECT_EQ(buffer.data(), expected) << c.name;
        EXPECT_EQ(size, expected.size() + (c.size_counts_terminator ? 1 : 0)) << c.name;
    }
}

// Folders answered as a length: the bytes needed with the terminator when short, the bytes
// written without it when not.
TEST(AnsiForms, FoldersAreSizedInBytes) {
    struct Case {
        const char* name;
        UINT (*ansi)(LPSTR, UINT);
        UINT (*wide)(LPWSTR, UINT);
    };
    const Case cases[] = {
        {"GetWindowsDirectory", GetWindowsDirectoryA, GetWindowsDirectoryW},
        {"GetTempPath", [](LPSTR b, UINT n) -> UINT { return GetTempPathA(n, b); },
         [](LPWSTR b, UINT n) -> UINT { return GetTempPathW(n, b); }},
        {"GetCurrentDirectory", [](LPSTR b, UINT n) -> UINT { return GetCurrentDirectoryA(n, b); },
         [](LPWSTR b, UINT n) -> UINT { return GetCurrentDirectoryW(n, b); }},
    };
    for (const auto& c : cases) {
        WCHAR wide[MAX_PATH + 1];
        ASSERT_GT(c.wide(wide, MAX_PATH + 1), 0u) << c.name;
        const std::string expected = narrow(wide);
        const UINT needed = c.ansi(nullptr, 0);
        EXPECT_EQ(needed, expected.size() + 1) << c.name;
        std::vector<char> buffer(needed, 'x');
        EXPECT_EQ(c.ansi(buffer.data(), needed - 1), needed) << c.name;
        EXPECT_EQ(c.ansi(buffer.data(), needed), expected.size()) << c.name;
        EXPECT_EQ(buffer.data(), expected) << c.name;
    }
}

TEST(AnsiForms, AccountsAndPrivilegesRoundTrip) {
    char user[257];
    DWORD user_size = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &user_size));

    DWORD sid_size = 0, domain_size = 0;
    SID_NAME_USE use;
    EXPECT_FALSE(LookupAccountNameA(nullptr, user, nullptr, &sid_size, nullptr, &domain_size, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> sid(sid_size);
    std::vector<char> domain(domain_size);
    ASSERT_TRUE(LookupAccountNameA(nullptr, user, sid.data(), &sid_size, domain.data(), &domain_size, &use));
    EXPECT_EQ(domain_size, std::strlen(domain.data()));

    DWORD name_size = 0;
    domain_size = 0;
    EXPECT_FALSE(LookupAccountSidA(nullptr, sid.data(), nullptr, &name_size, nullptr, &domain_size, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(name_size, std::strlen(user) + 1);
    std::vector<char> name(name_size), domain2(domain_size);
    ASSERT_TRUE(LookupAccountSidA(nullptr, sid.data(), name.data(), &name_size, domain2.data(), &domain_size, &use));
    EXPECT_STRCASEEQ(name.data(), user);
    EXPECT_STREQ(domain2.data(), domain.data());

    LUID luid{}, wide_luid{};
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &luid));
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &wide_luid));
    EXPECT_EQ(luid.LowPart, wide_luid.LowPart);
    EXPECT_EQ(luid.HighPart, wide_luid.HighPart);
    DWORD privilege_size = 0;
    EXPECT_FALSE(LookupPrivilegeNameA(nullptr, &luid, nullptr, &privilege_size));
    EXPECT_EQ(privilege_size, sizeof "SeShutdownPrivilege");
    char privilege[64];
    privilege_size = sizeof privilege;
    ASSERT_TRUE(LookupPrivilegeNameA(nullptr, &luid, privilege, &privilege_size));
    EXPECT_STREQ(privilege, "SeShutdownPrivilege");
    EXPECT_EQ(privilege_size, std::strlen(privilege));
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
}

// Named objects made through one form open through the other under the same name.
TEST(AnsiForms, NamedObjectsRoundTripBetweenTheForms) {
    if (!ansi_is_utf8()) GTEST_SKIP() << "the ANSI code page is not UTF-8";
    struct Case {
        const char* name;
        HANDLE (*create_ansi)(const char* name);
        HANDLE (*create_wide)(const wchar_t* name);
        HANDLE (*open_ansi)(const char* name);
        HANDLE (*open_wide)(const wchar_t* name);
    };
    const Case cases[] = {
        {"event", [](const char* n) { return CreateEventA(nullptr, TRUE, FALSE, n); },
         [](const wchar_t* n) { return CreateEventW(nullptr, TRUE, FALSE, n); },
         [](const char* n) { return OpenEventA(SYNCHRONIZE, FALSE, n); },
         [](const wchar_t* n) { return OpenEventW(SYNCHRONIZE, FALSE, n); }},
        {"mutex", [](const char* n) { return CreateMutexA(nullptr, FALSE, n); },
         [](const wchar_t* n) { return CreateMutexW(nullptr, FALSE, n); },
         [](const char* n) { return OpenMutexA(SYNCHRONIZE, FALSE, n); },
         [](const wchar_t* n) { return OpenMutexW(SYNCHRONIZE, FALSE, n); }},
        {"semaphore", [](const char* n) { return CreateSemaphoreA(nullptr, 0, 2, n); },
         [](const wchar_t* n) { return CreateSemaphoreW(nullptr, 0, 2, n); },
         [](const char* n) { return OpenSemaphoreA(SYNCHRONIZE, FALSE, n); },
         [](const wchar_t* n) { return OpenSemaphoreW(SYNCHRONIZE, FALSE, n); }},
        {"section",
         [](const char* n) { return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, n); },
         [](const wchar_t* n) { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, n); },
         [](const char* n) { return OpenFileMappingA(FILE_MAP_READ, FALSE, n); },
         [](const wchar_t* n) { return OpenFileMappingW(FILE_MAP_READ, FALSE, n); }},
    };
    for (const auto& c : cases) {
        const std::string ansi_name = std::string("ansi-") + c.name + "-" + kCafe;
        const std::wstring wide_name = L"ansi-" + std::wstring(c.name, c.name + std::strlen(c.name)) + L"-" + kCafeWide;
        HANDLE made = c.create_ansi(ansi_name.c_str());
        ASSERT_NE(made, nullptr) << c.name << " " << GetLastError();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << c.name;
        HANDLE opened = c.open_wide(wide_name.c_str());
        EXPECT_NE(opened, nullptr) << c.name << " " << GetLastError();
        if (opened) CloseHandle(opened);
        // Made again through the wide form, it is the one that exists.
        HANDLE again = c.create_wide(wide_name.c_str());
        EXPECT_NE(again, nullptr) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << c.name;
        if (again) CloseHandle(again);
        CloseHandle(made);

        made = c.create_wide(wide_name.c_str());
        ASSERT_NE(made, nullptr) << c.name;
        opened = c.open_ansi(ansi_name.c_str());
        EXPECT_NE(opened, nullptr) << c.name << " " << GetLastError();
        if (opened) CloseHandle(opened);
        CloseHandle(made);
        // Gone with its last handle, it is not found by either form.
        EXPECT_EQ(c.open_ansi(ansi_name.c_str()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.name;
    }
}

TEST(AnsiForms, PrivilegeDisplayNamesAreSizedInBytes) {
    WCHAR wide[256];
    DWORD wide_size = 256, wide_language = 0;
    ASSERT_TRUE(LookupPrivilegeDisplayNameW(nullptr, L"SeShutdownPrivilege", wide, &wide_size, &wide_language));
    const std::string expected = narrow(wide);

    DWORD size = 0, language = 0;
    EXPECT_FALSE(LookupPrivilegeDisplayNameA(nullptr, "SeShutdownPrivilege", nullptr, &size, &language));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, expected.size() + 1);

    std::vector<char> display(expected.size() + 1, 'x');
    size = static_cast<DWORD>(expected.size());  // one byte short of the terminator
    EXPECT_FALSE(LookupPrivilegeDisplayNameA(nullptr, "SeShutdownPrivilege", display.data(), &size, &language));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, expected.size() + 1);

    size = static_cast<DWORD>(display.size());
    ASSERT_TRUE(LookupPrivilegeDisplayNameA(nullptr, "seshutdownprivilege", display.data(), &size, &language));
    EXPECT_EQ(display.data(), expected);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(language, wide_language);

    size = static_cast<DWORD>(display.size());
    EXPECT_FALSE(LookupPrivilegeDisplayNameA(nullptr, "SeNoSuchPrivilege", display.data(), &size, &language));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
    EXPECT_FALSE(LookupPrivilegeDisplayNameA(nullptr, "SeShutdownPrivilege", display.data(), nullptr, &language));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(AnsiForms, MessagesAreTheWideOnesInTheAnsiCodePage) {
    WCHAR wide[512];
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                             0, wide, 512, nullptr), 0u);
    const std::string expected = narrow(wide);

    char text[512];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        ERROR_ACCESS_DENIED, 0, text, sizeof text, nullptr);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(text, expected);

    LPSTR allocated = nullptr;
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPSTR>(&allocated), 0, nullptr),
              expected.size());
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(allocated, expected);
    LocalFree(allocated);

    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                             0, text, static_cast<DWORD>(expected.size()), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    if (!ansi_is_utf8()) GTEST_SKIP() << "the ANSI code page is not UTF-8";
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, kGreeting, 0, 0, text, sizeof text, nullptr),
              std::strlen(kGreeting));
    EXPECT_STREQ(text, kGreeting);
}

class AnsiFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ansi_is_utf8()) GTEST_SKIP() << "the ANSI code page is not UTF-8";
        char temp[MAX_PATH * 3];
        const DWORD length = GetTempPathA(sizeof temp, temp);
        ASSERT_GT(length, 3u);
        std::string path = temp;
        for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
            CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
        folder_ = path + "ansi-test-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << GetLastError();
    }
    void TearDown() override {
        if (folder_.empty()) return;
        for (const char* name : {"\\a", "\\b", "\\c"}) DeleteFileA((folder_ + name).c_str());
        DeleteFileA((folder_ + "\\" + kCafe).c_str());
        RemoveDirectoryA((folder_ + "\\" + kCafe).c_str());
        EXPECT_TRUE(RemoveDirectoryA(folder_.c_str())) << GetLastError();
    }
    std::wstring wide_folder() const {
        WCHAR out[MAX_PATH * 2];
        const int n = MultiByteToWideChar(CP_ACP, 0, folder_.c_str(), -1, out, MAX_PATH * 2);
        return std::wstring(out, n - 1);
    }
    std::string folder_;
};

TEST_F(AnsiFiles, NonAsciiNamesReachTheWideFormsAndComeBack) {
    const std::string cafe = folder_ + "\\" + kCafe;
    HANDLE file = CreateFileA(cafe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
    EXPECT_NE(GetFileAttributesW((wide_folder() + L"\\" + kCafeWide).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(cafe.c_str()), INVALID_FILE_ATTRIBUTES);

    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder_ + "\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::string> names;
    do names.push_back(found.cFileName);
    while (FindNextFileA(find, &found));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(find);
    EXPECT_NE(std::find(names.begin(), names.end(), kCafe), names.end());

    ASSERT_TRUE(CopyFileA(cafe.c_str(), (folder_ + "\\a").c_str(), TRUE)) << GetLastError();
    EXPECT_FALSE(CopyFileA(cafe.c_str(), (folder_ + "\\a").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_TRUE(MoveFileExA((folder_ + "\\a").c_str(), (folder_ + "\\b").c_str(), 0)) << GetLastError();
    EXPECT_EQ(GetFileAttributesA((folder_ + "\\a").c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(CreateDirectoryA((folder_ + "\\" + kCafe + "-dir").c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(MoveFileA((folder_ + "\\" + kCafe + "-dir").c_str(), (folder_ + "\\d").c_str()))
        << GetLastError();
    EXPECT_TRUE(GetFileAttributesA((folder_ + "\\d").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(RemoveDirectoryA((folder_ + "\\d").c_str())) << GetLastError();
    EXPECT_TRUE(SetFileAttributesA((folder_ + "\\b").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributesA((folder_ + "\\b").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(SetFileAttributesA((folder_ + "\\b").c_str(), FILE_ATTRIBUTE_NORMAL));

    DWORD needed = 0;
    EXPECT_FALSE(GetFileSecurityA(cafe.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> sd(needed);
    ASSERT_TRUE(GetFileSecurityA(cafe.c_str(), DACL_SECURITY_INFORMATION, sd.data(), needed, &needed));
    EXPECT_TRUE(SetFileSecurityA(cafe.c_str(), DACL_SECURITY_INFORMATION, sd.data())) << GetLastError();

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR named = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoA(cafe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &named), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(SetNamedSecurityInfoA(const_cast<LPSTR>(cafe.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(named);

    char full[MAX_PATH * 3];
    LPSTR part = nullptr;
    const DWORD needed_full = GetFullPathNameA(cafe.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(needed_full, cafe.size() + 1);
    EXPECT_EQ(GetFullPathNameA(cafe.c_str(), sizeof full, full, &part), cafe.size());
    EXPECT_EQ(full, cafe);
    EXPECT_STREQ(part, kCafe);

    char temp_name[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(folder_.c_str(), kCafe, 0, temp_name), 0u) << GetLastError();
    // Up to three characters of the prefix are used.
    EXPECT_EQ(std::string(temp_name).rfind(folder_ + "\\caf", 0), 0u) << temp_name;
    EXPECT_TRUE(DeleteFileA(temp_name)) << GetLastError();

    EXPECT_TRUE(DeleteFileA(cafe.c_str())) << GetLastError();
    EXPECT_FALSE(DeleteFileA(cafe.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(CreateDirectoryA(cafe.c_str(), nullptr));
    EXPECT_TRUE(GetFileAttributesW((wide_folder() + L"\\" + kCafeWide).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(RemoveDirectoryA(cafe.c_str()));
}

class AnsiRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ansi_is_utf8()) GTEST_SKIP() << "the ANSI code page is not UTF-8";
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\AnsiFormsTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr), ERROR_SUCCESS);
    }
    void TearDown() override {
        if (!key_) return;
        RegDeleteKeyA(key_, kGreeting);
        RegCloseKey(key_);
        EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\AnsiFormsTest"), ERROR_SUCCESS);
    }
    HKEY key_ = nullptr;
};

TEST_F(AnsiRegistry, NamesAndTextDataAreConvertedAndSizedInBytes) {
    // Text data goes in with its terminator, as callers pass it.
    const DWORD bytes = static_cast<DWORD>(std::strlen(kGreeting) + 1);
    ASSERT_EQ(RegSetValueExA(key_, kCafe, 0, REG_SZ, reinterpret_cast<const BYTE*>(kGreeting), bytes), ERROR_SUCCESS);
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExA(key_, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);

    // Stored wide.
    WCHAR wide[16];
    DWORD wide_size = sizeof wide;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key_, kCafeWide, nullptr, &type, reinterpret_cast<BYTE*>(wide), &wide_size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(wide, kGreetingWide);
    EXPECT_EQ(wide_size, (std::wcslen(kGreetingWide) + 1) * sizeof(WCHAR));

    // Read back in bytes of ANSI text: the size alone, too little room, enough.
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExA(key_, kCafe, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, bytes);
    char text[16] = {};
    size = bytes - 1;
    EXPECT_EQ(RegQueryValueExA(key_, kCafe, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, bytes);
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key_, kCafe, nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, kGreeting);
    EXPECT_EQ(size, bytes);

    DWORD read = 0;
    size = sizeof read;
    ASSERT_EQ(RegQueryValueExA(key_, "n", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, number);

    // Listed: names and data in bytes.
    bool saw_cafe = false;
    for (DWORD i = 0;; ++i) {
        char name[32];
        DWORD name_size = sizeof name;
        BYTE data[32];
        DWORD data_size = sizeof data;
        const LSTATUS status = RegEnumValueA(key_, i, name, &name_size, nullptr, &type, data, &data_size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(name_size, std::strlen(name));
        if (std::strcmp(name, kCafe) == 0) {
            saw_cafe = true;
            EXPECT_EQ(data_size, bytes);
            EXPECT_STREQ(reinterpret_cast<char*>(data), kGreeting);
            char short_name[4];
            DWORD short_size = sizeof short_name;
            EXPECT_EQ(RegEnumValueA(key_, i, short_name, &short_size, nullptr, nullptr, nullptr, nullptr),
                      ERROR_MORE_DATA);
        }
    }
    EXPECT_TRUE(saw_cafe);

    EXPECT_EQ(RegDeleteValueA(key_, kCafe), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key_, kCafe, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(AnsiRegistry, SubkeysWithNonAsciiNames) {
    HKEY sub = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(key_, kGreeting, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(sub);
    ASSERT_EQ(RegOpenKeyExW(key_, kGreetingWide, 0, KEY_READ, &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    ASSERT_EQ(RegOpenKeyExA(key_, kGreeting, 0, KEY_READ, &sub), ERROR_SUCCESS);
    RegCloseKey(sub);

    char name[32];
    DWORD name_size = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(key_, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, kGreeting);
    EXPECT_EQ(name_size, std::strlen(kGreeting));
    // Five characters but seven bytes: room for seven is short of the terminator.
    name_size = static_cast<DWORD>(std::strlen(kGreeting));
    EXPECT_EQ(RegEnumKeyExA(key_, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    EXPECT_EQ(RegDeleteKeyA(key_, kGreeting), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(key_, kGreeting, 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
}

}  // namespace
