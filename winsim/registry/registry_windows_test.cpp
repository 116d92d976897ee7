// The registry functions as Windows documents them, in a key of the current user's made and
// removed by each test.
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

constexpr const wchar_t* kTestKey = L"Software\\RegistryApiTest";

// Deletes a key and everything below it, deepest first.
void delete_tree(HKEY base, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    std::vector<std::wstring> children;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.emplace_back(name, length);
    }
    RegCloseKey(key);
    for (const auto& child : children) delete_tree(base, path + L"\\" + child);
    RegDeleteKeyW(base, path.c_str());
}

class Registry : public ::testing::Test {
protected:
    Registry() {
        delete_tree(HKEY_CURRENT_USER, kTestKey);
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    ~Registry() override {
        if (key_) RegCloseKey(key_);
        delete_tree(HKEY_CURRENT_USER, kTestKey);
    }

    HKEY create(const wchar_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(key_, path, 0, nullptr, 0, access, nullptr, &key, disposition), ERROR_SUCCESS)
            << "creating " << std::wstring(path).size();
        return key;
    }

    HKEY key_ = nullptr;
};

template <class T>
std::vector<BYTE> bytes_of(const T& value) {
    std::vector<BYTE> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

std::vector<BYTE> string_bytes(const std::wstring& text) {
    std::vector<BYTE> out((text.size() + 1) * sizeof(WCHAR));
    std::memcpy(out.data(), text.c_str(), out.size());
    return out;
}

TEST_F(Registry, EachTypeOfValueReadsBackAsItWasSetInTwoCalls) {
    const std::wstring multi(L"one\0two\0", 9);
    const struct {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {L"Text", REG_SZ, string_bytes(L"hello")},
        {L"Path", REG_EXPAND_SZ, string_bytes(L"%SystemRoot%\\x")},
        {L"List", REG_MULTI_SZ, string_bytes(multi)},
        {L"Number", REG_DWORD, bytes_of(DWORD{0x12345678})},
        {L"Big", REG_QWORD, bytes_of(ULONGLONG{0x1122334455667788ULL})},
        {L"Blob", REG_BINARY, {1, 2, 3, 0, 5}},
        {L"Empty", REG_BINARY, {}},
        {L"", REG_SZ, string_bytes(L"the default value")},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(RegSetValueExW(key_, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    }
    for (const auto& c : cases) {
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.data.size());
        std::vector<BYTE> data(size + 1, 0xEE);
        if (size) {
            DWORD small = size - 1;
            EXPECT_EQ(RegQueryValueExW(key_, c.name, nullptr, nullptr, data.data(), &small), ERROR_MORE_DATA);
            EXPECT_EQ(small, size);
        }
        DWORD room = static_cast<DWORD>(data.size());
        ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, data.data(), &room), ERROR_SUCCESS);
        EXPECT_EQ(room, size);
        EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + size), c.data);
    }
    EXPECT_EQ(RegQueryValueExW(key_, L"Missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, SettingAValueAgainReplacesItInPlaceAndNamesAreCaseBlind) {
    const DWORD one = 1, two = 2;
    ASSERT_EQ(RegSetValueExW(key_, L"First", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key_, L"Second", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key_, L"FIRST", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), ERROR_SUCCESS);
    WCHAR name[32];
    DWORD length = 32, type = 0, value = 0, size = sizeof value;
    ASSERT_EQ(RegEnumValueW(key_, 0, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name, length), L"First");
    EXPECT_EQ(value, 2u);
    length = 32;
    ASSERT_EQ(RegEnumValueW(key_, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name, length), L"Second");
    length = 32;
    EXPECT_EQ(RegEnumValueW(key_, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    length = 3;  // "First" and its NUL need 6
    EXPECT_EQ(RegEnumValueW(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = 32;
    size = 2;
    EXPECT_EQ(RegEnumValueW(key_, 0, name, &length, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);

    EXPECT_EQ(RegDeleteValueW(key_, L"first"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key_, L"First"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, CreatingSaysWhetherTheKeyIsNewAndOpensNamesInAnyCase) {
    DWORD disposition = 0;
    HKEY made = create(L"Deep\\Er\\Still", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});
    RegCloseKey(made);
    made = create(L"deep\\ER\\still\\", KEY_READ, &disposition);
    EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});
    RegCloseKey(made);
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\registryapitest\\DEEP\\er", 0, KEY_READ, &opened),
              ERROR_SUCCESS);
    WCHAR name[16];
    DWORD length = 16;
    FILETIME written{};
    ASSERT_EQ(RegEnumKeyExW(opened, 0, name, &length, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name, length), L"Still");  // as created
    EXPECT_NE(written.dwHighDateTime, 0u);
    length = 5;  // "Still" needs 6 with its NUL
    EXPECT_EQ(RegEnumKeyExW(opened, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = 16;
    EXPECT_EQ(RegEnumKeyExW(opened, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(opened);
    EXPECT_EQ(RegOpenKeyExW(key_, L"Deep\\Missing", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(opened, nullptr);
}

TEST_F(Registry, SubkeysAreEnumeratedEachOnce) {
    for (const wchar_t* name : {L"b", L"A", L"c"}) RegCloseKey(create(name));
    std::vector<std::wstring> seen;
    WCHAR name[16];
    for (DWORD i = 0;; ++i) {
        DWORD length = 16;
        const LSTATUS status = RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        seen.emplace_back(name, length);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"A", L"b", L"c"}));
}

TEST_F(Registry, NamesAreHeldToWindowsLimits) {
    const std::wstring longest(255, L'k');
    HKEY made = create(longest.c_str());
    RegCloseKey(made);
    const std::wstring too_long(256, L'k');
    EXPECT_NE(RegCreateKeyExW(key_, too_long.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyExW(key_, L"\\Leading", 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr),
              ERROR_BAD_PATHNAME);

    const std::wstring value_name(16383, L'v');
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key_, value_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    const std::wstring value_too_long(16384, L'v');
    EXPECT_NE(RegSetValueExW(key_, value_too_long.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
}

TEST_F(Registry, AKeyWithSubkeysIsNotDeletedAndADeletedKeysHandleSaysSo) {
    HKEY parent = create(L"Parent");
    RegCloseKey(create(L"Parent\\Child"));
    EXPECT_EQ(RegDeleteKeyW(key_, L"Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(key_, L"Parent\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(key_, L"Parent\\Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(key_, L"Parent"), ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(parent, L"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

TEST_F(Registry, AHandleDoesOnlyWhatItsAccessAllows) {
    RegCloseKey(create(L"Sub"));
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_QUERY_VALUE, &reader), ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(reader, L"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    WCHAR name[16];
    DWORD length = 16;
    EXPECT_EQ(RegEnumKeyExW(reader, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    DWORD size = 0;
    EXPECT_EQ(RegGetKeySecurity(reader, DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_ACCESS_DENIED);
    BYTE nothing_asked[64];
    size = sizeof nothing_asked;
    EXPECT_EQ(RegGetKeySecurity(reader, 0, nothing_asked, &size), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(reader, L"x", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
}

TEST_F(Registry, BadHandlesAndArgumentsAreRefused) {
    EXPECT_EQ(RegCloseKey(key_), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key_), ERROR_INVALID_HANDLE);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key_, L"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_INVALID_HANDLE);
    key_ = nullptr;
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // a predefined key stays
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_ALL_ACCESS, &opened), ERROR_SUCCESS);
    DWORD type = 0;
    BYTE data[4];
    EXPECT_EQ(RegQueryValueExW(opened, L"x", nullptr, &type, data, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(opened, nullptr, 0, nullptr, 0, KEY_READ, nullptr, &key_, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(opened);
}

TEST_F(Registry, AKeysDescriptorIsReadInTwoCallsAndDecidesWhoOpensIt) {
    HKEY sub = create(L"Guarded");
    DWORD size = 0;
    ASSERT_EQ(RegGetKeySecurity(sub, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, nullptr, &size),
              ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> original(size);
    ASSERT_EQ(RegGetKeySecurity(sub, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, original.data(), &size),
              ERROR_SUCCESS);
    EXPECT_TRUE(IsValidSecurityDescriptor(original.data()));

    PSECURITY_DESCRIPTOR read_only = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &read_only,
                                                                     nullptr));
    ASSERT_EQ(RegSetKeySecurity(sub, DACL_SECURITY_INFORMATION, read_only), ERROR_SUCCESS);
    LocalFree(read_only);
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(key_, L"Guarded", 0, KEY_SET_VALUE, &opened), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(key_, L"Guarded", 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);
    // Restored so that the test's key can go.
    EXPECT_EQ(RegSetKeySecurity(sub, DACL_SECURITY_INFORMATION, original.data()), ERROR_SUCCESS);
    RegCloseKey(sub);
}

TEST_F(Registry, NamedSecurityReachesKeysAndPassesInheritanceOn) {
    RegCloseKey(create(L"Tree\\Leaf"));
    const std::wstring name = std::wstring(L"CURRENT_USER\\") + kTestKey + L"\\Tree";
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(name.c_str(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr);
    LocalFree(sd);

    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;CI;KA;;;WD)", SDDL_REVISION_1, &wanted,
                                                                     nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL new_dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(wanted, &present, &new_dacl, &defaulted));
    std::wstring writable = name;
    ASSERT_EQ(SetNamedSecurityInfoW(writable.data(), SE_REGISTRY_KEY,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, new_dacl, nullptr),
              ERROR_SUCCESS);
    LocalFree(wanted);

    const std::wstring leaf = name + L"\\Leaf";
    ASSERT_EQ(GetNamedSecurityInfoW(leaf.c_str(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, nullptr));
    EXPECT_NE(std::wstring(text).find(L"(A;CIID;KA;;;WD)"), std::wstring::npos) << text;
    LocalFree(text);
    LocalFree(sd);
    EXPECT_EQ(GetNamedSecurityInfoW(L"NOWHERE\\Software", SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &sd),
              ERROR_INVALID_PARAMETER);
}

}  // namespace
