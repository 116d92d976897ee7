#include "winsim/machine/windows_folders.h"

#include "winsim/machine/machine.h"
#include "winsim/security/sddl.h"

#include "winsim_testing.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using winsim::files::PlacedFile;
using winsim::machine::ProfileOwner;
using winsim::machine::with_windows_folders;

const std::wstring kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const std::wstring kBob = L"S-1-5-21-111-222-333-1002";
const winsim::security::Sid kBobSid(5, {21, 111, 222, 333, 1002});
constexpr SECURITY_INFORMATION kAllInformation =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

constexpr char kStandardUser[] = R"toml(
computer = "WORKSTATION"
domain_sid = "S-1-5-21-111-222-333"
[[account]]
name = "bob"
rid = 1002
type = "user"
member_of = ["Users"]
[logon]
user = "bob"
)toml";

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// SDDL as the machine's writer gives it, so that a table can be written in any spelling.
std::wstring canonical(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return L"(unreadable " + sddl + L")";
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1,
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr);
    std::wstring out = text ? text : L"";
    LocalFree(text);
    LocalFree(sd);
    return out;
}

std::wstring descriptor_of(const wchar_t* path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD error = GetNamedSecurityInfoW(
        path, SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
        nullptr, nullptr, &sd);
    if (error) return L"(error " + std::to_wstring(error) + L")";
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1,
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr);
    std::wstring out = text ? text : L"";
    LocalFree(text);
    LocalFree(sd);
    return out;
}

bool is_folder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WindowsFolders, EveryMachineHasThemWithTheirOwnersAndDacls) {
    winsim::testing::Machine machine(kStandardUser);
    const std::wstring system_folder =
        L"O:" + kTrustedInstaller + L"G:" + kTrustedInstaller + L"D:PAI(A;;FA;;;" + kTrustedInstaller +
        L")(A;CIIO;GA;;;" + kTrustedInstaller +
        L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
        L"(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)"
        L"(A;;0x1200a9;;;S-1-15-2-2)(A;OICIIO;GXGR;;;S-1-15-2-2)";
    const struct {
        const wchar_t* path;
        std::wstring sddl;
    } cases[] = {
        {L"C:\\", L"O:" + kTrustedInstaller + L"G:" + kTrustedInstaller +
                      L"D:PAI(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
                      L"(A;OICI;0x1200a9;;;BU)"},
        {L"C:\\Windows", system_folder},
        {L"c:\\windows\\system32", system_folder},
        {L"C:\\Program Files", system_folder},
        {L"C:\\Users",
         L"O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)"
         L"(A;;0x1200a9;;;WD)(A;OICIIO;GXGR;;;WD)"},
        {L"C:\\Users\\bob",
         L"O:" + kBob + L"G:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + kBob + L")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_TRUE(is_folder(c.path));
        EXPECT_EQ(descriptor_of(c.path), canonical(c.sddl));
    }
    // Only the folders: a machine whose profile lists no program has none.
    EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\Notepad.exe"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// What a standard user may make where, as a Windows installation decides it.
TEST(WindowsFolders, AStandardUserMakesOnlyWhatTheirDaclsAllow) {
    winsim::testing::Machine machine(kStandardUser);
    const struct {
        const wchar_t* path;
        bool folder;
        DWORD error;
    } cases[] = {
        {L"C:\\Windows\\evil", true, ERROR_ACCESS_DENIED},
        {L"C:\\Windows\\evil.exe", false, ERROR_ACCESS_DENIED},
        {L"C:\\Windows\\System32\\evil.dll", false, ERROR_ACCESS_DENIED},
        {L"C:\\Program Files\\evil", true, ERROR_ACCESS_DENIED},
        {L"C:\\Users\\evil", true, ERROR_ACCESS_DENIED},
        {L"C:\\evil.txt", false, ERROR_ACCESS_DENIED},  // the root takes folders, not files
        {L"C:\\Work", true, ERROR_SUCCESS},
        {L"C:\\Users\\bob\\notes.txt", false, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        SetLastError(0);
        DWORD error = ERROR_SUCCESS;
        if (c.folder) {
            if (!CreateDirectoryW(c.path, nullptr)) error = GetLastError();
        } else {
            HANDLE file = CreateFileW(c.path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                error = GetLastError();
            else
                CloseHandle(file);
        }
        EXPECT_EQ(error, c.error);
    }
    // What a user makes on the root is theirs to change: Authenticated Users modify below it.
    HANDLE inside =
        CreateFileW(L"C:\\Work\\draft.txt", GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(inside, INVALID_HANDLE_VALUE);
    CloseHandle(inside);
    EXPECT_TRUE(DeleteFileW(L"C:\\Work\\draft.txt"));
}

TEST(WindowsFolders, ASystemLogonHasNoUserFolder) {
    winsim::testing::Machine machine(R"toml(
computer = "WORKSTATION"
domain_sid = "S-1-5-21-111-222-333"
[logon]
user = "SYSTEM"
)toml");
    EXPECT_TRUE(is_folder(L"C:\\Users"));
    const auto users = machine.directory() / "drives" / "C" / "Users";
    EXPECT_TRUE(std::filesystem::is_empty(users)) << "SYSTEM's profile is no user's folder";
}

// A profile's entry for one of Windows' folders gives its descriptor; one below them is made
// inside them and inherits from them.
TEST(WindowsFolders, AProfileOverridesThemAndFilesBelowInherit) {
    winsim::testing::Machine machine(R"toml(
computer = "WORKSTATION"
domain_sid = "S-1-5-21-111-222-333"
[[account]]
name = "bob"
rid = 1002
type = "user"
member_of = ["Users"]
[logon]
user = "bob"
[[file]]
path = 'c:\PROGRAM files'
directory = true
sddl = "O:BAG:SYD:P(A;OICI;FA;;;WD)"
[[file]]
path = 'C:\Windows\Notepad.exe'
content = "MZ"
)toml");
    EXPECT_EQ(descriptor_of(L"C:\\Program Files"), canonical(L"O:BAG:SYD:P(A;OICI;FA;;;WD)"));
    EXPECT_EQ(descriptor_of(L"C:\\Windows\\Notepad.exe"),
              canonical(L"O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;ID;FA;;;BA)"
                        L"(A;ID;0x1200a9;;;AC)(A;ID;0x1200a9;;;S-1-15-2-2)"));
    HANDLE evil = CreateFileW(L"C:\\Windows\\evil.exe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_EQ(evil, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Like any placed entry, Windows' folders are made only when missing: what a run changed on
// them, the root included, stands when the machine boots again.
TEST(WindowsFolders, WhatARunChangedStandsAtTheNextBoot) {
    winsim::testing::Machine machine(
        winsim::testing::workstation_profile(R"(member_of = ["Administrators"])"));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    const auto set_dacl = [&](const wchar_t* path) {
        return SetNamedSecurityInfoW(const_cast<LPWSTR>(path), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, dacl, nullptr);
    };
    // Even an elevated administrator may only modify Windows' folder, not rewrite its DACL.
    EXPECT_EQ(set_dacl(L"C:\\Windows"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_EQ(set_dacl(L"C:\\"), static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(sd);

    winsim::machine::shutdown();
    winsim::machine::boot(machine.directory());
    const std::wstring root = descriptor_of(L"C:\\");
    EXPECT_NE(root.find(L"(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"), std::wstring::npos) << narrow(root);
    EXPECT_EQ(root.find(L"AU"), std::wstring::npos) << narrow(root);
}

std::vector<std::wstring> paths(const std::vector<PlacedFile>& files) {
    std::vector<std::wstring> out;
    for (const auto& f : files) out.push_back(winsim::files::windows_text(f.path));
    return out;
}

PlacedFile placed(const wchar_t* path, std::optional<std::wstring> sddl, bool directory, std::string content = {}) {
    PlacedFile file{*winsim::files::parse_path(path, {}), std::nullopt,
                    directory, std::move(content)};
    if (sddl) file.descriptor = std::get<winsim::security::SecurityDescriptor>(winsim::security::sddl::parse(*sddl));
    return file;
}

std::optional<std::wstring> sddl_of(const PlacedFile& file) {
    if (!file.descriptor) return std::nullopt;
    return std::get<std::wstring>(winsim::security::sddl::format(*file.descriptor, kAllInformation));
}

TEST(WithWindowsFolders, LaysThemFirstAndLetsTheProfileOverride) {
    const ProfileOwner bob{L"bob", kBobSid};
    const auto plain = with_windows_folders({placed(L"G:\\Data", std::nullopt, true)}, bob);
    EXPECT_EQ(paths(plain), (std::vector<std::wstring>{L"C:\\", L"C:\\Windows", L"C:\\Windows\\System32",
                                                       L"C:\\Program Files", L"C:\\Users", L"C:\\Users\\bob",
                                                       L"G:\\Data"}));
    for (const auto& f : plain)
        EXPECT_EQ(f.descriptor.has_value(), f.path.drive != L'G') << narrow(winsim::files::windows_text(f.path));
    EXPECT_EQ(sddl_of(plain[5]), L"O:" + kBob + L"G:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + kBob + L")");

    // Matched as NTFS matches names; an entry without sddl keeps Windows' descriptor.
    const auto listed = with_windows_folders(
        {placed(L"c:\\WINDOWS", std::nullopt, true), placed(L"C:/Users/BOB", L"O:BAG:BAD:(A;;FA;;;BA)", true)},
        bob);
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_EQ(sddl_of(listed[1]), sddl_of(with_windows_folders({}, bob)[1]));
    EXPECT_EQ(sddl_of(listed[5]), std::wstring(L"O:BAG:BAD:(A;;FA;;;BA)"));

    // A profile that makes one of them a file drops Windows' folders below it.
    const auto as_file = with_windows_folders({placed(L"C:\\Users", std::nullopt, false, "not a folder")}, bob);
    EXPECT_EQ(paths(as_file), (std::vector<std::wstring>{L"C:\\", L"C:\\Windows", L"C:\\Windows\\System32",
                                                         L"C:\\Program Files", L"C:\\Users"}));
    EXPECT_FALSE(as_file.back().directory);
    EXPECT_EQ(as_file.back().content, "not a folder");

    // No user folder for SYSTEM, nor for a name the drives cannot hold.
    EXPECT_EQ(with_windows_folders({}, std::nullopt).size(), 5u);
    EXPECT_EQ(with_windows_folders({}, ProfileOwner{L"CON", kBobSid}).size(), 5u);
}

}  // namespace
