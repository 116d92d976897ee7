// The machine's registry: the hives and who may reach them, the predefined keys, its store
// across boots, handles, faults and threads.
#include "winsim/files/test_files.h"
#include "winsim/machine/machine.h"
#include "winsim/registry/key_path.h"
#include "winsim/registry/registry.h"
#include "winsim_testing.h"

#include <sqlite3.h>

#include <aclapi.h>
#include <windows.h>
#include <winreg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using winsim::files::test::profile;

constexpr const wchar_t* kAliceSid = L"S-1-5-21-111-222-333-1001";

LSTATUS open(HKEY base, const wchar_t* path, REGSAM access) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(base, path, 0, access, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status;
}

DWORD read_dword(HKEY base, const wchar_t* path, const wchar_t* name) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(base, path, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    return value;
}

void write_dword(HKEY base, const wchar_t* path, const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(base, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class Registry : public ::testing::Test {
protected:
    explicit Registry(const std::string& user = "alice") : machine_(profile(user)) {}
    ~Registry() override { EXPECT_TRUE(winsim::testing::live_resources().empty()); }

    winsim::testing::Machine machine_;
};

class SystemRegistry : public Registry {
protected:
    SystemRegistry() : Registry("SYSTEM") {}
};

TEST_F(Registry, AStandardUserReadsTheMachinesSoftwareButNotItsSecrets) {
    const struct {
        HKEY base;
        const wchar_t* path;
        REGSAM access;
        LSTATUS expected;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_READ, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", KEY_READ, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet", KEY_READ, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_SET_VALUE, ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE", MAXIMUM_ALLOWED, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, L"SAM", KEY_READ, ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, L"SECURITY", READ_CONTROL, ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE", ACCESS_SYSTEM_SECURITY, ERROR_PRIVILEGE_NOT_HELD},
        {HKEY_USERS, L".DEFAULT", KEY_READ, ERROR_SUCCESS},
        {HKEY_USERS, L".DEFAULT", KEY_WRITE, ERROR_ACCESS_DENIED},
        {HKEY_USERS, kAliceSid, KEY_ALL_ACCESS, ERROR_SUCCESS},
        {HKEY_CURRENT_USER, L"Software", KEY_ALL_ACCESS, ERROR_SUCCESS},
        {HKEY_CLASSES_ROOT, nullptr, KEY_READ, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", KEY_READ, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open(c.base, c.path, c.access), c.expected) << (c.path ? std::wstring(c.path).size() : 0) << " "
                                                               << std::hex << c.access;
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor", KEY_READ), ERROR_FILE_NOT_FOUND);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, L"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
}

TEST_F(Registry, TheCurrentUsersKeyIsTheLogonUsersHiveUnderUsers) {
    write_dword(HKEY_CURRENT_USER, L"Software\\App", L"Seen", 7);
    const std::wstring path = std::wstring(kAliceSid) + L"\\Software\\App";
    EXPECT_EQ(read_dword(HKEY_USERS, path.c_str(), L"Seen"), 7u);
    // What the user makes in the own hive is the user's.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(L"CURRENT_USER\\Software\\App", SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                                    &owner, nullptr, nullptr, nullptr, &sd),
              ERROR_SUCCESS);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(owner, &text));
    EXPECT_STREQ(text, kAliceSid);
    LocalFree(text);
    LocalFree(sd);
}

TEST_F(Registry, TheNamedFunctionsRefuseWhatTheKeysDescriptorRefuses) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const struct {
        const wchar_t* name;
        DWORD expected;
    } cases[] = {
        {L"MACHINE\\SOFTWARE", ERROR_SUCCESS},
        {L"machine\\software\\classes", ERROR_SUCCESS},
        {L"MACHINE", ERROR_SUCCESS},
        {L"USERS\\.DEFAULT", ERROR_SUCCESS},
        {L"CLASSES_ROOT", ERROR_SUCCESS},
        {L"MACHINE\\SAM", ERROR_ACCESS_DENIED},
        {L"MACHINE\\Nothing", ERROR_FILE_NOT_FOUND},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE", ERROR_INVALID_PARAMETER},
        {L"\\\\server\\MACHINE\\SOFTWARE", ERROR_INVALID_PARAMETER},
        {L"MACHINE\\\\SOFTWARE", ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetNamedSecurityInfoW(c.name, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                        nullptr, &sd),
                  c.expected)
            << std::wstring(c.name).size();
        if (c.expected == ERROR_SUCCESS) LocalFree(sd);
    }
    std::wstring software = L"MACHINE\\SOFTWARE";
    PACL empty = nullptr;
    EXPECT_EQ(SetNamedSecurityInfoW(software.data(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    empty, nullptr),
              ERROR_ACCESS_DENIED);
}

TEST_F(SystemRegistry, TheHivesThemselvesAreNeitherMadeNorDeleted) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"NEWHIVE", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, L"S-1-5-21-9", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    for (const wchar_t* hive : {L"SOFTWARE", L"SAM"}) EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, hive), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, L"SAM", KEY_READ), ERROR_SUCCESS);  // SYSTEM's own
}

TEST_F(SystemRegistry, TheClassesRootIsAViewOfTheMachinesClasses) {
    write_dword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.txt", L"Kind", 3);
    EXPECT_EQ(read_dword(HKEY_CLASSES_ROOT, L".txt", L"Kind"), 3u);
    write_dword(HKEY_CLASSES_ROOT, L".txt", L"Kind", 4);
    EXPECT_EQ(read_dword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.txt", L"Kind"), 4u);
}

TEST_F(Registry, KeysAndValuesSurviveTheMachinesNextBootInItsDirectory) {
    write_dword(HKEY_CURRENT_USER, L"Software\\Kept", L"Value", 42);
    HKEY held = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kept", 0, KEY_READ, &held), ERROR_SUCCESS);
    winsim::machine::boot(machine_.directory());
    EXPECT_TRUE(std::filesystem::is_regular_file(machine_.directory() / "registry.db"));
    EXPECT_EQ(read_dword(HKEY_CURRENT_USER, L"Software\\Kept", L"Value"), 42u);
    // A handle from before the boot reaches nothing of the new one.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(held, L"Value", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    RegCloseKey(held);
}

TEST_F(Registry, AnOpenKeyIsAnAccountedHandle) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    const auto live = winsim::testing::live_resources();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0].find("(key)"), std::string::npos) << live[0];
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
    EXPECT_EQ(winsim::testing::program_calls("RegOpenKeyExW"), 1u);
}

TEST(RegistryFaults, AFaultAnswersTheCallItNamesAndChangesNothing) {
    winsim::testing::Machine machine(profile("alice") +
                                     "[[fault]]\nfunction = \"RegCreateKeyExW\"\ncall = 1\nerror = 1016\n");
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\F", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(open(HKEY_CURRENT_USER, L"Software\\F", KEY_READ), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\F", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, ADescriptorTheStoreCannotReadIsRefusedAsACorruptRegistry) {
    write_dword(HKEY_CURRENT_USER, L"Software\\Broken", L"v", 1);
    winsim::machine::shutdown();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((machine_.directory() / "registry.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE keys SET descriptor = x'0102' WHERE name = 'Broken'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    winsim::machine::boot(machine_.directory());
    EXPECT_EQ(open(HKEY_CURRENT_USER, L"Software\\Broken", KEY_READ), ERROR_BADDB);
    EXPECT_EQ(open(HKEY_CURRENT_USER, L"Software", KEY_READ), ERROR_SUCCESS);
}

TEST_F(Registry, TheStoreIsOpenedByTheFirstCallThatNeedsIt) {
    const auto database = machine_.directory() / "registry.db";
    EXPECT_FALSE(std::filesystem::exists(database));
    EXPECT_EQ(open(HKEY_CURRENT_USER, L"Software", KEY_READ), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_regular_file(database));
}

// Boot no longer reads the store, so a store that cannot be used is said when first needed:
// each call answers an I/O failure, the reason is written once, and the file stays as it was.
TEST_F(Registry, AStoreThatCannotBeOpenedFailsEachCallAndIsSaidOnce) {
    winsim::machine::shutdown();
    const auto database = machine_.directory() / "registry.db";
    const std::string garbage(4096, 'x');
    std::ofstream(database, std::ios::binary | std::ios::trunc) << garbage;
    winsim::machine::boot(machine_.directory());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open(HKEY_CURRENT_USER, L"Software", KEY_READ), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_READ), ERROR_REGISTRY_IO_FAILED);
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(L"MACHINE\\SOFTWARE", SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, nullptr, nullptr, &sd),
              ERROR_REGISTRY_IO_FAILED);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "winsim: the registry cannot be opened: file is not a database\n");
    std::ifstream kept(database, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);
}

TEST(KeyPath, SubkeyPathsSplitAtBackslashesWithinWindowsLimits) {
    using winsim::registry::parse_subkey;
    const struct {
        std::wstring text;
        DWORD error;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"", ERROR_SUCCESS, {}},
        {L"\\", ERROR_SUCCESS, {}},
        {L"Software", ERROR_SUCCESS, {L"Software"}},
        {L"a\\b c\\.d\\", ERROR_SUCCESS, {L"a", L"b c", L".d"}},
        {L"\\a", ERROR_BAD_PATHNAME, {}},
        {L"a\\\\b", ERROR_BAD_PATHNAME, {}},
        {L"a\\\\", ERROR_BAD_PATHNAME, {}},
        {std::wstring(255, L'x'), ERROR_SUCCESS, {std::wstring(255, L'x')}},
        {L"a\\" + std::wstring(256, L'x'), ERROR_INVALID_PARAMETER, {}},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), ERROR_BAD_PATHNAME, {}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_subkey(c.text);
        EXPECT_EQ(parsed.error(), c.error) << c.text.size();
        if (parsed) {
            EXPECT_EQ(*parsed, c.names);
        }
    }
    std::wstring deep;
    for (std::size_t i = 0; i < winsim::registry::kMaxDepth; ++i) deep += L"k\\";
    EXPECT_TRUE(parse_subkey(deep));
    EXPECT_EQ(parse_subkey(deep + L"k").error(), DWORD{ERROR_BAD_PATHNAME});
}

}  // namespace

namespace {

std::wstring dacl_text(const wchar_t* name) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(name, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
    std::wstring out = text ? text : L"";
    LocalFree(text);
    LocalFree(sd);
    return out;
}

TEST_F(SystemRegistry, ANewKeyInheritsItsParentsEntriesWithCreatorOwnerReplaced) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The made key's owner takes CREATOR OWNER's place; the entry stays for the keys below it.
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\Vendor\\App"),
              L"O:BAD:(A;ID;KA;;;BA)(A;CIIOID;GA;;;CO)(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)");
    // A protected DACL of the caller's takes nothing from above.
    PSECURITY_DESCRIPTOR own = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &own,
                                                                     nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, own, FALSE};
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\Own", 0, nullptr, 0, KEY_READ, &attributes,
                              &key, nullptr),
              ERROR_SUCCESS);
    LocalFree(own);
    RegCloseKey(key);
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\Vendor\\Own"), L"O:BAD:P(A;;KR;;;WD)");
}

}  // namespace

namespace {

void make_key(const wchar_t* path, const wchar_t* sddl = nullptr) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (sddl) {
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ, sd ? &attributes : nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    LocalFree(sd);
}

TEST_F(SystemRegistry, OnlyTheNamedFunctionsPassAChangeDownToUnprotectedSubkeys) {
    make_key(L"SOFTWARE\\T\\Open");
    make_key(L"SOFTWARE\\T\\Shut", L"D:P(A;;KA;;;SY)");
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;CI;KA;;;SY)(A;CI;KR;;;WD)",
                                                                     SDDL_REVISION_1, &wanted, nullptr));
    // RegSetKeySecurity changes the key alone.
    HKEY t = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", 0, WRITE_DAC, &t), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeySecurity(t, DACL_SECURITY_INFORMATION, wanted), ERROR_SUCCESS);
    RegCloseKey(t);
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\T"), L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KR;;;WD)");
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\T\\Open").find(L"WD"), std::wstring::npos);

    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
    std::wstring name = L"MACHINE\\SOFTWARE\\T";
    ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_REGISTRY_KEY,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr),
              ERROR_SUCCESS);
    LocalFree(wanted);
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\T\\Open"), L"O:BAD:(A;CIID;KA;;;SY)(A;CIID;KR;;;WD)");
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\T\\Shut"), L"O:BAD:P(A;;KA;;;SY)");
}

}  // namespace

namespace {

// GetSecurityInfo on a key, as SDDL of the parts asked; or the error in angle brackets.
std::wstring handle_text(HKEY key, SECURITY_INFORMATION information) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    const DWORD error =
        GetSecurityInfo(key, SE_REGISTRY_KEY, information, nullptr, nullptr, &dacl, nullptr, &sd);
    if (error) return L"<" + std::to_wstring(error) + L">";
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &text,
                                                                     nullptr));
    std::wstring out = text ? text : L"";
    LocalFree(text);
    LocalFree(sd);
    return out;
}

// The access a key handle was opened with decides each part, the same for GetSecurityInfo and
// RegGetKeySecurity, SetSecurityInfo and RegSetKeySecurity.
TEST_F(SystemRegistry, AKeysHandleAccessDecidesThePartsBothFamiliesReadAndWrite) {
    winsim::files::test::enable_privilege(L"SeSecurityPrivilege");
    make_key(L"SOFTWARE\\Handles", L"O:SYG:SYD:P(A;;KA;;;SY)S:P(AU;FA;KA;;;WD)");
    PSECURITY_DESCRIPTOR whole = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:SYG:SYD:P(A;;KA;;;SY)S:P(AU;FA;KA;;;WD)", SDDL_REVISION_1, &whole, nullptr));
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr, sacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(whole, &owner, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorGroup(whole, &group, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorDacl(whole, &present, &dacl, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorSacl(whole, &present, &sacl, &defaulted));
    const struct {
        REGSAM opened;
        SECURITY_INFORMATION parts;
        bool write;
        DWORD expected;
    } cases[] = {
        {KEY_READ, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, false,
         ERROR_SUCCESS},
        {KEY_QUERY_VALUE, DACL_SECURITY_INFORMATION, false, ERROR_ACCESS_DENIED},
        {KEY_READ, SACL_SECURITY_INFORMATION, false, ERROR_ACCESS_DENIED},
        {ACCESS_SYSTEM_SECURITY, SACL_SECURITY_INFORMATION, false, ERROR_SUCCESS},
        {ACCESS_SYSTEM_SECURITY, OWNER_SECURITY_INFORMATION, false, ERROR_ACCESS_DENIED},
        {WRITE_DAC, DACL_SECURITY_INFORMATION, false, ERROR_ACCESS_DENIED},
        {WRITE_DAC, DACL_SECURITY_INFORMATION, true, ERROR_SUCCESS},
        {WRITE_DAC, OWNER_SECURITY_INFORMATION, true, ERROR_ACCESS_DENIED},
        {WRITE_OWNER, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, true, ERROR_SUCCESS},
        {WRITE_OWNER, DACL_SECURITY_INFORMATION, true, ERROR_ACCESS_DENIED},
        // The label is the owner's to change, the protection the DACL's, as on files.
        {WRITE_DAC, LABEL_SECURITY_INFORMATION, true, ERROR_ACCESS_DENIED},
        {KEY_READ, PROTECTED_DACL_SECURITY_INFORMATION, true, ERROR_ACCESS_DENIED},
        {KEY_ALL_ACCESS, SACL_SECURITY_INFORMATION, true, ERROR_ACCESS_DENIED},
        {ACCESS_SYSTEM_SECURITY, SACL_SECURITY_INFORMATION, true, ERROR_SUCCESS},
        {KEY_ALL_ACCESS | ACCESS_SYSTEM_SECURITY, 0x4000, false, ERROR_INVALID_PARAMETER},  // no such part
    };
    for (const auto& c : cases) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Handles", 0, c.opened, &key), ERROR_SUCCESS);
        DWORD by_info = 0, by_reg = 0;
        if (c.write) {
            by_info = SetSecurityInfo(key, SE_REGISTRY_KEY, c.parts, owner, group, dacl, sacl);
            by_reg = static_cast<DWORD>(RegSetKeySecurity(key, c.parts, whole));
        } else {
            PSECURITY_DESCRIPTOR sd = nullptr;
            by_info = GetSecurityInfo(key, SE_REGISTRY_KEY, c.parts, nullptr, nullptr, nullptr, nullptr, &sd);
            LocalFree(sd);
            BYTE buffer[512];
            DWORD size = sizeof buffer;
            by_reg = static_cast<DWORD>(RegGetKeySecurity(key, c.parts, buffer, &size));
        }
        EXPECT_EQ(by_info, c.expected) << std::hex << c.opened << " " << c.parts << " " << c.write;
        EXPECT_EQ(by_reg, c.expected) << std::hex << c.opened << " " << c.parts << " " << c.write;
        RegCloseKey(key);
    }
    LocalFree(whole);
    // Nothing a refused call asked for, nor the allowed ones that set what was there, changed it.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Handles", 0, KEY_READ | ACCESS_SYSTEM_SECURITY, &key),
        ERROR_SUCCESS);
    EXPECT_EQ(handle_text(key, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                   DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION),
              L"O:SYG:SYD:P(A;;KA;;;SY)S:P(AU;FA;KA;;;WD)");
    RegCloseKey(key);
}

TEST_F(Registry, APredefinedKeyAnswersAsItsHivesRootForTheCaller) {
    EXPECT_EQ(handle_text(HKEY_LOCAL_MACHINE, DACL_SECURITY_INFORMATION),
              L"D:P(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)");
    EXPECT_EQ(handle_text(HKEY_CURRENT_USER, OWNER_SECURITY_INFORMATION), std::wstring(L"O:") + kAliceSid);
    EXPECT_EQ(handle_text(HKEY_LOCAL_MACHINE, SACL_SECURITY_INFORMATION), L"<1314>");  // SeSecurityPrivilege
    EXPECT_EQ(handle_text(HKEY_CLASSES_ROOT, OWNER_SECURITY_INFORMATION), L"O:BA");
    // A standard user may read the machine's root but not change it.
    PACL empty = nullptr;
    EXPECT_EQ(SetSecurityInfo(HKEY_LOCAL_MACHINE, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, empty, nullptr),
              DWORD{ERROR_ACCESS_DENIED});
    // A handle of another kind, or one closed, is no key.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(handle_text(reinterpret_cast<HKEY>(event), DACL_SECURITY_INFORMATION), L"<6>");
    CloseHandle(event);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(handle_text(key, DACL_SECURITY_INFORMATION), L"<6>");
}

// SetSecurityInfo passes a change down as SetNamedSecurityInfoW does, and its protection flags
// decide whether the key itself keeps what its parent gives.
TEST_F(SystemRegistry, SetSecurityInfoOnAKeyPassesItsChangeDownLikeTheNamedFunction) {
    make_key(L"SOFTWARE\\P\\Open\\Deep");
    make_key(L"SOFTWARE\\P\\Shut", L"D:P(A;;KA;;;SY)");
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;CI;KR;;;WD)", SDDL_REVISION_1,
                                                                     &wanted, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
    HKEY p = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\P", 0, WRITE_DAC | READ_CONTROL, &p),
              ERROR_SUCCESS);
    // Unprotected: the key keeps what SOFTWARE passes on after its own entry. SYSTEM's keys are
    // owned by the administrators, who take CREATOR OWNER's place.
    ASSERT_EQ(SetSecurityInfo(p, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              DWORD{ERROR_SUCCESS});
    EXPECT_EQ(
        handle_text(p, DACL_SECURITY_INFORMATION),
        L"D:(A;CI;KR;;;WD)(A;ID;KA;;;BA)(A;CIIOID;GA;;;CO)(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)");
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\P\\Open\\Deep"),
              L"O:BAD:(A;CIID;KR;;;WD)(A;ID;KA;;;BA)(A;CIIOID;GA;;;CO)(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)"
              L"(A;CIID;KR;;;BU)");
    // Protected: only its own entry, and below it only that.
    ASSERT_EQ(
        SetSecurityInfo(p, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, dacl, nullptr),
        DWORD{ERROR_SUCCESS});
    EXPECT_EQ(handle_text(p, DACL_SECURITY_INFORMATION), L"D:P(A;CI;KR;;;WD)");
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\P\\Open\\Deep"), L"O:BAD:(A;CIID;KR;;;WD)");
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\P\\Shut"), L"O:BAD:P(A;;KA;;;SY)");
    RegCloseKey(p);
    // Unprotecting a subkey through its handle gives it its parent's entries anew.
    HKEY shut = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\P\\Shut", 0, WRITE_DAC, &shut), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR own = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;SY)", SDDL_REVISION_1, &own,
                                                                     nullptr));
    ASSERT_TRUE(GetSecurityDescriptorDacl(own, &present, &dacl, &defaulted));
    ASSERT_EQ(SetSecurityInfo(shut, SE_REGISTRY_KEY,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, dacl, nullptr),
              DWORD{ERROR_SUCCESS});
    RegCloseKey(shut);
    EXPECT_EQ(dacl_text(L"MACHINE\\SOFTWARE\\P\\Shut"), L"O:BAD:(A;;KA;;;SY)(A;CIID;KR;;;WD)");
    LocalFree(own);
    LocalFree(wanted);
}

}  // namespace
